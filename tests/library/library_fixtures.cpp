/*
 * Builds short audio files in memory, from a seeded sine with noise up to complete RIFF/WAVE or
 * AIFF bytes. One generator feeds both the integer and the float samples, and the file builders
 * encode those samples before the header, because the chunk sizes in it depend on them. A finished
 * file stays split into header, samples and trailer, so a caller can describe the parts through
 * FormatOf or join them with Whole.
 */
#include "library_fixtures.h"

#include <cmath>
#include <cstring>
#include <random>

namespace libfixtures {

namespace {

void Le(std::vector<uint8_t>& b, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void Be(std::vector<uint8_t>& b, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void Tag(std::vector<uint8_t>& b, const char* t) { b.insert(b.end(), t, t + 4); }

// Draws one noise value per call, so the order of calls is part of the signal. The magnitude stays
// within 0.8 + 0.1 = 0.9.
double Wave(const Signal& s, uint32_t i, uint32_t c, std::mt19937& noise) {
    const double phase = 2.0 * M_PI * (220.0 * (c + 1)) * i / s.rate;
    return 0.8 * std::sin(phase) + 0.1 * (std::uniform_real_distribution<double>(-1.0, 1.0)(noise));
}

}  // namespace

std::vector<int32_t> IntSamples(const Signal& s) {
    std::mt19937 noise(s.seed);
    // The largest positive value at this width: 16 bits give 2^15 - 1 = 32767.
    const double scale = std::ldexp(1.0, static_cast<int>(s.bits) - 1) - 1.0;
    std::vector<int32_t> v;
    for (uint32_t i = 0; i < s.frames; ++i)
        for (uint32_t c = 0; c < s.channels; ++c) v.push_back(static_cast<int32_t>(std::lround(Wave(s, i, c, noise) * scale)));
    return v;
}

std::vector<float> FloatSamples(const Signal& s) {
    std::mt19937 noise(s.seed);
    std::vector<float> v;
    for (uint32_t i = 0; i < s.frames; ++i)
        for (uint32_t c = 0; c < s.channels; ++c) v.push_back(static_cast<float>(Wave(s, i, c, noise)));
    return v;
}

std::vector<uint8_t> AudioFile::Whole() const {
    std::vector<uint8_t> all = header;
    all.insert(all.end(), samples.begin(), samples.end());
    all.insert(all.end(), trailer.begin(), trailer.end());
    return all;
}

AudioFile Wave(const Signal& s, bool extraChunk, size_t trailer) {
    AudioFile f;
    const uint32_t bytes = s.bits / 8;
    if (s.isFloat) {
        // Float samples take 4 bytes whatever s.bits says, so a float signal needs bits = 32 for
        // the fmt fields to agree.
        for (float x : FloatSamples(s)) {
            uint32_t w;
            std::memcpy(&w, &x, 4);
            Le(f.samples, w, 4);
        }
    } else {
        // 8-bit WAVE samples are unsigned, so -114 is stored as 14; wider ones keep their two's
        // complement bytes.
        for (int32_t x : IntSamples(s)) Le(f.samples, s.bits == 8 ? static_cast<uint32_t>(x + 128) : static_cast<uint32_t>(x), static_cast<int>(bytes));
    }
    const bool extensible = s.channels > 2 && !s.isFloat;
    std::vector<uint8_t> fmt;
    Le(fmt, extensible ? 0xFFFE : s.isFloat ? 3 : 1, 2);
    Le(fmt, s.channels, 2);
    Le(fmt, s.rate, 4);
    Le(fmt, s.rate * s.channels * bytes, 4);
    Le(fmt, s.channels * bytes, 2);
    Le(fmt, s.bits, 2);
    if (extensible) {
        // Size of the extension that follows: 2 + 4 + 16 bytes.
        Le(fmt, 22, 2);
        Le(fmt, s.bits, 2);
        Le(fmt, 0, 4);
        static const uint8_t kPcmGuid[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
        fmt.insert(fmt.end(), kPcmGuid, kPcmGuid + 16);
    }
    std::vector<uint8_t> list;
    if (extraChunk) {
        Tag(list, "LIST");
        Le(list, 8, 4);
        Tag(list, "INFO");
        Tag(list, "abcd");
    }
    // The count includes the 8-byte chunk header, so a nonzero trailer must be at least 8.
    if (trailer > 0) {
        Tag(f.trailer, "junk");
        Le(f.trailer, trailer - 8, 4);
        for (size_t i = 8; i < trailer; ++i) f.trailer.push_back(static_cast<uint8_t>(i));
    }
    Tag(f.header, "RIFF");
    // Counts everything after this field. The default signal gives 4 + 8 + 16 + 0 + 8 + 20000 + 0
    // = 20036.
    Le(f.header, 4 + 8 + fmt.size() + list.size() + 8 + f.samples.size() + f.trailer.size(), 4);
    Tag(f.header, "WAVE");
    Tag(f.header, "fmt ");
    Le(f.header, fmt.size(), 4);
    f.header.insert(f.header.end(), fmt.begin(), fmt.end());
    f.header.insert(f.header.end(), list.begin(), list.end());
    Tag(f.header, "data");
    Le(f.header, f.samples.size(), 4);
    return f;
}

AudioFile Aiff(const Signal& s) {
    AudioFile f;
    const uint32_t bytes = s.bits / 8;
    for (int32_t x : IntSamples(s)) Be(f.samples, static_cast<uint32_t>(x), static_cast<int>(bytes));
    Tag(f.header, "FORM");
    // The form type, the COMM chunk (8 + 18) and the SSND headers (8 + 8), then the samples.
    Be(f.header, 4 + 26 + 16 + f.samples.size(), 4);
    Tag(f.header, "AIFF");
    Tag(f.header, "COMM");
    Be(f.header, 18, 4);
    Be(f.header, s.channels, 2);
    Be(f.header, s.frames, 4);
    Be(f.header, s.bits, 2);
    // The rate as an 80-bit extended float.
    int exponent = 0;
    // Shifts the rate until its top bit is set, so it must not be zero. 44100 needs 48 shifts,
    // giving a biased exponent of 16398.
    uint64_t mantissa = s.rate;
    while ((mantissa & (uint64_t{1} << 63)) == 0) {
        mantissa <<= 1;
        ++exponent;
    }
    Be(f.header, 16383 + 63 - exponent, 2);
    Be(f.header, mantissa, 8);
    Tag(f.header, "SSND");
    Be(f.header, 8 + f.samples.size(), 4);
    Be(f.header, 0, 4);
    Be(f.header, 0, 4);
    return f;
}

tessaro_format FormatOf(const Signal& s, const AudioFile& file, int fileType) {
    tessaro_format f{};
    f.channels = s.channels;
    f.sample_rate = s.rate;
    f.bits = s.bits;
    f.is_float = s.isFloat;
    f.msb_first = fileType == TESSARO_FILE_AIFF;
    f.file_type = fileType;
    // These pointers refer to the file's own vectors, so the file must outlive the format and stay
    // unchanged.
    f.header = file.header.data();
    f.header_size = file.header.size();
    f.trailer = file.trailer.empty() ? nullptr : file.trailer.data();
    f.trailer_size = file.trailer.size();
    return f;
}

}  // namespace libfixtures
