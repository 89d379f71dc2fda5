/*
 * Builds and reads the conversion record that links an audio file's analysis, the MP4 converter
 * and the decoder. Wrapping fills a record from the analysis. Both unwrapping functions share one
 * helper and differ only in where the bare stream goes; the record filled there then gives the
 * decoder its sample count and the positions of header and trailer.
 */
#include "runs/mp4_records.h"

namespace runs {

namespace {

// One below 0xFFFFFFFF: Mp4NeedsOafi compares with >, so 0xFFFFFFFE still passes without the
// record and 0xFFFFFFFF asks for it.
constexpr int64_t kLargestInStream = 0xFFFFFFFE;

NAlsImf::A2MERR Unwrap(const std::string& mp4Name, const std::string& alsName, NAlsImf::CBaseStream* stream,
                       std::vector<FileSplice>* splices, NAlsImf::Mp4ConversionParams& record) {
    record = NAlsImf::Mp4ConversionParams();
    record.inputFile = mp4Name;
    record.outputFile = alsName;
    record.outputStream = stream;
    record.splices = splices;
    record.stripRauSizes = true;
    record.rauSizeMode = 0;
    record.externalInfo = true;
    const NAlsImf::A2MERR code = NAlsImf::ConvertMp4ToAls(record);
    // The caller keeps the record after this call, so the borrowed stream and list pointers are
    // dropped, on success and failure alike, rather than left to dangle.
    record.outputStream = nullptr;
    record.splices = nullptr;
    return code;
}

}  // namespace

bool Mp4NeedsOafi(const AudioFileInfo& info, bool oafiOption) {
    // The type test relies on Wave64 and RF64 being numbered above FILE_TYPE_BWF; the number of a
    // new type decides whether it gets the record.
    return oafiOption || info.fileType > FILE_TYPE_BWF || info.samples > kLargestInStream ||
           info.headerSize > kLargestInStream || info.trailerSize > kLargestInStream;
}

NAlsImf::Mp4ConversionParams Mp4WrapRecord(const AudioFileInfo& info, const std::string& sourceName, bool oafi) {
    NAlsImf::Mp4ConversionParams p;
    p.sourceFile = sourceName;
    p.totalSamples = static_cast<uint64_t>(info.samples);
    p.headerSize = oafi ? static_cast<uint64_t>(info.headerSize) : 0;
    p.trailerSize = oafi ? static_cast<uint64_t>(info.trailerSize) : 0;
    p.fileType = info.fileType;
    p.originalMimeType.clear();
    p.writeOafi = oafi;
    p.stripRauSizes = true;
    p.rauSizeMode = 0;
    p.externalInfo = true;
    p.audioProfileLevelIndication = kNoProfileIndication;
    return p;
}

uint8_t Mp4ProfileIndication(ProfileSet enforced, bool noProfileIndication) {
    return noProfileIndication ? kNoProfileIndication : Mp4IndicationOf(enforced);
}

NAlsImf::A2MERR Mp4Unwrap(const std::string& mp4Name, const std::string& alsName,
                          NAlsImf::Mp4ConversionParams& record) {
    return Unwrap(mp4Name, alsName, nullptr, nullptr, record);
}

NAlsImf::A2MERR Mp4UnwrapSpliced(const std::string& mp4Name, NAlsImf::CBaseStream& stream,
                                 std::vector<FileSplice>& splices, NAlsImf::Mp4ConversionParams& record) {
    // Cleared first so that no entries of an earlier unwrap remain.
    splices.clear();
    return Unwrap(mp4Name, std::string(), &stream, &splices, record);
}

bool Mp4UnwrapWriteFailed(NAlsImf::A2MERR code) {
    switch (code) {
        case NAlsImf::A2MERR_CREATE_FILE:
        case NAlsImf::A2MERR_WRITE_FRAME:
        case NAlsImf::A2MERR_WRITE_ALSHEADER:
        case NAlsImf::A2MERR_WRITE_HEADER:
        case NAlsImf::A2MERR_WRITE_TRAILER:
        case NAlsImf::A2MERR_WRITE_AUXDATA:
            return true;
        // Success also lands here, so false alone does not mean that the unwrap worked.
        default:
            return false;
    }
}

DecoderExternalInfo Mp4DecoderInfo(const NAlsImf::Mp4ConversionParams& record) {
    DecoderExternalInfo info;
    info.totalSamples = static_cast<int64_t>(record.totalSamples);
    info.sourceFile = record.sourceFile;
    info.headerOffset = static_cast<int64_t>(record.headerOffset);
    info.headerSize = static_cast<int64_t>(record.headerSize);
    info.trailerOffset = static_cast<int64_t>(record.trailerOffset);
    info.trailerSize = static_cast<int64_t>(record.trailerSize);
    return info;
}

}  // namespace runs
