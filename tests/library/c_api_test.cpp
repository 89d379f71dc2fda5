// The C interface of libtessaro: streams identical to the program's, decoding
// (whole, frame by frame, seeking, callbacks), whole-file round trips, and the
// refusals with their statuses.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "library_fixtures.h"
#include "test_support.h"
#include "tessaro/tessaro.h"

namespace {

using libfixtures::AudioFile;
using libfixtures::Signal;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

// ---- helpers ----------------------------------------------------------------

struct Memory {
    // MemoryWrite appends here and MemoryRead copies out of here, so one object can collect an
    // encoded stream or serve one to a decoder.
    std::vector<uint8_t> bytes;
    // Position in bytes, moved by MemoryRead and MemorySeek. MemoryWrite leaves it alone and
    // appends at the end whatever its value.
    size_t at = 0;
};

int64_t MemoryRead(void* user, void* buffer, size_t size) {
    Memory* m = static_cast<Memory*>(user);
    // The inner minimum keeps the unsigned subtraction from wrapping when a seek has gone past the
    // end: with 10 bytes and a position of 12 it gives 10 - 10 = 0, reported as a read of no
    // bytes. Near the end the read is short: position 8 and size 4 give 2.
    const size_t n = std::min(size, m->bytes.size() - std::min(m->at, m->bytes.size()));
    std::memcpy(buffer, m->bytes.data() + m->at, n);
    m->at += n;
    return static_cast<int64_t>(n);
}

// Returns the new position counted from the start, or -1 with the position unchanged.
int64_t MemorySeek(void* user, int64_t offset, int whence) {
    Memory* m = static_cast<Memory*>(user);
    // 0 counts from the start, 1 from the current position, and every other value from the end.
    // With 10 bytes, offset -4 and whence 2 give position 6.
    const int64_t base = whence == 0 ? 0 : whence == 1 ? static_cast<int64_t>(m->at) : static_cast<int64_t>(m->bytes.size());
    // Only positions before the start are refused. One past the end is accepted, and the clamp in
    // MemoryRead then yields no bytes.
    if (base + offset < 0) return -1;
    m->at = static_cast<size_t>(base + offset);
    return static_cast<int64_t>(m->at);
}

// Returning 0 tells the caller that the whole block was taken. Everything is appended in call
// order, so the bytes form the stream only if the writer never goes back.
int MemoryWrite(void* user, const void* buffer, size_t size) {
    Memory* m = static_cast<Memory*>(user);
    const uint8_t* b = static_cast<const uint8_t*>(buffer);
    m->bytes.insert(m->bytes.end(), b, b + size);
    return 0;
}

// Encodes the file's samples through an encoder on `path`, or into `sink`
// when it is not null.
tessaro_status EncodeSamples(const Signal& s, const AudioFile& file, int fileType, const tessaro_encode_options& o,
                             const std::string& path, Memory* sink = nullptr, std::string* message = nullptr) {
    // The format comes from the same signal and file as the samples, so the header and the
    // declared channels, rate and width belong together.
    const tessaro_format format = libfixtures::FormatOf(s, file, fileType);
    tessaro_encoder* enc = nullptr;
    char text[256] = "";
    tessaro_status st;
    // A sink takes precedence: the path is then not looked at, and callers pass an empty one.
    if (sink != nullptr) {
        tessaro_writer writer{sink, MemoryWrite};
        st = tessaro_encoder_open_writer(&writer, &format, &o, &enc, text, sizeof text);
    } else {
        st = tessaro_encoder_open(path.c_str(), &format, &o, &enc, text, sizeof text);
    }
    // After a failed open there is no encoder to ask for its message, so the text comes from the
    // buffer handed to the open call.
    if (st != TESSARO_OK) {
        if (message) *message = text;
        return st;
    }
    // In two calls, to cover appending.
    const size_t half = s.frames / 2;
    // Counts are in frames while the vectors hold interleaved samples, so the second call starts
    // at half * channels. For 4 channels and 3000 frames, half is 1500 and the second call starts
    // at element 6000. Subtracting half from the total gives an odd frame to the second call.
    if (s.isFloat) {
        const std::vector<float> v = libfixtures::FloatSamples(s);
        st = tessaro_encoder_write_float(enc, v.data(), half);
        if (st == TESSARO_OK) st = tessaro_encoder_write_float(enc, v.data() + half * s.channels, s.frames - half);
    } else {
        const std::vector<int32_t> v = libfixtures::IntSamples(s);
        st = tessaro_encoder_write_int32(enc, v.data(), half);
        if (st == TESSARO_OK) st = tessaro_encoder_write_int32(enc, v.data() + half * s.channels, s.frames - half);
    }
    // Finishing is skipped after a failed write, so the first error is the one returned.
    if (st == TESSARO_OK) st = tessaro_encoder_finish(enc);
    // The message belongs to the encoder and has to be copied before the close below. Closing
    // happens on success and on failure alike.
    if (message) *message = tessaro_encoder_message(enc);
    tessaro_encoder_close(enc);
    return st;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. The test goes on
// after a failed open, so callers check the result for null themselves. They also own the decoder
// and must close it.
tessaro_decoder* OpenDecoder(const std::string& path) {
    tessaro_decoder* dec = nullptr;
    char text[256] = "";
    EXPECT_EQ(tessaro_decoder_open(path.c_str(), &dec, text, sizeof text), TESSARO_OK) << text;
    return dec;
}

// Reads until a call fails or delivers nothing. The chunk is in frames, the result in interleaved
// samples. The status of the ending call goes to last: TESSARO_OK means that the stream simply ran
// out, anything else is the error that stopped it.
std::vector<int32_t> ReadAllInt32(tessaro_decoder* dec, size_t chunk, tessaro_status* last = nullptr) {
    tessaro_info info;
    tessaro_decoder_info(dec, &info);
    std::vector<int32_t> all;
    std::vector<int32_t> buffer(chunk * info.channels);
    for (;;) {
        size_t got = 0;
        const tessaro_status st = tessaro_decoder_read_int32(dec, buffer.data(), chunk, &got);
        // Appended before the status is looked at, so samples delivered together with an error are
        // kept too.
        all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got * info.channels));
        if (st != TESSARO_OK || got == 0) {
            if (last) *last = st;
            return all;
        }
    }
}

