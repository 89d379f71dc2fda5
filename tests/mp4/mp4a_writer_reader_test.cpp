// MP4 writer and reader: round trips, the writer's box values, edge cases of
// both, and hostile files for the reader.
#include <gtest/gtest.h>

#include <functional>
#include <numeric>

#include "mp4/box_catalogue.h"
#include "mp4/mp4a_reader.h"
#include "mp4/mp4a_writer.h"
#include "mp4_file_edit.h"
#include "mp4_test_util.h"

using namespace NAlsImf;
using namespace mp4test;

namespace {

// Writes MP4 audio files with CMp4aWriter into memory, changes their boxes or bytes, and checks
// what CMp4aReader makes of them, down to the numeric error codes. A FileSpec with its Sample
// entries drives WriteFile; the bytes go straight to ReadFile, or through Parse, where a test
// edits box fields and Serialise rebuilds the file. Serialise recomputes box sizes but not file
// offsets, so a test that moves the media data has to shift the chunk and item offsets itself.
// Layouts of several gigabytes go through SparseStream, which forgets large payload writes.
struct Sample {
    uint32_t size;
    uint32_t duration;
    bool sync = true;
};

// An empty header, trailer or aux is not handed to the writer at all, so it leaves no item in the
// file. With the default fileType of 1 a header has to begin with "RIFF" if CMp4aReader is to open
// the file; type 0 accepts other bytes.
struct FileSpec {
    const char* name = "";
    std::vector<Sample> samples;
    Bytes header, trailer, aux;
    bool use64Bit = false;
    bool writeOafi = false;
    uint8_t fileType = 1;
    uint32_t rate = 44100;
};

// The round trip expects these bytes back unchanged, and the track selection test recognises the
// ALS track by them.
const Bytes kDsi = {0xF8, 0x9E, 0x00, 0x00, 'A', 'L', 'S', 0, 0, 0, 0xAC, 0x44};

// The content depends on the sample index, so a payload read from a neighbour's offset does not
// compare equal. Sample 0 begins 1, 8, 15 and sample 1 begins 32, 39, 46; values wrap at 256.
Bytes SampleBytes(size_t index, uint32_t size) {
    Bytes b(size);
    for (uint32_t i = 0; i < size; ++i) b[i] = uint8_t(index * 31 + i * 7 + 1);
    return b;
}

// A caller that needs special writer fields, such as fixedCreationTime, sets them on its own
// writer and passes it as `configured`. The parts are written in file order: header, samples,
// trailer, auxiliary data. Close must succeed before the return, because the stream is local and
// the caller's writer lives longer than it.
Bytes WriteFile(const FileSpec& plan, CMp4aWriter* configured = nullptr) {
    CMp4aWriter local;
    CMp4aWriter& w = configured ? *configured : local;
    MemoryStream s;
    EXPECT_TRUE(w.Open(&s, plan.rate, 2, 16, plan.fileType, kDsi.data(), uint32_t(kDsi.size()), plan.use64Bit,
                       plan.writeOafi))
        << w.lastError;
    if (!plan.header.empty()) {
        EXPECT_TRUE(w.WriteHeaderData(plan.header.data(), plan.header.size()));
    }
    for (size_t i = 0; i < plan.samples.size(); ++i) {
        Bytes b = SampleBytes(i, plan.samples[i].size);
        EXPECT_TRUE(w.WriteSample(b.data(), plan.samples[i].size, plan.samples[i].duration, plan.samples[i].sync))
            << w.lastError;
    }
    if (!plan.trailer.empty()) {
        EXPECT_TRUE(w.WriteTrailerData(plan.trailer.data(), plan.trailer.size()));
    }
    if (!plan.aux.empty()) {
        EXPECT_TRUE(w.WriteAuxData(plan.aux.data(), plan.aux.size()));
    }
    EXPECT_TRUE(w.Close()) << plan.name << ": " << w.lastError;
    EXPECT_FALSE(w.IsOpen());
    return s.data;
}

// The top-level boxes of a file, parsed ('mdat' kept raw).
struct Parsed {
    std::vector<std::unique_ptr<CBox>> boxes;
    // Searches the top-level boxes in file order and returns the first match, which still belongs
    // to `boxes`. FindBox also matches the box it is called on, so "moov" is found as well as
    // anything inside it. `type` needs four characters, hence the trailing space in "url ".
    CBox* Find(const char* type) {
        uint32_t code = boxio::LoadU32(reinterpret_cast<const uint8_t*>(type));
        for (auto& b : boxes) {
            CBox* cursor = nullptr;
            if (b->FindBox(code, cursor)) return cursor;
        }
        return nullptr;
    }
    // The box has to be in the file, so use Find where it may be absent. If it is of another class
    // than T, the reference cast throws std::bad_cast.
    template <class T>
    T& Get(const char* type) {
        CBox* b = Find(type);
        EXPECT_NE(b, nullptr) << type;
        return dynamic_cast<T&>(*b);
    }
    std::vector<uint32_t> TopTypes() const {
        std::vector<uint32_t> t;
        for (const auto& b : boxes) t.push_back(b->type);
        return t;
    }
    // UpdateSize runs before Write so that a box whose tables grew or shrank gets a header that
    // fits. Boxes come out in vector order, which lets a test rearrange the file by swapping
    // elements.
    Bytes Serialise() {
        MemoryStream s;
        for (auto& b : boxes) {
            EXPECT_GE(b->UpdateSize(), 0) << b->lastError;
            EXPECT_TRUE(b->Write(s)) << b->lastError;
        }
        return s.data;
    }
};

// Stops at the first box that does not parse and returns those before it, so an unreadable file is
// reported once and cannot keep the loop going.
Parsed Parse(const Bytes& file) {
    Parsed p;
    CMp4BoxReader reader;
    MemoryStream s(file);
    while (s.pos < file.size()) {
        auto box = reader.ReadBox(s, nullptr);
        EXPECT_NE(box, nullptr) << "code " << reader.lastError;
        if (!box) break;
        p.boxes.push_back(std::move(box));
    }
    return p;
}

// samples and payloads run in parallel and stay empty when Open fails; `code` then tells why.
struct ReadResult {
    bool ok = false;
    int32_t code = 0;
    std::vector<CMp4aReader::SampleRecord> samples;
    std::vector<Bytes> payloads;
};

// Opens the file and reads each sample through its index. With `keep` the caller's reader is still
// open on return, so its getters and Close can be tried afterwards.
ReadResult ReadFile(const Bytes& file, CMp4aReader* keep = nullptr) {
    CMp4aReader local;
    CMp4aReader& r = keep ? *keep : local;
    static MemoryStream* lastStream = nullptr;
    static std::unique_ptr<MemoryStream> holder;
    // The stream has to outlive this call because a kept reader goes on using it. The next
    // ReadFile destroys it, so a reader from an earlier call must not read samples after that.
    holder = std::make_unique<MemoryStream>(file);
    lastStream = holder.get();
    ReadResult res;
    res.ok = r.Open(lastStream);
    res.code = r.lastError;
    if (!res.ok) return res;
    for (uint32_t i = 0; i < r.GetSampleCount(); ++i) {
        CMp4aReader::SampleRecord rec;
        EXPECT_TRUE(r.GetSampleInfo(i, rec));
        res.samples.push_back(rec);
        Bytes buf(rec.size);
        EXPECT_EQ(r.ReadSample(i, buf.data(), rec.size), rec.size) << r.lastError;
        res.payloads.push_back(buf);
    }
    return res;
}

// The range must lie inside the file. Size 0 gives an empty vector, which is how a part missing
// from the file equals the empty field of its plan.
Bytes Slice(const Bytes& file, int64_t pos, int64_t size) {
    return Bytes(file.begin() + pos, file.begin() + pos + size);
}

// The samples keep the default sync = true, so the writer puts each into a chunk of its own.
std::vector<Sample> Uniform(int n, uint32_t size, uint32_t duration) { return std::vector<Sample>(size_t(n), {size, duration}); }

}  // namespace

