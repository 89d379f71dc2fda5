// Help texts of the two programs: the full help (-h, to stdout) and the short
// usage (to stderr). The simple-profile build (TESSARO_SIMPLE_PROFILE) has its
// own program name, version line, ranges and leaves out the lines of the tools
// it does not have.
#pragma once

#include <string>

namespace frontend {

// "tessaro25" or "tessaro25sp".
const char* ProgramName();

// The platform the program was built for, e.g. "Linux x86_64".
const char* PlatformName();

// The complete text printed by -h.
std::string FullHelpText();

// "Usage: %s [options] infile [outfile]\n" "For help, type: %s -h\n".
std::string ShortUsageText();

}  // namespace frontend