// Tests for presence only; the file need not be readable.
bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Files in `dir` other than `keep`.
std::vector<std::string> Leftovers(const std::string& dir, const std::vector<std::string>& keep) {
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    // The null check in the condition makes a directory that cannot be opened come out as an empty
    // list.
    for (dirent* e; d && (e = readdir(d));) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        // Names in keep need not exist. SameStream lists both in.wav and in.aif although a case
        // writes just one of them.
        if (std::find(keep.begin(), keep.end(), name) == keep.end()) out.push_back(name);
    }
    if (d) closedir(d);
    return out;
}

// ---- streams as the program writes them ------------------------------------

struct StreamCase {
    // Becomes the test's name suffix, so it must be unique in the list and made of characters
    // GoogleTest accepts there.
    const char* name;
    Signal signal;
    // Must describe the same settings as the function below. The test compares the two results
    // byte for byte, so a change to one needs the matching change to the other.
    const char* arguments;   // the program's options
    // Called on options that have already been initialised, so it sets only what differs from the
    // defaults.
    std::function<void(tessaro_encode_options&)> set;
    // Picks the input container and its file name, and the type declared to the sample encoder. It
    // stands last so that WAVE cases can leave it out.
    int fileType = TESSARO_FILE_WAVE;
};

// Each case gets its own copy of a signal. The signals vary the channel count, the width and the
// sample type, so the options are tried on more than 16-bit stereo.
std::vector<StreamCase> StreamCases() {
    Signal stereo;
    Signal quad{4, 48000, 24, 3000};
    Signal mono8{1, 8000, 8, 4000};
    Signal floats{2, 44100, 32, 3000, true};
    return {
        {"Defaults", stereo, "", [](tessaro_encode_options&) {}},
        {"Preset7", stereo, "-7", [](tessaro_encode_options& o) { o.preset7 = 1; }},
        {"Preset7WithOrderAndLevel", stereo, "-7 -o20 -g2",
         [](tessaro_encode_options& o) {
             // The preset is combined with explicit values here, which checks that the library
             // settles the two the same way as the program does for -7 -o20 -g2.
             o.preset7 = 1;
             o.order = 20;
             o.block_switching = 2;
         }},
        {"Tools", stereo, "-a -b -g3 -p -o20 -n2048",
         [](tessaro_encode_options& o) {
             o.adaptive = o.bgmc = o.ltp = 1;
             o.block_switching = 3;
             o.order = 20;
             o.frame_length = 2048;
         }},
        {"RandomAccessInHeader", stereo, "-r1 -u1 -l -e",
         [](tessaro_encode_options& o) {
             o.random_access = 1;
             o.ra_location = 1;
             o.empty_lsb = o.no_crc = 1;
         }},
        {"MccAndChannelOrder", quad, "-s2 -m1,3,2,4",
         [](tessaro_encode_options& o) {
             // Static because the options keep only a pointer to the list, which is read after
             // this function has returned. Channels are numbered from 1, as in the program's -m
             // option.
             static const uint16_t order[] = {1, 3, 2, 4};
             o.mcc = 2;
             o.channel_order = order;
             o.channel_order_count = 4;
         }},
        {"TwoMethods", quad, "-t2 -o0", [](tessaro_encode_options& o) { o.two_methods = 2; o.order = 0; }},
        {"RlsLms", stereo, "-z1", [](tessaro_encode_options& o) { o.rls_lms = 1; }},
        {"IndependentThreads", stereo, "-i -j3 -n512", [](tessaro_encode_options& o) { o.independent_stereo = 1; o.threads = 3; o.frame_length = 512; }},
        {"EightBitMono", mono8, "-7 -r-1", [](tessaro_encode_options& o) { o.preset7 = 1; o.random_access = -1; }},
        {"Float", floats, "", [](tessaro_encode_options&) {}},
        {"FloatGain", floats, "-f7 1.5", [](tessaro_encode_options& o) { o.float_mode = 7; o.float_gain = 1.5; }},
        {"FloatGainNotExact", floats, "-f6 0.3", [](tessaro_encode_options& o) { o.float_mode = 6; o.float_gain = 0.3; }},
        {"Aiff", stereo, "-g2", [](tessaro_encode_options& o) { o.block_switching = 2; }, TESSARO_FILE_AIFF},
        {"Mp4", stereo, "-MP4 -r2", [](tessaro_encode_options& o) { o.mp4 = 1; o.random_access = 2; }},
        {"Mp4ProfileOafi", stereo, "-MP4 -sp2 -OAFI -r5", [](tessaro_encode_options& o) { o.mp4 = o.oafi = 1; o.simple_profile = 2; o.random_access = 5; }},
    };
}

