// Movie, track and media boxes.
#include "mp4/box_catalogue_movie.h"

#include "mp4/box_reader.h"

namespace NAlsImf {

using namespace boxio;

namespace {

// A creation or modification time or a duration: 32 bits in version 0,
// 64 bits in any other version (a version-0 value above 32 bits is refused).
void Time(FieldVisitor& v, const char* name, uint8_t version, uint64_t& value) {
    v.Sized(name, value, version == 0 ? 4 : 8);
}

// ---------------------------------------------------------------- 'meta'

bool IsPrintableCode(uint32_t code) {
    for (int shift = 0; shift < 32; shift += 8) {
        uint8_t c = uint8_t(code >> shift);
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

// True when the 'meta' box at the current position has no version and flags:
// its payload is empty or begins with the header of a child box.
bool HasQuickTimeForm(CBaseStream& s) {
    int64_t start = Tell(s);
    uint32_t size = GetU32(s);
    GetU32(s);
    int64_t header = 8;
    uint64_t total = size;
    if (size == 1) {
        total = GetU64(s);
        header = 16;
    } else if (size == 0) {
        int64_t length = StreamLength(s);
        total = length > start ? uint64_t(length - start) : 0;
    }
    if (total < uint64_t(header)) return false;
    uint64_t payload = total - uint64_t(header);
    if (payload == 0) return true;   // a full box needs at least its version and flags
    if (payload < 8) return false;
    uint32_t childSize = GetU32(s);
    uint32_t childType = GetU32(s);
    return childSize >= 8 && childSize <= payload && IsPrintableCode(childType);
}

}  // namespace

bool CMetaBox::Read(CBaseStream& stream) {
    int64_t start = stream.Tell();
    quickTimeForm = false;
    if (start >= 0) {
        try {
            quickTimeForm = HasQuickTimeForm(stream);
        } catch (Mp4Status) {
            // Too short to tell: the read below reports it.
        }
        if (!stream.Seek(start, 0)) {
            lastError = Mp4Status::kSeekFailed;
            return false;
        }
    }
    return CContainerFullBox::Read(stream);
}

void CMetaBox::VisitPrefix(FieldVisitor& v) {
    if (!quickTimeForm) CFullBox::VisitPrefix(v);
}

// ---------------------------------------------------------------- 'ftyp'

void CFileTypeBox::VisitFields(FieldVisitor& v) {
    v.FourCC("major_brand", major_brand);
    v.U32("minor_version", minor_version);
    v.Table(Unlisted("brands"), compatible_brands, {.countBytes = 0},
            [](FieldVisitor& e, uint32_t& brand) { e.FourCC("compatible_brands", brand); });
}

// ---------------------------------------------------------------- headers

void CMovieHeaderBox::VisitFields(FieldVisitor& v) {
    Time(v, "creation_time", version, creation_time);
    Time(v, "modification_time", version, modification_time);
    v.U32("timescale", timescale);
    Time(v, "duration", version, duration);
    v.U32("rate", rate);
    v.U16("volume", volume);
    v.Skip(10);
    v.Packed({Row("matrix", 32, matrix)});
    v.Packed({Row(Unlisted("pre_defined"), 32, pre_defined)});
    v.U32("next_track_ID", next_track_ID);
}

void CTrackHeaderBox::VisitFields(FieldVisitor& v) {
    Time(v, "creation_time", version, creation_time);
    Time(v, "modification_time", version, modification_time);
    v.U32("track_ID", track_ID);
    v.Skip(4);
    Time(v, "duration", version, duration);
    v.Skip(8);
    v.U16("layer", layer);
    v.U16("alternate_group", alternate_group);
    v.U16("volume", volume);
    v.Skip(2);
    v.Packed({Row("matrix", 32, matrix)});
    v.U32("width", width);
    v.U32("height", height);
}

void CMediaHeaderBox::VisitFields(FieldVisitor& v) {
    Time(v, "creation_time", version, creation_time);
    Time(v, "modification_time", version, modification_time);
    v.U32("timescale", timescale);
    Time(v, "duration", version, duration);
    v.Packed({Reserved(1), Row("language", 5, language)});
    v.U16(Unlisted("pre_defined"), pre_defined);
}

void CHandlerBox::VisitFields(FieldVisitor& v) {
    v.U32("pre_defined", pre_defined);
    v.FourCC("handler_type", handler_type);
    v.Packed({Row(Unlisted("reserved"), 32, reserved)});
    v.LastString("name", name);
    // Zero padding after the name is accepted, anything else is not.
    v.ZeroPadding();
}

// ---------------------------------------------------------------- media headers

void CSoundMediaHeaderBox::VisitFields(FieldVisitor& v) {
    v.U16("balance", balance);
    v.Skip(2);
}

void CVideoMediaHeaderBox::VisitFields(FieldVisitor& v) {
    v.U16("graphicsmode", graphicsmode);
    v.Packed({Row("opcolor", 16, opcolor)});
}

void CHintMediaHeaderBox::VisitFields(FieldVisitor& v) {
    v.U16("maxPDUsize", maxPDUsize);
    v.U16("avgPDUsize", avgPDUsize);
    v.U32("maxbitrate", maxbitrate);
    v.U32("avgbitrate", avgbitrate);
}

// ---------------------------------------------------------------- data references

void CDataEntryUrlBox::VisitFields(FieldVisitor& v) {
    // Flag 1: the media data is in this file, and there is no location.
    if ((flags & 1) == 0) {
        v.String("location", location);
    } else {
        v.Absent(Unlisted("location"), location);
    }
}

void CDataEntryUrnBox::VisitFields(FieldVisitor& v) {
    v.String("name", name);
    v.String("location", location);
}

void CDataReferenceBox::VisitFields(FieldVisitor& v) {
    BoxListRules rules;
    rules.countBytes = 4;
    rules.readEntry = [this](CBaseStream& s) {
        CBoxReader& reader = Reader();
        std::unique_ptr<CBox> entry = reader.ReadBox(s, this);
        if (!entry) Raise(reader.lastError != 0 ? Mp4Status(reader.lastError) : Mp4Status::kBadBoxEnd);
        if (entry->type != FourCC("url ") && entry->type != FourCC("urn ")) Raise(Mp4Status::kBadDataEntry);
        return entry;
    };
    v.Boxes("entry_count", entries, rules);
}

// ---------------------------------------------------------------- track references

void CTrackReferenceTypeBox::VisitFields(FieldVisitor& v) {
    v.Table(Unlisted("track count"), track_IDs, {.countBytes = 0}, [](FieldVisitor& e, uint32_t& id) {
        e.U32("track_IDs", id);
        e.Require(id != 0, Mp4Status::kTrackIdZero);
    });
}

}  // namespace NAlsImf
