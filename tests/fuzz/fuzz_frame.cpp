// Fuzz target: the command-line frame of every loader. The input is
//   program-byte  words separated by NUL  NUL NUL  file bytes
// The program byte's low two bits pick the loader, and its next bit gives a
// standard input that answers yes to every question (else it is empty);
// each word is one argument; a word with a '/' in it is replaced by
// "input", the file made of the bytes after the double NUL, so that no
// other file of the machine is ever read.
#include "aout.h"
#include "coff.h"
#include "elf.h"
#include "fuzz_loader.h"
#include "srec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const LoaderProgram* const PROGRAMS[] = {&AOUT_PROGRAM, &COFF_PROGRAM, &SREC_PROGRAM,
                                                    &ELF_PROGRAM};
    static const char* const NAMES[] = {"aoutload", "coffload", "srecload", "elfload"};
    if (size == 0)
        return 0;
    unsigned which = data[0] % 4;
    const uint8_t* p = data + 1;
    const uint8_t* end = data + size;

    const uint8_t* file = end;
    for (const uint8_t* q = p; q + 1 < end; ++q) {
        if (q[0] == 0 && q[1] == 0) {
            file = q + 2;
            end = q;
            break;
        }
    }

    std::vector<std::string> argv{NAMES[which]};
    std::string word;
    for (const uint8_t* q = p;; ++q) {
        if (q == end || *q == 0) {
            if (word.find('/') != std::string::npos)
                word = "input";
            argv.push_back(word);
            word.clear();
            if (q == end || argv.size() > 16)
                break;
        } else {
            word.push_back(static_cast<char>(*q));
        }
    }
    static const char YES[] = "y\ny\ny\ny\ny\ny\ny\ny\ny\ny\ny\ny\ny\ny\ny\ny\n";
    const uint8_t* input = reinterpret_cast<const uint8_t*>(YES);
    size_t input_size = (data[0] & 4) ? sizeof YES - 1 : 0;
    size_t file_size = static_cast<size_t>(data + size - file);
    FuzzRun r = fuzz_run(*PROGRAMS[which], argv, file, file_size, input, input_size);
    fuzz_expect_sound(r);
    return 0;
}
