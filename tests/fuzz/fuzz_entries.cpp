#include "fuzz_entries.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio/audio_format.h"
#include "audio/byte_stream.h"
#include "audio/file_handle.h"
#include "codec/decoder/als_decoder.h"
#include "codec/core/bit_reader.h"
#include "codec/core/profile.h"
#include "codec/core/stream_header.h"
#include "runs/mp4_records.h"
#include "mp4/als_mp4_convert.h"
#include "mp4/mp4a_reader.h"

#if !TESSARO_SIMPLE_PROFILE
#include "codec/tools/bgmc_residuals.h"
#include "codec/tools/float_coder.h"
#include "codec/tools/mlz_coder.h"
#endif

namespace fuzzentry {

namespace {

unsigned long g_fatalErrors = 0;

// Counts a fatal stream error that a coding tool handed back.
void CountFatalError(const FatalStreamError& error)
{
    if (error.Raised())
        ++g_fatalErrors;
}

// Reads the next byte of the input prefix (0 once the bytes run out).
class CPrefix {
public:
    CPrefix(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint32_t Byte()
    {
        return pos_ < size_ ? data_[pos_++] : 0u;
    }
    uint32_t Be16()
    {
        const uint32_t high = Byte();
        return (high << 8) | Byte();
    }
    const uint8_t* Rest() const { return data_ + pos_; }
    size_t RestSize() const { return size_ - pos_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// A scratch file holding the input bytes, for the parsers that read through
// a FileHandle. One file per process, rewritten for every input and removed
// at exit.
class CScratchFile {
public:
    explicit CScratchFile(const char* suffix)
    {
        const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        path_ = std::string(dir) + "/tessaro25-fuzz-" + std::to_string(getpid()) + suffix;
    }
    ~CScratchFile() { std::remove(path_.c_str()); }

    // Writes the bytes; false when the file cannot be written.
    bool Fill(const uint8_t* data, size_t size)
    {
        std::FILE* f = std::fopen(path_.c_str(), "wb");
        if (!f)
            return false;
        const bool ok = (size == 0 || std::fwrite(data, 1, size, f) == size);
        return std::fclose(f) == 0 && ok;
    }
    const char* Path() const { return path_.c_str(); }

private:
    std::string path_;
};

CScratchFile& Scratch()
{
    static CScratchFile file(".bin");
    return file;
}

// The output of a conversion.
CScratchFile& ConversionOutput()
{
    static CScratchFile file(".out");
    return file;
}

// Runs the decoder over the ALS stream in `path` (every frame, bounded by
// the stream), discarding the decoded bytes. The decoder's memory plan is
// held to kFuzzDecoderMemory, so that with the sanitizers' overhead an input
// stays within the fuzzers' RSS limit (scripts/fuzz.sh); streams that need
// more are refused as the bound refuses larger ones.
Outcome DecodeStream(const char* path, const DecoderExternalInfo* external)
{
    FileHandle* input = nullptr;
    if (FileOpenRead(path, &input) != 0)
        return Outcome::kRefused;
    CAlsDecoder decoder;
    decoder.SetInput(input, true);
    decoder.SetOutput(nullptr, false);  // decoded bytes are discarded
    decoder.SetMemoryLimit(kFuzzDecoderMemory);
    if (external)
        decoder.SetExternalInfo(*external);
    AudioFileInfo info;
    CodecSummary summary;
    Outcome outcome = Outcome::kRefused;
    if (decoder.ReadHeader(info, summary) == DecoderStatus::kOk) {
        bool good = decoder.Open() == DecoderStatus::kOk;
        const int64_t frames = decoder.FrameCount();
        for (int64_t i = 0; good && i < frames; ++i)
            good = decoder.DecodeFrame() == DecoderStatus::kOk;
        good = good && decoder.Finish() == DecoderStatus::kOk && decoder.CrcMismatch() == 0;
        outcome = good ? Outcome::kAccepted : Outcome::kFailed;
        CountFatalError(decoder.FatalError());
    }
    decoder.CloseFiles();
    return outcome;
}

// A read-only stream over memory, for the MP4 reader.
class CMemoryStream : public NAlsImf::CBaseStream {
public:
    CMemoryStream(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint32_t Read(void* buffer, uint32_t count) override
    {
        const uint64_t left = pos_ < size_ ? size_ - pos_ : 0;
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, left));
        if (n > 0)
            std::memcpy(buffer, data_ + pos_, n);
        pos_ += n;
        if (n < count)
            Fail(NAlsImf::ST_READ_FAILED);
        return n;
    }
    uint32_t Write(const void*, uint32_t) override
    {
        Fail(NAlsImf::ST_WRITE_FAILED);
        return 0;
    }
    int64_t Tell() override { return static_cast<int64_t>(pos_); }
    bool Seek(int64_t offset, int origin) override
    {
        int64_t base = 0;
        if (origin == 1)
            base = static_cast<int64_t>(pos_);
        else if (origin == 2)
            base = static_cast<int64_t>(size_);
        else if (origin != 0)
            return false;
        if ((offset > 0 && base > INT64_MAX - offset))
            return false;
        const int64_t to = base + offset;
        if (to < 0)
            return false;
        pos_ = static_cast<uint64_t>(to);
        return true;
    }

private:
    const uint8_t* data_;
    uint64_t size_;
    uint64_t pos_ = 0;
};

// Walks what an opened MP4 reader offers (the sample table up to 256
// samples, one sample past its end, the chunks); true when every sample of
// the table could be read.
bool WalkMp4(NAlsImf::CMp4aReader& reader, size_t fileSize)
{
    uint32_t dsiSize = 0;
    reader.GetDecoderSpecificInfo(dsiSize);
    int64_t position = 0, length = 0;
    reader.GetHeaderLocation(position, length);
    reader.GetTrailerLocation(position, length);
    reader.GetAuxLocation(position, length);
    uint8_t type = 0;
    std::string mime;
    reader.GetOrigFileInfo(type, mime);
    const uint32_t count = reader.GetSampleCount();
    // A sample can hold no more than the file; the buffer is bounded by
    // the input, so an inflated size field only makes ReadSample fail.
    std::vector<uint8_t> buffer(std::min<size_t>(reader.GetMaxSampleSize(), fileSize) + 1);
    bool read = true;
    for (uint32_t i = 0; i < count && i < 256; ++i) {
        NAlsImf::CMp4aReader::SampleRecord record;
        read = reader.GetSampleInfo(i, record) && read;
        read = reader.ReadSample(i, buffer.data(), static_cast<uint32_t>(buffer.size())) == record.size && read;
    }
    NAlsImf::CMp4aReader::SampleRecord beyond;
    reader.GetSampleInfo(count, beyond);  // one past the end: must fail cleanly
    reader.ReadSample(count, buffer.data(), static_cast<uint32_t>(buffer.size()));
    const uint32_t chunks = reader.GetChunkCount();
    for (uint32_t i = 0; i < chunks && i < 64; ++i) {
        NAlsImf::CMp4aReader::CChunkInfo chunk;
        reader.GetChunkInfo(i, chunk);
    }
    return read;
}

}  // namespace

unsigned long InterceptedFatalErrors()
{
    return g_fatalErrors;
}

const char* OutcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::kRefused:
        return "refused";
    case Outcome::kFailed:
        return "failed";
    case Outcome::kAccepted:
        return "accepted";
    }
    return "?";
}

Outcome FuzzAnalyse(const uint8_t* data, size_t size)
{
    if (!Scratch().Fill(data, size))
        return Outcome::kRefused;
    FileHandle* input = nullptr;
    if (FileOpenRead(Scratch().Path(), &input) != 0)
        return Outcome::kRefused;
    AudioFileInfo info;
    const Outcome outcome = AnalyseInput(input, nullptr, 0, info) == 0 ? Outcome::kAccepted : Outcome::kRefused;
    // Raw input described by settings taken from the first bytes.
    AudioFileInfo raw = DefaultRawSettings();
    if (size >= 4) {
        raw.channels = 1u + (data[0] | (uint32_t(data[1] & 1) << 8));
        raw.resolution = static_cast<int16_t>(1 + data[2] % 32);
        raw.isFloat = data[3] & 1;
        raw.msbFirst = (data[3] >> 1) & 1;
        raw.headerSize = data[3] >> 2;
    }
    FileRewind(input);
    AnalyseInput(input, &raw, 0, info);
    FileClose(input);
    return outcome;
}

Outcome FuzzDecoder(const uint8_t* data, size_t size)
{
    if (!Scratch().Fill(data, size))
        return Outcome::kRefused;
    const Outcome decoded = DecodeStream(Scratch().Path(), nullptr);
    // The conversion into an MP4 file parses the same header and walks the
    // random-access units.
    NAlsImf::Mp4ConversionParams params;
    params.inputFile = Scratch().Path();
    params.outputFile = ConversionOutput().Path();
    params.rauSizeMode = static_cast<int16_t>(size % 3);
    const NAlsImf::A2MERR converted = NAlsImf::ConvertAlsToMp4(params);
    // A stream without unit sizes (written with -u2) has no units to make
    // samples of: that refusal is no fault of the stream.
    const bool convertible = converted == NAlsImf::A2MERR_NONE || converted == NAlsImf::A2MERR_NO_RAU_SIZE;
    return decoded == Outcome::kAccepted && !convertible ? Outcome::kFailed : decoded;
}

Outcome FuzzMp4(const uint8_t* data, size_t size)
{
    CMemoryStream stream(data, size);
    NAlsImf::CMp4aReader reader;
    if (!reader.Open(&stream))
        return Outcome::kRefused;
    const bool read = WalkMp4(reader, size);
    reader.Close();
    // The conversion back into a bare stream, and the decoding of what it
    // produced with the locations it reported.
    if (!Scratch().Fill(data, size))
        return Outcome::kRefused;
    NAlsImf::Mp4ConversionParams params;
    params.inputFile = Scratch().Path();
    params.outputFile = ConversionOutput().Path();
    const NAlsImf::A2MERR converted = NAlsImf::ConvertMp4ToAls(params);
    if (converted == NAlsImf::A2MERR_NOT_ALS)
        return read ? Outcome::kAccepted : Outcome::kFailed;  // another track: the reader's part alone
    if (converted != NAlsImf::A2MERR_NONE || !read)
        return Outcome::kFailed;
    const DecoderExternalInfo external = runs::Mp4DecoderInfo(params);
    return DecodeStream(ConversionOutput().Path(), &external);
}

#if !TESSARO_SIMPLE_PROFILE

Outcome FuzzMlz(const uint8_t* data, size_t size)
{
    static CMlzCoder coder;  // 3.4 MB of tables: built once, reset per input
    coder.Reset();
    CPrefix prefix(data, size);
    const int blocks = 1 + static_cast<int>(prefix.Byte() % 4);
    size_t counts[4];
    for (int b = 0; b < blocks; ++b)
        counts[b] = prefix.Be16() % 20000;
    CBitReader reader;
    reader.Start(prefix.Rest(), prefix.RestSize());
    std::vector<uint8_t> out;
    size_t decoded = 0;
    for (int b = 0; b < blocks; ++b) {
        out.assign(counts[b], 0);
        // The dictionary lives across blocks, as it does across frames.
        const MlzDecodeResult result = coder.Decode(out.data(), out.size(), reader);
        if (reader.Overrun() || result.produced != counts[b])
            return Outcome::kFailed;
        decoded += result.produced;
    }
    return decoded > 0 ? Outcome::kAccepted : Outcome::kFailed;
}

Outcome FuzzBgmc(const uint8_t* data, size_t size)
{
    CPrefix prefix(data, size);
    const int32_t blockLength = 1 + static_cast<int32_t>(prefix.Be16() % 8192);
    const uint32_t flags = prefix.Byte();
    const bool sbPart = flags & 1;
    const bool highResolution = (flags >> 1) & 1;
    const int start = static_cast<int>((flags >> 2) & 3);
    CBitReader reader;
    reader.Start(prefix.Rest(), prefix.RestSize());
    int32_t s[8] = {};
    int32_t sx[8] = {};
    const int subBlocks = BgmcReadSubBlockParams(reader, sbPart, highResolution, s, sx);
    if (subBlocks < 1 || reader.Overrun())
        return Outcome::kFailed;
    std::vector<int32_t> residuals(static_cast<size_t>(blockLength), 0);
    const int64_t bits = BgmcDecodeResiduals(residuals.data(), start, s, sx, blockLength, subBlocks, reader);
    return bits >= 0 && !reader.Overrun() ? Outcome::kAccepted : Outcome::kFailed;
}

Outcome FuzzFloat(const uint8_t* data, size_t size)
{
    CPrefix prefix(data, size);
    FloatFuzzLayout layout;
    layout.channels = 1 + static_cast<int>(prefix.Byte() % 4);
    layout.frameLength = 1 + static_cast<int>(prefix.Be16() % 2048);
    layout.N = 1 + static_cast<int>(prefix.Be16() % static_cast<uint32_t>(layout.frameLength));
    layout.flags = prefix.Byte();
    const int intResolution = 24;
    const int N = layout.N;
    // The integer parts, 24-bit big-endian two's complement per sample.
    std::vector<std::vector<int32_t>> ints(static_cast<size_t>(layout.channels),
                                           std::vector<int32_t>(static_cast<size_t>(N)));
    for (auto& channel : ints)
        for (int32_t& y : channel) {
            uint32_t v = prefix.Byte() << 16;
            v |= prefix.Byte() << 8;
            v |= prefix.Byte();
            y = static_cast<int32_t>(v << 8) >> 8;
        }
    CFloat coder(layout.channels, layout.frameLength, intResolution, CFloat::Role::kDecoder);
    // Frames of difference data, each behind a 16-bit size: the state carried
    // between frames (previous factors, dictionary) is parsed too.
    int reconstructed = 0;
    bool whole = true;  // every frame's data as long as its size field says
    for (int frame = 0; frame < 4 && prefix.RestSize() > 0; ++frame) {
        const size_t claimed = prefix.Be16();
        const size_t partSize = std::min<size_t>(claimed, prefix.RestSize());
        const uint8_t* part = prefix.Rest();
        for (size_t i = 0; i < partSize; ++i)
            prefix.Byte();
        const bool randomAccess = frame == 0 || ((layout.flags >> frame) & 1);
        whole = whole && claimed == partSize;
        // Every frame starts from the same integer parts (decoding replaces them).
        std::vector<std::vector<int32_t>> samples = ints;
        std::vector<int32_t*> channelPtrs;
        for (auto& ch : samples)
            channelPtrs.push_back(ch.data());
        if (!coder.DecodeFrame(part, partSize, channelPtrs.data(), N, randomAccess)) {
            CountFatalError(coder.FatalError());
            return Outcome::kFailed;
        }
        ++reconstructed;
    }
    return reconstructed > 0 && whole ? Outcome::kAccepted : Outcome::kFailed;
}

#endif

const Target kTargets[kTargetCount] = {
    {"analyse", FuzzAnalyse}, {"decoder", FuzzDecoder}, {"mp4", FuzzMp4},
#if !TESSARO_SIMPLE_PROFILE
    {"mlz", FuzzMlz},         {"bgmc", FuzzBgmc},       {"float", FuzzFloat},
#endif
};

const Target* FindTarget(const char* name)
{
    for (const Target& t : kTargets)
        if (std::strcmp(t.name, name) == 0)
            return &t;
    return nullptr;
}

}  // namespace fuzzentry
