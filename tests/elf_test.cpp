// elfload end to end on the simulated board.
#include "elf.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Loads ELF files with elfload on a simulated card inside the test process and compares status,
// output and wire bytes. Files are built from ElfDesc by make_elf, written to a TempDir and run
// through run_elf with a new WireCard; the last test uses a linked program and its objcopy image
// instead. The tests draw a line between two kinds of failure: bad headers are refused before
// anything is sent, while a segment cut short is noticed only during sending, after earlier data
// has reached the board.
RunResult run_elf(const std::vector<std::string>& args, WireCard& w)
{
    return run_loader(ELF_PROGRAM, "elfload", args, w.card);
}

TEST(Elf, SegmentTable)
{
    TempDir dir;
    const Bytes a = pattern(8193, 1), b = pattern(40, 2);
    // 8193 bytes are one more than a message holds, so the segment at 0x1000 is sent as 8192 bytes
    // and then a single byte at 0x1000 + 0x2000 = 0x3000.
    const Bytes a_head(a.begin(), a.begin() + 8192), a_tail(a.begin() + 8192, a.end());
    struct Case {
        const char* what;
        ElfDesc desc;
        // Offsets are hexadecimal: -sub 800 moves 0x1000 to 0x800 for both the segment and the
        // entry.
        std::vector<std::string> flags;
        // The printed number is the index in the program header table. Skipped entries keep their
        // numbers, so the only line of the third case says segment 2.
        std::string out;
        // Only bytes present in the file are sent. The second segment has 40 of them and a memory
        // size of 0x100, and the remaining 216 bytes never appear on the wire.
        Bytes wire;
    } cases[] = {
        {"two segments with a gap, bss not sent",
         {.entry = 0x1000, .segments = {{.paddr = 0x1000, .data = a}, {.paddr = 0x8000, .data = b, .memsz = 0x100}}},
         {"-g"},
         "segment 0 to 1000 (2001 bytes)  ..\tsent\nsegment 1 to 8000 (28 bytes)  .\tsent\n",
         concat({wire_message(0, 0x1000, a_head), wire_message(0, 0x3000, a_tail), wire_message(0, 0x8000, b),
                 wire_end(0x1000, true)})},
        {"physical, not virtual, addresses",
         {.entry = 0x400, .segments = {{.paddr = 0x400, .vaddr = 0x80000400, .data = {1, 2}}}},
         {}, "segment 0 to 400 (2 bytes)  .\tsent\n", concat({wire_message(0, 0x400, {1, 2}), wire_end(0x400)})},
        {"empty and non-loadable segments",
         {.entry = 0x10, .segments = {{.type = 4, .paddr = 0x100, .data = {9}},
                                      {.paddr = 0x200, .data = {}, .memsz = 0x40},
                                      {.paddr = 0x300, .data = {7}}}},
         {}, "segment 2 to 300 (1 bytes)  .\tsent\n", concat({wire_message(0, 0x300, {7}), wire_end(0x10)})},
        {"no program headers", {.entry = 0x1234, .phoff = 0}, {}, "", wire_end(0x1234)},
        {"offset moves segments and entry, not the printed address",
         {.entry = 0x1000, .segments = {{.paddr = 0x1000, .data = {5}}}},
         {"-sub", "800"}, "segment 0 to 1000 (1 bytes)  .\tsent\n",
         concat({wire_message(0, 0x800, {5}), wire_end(0x800)})},
        {"longer program header entries",
         {.entry = 0x20, .phentsize = 40, .segments = {{.paddr = 0x20, .data = {3, 4}}}},
         {}, "segment 0 to 20 (2 bytes)  .\tsent\n", concat({wire_message(0, 0x20, {3, 4}), wire_end(0x20)})},
    };
    for (const auto& k : cases) {
        std::string file = dir.write("e", make_elf(k.desc));
        WireCard w;
        std::vector<std::string> args = k.flags;
        args.push_back(file);
        args.push_back("30a");
        RunResult r = run_elf(args, w);
        EXPECT_EQ(r.status, 0) << k.what;
        EXPECT_EQ(r.out, k.out) << k.what;
        EXPECT_EQ(r.err, "") << k.what;
        EXPECT_EQ(w.wire(), k.wire) << k.what;
    }
}

