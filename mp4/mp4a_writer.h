// CMp4aWriter: writes an MP4 file with one audio track whose samples are
// opaque byte blocks, plus (optionally) a file-level 'meta' box with handler
// 'oafi' that locates the original audio file's header, trailer and
// auxiliary data stored in the media data.
//
// A failed payload write (or a first sample that is not a sync sample, which
// is refused before anything is written) leaves the writer open at the
// position before the failed bytes, so the media data stays consistent.
//
// Use: Open; WriteHeaderData (any number of times, before the first sample);
// WriteSample per sample; WriteTrailerData / WriteAuxData after the last
// sample; Close. Payload bytes go straight to the stream; only 12 bytes per
// sample are kept. File layout: 'ftyp', 'mdat', 'moov', optional 'meta'.
// The stream is not owned and never closed by the writer.
//
// Every operation returns a bool and sets lastError on failure
// (mp4/mp4_status.h): the stream, box and descriptor codes and
//   kNotOpen, kAlreadyOpen, kNoSamples (at Close), kMediaDataTooLarge (above
//   0xFFFFFFFF without use64Bit, or overflow), kBadLanguage (not a-z),
//   kZeroDuration, kZeroMaxBitrate, kChunkOffsetTooLarge (above 0xFFFFFFFF
//   without use64Bit), kFirstSampleNotSync, kHeaderDataOverflow /
//   kTrailerDataOverflow / kAuxDataOverflow, kBadFileType (above 15).
//
// Values beyond their descriptor fields are stored as the largest value the
// field holds, with a warning: bufferSizeDB (24 bits) above 0xFFFFFF,
// maxBitrate and avgBitrate (32 bits, bits per second) above 0xFFFFFFFF
// (streams of thousands of channels, or a short last sample of a wide
// stream). The writer prints nothing: the warnings of a file are in
// `warnings` after Close, for the caller to print on the error output.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/byte_stream.h"
#include "mp4/box.h"

namespace NAlsImf {

class CMp4aWriter {
public:
    struct SampleRecord {
        uint32_t duration = 0;  // in timescale units
        uint32_t size = 0;      // bytes
        bool isSync = false;
    };

    CMp4aWriter() = default;
    CMp4aWriter(const CMp4aWriter&) = delete;
    CMp4aWriter& operator=(const CMp4aWriter&) = delete;

    virtual ~CMp4aWriter();
    // Starts the file: writes 'ftyp' and the media data header placeholder.
    // The meta box is written when writeOafi is set, when fileType is 4 or
    // above, or when any header, trailer or auxiliary bytes are written.
    virtual bool Open(CBaseStream* stream, uint32_t timescale, uint16_t channelCount, uint16_t sampleSize,
                      uint8_t fileType, const uint8_t* decoderSpecificInfo, uint32_t decoderSpecificInfoSize,
                      bool use64Bit, bool writeOafi);
    virtual bool WriteHeaderData(const uint8_t* bytes, uint64_t count);
    virtual bool WriteTrailerData(const uint8_t* bytes, uint64_t count);
    virtual bool WriteAuxData(const uint8_t* bytes, uint64_t count);
    virtual bool WriteSample(const uint8_t* bytes, uint32_t size, uint32_t duration, bool isSync);
    // Appends one sample of `size` bytes read from `source` in pieces of at
    // most 1 MiB, so that large samples are never held in memory. A short
    // read fails with kShortRead (the sample is then not recorded).
    bool WriteSampleFrom(CBaseStream& source, uint32_t size, uint32_t duration, bool isSync);
    virtual const uint8_t* GetDecoderSpecificInfo() const;
    virtual uint32_t GetDecoderSpecificInfoSize() const;
    // Replaces the stored bytes (count 0 clears them).
    virtual bool SetDecoderSpecificInfo(const uint8_t* bytes, uint32_t count);
    // Patches the media data header and appends 'moov' (and 'meta'). The
    // writer is closed afterwards whatever the outcome.
    virtual bool Close();

