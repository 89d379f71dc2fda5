// Conversions between a bare ALS stream file and an MP4 file with one ALS
// track, and the names of their error codes.
//
// Both read the stream header through the codec's header reader
// (mp4/als_header_scan.h). ConvertAlsToMp4: the header becomes the decoder
// specific information (an AudioSpecificConfig for object type 36 with an
// explicit sampling frequency, followed by the header without unit-size
// table and with ra_flag 0); each random access unit becomes one MP4 sample
// (the whole stream is one sample without random access). The original audio file's
// header and trailer (params.headerSize / trailerSize > 0) are copied from
// params.sourceFile into items of the 'oafi' meta box, the stream's auxiliary
// data too.
//
// ConvertMp4ToAls: rebuilds the bare stream (unit sizes put back as
// params.rauSizeMode says) and fills the record: totalSamples, the item
// locations in the MP4 file (sourceFile = inputFile), fileType, MIME type and
// the audio profile level indication.
//
// Both open and close their own files, free everything before returning, and
// return one A2MERR code (the first failure). Nothing is printed: what the
// conversion warns of (rauSizeMode 2, on the standard output; values the
// writer stores as their field's largest value, on the error output) is in
// params.warnings, for the caller to print where each one says.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/byte_stream.h"
#include "audio/spliced_file.h"

namespace NAlsImf {

enum A2MERR : int {
    A2MERR_NONE = 0,
    A2MERR_NO_MEMORY = 1,
    A2MERR_OPEN_FILE = 2,
    A2MERR_CREATE_FILE = 3,
    A2MERR_INIT_MP4READER = 4,
    A2MERR_READ_FRAME = 5,
    A2MERR_INIT_MP4WRITER = 6,
    A2MERR_WRITE_MOOV = 7,
    A2MERR_WRITE_FRAME = 8,
    A2MERR_NOT_ALS = 9,
    A2MERR_INVALID_ALSID = 10,
    A2MERR_INVALID_CONFIG = 11,
    A2MERR_INVALID_SAMPLES = 12,
    A2MERR_INVALID_OPTION = 13,
    A2MERR_MAX_SIZE = 14,
    A2MERR_NO_FRAMEINFO = 15,
    A2MERR_NO_RAU_SIZE = 16,
    A2MERR_WRITE_ALSHEADER = 17,
    A2MERR_WRITE_HEADER = 18,
    A2MERR_WRITE_TRAILER = 19,
    A2MERR_WRITE_AUXDATA = 20,
    A2MERR_HEADER_TOO_BIG = 21,
    A2MERR_TRAILER_TOO_BIG = 22,
    A2MERR_AUXDATA_TOO_BIG = 23,
    A2MERR_RAU_TOO_BIG = 24,
    // MP4 to ALS: the original audio file's header, trailer or auxiliary data
    // recorded in the MP4 file is not where its media data is (the file was
    // rewritten by a tool that moved the media data but not the records).
    A2MERR_ORIGINAL_MISPLACED = 25,
    // MP4 to ALS: the recorded original header does not begin like a file of
    // the recorded type.
    A2MERR_ORIGINAL_MISMATCH = 26,
    // ALS to MP4: more channels than the MP4 sample entry's 16-bit channel
    // count holds (65535).
    A2MERR_TOO_MANY_CHANNELS = 27,
};

// "A2MERR_NONE" ... "A2MERR_TOO_MANY_CHANNELS"; "(unknown error)" for other codes.
const char* GetA2merrName(int code);

// A warning line of a conversion (ending with a line end) and the stream the
// caller prints it on.
struct Mp4Warning {
    enum class Stream { kOutput, kError };
    Stream stream = Stream::kError;
    std::string text;
};

struct Mp4ConversionParams {
    bool stripRauSizes = true;
    int16_t rauSizeMode = 0;   // 0 sizes in front of units, 1 header table, 2 none
    std::string inputFile;
    std::string outputFile;
    // ConvertMp4ToAls: the stream is written here (from its current position
    // on) instead of into a file of its own named outputFile; a write it
    // refuses fails as a write to the file would.
    CBaseStream* outputStream = nullptr;
    // ConvertMp4ToAls with outputStream: the samples are not copied but
    // listed here, each spliced in after the bytes written before it (the
    // stream is then read through FileOpenReadSpliced of audio/spliced_file.h,
    // the samples from the MP4 file).
    std::vector<FileSplice>* splices = nullptr;
    std::string sourceFile;
    uint64_t totalSamples = 0;
    uint64_t headerSize = 0, headerOffset = 0;
    uint64_t trailerSize = 0, trailerOffset = 0;
    uint64_t auxSize = 0, auxOffset = 0;
    uint8_t fileType = 255;    // 255 = not yet determined
    std::string originalMimeType;
    bool externalInfo = true;
    bool writeOafi = false;
    uint8_t audioProfileLevelIndication = 0xFE;
    // Set by each conversion, in the order they arose.
    std::vector<Mp4Warning> warnings;
};

A2MERR ConvertAlsToMp4(Mp4ConversionParams& params);
A2MERR ConvertMp4ToAls(Mp4ConversionParams& params);

// Copies a byte range in pieces of at most 1 MiB. The offset counts from the
// start of the file, or from its end when negative.
class CCopyData {
public:
    static constexpr uint32_t kPiece = 1u << 20;
    CCopyData(CBaseStream* source, int64_t offset, uint64_t count);
    CCopyData(const std::string& fileName, int64_t offset, uint64_t count);
    explicit CCopyData(uint64_t count);
    // A2MERR_NONE, or A2MERR_OPEN_FILE / A2MERR_NO_MEMORY from construction.
    A2MERR Status() const { return status_; }
    // Reads the next piece; returns its byte count (0 ends the copy).
    uint32_t Next();
    const uint8_t* Data() const { return buffer_.data(); }
    uint64_t Remaining() const { return remaining_; }

private:
    void Position(int64_t offset);
    std::vector<uint8_t> buffer_;
    uint64_t remaining_ = 0;
    CBaseStream* source_ = nullptr;
    std::unique_ptr<CFileReader> own_;
    A2MERR status_ = A2MERR_NONE;
};

}  // namespace NAlsImf
