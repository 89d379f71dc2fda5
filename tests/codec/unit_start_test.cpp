// Decoding from a random-access unit (CAlsDecoder::StartAtUnit): every unit
// of a stream decodes to the samples a decoding from the start gives, with
// each placement of the unit sizes and each coding path whose state a
// random-access frame restarts; units of other encoders that predict from
// before their start are reported; the unit offsets and the errors.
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

// What decoding from one unit to the end gave.
struct FromUnit {
    DecoderStatus start = DecoderStatus::kDamaged;
    DecoderStatus frames = DecoderStatus::kDamaged;  // kOk when every frame and Finish succeeded
    Bytes output;                                    // stored header, frames from the unit, trailer
    bool reachedBefore = false;
    bool crcChecked = false;
    int crcMismatch = -1;
};

struct Opened {
    CAlsDecoder decoder;
    AudioFileInfo info;
    bool ok = false;
};

void OpenStream(Opened& o, const std::string& als, const std::string& out)
{
    FileHandle* in = nullptr;
    FileHandle* h = nullptr;
    ASSERT_EQ(FileOpenRead(als.c_str(), &in), 0);
    ASSERT_EQ(FileOpenWrite(out.c_str(), &h), 0);
    o.decoder.SetInput(in, true);
    o.decoder.SetOutput(h, true);
    CodecSummary summary;
    ASSERT_EQ(o.decoder.ReadHeader(o.info, summary), DecoderStatus::kOk);
    ASSERT_EQ(o.decoder.Open(), DecoderStatus::kOk);
    o.ok = true;
}

FromUnit DecodeFromUnit(const std::string& als, const std::string& out, int64_t unit)
{
    FromUnit r;
    {
        Opened o;
        OpenStream(o, als, out);
        if (!o.ok)
            return r;
        CAlsDecoder& d = o.decoder;
        r.start = d.StartAtUnit(unit);
        if (r.start == DecoderStatus::kOk) {
            r.frames = DecoderStatus::kOk;
            while (d.FrameIndex() < d.FrameCount() && r.frames == DecoderStatus::kOk)
                r.frames = d.DecodeFrame();
            if (r.frames == DecoderStatus::kOk)
                r.frames = d.Finish();
        }
        r.reachedBefore = d.ReachedBeforeUnit();
        r.crcChecked = d.CrcChecked();
        r.crcMismatch = d.CrcMismatch();
        d.CloseFiles();
    }
    r.output = testsupport::ReadFileBytes(out);
    return r;
}

}  // namespace

TEST(UnitStart, EveryUnitDecodesAsFromTheStart)
{
    TempDir dir;
    const std::string wav = dir.file("in.wav"), als = dir.file("s.als"), full = dir.file("full.wav"),
                      part = dir.file("part.wav");
    for (const rastreams::StreamCase& c : rastreams::Cases()) {
        if (!c.sizesStored)
            continue;
        SCOPED_TRACE(c.name);
        AlsStreamConfig config;
        ASSERT_EQ(rastreams::EncodeCase(c, wav, als, 22000, &config), 0);
        ASSERT_EQ(encfix::DecodeFile(als, full), 0);
        const Bytes whole = testsupport::ReadFileBytes(full);
        ASSERT_TRUE(testsupport::FilesEqual(wav, full));
        const size_t bytesPerSample = c.floating ? 4 : size_t(config.resolution / 8);
        const size_t unitBytes =
            size_t(config.randomAccess) * size_t(config.frameLength) * size_t(c.channels) * bytesPerSample;
        ASSERT_GT(config.randomAccess, 0);
        const int64_t units = RandomAccessUnits(::FrameCount(config.samples, config.frameLength), config.randomAccess);
        ASSERT_GE(units, 3);
        const size_t header = 44;  // the WAVE header
        for (int64_t u = 0; u < units; ++u) {
            SCOPED_TRACE("unit " + std::to_string(u));
            const FromUnit r = DecodeFromUnit(als, part, u);
            ASSERT_EQ(r.start, DecoderStatus::kOk);
            EXPECT_EQ(r.frames, DecoderStatus::kOk);
            EXPECT_FALSE(r.reachedBefore);
            EXPECT_EQ(r.crcChecked, u == 0);
            EXPECT_EQ(r.crcMismatch, 0);
            // The stored header, then the samples from the unit on and the trailer.
            Bytes expected(whole.begin(), whole.begin() + long(header));
            expected.insert(expected.end(), whole.begin() + long(header + size_t(u) * unitBytes), whole.end());
            EXPECT_TRUE(r.output == expected);
        }
    }
}

