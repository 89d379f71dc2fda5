// The decoder on hand-made streams: frame syntax this encoder never writes
// (any bs_info partition, difference blocks in either channel of a pair,
// coefficient table 3, long-term lags beyond the block, chan_config,
// chan_sort, aux data, unit-size tables),
// the frame loop's edge cases, and a small corpus of damaged streams.
#include <gtest/gtest.h>

#include <random>

#include "codec/decoder/als_decoder.h"
#include "dec_stream_builder.h"
#include "codec/status_print.h"
#include "test_support.h"

using namespace decstreams;

namespace {

struct Outcome {
    DecoderStatus header = DecoderStatus::kNotAlsStream;
    DecoderStatus result = DecoderStatus::kFrameFailed;  // DecodeAll
    std::vector<uint8_t> output;
    DecodeErrorKind kind = kErrorNone;
    int64_t damagedFrame = 0;
};

// Decodes `stream` into a file (or into the device `device`, written
// directly) and returns what the decoder says and wrote.
Outcome Decode(const std::vector<uint8_t>& stream, const DecoderExternalInfo* external = nullptr,
               const char* device = nullptr)
{
    testsupport::TempDir dir;
    const std::string in = dir.file("s.als"), out = device ? std::string(device) : dir.file("o.wav");
    testsupport::WriteFileBytes(in, stream);
    Outcome o;
    {
        CAlsDecoder dec;
        FileHandle* hin = nullptr;
        FileHandle* hout = nullptr;
        EXPECT_EQ(FileOpenRead(in.c_str(), &hin), 0);
        EXPECT_EQ(FileOpenWriteWith(out.c_str(), device ? uint32_t{NAlsImf::CFileWriter::OPEN_SEQUENTIAL} : 0u, &hout), 0);
        dec.SetInput(hin, true);
        dec.SetOutput(hout, true);
        if (external)
            dec.SetExternalInfo(*external);
        AudioFileInfo info;
        CodecSummary summary;
        o.header = dec.ReadHeader(info, summary);
        if (o.header == DecoderStatus::kOk)
            o.result = dec.DecodeAll();
        o.kind = dec.ErrorKind();
        o.damagedFrame = dec.DamagedFrame();
        dec.CloseFiles();
    }
    if (!device)
        o.output = testsupport::ReadFileBytes(out);
    return o;
}

// Per-channel signals with `pad` zero samples in front (the decoder's
// history at the start of a stream).
struct Signals {
    size_t pad;
    std::vector<std::vector<int32_t>> ch;
    const int32_t* at(size_t c, size_t pos) const { return ch[c].data() + pad + pos; }
    std::vector<std::vector<int32_t>> body() const
    {
        std::vector<std::vector<int32_t>> b;
        for (const auto& c : ch)
            b.emplace_back(c.begin() + static_cast<long>(pad), c.end());
        return b;
    }
    // right - left over the whole padded signal.
    std::vector<int32_t> diff(size_t l, size_t r) const
    {
        std::vector<int32_t> d(ch[l].size());
        for (size_t i = 0; i < d.size(); ++i)
            d[i] = static_cast<int32_t>(uint32_t(ch[r][i]) - uint32_t(ch[l][i]));
        return d;
    }
};

Signals MakeSignals(size_t channels, size_t n, size_t pad, int32_t amp, uint32_t seed)
{
    Signals s{pad, {}};
    std::mt19937 rng(seed);
    for (size_t c = 0; c < channels; ++c) {
        std::vector<int32_t> v(pad + n, 0);
        double ph = 0.3 * static_cast<double>(c);
        for (size_t i = 0; i < n; ++i) {
            ph += 0.05 + 0.01 * static_cast<double>(c);
            v[pad + i] = static_cast<int32_t>(amp * 0.7 * std::sin(ph)) + static_cast<int32_t>(rng() % 64) - 32;
        }
        s.ch.push_back(std::move(v));
    }
    return s;
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The expected decoder output: stored header, PCM, stored trailer.
std::vector<uint8_t> Expected(const Header& h, const std::vector<uint8_t>& pcm)
{
    return Concat(Concat(h.origHeader, pcm), h.origTrailer);
}

BlockSpec Coded(std::vector<int32_t> q, bool raFirst = false, bool js = false)
{
    BlockSpec b;
    b.q = std::move(q);
    b.raFirst = raFirst;
    b.jointStereo = js;
    b.s = {10};
    return b;
}

}  // namespace

// Mono, two frames (the last one short), a normal and a constant block, with
// stored header and trailer bytes: the output is the audio file byte for byte.
TEST(DecoderStreams, MonoWithHeaderAndTrailer)
{
    Header h;
    h.samples = 300;
    h.frameLength = 256;
    h.maxOrder = 2;
    h.origHeader = {'R', 'I', 'F', 'F', 1, 2, 3};
    h.origTrailer = {'t', 'a', 'i', 'l'};
    Signals s = MakeSignals(1, 300, 2, 8000, 1);
    std::fill(s.ch[0].begin() + 2 + 256, s.ch[0].end(), -7);  // frame 2 is constant
    StreamParams p;
    p.maxOrder = 2;
    std::vector<uint8_t> frames;
    PutNormalBlock(frames, p, s.at(0, 0), 256, Coded({-45, 20}));
    PutConstantBlock(frames, 16, -7);
    const std::vector<uint8_t> pcm = PcmBytes(s.body(), 16, false);
    const Outcome o = Decode(Concat(WriteHeader(h, StreamCrc(pcm)), frames));
    ASSERT_EQ(o.header, DecoderStatus::kOk);
    EXPECT_EQ(o.result, DecoderStatus::kOk);
    EXPECT_EQ(o.output, Expected(h, pcm));
}

// Three channels, joint stereo, no block switching: channels 0 and 1 are a
// pair (here with the difference in the right block, and in a later frame in
// the left block, both predicted from past differences), channel 2 is alone.
TEST(DecoderStreams, ThreeChannelJointStereoWithoutBlockSwitching)
{
    Header h;
    h.channels = 3;
    h.samples = 3 * 128;
    h.frameLength = 128;
    h.maxOrder = 3;
    h.jointStereo = true;
    h.resolution = 24;
    h.msbFirst = true;
    Signals s = MakeSignals(3, 3 * 128, 3, 2000000, 2);
    const std::vector<int32_t> d = s.diff(0, 1);
    StreamParams p;
    p.codedResolution = 24;
    p.maxOrder = 3;
    std::vector<uint8_t> f;
    // Frame 1: left plain, right = difference.
    PutNormalBlock(f, p, s.at(0, 0), 128, Coded({-50, 30, 2}));
    PutNormalBlock(f, p, d.data() + 3, 128, Coded({-20, 10, 0}, false, true));
    PutNormalBlock(f, p, s.at(2, 0), 128, Coded({-50, 30, 2}));
    // Frame 2: left = difference, right plain.
    PutNormalBlock(f, p, d.data() + 3 + 128, 128, Coded({-30, 5, 1}, false, true));
    PutNormalBlock(f, p, s.at(1, 128), 128, Coded({-52, 33, 0}));
    PutNormalBlock(f, p, s.at(2, 128), 128, Coded({-50, 30, 2}));
    // Frame 3: both plain; channel 2 a zero block.
    std::fill(s.ch[2].begin() + 3 + 256, s.ch[2].end(), 0);
    PutNormalBlock(f, p, s.at(0, 256), 128, Coded({-50, 30, 2}));
    PutNormalBlock(f, p, s.at(1, 256), 128, Coded({-50, 30, 2}));
    PutZeroBlock(f);
    const std::vector<uint8_t> pcm = PcmBytes(s.body(), 24, true);
    const Outcome o = Decode(Concat(WriteHeader(h, StreamCrc(pcm)), f));
    ASSERT_EQ(o.header, DecoderStatus::kOk);
    EXPECT_EQ(o.result, DecoderStatus::kOk);
    EXPECT_EQ(o.output, pcm);
}

// Block switching: any legal partition, pairs with a shared bs_info and
// independent channels (bit 31), the last frame shortened.
TEST(DecoderStreams, BlockSwitchingPartitionsAndIndependentPairs)
{
    for (uint8_t bsField : {uint8_t(1), uint8_t(2), uint8_t(3)}) {
        SCOPED_TRACE(int(bsField));
        Header h;
        h.channels = 2;
        h.frameLength = 512;
        h.samples = 512 + 512 + 200;
        h.maxOrder = 2;
        h.adaptiveOrder = true;
        h.jointStereo = true;
        h.bsField = bsField;
        Signals s = MakeSignals(2, h.samples, 2, 10000, 3);
        const std::vector<int32_t> d = s.diff(0, 1);
        StreamParams p;
        p.maxOrder = 2;
        p.adaptiveOrder = true;
        std::vector<uint8_t> f;
        // Frame 1, joint: root split, left half split again (128,128,256), and
        // with four bs_info bytes the first 128 split into 64 + 64 + (depth 4:
        // 32 + 32 with level 5).
        uint32_t bs = 0x40000000u | 0x20000000u;  // root, node 0 at depth 1
        std::vector<uint32_t> lens = {128, 128, 256};
        if (bsField >= 2) {
            bs |= 0x08000000u | 0x00800000u;   // depth 2 node 0, depth 3 node 0
            lens = {32, 32, 64, 128, 256};
            if (bsField == 3) {
                bs |= 0x00008000u;   // depth 4 node 0: 16 + 16
                lens = {16, 16, 32, 64, 128, 256};
            }
        }
        PutBsInfo(f, bsField, bs);
        size_t pos = 0;
        for (size_t k = 0; k < lens.size(); ++k) {
            const uint32_t n = lens[k];
            // The order field of short blocks is narrower: at most order 1 below 32.
            auto fit = [n](std::vector<int32_t> q) {
                q.resize(std::min<size_t>(q.size(), (size_t(1) << OrderBits(2, n)) - 1));
                return q;
            };
            if (k % 2 == 0) {
                PutNormalBlock(f, p, s.at(0, pos), n, Coded(fit({-40, 20})));
                PutNormalBlock(f, p, d.data() + 2 + pos, n, Coded(fit({-10, 3}), false, true));
            } else {
                PutNormalBlock(f, p, d.data() + 2 + pos, n, Coded(fit({-12}), false, true));
                PutNormalBlock(f, p, s.at(1, pos), n, Coded(fit({-41, 22})));
            }
            pos += n;
        }
        // Frame 2, independent: each channel its own bs_info with bit 31.
        PutBsInfo(f, bsField, 0xC0000000u);
        PutNormalBlock(f, p, s.at(0, 512), 256, Coded({-40, 20}));
        PutNormalBlock(f, p, s.at(0, 768), 256, Coded({-40}));
        PutBsInfo(f, bsField, 0x80000000u);
        PutNormalBlock(f, p, s.at(1, 512), 512, Coded({-40, 20}));
        // Frame 3 (200 samples), bs_info 0x60000000 (128, 128, 256): blocks
        // 128 and 72.
        PutBsInfo(f, bsField, 0x60000000u);
        PutNormalBlock(f, p, s.at(0, 1024), 128, Coded({-40, 20}));
        PutNormalBlock(f, p, s.at(1, 1024), 128, Coded({-40, 20}));
        PutNormalBlock(f, p, s.at(0, 1152), 72, Coded({-40, 20}));
        PutNormalBlock(f, p, s.at(1, 1152), 72, Coded({-40, 20}));
        const std::vector<uint8_t> pcm = PcmBytes(s.body(), 16, false);
        const Outcome o = Decode(Concat(WriteHeader(h, StreamCrc(pcm)), f));
        ASSERT_EQ(o.header, DecoderStatus::kOk);
        EXPECT_EQ(o.result, DecoderStatus::kOk);
        EXPECT_EQ(o.output, pcm);
    }
}

// Long-term prediction with lags at or beyond the block length, up to the
// largest the lag field holds at each rate, on short blocks (8, 16 and 32
// samples from block switching, a whole frame, a short last frame): the taps
// that reach before a block see zeros, and the stream decodes bit-exact.
TEST(DecoderStreams, LongTermLagsBeyondShortBlocks)
{
    struct Case {
        uint32_t rate;
        int maxLagIndex;  // all ones in the lag field
    };
    for (const Case& c : {Case{44100, 255}, Case{96000, 511}, Case{192000, 1023}}) {
        SCOPED_TRACE(c.rate);
        Header h;
        h.sampleRate = c.rate;
        h.frameLength = 64;
        h.samples = 64 + 64 + 20;
        h.maxOrder = 2;
        h.ltp = true;
        h.bsField = 1;
        Signals s = MakeSignals(1, h.samples, 2, 6000, 9);
        StreamParams p;
        p.maxOrder = 2;
        p.ltp = true;
        p.sampleRate = c.rate;
        // Start lag 4 (order 2): lag = lagIndex + 4.
        auto withLag = [](int lagIndex, std::initializer_list<int> gains) {
            BlockSpec b = Coded({-40, 20});
            b.ltp.enabled = true;
            b.ltp.lagIndex = lagIndex;
            std::copy(gains.begin(), gains.end(), b.ltp.gain);
            return b;
        };
        std::vector<uint8_t> f;
        // Frame 1: blocks 8, 8, 16, 32 with lags 4 (reach 6), 8 (the block
        // length), 14 (reach 16) and the largest.
        PutBsInfo(f, 1, 0x68800000u);
        PutNormalBlock(f, p, s.at(0, 0), 8, withLag(0, {3, -2, 12, -1, 4}));
        PutNormalBlock(f, p, s.at(0, 8), 8, withLag(4, {-8, 8, 15, 8, -8}));
        PutNormalBlock(f, p, s.at(0, 16), 16, withLag(10, {1, 0, 9, 0, -1}));
        PutNormalBlock(f, p, s.at(0, 32), 32, withLag(c.maxLagIndex, {2, 2, 5, 2, 2}));
        // Frame 2: one block of 64 whose lag 60 reaches 62 back.
        PutBsInfo(f, 1, 0);
        PutNormalBlock(f, p, s.at(0, 64), 64, withLag(56, {-3, 5, 14, 5, -3}));
        // Frame 3: the last 20 samples, the largest lag.
        PutBsInfo(f, 1, 0);
        PutNormalBlock(f, p, s.at(0, 128), 20, withLag(c.maxLagIndex, {0, -4, 15, 4, 0}));
        const std::vector<uint8_t> pcm = PcmBytes(s.body(), 16, false);
        const Outcome o = Decode(Concat(WriteHeader(h, StreamCrc(pcm)), f));
        ASSERT_EQ(o.header, DecoderStatus::kOk);
        EXPECT_EQ(o.result, DecoderStatus::kOk);
        EXPECT_EQ(o.output, pcm);
    }
}

TEST(DecoderStreams, BsInfoBlockLengths)
{
    uint32_t l[32];
    // A last frame of 1000 samples with N = 4096 and two halves: one block.
    ASSERT_EQ(BsInfoBlockLengths(0x40000000u, 4096, 1000, l), 1);
    EXPECT_EQ(l[0], 1000u);
    ASSERT_EQ(BsInfoBlockLengths(0x40000000u, 4096, 3000, l), 2);
    EXPECT_EQ(l[0], 2048u);
    EXPECT_EQ(l[1], 952u);
    // Every leaf at depth 5: 32 blocks of N / 32.
    ASSERT_EQ(BsInfoBlockLengths(0x7FFFFFFFu, 4096, 4096, l), 32);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(l[i], 128u);
    // Bits below an unsplit node are ignored.
    EXPECT_EQ(BsInfoBlockLengths(0x1FFFFFFFu, 4096, 4096, l), 1);
    // A tree that does not cover N (N not a multiple of 4 here), and one with
    // a block of length 0 before the end of the frame.
    EXPECT_EQ(BsInfoBlockLengths(0x70000000u, 1030, 1030, l), -1);
    EXPECT_EQ(BsInfoBlockLengths(0x7FFFFFFFu, 16, 16, l), -1);
    EXPECT_EQ(BsInfoBlockLengths(0x68000000u, 3, 3, l), -1);   // 0, 0, 0, 1
    // The same trees in a last frame they do cover: the blocks up to its end.
    ASSERT_EQ(BsInfoBlockLengths(0x70000000u, 1030, 500, l), 2);
    EXPECT_EQ(l[0], 257u);
    EXPECT_EQ(l[1], 243u);
    ASSERT_EQ(BsInfoBlockLengths(0x70000000u, 1030, 1028, l), 4);
    EXPECT_EQ(l[3], 257u);
    ASSERT_EQ(BsInfoBlockLengths(0x50000000u, 3, 1, l), 1);    // 1, then 0, 0 past the end
    EXPECT_EQ(l[0], 1u);
}

// A frame length that is not a multiple of 2^depth: the halves of a split
// node round down, so a full frame's tree may not cover it, but a short last
// frame that the blocks reach decodes.
TEST(DecoderStreams, BsInfoOfAnOddFrameLengthInTheLastFrame)
{
    Header h;
    h.frameLength = 1030;
    h.samples = 1030 + 500;
    h.bsField = 1;
    Signals s = MakeSignals(1, h.samples, 0, 3000, 10);
    StreamParams p;
    std::vector<uint8_t> f;
    PutBsInfo(f, 1, 0x40000000u);  // 515 + 515
    PutNormalBlock(f, p, s.at(0, 0), 515, Coded({}));
    PutNormalBlock(f, p, s.at(0, 515), 515, Coded({}));
    PutBsInfo(f, 1, 0x70000000u);  // 257, 257, 257, 257: the first two reach 500
    PutNormalBlock(f, p, s.at(0, 1030), 257, Coded({}));
    PutNormalBlock(f, p, s.at(0, 1287), 243, Coded({}));
    const std::vector<uint8_t> pcm = PcmBytes(s.body(), 16, false);
    const Outcome o = Decode(Concat(WriteHeader(h, StreamCrc(pcm)), f));
    ASSERT_EQ(o.header, DecoderStatus::kOk);
    EXPECT_EQ(o.result, DecoderStatus::kOk);
    EXPECT_EQ(o.output, pcm);
}

// Random access: unit sizes in the frames (ra_flag 1) are skipped, a table in
// the header (ra_flag 2) is read past; the first block of every channel in a
// random-access frame is progressive. Also chan_config, aux data, table 3
// and a channel sort.
TEST(DecoderStreams, RandomAccessAndHeaderOptions)
{
    for (uint8_t raFlag : {uint8_t(0), uint8_t(1), uint8_t(2)}) {
        SCOPED_TRACE(int(raFlag));
        Header h;
        h.channels = 3;
        h.frameLength = 64;
        h.samples = 64 * 5;
        h.maxOrder = 4;
        h.coefTable = 3;
        h.randomAccess = 2;
        h.raFlag = raFlag;
        h.raTable = {11, 22, 33};
        h.chanConfig = true;
        h.auxData = true;
        h.aux = {9, 8, 7, 6, 5};
        h.chanSort = true;
        h.chanPos = {2, 0, 1};  // decoded channel i goes to output channel chanPos[i]
        Signals s = MakeSignals(3, h.samples, 4, 1000, 4);
        StreamParams p;
        p.maxOrder = 4;
        p.coefTable = 3;
        std::vector<uint8_t> f;
        for (uint32_t fr = 0; fr < 5; ++fr) {
            const bool ra = fr % 2 == 0;
            if (ra && raFlag == 1)
                PutBe(f, 0xDEADBEEF, 4);
            for (size_t c = 0; c < 3; ++c)
                PutNormalBlock(f, p, s.at(c, fr * 64), 64, Coded({-64, 63, -3, 5}, ra));
        }
        // Output order: output channel chanPos[i] holds decoded channel i.
        std::vector<std::vector<int32_t>> out(3);
        const auto body = s.body();
        for (size_t i = 0; i < 3; ++i)
            out[h.chanPos[i]] = body[i];
        const std::vector<uint8_t> pcm = PcmBytes(out, 16, false);
        const Outcome o = Decode(Concat(WriteHeader(h, StreamCrc(pcm)), f));
        ASSERT_EQ(o.header, DecoderStatus::kOk);
        EXPECT_EQ(o.result, DecoderStatus::kOk);
        EXPECT_EQ(o.output, pcm);
    }
}

TEST(DecoderStreams, CrcResults)
{
    Header h;
    h.samples = 64;
    h.frameLength = 64;
    h.resolution = 8;
    Signals s = MakeSignals(1, 64, 0, 100, 5);
    StreamParams p;
    p.codedResolution = 8;
    std::vector<uint8_t> f;
    PutNormalBlock(f, p, s.at(0, 0), 64, Coded({}));
    const std::vector<uint8_t> pcm = PcmBytes(s.body(), 8, false);
    // Wrong stored CRC: the output is complete and the mismatch reported.
    Outcome o = Decode(Concat(WriteHeader(h, StreamCrc(pcm) ^ 1), f));
    EXPECT_EQ(o.result, DecoderStatus::kCrcMismatch);
    EXPECT_EQ(o.output, pcm);
    // No CRC in the stream: never a mismatch.
    h.crcEnabled = false;
    o = Decode(Concat(WriteHeader(h, 0), f));
    EXPECT_EQ(o.result, DecoderStatus::kOk);
    EXPECT_EQ(o.output, pcm);
}

// A stream taken out of an MP4 file: sample count, header and trailer come
// from the container; without that information the trailer is missing.
TEST(DecoderStreams, ExternalHeaderAndTrailer)
{
    testsupport::TempDir dir;
    const std::string source = dir.file("source.mp4");
    std::vector<uint8_t> src(100);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<uint8_t>(i);
    testsupport::WriteFileBytes(source, src);
    Header h;
    h.samples = 50;
    h.samplesOutside = true;
    h.partsOutside = true;
    Signals s = MakeSignals(1, 50, 0, 1000, 8);
    StreamParams p;
    std::vector<uint8_t> f;
    PutNormalBlock(f, p, s.at(0, 0), 50, Coded({}));
    const std::vector<uint8_t> pcm = PcmBytes(s.body(), 16, false);
    const std::vector<uint8_t> stream = Concat(WriteHeader(h, StreamCrc(pcm)), f);
    DecoderExternalInfo ext;
    ext.totalSamples = 50;
    ext.sourceFile = source;
    ext.headerOffset = 10;
    ext.headerSize = 5;
    ext.trailerOffset = 90;
    ext.trailerSize = 3;
    const Outcome o = Decode(stream, &ext);
    ASSERT_EQ(o.header, DecoderStatus::kOk);
    EXPECT_EQ(o.result, DecoderStatus::kOk);
    EXPECT_EQ(o.output, Concat(Concat({10, 11, 12, 13, 14}, pcm), {90, 91, 92}));
    // Without the container's information the samples are unknown.
    EXPECT_EQ(Decode(stream).header, DecoderStatus::kNotAlsStream);
    // With the count in the stream but the parts outside, the trailer cannot
    // be found: the stream is reported as damaged after its last frame.
    h.samplesOutside = false;
    const Outcome missing = Decode(Concat(WriteHeader(h, StreamCrc(pcm)), f));
    ASSERT_EQ(missing.header, DecoderStatus::kOk);
    EXPECT_EQ(missing.result, DecoderStatus::kDamaged);
    EXPECT_EQ(missing.output, pcm);
}

// A stream without samples still gets its stored header and trailer written.
TEST(DecoderStreams, NoSamplesKeepsHeaderAndTrailer)
{
    Header h;
    h.samples = 0;
    h.origHeader = {1, 2, 3};
    h.origTrailer = {4, 5};
    const Outcome o = Decode(WriteHeader(h, StreamCrc({})));
    ASSERT_EQ(o.header, DecoderStatus::kOk);
    EXPECT_EQ(o.result, DecoderStatus::kOk);
    EXPECT_EQ(o.output, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
}

// Damaged streams: the frame that cannot be decoded fails as damaged (not as
// a write failure), what was decoded before stays written, nothing hangs.
TEST(DecoderStreams, DamagedStreamCorpus)
{
    Header h;
    h.channels = 2;
    h.samples = 3 * 64;
    h.frameLength = 64;
    h.maxOrder = 2;
    h.jointStereo = true;
    h.bsField = 1;
    h.origHeader = {'h', 'd', 'r'};
    h.origTrailer = {'t'};
    Signals s = MakeSignals(2, h.samples, 2, 5000, 6);
    StreamParams p;
    p.maxOrder = 2;
    auto frame = [&](uint32_t fr, uint32_t bs) {
        std::vector<uint8_t> f;
        PutBsInfo(f, 1, bs);
        PutNormalBlock(f, p, s.at(0, fr * 64), 64, Coded({-40, 10}));
        PutNormalBlock(f, p, s.at(1, fr * 64), 64, Coded({-40, 10}));
        return f;
    };
    const std::vector<uint8_t> pcm = PcmBytes(s.body(), 16, false);
    const std::vector<uint8_t> head = WriteHeader(h, StreamCrc(pcm));
    const std::vector<uint8_t> f1 = frame(0, 0), f2 = frame(1, 0), f3 = frame(2, 0);
    const std::vector<uint8_t> good = Concat(Concat(Concat(head, f1), f2), f3);
    ASSERT_EQ(Decode(good).result, DecoderStatus::kOk);
    const size_t frameBytes = pcm.size() / 3;
    const std::vector<uint8_t> twoFrames = Concat(h.origHeader, std::vector<uint8_t>(pcm.begin(), pcm.begin() + static_cast<long>(2 * frameBytes)));

    struct Case {
        const char* name;
        std::vector<uint8_t> stream;
        int64_t frame;  // failing frame (1 = first)
    };
    std::vector<uint8_t> zeroLen = Concat(Concat(head, f1), f2);
    PutBsInfo(zeroLen, 1, 0x7F000000u);  // depth 3 blocks of 8: fine for N = 64
    std::vector<uint8_t> cases3 = Concat(Concat(head, f1), f2);
    cases3.push_back(0x00);  // bs_info 0 then a block cut off: file ends
    const Case cases[] = {
        {"file ends inside the third frame", std::vector<uint8_t>(good.begin(), good.end() - 3), 3},
        {"file ends after two frames", Concat(Concat(head, f1), f2), 3},
        {"file ends after a bs_info", cases3, 3},
        {"blocks of a frame cut off after bs_info splits", zeroLen, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = Decode(c.stream);
        ASSERT_EQ(o.header, DecoderStatus::kOk);
        EXPECT_EQ(o.result, DecoderStatus::kDamaged);
        EXPECT_EQ(o.kind, kErrorDamaged);
        EXPECT_EQ(o.damagedFrame, c.frame);
        EXPECT_EQ(o.output, twoFrames);
    }

    // An output that refuses the bytes (a full disk): the decoded audio is
    // smaller than the output's buffer, so the refusal shows only when the
    // buffer is handed over, at the end or at the damaged frame; either way
    // the run fails as a write failure, not as success or as damage.
    for (const auto& [name, stream] : {std::pair{"whole stream", good}, std::pair{"damaged stream", zeroLen}}) {
        SCOPED_TRACE(name);
        const Outcome o = Decode(stream, nullptr, "/dev/full");
        EXPECT_EQ(o.result, DecoderStatus::kWriteFailed);
        EXPECT_EQ(o.kind, kErrorWrite);
    }
}

// A header that promises more bytes than the file holds is not a usable
// stream; one whose aux data are cut short fails to open as damaged.
TEST(DecoderStreams, DamagedHeaderPart)
{
    Header h;
    h.samples = 10;
    h.origHeader = {1, 2, 3, 4};
    const std::vector<uint8_t> head = WriteHeader(h, 0);
    EXPECT_EQ(Decode(std::vector<uint8_t>(head.begin(), head.begin() + 32)).header, DecoderStatus::kNotAlsStream);
    h.crcEnabled = false;
    h.auxData = true;
    h.aux = std::vector<uint8_t>(100, 0);
    std::vector<uint8_t> cut = WriteHeader(h, 0);
    cut.resize(cut.size() - 50);  // aux data cut short
    const Outcome o = Decode(cut);
    ASSERT_EQ(o.header, DecoderStatus::kOk);
    EXPECT_EQ(o.result, DecoderStatus::kDamaged);
    EXPECT_EQ(o.damagedFrame, 0);
}

// A bs_info that gives blocks of length 0 or does not cover the frame.
TEST(DecoderStreams, DamagedBsInfo)
{
    for (uint32_t N : {16u, 1030u}) {
        SCOPED_TRACE(N);
        Header h;
        h.samples = N;
        h.frameLength = N;
        h.bsField = 3;
        std::vector<uint8_t> f;
        PutBsInfo(f, 3, N == 16 ? 0x7FFFFFFFu : 0x70000000u);
        for (int i = 0; i < 40; ++i)
            PutZeroBlock(f);
        const Outcome o = Decode(Concat(WriteHeader(h, 0), f));
        EXPECT_EQ(o.result, DecoderStatus::kDamaged);
        EXPECT_EQ(o.damagedFrame, 1);
    }
}
