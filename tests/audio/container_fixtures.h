// Builders of small container files for the tests: WAVE (plain, extensible,
// float, extra chunks), AIFF, Sony Wave64 and RF64, with the sample data
// filled by a seeded pattern or, for WAVE, given by the caller (integer
// samples laid out as a WAVE file stores them, or bytes already laid out).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fixtures {

using Bytes = std::vector<uint8_t>;

inline void Le(Bytes& b, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void Be(Bytes& b, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void Str(Bytes& b, const char* s) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(s[i]));
}
inline void Append(Bytes& b, const Bytes& more) {
    for (uint8_t v : more) b.push_back(v);
}

inline Bytes Pattern(size_t n, uint32_t seed) {
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& v : b) {
        x ^= x << 13; x ^= x >> 17; x ^= x << 5;
        v = uint8_t(x);
    }
    return b;
}

// A RIFF-style chunk (4-char id, 32-bit LE size, body, pad byte when odd).
inline Bytes Chunk(const char* id, const Bytes& body) {
    Bytes b;
    Str(b, id);
    Le(b, body.size(), 4);
    Append(b, body);
    if (body.size() & 1) b.push_back(0);
    return b;
}

struct WaveSpec {
    uint16_t tag = 1;            // 1, 3 or 0xFFFE
    uint16_t channels = 2;
    uint32_t rate = 44100;
    uint16_t bits = 16;
    uint16_t blockAlign = 0;     // 0: channels * ceil(bits / 8)
    uint16_t validBits = 0;      // extensible only; 0: bits
    uint8_t subFormat = 1;       // extensible only
    int fmtSize = 16;            // 16, 18 or 40 (extensible)
    Bytes before;                // chunks between fmt and data
    Bytes after;                 // bytes after the data chunk
    uint32_t dataBytes = 400;
    bool padOddData = false;     // a pad byte after sample data of odd size
                                 // (counted in the RIFF size, not in the data size)
};

inline uint16_t BlockAlignOf(const WaveSpec& s) {
    return s.blockAlign ? s.blockAlign : uint16_t(s.channels * ((s.bits + 7) / 8));
}

inline Bytes WaveFormatBody(const WaveSpec& s) {
    Bytes f;
    Le(f, s.tag, 2);
    Le(f, s.channels, 2);
    Le(f, s.rate, 4);
    Le(f, uint64_t(s.rate) * BlockAlignOf(s), 4);
    Le(f, BlockAlignOf(s), 2);
    Le(f, s.bits, 2);
    if (s.fmtSize >= 18) {
        Le(f, s.fmtSize - 18, 2);
        if (s.fmtSize >= 40) {
            Le(f, s.validBits ? s.validBits : s.bits, 2);
            Le(f, 3, 4);
            Bytes guid = {s.subFormat, 0, 0, 0, 0x00, 0x00, 0x10, 0x00,
                          0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
            Append(f, guid);
            f.resize(size_t(s.fmtSize), 0);
        }
    }
    return f;
}

// A WAVE file whose data chunk holds `samples` (s.dataBytes is not used).
inline Bytes Wave(const WaveSpec& s, const Bytes& samples) {
    Bytes body;
    Str(body, "WAVE");
    Append(body, Chunk("fmt ", WaveFormatBody(s)));
    Append(body, s.before);
    Str(body, "data");
    Le(body, samples.size(), 4);
    Append(body, samples);
    if (s.padOddData && (samples.size() & 1)) body.push_back(0);
    Append(body, s.after);
    Bytes b;
    Str(b, "RIFF");
    Le(b, body.size(), 4);
    Append(b, body);
    return b;
}

// A WAVE file of s.dataBytes bytes of the seeded pattern.
inline Bytes Wave(const WaveSpec& s) { return Wave(s, Pattern(s.dataBytes, 7)); }

// Interleaved integer samples as a WAVE file stores them: 8-bit ones offset
// by 128, wider ones little-endian in (bits + 7) / 8 bytes.
inline Bytes PcmBytes(const std::vector<int32_t>& interleaved, int bits) {
    const int width = (bits + 7) / 8;
    Bytes b;
    b.reserve(interleaved.size() * size_t(width));
    for (int32_t v : interleaved) {
        if (width == 1) {
            b.push_back(uint8_t(v + 128));
        } else {
            Le(b, uint32_t(v), width);
        }
    }
    return b;
}

// The samples of equally long channels, interleaved.
inline std::vector<int32_t> Interleave(const std::vector<std::vector<int32_t>>& channels) {
    std::vector<int32_t> v;
    const size_t frames = channels.empty() ? 0 : channels[0].size();
    v.reserve(frames * channels.size());
    for (size_t n = 0; n < frames; ++n) {
        for (const auto& c : channels) v.push_back(c[n]);
    }
    return v;
}

// A canonical PCM WAVE file (16-byte fmt chunk, then the data chunk) of the
// channels' samples at `bits` and `rate`, with `after` behind the data.
inline Bytes PcmWave(const std::vector<std::vector<int32_t>>& channels, int bits, uint32_t rate,
                     const Bytes& after = {}) {
    WaveSpec s;
    s.channels = uint16_t(channels.size());
    s.rate = rate;
    s.bits = uint16_t(bits);
    s.after = after;
    return Wave(s, PcmBytes(Interleave(channels), bits));
}

struct AiffSpec {
    uint16_t channels = 2;
    uint32_t frames = 100;
    uint16_t sampleSize = 16;
    Bytes rate = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};   // 44100
    Bytes before;     // chunks before COMM
    Bytes between;    // chunks between COMM and SSND
    Bytes after;      // bytes after the sample data
    const char* form = "AIFF";
};

