/*
 * Puts one handle type over two stream objects, a reader and a writer, of which a given handle
 * uses just one. The forWriting flag is set when a handle is opened or adopted and steers each
 * later call to the right stream. Block calls turn items into bytes and back into whole items, and
 * the integer readers and writers are built on them, so they share their handling of null and
 * wrong-direction handles. A handle lasts until FileClose, which frees it.
 */
#include "audio/file_handle.h"

#include <memory>
#include <new>

namespace {

// Clears *handle before allocating or opening, so after -2 or -3 the caller holds null; after -1
// it is left as it was. The handle is released to the caller only once the stream is open, and
// until then the unique_ptr frees it on every early return.
int OpenHandle(const char* name, FileHandle** handle, bool forWriting, uint32_t writeFlags = 0) {
    if (name == nullptr || name[0] == '\0' || handle == nullptr) {
        return -1;
    }
    *handle = nullptr;
    std::unique_ptr<FileHandle> h(new (std::nothrow) FileHandle);
    if (!h) {
        return -2;
    }
    h->forWriting = forWriting ? 1 : 0;
    bool ok = forWriting ? h->writer.Open(name, 0, writeFlags) : h->reader.Open(name, 0);
    if (!ok) {
        return -3;
    }
    *handle = h.release();
    return 0;
}

// The caller must have ruled out null, since the flag is read without a check.
NAlsImf::CBaseStream& Stream(FileHandle* h) {
    if (h->forWriting) {
        return h->writer;
    }
    return h->reader;
}

uint32_t ByteCount(uint32_t size, uint32_t count) {
    // Multiplying in 64 bits keeps the product from wrapping. 65536 items of 65536 bytes make
    // 2^32, which would be 0 in 32 bits; here it becomes 0xFFFFFFFF.
    uint64_t bytes = static_cast<uint64_t>(size) * count;
    return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
}

// Reads n bytes; bytes a short read does not deliver stay zero.
template <size_t N>
void ReadBytes(FileHandle* h, uint8_t (&b)[N]) {
    for (size_t i = 0; i < N; ++i) {
        b[i] = 0;
    }
    // The count can be ignored because the array is already cleared. If the file ends after the
    // single byte 0x34, ReadLe16 gives 0x0034 and ReadBe16 gives 0x3400; a null handle gives 0.
    FileRead(b, 1, N, h);
}

template <size_t N>
uint64_t LittleEndian(const uint8_t (&b)[N]) {
    uint64_t v = 0;
    // Starts at the last byte, the most significant one: 34 12 gives 0x12, then 0x1234. Testing
    // before the decrement lets the unsigned index reach 0 and still end the loop.
    for (size_t i = N; i-- > 0;) {
        v = (v << 8) | b[i];
    }
    return v;
}

template <size_t N>
uint64_t BigEndian(const uint8_t (&b)[N]) {
    uint64_t v = 0;
    for (size_t i = 0; i < N; ++i) {
        v = (v << 8) | b[i];
    }
    return v;
}

template <size_t N>
int WriteOrdered(FileHandle* h, uint64_t value, bool msbFirst) {
    uint8_t b[N];
    for (size_t i = 0; i < N; ++i) {
        // For N = 4 the shifts are 24, 16, 8, 0 with msbFirst and 0, 8, 16, 24 without.
        size_t shift = msbFirst ? 8 * (N - 1 - i) : 8 * i;
        b[i] = static_cast<uint8_t>(value >> shift);
    }
    // The integer goes out as one item of N bytes, so a partial write counts as 0, not as a
    // fraction of success.
    return static_cast<int>(FileWrite(b, N, 1, h));
}

}  // namespace

int FileOpenRead(const char* name, FileHandle** handle) { return OpenHandle(name, handle, false); }

int FileOpenWrite(const char* name, FileHandle** handle) { return OpenHandle(name, handle, true); }

int FileOpenWriteWith(const char* name, uint32_t openFlags, FileHandle** handle) {
    return OpenHandle(name, handle, true, openFlags);
}

namespace {

int AdoptHandle(std::FILE* file, FileHandle** handle, bool forWriting) {
    if (file == nullptr || handle == nullptr) {
        return -1;
    }
    *handle = nullptr;
    std::unique_ptr<FileHandle> h(new (std::nothrow) FileHandle);
    if (!h) {
        return -2;
    }
    h->forWriting = forWriting ? 1 : 0;
    // A stream that Adopt refuses gives -1, the same result as a null argument, and the new handle
    // is freed.
    if (!(forWriting ? h->writer.Adopt(file) : h->reader.Adopt(file))) {
        return -1;
    }
    *handle = h.release();
    return 0;
}

}  // namespace

int FileAdoptRead(std::FILE* file, FileHandle** handle) { return AdoptHandle(file, handle, false); }

int FileAdoptWrite(std::FILE* file, FileHandle** handle) { return AdoptHandle(file, handle, true); }

int FileClose(FileHandle* handle) {
    if (handle == nullptr) {
        return -1;
    }
    // Taking ownership first frees the handle on both outcomes of Close, so the pointer is dead
    // after this call even when -3 is returned.
    std::unique_ptr<FileHandle> owned(handle);
    bool ok = owned->forWriting ? owned->writer.Close() : owned->reader.Close();
    return ok ? 0 : -3;
}