// One test per entry of StreamCases, each comparing the program with three library routes: file to
// file, samples to a path, and samples to a write callback.
class SameStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(SameStream, AsTheProgramWrites) {
    const StreamCase& c = GetParam();
    TempDir dir;
    // The same file object is written to disk for the program and passed to EncodeSamples, so
    // every route gets identical header bytes and samples.
    const AudioFile file = c.fileType == TESSARO_FILE_AIFF ? libfixtures::Aiff(c.signal) : libfixtures::Wave(c.signal, true, 12);
    const std::string input = dir.file(c.fileType == TESSARO_FILE_AIFF ? "in.aif" : "in.wav");
    WriteFileBytes(input, file.Whole());
    tessaro_encode_options o;
    // Initialising has to come before the case's own settings, which it would otherwise overwrite.
    // An untouched structure must match the program run without options, as the Defaults case
    // shows.
    tessaro_encode_options_init(&o);
    c.set(o);
    const char* extension = o.mp4 ? "mp4" : "als";
    const std::string program = dir.file(std::string("program.") + extension);
    const testsupport::RunResult run =
        testsupport::Run(testsupport::Tessaro25() + " " + c.arguments + " " + input + " " + program, dir.path());
    // Stops the test here, since without the program's output there is nothing to compare with.
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // MP4 files carry the second they were written in: compared without it.
    auto bytesOf = [](std::vector<uint8_t> b) {
        // The vector is taken by value, so masking changes a copy. Both sides of each comparison
        // pass through here.
        testsupport::MaskMp4Times(b, 0, b.size());
        return b;
    };
    const std::vector<uint8_t> expected = bytesOf(ReadFileBytes(program));

    char text[256] = "";
    const std::string whole = dir.file(std::string("whole.") + extension);
    // The library reads the container itself on this route; on the two below the test hands over
    // header and samples separately.
    ASSERT_EQ(tessaro_compress_file(input.c_str(), whole.c_str(), &o, nullptr, nullptr, text, sizeof text), TESSARO_OK) << text;
    EXPECT_TRUE(bytesOf(ReadFileBytes(whole)) == expected) << "tessaro_compress_file";

    std::string message;
    const std::string samples = dir.file(std::string("samples.") + extension);
    ASSERT_EQ(EncodeSamples(c.signal, file, c.fileType, o, samples, nullptr, &message), TESSARO_OK) << message;
    EXPECT_TRUE(bytesOf(ReadFileBytes(samples)) == expected) << "tessaro_encoder_open";

    Memory sink;
    // The path is empty because the sink replaces it. This route must give the same bytes through
    // the write callback alone, which offers no way to seek.
    ASSERT_EQ(EncodeSamples(c.signal, file, c.fileType, o, "", &sink, &message), TESSARO_OK) << message;
    EXPECT_TRUE(bytesOf(sink.bytes) == expected) << "tessaro_encoder_open_writer";
    // Nothing but the outputs is left beside them.
    EXPECT_EQ(Leftovers(dir.path(), {"in.wav", "in.aif", "program." + std::string(extension), "whole." + std::string(extension),
                                     "samples." + std::string(extension)}),
              std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Options, SameStream, ::testing::ValuesIn(StreamCases()),
                         [](const ::testing::TestParamInfo<StreamCase>& i) { return std::string(i.param.name); });

// ---- decoding -----------------------------------------------------------------

struct DecodeCase {
    const char* name;
    // Its samples are also the expected output, so the options of a case must keep the encoding
    // lossless.
    Signal signal;
    std::function<void(tessaro_encode_options&)> set;
};

// The signals have 9000 frames and the frame lengths mostly do not divide that: 1024 leaves a last
// frame of 808, while 1000 fits exactly nine times. Both endings are therefore covered, with and
// without random access.
std::vector<DecodeCase> DecodeCases() {
    Signal stereo{2, 44100, 16, 9000};
    Signal wide{3, 48000, 24, 9000};
    return {
        {"NoRandomAccess", stereo, [](tessaro_encode_options& o) { o.frame_length = 1024; }},
        {"RandomAccessEveryFrame", stereo, [](tessaro_encode_options& o) { o.frame_length = 1000; o.random_access = -1; }},
        {"RandomAccessInHeader", wide, [](tessaro_encode_options& o) { o.random_access = 1; o.ra_location = 1; o.block_switching = 2; o.frame_length = 1200; }},
        {"Mp4", wide, [](tessaro_encode_options& o) { o.mp4 = 1; o.random_access = 1; o.frame_length = 960; }},
        {"Mp4WithoutRandomAccess", stereo, [](tessaro_encode_options& o) { o.mp4 = 1; o.frame_length = 700; }},
    };
}

// Encodes the case's signal anew for each test, so that the tests share no decoder and no file.
class Decoding : public ::testing::TestWithParam<DecodeCase> {
protected:
    void SetUp() override {
        const DecodeCase& c = GetParam();
        tessaro_encode_options o;
        tessaro_encode_options_init(&o);
        c.set(o);
        // PropertiesAndAllSamples tells MP4 from plain streams by the last character of this path,
        // so the extensions matter.
        path_ = dir_.file(o.mp4 ? "x.mp4" : "x.als");
        const AudioFile file = libfixtures::Wave(c.signal);
        std::string message;
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can rely on
        // the file being there.
        ASSERT_EQ(EncodeSamples(c.signal, file, TESSARO_FILE_WAVE, o, path_, nullptr, &message), TESSARO_OK) << message;
        // Interleaved samples on the integer scale of the source width. Frame p of channel c is at
        // p * channels + c.
        expected_ = libfixtures::IntSamples(c.signal);
    }
    TempDir dir_;
    std::string path_;
    std::vector<int32_t> expected_;
};

TEST_P(Decoding, PropertiesAndAllSamples) {
    const Signal& s = GetParam().signal;
    tessaro_decoder* dec = OpenDecoder(path_);
    ASSERT_NE(dec, nullptr);
    tessaro_info info;
    ASSERT_EQ(tessaro_decoder_info(dec, &info), TESSARO_OK);
    EXPECT_EQ(info.channels, s.channels);
    EXPECT_EQ(info.sample_rate, s.rate);
    EXPECT_EQ(info.bits, s.bits);
    EXPECT_EQ(info.samples, s.frames);
    EXPECT_EQ(info.file_type, TESSARO_FILE_WAVE);
    // Wave is called again with the same arguments as in SetUp, which must yield a header of the
    // same size.
    EXPECT_EQ(info.header_bytes, libfixtures::Wave(s).header.size());
    EXPECT_EQ(info.mp4, path_.back() == '4' ? 1 : 0);
    tessaro_status end = TESSARO_OK;
    // 777 divides none of the frame lengths used, so reads keep crossing frame borders. The 9000
    // frames come as 11 full reads, one of 453 and an empty one that ends the loop.
    EXPECT_EQ(ReadAllInt32(dec, 777, &end), expected_);
    EXPECT_EQ(end, TESSARO_OK);
    tessaro_decoder_close(dec);
}

TEST_P(Decoding, FrameByFrameAndFloat) {
    const Signal& s = GetParam().signal;
    tessaro_decoder* dec = OpenDecoder(path_);
    ASSERT_NE(dec, nullptr);
    tessaro_info info;
    tessaro_decoder_info(dec, &info);
    // One whole frame for all channels, the most that a single call below is allowed to deliver.
    std::vector<float> buffer(info.frame_length * info.channels);
    std::vector<float> all;
    size_t got = 0;
    size_t frames = 0;
    while (tessaro_decoder_read_frame_float(dec, buffer.data(), info.frame_length, &got) == TESSARO_OK && got > 0) {
        // Only the frame that ends the stream may be short. With a length of 1024, the ninth frame
        // brings 808 and 8192 + 808 = 9000. The sum uses the size before this frame is appended.
        EXPECT_TRUE(got == info.frame_length || all.size() / info.channels + got == info.samples);
        all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got * info.channels));
        ++frames;
    }
    // Division rounded up: 9000 samples in frames of 1024 make 10023 / 1024 = 9 frames, and in
    // frames of 1000 make 9999 / 1000 = 9.
    EXPECT_EQ(frames, (info.samples + info.frame_length - 1) / info.frame_length);
    ASSERT_EQ(all.size(), expected_.size());
    // Full scale for the width: 32768 for 16 bits, so a sample of 16384 must come back as 0.5.
    const double scale = std::ldexp(1.0, static_cast<int>(s.bits) - 1);
    for (size_t i = 0; i < all.size(); ++i) {
        // Exact comparison is valid because 16-bit and 24-bit integers fit a float's 24-bit
        // significand and dividing by a power of two loses nothing.
        ASSERT_EQ(all[i], static_cast<float>(expected_[i] / scale)) << i;
    }
    tessaro_decoder_close(dec);
}

