// The named status codes of the MP4 library: what a box, descriptor, box
// reader, MP4 writer or MP4 reader keeps in its `lastError` after a failed
// operation, with one table of their names.
//
// The numbers are part of the library's contract (callers and stored test
// expectations compare them): 1-11 are the byte-stream codes of
// audio/byte_stream.h, 100-119 the box codes, 200-203 the descriptor codes,
// 1000 and up the codes of the MP4 writer and reader.
//
// `lastError` members are of type Mp4Error: assigned from an Mp4Status, they
// read as that status or as its number, so `lastError == Mp4Status::kNotOpen`
// and `lastError == 1000` mean the same.
#pragma once

#include <cstdint>
#include <iosfwd>

namespace NAlsImf {

enum class Mp4Status : int32_t {
    kOk = 0,
    // Byte streams.
    kOutOfMemory = 1,
    kOpenFailed = 2,
    kCloseFailed = 3,
    kShortRead = 4,
    kShortWrite = 5,
    kSeekFailed = 6,
    kTellFailed = 7,
    kWriteOnReader = 8,
    kReadOnWriter = 9,
    kStreamNotOpen = 10,
    kStreamAlreadyOpen = 11,
    // Boxes.
    kUnknownBox = 100,           // a note of the box reader, not a failure
    kSizeZero = 101,
    kTypeMismatch = 102,
    kSizeOverflow = 103,
    kStringTooLong = 104,
    kStringWithoutNul = 105,
    kBadBoxEnd = 106,
    kBadDataEntry = 107,
    kNoHandler = 108,
    kSampleEntryTypeZero = 110,
    kBadFieldSize = 111,
    kTrackIdZero = 112,
    kBinaryXmlTooLong = 113,
    kBadOffsetSize = 114,
    kBadLengthSize = 115,
    kBadBaseOffsetSize = 116,
    kNoExtents = 118,
    kTooManyItems = 119,
    // Descriptors.
    kDescriptorTooLarge = 200,
    kBadDescriptorSize = 201,
    kUnexpectedTag = 202,
    kUrlNotSupported = 203,
    // MP4 writer and reader.
    kNotOpen = 1000,
    kAlreadyOpen = 1001,
    kNoMovie = 1002,
    kNoSampleDescription = 1003,
    kNoMp4aEntry = 1004,
    kNoSampleToChunk = 1005,
    kNoSampleSizes = 1006,
    kNoChunkOffsets = 1007,
    kBadChunkTables = 1008,
    kSampleIndexOutOfRange = 1009,
    kBufferTooSmall = 1010,
    kNoSamples = 1011,
    kMediaDataTooLarge = 1012,
    kBadLanguage = 1013,
    kZeroDuration = 1016,
    kZeroMaxBitrate = 1018,
    kChunkOffsetTooLarge = 1020,
    kNoTimeToSample = 1021,
    kSampleCountMismatch = 1022,
    kFirstSampleNotSync = 1023,
    kHeaderDataOverflow = 1024,
    kTrailerDataOverflow = 1025,
    kAuxDataOverflow = 1026,
    kBadFileType = 1027,
    kBadOafiMeta = 1028,
    kPrimaryItemWithoutLocation = 1029,
    kItemNotLocated = 1030,
    kItemWithoutExtent = 1031,
    kPrimaryItemTooLarge = 1032,
    kBadPrimaryItemRecord = 1033,
    kOriginalMisplaced = 1034,
    kOriginalMismatch = 1035,
};

// What the status means, e.g. "short read"; "(unknown status)" for a number
// that is not in the table.
const char* Mp4StatusName(Mp4Status status);

// The type of every `lastError` member of the library.
class Mp4Error {
public:
    constexpr Mp4Error() = default;
    constexpr Mp4Error(Mp4Status status) : status_(status) {}
    constexpr operator Mp4Status() const { return status_; }
    constexpr operator int32_t() const { return static_cast<int32_t>(status_); }

private:
    Mp4Status status_ = Mp4Status::kOk;
};

// "<number> (<name>)", for diagnostics.
std::ostream& operator<<(std::ostream& out, Mp4Error error);

}  // namespace NAlsImf
