#include "runs/output_guard.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstring>

#include "audio/audio_format.h"
#include "audio/file_owner.h"
#include "runs/compressed_kind.h"

namespace runs {

namespace {

// The container signatures of the sound files, also of those that this
// build's analysis does not take (the simple-profile build refuses float and
// wide files, which are sound files all the same).
bool HasSoundSignature(const uint8_t (&head)[16], uint32_t got) {
    if (got < 12) {
        return false;
    }
    const bool riff = std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RF64", 4) == 0;
    if (riff && std::memcmp(head + 8, "WAVE", 4) == 0) {
        return true;
    }
    if (std::memcmp(head, "FORM", 4) == 0 &&
        (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0)) {
        return true;
    }
    // Sony Wave64: the 'riff' GUID.
    static const uint8_t kWave64Riff[16] = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                                            0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
    return got == 16 && std::memcmp(head, kWave64Riff, 16) == 0;
}

bool IsSoundFile(FileHandle* file) {
    AudioFileInfo info;
    if (AnalyseInput(file, nullptr, 0, info) == 0) {
        return true;
    }
    uint8_t head[16] = {};
    FileRewind(file);
    return HasSoundSignature(head, FileRead(head, 1, sizeof head, file));
}

// What the existing file is, when it is of the kind `kind` reads; else null.
const char* KindOf(FileHandle* file, RunKind kind) {
    if (kind == RunKind::Compression) {
        return IsSoundFile(file) ? "a sound file" : nullptr;
    }
    switch (SniffCompressed(file)) {
        case CompressedKind::kBareStream:
            return "an ALS file";
        case CompressedKind::kMp4File:
            return "an MP4 file";
        case CompressedKind::kUnknown:
            break;
    }
    return nullptr;
}

}  // namespace

std::string OutputOfInputKindRefusal(const std::string& output, RunKind kind) {
    struct stat st;
    if (output == kStdStreamName || ::stat(output.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::string();
    }
    OwnedFile file = OpenForReading(output);
    if (!file) {
        return std::string();   // unreadable: opening it for writing will tell
    }
    const char* what = KindOf(file.get(), kind);
    if (what == nullptr) {
        return std::string();
    }
    return "\nERROR: Output file " + output + " exists and is " + what + "; it is not overwritten!\n";
}

}  // namespace runs
