/*
 * Works on names as plain text and never touches the disk. The two input checks take the extension
 * from CheckedExtension and look it up in a fixed list, and the two output names come from
 * ReplaceExtension. Only the listed spellings match, so "a.wav" and "a.WAV" pass but "a.Wav" does
 * not. DecodedOutputName checks nothing itself and counts on a base that contains a dot, which
 * CheckCompressedInputName ensures.
 */
#include "frontend/file_names.h"

#include <initializer_list>

namespace frontend {

namespace {

// The extension from the last '.' on, when the name passes the length rules.
std::optional<std::string> CheckedExtension(const std::string& name) {
    if (name.size() < 5 || name.size() > kMaxGeneratedName) {
        return std::nullopt;
    }
    const size_t dot = name.rfind('.');
    // Three characters after the dot are the least that keeps a generated name from outgrowing its
    // input, since each replacement has three: "song.aiff" (9 characters) becomes "song.als" (8).
    if (dot == std::string::npos || name.size() - dot - 1 < 3) {
        return std::nullopt;
    }
    return name.substr(dot);
}

bool OneOf(const std::string& ext, std::initializer_list<const char*> list) {
    for (const char* e : list) {
        if (ext == e) {
            return true;
        }
    }
    return false;
}

std::string ReplaceExtension(const std::string& name, const char* ext) {
    // Keeps the dot itself, so ext is passed without one.
    const size_t dot = name.rfind('.');
    return name.substr(0, dot + 1) + ext;
}

}  // namespace

std::optional<std::string> CompressedOutputName(const std::string& input, bool mp4) {
    std::optional<std::string> ext = CheckedExtension(input);
    if (!ext || !OneOf(*ext, {".wav", ".WAV", ".aif", ".AIF", ".aiff", ".AIFF", ".raw", ".RAW",
                              ".pcm", ".PCM", ".bwf", ".BWF", ".w64", ".W64"})) {
        return std::nullopt;
    }
    return ReplaceExtension(input, mp4 ? "mp4" : "als");
}

std::optional<std::string> CheckCompressedInputName(const std::string& input) {
    std::optional<std::string> ext = CheckedExtension(input);
    if (!ext || !OneOf(*ext, {".als", ".ALS", ".mp4", ".MP4"})) {
        return std::nullopt;
    }
    return input;
}

std::string DecodedOutputName(const std::string& base, unsigned fileType) {
    const char* ext = "raw";
    switch (fileType) {
        case 1: ext = "wav"; break;
        case 2: ext = "aif"; break;
        case 3: ext = "bwf"; break;
        case 4: ext = "w64"; break;
        case 5: ext = "bwf"; break;
        default: break;
    }
    return ReplaceExtension(base, ext);
}

bool HasMp4Extension(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
        return false;
    }
    const std::string ext = name.substr(dot);
    return ext == ".mp4" || ext == ".MP4";
}

}  // namespace frontend
