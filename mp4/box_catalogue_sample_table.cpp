// Sample table boxes.
#include "mp4/box_catalogue_sample_table.h"

#include <ostream>

#include "mp4/box_catalogue_movie.h"
#include "mp4/box_catalogue_sample_entry.h"
#include "mp4/box_reader.h"

namespace NAlsImf {

using namespace boxio;

namespace {

constexpr uint64_t kMax32 = 0xFFFFFFFFull;

uint32_t CountOf(size_t n) {
    if (n > kMax32) Raise(103);
    return uint32_t(n);
}

// Reads `count` records of `width` bytes (the caller has checked with
// CheckTable that they fit the box) and decodes record i into out[i].
template <class T, class Decode>
void ReadRecords(CBaseStream& s, uint32_t count, size_t width, std::vector<T>& out, Decode decode) {
    std::vector<uint8_t> raw;
    ReadBlock(s, uint64_t(count) * width, raw);
    out.resize(count);
    for (size_t i = 0; i < count; ++i) out[i] = decode(&raw[width * i]);
}

// Accumulates big-endian values and writes them in one block.
class Packer {
public:
    void U16(uint16_t v) { bytes_.push_back(uint8_t(v >> 8)), bytes_.push_back(uint8_t(v)); }
    void U32(uint32_t v) {
        for (int i = 3; i >= 0; --i) bytes_.push_back(uint8_t(v >> (8 * i)));
    }
    void U64(uint64_t v) {
        for (int i = 7; i >= 0; --i) bytes_.push_back(uint8_t(v >> (8 * i)));
    }
    void U8(uint8_t v) { bytes_.push_back(v); }
    void Flush(CBaseStream& s) { WriteExact(s, bytes_.data(), bytes_.size()); }

private:
    std::vector<uint8_t> bytes_;
};

int64_t TableSize(size_t count, int64_t width) { return AddSize(4, MulSize(int64_t(count), width, 103), 103); }

}  // namespace

// ---------------------------------------------------------------- 'stsd'

// The entry object for the next entry of a track with this handler: the
// reader's class for the handler when it is made for the entry's type (a
// sound entry other than 'mp4a' becomes a plain audio entry), and a raw entry
// for handlers without an entry class, so that tracks of other kinds (text,
// metadata, ...) do not make the movie box unreadable.
std::unique_ptr<CSampleEntry> CSampleDescriptionBox::CreateEntry(CBoxReader& reader, uint32_t handlerType,
                                                                 CBaseStream& s) {
    uint8_t head[8];
    ReadExact(s, head, 8);
    SeekBy(s, -8);
    const uint32_t entryType = LoadU32(head + 4);
    std::unique_ptr<CSampleEntry> entry = reader.CreateSampleEntry(handlerType);
    if (entry && entry->GetKnownType() != 0 && entry->GetKnownType() != entryType) {
        entry = reader.CBoxReader::CreateSampleEntry(handlerType);
    }
    if (!entry) entry = std::make_unique<CRawSampleEntry>();
    return entry;
}

void CSampleDescriptionBox::ReadContent(CBaseStream& s) {
    // The entries' class depends on the handler of the enclosing media box.
    const CBox* stbl = parent;
    const CBox* minf = stbl ? stbl->parent : nullptr;
    CBox* mdia = minf ? minf->parent : nullptr;
    if (!stbl || !minf || !mdia || stbl->type != FourCC("stbl") || minf->type != FourCC("minf") ||
        mdia->type != FourCC("mdia")) {
        Raise(108);
    }
    const CHandlerBox* handler = nullptr;
    for (CBox* c = mdia->GetNextChild(nullptr); c != nullptr; c = mdia->GetNextChild(c)) {
        if (c->type == FourCC("hdlr") && (handler = dynamic_cast<const CHandlerBox*>(c)) != nullptr) break;
    }
    if (handler == nullptr) Raise(108);

    uint32_t count = GetU32(s);
    entries.Clear();
    CBoxReader& reader = Reader();
    for (uint32_t i = 0; i < count; ++i) {
        if (CompareEnd(s) >= 0) Raise(106);
        std::unique_ptr<CSampleEntry> entry = CreateEntry(reader, handler->handler_type, s);
        entry->parent = this;
        entry->boxReader = &reader;
        if (!entry->Read(s)) Raise(uint32_t(entry->lastError));
        entries.Add(std::move(entry));
    }
}

void CSampleDescriptionBox::WriteContent(CBaseStream& s) {
    PutU32(s, CountOf(entries.size()));
    WriteBoxes(s, entries);
}

int64_t CSampleDescriptionBox::ContentSize() { return AddSize(4, SumChildSizes(entries), 106); }

bool CSampleDescriptionBox::DumpHeader(std::ostream& out, int indent) {
    DumpHeaderLine(out, indent);
    for (auto& e : entries) e->DumpHeader(out, indent + 1);
    return bool(out);
}

void CSampleDescriptionBox::DumpContent(std::ostream& out, int indent) {
    DumpLine(out, indent, "entry_count", entries.size());
    for (auto& e : entries) e->DumpFields(out, indent + 1);
}

// ---------------------------------------------------------------- 'stts' / 'ctts'

void CTimeToSampleBox::ReadContent(CBaseStream& s) {
    uint32_t count = GetU32(s);
    CheckTable(s, count, 8);
    ReadRecords(s, count, 8, entries, [](const uint8_t* r) { return TimeToSampleEntry{LoadU32(r), LoadU32(r + 4)}; });
}

void CTimeToSampleBox::WriteContent(CBaseStream& s) {
    Packer p;
    p.U32(CountOf(entries.size()));
    for (const auto& e : entries) p.U32(e.sample_count), p.U32(e.sample_delta);
    p.Flush(s);
}

int64_t CTimeToSampleBox::ContentSize() { return TableSize(entries.size(), 8); }

void CTimeToSampleBox::DumpContent(std::ostream& out, int indent) {
    DumpLine(out, indent, "entry_count", entries.size());
    for (const auto& e : entries) {
        DumpLine(out, indent + 1, "sample_count", e.sample_count);
        DumpLine(out, indent + 1, "sample_delta", e.sample_delta);
    }
}

void CCompositionOffsetBox::ReadContent(CBaseStream& s) {
    uint32_t count = GetU32(s);
    CheckTable(s, count, 8);
    ReadRecords(s, count, 8, entries,
                [](const uint8_t* r) { return CompositionOffsetEntry{LoadU32(r), LoadU32(r + 4)}; });
}

void CCompositionOffsetBox::WriteContent(CBaseStream& s) {
    Packer p;
    p.U32(CountOf(entries.size()));
    for (const auto& e : entries) p.U32(e.sample_count), p.U32(e.sample_offset);
    p.Flush(s);
}

int64_t CCompositionOffsetBox::ContentSize() { return TableSize(entries.size(), 8); }

void CCompositionOffsetBox::DumpContent(std::ostream& out, int indent) {
    DumpLine(out, indent, "entry_count", entries.size());
    for (const auto& e : entries) {
        DumpLine(out, indent + 1, "sample_count", e.sample_count);
        DumpLine(out, indent + 1, "sample_offset", e.sample_offset);
    }
}

// ---------------------------------------------------------------- 'stsc'

void CSampleToChunkBox::ReadContent(CBaseStream& s) {
    uint32_t count = GetU32(s);
    CheckTable(s, count, 12);
    ReadRecords(s, count, 12, entries,
                [](const uint8_t* r) { return SampleToChunkEntry{LoadU32(r), LoadU32(r + 4), LoadU32(r + 8)}; });
}

void CSampleToChunkBox::WriteContent(CBaseStream& s) {
    Packer p;
    p.U32(CountOf(entries.size()));
    for (const auto& e : entries) p.U32(e.first_chunk), p.U32(e.samples_per_chunk), p.U32(e.sample_description_index);
    p.Flush(s);
}

int64_t CSampleToChunkBox::ContentSize() { return TableSize(entries.size(), 12); }

void CSampleToChunkBox::DumpContent(std::ostream& out, int indent) {
    DumpLine(out, indent, "entry_count", entries.size());
    for (const auto& e : entries) {
        DumpLine(out, indent + 1, "first_chunk", e.first_chunk);
        DumpLine(out, indent + 1, "samples_per_chunk", e.samples_per_chunk);
        DumpLine(out, indent + 1, "sample_description_index", e.sample_description_index);
    }
}

// ---------------------------------------------------------------- 'stsz' / 'stz2'

void CSampleSizeBox::ReadContent(CBaseStream& s) {
    sample_size = GetU32(s);
    sample_count = GetU32(s);
    entry_sizes.clear();
    if (sample_size != 0) return;
    CheckTable(s, sample_count, 4);
    ReadRecords(s, sample_count, 4, entry_sizes, LoadU32);
}

void CSampleSizeBox::WriteContent(CBaseStream& s) {
    Packer p;
    p.U32(sample_size);
    if (sample_size != 0) {
        p.U32(sample_count);
    } else {
        p.U32(CountOf(entry_sizes.size()));
        for (uint32_t v : entry_sizes) p.U32(v);
    }
    p.Flush(s);
}

int64_t CSampleSizeBox::ContentSize() {
    if (sample_size != 0) return 8;
    return AddSize(4, TableSize(entry_sizes.size(), 4), 103);
}

void CSampleSizeBox::DumpContent(std::ostream& out, int indent) {
    DumpLine(out, indent, "sample_size", sample_size);
    DumpLine(out, indent, "sample_count", sample_size != 0 ? sample_count : entry_sizes.size());
    if (sample_size == 0) {
        for (uint32_t v : entry_sizes) DumpLine(out, indent + 1, "entry_size", v);
    }
}

namespace {
void CheckFieldSize(uint8_t fieldSize) {
    if (fieldSize != 4 && fieldSize != 8 && fieldSize != 16) Raise(111);
}
}  // namespace

void CCompactSampleSizeBox::ReadContent(CBaseStream& s) {
    GetU24(s);
    field_size = GetU8(s);
    uint32_t count = GetU32(s);
    CheckFieldSize(field_size);
    uint64_t bytes = field_size == 4 ? (uint64_t(count) + 1) / 2 : uint64_t(count) * (field_size / 8);
    CheckTable(s, bytes, 1);
    std::vector<uint8_t> raw;
    ReadBlock(s, bytes, raw);
    entry_sizes.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        if (field_size == 4) {
            uint8_t b = raw[i / 2];
            entry_sizes[i] = (i % 2 == 0) ? uint16_t(b >> 4) : uint16_t(b & 15);
        } else if (field_size == 8) {
            entry_sizes[i] = raw[i];
        } else {
            entry_sizes[i] = LoadU16(&raw[2 * size_t(i)]);
        }
    }
}