TEST_P(Decoding, SeeksLandOnTheSample) {
    tessaro_decoder* dec = OpenDecoder(path_);
    ASSERT_NE(dec, nullptr);
    tessaro_info info;
    tessaro_decoder_info(dec, &info);
    // Positions are built from the frame length so that they fall on, just before and just after
    // frame borders. For 1024 they run 1029, 3, 3072, 3071, 4500, 8999, 9000, 0, 2049.
    const uint64_t n = info.frame_length;
    // Forward, backward, across units, to the end and back to the start.
    for (uint64_t wanted : {n + 5, uint64_t{3}, 3 * n, 3 * n - 1, info.samples / 2, info.samples - 1, info.samples,
                            uint64_t{0}, 2 * n + 1}) {
        // Keeps the list usable for signals shorter than three frames. The present cases reach at
        // most 3 * 1200 = 3600 of 9000, so nothing is cut.
        const uint64_t position = std::min(wanted, info.samples);
        ASSERT_EQ(tessaro_decoder_seek(dec, position), TESSARO_OK) << position << ": " << tessaro_decoder_message(dec);
        uint64_t at = 0;
        tessaro_decoder_tell(dec, &at);
        // The position is checked before reading, as the read moves it on.
        EXPECT_EQ(at, position);
        std::vector<int32_t> buffer(50 * info.channels);
        size_t got = 0;
        // Reading at the very end is no error: the call succeeds and delivers nothing.
        ASSERT_EQ(tessaro_decoder_read_int32(dec, buffer.data(), 50, &got), TESSARO_OK);
        // Gives 50 in the middle, 1 at position 8999 and 0 at 9000.
        ASSERT_EQ(got, std::min<uint64_t>(50, info.samples - position));
        const auto from = expected_.begin() + static_cast<std::ptrdiff_t>(position * info.channels);
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got * info.channels), from))
            << "at " << position;
    }
    // The position equal to the sample count was accepted above; one further is the first that is
    // refused.
    EXPECT_EQ(tessaro_decoder_seek(dec, info.samples + 1), TESSARO_ERROR_ARGUMENT);
    tessaro_decoder_close(dec);
}

