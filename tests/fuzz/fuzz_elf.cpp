// Fuzz target: elfload's per-file procedure on one file of the fuzzer's bytes.
#include "fuzz_loader.h"
#include "elf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz_one_file(ELF_PROGRAM, "elfload", data, size);
}
