// Names of the MP4 library's status codes.
#include "mp4/mp4_status.h"

#include <ostream>

namespace NAlsImf {

namespace {

// Turns status codes into readable text for diagnostics. A constant table pairs each status with
// its wording, Mp4StatusName searches it, and the stream operator prints the number followed by
// the name found. Nothing here changes state or fails: a number without a row gets a fallback
// text. The wording is meant for people; code that has to tell failures apart compares the status
// itself.
struct StatusName {
    Mp4Status status;
    const char* name;
};

// Each enumerator of Mp4Status has a row here. One added to the enum without a row still compiles,
// but prints as "(unknown status)". The rows follow the enum's order for the reader's sake only,
// because the lookup compares the status and does not use it as an index; that is also why the
// gaps in the numbering, such as 109 or 117, need no filler rows.
constexpr StatusName kNames[] = {
    {Mp4Status::kOk, "no error"},
    {Mp4Status::kOutOfMemory, "out of memory"},
    {Mp4Status::kOpenFailed, "file not opened"},
    {Mp4Status::kCloseFailed, "file not closed"},
    {Mp4Status::kShortRead, "short read"},
    {Mp4Status::kShortWrite, "short write"},
    {Mp4Status::kSeekFailed, "seek failed"},
    {Mp4Status::kTellFailed, "position unavailable"},
    {Mp4Status::kWriteOnReader, "write on a reading stream"},
    {Mp4Status::kReadOnWriter, "read on a writing stream"},
    {Mp4Status::kStreamNotOpen, "stream not open"},
    {Mp4Status::kStreamAlreadyOpen, "stream already open"},
    {Mp4Status::kUnknownBox, "unknown box kept"},
    {Mp4Status::kSizeZero, "box of size 0 inside another box"},
    {Mp4Status::kTypeMismatch, "box type differs from the class's"},
    {Mp4Status::kSizeOverflow, "size overflow or value beyond its field"},
    {Mp4Status::kStringTooLong, "string limit above 4 GiB - 1"},
    {Mp4Status::kStringWithoutNul, "string without NUL"},
    {Mp4Status::kBadBoxEnd, "box content does not end where its header says"},
    {Mp4Status::kBadDataEntry, "data reference entry other than 'url ' or 'urn '"},
    {Mp4Status::kNoHandler, "sample description outside a media box with a handler"},
    {Mp4Status::kSampleEntryTypeZero, "sample entry of type 0"},
    {Mp4Status::kBadFieldSize, "compact sample size field of other than 4, 8 or 16 bits"},
    {Mp4Status::kTrackIdZero, "track reference to track 0"},
    {Mp4Status::kBinaryXmlTooLong, "binary XML data above 4 GiB - 1"},
    {Mp4Status::kBadOffsetSize, "item location offset_size not 0, 4 or 8"},
    {Mp4Status::kBadLengthSize, "item location length_size not 0, 4 or 8"},
    {Mp4Status::kBadBaseOffsetSize, "item location base_offset_size not 0, 4 or 8"},
    {Mp4Status::kNoExtents, "item location entry without extents"},
    {Mp4Status::kTooManyItems, "65536 or more item information entries"},
    {Mp4Status::kDescriptorTooLarge, "descriptor payload above 4 GiB - 1"},
    {Mp4Status::kBadDescriptorSize, "descriptor size field or end wrong"},
    {Mp4Status::kUnexpectedTag, "descriptor tag differs from the class's"},
    {Mp4Status::kUrlNotSupported, "URL_Flag set"},
    {Mp4Status::kNotOpen, "not open"},
    {Mp4Status::kAlreadyOpen, "already open"},
    {Mp4Status::kNoMovie, "no movie box, a second one, or an unreadable one"},
    {Mp4Status::kNoSampleDescription, "no sample description box"},
    {Mp4Status::kNoMp4aEntry, "no MPEG-4 audio 'mp4a' sample entry"},
    {Mp4Status::kNoSampleToChunk, "no sample-to-chunk box"},
    {Mp4Status::kNoSampleSizes, "no sample size box"},
    {Mp4Status::kNoChunkOffsets, "no chunk offset box"},
    {Mp4Status::kBadChunkTables, "no chunk offsets, or a sample-to-chunk table empty or out of order"},
    {Mp4Status::kSampleIndexOutOfRange, "sample index out of range"},
    {Mp4Status::kBufferTooSmall, "buffer smaller than the sample"},
    {Mp4Status::kNoSamples, "no samples written"},
    {Mp4Status::kMediaDataTooLarge, "media data too large"},
    {Mp4Status::kBadLanguage, "language letter outside a to z"},
    {Mp4Status::kZeroDuration, "sample of duration 0"},
    {Mp4Status::kZeroMaxBitrate, "maximum bitrate 0"},
    {Mp4Status::kChunkOffsetTooLarge, "chunk offset above 0xFFFFFFFF without 64-bit offsets"},
    {Mp4Status::kNoTimeToSample, "no time-to-sample box"},
    {Mp4Status::kSampleCountMismatch, "sample counts of the tables disagree"},
    {Mp4Status::kFirstSampleNotSync, "first sample not a sync sample"},
    {Mp4Status::kHeaderDataOverflow, "header byte count overflow"},
    {Mp4Status::kTrailerDataOverflow, "trailer byte count overflow"},
    {Mp4Status::kAuxDataOverflow, "auxiliary byte count overflow"},
    {Mp4Status::kBadFileType, "original file type above 15"},
    {Mp4Status::kBadOafiMeta, "second or unreadable original audio file information"},
    {Mp4Status::kPrimaryItemWithoutLocation, "primary item without item location box"},
    {Mp4Status::kItemNotLocated, "item not in the item location box"},
    {Mp4Status::kItemWithoutExtent, "item without extent"},
    {Mp4Status::kPrimaryItemTooLarge, "primary item extent above 0xFFFFFFFF bytes"},
    {Mp4Status::kBadPrimaryItemRecord, "unreadable original audio file record in the primary item"},
    {Mp4Status::kOriginalMisplaced, "original file parts not where the media data is"},
    {Mp4Status::kOriginalMismatch, "original header unlike the recorded file type"},
};

}  // namespace

// Linear search, which is enough for diagnostics. The result points to a string literal, so it
// stays valid for the whole run and must not be freed by the caller.
const char* Mp4StatusName(Mp4Status status) {
    for (const StatusName& entry : kNames) {
        if (entry.status == status) return entry.name;
    }
    // Reached for numbers such as 109: the enum has a fixed underlying type, so an Mp4Status can
    // hold an int32_t value that no enumerator names.
    return "(unknown status)";
}

// Both conversions of Mp4Error are used: the explicit one to int32_t gives the number, the
// implicit one to Mp4Status selects the name. An error holding kShortRead prints as "4 (short
// read)", a default-constructed one as "0 (no error)". The number follows the stream's current
// base, so it comes out in hexadecimal after std::hex.
std::ostream& operator<<(std::ostream& out, Mp4Error error) {
    return out << int32_t(error) << " (" << Mp4StatusName(error) << ")";
}

}  // namespace NAlsImf