TEST(Elf, RejectedFiles)
{
    TempDir dir;
    const ElfDesc good{.entry = 0x1000, .segments = {{.paddr = 0x1000, .data = {1, 2, 3}}}};
    // Applies a single change to a copy of the good description, so each rejected file differs
    // from a loadable one in just the point its case names.
    auto with = [&](auto change) {
        ElfDesc s = good;
        change(s);
        return make_elf(s);
    };
    Bytes bad_magic = make_elf(good);
    // Spoils the E of the four magic bytes, 0x7f followed by ELF.
    bad_magic[1] = 'e';
    Bytes cut = make_elf(good);
    // 40 bytes are fewer than the 52 of a 32-bit ELF header, while the magic, class and byte order
    // at the front stay intact.
    cut.resize(40);
    const std::string not_ours = "%s: not a big-endian 68000-family ELF executable ";
    struct Case {
        const char* what;
        Bytes file;
        // In the wrapping case, 0xffffffe0 + 2 * 32 gives 0x20 in 32 bits, which would look like a
        // table inside the file. The end of the table therefore has to be computed in a wider
        // type.
        std::string err;
    } cases[] = {
        {"magic", bad_magic, not_ours + "(no ELF magic)\n"},
        {"64-bit", with([](ElfDesc& s) { s.elf_class = 2; }), not_ours + "(not 32-bit)\n"},
        {"little-endian", with([](ElfDesc& s) { s.data_order = 1; }), not_ours + "(not big-endian)\n"},
        {"machine", with([](ElfDesc& s) { s.machine = 62; }), not_ours + "(e_machine is not EM_68K)\n"},
        {"relocatable", with([](ElfDesc& s) { s.type = 1; }), not_ours + "(e_type is not ET_EXEC)\n"},
        {"shared object", with([](ElfDesc& s) { s.type = 3; }), not_ours + "(e_type is not ET_EXEC)\n"},
        {"too short", cut, not_ours + "(too short)\n"},
        {"small entries", with([](ElfDesc& s) { s.phentsize = 16; }),
         "%s: program headers of 16 bytes, fewer than 32\n"},
        {"table past the end", with([](ElfDesc& s) { s.phnum = 50; }),
         "%s: program header table runs past the end of the file\n"},
        {"table offset wraps", with([](ElfDesc& s) { s.phoff = 0xffffffe0; s.phnum = 2; s.segments.clear(); }),
         "%s: program header table runs past the end of the file\n"},
        {"segment past the end", with([](ElfDesc& s) { s.segments.push_back({.paddr = 0x2000, .filesz = 4, .offset = 0x100000}); }),
         "%s: segment 1 starts past the end of the file\n"},
    };
    for (const auto& k : cases) {
        std::string file = dir.write("e", k.file);
        WireCard w;
        RunResult r = run_elf({file, "30a"}, w);
        std::string err = k.err;
        // Replaces one marker, which every text in the table has. Without it find would give npos
        // and replace would throw.
        err.replace(err.find("%s"), 2, file);
        EXPECT_EQ(r.status, 1) << k.what;
        // Segment 0 is sound in the last case too, yet not even its line may be printed, so all
        // segment positions must be checked before the first is sent.
        EXPECT_EQ(r.out, "") << k.what;
        EXPECT_EQ(r.err, err) << k.what;
        EXPECT_TRUE(w.wire().empty()) << k.what;  // nothing sent before the checks pass
    }
}

TEST(Elf, TruncatedSegmentIsAbandoned)
{
    TempDir dir;
    Bytes file = make_elf({.entry = 0x1000, .segments = {{.paddr = 0x1000, .data = {1, 2}},
                                                         {.paddr = 0x2000, .data = pattern(300)}}});
    // Removes the end of segment 1 but leaves its start inside the file, so the check made before
    // sending passes and the loss shows up only while reading.
    file.resize(file.size() - 100);
    std::string path = dir.write("e", file);
    WireCard w;
    RunResult r = run_elf({"-g", path, "30a"}, w);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "segment 0 to 1000 (2 bytes)  .\tsent\nsegment 1 to 2000 (12c bytes)  .\n");
    EXPECT_EQ(r.err, path + ": truncated: 100 of 300 image bytes missing\n");
    Bytes p = pattern(300);
    // The 200 bytes that were there are still sent, but no end message follows, even with -g.
    EXPECT_EQ(w.wire(), concat({wire_message(0, 0x1000, {1, 2}), wire_message(0, 0x2000, Bytes(p.begin(), p.end() - 100))}));
}

// Built by gcc-m68k-linux-gnu; its image is what objcopy -O binary gives,
// zeros in the gap between the segments included.
TEST(Elf, RealToolchainOutputMatchesObjcopysImage)
{
    std::istringstream expect(read_text_file(data_path("elf/prog.expect")));
    std::string word, address, file, start_word, start;
    expect >> word >> address >> file >> start_word >> start;
    Bytes image = read_binary_file(data_path("elf/" + file));
    uint32_t base = static_cast<uint32_t>(std::stoul(address, nullptr, 16));
    WireCard w;
    RunResult r = run_elf({data_path("elf/prog.elf"), "30a"}, w);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    uint64_t loaded = 0, checked = 0;
    // last is inclusive, hence the + 1. The 64-bit type keeps the sum from wrapping.
    for (const auto& range : w.card.ranges())
        loaded += uint64_t(range.last) - range.first + 1;
    for (size_t i = 0; i < image.size(); ++i) {
        uint8_t v;
        // memory_at returns false for an address that was not loaded. Such a byte is accepted only
        // if the image holds zero there.
        if (w.card.memory_at(static_cast<uint32_t>(base + i), v)) {
            ASSERT_EQ(v, image[i]) << "at " << std::hex << base + i;
            ++checked;
        } else {
            ASSERT_EQ(image[i], 0) << "not loaded at " << std::hex << base + i;
        }
    }
    // checked counts loaded bytes inside the image and loaded counts them everywhere, so a byte
    // outside would make loaded the larger.
    EXPECT_EQ(checked, loaded);  // nothing loaded outside the image
    // The gap between the two segments must stay unloaded; sending its zeros would join them into
    // one range.
    EXPECT_EQ(w.card.ranges().size(), 2u);
    EXPECT_EQ(w.card.start_address(), std::stoul(start, nullptr, 16));
}

}  // namespace
