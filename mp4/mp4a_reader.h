// CMp4aReader: opens an MP4 file with one MPEG-4 audio track and turns it
// into flat tables: the decoder specific information, the samples (file
// offset, duration, size) in decoding order, and the locations of the
// original audio file's header, trailer and auxiliary data.
//
// Only 'moov' and a file-level 'meta' box (handler 'oafi') are parsed; every
// other top-level box, in particular 'mdat', is skipped. Sample data is read
// on demand. The stream is not owned.
//
// Failures set lastError and return false (0 from ReadSample): the stream
// codes, the box and descriptor codes through the box reader, and
// (mp4/mp4_status.h) kNotOpen, kAlreadyOpen, kNoMovie (no, a second or an
// unreadable movie box), kNoSampleDescription, kNoMp4aEntry (no suitable
// 'mp4a' entry), kNoSampleToChunk, kNoSampleSizes, kNoChunkOffsets,
// kBadChunkTables (no chunk offsets, an empty 'stsc' or one with a first
// chunk of 0 or first chunks out of ascending order),
// kSampleIndexOutOfRange, kBufferTooSmall, kNoTimeToSample,
// kSampleCountMismatch (sample counts disagree, exceed 32 bits or do not fit
// the file), kBadOafiMeta (a second 'oafi' meta box or an unreadable one),
// kPrimaryItemWithoutLocation, kItemNotLocated, kItemWithoutExtent,
// kPrimaryItemTooLarge, kBadPrimaryItemRecord, kOriginalMisplaced (the
// original-file parts are not where the writer puts them and not moved with
// the media data as a whole), kOriginalMismatch (the original header does
// not begin like a file of the recorded type).
//
// The track read is the first one with an ALS entry ('mp4a', MPEG-4 audio,
// audio object type 36); without one, the first one with any MPEG-4 audio
// entry (the caller then refuses it as not ALS). Tracks before it of other
// kinds (AAC, text, ...) are passed over.
//
// The writer puts the original header right in front of the first sample's
// data, the trailer right behind the last sample and the auxiliary data
// right behind the trailer, inside the media data box. A tool that moves the
// media data (a tagger that puts 'moov' first) updates the chunk offsets but
// not the item locations; when every recorded part is off by the same
// amount, the parts are taken from where that shift puts them, and when they
// are not, Open fails (kOriginalMisplaced) rather than hand out other bytes
// of the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/byte_stream.h"
#include "mp4/mp4_status.h"

namespace NAlsImf {

constexpr uint32_t kAlsObjectType = 36;

// Audio object type of an AudioSpecificConfig: the first 5 bits, or 32 plus
// the next 6 bits after the escape value 31; 0 when the bytes are too few.
uint32_t AudioObjectTypeOf(const uint8_t* config, uint32_t size);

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
    Mp4Error lastError;
    uint8_t audioProfileLevelIndication = 254;
    // Box code of the failure when the movie box could not be parsed (kNoMovie).
    Mp4Error moovError;

private:
    // Payload of a top-level media data box, as file positions [begin, end).
    struct MediaDataRange {
        int64_t begin = 0, end = 0;
    };
    void Parse();
    void Clear();
    // Notes the media data box at the current position (total size as peeked).
    void NoteMediaData(uint64_t total);
    // Checks the original-file parts against the media data and moves them
    // with it (kOriginalMisplaced), and checks the header's file type
    // (kOriginalMismatch).
    void PlaceOriginalParts();
    std::vector<MediaDataRange> mediaData;
};

}  // namespace NAlsImf
