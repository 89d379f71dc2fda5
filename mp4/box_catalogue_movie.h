// Movie, track and media boxes: the plain containers, 'ftyp', the header
// boxes 'mvhd' 'tkhd' 'mdhd', 'hdlr', the media header boxes and the data
// reference boxes 'dref' 'url ' 'urn ', and the track reference type boxes.
//
// Checks beyond short reads and the end check (kBadBoxEnd):
//   'mvhd'/'tkhd'/'mdhd' version 0 writes fail (kSizeOverflow) when a time or
//   the duration needs more than 32 bits; 'hdlr' name without NUL
//   kStringWithoutNul, non-zero padding after it kBadBoxEnd; 'dref' entries
//   other than 'url '/'urn ' kBadDataEntry; 'cdsc'/'hint' track ID 0
//   kTrackIdZero (reading, writing and sizing).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "mp4/box.h"

namespace NAlsImf {

#define NALSIMF_CONTAINER(Class, code) \
    class Class : public CContainerBox { \
    public: \
        Class() : CContainerBox(FourCC(code)) {} \
    }

NALSIMF_CONTAINER(CMovieBox, "moov");
NALSIMF_CONTAINER(CTrackBox, "trak");
NALSIMF_CONTAINER(CEditBox, "edts");
NALSIMF_CONTAINER(CMediaBox, "mdia");
NALSIMF_CONTAINER(CMediaInformationBox, "minf");
NALSIMF_CONTAINER(CDataInformationBox, "dinf");
NALSIMF_CONTAINER(CSampleTableBox, "stbl");
NALSIMF_CONTAINER(CMovieExtendsBox, "mvex");
NALSIMF_CONTAINER(CMovieFragmentBox, "moof");
NALSIMF_CONTAINER(CTrackFragmentBox, "traf");
NALSIMF_CONTAINER(CMovieFragmentRandomAccessBox, "mfra");
NALSIMF_CONTAINER(CTrackReferenceBox, "tref");
NALSIMF_CONTAINER(CUserDataBox, "udta");

#undef NALSIMF_CONTAINER

// 'meta': a full box holding child boxes. QuickTime-style files write it
// without version and flags, its first child right after the header; Read
// recognises that form (`quickTimeForm`: the payload is empty, or starts with
// a box header of a printable type that fits the payload) and the box is
// written back in the form it was read in.
class CMetaBox : public CContainerFullBox {
public:
    CMetaBox() : CContainerFullBox(FourCC("meta")) {}
    bool Read(CBaseStream& stream) override;
    bool quickTimeForm = false;

protected:
    int64_t PrefixSize() const override { return quickTimeForm ? 0 : 4; }
    void VisitPrefix(FieldVisitor& v) override;
};

class CFileTypeBox : public CBox {
public:
    CFileTypeBox() : CBox(FourCC("ftyp")) {}
    uint32_t major_brand = 0;
    uint32_t minor_version = 0;
    std::vector<uint32_t> compatible_brands;

protected:
    void VisitFields(FieldVisitor& v) override;
};

// Identity matrix of the movie and track headers.
constexpr std::array<uint32_t, 9> kUnityMatrix = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};

class CMovieHeaderBox : public CFullBox {
public:
    CMovieHeaderBox() : CFullBox(FourCC("mvhd")) {}
    uint64_t creation_time = 0;
    uint64_t modification_time = 0;
    uint32_t timescale = 0;
    uint64_t duration = 0;
    uint32_t rate = 0x00010000;
    uint16_t volume = 0x0100;
    std::array<uint32_t, 9> matrix = kUnityMatrix;
    std::array<uint32_t, 6> pre_defined = {};
    uint32_t next_track_ID = 0;

protected:
    void VisitFields(FieldVisitor& v) override;
};

class CTrackHeaderBox : public CFullBox {
public:
    CTrackHeaderBox() : CFullBox(FourCC("tkhd")) {}
    uint64_t creation_time = 0;
    uint64_t modification_time = 0;
    uint32_t track_ID = 0;
    uint64_t duration = 0;
    int16_t layer = 0;
    int16_t alternate_group = 0;
    int16_t volume = 0;
    std::array<uint32_t, 9> matrix = kUnityMatrix;
    uint32_t width = 0;
    uint32_t height = 0;

protected:
    void VisitFields(FieldVisitor& v) override;
};

class CMediaHeaderBox : public CFullBox {
public:
    CMediaHeaderBox() : CFullBox(FourCC("mdhd")) {}
    uint64_t creation_time = 0;
    uint64_t modification_time = 0;
    uint32_t timescale = 0;
    uint64_t duration = 0;
    std::array<uint8_t, 3> language = {};  // three 5-bit values (letter - 0x60)
    uint16_t pre_defined = 0;

protected:
    void VisitFields(FieldVisitor& v) override;
};

class CHandlerBox : public CFullBox {
public:
    CHandlerBox() : CFullBox(FourCC("hdlr")) {}
    uint32_t pre_defined = 0;
    uint32_t handler_type = 0;
    std::array<uint32_t, 3> reserved = {};
    std::string name;

protected:
    void VisitFields(FieldVisitor& v) override;
};

class CSoundMediaHeaderBox : public CFullBox {
public:
    CSoundMediaHeaderBox() : CFullBox(FourCC("smhd")) {}
    int16_t balance = 0;

protected:
    void VisitFields(FieldVisitor& v) override;
};

class CVideoMediaHeaderBox : public CFullBox {
public:
    CVideoMediaHeaderBox() : CFullBox(FourCC("vmhd"), 0, 1) {}
    uint16_t graphicsmode = 0;
    std::array<uint16_t, 3> opcolor = {};

protected:
    void VisitFields(FieldVisitor& v) override;
};

class CHintMediaHeaderBox : public CFullBox {
public:
    CHintMediaHeaderBox() : CFullBox(FourCC("hmhd")) {}
    uint16_t maxPDUsize = 0;
    uint16_t avgPDUsize = 0;
    uint32_t maxbitrate = 0;
    uint32_t avgbitrate = 0;

protected:
    void VisitFields(FieldVisitor& v) override;
};

class CNullMediaHeaderBox : public CFullBox {
public:
    CNullMediaHeaderBox() : CFullBox(FourCC("nmhd")) {}
};

// 'url ': flags bit 0 set = media data in the same file, no location.
class CDataEntryUrlBox : public CFullBox {
public:
    CDataEntryUrlBox() : CFullBox(FourCC("url ")) {}
    std::string location;

protected:
    void VisitFields(FieldVisitor& v) override;
};

class CDataEntryUrnBox : public CFullBox {
public:
    CDataEntryUrnBox() : CFullBox(FourCC("urn ")) {}
    std::string name;
    std::string location;

protected:
    void VisitFields(FieldVisitor& v) override;
};

class CDataReferenceBox : public CFullBox {
public:
    CDataReferenceBox() : CFullBox(FourCC("dref")) {}
    CBoxVector entries;  // 'url ' and 'urn ' boxes

protected:
    void VisitFields(FieldVisitor& v) override;
    const CBoxVector* ChildList() const override { return &entries; }
};

// 'cdsc' and 'hint' inside 'tref'.
class CTrackReferenceTypeBox : public CBox {
public:
    explicit CTrackReferenceTypeBox(uint32_t referenceType = FourCC("cdsc")) : CBox(referenceType) {}
    std::vector<uint32_t> track_IDs;

protected:
    void VisitFields(FieldVisitor& v) override;
};

}  // namespace NAlsImf
