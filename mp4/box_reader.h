// Box factories of the NAlsImf library and the parsing helpers built on them.
//
// CBoxReader knows the ISO base media file format boxes; CMp4BoxReader adds
// the MP4 ones ('iods', 'esds', the original-audio-file-information 'data'
// box, the 'mp4a' sample entry and the MPEG-4 descriptors).
//
// ReadBox / PeekBoxHeader / SkipBox reset `lastError` to kOk on entry and
// leave the failure code there (kUnknownBox after an unknown box was read: a
// note, not an error). Nothing throws.
#pragma once

#include <cstdint>
#include <memory>

#include "mp4/box.h"

namespace NAlsImf {

class CSampleEntry;
class CBaseDescriptor;

class CBoxReader {
public:
    CBoxReader() = default;
    CBoxReader(const CBoxReader&) = delete;
    CBoxReader& operator=(const CBoxReader&) = delete;
    virtual ~CBoxReader();

    // A new empty box of the class registered for `type`, or null.
    virtual std::unique_ptr<CBox> CreateBox(uint32_t type);
    // 'soun' CAudioSampleEntry, 'hint' CHintSampleEntry, 'vide'
    // CVisualSampleEntry, others null.
    virtual std::unique_ptr<CSampleEntry> CreateSampleEntry(uint32_t handlerType);
    // 1 CObjectDescriptor, 2 CInitialObjectDescriptor, others null.
    virtual std::unique_ptr<CBaseDescriptor> CreateDescriptor(uint8_t tag);

    // Reads one complete box at the current position (null on failure, with
    // the box's code in lastError). Unknown types become CUnknownBox
    // (kUnknownBox).
    std::unique_ptr<CBox> ReadBox(CBaseStream& stream, CBox* parent);
    // Reads size, type (and largesize) and seeks back. totalSize 0 means the
    // box extends to the end of the file. Codes kTellFailed, kShortRead,
    // kSeekFailed.
    bool PeekBoxHeader(CBaseStream& stream, uint32_t& type, uint64_t& totalSize);
    // Seeks over the box at the current position (size 0: to the end);
    // kSeekFailed.
    bool SkipBox(CBaseStream& stream);

    Mp4Error lastError;
};

class CMp4BoxReader : public CBoxReader {
public:
    std::unique_ptr<CBox> CreateBox(uint32_t type) override;
    // 'soun' gives CMP4AudioSampleEntry ('mp4a').
    std::unique_ptr<CSampleEntry> CreateSampleEntry(uint32_t handlerType) override;
    // 3, 4, 5, 6, 14, 16 and the base tags.
    std::unique_ptr<CBaseDescriptor> CreateDescriptor(uint8_t tag) override;
};

}  // namespace NAlsImf
