// Editing whole MP4 files in tests: the top-level boxes of a file, boxes
// parsed from bytes, and the movie box parsed, changed and written back in
// its place.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "mp4/box_catalogue.h"
#include "mp4/box_reader.h"
#include "mp4_test_util.h"

namespace mp4test {

// One box parsed from bytes with the MP4 factory; null when it does not parse.
inline std::unique_ptr<NAlsImf::CBox> ParseBox(const Bytes& bytes) {
    static NAlsImf::CMp4BoxReader reader;
    MemoryStream s(bytes);
    return reader.ReadBox(s, nullptr);
}

inline Bytes Serialise(NAlsImf::CBox& box) {
    MemoryStream s;
    if (box.UpdateSize() < 0 || !box.Write(s)) return {};
    return s.data;
}

// Type and byte range of each top-level box (sizes 0 and 1 included).
struct BoxSpan {
    uint32_t type = 0;
    size_t begin = 0, end = 0;
};

inline std::vector<BoxSpan> TopLevelBoxes(const Bytes& file) {
    std::vector<BoxSpan> boxes;
    for (size_t at = 0; at + 8 <= file.size();) {
        uint64_t size = NAlsImf::boxio::LoadU32(&file[at]);
        if (size == 1 && at + 16 <= file.size()) size = NAlsImf::boxio::LoadU64(&file[at + 8]);
        if (size == 0) size = file.size() - at;
        if (size < 8 || size > file.size() - at) break;
        boxes.push_back({NAlsImf::boxio::LoadU32(&file[at + 4]), at, at + size_t(size)});
        at += size_t(size);
    }
    return boxes;
}

// The file with its first top-level box of `type` parsed, handed to `edit`
// and written back in its place (empty when there is none or it does not
// parse). Boxes behind the media data ('moov' and 'meta' as the writer puts
// them) can change size without moving any sample.
inline Bytes EditTopLevelBox(const Bytes& file, uint32_t type, const std::function<void(NAlsImf::CBox&)>& edit) {
    for (const BoxSpan& b : TopLevelBoxes(file)) {
        if (b.type != type) continue;
        std::unique_ptr<NAlsImf::CBox> box = ParseBox(Bytes(file.begin() + long(b.begin), file.begin() + long(b.end)));
        if (!box) return {};
        edit(*box);
        return Cat({Bytes(file.begin(), file.begin() + long(b.begin)), Serialise(*box),
                    Bytes(file.begin() + long(b.end), file.end())});
    }
    return {};
}

inline Bytes EditMovie(const Bytes& file, const std::function<void(NAlsImf::CContainerBox& moov)>& edit) {
    return EditTopLevelBox(file, NAlsImf::FourCC("moov"),
                           [&](NAlsImf::CBox& moov) { edit(dynamic_cast<NAlsImf::CContainerBox&>(moov)); });
}

// The first box of `type` in a parsed tree, cast to T (null when absent).
template <class T>
T* FindIn(NAlsImf::CBox& root, uint32_t type) {
    NAlsImf::CBox* cursor = nullptr;
    return root.FindBox(type, cursor) ? dynamic_cast<T*>(cursor) : nullptr;
}

}  // namespace mp4test
