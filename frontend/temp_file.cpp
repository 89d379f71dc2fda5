#include "frontend/temp_file.h"

#include <cstdio>
#include <random>

#include "frontend/help_text.h"

namespace frontend {

bool TempFile::Create() {
    Remove();
    std::random_device entropy;
    std::mt19937_64 generator((static_cast<uint64_t>(entropy()) << 32) ^ entropy());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char unique[32];
        std::snprintf(unique, sizeof unique, "-%012llx",
                      static_cast<unsigned long long>(generator() & 0xFFFFFFFFFFFFull));
        std::string candidate = std::string(ProgramName()) + unique + ".$$$";
        // "x": fail when the name exists (also as a dangling link).
        std::FILE* file = std::fopen(candidate.c_str(), "wbx");
        if (file != nullptr) {
            std::fclose(file);
            name_ = candidate;
            return true;
        }
    }
    return false;
}

void TempFile::Remove() {
    if (!name_.empty()) {
        std::remove(name_.c_str());
        name_.clear();
    }
}

}  // namespace frontend
