// Decoding on worker threads (CAlsDecoder::SetThreads): every stream, whole
// or damaged, gives what one thread gives: the same output bytes, status,
// error kind, damaged frame and fatal error, the same CRC result; streams
// whose units cannot be found decode on one thread; a unit of another
// encoder that predicts from before its start is decoded in sequence.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "audio/container_fixtures.h"
#include "codec/decoder/als_decoder.h"
#include "codec/enc_fixtures.h"
#include "codec/status_print.h"
#include "dec_stream_builder.h"
#include "random_access_streams.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::TempDir;

struct Outcome {
    DecoderStatus header = DecoderStatus::kNotAlsStream;
    DecoderStatus result = DecoderStatus::kFrameFailed;  // DecodeAll
    DecodeErrorKind kind = kErrorNone;
    int64_t damagedFrame = 0;
    std::string fatal;
    ProfileSet conformant = 0;
    Bytes output;
};

bool operator==(const Outcome& a, const Outcome& b)
{
    return a.header == b.header && a.result == b.result && a.kind == b.kind && a.damagedFrame == b.damagedFrame &&
           a.fatal == b.fatal && a.conformant == b.conformant && a.output == b.output;
}

std::ostream& operator<<(std::ostream& os, const Outcome& o)
{
    return os << "header " << o.header << ", result " << o.result << ", kind " << o.kind << ", frame "
              << o.damagedFrame << ", fatal '" << o.fatal << "', " << o.output.size() << " bytes";
}

Outcome Decode(const std::string& als, const std::string& out, int threads, int* decodingThreads = nullptr)
{
    Outcome o;
    {
        FileHandle* in = nullptr;
        FileHandle* h = nullptr;
        EXPECT_EQ(FileOpenRead(als.c_str(), &in), 0);
        EXPECT_EQ(FileOpenWrite(out.c_str(), &h), 0);
        CAlsDecoder d;
        d.SetInput(in, true);
        d.SetOutput(h, true);
        d.SetThreads(threads);
        AudioFileInfo info;
        CodecSummary summary;
        o.header = d.ReadHeader(info, summary);
        if (o.header == DecoderStatus::kOk) {
            if (decodingThreads) {
                // Open, then the frames, as DecodeAll runs them.
                EXPECT_EQ(d.Open(), DecoderStatus::kOk);
                *decodingThreads = d.DecodingThreads();
                o.result = DecoderStatus::kOk;
                while (d.FrameIndex() < d.FrameCount() && o.result == DecoderStatus::kOk)
                    o.result = d.DecodeFrame();
                if (o.result == DecoderStatus::kOk)
                    o.result = d.Finish();
                if (o.result == DecoderStatus::kOk && d.CrcMismatch())
                    o.result = DecoderStatus::kCrcMismatch;
            } else {
                o.result = d.DecodeAll();
            }
        }
        o.kind = d.ErrorKind();
        o.damagedFrame = d.DamagedFrame();
        o.fatal = d.FatalError().message;
        o.conformant = d.ConformantProfiles();
        d.CloseFiles();
    }
    o.output = testsupport::ReadFileBytes(out);
    return o;
}

// The stream `als` decodes on 2, 3 and 5 threads as on one.
void ExpectAsOneThread(const std::string& als, const std::string& dir, bool mustSucceed)
{
    const Outcome one = Decode(als, dir + "/one.out", 1);
    if (mustSucceed) {
        EXPECT_EQ(one.result, DecoderStatus::kOk);
    }
    for (int threads : {2, 3, 5}) {
        SCOPED_TRACE(threads);
        EXPECT_EQ(Decode(als, dir + "/many.out", threads), one);
    }
}

// Where each unit of the stream `als` begins, as the decoder finds it.
std::vector<int64_t> UnitOffsets(const std::string& als)
{
    std::vector<int64_t> units;
    FileHandle* in = nullptr;
    EXPECT_EQ(FileOpenRead(als.c_str(), &in), 0);
    CAlsDecoder dec;
    dec.SetInput(in, true);
    AudioFileInfo info;
    CodecSummary summary;
    if (dec.ReadHeader(info, summary) != DecoderStatus::kOk || dec.Open() != DecoderStatus::kOk)
        return units;
    for (int64_t u = 0; u < dec.UnitCount(); ++u)
        units.push_back(dec.UnitOffset(u));
    return units;
}

