// Shared driver of the fuzz targets: runs a loader's whole frame in-process
// against the simulated card, with the fuzzer's bytes as the file it loads
// (or, for the frame target, as its command line and files), and checks
// what the board saw against what the program reported.
#pragma once

#include "boardlink.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The outcome of one run, for the target's own checks.
struct FuzzRun {
    int status;
    bool started;           // an end message reached the board
    bool violations;        // the host broke the handshake
};

// Writes data to the file "input" in the run's own directory (the fuzzer's
// working directory from the first call on) and runs program with argv.
FuzzRun fuzz_run(const LoaderProgram& program, const std::vector<std::string>& argv,
                 const uint8_t* file, size_t file_size, const uint8_t* input = nullptr,
                 size_t input_size = 0);

// Aborts (a finding) when the host broke the handshake or the run ended
// with a status other than 0 or 1.
void fuzz_expect_sound(const FuzzRun& r);

// One file named on the command line, loaded to board 308: a run succeeds
// exactly when the board was told to start, and the host never breaks the
// handshake. Aborts (a finding) otherwise.
int fuzz_one_file(const LoaderProgram& program, const char* name, const uint8_t* data,
                  size_t size);
