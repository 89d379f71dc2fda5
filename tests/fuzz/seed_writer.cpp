// Writes the seed corpora of the fuzz targets that take encoder output other
// than whole ALS streams: MP4 files (from the ALS seeds), masked-LZ code
// bits, BGMC blocks and float difference data, in the input layouts of
// fuzz_entries.h. Used by tests/fuzz/make_seeds.sh:
//   fuzz_seed_writer CORPUS_DIR
// reads CORPUS_DIR/decoder/*.als and writes CORPUS_DIR/{mp4,mlz,bgmc,float}/.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/byte_stream.h"
#include "codec/core/bit_writer.h"
#include "codec/tools/bgmc_residuals.h"
#include "codec/tools/float_coder.h"
#include "codec/tools/mlz_coder.h"
#include "mp4/als_mp4_convert.h"
#include "mp4/mp4a_writer.h"

namespace fs = std::filesystem;

namespace {

// Turns the output of the program's own encoders into fuzz inputs packed in the byte layouts that
// the entry functions parse. main creates the output directories and runs the four writers in a
// fixed order. The MP4 writer works from ALS streams that must already be there, while the other
// three generate their samples. Those three draw from one generator state that starts at a
// constant, so adding, dropping or reordering a draw changes the random seeds written after it.
uint32_t g_seed = 12345;
// One step of a linear congruential generator modulo 2^32. The low byte is dropped because the low
// bits of such a generator repeat after very short periods, which leaves results from 0 to 2^24 -
// 1. The first call moves the state from 12345 to 3554416254 and returns 13884438.
uint32_t Random()
{
    g_seed = g_seed * 1103515245u + 12345u;
    return g_seed >> 8;
}

void Save(const fs::path& file, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// High byte first, the order CPrefix::Be16 reads: 300 becomes 01 2C. Only the low 16 bits are
// kept, so larger values must not be passed.
void PutBe16(std::vector<uint8_t>& v, uint32_t x)
{
    v.push_back(static_cast<uint8_t>(x >> 8));
    v.push_back(static_cast<uint8_t>(x));
}

// Appends `bits` bits of `src` (MSB first) to a bit string.
struct BitString {
    // Holds bits / 8 bytes, rounded up; unused low bits of the last byte stay zero.
    std::vector<uint8_t> bytes;
    size_t bits = 0;
    void Append(const uint8_t* src, size_t count)
    {
        for (size_t i = 0; i < count; ++i) {
            const int bit = (src[i >> 3] >> (7 - (i & 7))) & 1;
            // A zeroed byte is opened only at a byte boundary, so the OR below has a clean byte to
            // set its bit in. Appending 11 bits and then 5 fills exactly two bytes, with no
            // padding between the two pieces.
            if ((bits & 7) == 0)
                bytes.push_back(0);
            bytes.back() |= static_cast<uint8_t>(bit << (7 - (bits & 7)));
            ++bits;
        }
    }
};

// MP4 files wrapping an ALS seed: the stream header as decoder specific
// information and the rest in samples of a few hundred bytes.
void WriteMp4Seeds(const fs::path& dir, const fs::path& alsDir)
{
    std::vector<fs::path> streams;
    for (const auto& e : fs::directory_iterator(alsDir))
        streams.push_back(e.path());
    std::sort(streams.begin(), streams.end());
    const char* picks[] = {"default.als", "ra_each.als", "float_f1.als", "mcc.als"};
    // Counts only the files actually opened, so a missing source shifts the options of those after
    // it. With all four present, the second file gets use64 and the last two get the header,
    // trailer and auxiliary data.
    int variant = 0;
    for (const char* pick : picks) {
        const fs::path source = alsDir / pick;
        if (!fs::exists(source))
            continue;
        std::ifstream in(source, std::ios::binary);
        std::vector<uint8_t> als((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const uint32_t headerBytes = std::min<uint32_t>(static_cast<uint32_t>(als.size()), 64);
        const fs::path out = dir / (fs::path(pick).stem().string() + ".mp4");
        NAlsImf::CFileWriter file;
        if (!file.Open(out.string().c_str()))
            continue;
        NAlsImf::CMp4aWriter writer;
        writer.fixedCreationTime = 3000000000u;
        const bool use64 = variant == 1;
        const bool oafi = variant >= 2;
        writer.Open(&file, 8000, 2, 16, oafi ? 1 : 0, als.data(), headerBytes, use64, oafi);
        if (oafi) {
            const uint8_t header[12] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
            writer.WriteHeaderData(header, sizeof header);
        }
        // A stream of 1000 bytes gives samples at 64, 364, 664 and 964, the last one 36 bytes
        // long.
        for (size_t at = headerBytes; at < als.size(); at += 300) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(300, als.size() - at));
            writer.WriteSample(als.data() + at, n, 256, at == headerBytes || variant == 3);
        }
        if (oafi) {
            const uint8_t trailer[6] = {'L', 'I', 'S', 'T', 0, 0};
            writer.WriteTrailerData(trailer, sizeof trailer);
            writer.WriteAuxData(trailer, 2);
        }
        // The writer was given a pointer to file, so it has to finish before file is closed.
        writer.Close();
        file.Close();
        ++variant;
    }
    // MP4 files made by the conversion itself.
    const char* converted[] = {"default.als", "ra_each.als", "ra_header.als", "float_f1.als",
                               "bgmc.als", "ltp.als"};
    int mode = 0;
    for (const char* pick : converted) {
        const fs::path source = alsDir / pick;
        if (!fs::exists(source))
            continue;
        NAlsImf::Mp4ConversionParams params;
        params.inputFile = source.string();
        // The prefix keeps these files from overwriting those written above from the same sources.
        params.outputFile = (dir / ("conv_" + fs::path(pick).stem().string() + ".mp4")).string();
        // Alternates 0 and 1 over the sources found.
        params.rauSizeMode = static_cast<int16_t>(mode % 2);
        if (NAlsImf::ConvertAlsToMp4(params) != NAlsImf::A2MERR_NONE)
            std::fprintf(stderr, "conversion of %s failed\n", pick);
        ++mode;
    }
}

// Masked-LZ: blocks of bytes with masks, encoded by one coder in sequence.
void WriteMlzSeeds(const fs::path& dir)
{
    for (int seed = 0; seed < 6; ++seed) {
        // A fresh coder per file matches the target, which resets its coder for each input. Within
        // a file the dictionary carries on from block to block on both sides.
        CMlzCoder coder;
        const int blocks = 1 + seed % 4;
        std::vector<uint8_t> file;
        // Placeholder, replaced once the number of blocks that were really encoded is known.
        file.push_back(static_cast<uint8_t>(blocks - 1));
        BitString bits;
        std::vector<size_t> counts;
        for (int b = 0; b < blocks; ++b) {
            // At most 4000 bytes, below the target's modulus of 20000, so the count is read back
            // unchanged.
            const size_t count = seed == 5 ? 4000 : 50 + static_cast<size_t>(Random() % 1500);
            std::vector<uint8_t> bytes(count), masks(count);
            for (size_t i = 0; i < count; ++i) {
                // Seeds 0 and 1 repeat the ramp 0, 3, ... 18. Later seeds draw from a range that
                // widens with the seed, 0 to 40 for seed 2 and 0 to 100 for seed 5.
                bytes[i] = static_cast<uint8_t>(seed < 2 ? (i % 7) * 3 : Random() % (seed * 20 + 1));
                masks[i] = static_cast<uint8_t>(1 + (seed < 3 ? 7 : Random() % 8));
            }
            std::vector<uint8_t> out(count * 2 + 64);
            const size_t limit = (out.size() - 8) * 8;
            const size_t used = coder.Encode(bytes.data(), masks.data(), count, out.data(), limit);
            // Reaching the limit counts as not fitting. The loop ends instead of skipping the
            // block, because later blocks would depend on dictionary entries the decoder never
            // saw.
            if (used >= limit)
                break;
            // Joined at bit level, since the target decodes all blocks with one reader and does
            // not realign between them.
            bits.Append(out.data(), used);
            counts.push_back(count);
        }
        file[0] = static_cast<uint8_t>(counts.size() - 1);
        for (size_t c : counts)
            PutBe16(file, static_cast<uint32_t>(c));
        file.insert(file.end(), bits.bytes.begin(), bits.bytes.end());
        Save(dir / ("mlz_" + std::to_string(seed) + ".bin"), file);
    }
}

// BGMC: residual blocks of several lengths and spreads.
void WriteBgmcSeeds(const fs::path& dir)
{
    const int32_t lengths[] = {8, 64, 256, 1000, 2048, 17};
    int index = 0;
    for (int32_t length : lengths) {
        for (int subBlocks : {1, 4, 8}) {
            // Leaves 14 files: lengths 8 and 17 pass only with one sub-block, the other four
            // lengths with 1, 4 and 8.
            if (length % subBlocks != 0 || length / subBlocks < 4)
                continue;
            const bool high = index % 2 == 1;
            const int start = index % 3 == 2 ? 3 : 0;
            const double spread = 4.0 * (1 + index % 5) * (1 + index % 3);
            std::vector<int32_t> r(static_cast<size_t>(length));
            // Uniform values within plus or minus spread, with about one in 16 stretched 40 times
            // to give outliers.
            for (int32_t& v : r)
                v = static_cast<int32_t>(std::lround((int(Random() % 2001) - 1000) / 1000.0 * spread *
                                                     (Random() % 16 == 0 ? 40 : 1)));
            int32_t s[8], sx[8];
            for (int j = 0; j < subBlocks; ++j) {
                s[j] = static_cast<int32_t>(1 + (index + j) % 6);
                sx[j] = static_cast<int32_t>((index * 3 + j) % 16);
            }
            std::vector<uint8_t> buf(static_cast<size_t>(length) * 8 + 1024);
            CBitWriter w;
            w.Start(buf.data(), buf.size());
            BgmcWriteSubBlockParams(w, s, sx, subBlocks, high);
            BgmcEncodeResiduals(r.data(), start, s, sx, length, subBlocks, w);
            const size_t bytes = w.Finish();
            std::vector<uint8_t> file;
            PutBe16(file, static_cast<uint32_t>(length - 1));
            // Bit 0 is always set because the parameters above are written in the partition
            // syntax. File 5 has high resolution and start 3, giving 1 + 2 + 12 = 15.
            file.push_back(static_cast<uint8_t>(1 | (high ? 2 : 0) | (start << 2)));
            file.insert(file.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(bytes));
            Save(dir / ("bgmc_" + std::to_string(index) + ".bin"), file);
            ++index;
        }
    }
}

// Copying the bytes avoids the undefined behaviour of reading a float through an integer pointer;
// 1.0f gives 0x3F800000.
uint32_t FloatBits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// Float difference data of two frames, with the integer parts the encoder
// chose, in the layout of the float target. The target loads the same
// integer parts for every frame, so the second frame codes the first one's
// samples again, without random access: it is a real frame that decodes
// with the state the first one left (previous factor and shift, the
// masked-LZ dictionary).
void WriteFloatSeeds(const fs::path& dir)
{
    struct Case { int channels, N, acfMode; float gain; bool mlz; int kind; };
    const Case cases[] = {{1, 64, 0, 0.0f, false, 0}, {2, 128, 1, 0.0f, true, 1},
                          {2, 96, 2, 0.0f, true, 2},  {1, 200, 3, 1.5f, true, 3},
                          {3, 50, 1, 0.0f, false, 4}, {1, 128, 1, 0.0f, true, 5}};
    int index = 0;
    for (const Case& c : cases) {
        CFloat enc(c.channels, c.N, 24);
        std::vector<std::vector<int32_t>> ints(static_cast<size_t>(c.channels),
                                               std::vector<int32_t>(static_cast<size_t>(c.N)));
        // These point into the rows of ints, which must not be resized while the encoder uses
        // them.
        std::vector<int32_t*> ptrs;
        for (auto& v : ints)
            ptrs.push_back(v.data());
        std::vector<std::vector<uint32_t>> samples(static_cast<size_t>(c.channels),
                                                   std::vector<uint32_t>(static_cast<size_t>(c.N)));
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < c.N; ++i) {
                // Kinds 0 and 1 keep this plain sine.
                float x = std::sin(0.05f * float(i) * float(ch + 1)) * 0.5f;
                // Snaps to multiples of 1/32768, so 0.3 becomes 9830/32768.
                if (c.kind == 2)
                    x = std::round(x * 32768.0f) / 32768.0f;
                // Multiples of 0.001 scaled by 1.5, the same factor this case passes as gain.
                if (c.kind == 3)
                    x = std::round(x * 1000.0f) / 1000.0f * 1.5f;
                if (c.kind == 4 && i % 5 == 0)
                    x = 0.0f;
                if (c.kind == 5)
                    x = float(Random() % 100000) * 1e-5f - 0.5f;
                samples[size_t(ch)][size_t(i)] = FloatBits(x);
            }
        std::vector<uint8_t> file;
        std::vector<std::vector<uint8_t>> frames;
        std::vector<std::vector<int32_t>> firstInts;
        for (int frame = 0; frame < 2; ++frame) {
            for (int ch = 0; ch < c.channels; ++ch)
                std::copy(samples[size_t(ch)].begin(), samples[size_t(ch)].end(), enc.FloatSamples()[ch]);
            const bool ra = frame == 0;
            enc.PrepareFrame(ptrs.data(), c.N, ra, c.acfMode, c.gain, c.mlz);
            enc.ComputeDifferences(ptrs.data(), c.N);
            const uint32_t size = enc.WriteDifferences(c.N, ra, c.mlz);
            // Copied out at once, before the next frame is written by the same encoder.
            frames.emplace_back(enc.OutputBuffer(), enc.OutputBuffer() + size);
            // The file stores one set of integer parts for both frames, so the second frame
            // decodes properly only if its parts equal the first's. A difference is reported, and
            // the file is still written.
            if (frame == 0)
                firstInts = ints;
            else if (ints != firstInts)
                std::fprintf(stderr, "float seed %d: the second frame has other integer parts\n", index);
        }
        file.push_back(static_cast<uint8_t>(c.channels - 1));
        // Frame length, then N. Both are c.N: for 64 the target computes 63 % 64 + 1 = 64.
        PutBe16(file, static_cast<uint32_t>(c.N - 1));
        PutBe16(file, static_cast<uint32_t>(c.N - 1));
        // Bits 1 to 3 stay clear, so the target reads the second frame without random access, as
        // it was encoded.
        file.push_back(static_cast<uint8_t>(index & 1));
        for (const auto& ch : firstInts)
            for (int32_t y : ch) {
                // The low 24 bits of the two's complement value: -2 is stored as FF FF FE, and the
                // target extends the sign again.
                const uint32_t v = static_cast<uint32_t>(y) & 0xFFFFFFu;
                file.push_back(static_cast<uint8_t>(v >> 16));
                file.push_back(static_cast<uint8_t>(v >> 8));
                file.push_back(static_cast<uint8_t>(v));
            }
        for (const auto& f : frames) {
            PutBe16(file, static_cast<uint32_t>(f.size()));
            file.insert(file.end(), f.begin(), f.end());
        }
        Save(dir / ("float_" + std::to_string(index) + ".bin"), file);
        ++index;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    for (const char* d : {"mp4", "mlz", "bgmc", "float"})
        fs::create_directories(root / d);
    // The decoder directory is not created here; if it is missing, the directory iterator throws
    // and the run ends.
    WriteMp4Seeds(root / "mp4", root / "decoder");
    WriteMlzSeeds(root / "mlz");
    WriteBgmcSeeds(root / "bgmc");
    WriteFloatSeeds(root / "float");
    return 0;
}
