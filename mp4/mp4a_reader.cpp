// MP4 reader for one audio track.
#include "mp4/mp4a_reader.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "mp4/box_catalogue.h"

namespace NAlsImf {

using namespace boxio;

namespace {

// Opens an MP4 file for one MPEG-4 audio track and gives access to its samples by index, and to
// the parts of an original audio file stored beside them. Open keeps the caller's stream and runs
// Parse, which scans the top-level boxes, picks the track, cross-checks its tables and expands
// them into flat lists. PlaceOriginalParts then adjusts the recorded positions, using those lists
// and the media data ranges noted during the scan. The getters look only at this state, while
// ReadSample goes back to the stream, which must therefore stay alive until Close.
constexpr uint64_t kMax32 = 0xFFFFFFFFull;

// The first box of `type` below `root` (depth first), cast to T, or null.
template <class T>
T* FindFirst(CBox& root, uint32_t type) {
    CBox* cursor = nullptr;
    // The cursor carries the search on from the last match, so a box with the right type code but
    // another class is passed over instead of ending the search.
    while (root.FindBox(type, cursor)) {
        if (auto* typed = dynamic_cast<T*>(cursor)) return typed;
    }
    return nullptr;
}

bool HasOafiHandler(CBox& meta) {
    CBox* cursor = nullptr;
    while (meta.FindBox(FourCC("hdlr"), cursor)) {
        auto* handler = dynamic_cast<CHandlerBox*>(cursor);
        if (handler != nullptr && handler->handler_type == FourCC("oafi")) return true;
    }
    return false;
}

// The first 'mp4a' entry of an MPEG-4 audio stream in a sample description.
const CMP4AudioSampleEntry* Mpeg4AudioEntry(const CSampleDescriptionBox& stsd, bool alsOnly) {
    // The tests run from the entry's class down to its configuration. An empty configuration
    // yields object type 0, so such an entry can be chosen only when alsOnly is false.
    for (const auto& e : stsd.entries) {
        auto* audio = dynamic_cast<const CMP4AudioSampleEntry*>(e.get());
        if (audio == nullptr || audio->type != FourCC("mp4a")) continue;
        const CDecoderConfigDescriptor& dc = audio->esds.es.decConfigDescr;
        if (dc.objectTypeIndication != 0x40 || dc.streamType != 5) continue;
        const std::vector<uint8_t>& config = dc.decSpecificInfo.data;
        if (!alsOnly || AudioObjectTypeOf(config.data(), uint32_t(config.size())) == kAlsObjectType) return audio;
    }
    return nullptr;
}

// First extent of an item that the record refers to (kItemNotLocated when
// absent, kItemWithoutExtent without extent).
const ItemExtent& ItemExtentOf(const CItemLocationBox* iloc, uint16_t itemId) {
    // A missing item location box counts as an item not found. The returned reference points into
    // the box, so it is good only while the meta box lives.
    const ItemLocation* item = iloc != nullptr ? iloc->FindItem(itemId) : nullptr;
    if (item == nullptr) Raise(Mp4Status::kItemNotLocated);
    if (item->extents.empty()) Raise(Mp4Status::kItemWithoutExtent);
    return item->extents.front();
}

}  // namespace

// The type is the top five bits of the first byte: 0x12 gives 2. The value 31 is an escape, after
// which the next six bits are added to 32. Returns 0 when the bytes needed are not there.
uint32_t AudioObjectTypeOf(const uint8_t* config, uint32_t size) {
    if (config == nullptr || size == 0) return 0;
    const uint32_t type = config[0] >> 3;
    if (type != 31) return type;
    if (size < 2) return 0;
    // The six bits straddle two bytes, three from each: 0xF8 0x80 gives 32 + (0 << 3 | 4) = 36.
    return 32 + (((config[0] & 7u) << 3) | (config[1] >> 5));
}

CMp4aReader::~CMp4aReader() = default;

// Used before parsing, after a failed Open and by Close. A part size of 0 stands for "no such
// part" later on. fileType, audioProfileLevelIndication and moovError are not reset here; Open
// sets them itself.
void CMp4aReader::Clear() {
    decoderSpecificInfo.clear();
    decoderSpecificInfo.shrink_to_fit();
    decoderSpecificInfoSize = 0;
    chunks.clear();
    chunks.shrink_to_fit();
    samples.clear();
    samples.shrink_to_fit();
    maxSampleSize = 0;
    headerPosition = headerSize = trailerPosition = trailerSize = auxPosition = auxSize = 0;
    originalMimeType.clear();
    mediaData.clear();
}

bool CMp4aReader::Open(CBaseStream* input) {
    // Refused before anything is touched, so the file already open stays usable.
    if (stream != nullptr) {
        lastError = Mp4Status::kAlreadyOpen;
        return false;
    }
    if (input == nullptr) {
        lastError = Mp4Status::kStreamNotOpen;
        return false;
    }
    // Has to be set before Parse, which reads through this member, as do its helpers. A failure
    // sets it back to null so that Open can be tried again.
    stream = input;
    Clear();
    // These two values remain when the file has no original file record or no 'iods' box.
    fileType = 255;
    audioProfileLevelIndication = 254;
    moovError = Mp4Status::kOk;
    bool ok = Guard<bool>(lastError, false, [&] {
        Parse();
        return true;
    });
    if (!ok) {
        stream = nullptr;
        Clear();
    }
    return ok;
}

void CMp4aReader::Parse() {
    CBaseStream& s = *stream;
    CMp4BoxReader reader;
    std::unique_ptr<CBox> moov;
    std::unique_ptr<CBox> meta;

    // Top-level scan: parse 'moov' and an 'oafi' meta box, note where the
    // media data boxes are, skip everything else.
    uint32_t type = 0;
    // Each pass must move the stream by one whole box, through ReadBox or SkipBox. An 'mdat' box
    // is noted first and then falls through to the skip.
    uint64_t total = 0;
    while (reader.PeekBoxHeader(s, type, total)) {
        if (type == FourCC("mdat")) NoteMediaData(total);
        if (type == FourCC("moov")) {
            if (moov) Raise(Mp4Status::kNoMovie);
            moov = reader.ReadBox(s, nullptr);
            if (!moov) {
                // lastError will only say kNoMovie, so the box reader's own reason is kept here.
                moovError = reader.lastError;
                Raise(Mp4Status::kNoMovie);
            }
        } else if (type == FourCC("meta")) {
            // Only a second meta box with handler 'oafi' is an error; meta
            // boxes of other handlers are read and dropped.
            std::unique_ptr<CBox> candidate = reader.ReadBox(s, nullptr);
            if (!candidate) Raise(Mp4Status::kBadOafiMeta);
            if (HasOafiHandler(*candidate)) {
                if (meta) Raise(Mp4Status::kBadOafiMeta);
                meta = std::move(candidate);
            }
        } else if (!reader.SkipBox(s)) {
            Raise(reader.lastError != 0 ? Mp4Status(reader.lastError) : Mp4Status::kSeekFailed);
        }
    }
    if (!moov) Raise(Mp4Status::kNoMovie);

    // The track: the first one with an ALS entry, else the first one with an
    // MPEG-4 audio entry of another object type (which the caller refuses as
    // not ALS). Tracks of other kinds before it (AAC, text, ...) are passed.
    std::vector<CBox*> tracks;
    // FindBox starts from a null cursor and moves it to the next match, so this collects the
    // tracks in file order. Without any 'trak' the whole movie box is searched as if it were one
    // track.
    for (CBox* cursor = nullptr; moov->FindBox(FourCC("trak"), cursor);) tracks.push_back(cursor);
    if (tracks.empty()) tracks.push_back(moov.get());
    CBox* track = nullptr;
    const CMP4AudioSampleEntry* entry = nullptr;
    // Separates a file without a sample description from one whose descriptions hold no usable
    // entry; the two raise different codes.
    bool anyDescription = false;
    for (bool alsOnly : {true, false}) {
        for (CBox* candidate : tracks) {
            auto* stsd = FindFirst<CSampleDescriptionBox>(*candidate, FourCC("stsd"));
            if (stsd == nullptr) continue;
            anyDescription = true;
            if ((entry = Mpeg4AudioEntry(*stsd, alsOnly)) != nullptr) {
                track = candidate;
                break;
            }
        }
        if (entry != nullptr) break;
    }
    if (!anyDescription) Raise(Mp4Status::kNoSampleDescription);
    if (entry == nullptr) Raise(Mp4Status::kNoMp4aEntry);
    // Copied, because entry points into the movie box, which is destroyed when Parse returns.
    decoderSpecificInfo = entry->esds.es.decConfigDescr.decSpecificInfo.data;
    decoderSpecificInfoSize = uint32_t(decoderSpecificInfo.size());

    if (auto* iods = FindFirst<CObjectDescriptorBox>(*moov, FourCC("iods"))) {
        audioProfileLevelIndication = iods->od.audioProfileLevelIndication;
    }

    // Chunk offsets.
    std::vector<uint64_t> offsets;
    // Both forms end up as 64-bit offsets, so the code below needs no distinction. If a track has
    // both boxes, 'stco' is used.
    if (auto* stco = FindFirst<CChunkOffsetBox>(*track, FourCC("stco"))) {
        offsets.assign(stco->chunk_offsets.begin(), stco->chunk_offsets.end());
    } else if (auto* co64 = FindFirst<CChunkLargeOffsetBox>(*track, FourCC("co64"))) {
        offsets = co64->chunk_offsets;
    } else {
        Raise(Mp4Status::kNoChunkOffsets);
    }

    // Samples per chunk.
    auto* stsc = FindFirst<CSampleToChunkBox>(*track, FourCC("stsc"));
    if (stsc == nullptr) Raise(Mp4Status::kNoSampleToChunk);
    auto* stts = FindFirst<CTimeToSampleBox>(*track, FourCC("stts"));
    if (stts == nullptr) Raise(Mp4Status::kNoTimeToSample);
    auto* stsz = FindFirst<CSampleSizeBox>(*track, FourCC("stsz"));
    // Looked up only without 'stsz', so exactly one of the two pointers is non-null past the next
    // check. The code below relies on that.
    auto* stz2 = stsz ? nullptr : FindFirst<CCompactSampleSizeBox>(*track, FourCC("stz2"));
    if (stsz == nullptr && stz2 == nullptr) Raise(Mp4Status::kNoSampleSizes);

    // Original audio file information.
    if (meta) {
        // May be null. That matters only if there is a primary item, or if the record names an
        // item with a nonzero ID.
        auto* iloc = FindFirst<CItemLocationBox>(*meta, FourCC("iloc"));
        OrigAudioFileInfoRecord record;
        bool haveRecord = false;
        // The primary item takes precedence over a 'data' box. Its extent offset is used as an
        // absolute position in the file. Moving the stream is harmless now, as the top-level scan
        // is over.
        if (auto* pitm = FindFirst<CPrimaryItemBox>(*meta, FourCC("pitm"))) {
            if (iloc == nullptr) Raise(Mp4Status::kPrimaryItemWithoutLocation);
            const ItemExtent& extent = ItemExtentOf(iloc, pitm->item_ID);
            if (extent.extent_length > kMax32) Raise(Mp4Status::kPrimaryItemTooLarge);
            if (extent.extent_offset > uint64_t(INT64_MAX)) Raise(Mp4Status::kSeekFailed);
            SeekTo(s, int64_t(extent.extent_offset));
            // A status raised while the record is read is replaced by one that names the record;
            // the seek stays outside, so its failure keeps its own code.
            try {
                record.Read(s, int64_t(extent.extent_length));
            } catch (Mp4Status) {
                Raise(Mp4Status::kBadPrimaryItemRecord);
            }
            haveRecord = true;
        } else if (auto* data = FindFirst<COrigAudioFileInfoBox>(*meta, FourCC("data"))) {
            record = data->record;
            haveRecord = true;
        }
        if (haveRecord) {
            fileType = record.file_type;
            originalMimeType = record.original_MIME_type;
            // Item ID 0 means the part does not exist and leaves position and size 0. The limits
            // are checked before the casts, since the extents are unsigned 64-bit values and the
            // members signed.
            auto locate = [&](uint16_t id, int64_t& position, int64_t& size) {
                position = size = 0;
                if (id == 0) return;
                const ItemExtent& extent = ItemExtentOf(iloc, id);
                if (extent.extent_offset > uint64_t(INT64_MAX) || extent.extent_length > uint64_t(INT64_MAX)) {
                    Raise(Mp4Status::kItemNotLocated);
                }
                position = int64_t(extent.extent_offset);
                size = int64_t(extent.extent_length);
            };
            locate(record.header_item_ID, headerPosition, headerSize);
            locate(record.trailer_item_ID, trailerPosition, trailerSize);
            locate(record.aux_item_ID, auxPosition, auxSize);
        }
    }

    // Consistency of the tables, checked before anything is expanded.
    if (offsets.empty() || stsc->entries.empty()) Raise(Mp4Status::kBadChunkTables);
    // The sample-to-chunk table is run-length coded: an entry holds until the next one's first
    // chunk. For 5 chunks and the entries (first 1, 3 samples) and (first 4, 2 samples) the result
    // is 3, 3, 3, 2, 2.
    std::vector<uint32_t> perChunk(offsets.size(), 0);
    {
        size_t chunk = 0;  // 0-based index of the next chunk to assign
        // Chunks before the first entry's first_chunk get 0 samples.
        uint32_t previous = 0;
        // Starting from 0 also refuses a first_chunk of 0.
        uint32_t lastFirst = 0;  // first chunks are 1-based
        for (const auto& e : stsc->entries) {
            // First chunks ascend; an entry out of order would silently
            // take the place of its neighbours.
            if (e.first_chunk <= lastFirst) Raise(Mp4Status::kBadChunkTables);
            lastFirst = e.first_chunk;
            while (chunk < perChunk.size() && uint64_t(chunk) + 1 < e.first_chunk) perChunk[chunk++] = previous;
            // Stored only now, because the loop above fills the chunks that still belong to the
            // entry before.
            previous = e.samples_per_chunk;
        }
        while (chunk < perChunk.size()) perChunk[chunk++] = previous;
    }
    // The sums are 64-bit: two chunks of 0x80000000 samples would add up to 0 in 32 bits and slip
    // past the comparison.
    uint64_t totalSamples = 0;
    for (uint32_t n : perChunk) totalSamples += n;
    uint64_t totalDurations = 0;
    for (const auto& e : stts->entries) totalDurations += e.sample_count;
    uint64_t totalSizes = stsz ? (stsz->sample_size != 0 ? stsz->sample_count : stsz->entry_sizes.size())
                               : stz2->entry_sizes.size();
    // The expansion below indexes the duration and size tables without bounds checks, which is
    // valid only because all three totals agree here. The 32-bit limit also keeps the product in
    // the next check within 64 bits and the count in GetSampleCount exact.
    if (totalSamples > kMax32 || totalSamples != totalDurations || totalSamples != totalSizes) {
        Raise(Mp4Status::kSampleCountMismatch);
    }
    if (stsz != nullptr && stsz->sample_size != 0) {
        // A uniform size claims its bytes without a table: they must fit the file.
        int64_t length = StreamLength(s);
        if (length >= 0 && uint64_t(stsz->sample_size) * totalSamples > uint64_t(length)) {
            Raise(Mp4Status::kSampleCountMismatch);
        }
    }

    // Flat tables.
    samples.reserve(size_t(totalSamples));
    chunks.resize(offsets.size());
    size_t durationEntry = 0;
    // Samples left in the current duration entry. Entries (2 samples, 1024) and (1 sample, 512)
    // give the durations 1024, 1024, 512. Entries with a count of 0 are stepped over, and since
    // the totals agree, a nonzero one is found for each sample.
    uint32_t durationLeft = stts->entries.empty() ? 0 : stts->entries[0].sample_count;
    size_t sizeIndex = 0;
    for (size_t c = 0; c < offsets.size(); ++c) {
        CChunkInfo& info = chunks[c];
        info.offset = offsets[c];
        // Samples lie back to back within a chunk, and each chunk starts afresh from its own
        // offset: sizes 100 and 50 in a chunk at 1000 give the offsets 1000 and 1100.
        uint64_t offset = offsets[c];
        info.samples.reserve(perChunk[c]);
        for (uint32_t k = 0; k < perChunk[c]; ++k) {
            while (durationLeft == 0) durationLeft = stts->entries[++durationEntry].sample_count;
            --durationLeft;
            SampleRecord r;
            r.offset = offset;
            r.duration = stts->entries[durationEntry].sample_delta;
            if (stsz != nullptr) {
                r.size = stsz->sample_size != 0 ? stsz->sample_size : stsz->entry_sizes[sizeIndex];
            } else {
                r.size = stz2->entry_sizes[sizeIndex];
            }
            ++sizeIndex;
            if (r.size > maxSampleSize) maxSampleSize = r.size;
            offset += r.size;
            // The record is stored twice, in the flat list for access by index and in its chunk; a
            // later change to one copy would not reach the other.
            samples.push_back(r);
            info.samples.push_back(r);
        }
    }
    // Comes last because it needs the complete sample list.
    if (meta) PlaceOriginalParts();
}

// Expects the stream at the start of the box and puts it back there, because the scan still has to
// skip the box from its header.
void CMp4aReader::NoteMediaData(uint64_t total) {
    CBaseStream& s = *stream;
    const int64_t start = Tell(s);
    const uint32_t size32 = GetU32(s);
    SeekTo(s, start);
    // A 32-bit size of 1 announces a 64-bit size after the type, which makes the header 16 bytes
    // long.
    const int64_t header = size32 == 1 ? 16 : 8;
    if (total != 0 && total < uint64_t(header)) return;   // not a box; the skip fails on it
    // Size 0 means the box runs to the end of the file; a size that would overflow the sum is
    // treated alike. A box at 40 with size 1000 and a short header gives the range 48 up to, not
    // including, 1040.
    int64_t end = total == 0 || total > uint64_t(INT64_MAX - start) ? StreamLength(s) : start + int64_t(total);
    mediaData.push_back({start + header, end});
}

namespace {

// How a file of each recorded type begins (0 raw and 15 other: no check).
bool HeaderFitsFileType(uint8_t fileType, const uint8_t* head, int64_t size) {
    static const uint8_t kWave64[16] = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                                        0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
    auto starts = [&](const void* magic, int64_t n) { return size >= n && std::memcmp(head, magic, size_t(n)) == 0; };
    switch (fileType) {
        case 1: return starts("RIFF", 4);
        case 2: return starts("FORM", 4);
        case 3: return starts("RIFF", 4) || starts("RF64", 4);
        case 4: return starts(kWave64, 16);
        case 5: return starts("RF64", 4);
        default: return true;
    }
}

}  // namespace

// Recorded positions may all be off by the same distance, and this finds and applies it. The
// header is expected right before the first sample, the trailer right after the last one, and the
// auxiliary data after the trailer. With the first sample at 5000, a 44-byte header recorded at
// 4900 is expected at 4956, a shift of 56; the other parts must then be off by 56 as well.
void CMp4aReader::PlaceOriginalParts() {
    struct Part {
        int64_t* position;
        int64_t size;
        int64_t expected;   // where the writer's layout puts it
    };
    if (headerSize == 0 && trailerSize == 0 && auxSize == 0) return;
    CBaseStream& s = *stream;
    const int64_t length = StreamLength(s);
    if (length < 0 || samples.empty()) Raise(Mp4Status::kOriginalMisplaced);
    // The samples' span; every value below stays within the file, so the
    // arithmetic cannot overflow.
    int64_t lowest = length, highest = 0;
    for (const SampleRecord& r : samples) {
        // Subtracting from the length, once the offset is known to be within it, avoids a sum that
        // could wrap.
        if (r.offset > uint64_t(length) || r.size > uint64_t(length) - r.offset) Raise(Mp4Status::kOriginalMisplaced);
        lowest = std::min(lowest, int64_t(r.offset));
        highest = std::max(highest, int64_t(r.offset + r.size));
    }
    // First and last go by sample order, lowest and highest by file position; they differ when
    // chunks are not stored in order.
    const int64_t first = int64_t(samples.front().offset);
    const int64_t lastEnd = int64_t(samples.back().offset + samples.back().size);
    Part parts[3] = {{&headerPosition, headerSize, first - headerSize},
                     {&trailerPosition, trailerSize, lastEnd},
                     {&auxPosition, auxSize, lastEnd + trailerSize}};
    // Needed beside shift, because 0 is a valid shift that the other parts must match too.
    bool haveShift = false;
    int64_t shift = 0;
    int64_t begin = lowest, end = highest;
    for (const Part& p : parts) {
        if (p.size == 0) continue;
        if (p.size > length || *p.position > length * 4) Raise(Mp4Status::kOriginalMisplaced);
        const int64_t offBy = p.expected - *p.position;
        if (haveShift && offBy != shift) Raise(Mp4Status::kOriginalMisplaced);
        haveShift = true;
        shift = offBy;
        begin = std::min(begin, p.expected);
        end = std::max(end, p.expected + p.size);
    }
    bool inside = false;
    // One single media data box must hold all samples and parts together; a span across two boxes
    // is refused.
    for (const MediaDataRange& m : mediaData) inside = inside || (m.begin <= begin && end <= m.end);
    if (!inside) Raise(Mp4Status::kOriginalMisplaced);
    // Positions change only after all parts have passed, and the header check below reads from the
    // new position.
    for (const Part& p : parts) {
        if (p.size != 0) *p.position += shift;
    }

    if (headerSize > 0) {
        uint8_t head[16] = {};
        const int64_t n = std::min<int64_t>(headerSize, sizeof head);
        SeekTo(s, headerPosition);
        ReadExact(s, head, uint64_t(n));
        if (!HeaderFitsFileType(fileType, head, n)) Raise(Mp4Status::kOriginalMismatch);
    }
}

// Returns the sample's size, or 0 with lastError set. A sample of size 0 returns 0 too, without
// being a failure.
uint32_t CMp4aReader::ReadSample(uint32_t index, uint8_t* buffer, uint32_t bufferSize) {
    if (stream == nullptr) {
        lastError = Mp4Status::kNotOpen;
        return 0;
    }
    if (index >= samples.size()) {
        lastError = Mp4Status::kSampleIndexOutOfRange;
        return 0;
    }
    const SampleRecord& r = samples[index];
    if (bufferSize < r.size) {
        lastError = Mp4Status::kBufferTooSmall;
        return 0;
    }
    return Guard<uint32_t>(lastError, 0, [&] {
        // Parse does not limit offsets in general, so a 64-bit one beyond the signed range is
        // caught here, before the cast.
        if (r.offset > uint64_t(INT64_MAX)) Raise(Mp4Status::kSeekFailed);
        SeekTo(*stream, int64_t(r.offset));
        ReadExact(*stream, buffer, r.size);
        return r.size;
    });
}

uint32_t CMp4aReader::GetChunkCount() const { return uint32_t(chunks.size()); }

// On a bad index info is left unchanged; otherwise its sample list is replaced, not extended.
bool CMp4aReader::GetChunkInfo(uint32_t index, CChunkInfo& info) const {
    if (index >= chunks.size()) return false;
    info.offset = chunks[index].offset;
    info.samples = chunks[index].samples;
    return true;
}

uint32_t CMp4aReader::GetSampleCount() const { return uint32_t(samples.size()); }

bool CMp4aReader::GetSampleInfo(uint32_t index, SampleRecord& record) const {
    if (index >= samples.size()) return false;
    record = samples[index];
    return true;
}

// A buffer of this size is large enough for any sample passed to ReadSample.
uint32_t CMp4aReader::GetMaxSampleSize() const { return maxSampleSize; }

// The pointer leads into the reader's own storage and becomes invalid with Close or the next
// successful start of Open. It is null when the configuration is empty.
const uint8_t* CMp4aReader::GetDecoderSpecificInfo(uint32_t& size) const {
    size = decoderSpecificInfoSize;
    return decoderSpecificInfo.empty() ? nullptr : decoderSpecificInfo.data();
}

// Reports the position after PlaceOriginalParts has shifted it, which can differ from the one
// recorded in the file. Size 0 means there is no header; the trailer and auxiliary getters work
// the same way.
void CMp4aReader::GetHeaderLocation(int64_t& position, int64_t& size) const {
    position = headerPosition;
    size = headerSize;
}

void CMp4aReader::GetTrailerLocation(int64_t& position, int64_t& size) const {
    position = trailerPosition;
    size = trailerSize;
}

void CMp4aReader::GetAuxLocation(int64_t& position, int64_t& size) const {
    position = auxPosition;
    size = auxSize;
}

void CMp4aReader::GetOrigFileInfo(uint8_t& type, std::string& mimeType) const {
    type = fileType;
    mimeType = originalMimeType;
}

// Only lets go of the stream; closing or deleting it remains the caller's task.
bool CMp4aReader::Close() {
    if (stream == nullptr) {
        lastError = Mp4Status::kNotOpen;
        return false;
    }
    stream = nullptr;
    Clear();
    fileType = 0;
    return true;
}

}  // namespace NAlsImf
