// Fuzz target: coffload's per-file procedure on one file of the fuzzer's bytes.
#include "fuzz_loader.h"
#include "coff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz_one_file(COFF_PROGRAM, "coffload", data, size);
}