TEST(Mp4aWriterReader, RoundTripsGiveIdenticalTables) {
    // The count has to match the entries filled in below: a plan left without samples would fail
    // in WriteFile, since Close refuses an empty movie with 1011.
    std::vector<FileSpec> plans(7);
    plans[0].name = "one sample";
    plans[0].samples = {{100, 4096}};
    plans[1].name = "many equal samples";
    plans[1].samples = Uniform(20, 64, 2048);
    plans[2].name = "unequal last";
    plans[2].samples = Uniform(5, 64, 2048);
    plans[2].samples.push_back({10, 300});
    plans[3].name = "64-bit";
    plans[3].samples = {{5, 10}, {6, 10}, {7, 11}};
    plans[3].use64Bit = true;
    plans[4].name = "header, trailer and aux";
    plans[4].samples = {{30, 100}, {31, 100}};
    plans[4].header = Cat({Fcc("RIFF"), Bytes(40, 0x52)});   // a WAVE header begins so
    plans[4].trailer = {1, 2, 3};
    plans[4].aux = {9, 8, 7, 6};
    plans[5].name = "non-sync samples join chunks";
    // A sync sample opens a chunk and the non-sync samples behind it join, so these six samples
    // form chunks of 3, 1 and 2. The reader has to add up sizes inside a chunk to find the later
    // samples.
    plans[5].samples = {{10, 5, true}, {11, 5, false}, {12, 5, false}, {13, 5, true}, {14, 5, true}, {15, 5, false}};
    plans[5].trailer = {4, 4};
    plans[5].use64Bit = true;
    plans[6].name = "oafi without data";
    plans[6].samples = {{3, 3}};
    plans[6].writeOafi = true;
    plans[6].fileType = 2;

    for (const auto& plan : plans) {
        Bytes file = WriteFile(plan);
        CMp4aReader reader;
        ReadResult res = ReadFile(file, &reader);
        ASSERT_TRUE(res.ok) << plan.name << ": " << res.code;
        ASSERT_EQ(res.samples.size(), plan.samples.size()) << plan.name;
        // The first sample follows 'ftyp', the media data header and the original header. With the
        // 44-byte header that is 24 + 8 + 44 = 76, and the next sample lies at 106; the plain
        // 64-bit plan starts at 24 + 16 = 40.
        uint64_t offset = (plan.use64Bit ? 16 : 8) + 24 /* ftyp */ + plan.header.size();
        uint32_t largest = 0;
        for (size_t i = 0; i < plan.samples.size(); ++i) {
            EXPECT_EQ(res.samples[i].offset, offset) << plan.name << " sample " << i;
            EXPECT_EQ(res.samples[i].size, plan.samples[i].size);
            EXPECT_EQ(res.samples[i].duration, plan.samples[i].duration);
            EXPECT_EQ(res.payloads[i], SampleBytes(i, plan.samples[i].size));
            offset += plan.samples[i].size;
            largest = std::max(largest, plan.samples[i].size);
        }
        EXPECT_EQ(reader.GetMaxSampleSize(), largest);
        uint32_t dsiSize = 0;
        const uint8_t* dsi = reader.GetDecoderSpecificInfo(dsiSize);
        EXPECT_EQ(Bytes(dsi, dsi + dsiSize), kDsi);
        EXPECT_EQ(reader.audioProfileLevelIndication, 254);
        uint8_t type = 0;
        std::string mime = "x";
        reader.GetOrigFileInfo(type, mime);
        // A file without a meta box reports type 255, whatever type the writer was given. The
        // types used in these plans do not bring in a meta box by themselves, so only the flag or
        // a part counts here.
        bool meta = plan.writeOafi || !plan.header.empty() || !plan.trailer.empty() || !plan.aux.empty();
        EXPECT_EQ(type, meta ? plan.fileType : 255) << plan.name;
        EXPECT_EQ(mime, "");
        int64_t pos = 0, size = 0;
        reader.GetHeaderLocation(pos, size);
        EXPECT_EQ(Slice(file, pos, size), plan.header);
        reader.GetTrailerLocation(pos, size);
        EXPECT_EQ(Slice(file, pos, size), plan.trailer);
        reader.GetAuxLocation(pos, size);
        EXPECT_EQ(Slice(file, pos, size), plan.aux);
        EXPECT_TRUE(reader.Close());
        // A second Close is refused with 1000, the code that other calls give on a reader that is
        // not open.
        EXPECT_FALSE(reader.Close());
        EXPECT_EQ(reader.lastError, 1000);
    }
}

TEST(Mp4aWriterReader, OneSampleFileValues) {
    FileSpec plan;
    plan.samples = {{100, 4096}};
    plan.header = Bytes(10, 1);
    CMp4aWriter w;
    w.audioProfileLevelIndication = 0x3C;
    Bytes file = WriteFile(plan, &w);
    Parsed p = Parse(file);
    EXPECT_EQ(p.TopTypes(), (std::vector<uint32_t>{FourCC("ftyp"), FourCC("mdat"), FourCC("moov"), FourCC("meta")}));
    auto& ftyp = p.Get<CFileTypeBox>("ftyp");
    EXPECT_EQ(ftyp.major_brand, FourCC("mp42"));
    EXPECT_EQ(ftyp.compatible_brands, (std::vector<uint32_t>{FourCC("mp42"), FourCC("isom")}));
    EXPECT_EQ(p.Get<CTimeToSampleBox>("stts").entries, (std::vector<TimeToSampleEntry>{{1, 4096}}));
    auto& stsz = p.Get<CSampleSizeBox>("stsz");
    EXPECT_EQ(stsz.sample_size, 100u);
    EXPECT_EQ(stsz.sample_count, 1u);
    EXPECT_TRUE(stsz.entry_sizes.empty());
    EXPECT_EQ(p.Get<CSampleToChunkBox>("stsc").entries, (std::vector<SampleToChunkEntry>{{1, 1, 1}}));
    // The single chunk begins behind 'ftyp', the 8-byte media data header and the 10 header bytes,
    // at 42.
    EXPECT_EQ(p.Get<CChunkOffsetBox>("stco").chunk_offsets, (std::vector<uint32_t>{24 + 8 + 10}));
    auto& mvhd = p.Get<CMovieHeaderBox>("mvhd");
    EXPECT_EQ(mvhd.version, 0);
    EXPECT_EQ(mvhd.timescale, 44100u);
    EXPECT_EQ(mvhd.duration, 4096u);
    EXPECT_EQ(mvhd.next_track_ID, 2u);
    EXPECT_EQ(mvhd.creation_time, mvhd.modification_time);
    EXPECT_GT(mvhd.creation_time, 2082844800ull + 1700000000ull);
    auto& tkhd = p.Get<CTrackHeaderBox>("tkhd");
    EXPECT_EQ(tkhd.flags, 1u);
    EXPECT_EQ(tkhd.volume, 0x0100);
    auto& mdhd = p.Get<CMediaHeaderBox>("mdhd");
    // Letters are held as their distance from 0x60, so "und" is 21, 14, 4.
    EXPECT_EQ(mdhd.language, (std::array<uint8_t, 3>{'u' - 0x60, 'n' - 0x60, 'd' - 0x60}));
    auto& iods = p.Get<CObjectDescriptorBox>("iods");
    EXPECT_EQ(iods.od.audioProfileLevelIndication, 0x3C);
    EXPECT_EQ(iods.od.ODProfileLevelIndication, 0xFF);
    ASSERT_EQ(iods.od.esDescr.size(), 1u);
    auto& stsd = p.Get<CSampleDescriptionBox>("stsd");
    ASSERT_EQ(stsd.entries.size(), 1u);
    auto& mp4a = dynamic_cast<CMP4AudioSampleEntry&>(*stsd.entries[0]);
    EXPECT_EQ(mp4a.samplerate, 44100u << 16);
    EXPECT_EQ(mp4a.channelcount, 2);
    const auto& dc = mp4a.esds.es.decConfigDescr;
    EXPECT_EQ(dc.bufferSizeDB, 100u);
    // 44100 * 100 * 8 / 4096 rounds down to 8613 bit/s. With a single sample the average has to be
    // the same number.
    EXPECT_EQ(dc.maxBitrate, 44100u * 100 * 8 / 4096);
    EXPECT_EQ(dc.avgBitrate, dc.maxBitrate);
    EXPECT_EQ(mp4a.esds.es.slConfigDescr.predefined, 2);
    auto& url = p.Get<CDataEntryUrlBox>("url ");
    EXPECT_EQ(url.flags, 1u);
    auto& data = p.Get<COrigAudioFileInfoBox>("data");
    EXPECT_EQ(data.record.header_item_ID, 1);
    EXPECT_EQ(data.record.trailer_item_ID, 0);
    auto& iloc = p.Get<CItemLocationBox>("iloc");
    EXPECT_EQ(iloc.offset_size, 4);
    EXPECT_EQ(iloc.length_size, 4);
    EXPECT_EQ(iloc.base_offset_size, 4);
    ASSERT_EQ(iloc.items.size(), 1u);
    // The original header is the first thing in the media data, at 24 + 8 = 32, and its 10 bytes
    // end where the sample starts.
    EXPECT_EQ(iloc.items[0].extents[0], (ItemExtent{32, 10}));
    // The whole tree written by the writer reads and writes back unchanged.
    EXPECT_EQ(p.Serialise(), file);
}

