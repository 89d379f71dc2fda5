// Lines on stderr that tell a user what a stream or an output can be trusted
// for, beside the run's own messages.
//
// BGMC residuals are coded with provisional tables (the README's
// compatibility note): streams written with them decode only with this
// program, and a BGMC stream from another encoder may decode wrongly here.
#pragma once

#include <string>

namespace frontend {

// A run wrote a stream with BGMC residuals (-b, -7).
std::string BgmcWriteWarning();

// Second line after a CRC failure of a stream with BGMC residuals.
std::string BgmcCrcNotice();

// The decoded output of a damaged or CRC-failing stream stays under its
// name (" " = standard output): it is not a faithful copy.
std::string NotFaithfulNotice(const std::string& outputName);

}  // namespace frontend
