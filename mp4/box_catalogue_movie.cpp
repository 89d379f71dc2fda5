// Movie, track and media boxes.
#include "mp4/box_catalogue_movie.h"

#include <algorithm>
#include <ostream>

#include "mp4/box_reader.h"

namespace NAlsImf {

using namespace boxio;

namespace {

constexpr uint64_t kMax32 = 0xFFFFFFFFull;

// Version 0 stores times in 32 bits, any other version in 64 bits.
uint64_t GetTime(CBaseStream& s, uint8_t version) { return version == 0 ? GetU32(s) : GetU64(s); }

void PutTime(CBaseStream& s, uint8_t version, uint64_t value) {
    if (version == 0) {
        if (value > kMax32) Raise(103);
        PutU32(s, uint32_t(value));
    } else {
        PutU64(s, value);
    }
}

void DumpMatrix(std::ostream& out, int indent, const std::array<uint32_t, 9>& m) {
    DumpIndent(out, indent);
    out << "matrix =";
    for (uint32_t v : m) out << ' ' << v;
    out << '\n';
}

}  // namespace

// ---------------------------------------------------------------- 'meta'

namespace {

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
        } catch (uint32_t) {
            // Too short to tell: the read below reports it.
        }
        if (!stream.Seek(start, 0)) {
            lastError = 6;
            return false;
        }
    }
    return CContainerFullBox::Read(stream);
}

void CMetaBox::ReadPrefix(CBaseStream& s) {
    if (!quickTimeForm) CFullBox::ReadPrefix(s);
}

void CMetaBox::WritePrefix(CBaseStream& s) {
    if (!quickTimeForm) CFullBox::WritePrefix(s);
}

void CMetaBox::DumpPrefix(std::ostream& out, int indent) {
    if (!quickTimeForm) CFullBox::DumpPrefix(out, indent);
}

// ---------------------------------------------------------------- 'ftyp'

void CFileTypeBox::ReadContent(CBaseStream& s) {
    major_brand = GetU32(s);
    minor_version = GetU32(s);
    uint64_t count = uint64_t(Remaining(s)) / 4;
    compatible_brands.clear();
    std::vector<uint8_t> raw;
    ReadBlock(s, count * 4, raw);
    for (uint64_t i = 0; i < count; ++i) {
        compatible_brands.push_back(LoadU32(&raw[4 * i]));
    }
}

void CFileTypeBox::WriteContent(CBaseStream& s) {
    PutU32(s, major_brand);
    PutU32(s, minor_version);
    for (uint32_t b : compatible_brands) PutU32(s, b);
}

void CFileTypeBox::DumpContent(std::ostream& out, int indent) {
    DumpLineText(out, indent, "major_brand", FourCCText(major_brand));
    DumpLine(out, indent, "minor_version", minor_version);
    for (uint32_t b : compatible_brands) DumpLineText(out, indent, "compatible_brands", FourCCText(b));
}

// ---------------------------------------------------------------- 'mvhd'

void CMovieHeaderBox::ReadContent(CBaseStream& s) {
    creation_time = GetTime(s, version);
    modification_time = GetTime(s, version);
    timescale = GetU32(s);
    duration = GetTime(s, version);
    rate = GetU32(s);
    volume = GetU16(s);
    uint8_t reserved[10];
    ReadExact(s, reserved, sizeof reserved);
    for (auto& m : matrix) m = GetU32(s);
    for (auto& p : pre_defined) p = GetU32(s);
    next_track_ID = GetU32(s);
}

void CMovieHeaderBox::WriteContent(CBaseStream& s) {
    PutTime(s, version, creation_time);
    PutTime(s, version, modification_time);
    PutU32(s, timescale);
    PutTime(s, version, duration);
    PutU32(s, rate);
    PutU16(s, volume);
    const uint8_t reserved[10] = {};
    WriteExact(s, reserved, sizeof reserved);
    for (uint32_t m : matrix) PutU32(s, m);
    for (uint32_t p : pre_defined) PutU32(s, p);
    PutU32(s, next_track_ID);
}

void CMovieHeaderBox::DumpContent(std::ostream& out, int indent) {
    DumpLine(out, indent, "creation_time", creation_time);
    DumpLine(out, indent, "modification_time", modification_time);
    DumpLine(out, indent, "timescale", timescale);
    DumpLine(out, indent, "duration", duration);
    DumpLine(out, indent, "rate", rate);
    DumpLine(out, indent, "volume", volume);
    DumpMatrix(out, indent, matrix);
    DumpLine(out, indent, "next_track_ID", next_track_ID);
}

// ---------------------------------------------------------------- 'tkhd'