TEST(Mp4aWriterReader, WriterTablesAndEntryFields) {
    // Unequal last sample: full 'stsz' table; durations run-length coded;
    // 96000 Hz leaves the entry's samplerate 0; bitrates average per sample.
    FileSpec plan;
    plan.rate = 96000;
    plan.samples = {{40, 1000}, {40, 1000}, {40, 1000}, {20, 500}};
    Bytes file = WriteFile(plan);
    Parsed p = Parse(file);
    EXPECT_EQ(p.TopTypes(), (std::vector<uint32_t>{FourCC("ftyp"), FourCC("mdat"), FourCC("moov")}));
    auto& stsz = p.Get<CSampleSizeBox>("stsz");
    // A sample_size of 0 says that the sizes differ and are listed one by one; the equal-sized
    // case stores the size here and leaves the list empty.
    EXPECT_EQ(stsz.sample_size, 0u);
    EXPECT_EQ(stsz.entry_sizes, (std::vector<uint32_t>{40, 40, 40, 20}));
    EXPECT_EQ(p.Get<CTimeToSampleBox>("stts").entries, (std::vector<TimeToSampleEntry>{{3, 1000}, {1, 500}}));
    auto& mp4a = dynamic_cast<CMP4AudioSampleEntry&>(*p.Get<CSampleDescriptionBox>("stsd").entries[0]);
    // The field is 16.16 fixed point and holds whole rates up to 65535. The real rate of 96000 is
    // carried by the timescales checked next.
    EXPECT_EQ(mp4a.samplerate, 0u);
    EXPECT_EQ(p.Get<CMediaHeaderBox>("mdhd").timescale, 96000u);
    EXPECT_EQ(p.Get<CMovieHeaderBox>("mvhd").timescale, 96000u);
    EXPECT_EQ(p.Get<CMovieHeaderBox>("mvhd").duration, 3500u);
    const auto& dc = mp4a.esds.es.decConfigDescr;
    EXPECT_EQ(dc.maxBitrate, 96000u * 40 * 8 / 1000);
    // The average is the mean of the samples' own rates, not total bits over total time. Here both
    // rates come to 30720: 96000 * 40 * 8 / 1000 and 96000 * 20 * 8 / 500.
    EXPECT_EQ(dc.avgBitrate, (3u * (96000 * 40 * 8 / 1000) + 96000 * 20 * 8 / 500) / 4);
    EXPECT_EQ(dc.objectTypeIndication, 0x40);
    EXPECT_EQ(dc.streamType, 5);

    // Chunks: a sync sample starts one; runs of equal counts share an entry.
    FileSpec chunks;
    // The sync flags give chunks of 2, 2, 1 and 1 samples. Chunks 1 and 2 share an entry, chunks 3
    // and 4 the next one, and the one-byte samples put the chunk starts at 32, 34, 36 and 37.
    chunks.samples = {{1, 1, true}, {1, 1, false}, {1, 1, true}, {1, 1, false}, {1, 1, true}, {1, 1, true}};
    Parsed q = Parse(WriteFile(chunks));
    EXPECT_EQ(q.Get<CSampleToChunkBox>("stsc").entries,
              (std::vector<SampleToChunkEntry>{{1, 2, 1}, {3, 1, 1}}));
    EXPECT_EQ(q.Get<CChunkOffsetBox>("stco").chunk_offsets, (std::vector<uint32_t>{32, 34, 36, 37}));
}

TEST(Mp4aWriterReader, CreationTimeAfter2040SelectsVersion1) {
    FileSpec plan;
    plan.samples = {{4, 4}};
    CMp4aWriter w;
    // This is the first value that does not fit in 32 bits, so the three headers with times must
    // switch to their 64-bit form.
    w.fixedCreationTime = 0x1'0000'0000ull;
    Parsed p = Parse(WriteFile(plan, &w));
    EXPECT_EQ(p.Get<CMovieHeaderBox>("mvhd").version, 1);
    EXPECT_EQ(p.Get<CTrackHeaderBox>("tkhd").version, 1);
    EXPECT_EQ(p.Get<CMediaHeaderBox>("mdhd").version, 1);
    EXPECT_EQ(p.Get<CMediaHeaderBox>("mdhd").creation_time, 0x1'0000'0000ull);
}

// Types 4 and 5 bring in the meta box even without original-file parts, while type 3 gets one only
// when writeOafi asks for it.
TEST(Mp4aWriterReader, MetaBoxRules) {
    struct Case {
        uint8_t fileType;
        bool writeOafi;
        bool meta;
    } cases[] = {{0, false, false}, {3, false, false}, {3, true, true}, {4, false, true}, {5, false, true}};
    for (const auto& c : cases) {
        FileSpec plan;
        plan.samples = {{8, 8}};
        plan.fileType = c.fileType;
        plan.writeOafi = c.writeOafi;
        Parsed p = Parse(WriteFile(plan));
        ASSERT_EQ(p.Find("meta") != nullptr, c.meta) << int(c.fileType);
        if (!c.meta) continue;
        auto& data = p.Get<COrigAudioFileInfoBox>("data");
        EXPECT_EQ(data.record.file_type, c.fileType);
        // IDs cannot be negative, so a sum of 0 means that each of them is 0, the value for a part
        // that is not there.
        EXPECT_EQ(data.record.header_item_ID + data.record.trailer_item_ID + data.record.aux_item_ID, 0);
        auto& iloc = p.Get<CItemLocationBox>("iloc");
        EXPECT_TRUE(iloc.items.empty());
        // With no items to locate, the writer sets the widths of the offset and length fields to 0
        // as well.
        EXPECT_EQ(iloc.offset_size + iloc.length_size + iloc.base_offset_size, 0);
        EXPECT_EQ(p.Get<CHandlerBox>("hdlr").handler_type, FourCC("soun"));  // first in depth order is the track's
    }
    // Item IDs count only the parts present: trailer and aux get 1 and 2.
    FileSpec plan;
    plan.samples = {{8, 8}};
    plan.trailer = {1};
    plan.aux = {2, 2};
    Parsed p = Parse(WriteFile(plan));
    auto& data = p.Get<COrigAudioFileInfoBox>("data");
    EXPECT_EQ(data.record.header_item_ID, 0);
    EXPECT_EQ(data.record.trailer_item_ID, 1);
    EXPECT_EQ(data.record.aux_item_ID, 2);
}

