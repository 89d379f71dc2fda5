// Sample table boxes.
#include "mp4/box_catalogue_sample_table.h"

#include "mp4/box_catalogue_movie.h"
#include "mp4/box_catalogue_sample_entry.h"
#include "mp4/box_reader.h"

namespace NAlsImf {

using namespace boxio;

// ---------------------------------------------------------------- 'stsd'

// The entry object for the next entry of a track with this handler: the
// reader's class for the handler when it is made for the entry's type (a
// sound entry other than 'mp4a' becomes a plain audio entry), and a raw entry
// for handlers without an entry class, so that tracks of other kinds (text,
// metadata, ...) do not make the movie box unreadable.
std::unique_ptr<CSampleEntry> CSampleDescriptionBox::CreateEntry(CBoxReader& reader, CBaseStream& s) {
    uint8_t head[8];
    ReadExact(s, head, 8);
    SeekBy(s, -8);
    const uint32_t entryType = LoadU32(head + 4);
    std::unique_ptr<CSampleEntry> entry = reader.CreateSampleEntry(handlerType_);
    if (entry && entry->GetKnownType() != 0 && entry->GetKnownType() != entryType) {
        entry = reader.CBoxReader::CreateSampleEntry(handlerType_);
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
        Raise(Mp4Status::kNoHandler);
    }
    const CHandlerBox* handler = nullptr;
    for (CBox* c = mdia->GetNextChild(nullptr); c != nullptr; c = mdia->GetNextChild(c)) {
        if (c->type == FourCC("hdlr") && (handler = dynamic_cast<const CHandlerBox*>(c)) != nullptr) break;
    }
    if (handler == nullptr) Raise(Mp4Status::kNoHandler);
    handlerType_ = handler->handler_type;
    CFullBox::ReadContent(s);
}

std::unique_ptr<CBox> CSampleDescriptionBox::ReadEntry(CBaseStream& s) {
    CBoxReader& reader = Reader();
    std::unique_ptr<CSampleEntry> entry = CreateEntry(reader, s);
    entry->parent = this;
    entry->boxReader = &reader;
    if (!entry->Read(s)) Raise(entry->lastError);
    return entry;
}

void CSampleDescriptionBox::VisitFields(FieldVisitor& v) {
    BoxListRules rules;
    rules.countBytes = 4;
    rules.readEntry = [this](CBaseStream& s) { return ReadEntry(s); };
    v.Boxes("entry_count", entries, rules);
}

// ---------------------------------------------------------------- 'stts' / 'ctts' / 'stsc'

void CTimeToSampleBox::VisitFields(FieldVisitor& v) {
    v.Table("entry_count", entries, {}, [](FieldVisitor& e, TimeToSampleEntry& r) {
        e.U32("sample_count", r.sample_count);
        e.U32("sample_delta", r.sample_delta);
    });
}

void CCompositionOffsetBox::VisitFields(FieldVisitor& v) {
    v.Table("entry_count", entries, {}, [](FieldVisitor& e, CompositionOffsetEntry& r) {
        e.U32("sample_count", r.sample_count);
        e.U32("sample_offset", r.sample_offset);
    });
}

void CSampleToChunkBox::VisitFields(FieldVisitor& v) {
    v.Table("entry_count", entries, {}, [](FieldVisitor& e, SampleToChunkEntry& r) {
        e.U32("first_chunk", r.first_chunk);
        e.U32("samples_per_chunk", r.samples_per_chunk);
        e.U32("sample_description_index", r.sample_description_index);
    });
}

// ---------------------------------------------------------------- 'stsz' / 'stz2'

void CSampleSizeBox::VisitFields(FieldVisitor& v) {
    v.U32("sample_size", sample_size);
    if (sample_size != 0) {
        v.U32("sample_count", sample_count);
        return;
    }
    v.Table("sample_count", entry_sizes, {}, [](FieldVisitor& e, uint32_t& size) { e.U32("entry_size", size); });
    sample_count = uint32_t(entry_sizes.size());
}

void CCompactSampleSizeBox::VisitFields(FieldVisitor& v) {
    v.Packed({Reserved(24), Bits("field_size", 8, field_size)});
    v.PackedSizes("sample_count", entry_sizes, field_size);
}

// ---------------------------------------------------------------- 'stco' / 'co64'

void CChunkOffsetBox::VisitFields(FieldVisitor& v) {
    v.Table("entry_count", chunk_offsets, {}, [](FieldVisitor& e, uint32_t& offset) { e.U32("chunk_offset", offset); });
}

void CChunkLargeOffsetBox::VisitFields(FieldVisitor& v) {
    v.Table("entry_count", chunk_offsets, {}, [](FieldVisitor& e, uint64_t& offset) { e.U64("chunk_offset", offset); });
}

}  // namespace NAlsImf
