// What the ALS/MP4 conversions learn from an ALS stream header: the header
// as the codec's header reader decodes it (codec/core/stream_header.h), the bytes
// they copy unchanged, and the values derived from it; and the decoder
// specific information (the MP4 form of the header) built from it.
//
// The scan decodes without judging the coding values (the decoder does that
// when it reads the stream); it checks only what the conversions rely on:
// als_id (A2MERR_INVALID_ALSID), a sample count where one is needed and a
// frame count that fits 32 bits (A2MERR_INVALID_SAMPLES), and every element
// against the bytes left (A2MERR_INVALID_CONFIG). Failures are raised as the
// A2MERR code (thrown as the enum); the conversions catch them.
#pragma once

#include <cstdint>
#include <vector>

#include "audio/byte_stream.h"
#include "codec/core/stream_header.h"
#include "mp4/als_mp4_convert.h"

namespace NAlsImf {

// Ends a conversion step with `code` (thrown as the enum; the conversions
// catch it).
[[noreturn]] inline void FailConversion(A2MERR code) { throw code; }

struct AlsHeaderScan {
    // The fields als_id through aux_data_enabled as the codec decodes them,
    // samples as coded (kSamplesNotGiven: not given); headerSize and
    // trailerSize as coded (kSizeNotInStream: not in the stream), storedCrc,
    // and raUnitSizes when ra_flag is 2 and random access is on.
    AlsStreamConfig config;
    uint64_t sampleCount = 0;       // samples, or the record's total when not given
    std::vector<uint8_t> prefix;    // the header bytes before header_size, as read
    std::vector<uint8_t> origHeader, origTrailer;  // absent when not in the stream
    uint32_t auxSize = 0;           // with aux_data_enabled, as coded
    std::vector<uint8_t> auxData;
    uint64_t frames = 0;            // ceil(sampleCount / N)
    uint64_t units = 0;             // random access units; 1 without random access
    int64_t fileLength = 0;         // ALS to MP4: length of the stream file
    int64_t firstFrame = 0;         // ALS to MP4: position of the first frame
};

// ALS to MP4: the header of the stream file `in` (of `length` bytes) from its
// start; unknown sizes and sample count need params.externalInfo
// (A2MERR_INVALID_CONFIG / A2MERR_INVALID_SAMPLES), an aux_size of
// 0xFFFFFFFF is refused (A2MERR_INVALID_CONFIG). Leaves `in` at the first
// frame.
void ScanStreamFileHeader(CBaseStream& in, int64_t length, const Mp4ConversionParams& params, AlsHeaderScan& h);

// MP4 to ALS: the header that follows the AudioSpecificConfig prefix in the
// decoder specific information; an unknown sample count is taken from
// params.totalSamples.
void ScanConfigHeader(const uint8_t* bytes, uint64_t size, const Mp4ConversionParams& params, AlsHeaderScan& h);

// The decoder specific information of the stream: an AudioSpecificConfig for
// object type 36 with an explicit sampling frequency, then the header
// without unit-size table and with ra_flag 0 when random access is on.
// A2MERR_NO_MEMORY when it would reach 4 GiB.
std::vector<uint8_t> DecoderSpecificInfoOf(const AlsHeaderScan& h);

}  // namespace NAlsImf