TEST(Mp4aWriterReader, WriterStateAndValueErrors) {
    MemoryStream s;
    CMp4aWriter w;
    uint8_t byte = 0;
    EXPECT_FALSE(w.WriteSample(&byte, 1, 1, true));
    EXPECT_EQ(w.lastError, 1000);
    EXPECT_FALSE(w.Close());
    EXPECT_EQ(w.lastError, 1000);
    ASSERT_TRUE(w.Open(&s, 8000, 1, 8, 0, nullptr, 0, false, false));
    // The refused second Open must leave the first session alone, which is why IsOpen is still
    // true below.
    EXPECT_FALSE(w.Open(&s, 8000, 1, 8, 0, nullptr, 0, false, false));
    EXPECT_EQ(w.lastError, 1001);
    EXPECT_TRUE(w.IsOpen());
    // A movie without samples is an error, yet Close ends the session: the writer is no longer
    // open afterwards.
    EXPECT_FALSE(w.Close());
    EXPECT_EQ(w.lastError, 1011);
    EXPECT_FALSE(w.IsOpen());

    struct Case {
        const char* name;
        std::vector<Sample> samples;
        int32_t code;
        // Tells where the error shows up. A first sample that is not sync is refused on the spot;
        // a zero duration or a zero bitrate is found only when Close builds the tables.
        bool failsInWriteSample = false;
    } cases[] = {
        {"first sample not sync", {{1, 1, false}}, 1023, true},
        {"duration 0", {{1, 1}, {1, 0}}, 1016},
        {"bitrate 0", {{0, 1}}, 1018},
    };
    for (const auto& c : cases) {
        CMp4aWriter x;
        MemoryStream out;
        ASSERT_TRUE(x.Open(&out, 48000, 2, 16, 0, nullptr, 0, false, false));
        bool writeOk = true;
        for (size_t i = 0; i < c.samples.size(); ++i) {
            Bytes b(c.samples[i].size);
            // The call stands left of && so that later samples are still written after one has
            // failed.
            writeOk = x.WriteSample(b.data(), c.samples[i].size, c.samples[i].duration, c.samples[i].sync) && writeOk;
        }
        if (c.failsInWriteSample) {
            EXPECT_FALSE(writeOk) << c.name;
            EXPECT_EQ(x.lastError, c.code) << c.name;
            continue;
        }
        EXPECT_FALSE(x.Close()) << c.name;
        EXPECT_EQ(x.lastError, c.code) << c.name;
    }

    CMp4aWriter lang;
    MemoryStream out;
    ASSERT_TRUE(lang.Open(&out, 8000, 1, 8, 0, nullptr, 0, false, false));
    // The language is checked when the movie box is made, so setting it after Open still counts.
    // Only lower-case letters fit the packed form.
    lang.language[1] = 'N';
    ASSERT_TRUE(lang.WriteSample(&byte, 1, 1, true));
    EXPECT_FALSE(lang.Close());
    EXPECT_EQ(lang.lastError, 1013);

    CMp4aWriter type;
    MemoryStream out2;
    // The record keeps the file type in four bits, so 15 is the largest. Open accepts 16, and
    // Close reports it with 1027.
    ASSERT_TRUE(type.Open(&out2, 8000, 1, 8, 16, nullptr, 0, false, false));
    ASSERT_TRUE(type.WriteSample(&byte, 1, 1, true));
    EXPECT_FALSE(type.Close());
    EXPECT_EQ(type.lastError, 1027);

    CMp4aWriter shortWrite;
    MemoryStream limited;
    // Ten bytes are less than the 24 of 'ftyp', which Open writes itself, so Open fails and must
    // not leave the writer open.
    limited.failWritesAfter = 10;
    EXPECT_FALSE(shortWrite.Open(&limited, 8000, 1, 8, 0, nullptr, 0, false, false));
    EXPECT_EQ(shortWrite.lastError, 5);
    EXPECT_FALSE(shortWrite.IsOpen());
}

namespace {

// A stream that keeps only small writes (box headers and tables) and lets
// large payload writes pass without storing them, to test multi-gigabyte
// layouts in little memory. Unstored bytes read as zero.
class SparseStream : public CBaseStream {
public:
    // Clips the request to the written length, fills it with zeros and then copies in the stored
    // pieces that overlap it. A read beyond the end returns fewer bytes and marks the stream as
    // failed.
    uint32_t Read(void* buffer, uint32_t count) override {
        auto* out = static_cast<uint8_t*>(buffer);
        uint32_t n = uint32_t(std::min<uint64_t>(count, pos_ < length_ ? length_ - pos_ : 0));
        std::fill(out, out + n, 0);
        // Pieces are laid over in the order they were written, so a box header patched later wins
        // over its first version. For a piece at 24 to 32 and a read of 8 bytes at 28, bytes 28 to
        // 31 are copied; without overlap `from` is not below `to` and nothing happens.
        for (const auto& [start, bytes] : chunks_) {
            uint64_t end = start + bytes.size();
            uint64_t from = std::max(start, pos_), to = std::min(end, pos_ + n);
            for (uint64_t p = from; p < to; ++p) out[p - pos_] = bytes[p - start];
        }
        pos_ += n;
        if (n < count) Fail(ST_READ_FAILED);
        return n;
    }
    // Writes of up to 65536 bytes are kept, larger ones only move the position. Payload data must
    // therefore not be compared when it is read back through this stream.
    uint32_t Write(const void* buffer, uint32_t count) override {
        if (count <= 65536) {
            const auto* in = static_cast<const uint8_t*>(buffer);
            chunks_.emplace_back(pos_, Bytes(in, in + count));
        }
        pos_ += count;
        // Taking the maximum keeps the length when the writer goes back to patch an earlier
        // header.
        length_ = std::max(length_, pos_);
        return count;
    }
    int64_t Tell() override { return int64_t(pos_); }
    bool Seek(int64_t offset, int origin) override {
        int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(pos_) : int64_t(length_);
        if (base + offset < 0) return false;
        pos_ = uint64_t(base + offset);
        return true;
    }

private:
    std::vector<std::pair<uint64_t, Bytes>> chunks_;
    uint64_t pos_ = 0, length_ = 0;
};

// Writes `total` payload bytes as samples of at most 1 GiB from one buffer.
bool WriteBigPayload(CMp4aWriter& w, uint64_t total, const Bytes& chunk) {
    while (total > 0) {
        // `chunk` must not be empty, or `total` would not shrink. With the 0xFFFFFF-byte buffer of
        // the limit test, 0xFFFFFFF8 bytes become 256 full samples and one of 248 bytes.
        uint32_t n = uint32_t(std::min<uint64_t>(total, chunk.size()));
        if (!w.WriteSample(chunk.data(), n, 1u << 20, true)) return false;
        total -= n;
    }
    return true;
}

}  // namespace

TEST(Mp4aWriterReader, MediaPayloadLimitWithout64BitHeader) {
    // Samples are passed through a stream that does not store them; the
    // source buffer is only read.
    std::vector<uint8_t> chunk(0xFFFFFF, 0x5A);
    // The largest 32-bit box size is 0xFFFFFFFF and the box header takes 8 of it, which leaves
    // 0xFFFFFFF7 for the payload.
    const uint64_t limit = 0xFFFFFFF7ull;
    {
        CMp4aWriter w;
        SparseStream s;
        ASSERT_TRUE(w.Open(&s, 48000, 2, 16, 0, nullptr, 0, false, false));
        ASSERT_TRUE(WriteBigPayload(w, limit - 0x100, chunk));
        // The trailer lies in the media data box too, so it counts towards the limit together with
        // the samples.
        ASSERT_TRUE(w.WriteTrailerData(chunk.data(), 0x100));  // payload is exactly the limit
        EXPECT_TRUE(w.Close()) << w.lastError;
        CMp4aReader r;
        // Writing leaves the stream behind the start of the file, so it is rewound before a reader
        // gets it.
        s.Seek(0, 0);
        ASSERT_TRUE(r.Open(&s)) << r.lastError << " " << r.moovError;
        uint64_t sum = 0;
        for (uint32_t i = 0; i < r.GetSampleCount(); ++i) {
            CMp4aReader::SampleRecord rec;
            r.GetSampleInfo(i, rec);
            sum += rec.size;
        }
        EXPECT_EQ(sum, limit - 0x100);
        int64_t pos, size;
        r.GetTrailerLocation(pos, size);
        EXPECT_EQ(pos, int64_t(24 + 8 + limit - 0x100));
    }
    {
        CMp4aWriter w;
        SparseStream s;
        ASSERT_TRUE(w.Open(&s, 48000, 2, 16, 0, nullptr, 0, false, false));
        ASSERT_TRUE(WriteBigPayload(w, limit + 1, chunk));
        // One byte above the limit. The samples were accepted, and the size is judged when Close
        // has to fill in the box header.
        EXPECT_FALSE(w.Close());
        EXPECT_EQ(w.lastError, 1012);
    }
    {
        CMp4aWriter w;
        SparseStream s;
        ASSERT_TRUE(w.Open(&s, 48000, 2, 16, 0, nullptr, 0, true, false));
        ASSERT_TRUE(WriteBigPayload(w, limit + 1, chunk));
        ASSERT_TRUE(WriteBigPayload(w, 0x1000, chunk));
        ASSERT_TRUE(w.Close()) << w.lastError;
        s.Seek(24, 0);
        Bytes head(16);
        ASSERT_EQ(s.Read(head.data(), 16), 16u);
        // A 32-bit size of 1 announces the 64-bit size behind the type. That size includes the 16
        // header bytes: 0xFFFFFFF8 + 0x1000 + 16 is 0x100001008.
        EXPECT_EQ(head, Cat({U32(1), Fcc("mdat"), U64(limit + 1 + 0x1000 + 16)}));
        s.Seek(0, 0);
        CMp4aReader r;
        ASSERT_TRUE(r.Open(&s)) << r.lastError;
        CMp4aReader::SampleRecord last;
        ASSERT_TRUE(r.GetSampleInfo(r.GetSampleCount() - 1, last));
        // The last sample starts at 0x100000020, just past what a 32-bit chunk offset can express.
        EXPECT_EQ(last.offset, 24 + 16 + limit + 1);
        EXPECT_GT(last.offset, 0xFFFFFFFFull);  // only 'co64' can hold it
        EXPECT_EQ(last.size, 0x1000u);
    }
}