void CCompactSampleSizeBox::WriteContent(CBaseStream& s) {
    CheckFieldSize(field_size);
    Packer p;
    p.U32(field_size);  // 24 reserved bits, then the field size
    p.U32(CountOf(entry_sizes.size()));
    for (size_t i = 0; i < entry_sizes.size(); ++i) {
        if (field_size == 4) {
            if (i % 2 == 1) continue;
            uint8_t hi = uint8_t(entry_sizes[i] & 15);
            uint8_t lo = i + 1 < entry_sizes.size() ? uint8_t(entry_sizes[i + 1] & 15) : 0;
            p.U8(uint8_t(hi << 4 | lo));
        } else if (field_size == 8) {
            p.U8(uint8_t(entry_sizes[i]));
        } else {
            p.U16(entry_sizes[i]);
        }
    }
    p.Flush(s);
}

int64_t CCompactSampleSizeBox::ContentSize() {
    CheckFieldSize(field_size);
    int64_t n = int64_t(entry_sizes.size());
    int64_t bytes = field_size == 4 ? (n + 1) / 2 : MulSize(n, field_size / 8, 103);
    return AddSize(8, bytes, 103);
}

void CCompactSampleSizeBox::DumpContent(std::ostream& out, int indent) {
    DumpLine(out, indent, "field_size", field_size);
    DumpLine(out, indent, "sample_count", entry_sizes.size());
    for (uint16_t v : entry_sizes) DumpLine(out, indent + 1, "entry_size", v);
}

