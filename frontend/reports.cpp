/*
 * Builds the texts the program shows and hands them back as strings, so that composing a report is
 * separate from printing it. Most texts are assembled piece by piece through Format, and the
 * file-information and result reports share the same helpers for names, sample type and duration.
 * The start texts and ProgressDisplay belong together: the first leaves a percentage at the end of
 * the line, and the second overwrites it in place.
 */
#include "frontend/reports.h"

#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace frontend {

namespace {

// The attribute lets the compiler check each call's arguments against its format string, counting
// from 1.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats twice: the first pass only measures, the second fills a buffer of that size, so no text
// is cut off. An empty result or a formatting error gives an empty string.
std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The measuring pass uses up its argument list, so it works on a copy and leaves args for the
    // second pass.
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (length > 0) {
        // One extra byte for the terminating null, which vsnprintf counts in the buffer size but
        // not in its result.
        std::vector<char> buffer(static_cast<size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        text.assign(buffer.data(), static_cast<size_t>(length));
    }
    va_end(args);
    return text;
}

// The simple-profile build reports int whatever the info holds.
bool ShowsFloat(const AudioFileInfo& info) {
#if TESSARO_SIMPLE_PROFILE
    (void)info;
    return false;
#else
    return info.isFloat != 0;
#endif
}

const char* ByteOrderName(const AudioFileInfo& info) { return info.msbFirst ? "MSB first" : "LSB first"; }

}  // namespace

// A single space is the internal name for standard input or output; users see the "-" they know.
std::string DisplayName(const std::string& name) { return name == " " ? "-" : name; }

// 441000 samples at 44100 Hz give 10.0 seconds. A rate of zero or below gives 0 instead of a
// division by zero.
double PlayingTime(const AudioFileInfo& info) {
    return info.sampleRate > 0 ? static_cast<double>(info.samples) / info.sampleRate : 0.0;
}

std::string FormatAudioProperties(const AudioFileInfo& info) {
    std::string t = "\nAudio Properties";
    t += Format("\n  Sample type   : %s", ShowsFloat(info) ? "float" : "int");
    t += Format("\n  Resolution    : %d bit", info.resolution);
    if (ShowsFloat(info)) {
        t += Format(" (int %d bit)", info.intResolution);
    }
    t += Format("\n  Sample Rate   : %ld Hz", static_cast<long>(info.sampleRate));
    t += Format("\n  Channels      : %ld ch", static_cast<long>(info.channels));
    t += Format("\n  Samples/Chan. : %" PRId64, info.samples);
    t += Format("\n  Duration      : %.1f sec\n", PlayingTime(info));
    return t;
}

std::string FormatPcmInfo(const std::string& inputName, const AudioFileInfo& info) {
    std::string t = Format("\nInfo on %s\n", DisplayName(inputName).c_str());
    t += FormatAudioProperties(info);
    t += "\nFormat Properties";
    t += Format("\n  File Type    : %s", FileTypeName(info.fileType));
    t += Format("\n  Byte Order   : %s", ByteOrderName(info));
    t += Format("\n  Header Size  : %" PRId64 " bytes", info.headerSize);
    t += Format("\n  Trailer Size : %" PRId64 " bytes\n", info.trailerSize);
    return t;
}

std::string FormatStreamInfo(const std::string& inputName, const AudioFileInfo& info,
                             const CodecSummary& summary, uint8_t fileType, bool withTitle,
                             const std::string& mimeType) {
    auto yesNo = [](int flag) { return flag ? "yes" : "no"; };
    std::string t;
    if (withTitle) {
        t += Format("\nInfo on %s\n", DisplayName(inputName).c_str());
    }
    t += FormatAudioProperties(info);
    t += "\nCodec Properties";
    t += Format("\n  Frame Length  : %ld", static_cast<long>(summary.frameLength));
    t += Format("\n  BS Level      : %d", summary.blockSwitchLevel);
    // With adaptive order the number is only an upper limit, hence "(max)".
    t += Format("\n  Pred. Order   : %d%s", summary.predictionOrder, summary.adaptiveOrder ? " (max)" : "");
    t += Format("\n  Random Access : %s (%d frames)", yesNo(summary.randomAccess != 0), summary.randomAccess);
    t += Format("\n  BGMC Coding   : %s", yesNo(summary.bgmc));
    t += Format("\n  Joint Stereo  : %s", yesNo(summary.jointStereo));
    t += Format("\n  MCC enabled   : %s", yesNo(summary.mcc));
    t += Format("\n  LTP enabled   : %s\n", yesNo(summary.ltp));
    t += "\nFormat Properties";
    t += Format("\n  Orig. Format  : %s", FileTypeName(fileType));
    if (!mimeType.empty()) {
        t += Format("\n  MIME Type     : %s", mimeType.c_str());
    }
    t += Format("\n  Byte Order    : %s", ByteOrderName(info));
    t += Format("\n  Header Size   : %" PRId64 " bytes", info.headerSize);
    t += Format("\n  Trailer Size  : %" PRId64 " bytes\n", info.trailerSize);
    return t;
}

