// FatalStreamError: a stream error of a coding tool that ends the program
// with exit code 3 and the tool's own message (a masked-LZ block of the float
// coder that does not decode to its size, a multi-channel stage without a
// root, a negative RLS-LMS block size).
//
// The codec never prints or exits: the tool that meets such an error records
// it here and fails its operation; the encoder and the decoder hand the
// record up (FatalError()); the front end prints the message on the stream it
// names and ends the program.
//
// Contract
// - Raise keeps the first error of an operation: anything after it is a
//   consequence. The message is formatted printf style; at most 255
//   characters are kept.
// - A default-constructed record holds no error (Raised() false).
#pragma once

#include <string>

enum class MessageStream { kStdout, kStderr };

struct FatalStreamError {
    std::string message;                        // empty: no error was met
    MessageStream stream = MessageStream::kStdout;

    bool Raised() const { return !message.empty(); }
    void Raise(MessageStream where, const char* format, ...) __attribute__((format(printf, 3, 4)));
};
