// A file made of pieces, read through a FileHandle: bytes held in memory
// with ranges of another file spliced in between them. An MP4 file's
// unwrapped ALS stream is read this way: its header and the size fields in
// memory, each sample straight from where it lies in the MP4 file, so the
// stream is never copied into a file or into memory of its own.
//
// Contract
// - The file reads memory[0, s0.before), then s0.size bytes of the other
//   file at s0.offset, then memory[s0.before, s1.before), and so on, and
//   ends with memory[last.before, memory.size()).
// - FileOpenReadSpliced takes the memory and the splices over; `before`
//   must not decrease nor exceed memory.size(), and the whole file must fit a
//   file offset (-1 otherwise). It opens the
//   other file itself (-3 when it cannot) and closes it in FileClose; 0 and
//   *handle on success, -2 when memory cannot be had.
// - The handle seeks anywhere (a read beyond the end gives nothing). Should
//   the other file end before a spliced range does (it changed since the
//   splices were made), the file ends there, as a file cut short.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/file_handle.h"

struct FileSplice {
    uint64_t before = 0;  // the memory bytes that come before the range
    uint64_t offset = 0;  // where the range begins in the other file
    uint64_t size = 0;
};

int FileOpenReadSpliced(std::vector<uint8_t> memory, std::vector<FileSplice> splices, const std::string& fileName,
                        FileHandle** handle);
