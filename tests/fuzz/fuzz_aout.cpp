// Fuzz target: aoutload's per-file procedure on one file of the fuzzer's bytes.
#include "fuzz_loader.h"
#include "aout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz_one_file(AOUT_PROGRAM, "aoutload", data, size);
}