std::string FormatDecodeResult(bool crcPresent, bool crcMismatch, ProfileSet declared, ProfileSet conformant) {
    std::string t = " done\n";
    // The mismatch flag counts only when a CRC is present.
    t += Format("\nCRC status: %s\n", !crcPresent ? "n/a" : crcMismatch ? "FAILED!" : "ok");
    t += "\nDeclared Profiles      : " + DescribeLevels(declared) + "\n";
    t += "Conformant Profiles    : " + DescribeLevels(conformant) + "\n";
    // Works on a copy: taking the conformant levels out of the declared ones leaves the claims the
    // stream does not meet, and the line appears only if some remain.
    ProfileSet invalid = declared;
    RemoveLevels(invalid, conformant);
    if (!IsEmpty(invalid)) {
        t += "!! Invalid Profiles !! : " + DescribeLevels(invalid) + "\n";
    }
    return t;
}

std::string FormatEncodeStart(const std::string& inputName, const std::string& outputName, bool mp4,
                              bool dataSizeFromLength) {
    std::string t = Format("\nPCM file: %s", DisplayName(inputName).c_str());
    if (dataSizeFromLength) {
        t += " (data size from the file length)";
    }
    t += Format("\n%s file: %s", mp4 ? "MP4" : "ALS", DisplayName(outputName).c_str());
    // The text must end in a four-character percentage, here "  0%", because
    // ProgressDisplay::Update steps back exactly four characters.
    t += "\n\nEncoding...   0%";
    return t;
}

std::string FormatDecodeStart(const std::string& inputName, const std::string& outputName, bool mp4) {
    std::string t = Format("\n%s file: %s", mp4 ? "MP4" : "ALS", DisplayName(inputName).c_str());
    t += Format("\nPCM file: %s\n", DisplayName(outputName).c_str());
    t += "\nDecoding...   0%";
    return t;
}

// The step is in percent and shrinks as the frame count grows: 500 frames report every 10 %, 1500
// every 5 %, 3000 every 2 %, and 5000 or more every 1 %.
ProgressDisplay::ProgressDisplay(int64_t frames)
    : frames_(frames), step_(frames < 1000 ? 10 : frames < 2000 ? 5 : frames < 5000 ? 2 : 1) {}

// Returns an empty string while there is nothing new to show. With 500 frames and 10 % shown last,
// frame 99 gives 19 and stays silent, while frame 100 gives 20 and is shown. 100 % is shown
// whatever the step, and a frame count of zero or below shows nothing.
std::string ProgressDisplay::Update(int64_t framesDone) {
    if (frames_ <= 0) {
        return {};
    }
    const int64_t percent = (100 * framesDone) / frames_;
    if (percent >= last_ + step_ || percent == 100) {
        last_ = percent;
        return Format("\b\b\b\b%3ld%%", static_cast<long>(percent));
    }
    return {};
}

// The ratio compares PCM with ALS bytes even for MP4 output, where only the size line changes. For
// 16-bit audio, 1000000 PCM bytes and 500000 ALS bytes give 2.000 (50.00 %) and an average of
// 8.000 bits per sample.
std::string FormatCompressionStats(const AudioFileInfo& info, int64_t pcmBytes, int64_t alsBytes,
                                   int64_t mp4Bytes, bool mp4) {
    const double ratio = static_cast<double>(pcmBytes) / static_cast<double>(alsBytes);
    // Multiplied in 64 bits because the product can exceed 32: 32 bits, 1024 channels and 192000
    // Hz make 6291456000.
    const double bitRate = static_cast<double>(int64_t{info.resolution} * int64_t{info.channels} *
                                               int64_t{info.sampleRate});
    std::string t = " done\n";
    t += Format("\nAudio format : %s / %d bit ", ShowsFloat(info) ? "float" : "int", info.resolution);
    if (ShowsFloat(info)) {
        t += Format("(int %d bit) ", info.intResolution);
    }
    t += Format("/ %ld Hz / %ld ch", static_cast<long>(info.sampleRate), static_cast<long>(info.channels));
    t += Format("\nBit rate     : %.1f kbit/s", bitRate / 1000.0);
    t += Format("\nPlaying time : %.1f sec", PlayingTime(info));
    t += Format("\nPCM file size: %" PRId64 " bytes", pcmBytes);
    if (mp4) {
        t += Format("\nMP4 file size: %" PRId64 " bytes", mp4Bytes);
    } else {
        t += Format("\nALS file size: %" PRId64 " bytes", alsBytes);
    }
    t += Format("\nCompr. ratio : %.3f (%.2f %%)", ratio, 100.0 / ratio);
    t += Format("\nAverage bps  : %.3f", info.resolution / ratio);
    t += Format("\nAverage rate : %.1f kbit/s\n", bitRate / (ratio * 1000.0));
    return t;
}

// The factor is audio time over processing time: 10 seconds of audio handled in 2000 ms print
// "2.00 sec (5.0 x real-time)".
std::string FormatElapsedTime(int64_t elapsedMilliseconds, double playingTime) {
    const double seconds = static_cast<double>(elapsedMilliseconds) / 1000.0;
    // A zero duration gives an infinite factor, printed as the C library prints it.
    return Format("\nProcessing took %.2f sec (%.1f x real-time)\n", seconds, playingTime / seconds);
}

// The steady clock is not moved by changes to the system time, so differences are reliable, but a
// single value is no date.
int64_t ClockMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Flushed at once because the progress texts end without a newline and could otherwise stay in the
// buffer.
void PrintReport(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace frontend