TEST_P(Decoding, FromReaderCallbacks) {
    for (bool seekable : {true, false}) {
        // Created anew in each round, so that the position starts at 0. It must outlive the
        // decoder, which reads through the pointer to it.
        Memory m;
        m.bytes = ReadFileBytes(path_);
        // A null seek callback declares the source as not seekable.
        tessaro_reader reader{&m, MemoryRead, seekable ? MemorySeek : nullptr};
        tessaro_decoder* dec = nullptr;
        char text[256] = "";
        ASSERT_EQ(tessaro_decoder_open_reader(&reader, &dec, text, sizeof text), TESSARO_OK) << text;
        EXPECT_EQ(ReadAllInt32(dec, 4096), expected_) << (seekable ? "seekable" : "not seekable");
        // The whole stream has been read by now, so this goes backward. It must work without a
        // seek callback as well.
        ASSERT_EQ(tessaro_decoder_seek(dec, 1234), TESSARO_OK);
        std::vector<int32_t> one(GetParam().signal.channels);
        size_t got = 0;
        ASSERT_EQ(tessaro_decoder_read_int32(dec, one.data(), 1, &got), TESSARO_OK);
        // Compares one frame over all channels. Frame 1234 starts at element 2468 for stereo and
        // 3702 for three channels.
        EXPECT_TRUE(std::equal(one.begin(), one.end(), expected_.begin() + 1234 * GetParam().signal.channels));
        tessaro_decoder_close(dec);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, Decoding, ::testing::ValuesIn(DecodeCases()),
                         [](const ::testing::TestParamInfo<DecodeCase>& i) { return std::string(i.param.name); });

TEST(RandomAccess, SeeksPastADamagedUnit) {
    // Seeking starts at the unit that holds the position: a damaged first
    // unit does not stop a read further on.
    TempDir dir;
    const Signal s{2, 44100, 16, 9000};
    tessaro_encode_options o;
    tessaro_encode_options_init(&o);
    o.frame_length = 1000;
    // Makes every frame a starting point for decoding, so that a seek need not pass through the
    // damaged one.
    o.random_access = -1;
    ASSERT_EQ(EncodeSamples(s, libfixtures::Wave(s), TESSARO_FILE_WAVE, o, dir.file("r.als")), TESSARO_OK);
    std::vector<uint8_t> stream = ReadFileBytes(dir.file("r.als"));
    for (size_t i = 120; i < 160; ++i) stream[i] = 0xFF;   // inside the first frame
    WriteFileBytes(dir.file("r.als"), stream);
    tessaro_decoder* dec = OpenDecoder(dir.file("r.als"));
    ASSERT_NE(dec, nullptr);
    // With 1000 samples to a frame, 8000 is the start of the ninth and last frame, far behind the
    // overwritten bytes.
    ASSERT_EQ(tessaro_decoder_seek(dec, 8000), TESSARO_OK) << tessaro_decoder_message(dec);
    std::vector<int32_t> tail(1000 * s.channels);
    size_t got = 0;
    ASSERT_EQ(tessaro_decoder_read_int32(dec, tail.data(), 1000, &got), TESSARO_OK) << tessaro_decoder_message(dec);
    ASSERT_EQ(got, 1000u);
    const std::vector<int32_t> expected = libfixtures::IntSamples(s);
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), expected.begin() + 8000 * s.channels));
    // From the start the damage shows.
    ASSERT_EQ(tessaro_decoder_seek(dec, 0), TESSARO_OK);
    tessaro_status end = TESSARO_OK;
    ReadAllInt32(dec, 1000, &end);
    // Any error will do, since it depends on the damaged bits which check notices first.
    EXPECT_NE(end, TESSARO_OK);
    tessaro_decoder_close(dec);
}

TEST(FloatStreams, GiveTheirFloatsAndScaledIntegers) {
    TempDir dir;
    const Signal s{2, 44100, 32, 2500, true};
    const AudioFile file = libfixtures::Wave(s);
    tessaro_encode_options o;
    tessaro_encode_options_init(&o);
    ASSERT_EQ(EncodeSamples(s, file, TESSARO_FILE_WAVE, o, dir.file("f.als")), TESSARO_OK);
    tessaro_decoder* dec = OpenDecoder(dir.file("f.als"));
    ASSERT_NE(dec, nullptr);
    const std::vector<float> expected = libfixtures::FloatSamples(s);
    std::vector<float> floats(expected.size());
    size_t got = 0;
    ASSERT_EQ(tessaro_decoder_read_float(dec, floats.data(), s.frames, &got), TESSARO_OK);
    EXPECT_EQ(got, s.frames);
    // Compares bit patterns, which is stricter than float equality: 0.0 and -0.0 would count as
    // different.
    EXPECT_EQ(std::memcmp(floats.data(), expected.data(), expected.size() * 4), 0);
    // The float read has used up the stream, so the integer read needs to start over.
    ASSERT_EQ(tessaro_decoder_seek(dec, 0), TESSARO_OK);
    std::vector<int32_t> ints(expected.size());
    ASSERT_EQ(tessaro_decoder_read_int32(dec, ints.data(), s.frames, &got), TESSARO_OK);
    for (size_t i = 0; i < ints.size(); ++i) {
        // Integers from float streams are scaled by 2 to the 31st: 0.5 becomes 1073741824. The
        // cast needs samples below 1.0, since 1.0 itself would give 2147483648, one more than an
        // int32_t holds.
        ASSERT_EQ(ints[i], static_cast<int32_t>(std::nearbyint(expected[i] * 2147483648.0))) << i;
    }
    tessaro_decoder_close(dec);
}

// ---- whole files ----------------------------------------------------------

TEST(WholeFiles, ComeBackByteForByte) {
    TempDir dir;
    const Signal s{2, 22050, 24, 3000};
    struct Case {
        // The last letter also decides the expected file type further down: f for AIFF, anything
        // else for WAVE.
        const char* name;
        std::vector<uint8_t> bytes;
        bool mp4;
    } cases[] = {
        {"chunks.wav", libfixtures::Wave(s, true, 30).Whole(), false},
        {"chunks_mp4.wav", libfixtures::Wave(s, true, 30).Whole(), true},
        {"plain.aif", libfixtures::Aiff(s).Whole(), false},
        {"plain_mp4.aif", libfixtures::Aiff(s).Whole(), true},
    };
    for (const Case& c : cases) {
        const std::string input = dir.file(c.name);
        WriteFileBytes(input, c.bytes);
        tessaro_encode_options o;
        tessaro_encode_options_init(&o);
        o.mp4 = c.mp4;
        o.random_access = 1;
        // Appended to the full input name, so the cases do not overwrite each other's files in the
        // shared directory.
        const std::string packed = input + (c.mp4 ? ".mp4" : ".als");
        const std::string back = input + ".back";
        char text[256] = "";
        ASSERT_EQ(tessaro_compress_file(input.c_str(), packed.c_str(), &o, nullptr, nullptr, text, sizeof text), TESSARO_OK) << c.name << text;
        ASSERT_EQ(tessaro_decompress_file(packed.c_str(), back.c_str(), nullptr, nullptr, text, sizeof text), TESSARO_OK) << c.name << text;
        // Compares the complete file, so the chunks around the samples have to survive as well as
        // the audio.
        EXPECT_TRUE(ReadFileBytes(back) == c.bytes) << c.name;
        tessaro_info info;
        // Analyses the uncompressed input, not the packed file.
        ASSERT_EQ(tessaro_analyse_file(input.c_str(), &info, text, sizeof text), TESSARO_OK);
        EXPECT_EQ(info.samples, s.frames);
        EXPECT_EQ(info.file_type, c.name[std::strlen(c.name) - 1] == 'f' ? TESSARO_FILE_AIFF : TESSARO_FILE_WAVE);
    }
}

