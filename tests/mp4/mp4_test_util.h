// Test helpers for the MP4 library: an in-memory byte stream and builders for
// hand-made boxes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "audio/byte_stream.h"

namespace mp4test {

using Bytes = std::vector<uint8_t>;

// A seekable read/write stream over a byte vector.
class MemoryStream : public NAlsImf::CBaseStream {
public:
    MemoryStream() = default;
    explicit MemoryStream(Bytes bytes) : data(std::move(bytes)) {}

    uint32_t Read(void* buffer, uint32_t count) override {
        uint64_t avail = pos < data.size() ? data.size() - pos : 0;
        uint32_t n = uint32_t(std::min<uint64_t>(avail, count));
        if (n > 0) std::memcpy(buffer, data.data() + pos, n);
        pos += n;
        if (n < count) Fail(NAlsImf::ST_READ_FAILED);
        return n;
    }
    uint32_t Write(const void* buffer, uint32_t count) override {
        if (failWritesAfter >= 0 && int64_t(pos) + count > failWritesAfter) {
            // Write what fits below the limit, then fail (a short write).
            uint32_t fits = int64_t(pos) < failWritesAfter ? uint32_t(failWritesAfter - int64_t(pos)) : 0;
            if (pos + fits > data.size()) data.resize(pos + fits);
            if (fits > 0) std::memcpy(data.data() + pos, buffer, fits);
            pos += fits;
            Fail(NAlsImf::ST_WRITE_FAILED);
            return fits;
        }
        if (pos + count > data.size()) data.resize(pos + count);
        if (count > 0) std::memcpy(data.data() + pos, buffer, count);
        pos += count;
        return count;
    }
    int64_t Tell() override { return int64_t(pos); }
    bool Seek(int64_t offset, int origin) override {
        int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(pos) : int64_t(data.size());
        int64_t target = base + offset;
        if (target < 0) {
            Fail(NAlsImf::ST_SEEK_FAILED);
            return false;
        }
        pos = uint64_t(target);
        return true;
    }

    Bytes data;
    uint64_t pos = 0;
    int64_t failWritesAfter = -1;  // writes past this position fail (-1: never)
};

inline void Put(Bytes& b, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void Put32(Bytes& b, uint32_t v) { Put(b, v, 4); }
inline void PutStr(Bytes& b, const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
}
inline void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) Append(out, p);
    return out;
}
inline Bytes Fcc(const char* code) { return Bytes(code, code + 4); }
inline Bytes U8(uint8_t v) { return {v}; }
inline Bytes U16(uint16_t v) { Bytes b; Put(b, v, 2); return b; }
inline Bytes U24(uint32_t v) { Bytes b; Put(b, v, 3); return b; }
inline Bytes U32(uint32_t v) { Bytes b; Put(b, v, 4); return b; }
inline Bytes U64(uint64_t v) { Bytes b; Put(b, v, 8); return b; }
inline Bytes Str(const std::string& s) { Bytes b; PutStr(b, s); return b; }
inline Bytes Zeros(size_t n) { return Bytes(n, 0); }

// A plain box: 32-bit size, type, payload.
inline Bytes Box(const char* type, const Bytes& payload) {
    Bytes b;
    Put32(b, uint32_t(payload.size() + 8));
    Append(b, Fcc(type));
    Append(b, payload);
    return b;
}

// A full box: header, version, 24-bit flags, payload.
inline Bytes FullBox(const char* type, uint8_t version, uint32_t flags, const Bytes& payload) {
    return Box(type, Cat({U8(version), U24(flags), payload}));
}

// A handler box.
inline Bytes Hdlr(const char* handler, const std::string& name = "") {
    return FullBox("hdlr", 0, 0, Cat({U32(0), Fcc(handler), Zeros(12), Str(name)}));
}

// An 'esds' box of an MPEG-4 audio stream (object type 0x40, stream type 5)
// holding `dsi` as its decoder specific information (at most 127 bytes).
inline Bytes Esds(const Bytes& dsi = {0x12, 0x34, 0x56}) {
    Bytes dsiDesc = Cat({U8(5), U8(uint8_t(dsi.size())), dsi});
    Bytes dcd = Cat({U8(0x40), U32((5u << 26) | (1u << 24) | 0x1234), U32(100000), U32(90000), dsiDesc});
    Bytes es = Cat({U16(0), U8(0), U8(4), U8(uint8_t(dcd.size())), dcd, Bytes{6, 1, 2}});
    return FullBox("esds", 0, 0, Cat({U8(3), U8(uint8_t(es.size())), es}));
}

// The fields of an audio sample entry after its common part.
inline Bytes AudioFields(uint16_t channels = 2, uint32_t rate = 44100u << 16) {
    return Cat({Zeros(8), U16(channels), U16(16), U16(0), U16(0), U32(rate)});
}

// The common part of a sample entry: 6 reserved bytes, data_reference_index 1.
inline Bytes SampleEntryPrefix() { return Cat({Zeros(6), U16(1)}); }

// An 'mp4a' entry: audio fields, 'esds' with `dsi` (the default is an AAC
// configuration), then `extra` boxes.
inline Bytes Mp4a(const Bytes& extra = {}, const Bytes& dsi = {0x12, 0x34, 0x56}) {
    return Box("mp4a", Cat({SampleEntryPrefix(), AudioFields(), Esds(dsi), extra}));
}

// A track of another kind: handler `handler`, one sample description entry
// `entry` and a sample table of one 16-byte sample at `offset`.
inline Bytes ForeignTrack(const char* handler, const Bytes& entry, uint32_t offset) {
    Bytes stbl = Box("stbl", Cat({FullBox("stsd", 0, 0, Cat({U32(1), entry})),
                                  FullBox("stts", 0, 0, Cat({U32(1), U32(1), U32(1024)})),
                                  FullBox("stsz", 0, 0, Cat({U32(16), U32(1)})),
                                  FullBox("stsc", 0, 0, Cat({U32(1), U32(1), U32(1), U32(1)})),
                                  FullBox("stco", 0, 0, Cat({U32(1), U32(offset)}))}));
    return Box("trak", Box("mdia", Cat({Hdlr(handler), Box("minf", stbl)})));
}

}  // namespace mp4test
