/*
 * Checks a finished ALS file by decoding it in full and passing on the decoder's own status; the
 * samples written out are not read back. The decoder gets its input and reads the header before it
 * receives an output file. Failures up to that point set exitCode, which ends RunCompression at
 * once, while the result of decoding travels in status with exitCode left at -1.
 */
#include "frontend/check_run.h"

#include "audio/file_owner.h"
#include "codec/decoder/als_decoder.h"
#include "frontend/reports.h"
#include "frontend/temp_file.h"

namespace frontend {

CheckResult RunCheck(const RunContext& context, const std::string& alsName) {
    CheckResult result;
    if (context.verbose) {
        PrintReport("\nCheck for accurate decoding...");
    }
    CAlsDecoder decoder;
    OwnedFile input = OpenForReading(alsName);
    if (!input) {
        PrintError("\nUnable to open file " + DisplayName(alsName) + " for reading!\n");
        result.exitCode = kExitUsage;
        return result;
    }
    // After release() `input` no longer closes the file, so each return below is preceded by
    // decoder.CloseFiles().
    decoder.SetInput(input.release(), true);
    AudioFileInfo info;
    CodecSummary summary;
    if (decoder.ReadHeader(info, summary) != DecoderStatus::kOk) {
        decoder.CloseFiles();
        PrintError("\nERROR: " + DisplayName(alsName) + " is not a valid ALS file!\n");
        result.exitCode = kExitBadInput;
        return result;
    }
    // The decoded audio goes to a file of our own, created under a unique
    // name, and is removed right after decoding.
    TempFile temp;
    OwnedFile output;
    if (temp.Create()) {
        output = OpenForWriting(temp.Name());
    }
    // Catches both a temporary file that was not created and one that cannot be opened;
    // IsCreated() picks the message.
    if (!output) {
        decoder.CloseFiles();
        PrintError(temp.IsCreated() ? "\nUnable to open file " + temp.Name() + " for writing!\n"
                                    : std::string("\nUnable to create a temporary file for the check!\n"));
        result.exitCode = kExitOutputFailure;
        return result;
    }
    decoder.SetOutput(output.release(), true);
    decoder.SetThreads(context.options.ThreadCount());
    const DecoderStatus status = decoder.DecodeAll();
    ExitOnFatalStreamError(decoder.FatalError());
    decoder.CloseFiles();
    temp.Remove();

    if (status == DecoderStatus::kCrcMismatch) {
        PrintError("\nDECODING ERROR: CRC failed!\n");
    } else if (status != DecoderStatus::kOk) {
        PrintError("\nUNKNOWN DECODING ERROR!\n");
    } else if (context.verbose) {
        PrintReport(" Ok!\n");
    }
    // A failed decoding is not an early end: RunCompression reads status, discards the new file
    // and still goes on to FinishRun.
    result.status = status;
    return result;
}

}  // namespace frontend