// Buffer size and bitrates of the first 'mp4a' entry of a written file.
struct DecoderValues {
    uint32_t bufferSizeDB = 0, maxBitrate = 0, avgBitrate = 0;
};

// Walks the top level by box headers and reads only 'moov', so the big media data is skipped and
// not loaded. The values are returned as copies because the parsed tree dies with this function.
DecoderValues DecoderConfigOf(CBaseStream& s) {
    CMp4BoxReader reader;
    s.Seek(0, 0);
    uint32_t type;
    uint64_t total;
    while (reader.PeekBoxHeader(s, type, total)) {
        if (type != FourCC("moov")) {
            reader.SkipBox(s);
            continue;
        }
        std::unique_ptr<CBox> moov = reader.ReadBox(s, nullptr);
        CBox* cursor = nullptr;
        if (!moov || !moov->FindBox(FourCC("stsd"), cursor)) break;
        auto& stsd = *static_cast<CSampleDescriptionBox*>(cursor);
        const auto& dc = dynamic_cast<CMP4AudioSampleEntry&>(*stsd.entries[0]).esds.es.decConfigDescr;
        return {dc.bufferSizeDB, dc.maxBitrate, dc.avgBitrate};
    }
    ADD_FAILURE() << "no sample entry";
    return {};
}

TEST(Mp4aWriterReader, ValuesBeyondTheirFieldsAreStoredAsTheLargest) {
    // bufferSizeDB has 24 bits: a sample of 2^24 + 1 bytes gives 0xFFFFFF and
    // a warning. The bitrates have 32 bits: 0xFFFFFF bytes in one sample of
    // 1/48000 s is 6.4e12 bit/s, stored as 0xFFFFFFFF with a warning each.
    struct Case {
        const char* name;
        uint32_t rate, size, duration;
        uint32_t bufferSizeDB, maxBitrate, avgBitrate;
        const char* warnings;
    } cases[] = {
        {"large sample", 8000, 0x1000001, 8000 * 64, 0xFFFFFF, 2097152, 2097152,
         "***** WARNING: bufferSizeDB exceeds 24-bit range (16777217) *****\n"},
        {"fast stream", 48000, 0xFFFFFF, 1, 0xFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
         "***** WARNING: maxBitrate exceeds 32-bit range (6442450560000) *****\n"
         "***** WARNING: avgBitrate exceeds 32-bit range (6442450560000) *****\n"},
    };
    for (const auto& c : cases) {
        Bytes big(c.size, 1);
        CMp4aWriter w;
        SparseStream s;
        ASSERT_TRUE(w.Open(&s, c.rate, 1, 8, 0, nullptr, 0, false, false));
        ASSERT_TRUE(w.WriteSample(big.data(), c.size, c.duration, true));
        testing::internal::CaptureStderr();
        ASSERT_TRUE(w.Close()) << c.name << ": " << w.lastError;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;  // the caller prints them
        std::string warned;
        // The warnings are joined in the order they were added, so the test also fixes that order:
        // maximum before average.
        for (const std::string& line : w.warnings) warned += line;
        EXPECT_EQ(warned, c.warnings) << c.name;
        DecoderValues dc = DecoderConfigOf(s);
        EXPECT_EQ(dc.bufferSizeDB, c.bufferSizeDB) << c.name;
        EXPECT_EQ(dc.maxBitrate, c.maxBitrate) << c.name;
        EXPECT_EQ(dc.avgBitrate, c.avgBitrate) << c.name;
    }
}

// ---------------------------------------------------------------- reader

namespace {

// With the default of four samples the header lies at 32, the samples at 35, 51, 67 and 83, and
// the trailer at 99. Each sample is a chunk of its own, described by one 'stsc' entry.
Bytes BaseFile(int samples = 4) {
    FileSpec plan;
    plan.fileType = 0;   // raw: any header bytes
    plan.samples = Uniform(samples, 16, 100);
    plan.header = {7, 7, 7};
    plan.trailer = {8, 8};
    return WriteFile(plan);
}

// Returns 0 when the file opens. ReadFile then also reads the samples, so a payload that cannot be
// read fails the test even if the code matches.
int32_t OpenCode(const Bytes& file) {
    ReadResult r = ReadFile(file);
    return r.ok ? 0 : r.code;
}

}  // namespace

TEST(Mp4aReader, MoovBeforeMdatGivesTheSameSamples) {
    Bytes file = BaseFile();
    Parsed p = Parse(file);
    ReadResult after = ReadFile(file);
    ASSERT_TRUE(after.ok);
    // Reorder: ftyp, moov, mdat, meta; every offset moves by the moov size.
    auto& moov = *p.Find("moov");
    // The size may be taken before the edits, since they change offset values in place and do not
    // add or remove entries.
    int64_t moovSize = moov.UpdateSize();
    for (auto& o : p.Get<CChunkOffsetBox>("stco").chunk_offsets) o += uint32_t(moovSize);
    for (auto& item : p.Get<CItemLocationBox>("iloc").items) item.extents[0].extent_offset += uint64_t(moovSize);
    // The order is now ftyp, moov, mdat, meta. Both the chunk offsets and the item locations had
    // to be shifted, as the original parts lie in the media data too.
    std::swap(p.boxes[1], p.boxes[2]);
    ReadResult before = ReadFile(p.Serialise());
    ASSERT_TRUE(before.ok) << before.code;
    EXPECT_EQ(before.payloads, after.payloads);
    ASSERT_EQ(before.samples.size(), after.samples.size());
    for (size_t i = 0; i < before.samples.size(); ++i) {
        EXPECT_EQ(before.samples[i].offset, after.samples[i].offset + uint64_t(moovSize));
        EXPECT_EQ(before.samples[i].duration, after.samples[i].duration);
    }
}

TEST(Mp4aReader, LastTopLevelBoxOfSizeZeroRunsToTheEnd) {
    FileSpec plan;
    plan.samples = Uniform(3, 16, 100);
    Bytes file = WriteFile(plan);   // ftyp, mdat, moov
    ReadResult expected = ReadFile(file);
    ASSERT_TRUE(expected.ok);
    // 'moov' last, then 'mdat' last (moved behind 'moov' with its offsets).
    Bytes moovLast = file;
    // A size of 0 means that the box reaches the end of the file, so it may be set only on the
    // last one.
    StoreU32BE(&moovLast[TopLevelBoxes(moovLast).back().begin], 0);
    Parsed p = Parse(file);
    int64_t moovSize = p.boxes[2]->UpdateSize();
    for (auto& o : p.Get<CChunkOffsetBox>("stco").chunk_offsets) o += uint32_t(moovSize);
    std::swap(p.boxes[1], p.boxes[2]);
    Bytes mdatLast = p.Serialise();
    // Patched in the finished bytes, because Serialise works out sizes anew and would put a real
    // one in place of the 0.
    StoreU32BE(&mdatLast[TopLevelBoxes(mdatLast).back().begin], 0);
    for (const Bytes& f : {moovLast, mdatLast}) {
        ReadResult r = ReadFile(f);
        ASSERT_TRUE(r.ok) << r.code;
        EXPECT_EQ(r.payloads, expected.payloads);
    }
}