TEST(WholeFiles, DamagedStreamsLeaveNoOutput) {
    TempDir dir;
    const Signal s{2, 44100, 16, 6000};
    WriteFileBytes(dir.file("in.wav"), libfixtures::Wave(s).Whole());
    char text[256] = "";
    // Null options and a null progress callback are both accepted here.
    ASSERT_EQ(tessaro_compress_file(dir.file("in.wav").c_str(), dir.file("in.als").c_str(), nullptr, nullptr, nullptr, text, sizeof text), TESSARO_OK);
    const std::vector<uint8_t> good = ReadFileBytes(dir.file("in.als"));
    struct Case {
        const char* name;
        // Alters a copy of the good stream in place, so the cases do not build on each other.
        std::function<void(std::vector<uint8_t>&)> damage;
        // The status expected for this kind of damage; the checks below also accept
        // TESSARO_ERROR_DAMAGED in every case.
        tessaro_status status;
    } cases[] = {
        {"truncated", [](std::vector<uint8_t>& b) { b.resize(b.size() * 2 / 3); }, TESSARO_ERROR_DAMAGED},
        {"flipped", [](std::vector<uint8_t>& b) { b[b.size() / 2] ^= 0x10; }, TESSARO_ERROR_CRC},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        c.damage(bad);
        const std::string name = dir.file(std::string(c.name) + ".als");
        WriteFileBytes(name, bad);
        const std::string out = dir.file(std::string(c.name) + ".wav");
        const tessaro_status st = tessaro_decompress_file(name.c_str(), out.c_str(), nullptr, nullptr, text, sizeof text);
        // A flipped bit may also break the frame's syntax.
        EXPECT_TRUE(st == c.status || st == TESSARO_ERROR_DAMAGED) << c.name << ": " << tessaro_status_text(st);
        EXPECT_FALSE(Exists(out)) << c.name;
        EXPECT_NE(std::string(text), "") << c.name;
        // The decoder reports the same through its reads.
        tessaro_decoder* dec = OpenDecoder(name);
        // Opening still succeeds, because both kinds of damage lie well behind the start of the
        // stream. The error appears only while reading.
        ASSERT_NE(dec, nullptr);
        tessaro_status end = TESSARO_OK;
        ReadAllInt32(dec, 1000, &end);
        EXPECT_TRUE(end == c.status || end == TESSARO_ERROR_DAMAGED) << c.name;
        tessaro_decoder_close(dec);
    }
}

TEST(WholeFiles, RefusedDestinationsStayAsTheyWere) {
    TempDir dir;
    const Signal s{1, 8000, 16, 500};
    const std::vector<uint8_t> wave = libfixtures::Wave(s).Whole();
    WriteFileBytes(dir.file("a.wav"), wave);
    WriteFileBytes(dir.file("b.wav"), wave);
    char text[256] = "";
    // Compressing onto the source, or onto another sound file.
    EXPECT_EQ(tessaro_compress_file(dir.file("a.wav").c_str(), dir.file("a.wav").c_str(), nullptr, nullptr, nullptr, text, sizeof text), TESSARO_ERROR_ARGUMENT);
    EXPECT_EQ(tessaro_compress_file(dir.file("a.wav").c_str(), dir.file("b.wav").c_str(), nullptr, nullptr, nullptr, text, sizeof text), TESSARO_ERROR_ARGUMENT);
    // Refers to the second refusal, whose text has replaced that of the first in the shared
    // buffer.
    EXPECT_NE(std::string(text).find("not overwritten"), std::string::npos) << text;
    // The same source is accepted with a new name, so the refusals above were due to the
    // destination. The result serves as source and as bystander for the next check.
    ASSERT_EQ(tessaro_compress_file(dir.file("a.wav").c_str(), dir.file("a.als").c_str(), nullptr, nullptr, nullptr, text, sizeof text), TESSARO_OK);
    WriteFileBytes(dir.file("c.als"), ReadFileBytes(dir.file("a.als")));
    // Decompressing onto another compressed file.
    EXPECT_EQ(tessaro_decompress_file(dir.file("a.als").c_str(), dir.file("c.als").c_str(), nullptr, nullptr, text, sizeof text), TESSARO_ERROR_ARGUMENT);
    EXPECT_TRUE(ReadFileBytes(dir.file("a.wav")) == wave);
    EXPECT_TRUE(ReadFileBytes(dir.file("b.wav")) == wave);
    EXPECT_TRUE(ReadFileBytes(dir.file("c.als")) == ReadFileBytes(dir.file("a.als")));
}

// Progress callback that records each call and asks to stop on the third by returning a nonzero
// value. The count is the size of the vector, so the caller must clear it between runs.
int CountAndStop(void* user, uint64_t done, uint64_t total) {
    auto* calls = static_cast<std::vector<uint64_t>*>(user);
    calls->push_back(done);
    EXPECT_LE(done, total);
    return calls->size() >= 3 ? 1 : 0;
}

// Records each call and never asks to stop.
int Count(void* user, uint64_t done, uint64_t) {
    static_cast<std::vector<uint64_t>*>(user)->push_back(done);
    return 0;
}

