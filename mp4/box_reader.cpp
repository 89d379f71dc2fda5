// Box factories and the box parsing helpers.
#include "mp4/box_reader.h"

#include "mp4/box_catalogue.h"

namespace NAlsImf {

using namespace boxio;

// Creates the object that matches a four-character box type, a handler type or a descriptor tag,
// and reads or steps over one box at the current stream position. ReadBox gets its object from the
// virtual CreateBox, so a derived reader changes what is parsed without a parser of its own.
// Nested boxes can come back through the same reader while their container is still being read,
// which makes lastError state shared by all levels.
CBoxReader::~CBoxReader() = default;

namespace {

// Serves the classes built without arguments. A class that stands for several types is constructed
// directly instead, because it must be told which one it is.
template <class T>
std::unique_ptr<CBox> Make() {
    return std::make_unique<T>();
}

}  // namespace

// A type without a case gives null, which ReadBox replaces with a CUnknownBox. All four characters
// count, so short names carry a trailing space, as in 'url '.
std::unique_ptr<CBox> CBoxReader::CreateBox(uint32_t type) {
    switch (type) {
        case FourCC("bxml"): return Make<CBinaryXMLBox>();
        case FourCC("cdsc"): return std::make_unique<CTrackReferenceTypeBox>(type);
        case FourCC("hint"): return std::make_unique<CTrackReferenceTypeBox>(type);
        case FourCC("co64"): return Make<CChunkLargeOffsetBox>();
        case FourCC("ctts"): return Make<CCompositionOffsetBox>();
        case FourCC("dinf"): return Make<CDataInformationBox>();
        case FourCC("dref"): return Make<CDataReferenceBox>();
        case FourCC("edts"): return Make<CEditBox>();
        case FourCC("free"): return std::make_unique<CFreeSpaceBox>(type);
        case FourCC("skip"): return std::make_unique<CFreeSpaceBox>(type);
        case FourCC("ftyp"): return Make<CFileTypeBox>();
        case FourCC("hdlr"): return Make<CHandlerBox>();
        case FourCC("hmhd"): return Make<CHintMediaHeaderBox>();
        case FourCC("iinf"): return Make<CItemInfoBox>();
        case FourCC("iloc"): return Make<CItemLocationBox>();
        case FourCC("infe"): return Make<CItemInfoEntry>();
        case FourCC("mdat"): return Make<CMediaDataBox>();
        case FourCC("mdhd"): return Make<CMediaHeaderBox>();
        case FourCC("mdia"): return Make<CMediaBox>();
        case FourCC("meta"): return Make<CMetaBox>();
        case FourCC("mfra"): return Make<CMovieFragmentRandomAccessBox>();
        case FourCC("minf"): return Make<CMediaInformationBox>();
        case FourCC("moof"): return Make<CMovieFragmentBox>();
        case FourCC("moov"): return Make<CMovieBox>();
        case FourCC("mvex"): return Make<CMovieExtendsBox>();
        case FourCC("mvhd"): return Make<CMovieHeaderBox>();
        case FourCC("nmhd"): return Make<CNullMediaHeaderBox>();
        case FourCC("pitm"): return Make<CPrimaryItemBox>();
        case FourCC("smhd"): return Make<CSoundMediaHeaderBox>();
        case FourCC("stbl"): return Make<CSampleTableBox>();
        case FourCC("stco"): return Make<CChunkOffsetBox>();
        case FourCC("stsc"): return Make<CSampleToChunkBox>();
        case FourCC("stsd"): return Make<CSampleDescriptionBox>();
        case FourCC("stsz"): return Make<CSampleSizeBox>();
        case FourCC("stts"): return Make<CTimeToSampleBox>();
        case FourCC("stz2"): return Make<CCompactSampleSizeBox>();
        case FourCC("tkhd"): return Make<CTrackHeaderBox>();
        case FourCC("traf"): return Make<CTrackFragmentBox>();
        case FourCC("trak"): return Make<CTrackBox>();
        case FourCC("tref"): return Make<CTrackReferenceBox>();
        case FourCC("udta"): return Make<CUserDataBox>();
        case FourCC("url "): return Make<CDataEntryUrlBox>();
        case FourCC("urn "): return Make<CDataEntryUrnBox>();
        case FourCC("vmhd"): return Make<CVideoMediaHeaderBox>();
        case FourCC("xml "): return Make<CXMLBox>();
        default: return nullptr;
    }
}

std::unique_ptr<CSampleEntry> CBoxReader::CreateSampleEntry(uint32_t handlerType) {
    switch (handlerType) {
        case FourCC("soun"): return std::make_unique<CAudioSampleEntry>();
        case FourCC("hint"): return std::make_unique<CHintSampleEntry>();
        case FourCC("vide"): return std::make_unique<CVisualSampleEntry>();
        default: return nullptr;
    }
}

std::unique_ptr<CBaseDescriptor> CBoxReader::CreateDescriptor(uint8_t tag) {
    switch (tag) {
        case 1: return std::make_unique<CObjectDescriptor>();
        case 2: return std::make_unique<CInitialObjectDescriptor>();
        default: return nullptr;
    }
}

std::unique_ptr<CBox> CBoxReader::ReadBox(CBaseStream& stream, CBox* parent) {
    lastError = Mp4Status::kOk;
    try {
        uint8_t head[8];
        ReadExact(stream, head, 8);
        // Only the type is needed to choose the class. The box parses its own header, so the
        // stream must return to the first size byte.
        SeekBy(stream, -8);
        std::unique_ptr<CBox> box = CreateBox(LoadU32(head + 4));
        if (!box) {
            lastError = Mp4Status::kUnknownBox;
            box = std::make_unique<CUnknownBox>();
        }
        // Both links must be set before Read, because a box hands them on to its parts while it is
        // being read.
        box->parent = parent;
        box->boxReader = this;
        // Holds kOk or kUnknownBox here. An unknown box inside a known container leaves
        // kUnknownBox after the inner call, but the container's call then puts back its own kOk,
        // so the note describes only the outermost box.
        const Mp4Error note = lastError;
        if (!box->Read(stream)) {
            lastError = box->lastError != 0 ? box->lastError : Mp4Error(Mp4Status::kBadBoxEnd);
            return nullptr;
        }
        // Children read on the way reset the note; keep it for this box.
        lastError = note;
        return box;
    } catch (Mp4Status code) {
        lastError = code;
    } catch (...) {
        lastError = Mp4Status::kOutOfMemory;
    }
    return nullptr;
}

bool CBoxReader::PeekBoxHeader(CBaseStream& stream, uint32_t& type, uint64_t& totalSize) {
    lastError = Mp4Status::kOk;
    return Guard<bool>(lastError, false, [&] {
        int64_t start = Tell(stream);
        uint32_t size32 = GetU32(stream);
        type = GetU32(stream);
        // A 32-bit size of 1 is a marker for a 64-bit size after the type: 1, 'mdat', 5000000000
        // gives a totalSize of 5000000000. A size of 0 is passed through for the caller to
        // interpret.
        totalSize = size32 == 1 ? GetU64(stream) : size32;
        SeekTo(stream, start);
        return true;
    });
}

bool CBoxReader::SkipBox(CBaseStream& stream) {
    uint32_t type = 0;
    uint64_t total = 0;
    if (!PeekBoxHeader(stream, type, total)) return false;
    // A total below the smallest header cannot be a box.
    if (total != 0 && total < 8) {
        lastError = Mp4Status::kBadBoxEnd;
        return false;
    }
    // PeekBoxHeader has returned to the box's first byte, so a relative seek by the whole size
    // reaches the next box: start 100 and total 24 give 124. Totals above INT64_MAX are refused
    // because the cast could not represent them.
    bool ok = total == 0 ? stream.Seek(0, 2)
                         : (total <= uint64_t(INT64_MAX) && stream.Seek(int64_t(total), 1));
    if (!ok) lastError = Mp4Status::kSeekFailed;
    return ok;
}

// Types listed here win over the base class, which is asked only for the rest.
std::unique_ptr<CBox> CMp4BoxReader::CreateBox(uint32_t type) {
    switch (type) {
        case FourCC("iods"): return Make<CObjectDescriptorBox>();
        case FourCC("esds"): return Make<CESDBox>();
        case FourCC("data"): return Make<COrigAudioFileInfoBox>();
        default: return CBoxReader::CreateBox(type);
    }
}

std::unique_ptr<CSampleEntry> CMp4BoxReader::CreateSampleEntry(uint32_t handlerType) {
    if (handlerType == FourCC("soun")) return std::make_unique<CMP4AudioSampleEntry>();
    return CBoxReader::CreateSampleEntry(handlerType);
}

// Tags 1 and 2 come from the base class. Tag 16 gives the fields of tag 2 plus a list of
// CES_ID_Inc parts.
std::unique_ptr<CBaseDescriptor> CMp4BoxReader::CreateDescriptor(uint8_t tag) {
    switch (tag) {
        case 3: return std::make_unique<CMp4ES_Descriptor>();
        case 4: return std::make_unique<CDecoderConfigDescriptor>();
        case 5: return std::make_unique<CDecoderSpecificInfo>();
        case 6: return std::make_unique<CSLConfigDescriptor>();
        case 14: return std::make_unique<CES_ID_Inc>();
        case 16: return std::make_unique<CMp4InitialObjectDescriptor>();
        default: return CBoxReader::CreateDescriptor(tag);
    }
}

}  // namespace NAlsImf