int FileFlush(FileHandle* handle) {
    if (handle == nullptr) {
        return -1;
    }
    if (!handle->forWriting) {
        return 0;
    }
    return handle->writer.Flush() ? 0 : -1;
}

uint32_t FileRead(void* buffer, uint32_t size, uint32_t count, FileHandle* handle) {
    // Rejecting size 0 here also protects the division below.
    if (handle == nullptr || handle->forWriting || size == 0 || count == 0 || buffer == nullptr) {
        return 0;
    }
    uint32_t got = handle->reader.Read(buffer, ByteCount(size, count));
    // Division drops an incomplete last item: 10 bytes read with size 4 count as 2 items.
    return got / size;
}

uint32_t FileWrite(const void* buffer, uint32_t size, uint32_t count, FileHandle* handle) {
    if (handle == nullptr || !handle->forWriting || size == 0 || count == 0 || buffer == nullptr) {
        return 0;
    }
    uint32_t put = handle->writer.Write(buffer, ByteCount(size, count));
    return put / size;
}

int FileSeek(FileHandle* handle, int64_t offset, int origin) {
    if (handle == nullptr) {
        return -1;
    }
    return Stream(handle).Seek(offset, origin) ? 0 : -1;
}

int64_t FileTell(FileHandle* handle) {
    if (handle == nullptr) {
        return -1;
    }
    return Stream(handle).Tell();
}

void FileRewind(FileHandle* handle) {
    if (handle != nullptr) {
        Stream(handle).Seek(0, 0);
    }
}

int64_t FileSize(FileHandle* handle) {
    if (handle == nullptr) {
        return -1;
    }
    NAlsImf::CBaseStream& s = Stream(handle);
    int64_t pos = s.Tell();
    if (pos < 0 || !s.Seek(0, 2)) {
        return -1;
    }
    int64_t size = s.Tell();
    // Failing to return to the saved position counts as an error even though the size is known,
    // because the caller relies on an unchanged position.
    if (!s.Seek(pos, 0)) {
        return -1;
    }
    return size;
}

uint16_t ReadLe16(FileHandle* h) { uint8_t b[2]; ReadBytes(h, b); return static_cast<uint16_t>(LittleEndian(b)); }
uint16_t ReadBe16(FileHandle* h) { uint8_t b[2]; ReadBytes(h, b); return static_cast<uint16_t>(BigEndian(b)); }
uint32_t ReadLe32(FileHandle* h) { uint8_t b[4]; ReadBytes(h, b); return static_cast<uint32_t>(LittleEndian(b)); }
uint32_t ReadBe32(FileHandle* h) { uint8_t b[4]; ReadBytes(h, b); return static_cast<uint32_t>(BigEndian(b)); }
uint64_t ReadLe64(FileHandle* h) { uint8_t b[8]; ReadBytes(h, b); return LittleEndian(b); }
uint64_t ReadBe64(FileHandle* h) { uint8_t b[8]; ReadBytes(h, b); return BigEndian(b); }

int WriteLe16(FileHandle* h, uint32_t v) { return WriteOrdered<2>(h, v, false); }
int WriteBe16(FileHandle* h, uint32_t v) { return WriteOrdered<2>(h, v, true); }
int WriteLe32(FileHandle* h, uint32_t v) { return WriteOrdered<4>(h, v, false); }
int WriteBe32(FileHandle* h, uint32_t v) { return WriteOrdered<4>(h, v, true); }
int WriteLe64(FileHandle* h, uint64_t v) { return WriteOrdered<8>(h, v, false); }
int WriteBe64(FileHandle* h, uint64_t v) { return WriteOrdered<8>(h, v, true); }

uint32_t ReadExtendedRate(const uint8_t bytes[10]) {
    unsigned exponent = (static_cast<unsigned>(bytes[0]) << 8) | bytes[1];
    // Sign bit set, or a magnitude below 1 or at least 2^32: no usable rate.
    if (exponent < 0x3FFF || exponent > 0x401E) {
        return 0;
    }
    // The top 32 mantissa bits, including the explicit leading 1, are enough for any 32-bit
    // integer rate.
    uint32_t m = (static_cast<uint32_t>(bytes[2]) << 24) | (static_cast<uint32_t>(bytes[3]) << 16) |
                 (static_cast<uint32_t>(bytes[4]) << 8) | bytes[5];
    // After the range check the low byte is 0xFF or 0x00 to 0x1E, so it identifies the exponent by
    // itself. For 44100 the exponent is 0x400E and m is 0xAC440000: e = 14, n = 16, and m >> 16 =
    // 0xAC44 = 44100.
    int e = static_cast<int8_t>(bytes[1]);   // low exponent byte, signed: -1 .. 30
    int n = 30 - e;                          // 0 .. 31
    // Handled apart because the rounding below would shift by n - 1 = -1, which is undefined.
    if (n == 0) {
        return m;
    }
    // Adds the highest bit shifted out, which rounds halves up: 1.5 has n = 31 and gives 1 + 1 =
    // 2.
    return (m >> n) + ((m >> (n - 1)) & 1u);
}