TEST(Progress, ReportsAndCancels) {
    TempDir dir;
    const Signal s{2, 44100, 16, 10000};
    WriteFileBytes(dir.file("in.wav"), libfixtures::Wave(s).Whole());
    tessaro_encode_options o;
    tessaro_encode_options_init(&o);
    o.frame_length = 1000;
    std::vector<uint64_t> calls;
    char text[256] = "";
    ASSERT_EQ(tessaro_compress_file(dir.file("in.wav").c_str(), dir.file("in.als").c_str(), &o, Count, &calls, text, sizeof text), TESSARO_OK);
    // One report per frame: 10000 samples in frames of 1000 make ten calls.
    ASSERT_EQ(calls.size(), 10u);
    // The first report comes after a frame is done, not before the start, and counts samples per
    // channel.
    EXPECT_EQ(calls.front(), 1000u);
    EXPECT_EQ(calls.back(), s.frames);
    calls.clear();
    ASSERT_EQ(tessaro_decompress_file(dir.file("in.als").c_str(), dir.file("back.wav").c_str(), Count, &calls, text, sizeof text), TESSARO_OK);
    EXPECT_EQ(calls.back(), s.frames);
    calls.clear();
    EXPECT_EQ(tessaro_compress_file(dir.file("in.wav").c_str(), dir.file("stopped.als").c_str(), &o, CountAndStop, &calls, text, sizeof text), TESSARO_ERROR_CANCELLED);
    // No further call may follow the one that asked to stop, although seven frames remain.
    EXPECT_EQ(calls.size(), 3u);
    // The cancelled output is missing from the list of kept names, so neither it nor a temporary
    // file may remain.
    EXPECT_EQ(Leftovers(dir.path(), {"in.wav", "in.als", "back.wav"}), std::vector<std::string>{});
}

// ---- refusals ----------------------------------------------------------------

TEST(Refusals, OptionsOutsideTheirRanges) {
    struct Case {
        // Text that the message must contain. It is usually the field's name, but for refused
        // combinations it is what the message mentions: with RLS-LMS, rls_lms 1 and
        // block_switching 2 are each accepted alone in StreamCases and refused together.
        const char* field;
        std::function<void(tessaro_encode_options&)> set;
    } cases[] = {
        {"frame_length", [](tessaro_encode_options& o) { o.frame_length = 31; }},
        {"order", [](tessaro_encode_options& o) { o.order = 1024; }},
        {"block_switching", [](tessaro_encode_options& o) { o.block_switching = 6; }},
        {"random_access", [](tessaro_encode_options& o) { o.random_access = -2; }},
        {"ra_location", [](tessaro_encode_options& o) { o.ra_location = 3; }},
        {"rls_lms", [](tessaro_encode_options& o) { o.rls_lms = 5; }},
        {"float_mode", [](tessaro_encode_options& o) { o.float_mode = 8; }},
        {"float_gain", [](tessaro_encode_options& o) { o.float_mode = 6; o.float_gain = 0.0; }},
        {"simple_profile", [](tessaro_encode_options& o) { o.simple_profile = 8; }},
        {"threads", [](tessaro_encode_options& o) { o.threads = 0; }},
        {"-u2", [](tessaro_encode_options& o) { o.mp4 = 1; o.ra_location = 2; }},
        {"channel_order", [](tessaro_encode_options& o) { static const uint16_t c[] = {2, 1}; o.channel_order = c; o.channel_order_count = 2; }},
        {"RLS-LMS", [](tessaro_encode_options& o) { o.rls_lms = 1; o.block_switching = 2; }},
        {"struct_size", [](tessaro_encode_options& o) { o.struct_size = 4; }},
    };
    TempDir dir;
    const Signal s{2, 44100, 16, 100};
    const AudioFile file = libfixtures::Wave(s);
    WriteFileBytes(dir.file("in.wav"), file.Whole());
    for (const Case& c : cases) {
        tessaro_encode_options o;
        // Started afresh for each case, so that a message can only stem from that case's own
        // setting.
        tessaro_encode_options_init(&o);
        c.set(o);
        std::string message;
        EXPECT_EQ(EncodeSamples(s, file, TESSARO_FILE_WAVE, o, dir.file("x.als"), nullptr, &message), TESSARO_ERROR_ARGUMENT) << c.field;
        // Ensures that the refusal is about the intended option and not about something else that
        // happens to give the same status.
        EXPECT_NE(message.find(c.field), std::string::npos) << c.field << ": " << message;
        char text[256] = "";
        // The same options must be refused on the file route too, so both entry points check them.
        EXPECT_EQ(tessaro_compress_file(dir.file("in.wav").c_str(), dir.file("y.als").c_str(), &o, nullptr, nullptr, text, sizeof text), TESSARO_ERROR_ARGUMENT) << c.field;
    }
    // A channel order of the right length that names a channel twice: the
    // program's refusal, without its line ends.
    const Signal quad{4, 44100, 16, 100};
    const AudioFile quadFile = libfixtures::Wave(quad);
    static const uint16_t twice[] = {1, 1, 2, 3};
    tessaro_encode_options o;
    tessaro_encode_options_init(&o);
    o.channel_order = twice;
    // The count matches the four channels, so only the repeated 1 and the missing 4 can be the
    // reason for the refusal.
    o.channel_order_count = 4;
    std::string message;
    EXPECT_EQ(EncodeSamples(quad, quadFile, TESSARO_FILE_WAVE, o, dir.file("x.als"), nullptr, &message), TESSARO_ERROR_ARGUMENT);
    EXPECT_EQ(message, "Invalid -m option: the list must name each of the 4 channels (1..4) exactly once.");
    // None of the refused calls may have created its output, neither x.als nor y.als.
    EXPECT_EQ(Leftovers(dir.path(), {"in.wav"}), std::vector<std::string>{});
}