void CTrackHeaderBox::ReadContent(CBaseStream& s) {
    creation_time = GetTime(s, version);
    modification_time = GetTime(s, version);
    track_ID = GetU32(s);
    GetU32(s);
    duration = GetTime(s, version);
    GetU32(s);
    GetU32(s);
    layer = int16_t(GetU16(s));
    alternate_group = int16_t(GetU16(s));
    volume = int16_t(GetU16(s));
    GetU16(s);
    for (auto& m : matrix) m = GetU32(s);
    width = GetU32(s);
    height = GetU32(s);
}

void CTrackHeaderBox::WriteContent(CBaseStream& s) {
    PutTime(s, version, creation_time);
    PutTime(s, version, modification_time);
    PutU32(s, track_ID);
    PutU32(s, 0);
    PutTime(s, version, duration);
    PutU32(s, 0);
    PutU32(s, 0);
    PutU16(s, uint16_t(layer));
    PutU16(s, uint16_t(alternate_group));
    PutU16(s, uint16_t(volume));
    PutU16(s, 0);
    for (uint32_t m : matrix) PutU32(s, m);
    PutU32(s, width);
    PutU32(s, height);
}

void CTrackHeaderBox::DumpContent(std::ostream& out, int indent) {
    DumpLine(out, indent, "creation_time", creation_time);
    DumpLine(out, indent, "modification_time", modification_time);
    DumpLine(out, indent, "track_ID", track_ID);
    DumpLine(out, indent, "duration", duration);
    DumpLineSigned(out, indent, "layer", layer);
    DumpLineSigned(out, indent, "alternate_group", alternate_group);
    DumpLineSigned(out, indent, "volume", volume);
    DumpMatrix(out, indent, matrix);
    DumpLine(out, indent, "width", width);
    DumpLine(out, indent, "height", height);
}

// ---------------------------------------------------------------- 'mdhd'

void CMediaHeaderBox::ReadContent(CBaseStream& s) {
    creation_time = GetTime(s, version);
    modification_time = GetTime(s, version);
    timescale = GetU32(s);
    duration = GetTime(s, version);
    uint16_t lang = GetU16(s);
    language = {uint8_t((lang >> 10) & 31), uint8_t((lang >> 5) & 31), uint8_t(lang & 31)};
    pre_defined = GetU16(s);
}

void CMediaHeaderBox::WriteContent(CBaseStream& s) {
    PutTime(s, version, creation_time);
    PutTime(s, version, modification_time);
    PutU32(s, timescale);
    PutTime(s, version, duration);
    PutU16(s, uint16_t((language[0] & 31) << 10 | (language[1] & 31) << 5 | (language[2] & 31)));
    PutU16(s, pre_defined);
}

void CMediaHeaderBox::DumpContent(std::ostream& out, int indent) {
    DumpLine(out, indent, "creation_time", creation_time);
    DumpLine(out, indent, "modification_time", modification_time);
    DumpLine(out, indent, "timescale", timescale);
    DumpLine(out, indent, "duration", duration);
    DumpIndent(out, indent);
    out << "language = " << unsigned(language[0]) << ' ' << unsigned(language[1]) << ' ' << unsigned(language[2])
        << '\n';
}

// ---------------------------------------------------------------- 'hdlr'

void CHandlerBox::ReadContent(CBaseStream& s) {
    pre_defined = GetU32(s);
    handler_type = GetU32(s);
    for (auto& r : reserved) r = GetU32(s);
    name = ReadString(s, GetDataSize() - 20);
    // Zero padding after the name is accepted, anything else is not.
    uint8_t chunk[256];
    for (int64_t left = Remaining(s); left > 0;) {
        uint32_t piece = uint32_t(std::min<int64_t>(left, sizeof chunk));
        ReadExact(s, chunk, piece);
        for (uint32_t i = 0; i < piece; ++i) {
            if (chunk[i] != 0) Raise(106);
        }
        left -= piece;
    }
}

void CHandlerBox::WriteContent(CBaseStream& s) {
    PutU32(s, pre_defined);
    PutU32(s, handler_type);
    for (uint32_t r : reserved) PutU32(s, r);
    WriteString(s, name);
}

void CHandlerBox::DumpContent(std::ostream& out, int indent) {
    DumpLine(out, indent, "pre_defined", pre_defined);
    DumpLineText(out, indent, "handler_type", FourCCText(handler_type));
    DumpLineText(out, indent, "name", name);
}

// ---------------------------------------------------------------- media headers

void CSoundMediaHeaderBox::ReadContent(CBaseStream& s) {
    balance = int16_t(GetU16(s));
    GetU16(s);
}

void CSoundMediaHeaderBox::WriteContent(CBaseStream& s) {
    PutU16(s, uint16_t(balance));
    PutU16(s, 0);
}

void CSoundMediaHeaderBox::DumpContent(std::ostream& out, int indent) {
    DumpLineSigned(out, indent, "balance", balance);
}

