#include "frontend/mp4_steps.h"

namespace frontend {

bool Mp4Supported() { return false; }

std::string Mp4UnsupportedMessage() { return "\nMP4 file format is not available in this version.\n"; }

}  // namespace frontend