namespace {

// A file with every original-file part: ftyp, mdat, moov, meta.
FileSpec AllParts(uint8_t fileType = 1, const Bytes& header = Cat({Fcc("RIFF"), Bytes(8, 0x21)})) {
    FileSpec plan;
    plan.fileType = fileType;
    plan.samples = Uniform(3, 16, 100);
    plan.header = header;
    // With the default 12-byte header the parts lie at 32 (header), 44 to 92 (samples), 92
    // (trailer) and 95 (auxiliary data), and the media data ends at 97.
    plan.trailer = {0x54, 0x54, 0x54};
    plan.aux = {0xA1, 0xA2};
    return plan;
}

// Puts 'moov' and 'meta' in front of 'mdat' and moves the chunk offsets
// with the media data, as a tagger does; the item locations move only with
// `items`.
void MoveMediaDataLast(Parsed& p, bool items) {
    // Relies on the writer's order ftyp, mdat, moov, meta. The media data will move back by the
    // sizes of the two boxes that come to lie in front of it.
    int64_t moved = p.boxes[2]->UpdateSize() + p.boxes[3]->UpdateSize();
    for (auto& o : p.Get<CChunkOffsetBox>("stco").chunk_offsets) o += uint32_t(moved);
    if (items) {
        for (auto& item : p.Get<CItemLocationBox>("iloc").items) item.extents[0].extent_offset += uint64_t(moved);
    }
    // Rotating by one takes 'mdat' from the second place to the last and keeps 'moov' in front of
    // 'meta'.
    std::rotate(p.boxes.begin() + 1, p.boxes.begin() + 2, p.boxes.end());
}

// For a file with every part, item 0 is the header, 1 the trailer and 2 the auxiliary data.
ItemExtent& ExtentOf(Parsed& p, size_t item) { return p.Get<CItemLocationBox>("iloc").items[item].extents[0]; }

}  // namespace

TEST(Mp4aReader, OriginalPartsFollowTheMediaData) {
    // The header lies right in front of the first sample, the trailer right
    // behind the last one, the auxiliary data behind the trailer, all inside
    // the media data box. Parts off by one common amount are moved with the
    // media data; anything else is refused.
    struct Case {
        const char* name;
        std::function<void(Parsed&)> edit;
        int32_t code;
    };
    std::vector<Case> cases = {
        {"as written", [](Parsed&) {}, 0},
        {"media data moved with the items", [](Parsed& p) { MoveMediaDataLast(p, true); }, 0},
        {"media data moved, items left behind", [](Parsed& p) { MoveMediaDataLast(p, false); }, 0},
        {"every item off by the same amount", [](Parsed& p) {
             // The header's extent now ends at 52 while the first sample starts at 44. Since the
             // other two are off by the same 8, the reader takes the shift back and returns the
             // true positions.
             for (size_t i = 0; i < 3; ++i) ExtentOf(p, i).extent_offset += 8;
         }, 0},
        {"header one byte off", [](Parsed& p) { ExtentOf(p, 0).extent_offset += 1; }, 1034},
        {"trailer moved alone", [](Parsed& p) {
             MoveMediaDataLast(p, true);
             // The file is consistent after the move; pulling the trailer back by 2 alone leaves
             // no common shift for the three parts.
             ExtentOf(p, 1).extent_offset -= 2;
         }, 1034},
        {"auxiliary data beyond the media data", [](Parsed& p) { ExtentOf(p, 2).extent_length += 1; }, 1034},
        {"no media data box", [](Parsed& p) { p.boxes[1]->type = FourCC("free"); }, 1034},
        {"samples moved, items not", [](Parsed& p) {
             // The header now covers 32 to 45 and meets the first sample, but the last sample ends
             // at 93 while the trailer still starts at 92. One matching part is not enough.
             for (auto& o : p.Get<CChunkOffsetBox>("stco").chunk_offsets) o += 1;
             ExtentOf(p, 0).extent_length += 1;
         }, 1034},
    };
    const FileSpec plan = AllParts();
    for (auto& c : cases) {
        Parsed p = Parse(WriteFile(plan));
        c.edit(p);
        Bytes file = p.Serialise();
        CMp4aReader reader;
        ReadResult r = ReadFile(file, &reader);
        if (c.code != 0) {
            EXPECT_FALSE(r.ok) << c.name;
            EXPECT_EQ(r.code, c.code) << c.name;
            continue;
        }
        ASSERT_TRUE(r.ok) << c.name << ": " << r.code;
        int64_t pos = 0, size = 0;
        reader.GetHeaderLocation(pos, size);
        EXPECT_EQ(Slice(file, pos, size), plan.header) << c.name;
        reader.GetTrailerLocation(pos, size);
        EXPECT_EQ(Slice(file, pos, size), plan.trailer) << c.name;
        reader.GetAuxLocation(pos, size);
        EXPECT_EQ(Slice(file, pos, size), plan.aux) << c.name;
    }
}

TEST(Mp4aReader, OriginalHeaderMustBeginLikeItsFileType) {
    const Bytes w64 = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
    struct Case {
        uint8_t fileType;
        Bytes header;
        int32_t code;
    } cases[] = {
        {1, Cat({Fcc("RIFF"), Zeros(4)}), 0},     {1, Cat({Fcc("RF64"), Zeros(4)}), 1035},
        {1, Fcc("RIF"), 1035},                    {2, Cat({Fcc("FORM"), Zeros(4)}), 0},
        {2, Cat({Fcc("RIFF"), Zeros(4)}), 1035},  {3, Fcc("RIFF"), 0},
        {3, Fcc("RF64"), 0},                      {4, Cat({w64, Zeros(4)}), 0},
        {4, Cat({Fcc("riff"), Zeros(12)}), 1035}, {5, Fcc("RF64"), 0},
        {5, Fcc("RIFF"), 1035},                   {0, Fcc("junk"), 0},
        {15, Fcc("junk"), 0},
    };
    for (const auto& c : cases) {
        // Fcc copies four bytes, so the "RIF" case ends in the literal's zero byte, and each
        // header has the four bytes printed here. The "riff" case shows that for type 4 the first
        // four bytes alone do not decide.
        EXPECT_EQ(OpenCode(WriteFile(AllParts(c.fileType, c.header))), c.code)
            << "type " << int(c.fileType) << " header " << std::string(c.header.begin(), c.header.begin() + 4);
    }
}

TEST(Mp4aReader, FirstAlsTrackIsTakenPastTracksOfOtherKinds) {
    FileSpec plan;
    plan.fileType = 0;
    plan.samples = Uniform(4, 16, 100);
    Bytes file = WriteFile(plan);
    ReadResult expected = ReadFile(file);
    ASSERT_TRUE(expected.ok);
    const Bytes aacConfig = {0x12, 0x10};
    const Bytes aac = ForeignTrack("soun", Mp4a({}, aacConfig), 32);
    const Bytes text = ForeignTrack("text", Box("tx3g", Cat({SampleEntryPrefix(), Zeros(30)})), 32);
    auto withTracks = [&](std::vector<Bytes> tracks, bool keepAls) {
        return EditMovie(file, [&](CContainerBox& moov) {
            // Tracks are inserted in front of the ALS track, or in its place when `keepAls` is
            // false; erase returns the position where it stood.
            auto at = moov.children.begin() + 2;   // mvhd, iods, then the tracks
            if (!keepAls) at = moov.children.erase(at);
            // insert returns the new element, so each track lands in front of the previous one.
            // Going through the list backwards leaves the tracks in the order given.
            for (auto t = tracks.rbegin(); t != tracks.rend(); ++t) at = moov.children.insert(at, ParseBox(*t));
        });
    };
    for (const auto& tracks : {std::vector<Bytes>{aac}, {text}, {text, aac, aac}}) {
        CMp4aReader reader;
        ReadResult r = ReadFile(withTracks(tracks, true), &reader);
        ASSERT_TRUE(r.ok) << r.code;
        EXPECT_EQ(r.payloads, expected.payloads);
        EXPECT_EQ(reader.decoderSpecificInfo, kDsi);
    }
    // Without an ALS track the first MPEG-4 audio track is read (the
    // conversion then refuses it as not ALS).
    CMp4aReader reader;
    ReadResult r = ReadFile(withTracks({text, aac}, false), &reader);
    ASSERT_TRUE(r.ok) << r.code;
    EXPECT_EQ(reader.decoderSpecificInfo, aacConfig);
    // The foreign track has one sample and the ALS track has four, so the count also shows which
    // table was read.
    EXPECT_EQ(r.samples.size(), 1u);
}