TEST(Refusals, SamplesThatDoNotFitTheFormat) {
    TempDir dir;
    const Signal s{2, 44100, 16, 100};
    const AudioFile file = libfixtures::Wave(s);
    tessaro_format format = libfixtures::FormatOf(s, file, TESSARO_FILE_WAVE);
    tessaro_encoder* enc = nullptr;
    // Opened without options and without a message buffer; both may be left out.
    ASSERT_EQ(tessaro_encoder_open(dir.file("x.als").c_str(), &format, nullptr, &enc, nullptr, 0), TESSARO_OK);
    // One frame of two channels. 32768 is one above the largest 16-bit sample, 32767.
    const int32_t tooLoud[2] = {32768, 0};
    EXPECT_EQ(tessaro_encoder_write_int32(enc, tooLoud, 1), TESSARO_ERROR_ARGUMENT);
    EXPECT_NE(std::string(tessaro_encoder_message(enc)).find("16-bit"), std::string::npos);
    // The header declares 100 frames; 101 are given.
    const std::vector<int32_t> v = libfixtures::IntSamples(Signal{2, 44100, 16, 200});
    // A refused write does not end the encoder: it still takes valid samples. The surplus frame is
    // not noticed here but at the finish, where the total is compared with the header.
    ASSERT_EQ(tessaro_encoder_write_int32(enc, v.data(), 101), TESSARO_OK);
    EXPECT_EQ(tessaro_encoder_finish(enc), TESSARO_ERROR_ARGUMENT);
    // A finish that failed closes the encoder to further samples just like a successful one.
    EXPECT_EQ(tessaro_encoder_write_int32(enc, v.data(), 1), TESSARO_ERROR_STATE);
    tessaro_encoder_close(enc);
    EXPECT_FALSE(Exists(dir.file("x.als")));
    // A header of another format than the one declared.
    format.channels = 1;
    ASSERT_EQ(tessaro_encoder_open(dir.file("x.als").c_str(), &format, nullptr, &enc, nullptr, 0), TESSARO_OK);
    // 200 mono frames of 16 bits are 400 bytes, the same as the 100 stereo frames the header
    // declares. The data size therefore agrees and only the channel count is wrong.
    ASSERT_EQ(tessaro_encoder_write_int32(enc, v.data(), 200), TESSARO_OK);
    EXPECT_EQ(tessaro_encoder_finish(enc), TESSARO_ERROR_ARGUMENT);
    tessaro_encoder_close(enc);
    // A format without a usable width, and a WAVE type without header bytes.
    format = libfixtures::FormatOf(s, file, TESSARO_FILE_WAVE);
    format.bits = 12;
    EXPECT_EQ(tessaro_encoder_open(dir.file("x.als").c_str(), &format, nullptr, &enc, nullptr, 0), TESSARO_ERROR_ARGUMENT);
    // The variable still held the encoder closed above, so this shows that a failed open sets it
    // to null.
    EXPECT_EQ(enc, nullptr);
    // The width is made valid again, leaving the missing header as the only reason for the next
    // refusal.
    format.bits = 16;
    format.header_size = 0;
    format.header = nullptr;
    EXPECT_EQ(tessaro_encoder_open(dir.file("x.als").c_str(), &format, nullptr, &enc, nullptr, 0), TESSARO_ERROR_ARGUMENT);
}

TEST(Refusals, InputsThatAreNoCompressedFiles) {
    TempDir dir;
    WriteFileBytes(dir.file("text.als"), std::vector<uint8_t>(100, 'x'));
    // Begins like a compressed stream but continues with 0xFF bytes, so a check of the first four
    // bytes alone would let it through.
    std::vector<uint8_t> header = {'A', 'L', 'S', 0};
    header.resize(30, 0xFF);
    WriteFileBytes(dir.file("header.als"), header);
    char text[256] = "";
    tessaro_decoder* dec = nullptr;
    // A file that cannot be opened has its own status, distinct from one that opens but holds
    // something else.
    EXPECT_EQ(tessaro_decoder_open(dir.file("missing.als").c_str(), &dec, text, sizeof text), TESSARO_ERROR_OPEN);
    EXPECT_EQ(tessaro_decoder_open(dir.file("text.als").c_str(), &dec, text, sizeof text), TESSARO_ERROR_FORMAT);
    EXPECT_EQ(tessaro_decoder_open(dir.file("header.als").c_str(), &dec, text, sizeof text), TESSARO_ERROR_FORMAT);
    // Holds after all three failed attempts, so nothing has to be closed.
    EXPECT_EQ(dec, nullptr);
    EXPECT_EQ(tessaro_decoder_open(nullptr, &dec, text, sizeof text), TESSARO_ERROR_ARGUMENT);
    // Here the text file is the input to compression, where it is refused as a sound file of
    // unknown kind.
    EXPECT_EQ(tessaro_compress_file(dir.file("text.als").c_str(), dir.file("x.als").c_str(), nullptr, nullptr, nullptr, text, sizeof text), TESSARO_ERROR_FORMAT);
    EXPECT_NE(std::string(text).find("not supported"), std::string::npos);
}

TEST(Interface, VersionAndStatusTexts) {
    EXPECT_EQ(tessaro_version(), TESSARO_VERSION);
    EXPECT_STREQ(tessaro_version_string(), TESSARO_VERSION_STRING);
    // Relies on the statuses being consecutive numbers with TESSARO_ERROR_INTERNAL as the highest.
    // A status added after it would not be covered until this bound is moved.
    for (int s = TESSARO_OK; s <= TESSARO_ERROR_INTERNAL; ++s) {
        EXPECT_STRNE(tessaro_status_text(static_cast<tessaro_status>(s)), "unknown status") << s;
    }
    // A number outside the enumeration must still give a text and not a null pointer.
    EXPECT_STREQ(tessaro_status_text(static_cast<tessaro_status>(99)), "unknown status");
}

}  // namespace
