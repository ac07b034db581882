/*
 * Runs a loader program inside the fuzzer's process. fuzz_run puts the bytes in a file, builds an
 * argv and a fresh simulated card, and passes them to loader_run; fuzz_expect_sound and
 * fuzz_one_file then turn a bad outcome into an abort, which the fuzzer records as a crash. The
 * scratch directory and the two /dev/null streams are made on the first run and reused by later
 * ones.
 */
#include "fuzz_loader.h"

#include "simcard.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

// The directory and streams every run of this process shares; made once.
struct FuzzPlace {
    FILE* sink = nullptr;   // the programs' output
    FILE* empty = nullptr;  // a standard input at its end from the start

    FuzzPlace()
    {
        char dir[] = "/tmp/boardloaders-fuzz-XXXXXX";
        if (!mkdtemp(dir) || chdir(dir) != 0) {
            std::perror("fuzz: working directory");
            std::abort();
        }
        sink = std::fopen("/dev/null", "w");
        empty = std::fopen("/dev/null", "r");
        if (!sink || !empty)
            std::abort();
    }
};

FuzzPlace& place()
{
    static FuzzPlace p;
    return p;
}

void write_input(const uint8_t* data, size_t size)
{
    // O_TRUNC matters because the name is reused: a short input after a long one would otherwise
    // keep the old tail.
    int fd = ::open("input", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        std::abort();
    // write may take fewer bytes than asked, so the loop advances by what was accepted.
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n <= 0)
            std::abort();
        data += n;
        size -= static_cast<size_t>(n);
    }
    ::close(fd);
}

}  // namespace

FuzzRun fuzz_run(const LoaderProgram& program, const std::vector<std::string>& argv,
                 const uint8_t* file, size_t file_size, const uint8_t* input, size_t input_size)
{
    FuzzPlace& p = place();
    write_input(file, file_size);

    // The argument pointers need writable strings, so argv is copied; words must not change after
    // args is filled, or the pointers would dangle.
    std::vector<std::string> words = argv;
    std::vector<char*> args;
    for (auto& w : words)
        args.push_back(w.data());
    args.push_back(nullptr);

    // An empty input takes the shared stream, since fmemopen may refuse a size of zero.
    FILE* in = input_size ? fmemopen(const_cast<uint8_t*>(input), input_size, "r") : p.empty;
    if (!in)
        std::abort();

    SimConfig config;
    config.keep_messages = false;
    SimCard card(config);
    auto state = std::make_unique<LoaderState>();
    state->out = p.sink;
    state->err = p.sink;
    state->in = in;
    FuzzRun r;
    r.status = loader_run(program, *state, card, static_cast<int>(words.size()), args.data());
    card.finish();
    // The shared empty stream must stay open for the next run.
    if (in != p.empty)
        std::fclose(in);
    r.started = card.started();
    r.violations = !card.violations().empty();
    return r;
}

void fuzz_expect_sound(const FuzzRun& r)
{
    if (r.violations) {
        std::fprintf(stderr, "fuzz: the host broke the handshake\n");
        std::abort();
    }
    if (r.status != 0 && r.status != 1) {
        std::fprintf(stderr, "fuzz: exit status %d\n", r.status);
        std::abort();
    }
}

int fuzz_one_file(const LoaderProgram& program, const char* name, const uint8_t* data,
                  size_t size)
{
    FuzzRun r = fuzz_run(program, {name, "input", "308"}, data, size);
    fuzz_expect_sound(r);
    if ((r.status == 0) != r.started) {
        std::fprintf(stderr, "fuzz: exit status %d but the board was %stold to start\n",
                     r.status, r.started ? "" : "not ");
        std::abort();
    }
    return 0;
}
