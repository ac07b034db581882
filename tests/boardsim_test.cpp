// The built programs, as processes, through boardsim.
#include "harness.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Runs the built boardsim executable as a child process, with one of the loader programs and its
// arguments, and checks the exit status, both output streams and the files boardsim writes.
// Command lines go through boardsim(), which puts the executable's path in front and feeds
// optional text to the process. Expected bytes come from example_image() or from fixture files
// read at run time, and the --memory and --wire files are read back once the process has ended.
// Options before the program name belong to boardsim, and those after it belong to the loader.
const std::string BOARDSIM = BOARDSIM_PATH;
const std::string EXAMPLES = EXAMPLES_DIR;

// The argument list is taken by value, so inserting the executable's path at the front changes
// only this copy and a case table can pass its own vector.
RunResult boardsim(std::vector<std::string> args, const std::string& input = "")
{
    args.insert(args.begin(), BOARDSIM);
    return run_process(args, input);
}

SrecImage example_image()
{
    // blink.expect: "image ADDRESS blink.bin" and "start ADDRESS".
    std::istringstream in(read_text_file(EXAMPLES + "/blink.expect"));
    // The file is five words separated by white space. The two keywords are read only to step over
    // them, and their text is not checked.
    std::string word, address, file, start_word, start;
    in >> word >> address >> file >> start_word >> start;
    Bytes bin = read_binary_file(EXAMPLES + "/" + file);
    SrecImage image;
    // The address is hexadecimal without needing a 0x prefix, so "1000" becomes 0x1000. std::stoul
    // throws when it finds no digits, which fails the calling test.
    uint32_t at = static_cast<uint32_t>(std::stoul(address, nullptr, 16));
    // One entry per byte in rising address order. memory_file_equals compares whole lists, so the
    // order matters as well as the values.
    for (size_t i = 0; i < bin.size(); ++i)
        image.bytes.push_back({static_cast<uint32_t>(at + i), bin[i]});
    image.start = static_cast<uint32_t>(std::stoul(start, nullptr, 16));
    image.has_start = true;
    return image;
}

// Compares boardsim's --memory output with the expected image.
testing::AssertionResult memory_file_equals(const std::string& path, const SrecImage& want)
{
    SrecImage got = read_srec_image(path);
    if (got.start != want.start)
        return testing::AssertionFailure() << "start " << std::hex << got.start << ", want " << want.start;
    // The two sizes can be equal here when only an address or a value differs, which is why the
    // message adds its last words.
    if (got.bytes != want.bytes)
        return testing::AssertionFailure() << got.bytes.size() << " bytes loaded, want " << want.bytes.size()
                                           << " (or they differ)";
    return testing::AssertionSuccess();
}

TEST(Boardsim, EachExampleLoadsItsImage)
{
    TempDir dir;
    // One expected image serves all three file formats, because each example file must leave the
    // same bytes and the same start address on the board.
    SrecImage want = example_image();
    struct Case {
        const char* program;
        const char* file;
        // Exact standard output of the loader. The two sizes coffload prints add up to the whole
        // image: 0x5c + 0x28 = 0x84, or 132 bytes, the count the log must also show.
        std::string out;
    } cases[] = {
        {"srecload", "blink.srec", ""},
        {"aoutload", "blink.aout", ".\n"},
        {"coffload", "blink.coff", ".text to 1000 (5c bytes)  .\tsent\n.data to 105c (28 bytes)  .\tsent\n"},
    };
    for (const auto& k : cases) {
        std::string mem = dir.path(std::string(k.program) + ".srec");
        std::string log = dir.path(std::string(k.program) + ".log");
        std::string wire = dir.path(std::string(k.program) + ".wire");
        RunResult r = boardsim({"--memory", mem, "--log", log, "--wire", wire, k.program, "-g",
                                EXAMPLES + "/" + k.file, "30a"});
        EXPECT_EQ(r.status, 0) << k.program << r.err;
        EXPECT_EQ(r.out, k.out) << k.program;
        EXPECT_EQ(r.err, "") << k.program;
        EXPECT_TRUE(memory_file_equals(mem, want)) << k.program;
        // With -g the last message on the wire asks the board to start.
        Bytes w = read_binary_file(wire);
        // Must stop the test when the file is short, since w.end() - 12 below would otherwise
        // point before the beginning of the vector.
        ASSERT_GE(w.size(), 12u);
        EXPECT_EQ(Bytes(w.end() - 12, w.end()), wire_end(want.start, true)) << k.program;
        std::string text = read_text_file(log);
        EXPECT_NE(text.find("go   address 00001000 count 0\n"), std::string::npos) << text;
        // The last address is inclusive: 0x1083 - 0x1000 + 1 = 0x84 = 132.
        EXPECT_NE(text.find("  loaded: 00001000-00001083 (132 bytes)\n"), std::string::npos) << text;
        EXPECT_NE(text.find("  protocol violations: none\n"), std::string::npos) << text;
    }
}

