// The reports the program prints on stdout: the information reports of a
// PCM file (-I) and of a compressed stream, the start lines, the progress
// display, the compression statistics, the decoding result and the timing
// line. Each report is built by a Format* function from the values it is
// given (pure, for tests); the Print* functions write it to stdout and flush.
//
// In the simple-profile build the sample type is always "int" and the
// "(int %d bit)" parts never appear.
#pragma once

#include <cstdint>
#include <string>

#include "audio/audio_format.h"
#include "codec/core/profile.h"
#include "codec/core/stream_header.h"

namespace frontend {

// The name shown for a file: "-" for the standard streams (" "), else the name.
std::string DisplayName(const std::string& name);

// "\nAudio Properties" with sample type, resolution, rate, channels, samples
// and duration (the block both information reports share).
std::string FormatAudioProperties(const AudioFileInfo& info);

// -I of a PCM file: "\nInfo on %s\n", the audio properties and the format
// properties (file type, byte order, header and trailer size).
std::string FormatPcmInfo(const std::string& inputName, const AudioFileInfo& info);

// Information on a compressed stream (verbose decompression): "\nInfo on
// %s\n" (only with `withTitle`, i.e. -I), the audio properties, the codec
// properties from `summary`, and the format properties with the recorded
// file type `fileType` (for MP4 input the one the container records). A
// non-empty `mimeType` (an MP4 file's record of an original file of another
// type) adds "\n  MIME Type     : %s" after the format line.
std::string FormatStreamInfo(const std::string& inputName, const AudioFileInfo& info,
                             const CodecSummary& summary, uint8_t fileType, bool withTitle,
                             const std::string& mimeType = std::string());

// The verbose result of decoding: " done\n", the CRC status ("n/a" without a
// CRC, "FAILED!" on a mismatch, else "ok"), the declared and conformant
// profiles and, when a declared level is not conformant, the invalid ones.
std::string FormatDecodeResult(bool crcPresent, bool crcMismatch, ProfileSet declared, ProfileSet conformant);

// Verbose start lines. Compression: "\nPCM file: %s" (followed by " (data
// size from the file length)" for a WAVE file written as a stream), "\nALS
// file: %s" (or "\nMP4 file: %s"), "\n\nEncoding...   0%". Decompression:
// "\nALS file: %s" (or MP4), "\nPCM file: %s\n", "\nDecoding...   0%".
std::string FormatEncodeStart(const std::string& inputName, const std::string& outputName, bool mp4,
                              bool dataSizeFromLength = false);
std::string FormatDecodeStart(const std::string& inputName, const std::string& outputName, bool mp4);

// The progress display over `frames` frames: Update(i) after frame i
// (1-based) returns "\b\b\b\b%3ld%" when the percentage has advanced by a
// step (10 below 1000 frames, 5 below 2000, 2 below 5000, else 1) or reached
// 100, else an empty text.
class ProgressDisplay {
public:
    explicit ProgressDisplay(int64_t frames);
    std::string Update(int64_t framesDone);
    int Step() const { return step_; }

private:
    int64_t frames_;
    int step_;
    int64_t last_ = 0;
};

// Compression statistics after a successful encoding: " done\n", audio
// format, bit rate, playing time, sizes, ratio (PCM size / ALS size, also for
// MP4 output), average bits per sample and average rate.
std::string FormatCompressionStats(const AudioFileInfo& info, int64_t pcmBytes, int64_t alsBytes,
                                   int64_t mp4Bytes, bool mp4);

// Playing time in seconds (samples / rate; 0 for a rate of 0).
double PlayingTime(const AudioFileInfo& info);

// "\nProcessing took %.2f sec (%.1f x real-time)\n".
std::string FormatElapsedTime(int64_t elapsedMilliseconds, double playingTime);

// Milliseconds of a monotonic clock, for the timing line.
int64_t ClockMilliseconds();

// Writes `text` to stdout and flushes.
void PrintReport(const std::string& text);

}  // namespace frontend
