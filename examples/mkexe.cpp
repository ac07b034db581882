// mkexe: writes a big-endian a.out (0407) or 68000 COFF executable from
// section images, for the examples (today's binutils no longer writes
// either format for m68k).
//
//   mkexe aout OUT ENTRY TEXT@ADDR DATA@ADDR BSS_SIZE
//   mkexe coff OUT ENTRY NAME=FILE@ADDR... [NAME@ADDR+SIZE (no data)]...
#include "objwriter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

// Packs raw section images into one a.out or COFF file. main chooses the format from its first
// argument, takes addresses and file names apart with split_at and number, loads contents through
// read_file, and fills a descriptor that make_aout or make_coff turns into bytes. The output is
// opened only after that, so input rejected earlier leaves an existing OUT untouched.
static Bytes read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        std::fprintf(stderr, "mkexe: cannot read %s\n", path.c_str());
        std::exit(1);
    }
    std::stringstream ss;
    ss << f.rdbuf();
    std::string s = ss.str();
    return Bytes(s.begin(), s.end());
}

// Base 0 lets the prefix decide: 0x400 is 1024, 0400 is octal 256, and 400 is decimal.
static uint32_t number(const std::string& text)
{
    return static_cast<uint32_t>(std::stoul(text, nullptr, 0));
}

// FILE@ADDR
static void split_at(const std::string& arg, std::string& file, uint32_t& address)
{
    // Splitting at the last @ allows the file name to contain one: a@b@0x400 gives a@b and 0x400.
    auto at = arg.rfind('@');
    if (at == std::string::npos) {
        std::fprintf(stderr, "mkexe: expected FILE@ADDRESS, not %s\n", arg.c_str());
        std::exit(1);
    }
    file = arg.substr(0, at);
    address = number(arg.substr(at + 1));
}

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: mkexe aout|coff OUT ENTRY SECTIONS...\n");
        return 2;
    }
    std::string kind = argv[1];
    uint32_t entry = number(argv[3]);
    Bytes out;
    if (kind == "aout" && argc == 7) {
        std::string text_file, data_file;
        uint32_t text_at, data_at;
        split_at(argv[4], text_file, text_at);
        split_at(argv[5], data_file, data_at);
        Bytes text = read_file(text_file), data = read_file(data_file);
        // An 0407 image is text and data back to back, loaded at a_entry.
        if (data_at != text_at + text.size() || entry != text_at) {
            // For example, 0x100 bytes of text at 0x400 need data at 0x500 and entry 0x400.
            std::fprintf(stderr, "mkexe: a.out needs data right after text and the entry at its start\n");
            return 1;
        }
        AoutDesc desc{.magic = 0407,
                      .text = static_cast<uint32_t>(text.size()),
                      .data = static_cast<uint32_t>(data.size()),
                      .bss = number(argv[6]),
                      .entry = entry,
                      .payload = text};
        // The payload already holds the text, so appending puts data directly behind it, as the
        // check above requires.
        desc.payload.insert(desc.payload.end(), data.begin(), data.end());
        out = make_aout(desc);
    } else if (kind == "coff") {
        CoffDesc desc{.magic = 0x150, .entry = entry, .sections = {}};
        for (int i = 4; i < argc; ++i) {
            std::string arg = argv[i];
            CoffSectionDesc sec;
            // An equals sign marks a section with file contents; without one the argument gives
            // only address and size.
            if (auto eq = arg.find('='); eq != std::string::npos) {
                sec.name = arg.substr(0, eq);
                std::string file;
                split_at(arg.substr(eq + 1), file, sec.paddr);
                sec.data = read_file(file);
            } else {
                // In .bss@0x800+0x100, at is 4 and plus is 10, so the address is the 5 characters
                // between them.
                auto at = arg.find('@'), plus = arg.find('+');
                sec.name = arg.substr(0, at);
                sec.paddr = number(arg.substr(at + 1, plus - at - 1));
                sec.size = number(arg.substr(plus + 1));
                sec.has_data = false;
            }
            desc.sections.push_back(sec);
        }
        out = make_coff(desc);
    } else {
        std::fprintf(stderr, "usage: mkexe aout|coff OUT ENTRY SECTIONS...\n");
        return 2;
    }
    FILE* f = std::fopen(argv[2], "wb");
    // fclose is checked as well, because buffered bytes may fail to reach the file only then.
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