inline Bytes AiffChunk(const char* id, const Bytes& body) {
    Bytes b;
    Str(b, id);
    Be(b, body.size(), 4);
    Append(b, body);
    if (body.size() & 1) b.push_back(0);
    return b;
}

inline Bytes Aiff(const AiffSpec& s) {
    Bytes comm;
    Be(comm, s.channels, 2);
    Be(comm, s.frames, 4);
    Be(comm, s.sampleSize, 2);
    Append(comm, s.rate);
    size_t dataBytes = size_t(s.frames) * s.channels * ((s.sampleSize + 7) / 8);
    Bytes ssnd;
    Be(ssnd, 0, 4);
    Be(ssnd, 0, 4);
    Append(ssnd, Pattern(dataBytes, 11));
    Bytes body;
    Str(body, s.form);
    Append(body, s.before);
    Append(body, AiffChunk("COMM", comm));
    Append(body, s.between);
    Str(body, "SSND");
    Be(body, ssnd.size(), 4);
    Append(body, ssnd);
    Append(body, s.after);
    Bytes b;
    Str(b, "FORM");
    Be(b, body.size(), 4);
    Append(b, body);
    return b;
}

inline Bytes W64Guid(const char* name) {
    Bytes g;
    Str(g, name);
    if (std::string(name) == "riff") {
        Append(g, {0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00});
    } else {
        Append(g, {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A});
    }
    return g;
}

inline Bytes W64Chunk(const char* name, const Bytes& body) {
    Bytes b = W64Guid(name);
    Le(b, body.size() + 24, 8);
    Append(b, body);
    while (b.size() % 8) b.push_back(0);
    return b;
}

inline Bytes Wave64(const WaveSpec& s, const Bytes& extraBefore = {}) {
    Bytes b = W64Guid("riff");
    Bytes rest = W64Guid("wave");
    Append(rest, W64Chunk("fmt ", WaveFormatBody(s)));
    Append(rest, extraBefore);
    Append(rest, W64Guid("data"));
    Le(rest, uint64_t(s.dataBytes) + 24, 8);
    Append(rest, Pattern(s.dataBytes, 13));
    Append(rest, s.after);
    Le(b, rest.size() + 24, 8);
    Append(b, rest);
    return b;
}

inline Bytes Rf64(const WaveSpec& s, uint64_t sampleCount, uint32_t dataSizeField = 0xFFFFFFFFu,
                  uint32_t tableLength = 0) {
    Bytes ds64;
    Le(ds64, 0, 8);
    Le(ds64, s.dataBytes, 8);
    Le(ds64, sampleCount, 8);
    Le(ds64, tableLength, 4);
    for (uint32_t i = 0; i < tableLength; ++i) {
        Str(ds64, "abcd");
        Le(ds64, 0, 8);
    }
    Bytes b;
    Str(b, "RF64");
    Le(b, 0xFFFFFFFFu, 4);
    Str(b, "WAVE");
    Append(b, Chunk("ds64", ds64));
    Append(b, Chunk("fmt ", WaveFormatBody(s)));
    Append(b, s.before);
    Str(b, "data");
    Le(b, dataSizeField, 4);
    Append(b, Pattern(s.dataBytes, 17));
    Append(b, s.after);
    return b;
}

}  // namespace fixtures