// Unit offsets: from the header's table and from the size fields they are
// the same places; a stream without stored sizes has only unit 0; a unit
// out of range is refused.
TEST(UnitStart, OffsetsAndRefusals)
{
    TempDir dir;
    const std::string wav = dir.file("in.wav");
    testsupport::WriteFileBytes(wav, fixtures::PcmWave(encfix::MakeSignal(1, 30000, 16, 5), 16, 44100));
    std::vector<int64_t> offsets[2];
    const RandomAccessPlacement placements[] = {RandomAccessPlacement::kInFrames, RandomAccessPlacement::kInHeader};
    for (int k = 0; k < 2; ++k) {
        const std::string als = dir.file("p" + std::to_string(k) + ".als");
        ASSERT_EQ(encfix::EncodeWith(wav, als, [&](EncoderConfig& c, auto&) {
                      c.frameLength = 1024;
                      c.randomAccess = 1;
                      c.raPlacement = placements[k];
                  }),
                  0);
        Opened o;
        OpenStream(o, als, dir.file("o.wav"));
        ASSERT_TRUE(o.ok);
        const int64_t units = o.decoder.UnitCount();
        ASSERT_EQ(units, 8);  // 30 frames of 1024 in units of 4
        // Backwards first: following the size fields must not depend on
        // having been asked for the units in order.
        for (int64_t u = units - 1; u >= 0; --u)
            offsets[k].insert(offsets[k].begin(), o.decoder.UnitOffset(u));
        EXPECT_EQ(o.decoder.UnitOffset(units), -1);
        EXPECT_EQ(o.decoder.UnitOffset(-1), -1);
        EXPECT_EQ(o.decoder.StartAtUnit(units), DecoderStatus::kDamaged);
        // Asking for offsets leaves the decoding where it was.
        while (o.decoder.FrameIndex() < o.decoder.FrameCount())
            ASSERT_EQ(o.decoder.DecodeFrame(), DecoderStatus::kOk);
        ASSERT_EQ(o.decoder.Finish(), DecoderStatus::kOk);
        EXPECT_EQ(o.decoder.CrcMismatch(), 0);
    }
    // The table holds the frames' bytes; the size fields add four bytes per unit.
    ASSERT_EQ(offsets[0].size(), offsets[1].size());
    for (size_t u = 1; u < offsets[0].size(); ++u)
        EXPECT_EQ((offsets[0][u] - offsets[0][0]) - (offsets[1][u] - offsets[1][0]), int64_t(4 * u));

    // Random access with no sizes stored, and no random access at all.
    for (bool randomAccess : {true, false}) {
        SCOPED_TRACE(randomAccess);
        const std::string als = dir.file("n.als");
        ASSERT_EQ(encfix::EncodeWith(wav, als, [&](EncoderConfig& c, auto&) {
                      c.frameLength = 1024;
                      c.randomAccess = randomAccess ? 1 : 0;
                      c.raPlacement = RandomAccessPlacement::kNowhere;
                  }),
                  0);
        Opened o;
        OpenStream(o, als, dir.file("o.wav"));
        ASSERT_TRUE(o.ok);
        EXPECT_EQ(o.decoder.UnitCount(), randomAccess ? 8 : 1);
        EXPECT_GT(o.decoder.UnitOffset(0), 0);
        EXPECT_EQ(o.decoder.UnitOffset(1), -1);
        EXPECT_EQ(o.decoder.StartAtUnit(1), DecoderStatus::kDamaged);
        // A start at unit 0 is a start from the beginning, CRC included.
        for (int f = 0; f < 5; ++f)
            ASSERT_EQ(o.decoder.DecodeFrame(), DecoderStatus::kOk);
        ASSERT_EQ(o.decoder.StartAtUnit(0), DecoderStatus::kOk);
        EXPECT_TRUE(o.decoder.CrcChecked());
        while (o.decoder.FrameIndex() < o.decoder.FrameCount())
            ASSERT_EQ(o.decoder.DecodeFrame(), DecoderStatus::kOk);
        ASSERT_EQ(o.decoder.Finish(), DecoderStatus::kOk);
        EXPECT_EQ(o.decoder.CrcMismatch(), 0);
    }
}

// A hand-made stream whose second unit predicts across its start: a start
// at unit 1 says so; a start at unit 0 reads only the stream's own past.
TEST(UnitStart, UnitsThatReachBeforeTheirStartAreReported)
{
    Bytes pcm;
    const Bytes stream = rastreams::ReachingStream(2, 1, 2, pcm);
    TempDir dir;
    const std::string als = dir.file("reach.als");
    testsupport::WriteFileBytes(als, stream);

    const FromUnit atZero = DecodeFromUnit(als, dir.file("a.raw"), 0);
    EXPECT_EQ(atZero.frames, DecoderStatus::kOk);
    EXPECT_FALSE(atZero.reachedBefore);
    EXPECT_EQ(atZero.output, pcm);
    EXPECT_EQ(atZero.crcMismatch, 0);

    const FromUnit atOne = DecodeFromUnit(als, dir.file("b.raw"), 1);
    EXPECT_EQ(atOne.start, DecoderStatus::kOk);
    EXPECT_TRUE(atOne.reachedBefore);
}
