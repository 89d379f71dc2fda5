// CMp4aReader: opens an MP4 file with one MPEG-4 audio track and turns it
// into flat tables: the decoder specific information, the samples (file
// offset, duration, size) in decoding order, and the locations of the
// original audio file's header, trailer and auxiliary data.
//
// Only 'moov' and a file-level 'meta' box (handler 'oafi') are parsed; every
// other top-level box, in particular 'mdat', is skipped. Sample data is read
// on demand. The stream is not owned.
//
// Failures set lastError and return false (0 from ReadSample): stream codes
// 1, 4, 6, box codes 100-119 / 200-203 through the box reader, and
//   1000 not open, 1001 already open, 1002 no / a second / an unreadable
//   movie box, 1003 no 'stsd', 1004 no suitable 'mp4a' entry, 1005 no 'stsc',
//   1006 no 'stsz'/'stz2', 1007 no 'stco'/'co64', 1008 no chunk offsets, an
//   empty 'stsc' or one with a first chunk of 0 or first chunks out of
//   ascending order, 1009 sample index out of range, 1010 buffer too small,
//   1021 no 'stts', 1022 sample counts disagree (or exceed 32 bits, or do not
//   fit the file), 1028 a second 'oafi' meta box or an unreadable one, 1029
//   'pitm' without 'iloc', 1030 item not in 'iloc', 1031 item without extent,
//   1032 primary item extent above 0xFFFFFFFF, 1033 unreadable record in the
//   primary item.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/byte_stream.h"

namespace NAlsImf {

class CMp4aReader {
public:
    struct SampleRecord {
        uint64_t offset = 0;    // absolute file position
        uint32_t duration = 0;  // in the track's timescale units
        uint32_t size = 0;      // bytes
        bool operator==(const SampleRecord&) const = default;
    };

    class CChunkInfo {
    public:
        virtual ~CChunkInfo() = default;
        uint64_t offset = 0;
        std::vector<SampleRecord> samples;
    };

    CMp4aReader() = default;
    CMp4aReader(const CMp4aReader&) = delete;
    CMp4aReader& operator=(const CMp4aReader&) = delete;

    virtual ~CMp4aReader();
    virtual bool Open(CBaseStream* stream);
    // Reads sample `index` into buffer; returns its size, 0 on failure.
    virtual uint32_t ReadSample(uint32_t index, uint8_t* buffer, uint32_t bufferSize);
    virtual uint32_t GetChunkCount() const;
    virtual bool GetChunkInfo(uint32_t index, CChunkInfo& info) const;
    virtual uint32_t GetSampleCount() const;
    virtual bool GetSampleInfo(uint32_t index, SampleRecord& record) const;
    virtual uint32_t GetMaxSampleSize() const;
    virtual const uint8_t* GetDecoderSpecificInfo(uint32_t& size) const;
    virtual void GetHeaderLocation(int64_t& position, int64_t& size) const;
    virtual void GetTrailerLocation(int64_t& position, int64_t& size) const;
    virtual void GetAuxLocation(int64_t& position, int64_t& size) const;
    virtual void GetOrigFileInfo(uint8_t& type, std::string& mimeType) const;
    virtual bool Close();

    bool IsOpen() const { return stream != nullptr; }

    CBaseStream* stream = nullptr;
    std::vector<uint8_t> decoderSpecificInfo;
    uint32_t decoderSpecificInfoSize = 0;
    std::vector<CChunkInfo> chunks;
    std::vector<SampleRecord> samples;
    uint32_t maxSampleSize = 0;
    uint8_t fileType = 255;
    std::string originalMimeType;
    int64_t headerPosition = 0, headerSize = 0;
    int64_t trailerPosition = 0, trailerSize = 0;
    int64_t auxPosition = 0, auxSize = 0;
    int32_t lastError = 0;
    uint8_t audioProfileLevelIndication = 254;
    // Box code of the failure when the movie box could not be parsed (1002).
    int32_t moovError = 0;

private:
    void Parse();
    void Clear();
};

}  // namespace NAlsImf