std::string Encode(const TempDir& dir, const rastreams::StreamCase& s)
{
    const std::string als = dir.file("s.als");
    EXPECT_EQ(rastreams::EncodeCase(s, dir.file("in.wav"), als, 30000), 0);
    return als;
}

}  // namespace

TEST(ParallelDecode, StreamsDecodeAsOnOneThread)
{
    TempDir dir;
    for (const rastreams::StreamCase& s : rastreams::Cases()) {
        SCOPED_TRACE(s.name);
        const std::string als = Encode(dir, s);
        ExpectAsOneThread(als, dir.path(), true);
        EXPECT_TRUE(testsupport::FilesEqual(dir.file("in.wav"), dir.file("many.out")));
        // Only streams whose units can be found are shared out.
        int threads = 0;
        EXPECT_EQ(Decode(als, dir.file("many.out"), 3, &threads).result, DecoderStatus::kOk);
        EXPECT_EQ(threads, s.sizesStored ? 3 : 1);
    }
}

// Damage of every kind: cut short (inside a unit, at the end of one, in the
// last), flipped bits in a unit, unit sizes that do not match the frames
// (a size field, a table entry, a size beyond the end of the input), a
// damaged CRC. The first failing unit reports what one thread reports.
TEST(ParallelDecode, DamagedStreamsReportAsOnOneThread)
{
    TempDir dir;
    struct Damage {
        const char* name;
        size_t streamCase;  // index into rastreams::Cases()
        bool decodes;       // one thread decodes it (unit sizes are not read there)
        std::function<void(Bytes&, const std::vector<int64_t>& units)> apply;
    };
    auto flip = [](Bytes& b, int64_t at, uint8_t mask) { b[size_t(at)] ^= mask; };
    const Damage damages[] = {
        {"cut inside the third unit", 0, false, [](Bytes& b, const auto& u) { b.resize(size_t(u[2] + 40)); }},
        {"cut at the end of a unit", 0, false, [](Bytes& b, const auto& u) { b.resize(size_t(u[3])); }},
        {"cut in the last unit", 1, false, [](Bytes& b, const auto&) { b.resize(b.size() - 5); }},
        {"bits flipped in a unit", 0, false, [&](Bytes& b, const auto& u) { flip(b, u[4] + 100, 0x5A); }},
        {"bits flipped in a BGMC unit", 1, false, [&](Bytes& b, const auto& u) { flip(b, u[2] + 200, 0xFF); }},
        {"bits flipped in an RLS-LMS unit", 4, false, [&](Bytes& b, const auto& u) { flip(b, u[3] + 30, 0x81); }},
        {"bits flipped in float data", 5, false, [&](Bytes& b, const auto& u) { flip(b, (u[2] + u[3]) / 2, 0x3C); }},
        {"a size field one too small", 0, true, [&](Bytes& b, const auto& u) { flip(b, u[2] + 3, 0x01); }},
        {"a size field beyond the input", 0, true, [&](Bytes& b, const auto& u) { b[size_t(u[5])] = 0x7F; }},
        {"a table entry too large", 1, true,
         [&](Bytes& b, const auto& u) {
             // The table comes right before the first frame: entry 1 is
             // eight bytes before it from the end of entry 0.
             const int64_t units = int64_t(u.size());
             const int64_t entry1 = u[0] - 4 * units + 4;
             b[size_t(entry1 + 2)] ^= 0x10;
         }},
        {"the stored CRC", 0, false, [&](Bytes& b, const auto& u) { flip(b, u[0] - 1, 0x01); }},
    };
    std::string lastStream;
    std::vector<int64_t> units;
    Bytes clean;
    size_t encoded = SIZE_MAX;
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        if (d.streamCase != encoded) {
            const std::string als = Encode(dir, rastreams::Cases()[d.streamCase]);
            clean = testsupport::ReadFileBytes(als);
            units = UnitOffsets(als);
            ASSERT_GE(units.size(), 6u);
            encoded = d.streamCase;
        }
        Bytes damaged = clean;
        d.apply(damaged, units);
        const std::string path = dir.file("damaged.als");
        testsupport::WriteFileBytes(path, damaged);
        ExpectAsOneThread(path, dir.path(), false);
        const Outcome one = Decode(path, dir.file("check.out"), 1);
        EXPECT_EQ(one.result == DecoderStatus::kOk, d.decodes) << one;
    }
}

