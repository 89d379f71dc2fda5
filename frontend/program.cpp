#include "frontend/program.h"

#include <cstdio>

int RunProgram(int /*argc*/, char** /*argv*/) {
    std::fprintf(stderr, "not yet built\n");
    return 3;
}