TEST(Mp4aReader, SampleToChunkExpansion) {
    struct Case {
        const char* name;
        std::vector<SampleToChunkEntry> stsc;
        std::vector<uint32_t> perChunk;
    } cases[] = {
        {"single {1,1,1}", {{1, 1, 1}}, {1, 1, 1, 1}},
        {"{1,4},{3,2}", {{1, 4, 1}, {3, 2, 1}}, {4, 4, 2, 2}},
        {"first entry starts late", {{2, 3, 1}}, {0, 3, 3, 3}},
    };
    for (const auto& c : cases) {
        uint32_t total = std::accumulate(c.perChunk.begin(), c.perChunk.end(), 0u);
        // perChunk is the expected expansion, and its sum fixes how many samples the file needs.
        // An entry holds from its first chunk, counted from 1, until the next entry: {1,4},{3,2}
        // over four chunks gives 4 + 4 + 2 + 2 = 12.
        Parsed p = Parse(BaseFile(int(total)));
        p.Get<CSampleToChunkBox>("stsc").entries = c.stsc;
        auto& stco = p.Get<CChunkOffsetBox>("stco");
        uint32_t first = stco.chunk_offsets[0];
        stco.chunk_offsets.clear();
        // Lays the chunks end to end; `offset` advances by the current chunk before k moves on.
        // For 4, 4, 2, 2 the offsets are 35, 99, 163 and 195. An empty chunk shares its offset
        // with the next one.
        for (size_t k = 0, offset = first; k < c.perChunk.size(); offset += 16 * c.perChunk[k], ++k) {
            stco.chunk_offsets.push_back(uint32_t(offset));
        }
        CMp4aReader reader;
        ReadResult r = ReadFile(p.Serialise(), &reader);
        ASSERT_TRUE(r.ok) << c.name << ": " << r.code;
        // A chunk in front of the first 'stsc' entry still counts as a chunk; it just holds no
        // samples.
        ASSERT_EQ(reader.GetChunkCount(), c.perChunk.size()) << c.name;
        for (uint32_t k = 0; k < reader.GetChunkCount(); ++k) {
            CMp4aReader::CChunkInfo info;
            ASSERT_TRUE(reader.GetChunkInfo(k, info));
            EXPECT_EQ(info.samples.size(), c.perChunk[k]) << c.name << " chunk " << k;
        }
        for (size_t i = 0; i < r.payloads.size(); ++i) EXPECT_EQ(r.payloads[i], SampleBytes(i, 16)) << c.name;
    }
}

TEST(Mp4aReader, InconsistentOrMissingPartsFailWithTheirCodes) {
    struct Case {
        const char* name;
        std::function<void(Parsed&)> edit;
        int32_t code;
    };
    std::vector<Case> cases = {
        {"stts one sample short", [](Parsed& p) { p.Get<CTimeToSampleBox>("stts").entries[0].sample_count--; }, 1022},
        {"stsz table one entry short", [](Parsed& p) {
             // The writer stored one common size, so the box has to be switched to its list form
             // before a list of three sizes can disagree with the four samples.
             auto& z = p.Get<CSampleSizeBox>("stsz");
             z.sample_size = 0;
             z.entry_sizes.assign(3, 16);
         }, 1022},
        {"huge samples per chunk", [](Parsed& p) { p.Get<CSampleToChunkBox>("stsc").entries[0].samples_per_chunk = 0xFFFFFFFF; }, 1022},
        {"uniform size claims more than the file", [](Parsed& p) {
             p.Get<CSampleToChunkBox>("stsc").entries[0].samples_per_chunk = 0x40000000;
             p.Get<CTimeToSampleBox>("stts").entries[0].sample_count = 0x40000000 * 4u;
             p.Get<CSampleSizeBox>("stsz").sample_count = 0x40000000 * 4u;
         }, 1022},
        {"empty stsc", [](Parsed& p) { p.Get<CSampleToChunkBox>("stsc").entries.clear(); }, 1008},
        {"no chunk offsets", [](Parsed& p) { p.Get<CChunkOffsetBox>("stco").chunk_offsets.clear(); }, 1008},
        {"stsc first chunks out of order", [](Parsed& p) {
             p.Get<CSampleToChunkBox>("stsc").entries = {{1, 2, 1}, {3, 1, 1}, {2, 1, 1}};
         }, 1008},
        {"stsc first chunk repeated", [](Parsed& p) {
             p.Get<CSampleToChunkBox>("stsc").entries = {{1, 1, 1}, {1, 1, 1}};
         }, 1008},
        {"stsc first chunk 0", [](Parsed& p) { p.Get<CSampleToChunkBox>("stsc").entries[0].first_chunk = 0; }, 1008},
        {"no stts", [](Parsed& p) { p.Get<CTimeToSampleBox>("stts").type = FourCC("xtts"); }, 1021},
        {"no stsc", [](Parsed& p) { p.Get<CSampleToChunkBox>("stsc").type = FourCC("xtsc"); }, 1005},
        {"no stsz", [](Parsed& p) { p.Get<CSampleSizeBox>("stsz").type = FourCC("xtsz"); }, 1006},
        {"no stco", [](Parsed& p) { p.Get<CChunkOffsetBox>("stco").type = FourCC("xtco"); }, 1007},
        {"no stsd", [](Parsed& p) { p.Get<CSampleDescriptionBox>("stsd").type = FourCC("xtsd"); }, 1003},
        {"object type not 0x40", [](Parsed& p) {
             auto& stsd = p.Get<CSampleDescriptionBox>("stsd");
             dynamic_cast<CMP4AudioSampleEntry&>(*stsd.entries[0]).esds.es.decConfigDescr.objectTypeIndication = 0x41;
         }, 1004},
        {"no moov", [](Parsed& p) { p.Find("moov")->type = FourCC("xoov"); }, 1002},
        {"the only track is not a sound track", [](Parsed& p) {
             // Searches only the movie box, because the meta box has a handler of its own that has
             // to stay as it is.
             CBox* cursor = nullptr;
             p.boxes[2]->FindBox(FourCC("hdlr"), cursor);
             static_cast<CHandlerBox*>(cursor)->handler_type = FourCC("text");
         }, 1004},
        {"trailer item not in iloc", [](Parsed& p) { p.Get<COrigAudioFileInfoBox>("data").record.trailer_item_ID = 9; }, 1030},
    };
    for (auto& c : cases) {
        // Each case edits a freshly parsed tree, so changes do not add up. The "no ..." cases
        // rename a box: its bytes and the offsets around it stay, but the reader does not find the
        // type.
        Parsed p = Parse(BaseFile());
        c.edit(p);
        Bytes file = p.Serialise();
        EXPECT_EQ(OpenCode(file), c.code) << c.name;
    }
    // Two movie boxes.
    Bytes file = BaseFile();
    Parsed p = Parse(file);
    MemoryStream moov;
    // The tree has not been edited, so it can be written without UpdateSize. Two movie boxes give
    // the same code as none.
    p.Find("moov")->Write(moov);
    Append(file, moov.data);
    EXPECT_EQ(OpenCode(file), 1002);
}

TEST(Mp4aReader, TopLevelScanSkipsForeignBoxes) {
    // A meta box with another handler is ignored; a trailing box of size 0
    // runs to the end of the file and ends the scan.
    Bytes foreignMeta = FullBox("meta", 0, 0, FullBox("hdlr", 0, 0, Cat({U32(0), Fcc("mdir"), Zeros(12), Str("")})));
    Bytes file = Cat({BaseFile(), foreignMeta, U32(0), Fcc("junk"), Zeros(100)});
    ReadResult r = ReadFile(file);
    ASSERT_TRUE(r.ok) << r.code;
    EXPECT_EQ(r.payloads.size(), 4u);

    // A second 'oafi' meta box fails.
    Bytes base = BaseFile();
    Parsed p = Parse(base);
    MemoryStream meta;
    ASSERT_TRUE(p.boxes.back()->Write(meta));
    // The base file already ends in an 'oafi' meta box, and the appended copy makes it two.
    EXPECT_EQ(OpenCode(Cat({base, meta.data})), 1028);
    // So does an unreadable file-level meta box.
    EXPECT_EQ(OpenCode(Cat({BaseFile(), Box("meta", Zeros(2))})), 1028);
}

