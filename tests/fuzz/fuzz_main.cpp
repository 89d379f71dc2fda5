// libFuzzer driver of one fuzz target; the build names the entry function
// (TESSARO_FUZZ_ENTRY, one of those of fuzz_entries.h). The entry's outcome
// matters to the corpus replay only: libFuzzer takes 0 for every input.
#include <cstddef>
#include <cstdint>

#include "fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzentry::TESSARO_FUZZ_ENTRY(data, size);
    return 0;
}
