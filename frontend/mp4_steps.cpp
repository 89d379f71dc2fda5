/*
 * Connects a run to the MP4 conversion on either side of the codec. For output the steps share one
 * Mp4Output and run in order: Mp4PrepareOutput refuses what MP4 cannot hold and fills the record,
 * Mp4CreateStream gives the encoder its temporary file, and Mp4WrapStream converts that file once
 * it is finished. For input, Mp4UnwrapInput does everything in one call: it first tries to splice
 * the stream together and falls back to the temporary file.
 */
#include "frontend/mp4_steps.h"

#include "audio/byte_stream.h"
#include "audio/memory_stream.h"
#include "audio/spliced_file.h"
#include "frontend/reports.h"
#include "runs/mp4_records.h"

namespace frontend {

namespace {

// The warnings a conversion handed back, each on its stream.
void PrintMp4Warnings(const NAlsImf::Mp4ConversionParams& params) {
    for (const NAlsImf::Mp4Warning& warning : params.warnings) {
        if (warning.stream == NAlsImf::Mp4Warning::Stream::kOutput) {
            PrintReport(warning.text);
        } else {
            PrintError(warning.text);
        }
    }
}

// Used for requests that are turned down before the temporary file is created, so there is nothing
// to clean up.
int Refuse(const std::string& message) {
    PrintError(message);
    return kExitUsage;
}

// The refusal of an MP4 file whose record of the original file's header and
// trailer cannot be trusted: decoding it would give another file.
std::string OriginalPartsMessage(NAlsImf::A2MERR code, const std::string& mp4Name) {
    // Expects one of the two codes Mp4UnwrapInput tests for; whatever is not
    // A2MERR_ORIGINAL_MISPLACED gets the second wording.
    const std::string what = code == NAlsImf::A2MERR_ORIGINAL_MISPLACED
                                 ? "are not where its media data is"
                                 : "do not begin like a file of the type it records";
    return "\nThe original file's header and trailer recorded in " + mp4Name + " " + what +
           " (the file was rewritten by another tool): it is not decoded, the result would not be the "
           "original file.\n";
}

// Unwraps the MP4 file into a stream read through mp4.streamInput, its
// header part in memory and its frames where they lie in the MP4 file; false
// (and nothing kept) when anything fails.
bool UnwrapSpliced(const std::string& mp4Name, Mp4Input& mp4) {
    // The size also bounds the memory for the header part: a 10 MiB file allows 2 * 10 + 1 = 21
    // MiB. Zero means empty or unreadable, and either way the caller falls back.
    const int64_t size = Mp4FileSize(mp4Name);
    if (size <= 0) {
        return false;
    }
    // The header part and a size field for each frame, all from the file:
    // more is a file that says otherwise, which the temporary file takes.
    NAlsImf::CMemoryWriter memory(2 * uint64_t(size) + (uint64_t(1) << 20));
    std::vector<FileSplice> splices;
    if (runs::Mp4UnwrapSpliced(mp4Name, memory, splices, mp4.params) != NAlsImf::A2MERR_NONE) {
        return false;
    }
    FileHandle* handle = nullptr;
    // The handle is passed to streamInput only after the open succeeded. Each false return thus
    // leaves streamInput as it was, and RunDecompression, which tests it, opens the temporary file
    // instead.
    if (FileOpenReadSpliced(memory.Take(), std::move(splices), mp4Name, &handle) != 0) {
        return false;
    }
    mp4.streamInput.reset(handle);
    return true;
}

}  // namespace

int Mp4PrepareOutput(const RunContext& context, const AudioFileInfo& info, const std::string& pcmName,
                     const std::string& mp4Name, Mp4Output& mp4) {
    const CommandOptions& options = context.options;
    mp4.forceOafi = runs::Mp4NeedsOafi(info, options.forceOafi);
    if (context.layout.outputToStdout) {
        return Refuse("\nstdout is not available for MP4 file format.\n");
    }
    if (options.check) {
        return Refuse("\n-c option is not available for MP4 file format.\n");
    }
    // Without a value for raLocation the test passes; 2 is the setting the help text lists as
    // "none".
    if (options.raLocation && *options.raLocation == 2) {
        return Refuse("\n-u2 option is not available for MP4 file format.\n");
    }
    if (info.channels > runs::kMaxMp4Channels) {
        return Refuse("\n" + std::to_string(info.channels) +
                      " channels are not available for MP4 file format (its channel count field holds at most " +
                      std::to_string(runs::kMaxMp4Channels) + ").\n");
    }

    // Replaces the whole record, so this must run before Mp4CreateStream, whose inputFile would
    // otherwise be lost.
    mp4.params = runs::Mp4WrapRecord(info, pcmName, mp4.forceOafi);
    mp4.params.outputFile = mp4Name;
    return kMp4Continue;
}

int Mp4CreateStream(Mp4Output& mp4) {
    if (!mp4.temp.Create()) {
        PrintError("\nUnable to create a temporary file for the MP4 conversion!\n");
        return kExitOutputFailure;
    }
    mp4.params.inputFile = mp4.temp.Name();
    return kMp4Continue;
}

int Mp4WrapStream(Mp4Output& mp4, const std::string& mp4File) {
    mp4.params.outputFile = mp4File;
    const NAlsImf::A2MERR code = NAlsImf::ConvertAlsToMp4(mp4.params);
    // Printed before the code is checked, so the warnings of a failed conversion appear too, ahead
    // of its error message.
    PrintMp4Warnings(mp4.params);
    if (code != NAlsImf::A2MERR_NONE) {
        mp4.temp.Remove();
        return Mp4WrapFailure(code);
    }
    return kMp4Continue;
}

int Mp4WrapFailure(NAlsImf::A2MERR code) {
    PrintError(std::string("\nERROR: Unable to convert ALS to MP4: ") + NAlsImf::GetA2merrName(code) + "\n");
    return kExitOutputFailure;
}

int64_t Mp4FileSize(const std::string& name) {
    NAlsImf::CFileReader file;
    if (!file.Open(name.c_str())) {
        return 0;
    }
    // Seeks to the end (origin 2) and reads the position there. A failed seek or a negative
    // position counts as 0, like a file that does not open.
    const int64_t size = file.Seek(0, 2) ? file.Tell() : 0;
    file.Close();
    return size < 0 ? 0 : size;
}

int Mp4UnwrapInput(const std::string& mp4Name, bool fromStdin, Mp4Input& mp4) {
    if (fromStdin) {
        return Refuse("\nstdin is not available for MP4 file format.\n");
    }
    if (!mp4.temp.Create()) {
        PrintError("\nUnable to create a temporary file for the MP4 conversion!\n");
        return kExitOutputFailure;
    }
    NAlsImf::Mp4ConversionParams& p = mp4.params;
    // A failed attempt prints nothing here. The conversion into the temporary file below then
    // decides the messages and the exit code.
    if (UnwrapSpliced(mp4Name, mp4)) {
        PrintMp4Warnings(p);
        // Both success paths have to set this, because RunDecompression copies it after the call
        // for its closing report.
        mp4.declared = LevelsOfMp4Indication(p.audioProfileLevelIndication);
        return kMp4Continue;
    }
    const NAlsImf::A2MERR code = runs::Mp4Unwrap(mp4Name, mp4.temp.Name(), p);
    PrintMp4Warnings(p);
    // These two codes are singled out ahead of the general failure because the input is at fault,
    // which gives kExitBadInput rather than kExitOutputFailure.
    if (code == NAlsImf::A2MERR_ORIGINAL_MISPLACED || code == NAlsImf::A2MERR_ORIGINAL_MISMATCH) {
        mp4.temp.Remove();
        PrintError(OriginalPartsMessage(code, mp4Name));
        return kExitBadInput;
    }
    if (code != NAlsImf::A2MERR_NONE) {
        PrintError(std::string("\nERROR: Unable to convert MP4 to ALS: ") + NAlsImf::GetA2merrName(code) + "\n");
        if (runs::Mp4UnwrapWriteFailed(code)) {
            PrintError(DiskFullMessage(mp4.temp.Name()));   // the file that failed is ours
        }
        mp4.temp.Remove();
        return kExitOutputFailure;
    }
    mp4.declared = LevelsOfMp4Indication(p.audioProfileLevelIndication);
    return kMp4Continue;
}

std::string Mp4DisplayedMimeType(const NAlsImf::Mp4ConversionParams& params) {
    if (params.fileType != FILE_TYPE_MIME) {
        return std::string();
    }
    std::string shown = params.originalMimeType;
    for (char& c : shown) {
        // The unsigned value makes both limits work alike whether char is signed or not.
        // Replacement goes byte by byte and keeps the length, so a two-byte UTF-8 character
        // becomes two blanks.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7E) {
            c = ' ';
        }
    }
    return shown;
}

}  // namespace frontend