TEST(Mp4aReader, ReadSampleChecks) {
    Bytes file = BaseFile();
    MemoryStream s(file);
    CMp4aReader r;
    Bytes buf(16, 0xEE);
    EXPECT_EQ(r.ReadSample(0, buf.data(), 16), 0u);
    EXPECT_EQ(r.lastError, 1000);
    ASSERT_TRUE(r.Open(&s));
    EXPECT_FALSE(r.Open(&s));
    EXPECT_EQ(r.lastError, 1001);
    // A buffer one byte too small is refused before anything is copied, as the unchanged 0xEE
    // bytes show.
    EXPECT_EQ(r.ReadSample(0, buf.data(), 15), 0u);
    EXPECT_EQ(r.lastError, 1010);
    EXPECT_EQ(buf, Bytes(16, 0xEE));
    EXPECT_EQ(r.ReadSample(4, buf.data(), 16), 0u);
    EXPECT_EQ(r.lastError, 1009);
    // The refused calls above leave the reader usable, so the last valid index still works.
    EXPECT_EQ(r.ReadSample(3, buf.data(), 16), 16u);
    EXPECT_EQ(buf, SampleBytes(3, 16));
    CMp4aReader::SampleRecord rec;
    EXPECT_FALSE(r.GetSampleInfo(4, rec));
    CMp4aReader::CChunkInfo info;
    EXPECT_FALSE(r.GetChunkInfo(4, info));

    // A sample whose offset lies beyond the end of the file fails to read
    // (a file without original-file parts, which would no longer fit it).
    FileSpec bare;
    bare.samples = Uniform(4, 16, 100);
    Parsed p = Parse(WriteFile(bare));
    // Open does not compare this offset with the file length, so the error appears only when the
    // sample is read.
    p.Get<CChunkOffsetBox>("stco").chunk_offsets[3] = 0x7FFFFFF0;
    Bytes moved = p.Serialise();
    MemoryStream m(moved);
    CMp4aReader q;
    ASSERT_TRUE(q.Open(&m)) << q.lastError;
    EXPECT_EQ(q.ReadSample(3, buf.data(), 16), 0u);
    EXPECT_EQ(q.lastError, 4);
}

TEST(Mp4aReader, PrimaryItemHoldsTheRecord) {
    // A file with 3 header bytes at 32, without the writer's meta box, then:
    // free{record}, and meta{ hdlr 'oafi', pitm 1, iloc{ 1 -> record, 2 -> 3
    // bytes at 32 } }.
    FileSpec plan;
    plan.fileType = 0;
    plan.samples = Uniform(2, 16, 100);
    plan.header = {1, 2, 3};
    Parsed written = Parse(WriteFile(plan));
    written.boxes.pop_back();   // the writer's own meta box
    Bytes file = written.Serialise();
    // The record starts with the file type in the upper four bits, then the item IDs of header,
    // trailer and auxiliary data, then the MIME string with its zero byte.
    Bytes record = Cat({U8(0xF0), U16(2), U16(0), U16(0), Str("audio/x-test")});
    // The record will be the payload of the 'free' box appended next, 8 bytes behind the present
    // end of the file.
    uint32_t recordPos = uint32_t(file.size() + 8);
    Append(file, Box("free", record));
    auto withMeta = [&](bool iloc, uint32_t recordLength, uint16_t headerId, uint16_t pitmId = 1) {
        // Two items with one extent each: ID, data reference index, extent count, offset, length.
        // Offsets and lengths are 4 bytes wide (0x44 below), and the base offset has width 0, so
        // it does not appear.
        Bytes items = Cat({U16(1), U16(0), U16(1), U32(recordPos), U32(recordLength), U16(headerId), U16(0), U16(1),
                           U32(24 + 8), U32(3)});
        Bytes meta = FullBox("meta", 0, 0,
                             Cat({FullBox("hdlr", 0, 0, Cat({U32(0), Fcc("oafi"), Zeros(12), Str("")})),
                                  FullBox("pitm", 0, 0, U16(pitmId)),
                                  iloc ? FullBox("iloc", 0, 0, Cat({U8(0x44), U8(0), U16(2), items})) : Bytes{}}));
        return Cat({file, meta});
    };
    CMp4aReader reader;
    ReadResult r = ReadFile(withMeta(true, uint32_t(record.size()), 2), &reader);
    ASSERT_TRUE(r.ok) << r.code;
    uint8_t type = 0;
    std::string mime;
    reader.GetOrigFileInfo(type, mime);
    EXPECT_EQ(type, 15);
    EXPECT_EQ(mime, "audio/x-test");
    int64_t pos = 0, size = 0;
    reader.GetHeaderLocation(pos, size);
    EXPECT_EQ(pos, 32);
    EXPECT_EQ(size, 3);

    EXPECT_EQ(OpenCode(withMeta(false, uint32_t(record.size()), 2)), 1029);
    // The primary item 5 is not in the table. In the next check the record asks for header item 2
    // while the table lists 3, which gives the same code.
    EXPECT_EQ(OpenCode(withMeta(true, uint32_t(record.size()), 2, 5)), 1030);
    EXPECT_EQ(OpenCode(withMeta(true, uint32_t(record.size()), 3)), 1030);
    // The type and the three IDs take 7 bytes, so 9 leaves room for only two characters of the
    // string.
    EXPECT_EQ(OpenCode(withMeta(true, 9, 2)), 1033);  // the MIME string has no NUL within the extent
}

TEST(Mp4aReader, MutatedFilesFailCleanly) {
    // Every byte of a small file with all parts, set to a few values: the
    // reader either opens it or fails with a code, and never reads outside
    // its buffers (checked under the sanitizers).
    FileSpec plan;
    plan.samples = {{12, 10, true}, {9, 10, false}, {14, 7, true}};
    plan.header = {1, 2, 3};
    plan.trailer = {4};
    plan.aux = {5, 6};
    Bytes file = WriteFile(plan);
    int opened = 0;
    for (size_t i = 0; i < file.size(); ++i) {
        // For each byte: all bits set, one bit flipped, and zero. The copy is made anew each time,
        // so exactly one position is touched.
        for (uint8_t v : {uint8_t(0xFF), uint8_t(file[i] ^ 0x04), uint8_t(0x00)}) {
            Bytes m = file;
            m[i] = v;
            MemoryStream s(m);
            CMp4aReader r;
            if (!r.Open(&s)) {
                EXPECT_NE(r.lastError, 0);
                continue;
            }
            ++opened;
            // A damaged size table may claim huge samples; reading them must
            // fail, but the test does not allocate their size.
            std::vector<uint8_t> buf(std::min<uint32_t>(r.GetMaxSampleSize(), 4096));
            // The results are ignored on purpose, because a read from a damaged file may fail.
            // Samples larger than the buffer are refused by the size check.
            for (uint32_t k = 0; k < r.GetSampleCount(); ++k) r.ReadSample(k, buf.data(), uint32_t(buf.size()));
        }
    }
    // Makes sure that some changed files opened, as otherwise ReadSample would not have been
    // exercised.
    EXPECT_GT(opened, 0);
}

TEST(Mp4aWriterReader, RefusedOrFailedWritesKeepTheFileConsistent) {
    // A refused first sample writes nothing; a failed write is undone. A
    // writer that goes on afterwards still produces a readable file.
    MemoryStream s;
    CMp4aWriter w;
    ASSERT_TRUE(w.Open(&s, 8000, 1, 8, 0, nullptr, 0, false, false));
    Bytes a = SampleBytes(0, 20), b = SampleBytes(1, 30);
    size_t before = s.data.size();
    EXPECT_FALSE(w.WriteSample(a.data(), 20, 10, false));
    EXPECT_EQ(w.lastError, 1023);
    EXPECT_EQ(s.data.size(), before);
    ASSERT_TRUE(w.WriteSample(a.data(), 20, 10, true));
    // Lets 10 of the next 30 bytes through, so the write breaks off in the middle of the sample
    // and leaves part of it behind.
    s.failWritesAfter = int64_t(s.pos) + 10;
    EXPECT_FALSE(w.WriteSample(b.data(), 30, 10, true));
    EXPECT_EQ(w.lastError, 5);
    // The limit is still in force, so the trailer fails as well. It must not be counted as
    // written, since another sample follows.
    EXPECT_FALSE(w.WriteTrailerData(b.data(), 30));
    s.failWritesAfter = -1;
    // The same sample is written again once the stream works. The reader finds exactly two
    // payloads below, so the broken attempts left neither an entry nor a gap.
    ASSERT_TRUE(w.WriteSample(b.data(), 30, 10, true));
    ASSERT_TRUE(w.Close()) << w.lastError;
    s.data.resize(s.pos);  // what a file writer's close keeps
    ReadResult r = ReadFile(s.data);
    ASSERT_TRUE(r.ok) << r.code;
    ASSERT_EQ(r.payloads.size(), 2u);
    EXPECT_EQ(r.payloads[0], a);
    EXPECT_EQ(r.payloads[1], b);
}