void CVideoMediaHeaderBox::ReadContent(CBaseStream& s) {
    graphicsmode = GetU16(s);
    for (auto& c : opcolor) c = GetU16(s);
}

void CVideoMediaHeaderBox::WriteContent(CBaseStream& s) {
    PutU16(s, graphicsmode);
    for (uint16_t c : opcolor) PutU16(s, c);
}

void CVideoMediaHeaderBox::DumpContent(std::ostream& out, int indent) {
    DumpLine(out, indent, "graphicsmode", graphicsmode);
    DumpIndent(out, indent);
    out << "opcolor = " << opcolor[0] << ' ' << opcolor[1] << ' ' << opcolor[2] << '\n';
}

void CHintMediaHeaderBox::ReadContent(CBaseStream& s) {
    maxPDUsize = GetU16(s);
    avgPDUsize = GetU16(s);
    maxbitrate = GetU32(s);
    avgbitrate = GetU32(s);
}

void CHintMediaHeaderBox::WriteContent(CBaseStream& s) {
    PutU16(s, maxPDUsize);
    PutU16(s, avgPDUsize);
    PutU32(s, maxbitrate);
    PutU32(s, avgbitrate);
}

void CHintMediaHeaderBox::DumpContent(std::ostream& out, int indent) {
    DumpLine(out, indent, "maxPDUsize", maxPDUsize);
    DumpLine(out, indent, "avgPDUsize", avgPDUsize);
    DumpLine(out, indent, "maxbitrate", maxbitrate);
    DumpLine(out, indent, "avgbitrate", avgbitrate);
}

// ---------------------------------------------------------------- data references

void CDataEntryUrlBox::ReadContent(CBaseStream& s) {
    location.clear();
    if ((flags & 1) == 0) location = ReadString(s, Remaining(s));
}

void CDataEntryUrlBox::WriteContent(CBaseStream& s) {
    if ((flags & 1) == 0) WriteString(s, location);
}

void CDataEntryUrlBox::DumpContent(std::ostream& out, int indent) {
    if ((flags & 1) == 0) DumpLineText(out, indent, "location", location);
}

void CDataEntryUrnBox::ReadContent(CBaseStream& s) {
    name = ReadString(s, Remaining(s));
    location = ReadString(s, Remaining(s));
}

void CDataEntryUrnBox::WriteContent(CBaseStream& s) {
    WriteString(s, name);
    WriteString(s, location);
}

void CDataEntryUrnBox::DumpContent(std::ostream& out, int indent) {
    DumpLineText(out, indent, "name", name);
    DumpLineText(out, indent, "location", location);
}

void CDataReferenceBox::ReadContent(CBaseStream& s) {
    uint32_t count = GetU32(s);
    entries.Clear();
    for (uint32_t i = 0; i < count; ++i) {
        if (CompareEnd(s) >= 0) Raise(106);
        std::unique_ptr<CBox> entry = ReadOneChild(s);
        if (entry->type != FourCC("url ") && entry->type != FourCC("urn ")) Raise(107);
        entries.Add(std::move(entry));
    }
}

void CDataReferenceBox::WriteContent(CBaseStream& s) {
    if (entries.size() > kMax32) Raise(103);
    PutU32(s, uint32_t(entries.size()));
    WriteBoxes(s, entries);
}

int64_t CDataReferenceBox::ContentSize() { return AddSize(4, SumChildSizes(entries), 106); }

bool CDataReferenceBox::DumpHeader(std::ostream& out, int indent) {
    DumpHeaderLine(out, indent);
    for (auto& e : entries) e->DumpHeader(out, indent + 1);
    return bool(out);
}

void CDataReferenceBox::DumpContent(std::ostream& out, int indent) {
    DumpLine(out, indent, "entry_count", entries.size());
    for (auto& e : entries) e->DumpFields(out, indent + 1);
}

// ---------------------------------------------------------------- track references

void CTrackReferenceTypeBox::ReadContent(CBaseStream& s) {
    uint64_t count = uint64_t(Remaining(s)) / 4;
    std::vector<uint8_t> raw;
    ReadBlock(s, count * 4, raw);
    track_IDs.clear();
    for (uint64_t i = 0; i < count; ++i) {
        uint32_t id = LoadU32(&raw[4 * i]);
        if (id == 0) Raise(112);
        track_IDs.push_back(id);
    }
}

void CTrackReferenceTypeBox::WriteContent(CBaseStream& s) {
    for (uint32_t id : track_IDs) {
        if (id == 0) Raise(112);
        PutU32(s, id);
    }
}

int64_t CTrackReferenceTypeBox::ContentSize() { return MulSize(int64_t(track_IDs.size()), 4, 103); }

void CTrackReferenceTypeBox::DumpContent(std::ostream& out, int indent) {
    for (uint32_t id : track_IDs) DumpLine(out, indent, "track_IDs", id);
}

}  // namespace NAlsImf