    // Builds one box with its values (containers with their subtrees); null
    // for unknown codes or on failure (lastError set).
    virtual std::unique_ptr<CBox> CreateBox(uint32_t type, uint32_t handlerType = 0);
    virtual std::unique_ptr<CBox> CreateFtyp();
    virtual std::unique_ptr<CBox> CreateMoov();
    virtual std::unique_ptr<CBox> CreateMvhd();
    virtual std::unique_ptr<CBox> CreateIods();
    virtual std::unique_ptr<CBox> CreateTrak();
    virtual std::unique_ptr<CBox> CreateTkhd();
    virtual std::unique_ptr<CBox> CreateMdia();
    virtual std::unique_ptr<CBox> CreateMdhd();
    virtual std::unique_ptr<CBox> CreateHdlr(uint32_t handlerType);
    virtual std::unique_ptr<CBox> CreateMinf();
    virtual std::unique_ptr<CBox> CreateSmhd();
    virtual std::unique_ptr<CBox> CreateDinf();
    virtual std::unique_ptr<CBox> CreateDref();
    virtual std::unique_ptr<CBox> CreateStbl();
    virtual std::unique_ptr<CBox> CreateStts();
    virtual std::unique_ptr<CBox> CreateStsd();
    virtual std::unique_ptr<CBox> CreateStsz();
    virtual std::unique_ptr<CBox> CreateStsc();
    virtual std::unique_ptr<CBox> CreateStco();
    virtual std::unique_ptr<CBox> CreateCo64();
    virtual std::unique_ptr<CBox> CreateMdat();
    virtual std::unique_ptr<CBox> CreateMeta();
    virtual std::unique_ptr<CBox> CreateData();
    virtual std::unique_ptr<CBox> CreateIloc();

    bool IsOpen() const { return stream != nullptr; }

    CBaseStream* stream = nullptr;
    uint32_t trackId = 1;
    int16_t volume = 0x0100;
    int16_t balance = 0;
    uint64_t creationTime = 0;  // seconds since 1904-01-01
    uint32_t timescale = 0;
    uint16_t channelCount = 0;
    uint16_t sampleSize = 0;
    char language[4] = {'u', 'n', 'd', 0};
    std::vector<uint8_t> decoderSpecificInfo;
    uint32_t decoderSpecificInfoSize = 0;
    std::vector<SampleRecord> samples;
    bool use64Bit = false;
    bool writeMeta = false;
    int64_t mdatPosition = 0;
    int64_t mdatHeaderSize = 8;
    uint8_t fileType = 0;
    int64_t headerSize = 0, headerPosition = 0;
    int64_t trailerSize = 0, trailerPosition = 0;
    int64_t auxSize = 0, auxPosition = 0;
    Mp4Error lastError;
    uint8_t audioProfileLevelIndication = 254;
    // The warning lines of the file written (emptied by Open), each ending
    // with a line end.
    std::vector<std::string> warnings;
    // When non-zero, used instead of the clock at Open (seconds since 1904).
    uint64_t fixedCreationTime = 0;

private:
    // Builds a container's children from a template list ended by 0.
    std::unique_ptr<CBox> Fill(std::unique_ptr<CBox> container, const uint32_t* codes);
    bool WriteData(const uint8_t* bytes, uint64_t count, int64_t& total, int64_t& position, Mp4Status overflowCode);
    bool WriteBoxTree(std::unique_ptr<CBox> box);
    void Reset();
    // Runs a payload write; on failure seeks back to `start` and rethrows.
    template <class F>
    void WriteOrRewind(int64_t start, F&& write);
    uint8_t HeaderVersion() const;
    // A movie, track or media header box with the file's version (1 when a
    // time or the duration needs 64 bits), creation and modification time
    // and duration.
    template <class Header>
    std::unique_ptr<Header> TimedHeader() const;
    uint64_t TotalDuration() const;
};

}  // namespace NAlsImf