// A hand-made stream whose units from a given one on predict across their
// start: decoded on threads it gives what one thread gives (from the first
// such unit on the stream goes on in sequence, after a decoding from the
// start up to it).
TEST(ParallelDecode, UnitsThatReachBackAreDecodedInSequence)
{
    for (uint32_t reachFrom : {1u, 4u}) {
        SCOPED_TRACE(reachFrom);
        Bytes pcm;
        const Bytes stream = rastreams::ReachingStream(6, reachFrom, 1, pcm);
        TempDir dir;
        const std::string als = dir.file("reach.als");
        testsupport::WriteFileBytes(als, stream);
        const Outcome one = Decode(als, dir.file("one.out"), 1);
        EXPECT_EQ(one.result, DecoderStatus::kOk) << one;
        EXPECT_EQ(one.output, pcm);
        ExpectAsOneThread(als, dir.path(), true);
    }
}

// Units of silence (a few bytes each) are decoded by the owner, the others by
// the workers: a stream that mixes them, whole or damaged in a silent unit,
// gives what one thread gives.
TEST(ParallelDecode, SilentUnitsAmongOthersDecodeAsOnOneThread)
{
    TempDir dir;
    const int frameLength = 1024;
    std::vector<std::vector<int32_t>> pcm = encfix::MakeSignal(2, 24 * frameLength, 16, 5);
    for (int unit : {0, 1, 2, 5, 6, 9, 13, 14, 15, 16, 22})
        for (auto& channel : pcm)
            std::fill_n(channel.begin() + unit * frameLength, frameLength, unit == 6 ? -7 : 0);
    const std::string wav = dir.file("in.wav");
    const std::string als = dir.file("s.als");
    testsupport::WriteFileBytes(wav, fixtures::PcmWave(pcm, 16, 44100));
    for (RandomAccessPlacement placement : {RandomAccessPlacement::kInFrames, RandomAccessPlacement::kInHeader}) {
        SCOPED_TRACE(int(placement));
        ASSERT_EQ(encfix::EncodeWith(wav, als, [&](EncoderConfig& c, auto&) {
                      c.frameLength = frameLength;
                      c.randomAccess = -1;  // every frame: one unit each
                      c.raPlacement = placement;
                  }),
                  0);
        ExpectAsOneThread(als, dir.path(), true);
        EXPECT_TRUE(testsupport::FilesEqual(wav, dir.file("many.out")));

        const Bytes clean = testsupport::ReadFileBytes(als);
        const std::vector<int64_t> u = UnitOffsets(als);
        ASSERT_EQ(u.size(), 24u);
        // A silent unit's last byte (its block), a cut inside a silent unit,
        // a loud unit's bits between silent ones.
        const std::function<void(Bytes&)> damages[] = {
            [&](Bytes& b) { b[size_t(u[6] - 1)] ^= 0x40; },
            [&](Bytes& b) { b[size_t(u[13] + 6)] ^= 0xFF; },
            [&](Bytes& b) { b.resize(size_t(u[16] + 3)); },
            [&](Bytes& b) { b[size_t(u[4] + 60)] ^= 0x24; },
        };
        for (size_t i = 0; i < std::size(damages); ++i) {
            SCOPED_TRACE(i);
            Bytes damaged = clean;
            damages[i](damaged);
            const std::string path = dir.file("damaged.als");
            testsupport::WriteFileBytes(path, damaged);
            ExpectAsOneThread(path, dir.path(), false);
        }
    }
}
