// In-process runs of a loader against the simulated card, with the
// program's output streams captured.
#pragma once

#include "boardlink.h"
#include "objwriter.h"
#include "simcard.h"

#include <cstdint>
#include <string>
#include <vector>

// A directory under the test's temporary area, removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string write(const std::string& name, const Bytes& bytes) const;
    std::string write(const std::string& name, const std::string& text) const;

private:
    std::string dir_;
};

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the program's frame with argv = {name, args...} on the card.
RunResult run_loader(const LoaderProgram& program, const std::string& name,
                     const std::vector<std::string>& args, SimCard& card,
                     const std::string& input = "");

// Wire bytes of one message, as the board must receive them.
Bytes wire_message(uint32_t command, uint32_t address, const Bytes& data = {});
Bytes wire_end(uint32_t start, bool go = false);
Bytes concat(const std::vector<Bytes>& parts);

// Bytes of length n with a pattern that shows misplacement.
Bytes pattern(size_t n, uint32_t seed = 1);

// A card that keeps memory and writes its wire bytes to a buffer.
class WireCard {
    // Declared before the card: they are set up while it is built.
    char* buffer_ = nullptr;
    size_t size_ = 0;
    FILE* stream_ = nullptr;

public:
    WireCard(SimConfig config = {});
    ~WireCard();
    WireCard(const WireCard&) = delete;
    WireCard& operator=(const WireCard&) = delete;
    Bytes wire();
    SimCard card;

private:
    static SimConfig with_wire(SimConfig config, FILE*& stream, char*& buffer, size_t& size);
};

std::string read_text_file(const std::string& path);
Bytes read_binary_file(const std::string& path);

// Where the committed test data lives.
std::string data_path(const std::string& name);

// The memory image an S-record file describes: address -> byte, and the
// start address of its last termination record.
struct SrecImage {
    std::vector<std::pair<uint32_t, uint8_t>> bytes;  // ascending addresses
    uint32_t start = 0;
    bool has_start = false;
};
SrecImage read_srec_image(const std::string& path);

#include <gtest/gtest.h>
// The card's memory holds exactly the image's bytes, nothing more; with
// zero_fill, bytes loaded between the image's pieces may also be zero
// padding (an a.out image is sent whole, gaps included).
testing::AssertionResult memory_equals(const SimCard& card, const SrecImage& image,
                                       bool zero_fill = false);

// Runs a command as a process, with input on its standard input through a
// pipe; collects its standard output, standard error and exit status.
RunResult run_process(const std::vector<std::string>& argv, const std::string& input = "");
