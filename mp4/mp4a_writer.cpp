// MP4 writer for one audio track.
#include "mp4/mp4a_writer.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <string>

#include "mp4/box_catalogue.h"

namespace NAlsImf {

using namespace boxio;

namespace {

constexpr uint64_t kMax32 = 0xFFFFFFFFull;
// 1904 to 1970 is 66 years of 365 days plus 17 leap days, 24107 days of 86400 seconds. MP4 header
// times count from 1904, std::time from 1970.
constexpr uint64_t kEpochOffset1904 = 2082844800ull;  // seconds from 1904 to 1970

// Template lists of the containers ('hdlr' is followed by its handler type).
const uint32_t kMoovChildren[] = {FourCC("mvhd"), FourCC("iods"), FourCC("trak"), 0};
// The order of a list is the order in which Fill adds the children. The closing 0 is what stops
// its loop, so a new list needs one too.
const uint32_t kTrakChildren[] = {FourCC("tkhd"), FourCC("mdia"), 0};
const uint32_t kMdiaChildren[] = {FourCC("mdhd"), FourCC("hdlr"), FourCC("soun"), FourCC("minf"), 0};
const uint32_t kMinfChildren[] = {FourCC("smhd"), FourCC("dinf"), FourCC("stbl"), 0};
const uint32_t kDinfChildren[] = {FourCC("dref"), 0};
const uint32_t kStblChildren32[] = {FourCC("stsd"), FourCC("stts"), FourCC("stsz"), FourCC("stsc"),
                                    FourCC("stco"), 0};
const uint32_t kStblChildren64[] = {FourCC("stsd"), FourCC("stts"), FourCC("stsz"), FourCC("stsc"),
                                    FourCC("co64"), 0};
const uint32_t kMetaChildren[] = {FourCC("hdlr"), FourCC("oafi"), FourCC("data"), FourCC("iloc"), 0};

// Containers come in two unrelated kinds, with and without the version and flags of a full box. A
// box that is neither makes the reference cast throw std::bad_cast.
CBoxVector& ChildrenOf(CBox& box) {
    if (auto* c = dynamic_cast<CContainerBox*>(&box)) return c->children;
    return dynamic_cast<CContainerFullBox&>(box).children;
}

}  // namespace

// Nothing is written here: the movie box comes from Close, which the caller has to call first.
CMp4aWriter::~CMp4aWriter() = default;

// Returns the writer to the not-open state, for which a null stream is the mark. lastError and
// warnings are left alone so that the caller can still read them after Close.
void CMp4aWriter::Reset() {
    stream = nullptr;
    decoderSpecificInfo.clear();
    decoderSpecificInfo.shrink_to_fit();
    decoderSpecificInfoSize = 0;
    samples.clear();
    samples.shrink_to_fit();
}

// Writes 'ftyp' and a media data header with a provisional size; the payload then follows
// directly. The expected order is Open, header data, samples, trailer, auxiliary data, Close,
// because Close computes the chunk offsets from that layout instead of recording them.
bool CMp4aWriter::Open(CBaseStream* out, uint32_t rate, uint16_t channels, uint16_t bits, uint8_t type,
                       const uint8_t* dsi, uint32_t dsiSize, bool large, bool writeOafi) {
    if (stream != nullptr) {
        lastError = Mp4Status::kAlreadyOpen;
        return false;
    }
    if (out == nullptr) {
        lastError = Mp4Status::kStreamNotOpen;
        return false;
    }
    bool ok = Guard<bool>(lastError, false, [&] {
        // Types from 4 up get the meta box whatever the caller asks. Type 2 with writeOafi false
        // gets none, unless WriteData stores original-file bytes later.
        writeMeta = type < 4 ? writeOafi : true;
        stream = out;
        trackId = 1;
        volume = 0x0100;
        balance = 0;
        // A nonzero fixedCreationTime is taken as it is, so it must already count from 1904. It
        // also makes the output independent of the clock.
        creationTime = fixedCreationTime != 0 ? fixedCreationTime : uint64_t(std::time(nullptr)) + kEpochOffset1904;
        timescale = rate;
        channelCount = channels;
        sampleSize = bits;
        language[0] = 'u', language[1] = 'n', language[2] = 'd', language[3] = 0;
        if (!SetDecoderSpecificInfo(dsi, dsiSize)) Raise(lastError);
        samples.clear();
        warnings.clear();
        use64Bit = large;
        fileType = type;
        // A size of 0 means that the part is absent; WriteData also relies on it to recognise the
        // first piece of a part.
        headerSize = headerPosition = trailerSize = trailerPosition = auxSize = auxPosition = 0;
        if (!WriteBoxTree(CreateBox(FourCC("ftyp")))) Raise(lastError);
        // Close seeks back to this position to fill in the real box size.
        mdatPosition = Tell(*stream);
        // The choice is final, since the payload starts right behind the header and its length
        // cannot change later. A size field of 1 says that the real size is the 64-bit number
        // after the type. Until Close, the size covers the header alone, 16 or 8 bytes.
        if (use64Bit) {
            PutU32(*stream, 1);
            PutU32(*stream, FourCC("mdat"));
            PutU64(*stream, 16);
            mdatHeaderSize = 16;
        } else {
            PutU32(*stream, 8);
            PutU32(*stream, FourCC("mdat"));
            mdatHeaderSize = 8;
        }
        return true;
    });
    // After a failure the writer counts as closed and Open may be called again. Bytes already
    // written stay in the stream.
    if (!ok) Reset();
    return ok;
}

// Runs write and, if it throws, seeks back to start and passes the exception on. Callers update
// their totals or sample list after this returns, so a failed write leaves no trace in the tables.
template <class F>
void CMp4aWriter::WriteOrRewind(int64_t start, F&& write) {
    try {
        write();
    } catch (...) {
        // Part of the bytes may be out: step back so that the media data
        // stays exactly what the tables describe (later writes overwrite the
        // rest, and the file is truncated when it is closed).
        stream->Seek(start, 0);
        throw;
    }
}

// Shared by the three original-file parts; total and where are the members of the part concerned.
// Just the first position and the sum are kept, so the pieces of one part must follow each other
// without a gap: 40 bytes at position 32 and then 10 more give where 32 and total 50. A count of 0
// succeeds and changes nothing.
bool CMp4aWriter::WriteData(const uint8_t* bytes, uint64_t count, int64_t& total, int64_t& where,
                            Mp4Status overflowCode) {
    if (stream == nullptr) {
        lastError = Mp4Status::kNotOpen;
        return false;
    }
    return Guard<bool>(lastError, false, [&] {
        if (count == 0) return true;
        // The room left is compared, because total + count could itself overflow.
        if (count > uint64_t(std::numeric_limits<int64_t>::max() - total)) Raise(overflowCode);
        int64_t start = Tell(*stream);
        WriteOrRewind(start, [&] { WriteExact(*stream, bytes, count); });
        // Done after the write, while total is still the old value: if the first piece fails,
        // total stays 0 and a retry notes the position anew.
        if (total == 0) where = start;
        total += int64_t(count);
        // Stored parts can be found through the item locations alone, so the meta box becomes
        // mandatory even if Open was told to omit it.
        writeMeta = true;
        return true;
    });
}

// Must be complete before the first sample: the chunk offsets begin headerSize bytes into the
// payload.
bool CMp4aWriter::WriteHeaderData(const uint8_t* bytes, uint64_t count) {
    return WriteData(bytes, count, headerSize, headerPosition, Mp4Status::kHeaderDataOverflow);
}

// Belongs behind the last sample. Bytes put between samples would shift the later ones away from
// their computed chunk offsets.
bool CMp4aWriter::WriteTrailerData(const uint8_t* bytes, uint64_t count) {
    return WriteData(bytes, count, trailerSize, trailerPosition, Mp4Status::kTrailerDataOverflow);
}

// Belongs behind the trailer, where the reader expects it.
bool CMp4aWriter::WriteAuxData(const uint8_t* bytes, uint64_t count) {
    return WriteData(bytes, count, auxSize, auxPosition, Mp4Status::kAuxDataOverflow);
}

// Appends one sample at the current position. A duration of 0 is accepted here but makes Close
// fail with kZeroDuration when the sample description is built.
bool CMp4aWriter::WriteSample(const uint8_t* bytes, uint32_t size, uint32_t duration, bool isSync) {
    if (stream == nullptr) {
        lastError = Mp4Status::kNotOpen;
        return false;
    }
    return Guard<bool>(lastError, false, [&] {
        if (samples.empty() && !isSync) Raise(Mp4Status::kFirstSampleNotSync);
        // Memory is obtained before the bytes go out, so that push_back cannot fail afterwards and
        // leave data in the file without a table entry.
        samples.reserve(samples.size() + 1);
        WriteOrRewind(Tell(*stream), [&] { WriteExact(*stream, bytes, size); });
        samples.push_back({duration, size, isSync});
        return true;
    });
}

// Like WriteSample, but copies size bytes from the current position of source. On failure the
// output is rewound, while source stays wherever reading stopped.
bool CMp4aWriter::WriteSampleFrom(CBaseStream& source, uint32_t size, uint32_t duration, bool isSync) {
    if (stream == nullptr) {
        lastError = Mp4Status::kNotOpen;
        return false;
    }
    return Guard<bool>(lastError, false, [&] {
        if (samples.empty() && !isSync) Raise(Mp4Status::kFirstSampleNotSync);
        samples.reserve(samples.size() + 1);
        // Bounds the memory to 1 MiB however large the sample: 3000000 bytes are copied as
        // 1048576, 1048576 and 902848.
        std::vector<uint8_t> piece(std::min<uint32_t>(size, 1u << 20));
        WriteOrRewind(Tell(*stream), [&] {
            for (uint32_t left = size; left > 0;) {
                uint32_t n = std::min<uint32_t>(left, uint32_t(piece.size()));
                ReadExact(source, piece.data(), n);
                WriteExact(*stream, piece.data(), n);
                left -= n;
            }
        });
        samples.push_back({duration, size, isSync});
        return true;
    });
}

// The pointer is valid until the information is set again or the writer is reset, which Close
// does.
const uint8_t* CMp4aWriter::GetDecoderSpecificInfo() const {
    return decoderSpecificInfo.empty() ? nullptr : decoderSpecificInfo.data();
}

uint32_t CMp4aWriter::GetDecoderSpecificInfoSize() const { return decoderSpecificInfoSize; }

// May replace the information between Open and Close, as it is read when 'stsd' is built. A call
// before Open has no lasting effect, because Open sets it again. Null or a count of 0 leaves it
// empty and still succeeds.
bool CMp4aWriter::SetDecoderSpecificInfo(const uint8_t* bytes, uint32_t count) {
    return Guard<bool>(lastError, false, [&] {
        decoderSpecificInfo.clear();
        decoderSpecificInfoSize = 0;
        if (count > 0 && bytes != nullptr) {
            decoderSpecificInfo.assign(bytes, bytes + count);
            decoderSpecificInfoSize = count;
        }
        return true;
    });
}

// Takes the result of CreateBox directly. A null box means that a factory failed and normally left
// its code in lastError, so that code is kept. Sizes are computed before writing because a box's
// size precedes its content.
bool CMp4aWriter::WriteBoxTree(std::unique_ptr<CBox> box) {
    if (!box) {
        if (lastError == Mp4Status::kOk) lastError = Mp4Status::kOutOfMemory;
        return false;
    }
    if (box->UpdateSize() < 0 || !box->Write(*stream)) {
        lastError = box->lastError;
        return false;
    }
    return true;
}

// Completes the media data size, then appends 'moov' and, if wanted, 'meta'. The writer is reset
// on failure too, so a failed Close cannot be repeated. The stream itself is not closed.
bool CMp4aWriter::Close() {
    if (stream == nullptr) {
        lastError = Mp4Status::kNotOpen;
        return false;
    }
    bool ok = Guard<bool>(lastError, false, [&] {
        int64_t payload = 0;
        for (const auto& s : samples) payload = AddSize(payload, s.size, Mp4Status::kMediaDataTooLarge);
        payload = AddSize(payload, headerSize, Mp4Status::kMediaDataTooLarge);
        payload = AddSize(payload, trailerSize, Mp4Status::kMediaDataTooLarge);
        payload = AddSize(payload, auxSize, Mp4Status::kMediaDataTooLarge);
        // Remembered because the movie box has to go behind the media data, not behind the patched
        // header.
        int64_t end = Tell(*stream);
        SeekTo(*stream, mdatPosition);
        if (use64Bit) {
            // The box size includes its own header: 1000 payload bytes give 1016 here and 1008 in
            // the short form. The header is rewritten at the length Open gave it, so no payload is
            // overwritten.
            int64_t total = AddSize(payload, 16, Mp4Status::kMediaDataTooLarge);
            PutU32(*stream, 1);
            PutU32(*stream, FourCC("mdat"));
            PutU64(*stream, uint64_t(total));
        } else {
            int64_t total = AddSize(payload, 8, Mp4Status::kMediaDataTooLarge);
            // Tested before the cast, which would silently drop the high bits. The short form thus
            // holds at most 4294967287 payload bytes.
            if (uint64_t(total) > kMax32) Raise(Mp4Status::kMediaDataTooLarge);
            PutU32(*stream, uint32_t(total));
            PutU32(*stream, FourCC("mdat"));
        }
        SeekTo(*stream, end);
        if (!WriteBoxTree(CreateBox(FourCC("moov")))) Raise(lastError);
        if (writeMeta && !WriteBoxTree(CreateBox(FourCC("meta")))) Raise(lastError);
        return true;
    });
    // Must come after the boxes are written, since their factories read the sample list and the
    // decoder information.
    Reset();
    return ok;
}

// ---------------------------------------------------------------- box factories

std::unique_ptr<CBox> CMp4aWriter::CreateBox(uint32_t type, uint32_t handlerType) {
    // Container factories call Fill, which calls back here for the children, so a single request
    // for 'moov' builds the whole tree. handlerType matters to 'hdlr' alone.
    switch (type) {
        case FourCC("ftyp"): return CreateFtyp();
        case FourCC("moov"): return CreateMoov();
        case FourCC("mvhd"): return CreateMvhd();
        case FourCC("iods"): return CreateIods();
        case FourCC("trak"): return CreateTrak();
        case FourCC("tkhd"): return CreateTkhd();
        case FourCC("mdia"): return CreateMdia();
        case FourCC("mdhd"): return CreateMdhd();
        case FourCC("hdlr"): return CreateHdlr(handlerType);
        case FourCC("minf"): return CreateMinf();
        case FourCC("smhd"): return CreateSmhd();
        case FourCC("dinf"): return CreateDinf();
        case FourCC("dref"): return CreateDref();
        case FourCC("stbl"): return CreateStbl();
        case FourCC("stts"): return CreateStts();
        case FourCC("stsd"): return CreateStsd();
        case FourCC("stsz"): return CreateStsz();
        case FourCC("stsc"): return CreateStsc();
        case FourCC("stco"): return CreateStco();
        case FourCC("co64"): return CreateCo64();
        case FourCC("mdat"): return CreateMdat();
        case FourCC("meta"): return CreateMeta();
        case FourCC("data"): return CreateData();
        case FourCC("iloc"): return CreateIloc();
        default: return nullptr;
    }
}

// Creates the children named in codes and hands them to the container. If one fails, the whole
// container is dropped and null travels up to WriteBoxTree, so no partial tree is written.
std::unique_ptr<CBox> CMp4aWriter::Fill(std::unique_ptr<CBox> container, const uint32_t* codes) {
    if (!container) return nullptr;
    CBoxVector& children = ChildrenOf(*container);
    for (const uint32_t* c = codes; *c != 0; ++c) {
        uint32_t code = *c;
        uint32_t handler = 0;
        // Steps over the handler type so that it is not taken for a box: in kMdiaChildren, 'soun'
        // goes to CreateHdlr and the loop continues with 'minf'.
        if (code == FourCC("hdlr")) handler = *++c;
        std::unique_ptr<CBox> child = CreateBox(code, handler);
        if (!child) {
            if (lastError == Mp4Status::kOk) lastError = Mp4Status::kOutOfMemory;
            return nullptr;
        }
        // A plain back pointer. It stays valid when the container is returned, because moving a
        // unique_ptr does not move the box.
        child->parent = container.get();
        children.Add(std::move(child));
    }
    return container;
}

// Version 1 headers have 64-bit times and durations. At 48000 units per second the duration needs
// them after about 24.8 hours; the creation time does from the year 2040.
uint8_t CMp4aWriter::HeaderVersion() const {
    return (creationTime > kMax32 || TotalDuration() > kMax32) ? 1 : 0;
}

uint64_t CMp4aWriter::TotalDuration() const {
    uint64_t d = 0;
    for (const auto& s : samples) d += s.duration;
    return d;
}

std::unique_ptr<CBox> CMp4aWriter::CreateFtyp() {
    auto box = std::make_unique<CFileTypeBox>();
    box->major_brand = FourCC("mp42");
    box->minor_version = 0;
    box->compatible_brands = {FourCC("mp42"), FourCC("isom")};
    return box;
}

std::unique_ptr<CBox> CMp4aWriter::CreateMoov() { return Fill(std::make_unique<CMovieBox>(), kMoovChildren); }

// Fills what the movie, track and media headers share. One duration suits them all because the
// movie and the media use the same timescale; giving 'mvhd' another one would require converting
// it.
template <class Header>
std::unique_ptr<Header> CMp4aWriter::TimedHeader() const {
    auto box = std::make_unique<Header>();
    box->version = HeaderVersion();
    box->creation_time = box->modification_time = creationTime;
    box->duration = TotalDuration();
    return box;
}

std::unique_ptr<CBox> CMp4aWriter::CreateMvhd() {
    auto box = TimedHeader<CMovieHeaderBox>();
    box->timescale = timescale;
    // Fixed-point numbers: 1.0 as 16.16 for the rate and 1.0 as 8.8 for the volume.
    box->rate = 0x00010000;
    box->volume = 0x0100;
    box->matrix = kUnityMatrix;
    box->next_track_ID = trackId + 1;
    return box;
}

std::unique_ptr<CBox> CMp4aWriter::CreateIods() {
    auto box = std::make_unique<CObjectDescriptorBox>();
    CMp4InitialObjectDescriptor& od = box->od;
    od.ObjectDescriptorID = 1;
    // 0xFF states that no capability is required for that kind of stream; audio is the one given a
    // level. The track reference below must equal the track_ID in 'tkhd'.
    od.ODProfileLevelIndication = 0xFF;
    od.sceneProfileLevelIndication = 0xFF;
    od.audioProfileLevelIndication = audioProfileLevelIndication;
    od.visualProfileLevelIndication = 0xFF;
    od.graphicsProfileLevelIndication = 0xFF;
    auto inc = std::make_unique<CES_ID_Inc>();
    inc->Track_ID = trackId;
    od.esDescr.push_back(std::move(inc));
    return box;
}

std::unique_ptr<CBox> CMp4aWriter::CreateTrak() { return Fill(std::make_unique<CTrackBox>(), kTrakChildren); }

std::unique_ptr<CBox> CMp4aWriter::CreateTkhd() {
    auto box = TimedHeader<CTrackHeaderBox>();
    // Marks the track as enabled; players may ignore a track without this flag.
    box->flags = 1;
    box->track_ID = trackId;
    box->volume = volume;
    box->matrix = kUnityMatrix;
    return box;
}

std::unique_ptr<CBox> CMp4aWriter::CreateMdia() { return Fill(std::make_unique<CMediaBox>(), kMdiaChildren); }

std::unique_ptr<CBox> CMp4aWriter::CreateMdhd() {
    auto box = TimedHeader<CMediaHeaderBox>();
    box->timescale = timescale;
    // Letters are stored as 5-bit numbers from 1 to 26: "und" becomes 21, 14, 4. Anything but
    // lower-case letters fails the whole movie box.
    for (int i = 0; i < 3; ++i) {
        if (language[i] < 'a' || language[i] > 'z') {
            lastError = Mp4Status::kBadLanguage;
            return nullptr;
        }
        box->language[i] = uint8_t(language[i] - 0x60);
    }
    return box;
}

std::unique_ptr<CBox> CMp4aWriter::CreateHdlr(uint32_t handlerType) {
    auto box = std::make_unique<CHandlerBox>();
    box->handler_type = handlerType;
    return box;
}

std::unique_ptr<CBox> CMp4aWriter::CreateMinf() {
    return Fill(std::make_unique<CMediaInformationBox>(), kMinfChildren);
}

std::unique_ptr<CBox> CMp4aWriter::CreateSmhd() {
    auto box = std::make_unique<CSoundMediaHeaderBox>();
    box->balance = balance;
    return box;
}

std::unique_ptr<CBox> CMp4aWriter::CreateDinf() {
    return Fill(std::make_unique<CDataInformationBox>(), kDinfChildren);
}

std::unique_ptr<CBox> CMp4aWriter::CreateDref() {
    auto box = std::make_unique<CDataReferenceBox>();
    auto url = std::make_unique<CDataEntryUrlBox>();
    // Says that the media data is in this same file, so no location is needed.
    url->flags = 1;
    url->parent = box.get();
    box->entries.Add(std::move(url));
    return box;
}

// The offset table follows the choice made in Open, not the actual offsets, so a small file opened
// as large still gets 'co64'.
std::unique_ptr<CBox> CMp4aWriter::CreateStbl() {
    return Fill(std::make_unique<CSampleTableBox>(), use64Bit ? kStblChildren64 : kStblChildren32);
}

// Run-length codes the durations: 1024, 1024, 1024, 500 become the entries (3, 1024) and (1, 500).
// Without samples it fails.
std::unique_ptr<CBox> CMp4aWriter::CreateStts() {
    if (samples.empty()) {
        lastError = Mp4Status::kNoSamples;
        return nullptr;
    }
    auto box = std::make_unique<CTimeToSampleBox>();
    for (const auto& s : samples) {
        if (!box->entries.empty() && box->entries.back().sample_delta == s.duration) {
            ++box->entries.back().sample_count;
        } else {
            box->entries.push_back({1, s.duration});
        }
    }
    return box;
}

std::unique_ptr<CBox> CMp4aWriter::CreateStsd() {
    if (samples.empty()) {
        lastError = Mp4Status::kNoSamples;
        return nullptr;
    }
    // Per-sample rates in 128 bits: timescale x size x 8 can exceed 64 bits.
    using Wide = unsigned __int128;
    Wide maxBitrate = 0, sumBitrate = 0;
    uint32_t largest = 0;
    for (const auto& s : samples) {
        // Has to precede the division below.
        if (s.duration == 0) {
            lastError = Mp4Status::kZeroDuration;
            return nullptr;
        }
        // Bits per second of this sample alone: 6000 bytes lasting 4096 units at 48000 give
        // 562500.
        Wide bitrate = Wide(timescale) * s.size * 8 / s.duration;
        maxBitrate = std::max(maxBitrate, bitrate);
        sumBitrate += bitrate;
        largest = std::max(largest, s.size);
    }
    // The mean of the per-sample rates, so a short last sample weighs as much as a full one.
    Wide avgBitrate = sumBitrate / samples.size();
    if (maxBitrate == 0) {
        lastError = Mp4Status::kZeroMaxBitrate;
        return nullptr;
    }
    if (largest > 0xFFFFFF) {
        warnings.push_back("***** WARNING: bufferSizeDB exceeds 24-bit range (" + std::to_string(largest) +
                           ") *****\n");
    }
    // A rate the 32-bit fields cannot hold is stored as their largest value.
    auto fitRate = [this](const char* name, Wide rate) {
        if (rate <= kMax32) return uint32_t(rate);
        // std::to_string has no 128-bit form, so a rate beyond 64 bits is reported without its
        // value.
        const std::string value = rate >> 64 == 0 ? " (" + std::to_string(uint64_t(rate)) + ")" : "";
        warnings.push_back(std::string("***** WARNING: ") + name + " exceeds 32-bit range" + value + " *****\n");
        return uint32_t(kMax32);
    };

    auto box = std::make_unique<CSampleDescriptionBox>();
    auto entry = std::make_unique<CMP4AudioSampleEntry>();
    entry->data_reference_index = 1;
    entry->channelcount = channelCount;
    entry->samplesize = sampleSize;
    // A 16.16 field holds whole rates up to 65535: 48000 is stored as 3145728000, while 96000 is
    // stored as 0 and remains readable from the timescale in 'mdhd'.
    entry->samplerate = timescale < 65536 ? timescale << 16 : 0;
    CMp4ES_Descriptor& es = entry->esds.es;
    CDecoderConfigDescriptor& dc = es.decConfigDescr;
    // 0x40 is the code for MPEG-4 audio and stream type 5 means an audio stream.
    dc.objectTypeIndication = 0x40;
    dc.streamType = 5;
    dc.upStream = false;
    // Cut to the 24 bits of the field; the warning above reports it, and writing goes on.
    dc.bufferSizeDB = std::min<uint32_t>(largest, 0xFFFFFF);
    dc.maxBitrate = fitRate("maxBitrate", maxBitrate);
    dc.avgBitrate = fitRate("avgBitrate", avgBitrate);
    if (!dc.decSpecificInfo.SetData(decoderSpecificInfo.data(), decoderSpecificInfoSize)) {
        lastError = dc.decSpecificInfo.lastError;
        return nullptr;
    }
    // The predefined value reserved for use in MP4 files.
    es.slConfigDescr.predefined = 2;
    entry->esds.parent = entry.get();
    entry->parent = box.get();
    box->entries.Add(std::move(entry));
    return box;
}

std::unique_ptr<CBox> CMp4aWriter::CreateStsz() {
    if (samples.empty()) {
        lastError = Mp4Status::kNoSamples;
        return nullptr;
    }
    auto box = std::make_unique<CSampleSizeBox>();
    bool uniform = true;
    for (const auto& s : samples) uniform = uniform && s.size == samples.front().size;
    // One common size replaces the table. Since a sample_size of 0 means that a table follows,
    // samples that are all empty need the table as well.
    if (uniform && samples.front().size != 0) {
        box->sample_size = samples.front().size;
        box->sample_count = uint32_t(samples.size());
    } else {
        box->sample_size = 0;
        box->sample_count = uint32_t(samples.size());
        for (const auto& s : samples) box->entry_sizes.push_back(s.size);
    }
    return box;
}

// Counts the samples per chunk, then merges equal neighbours. Chunks of 3, 3 and 1 samples give
// the entries (1, 3, 1) and (3, 1, 1): first chunk, samples per chunk, description index. The
// split must match ChunkOffsets, or samples would be looked up in the wrong chunk.
std::unique_ptr<CBox> CMp4aWriter::CreateStsc() {
    auto box = std::make_unique<CSampleToChunkBox>();
    uint32_t chunk = 0;
    std::vector<uint32_t> perChunk;
    for (const auto& s : samples) {
        if (s.isSync || perChunk.empty()) {
            perChunk.push_back(1);
        } else {
            ++perChunk.back();
        }
    }
    for (uint32_t count : perChunk) {
        ++chunk;
        if (box->entries.empty() || box->entries.back().samples_per_chunk != count) {
            box->entries.push_back({chunk, count, 1});
        }
    }
    return box;
}

namespace {
// Offsets of the chunks: every sync sample starts one.
std::vector<uint64_t> ChunkOffsets(const std::vector<CMp4aWriter::SampleRecord>& samples, uint64_t first) {
    // With first 100 and sizes 10, 20, 30, where the first and third samples are sync, the result
    // is 100 and 130.
    std::vector<uint64_t> offsets;
    uint64_t offset = first;
    for (const auto& s : samples) {
        if (s.isSync || offsets.empty()) offsets.push_back(offset);
        offset += s.size;
    }
    return offsets;
}
}  // namespace

// The first sample lies behind the box header and the original header: a box at 24 with an 8-byte
// header and 44 header bytes gives 76. An offset beyond 32 bits makes Close fail; opening with
// large set avoids that.
std::unique_ptr<CBox> CMp4aWriter::CreateStco() {
    auto box = std::make_unique<CChunkOffsetBox>();
    for (uint64_t offset : ChunkOffsets(samples, uint64_t(mdatPosition + mdatHeaderSize + headerSize))) {
        if (offset > kMax32) {
            lastError = Mp4Status::kChunkOffsetTooLarge;
            return nullptr;
        }
        box->chunk_offsets.push_back(uint32_t(offset));
    }
    return box;
}

std::unique_ptr<CBox> CMp4aWriter::CreateCo64() {
    auto box = std::make_unique<CChunkLargeOffsetBox>();
    box->chunk_offsets = ChunkOffsets(samples, uint64_t(mdatPosition + mdatHeaderSize + headerSize));
    return box;
}

std::unique_ptr<CBox> CMp4aWriter::CreateMdat() { return std::make_unique<CMediaDataBox>(); }

std::unique_ptr<CBox> CMp4aWriter::CreateMeta() { return Fill(std::make_unique<CMetaBox>(), kMetaChildren); }

std::unique_ptr<CBox> CMp4aWriter::CreateData() {
    if (fileType > 15) {
        lastError = Mp4Status::kBadFileType;
        return nullptr;
    }
    auto box = std::make_unique<COrigAudioFileInfoBox>();
    // Present parts are numbered from 1 without gaps and 0 marks an absent one: header and
    // auxiliary data without a trailer give 1, 0, 2. CreateIloc numbers them separately, so both
    // must keep the same order and the same test for presence.
    uint16_t next = 1;
    box->record.file_type = fileType;
    box->record.header_item_ID = headerSize > 0 ? next++ : 0;
    box->record.trailer_item_ID = trailerSize > 0 ? next++ : 0;
    box->record.aux_item_ID = auxSize > 0 ? next++ : 0;
    return box;
}

std::unique_ptr<CBox> CMp4aWriter::CreateIloc() {
    auto box = std::make_unique<CItemLocationBox>();
    struct Part {
        int64_t size, position;
    } parts[3] = {{headerSize, headerPosition}, {trailerSize, trailerPosition}, {auxSize, auxPosition}};
    bool any = false, largeSize = false, largeOffset = false;
    for (const auto& p : parts) {
        if (p.size == 0) continue;
        any = true;
        // Field widths apply to the whole box, so one part beyond 32 bits widens the field for the
        // others too. With no parts the widths are 0 and the item list stays empty.
        largeSize = largeSize || uint64_t(p.size) > kMax32;
        largeOffset = largeOffset || uint64_t(p.position) > kMax32;
    }
    box->length_size = !any ? 0 : largeSize ? 8 : 4;
    box->offset_size = !any ? 0 : largeOffset ? 8 : 4;
    box->base_offset_size = box->offset_size;
    uint16_t id = 1;
    for (const auto& p : parts) {
        if (p.size == 0) continue;
        ItemLocation item;
        item.item_ID = id++;
        // One extent per part, with its absolute file position, is enough because the pieces of a
        // part are contiguous.
        item.extents.push_back({uint64_t(p.position), uint64_t(p.size)});
        box->items.push_back(std::move(item));
    }
    return box;
}

}  // namespace NAlsImf