// ---------------------------------------------------------------- 'stco' / 'co64'

void CChunkOffsetBox::ReadContent(CBaseStream& s) {
    uint32_t count = GetU32(s);
    CheckTable(s, count, 4);
    ReadRecords(s, count, 4, chunk_offsets, LoadU32);
}

void CChunkOffsetBox::WriteContent(CBaseStream& s) {
    Packer p;
    p.U32(CountOf(chunk_offsets.size()));
    for (uint32_t v : chunk_offsets) p.U32(v);
    p.Flush(s);
}

int64_t CChunkOffsetBox::ContentSize() { return TableSize(chunk_offsets.size(), 4); }

void CChunkOffsetBox::DumpContent(std::ostream& out, int indent) {
    DumpLine(out, indent, "entry_count", chunk_offsets.size());
    for (uint32_t v : chunk_offsets) DumpLine(out, indent + 1, "chunk_offset", v);
}

void CChunkLargeOffsetBox::ReadContent(CBaseStream& s) {
    uint32_t count = GetU32(s);
    CheckTable(s, count, 8);
    ReadRecords(s, count, 8, chunk_offsets, LoadU64);
}

void CChunkLargeOffsetBox::WriteContent(CBaseStream& s) {
    Packer p;
    p.U32(CountOf(chunk_offsets.size()));
    for (uint64_t v : chunk_offsets) p.U64(v);
    p.Flush(s);
}

int64_t CChunkLargeOffsetBox::ContentSize() { return TableSize(chunk_offsets.size(), 8); }

void CChunkLargeOffsetBox::DumpContent(std::ostream& out, int indent) {
    DumpLine(out, indent, "entry_count", chunk_offsets.size());
    for (uint64_t v : chunk_offsets) DumpLine(out, indent + 1, "chunk_offset", v);
}

}  // namespace NAlsImf