TEST(Boardsim, ElfFixtureGivesObjcopysImage)
{
    TempDir dir;
    std::string mem = dir.path("mem"), wire = dir.path("wire");
    const std::string data = std::string(TEST_DATA_DIR) + "/elf/";
    RunResult r = boardsim({"--memory", mem, "--wire", wire, "elfload", data + "prog.elf", "30a"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream expect(read_text_file(data + "prog.expect"));
    std::string word, address, file, start_word, start;
    expect >> word >> address >> file >> start_word >> start;
    Bytes image = read_binary_file(data + file);
    uint32_t base = static_cast<uint32_t>(std::stoul(address, nullptr, 16));
    // Every byte loaded is objcopy's at that address; what objcopy has and
    // the board did not get is the zero fill between the segments.
    SrecImage got = read_srec_image(mem);
    // Offset of the first image byte not yet accounted for, either as loaded or as zero fill.
    size_t next = 0;
    for (const auto& [at, value] : got.bytes) {
        // Has to come before the subtraction below, because at - base is unsigned and would wrap
        // to a huge offset for an address under the base.
        ASSERT_GE(at, base);
        ASSERT_LT(at - base, image.size());
        // Walks over the bytes skipped since the last loaded one. If next is 0x5c and the next
        // loaded byte is at offset 0x60, offsets 0x5c to 0x5f must be zero, and next then becomes
        // 0x61.
        for (; next < at - base; ++next)
            ASSERT_EQ(image[next], 0) << "not loaded at " << std::hex << base + next;
        ASSERT_EQ(value, image[at - base]) << std::hex << at;
        next = at - base + 1;
    }
    // Zero fill is accepted only in front of a loaded byte, so this holds only if the last byte of
    // the image was itself loaded.
    EXPECT_EQ(next, image.size());
    uint32_t entry = static_cast<uint32_t>(std::stoul(start, nullptr, 16));
    EXPECT_EQ(got.start, entry);
    Bytes w = read_binary_file(wire);
    ASSERT_GE(w.size(), 12u);
    // No -g was given, so the end message is built without the go argument that the -g test sets
    // to true.
    EXPECT_EQ(Bytes(w.end() - 12, w.end()), wire_end(entry));
}

TEST(Boardsim, InteractiveAnswersThroughAPipe)
{
    TempDir dir;
    std::string wire = dir.path("wire");
    RunResult r = boardsim({"--wire", wire, "coffload", "-i", EXAMPLES + "/blink.coff", "30a"}, "y\nn\n");
    EXPECT_EQ(r.status, 0);
    // The prompt has no line end and piped answers are not echoed, so the dot follows the first
    // prompt directly and the output stops at the declined one.
    EXPECT_EQ(r.out, ".text to 1000 (5c bytes)  (y/n? .\tsent\n.data to 105c (28 bytes)  (y/n? ");
    Bytes bin = read_binary_file(EXAMPLES + "/blink.bin");
    // Only the 0x5c bytes of .text are on the wire. Declining .data also means that no end message
    // follows.
    EXPECT_EQ(read_binary_file(wire), wire_message(CMD_LOAD, 0x1000, Bytes(bin.begin(), bin.begin() + 0x5c)));
}

TEST(Boardsim, StuckAcknowledgeGivesUpAfterThePollBudget)
{
    TempDir dir;
    // 16386 status reads go with each expected warning. A budget of 3 * 16386 + 10 = 49168 reads
    // covers three full periods, and 2 * 16386 + 1 = 32773 covers two.
    const unsigned period = 0x4000 + 2;
    struct Case {
        const char* fault;
        unsigned polls;
        std::string line;
        int warnings;
    } cases[] = {
        {"ack-low", 3 * period + 10, "Warning: Communication failureACK stuck low\n", 3},
        {"ack-high", 2 * period + 1, "Warning: Communication failureACK stuck high\n", 2},
    };
    for (const auto& k : cases) {
        std::string log = dir.path("log");
        RunResult r = boardsim({"--fault", k.fault, "--polls", std::to_string(k.polls), "--log", log,
                                "srecload", EXAMPLES + "/blink.srec", "30a"});
        // Status 3 means that boardsim gave up, distinct from 1 for a loader's own failure and 2
        // for a bad boardsim command line in the tests below.
        EXPECT_EQ(r.status, 3) << k.fault;
        std::string want;
        for (int i = 0; i < k.warnings; ++i)
            want += k.line;
        EXPECT_EQ(r.err, want) << k.fault;
        std::string text = read_text_file(log);
        EXPECT_NE(text.find("gave up after " + std::to_string(k.polls) + " status reads"), std::string::npos)
            << text;
    }
    // A board at another unit never answers either.
    RunResult r = boardsim({"--unit", "3", "--polls", "100", "srecload", EXAMPLES + "/blink.srec", "30a"});
    EXPECT_EQ(r.status, 3);
}

TEST(Boardsim, PassesTheProgramsOwnOutputAndStatus)
{
    TempDir dir;
    // 32 zero bytes give the loader enough to read a magic number and reject it, hence the 00 in
    // the expected message.
    std::string bad = dir.write("bad", Bytes(32, 0));
    struct Case {
        std::vector<std::string> args;
        int status;
        // The two streams are checked apart: the loaders' usage and bad magic texts go to standard
        // output, while the bad address goes to standard error.
        std::string out, err;
    } cases[] = {
        {{"aoutload", bad, "30a"}, 1, "bad magic (00)\n", ""},
        {{"aoutload", "x"}, 1, "Usage: aoutload [-g] file board\n", ""},
        {{"srecload", "f", "zz"}, 1, "", "Bad target address: zz\n"},
        {{"--delay", "5", "aoutload", "-g", "30a"}, 0, "", ""},
    };
    for (const auto& k : cases) {
        RunResult r = boardsim(k.args);
        EXPECT_EQ(r.status, k.status) << k.args[0];
        EXPECT_EQ(r.out, k.out) << k.args[0];
        EXPECT_EQ(r.err, k.err) << k.args[0];
    }
}

TEST(Boardsim, OwnUsage)
{
    RunResult help = boardsim({"--help"});
    EXPECT_EQ(help.status, 0);
    // With a start position of 0, rfind can match only at the very beginning, so this is a prefix
    // test that leaves the rest of the help text free to change.
    EXPECT_EQ(help.out.rfind("Usage: boardsim [options] PROGRAM ARG...\n", 0), 0u);
    struct Case {
        std::vector<std::string> args;
        std::string first_line;
    } cases[] = {
        {{}, "boardsim: no PROGRAM given\n"},
        {{"ls", "x", "30a"}, "boardsim: PROGRAM is aoutload, coffload, srecload or elfload, not 'ls'\n"},
        {{"--unit", "8", "srecload", "f", "30a"}, "boardsim: --unit takes a unit number from 0 to 7, not '8'\n"},
        {{"--fault=sideways", "srecload", "f", "30a"}, "boardsim: --fault is ack-low or ack-high, not 'sideways'\n"},
        {{"--polls", "0", "srecload", "f", "30a"}, "boardsim: --polls takes a positive number, not '0'\n"},
        {{"--log"}, "boardsim: option '--log' needs a value\n"},
        {{"--colour", "x", "srecload"}, "boardsim: unknown option '--colour'\n"},
        {{"--wire", "/nonexistent/dir/w", "srecload", "f", "30a"},
         "boardsim: /nonexistent/dir/w: No such file or directory\n"},
    };
    for (const auto& k : cases) {
        RunResult r = boardsim(k.args);
        EXPECT_EQ(r.status, 2) << k.first_line;
        EXPECT_EQ(r.out, "");
        // Compares the first line with its line end. If there is no newline, find gives npos,
        // adding 1 wraps to 0 and the empty result fails the comparison.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), k.first_line);
    }
}

}  // namespace
