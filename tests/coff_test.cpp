// coffload end to end on the simulated board.
#include "coff.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Builds COFF files from CoffDesc descriptions, loads them with coffload on a simulated card
// inside the test process, and compares status, both output streams and the exact bytes on the
// wire. The usual path is make_coff, TempDir::write, run_coff with a new WireCard, then w.wire()
// against a concatenation of wire_message and wire_end. A missing wire_end in an expected value is
// deliberate: it shows that the load was abandoned or declined before the board got its start
// address. Two tests go round run_coff: one needs a real pipe as input, the other a card that
// keeps no messages.
RunResult run_coff(const std::vector<std::string>& args, WireCard& w, const std::string& in = "")
{
    return run_loader(COFF_PROGRAM, "coffload", args, w.card, in);
}

std::string with_name(std::string text, const std::string& file)
{
    // Each search starts again from the beginning, so the loop ends only if the file name itself
    // contains no "%s". Text without the marker comes back unchanged.
    for (size_t at; (at = text.find("%s")) != std::string::npos;)
        text.replace(at, 2, file);
    return text;
}

// Three sections: .text with data, .bss without, .data with data.
CoffDesc three_sections(uint16_t magic = 0x150)
{
    // .data begins where .text ends, 0x400 + 0x1a4 = 0x5a4, and its 8193 bytes are one more than
    // fits in a single 8192-byte message. .bss stands between them in the table, so a loader has
    // to step over it to reach .data.
    return {.magic = magic,
            .entry = 0x400,
            .sections = {{.name = ".text", .paddr = 0x400, .data = pattern(0x1a4, 1)},
                         {.name = ".bss", .paddr = 0x600, .size = 0x100, .has_data = false},
                         {.name = ".data", .paddr = 0x5a4, .data = pattern(8193, 2)}}};
}

TEST(Coff, EachAcceptedMagicLoadsEverySectionWithData)
{
    TempDir dir;
    for (uint16_t magic : {0x150, 0x151, 0x88, 0x89}) {
        CoffDesc desc = three_sections(magic);
        std::string file = dir.write("c", make_coff(desc));
        WireCard w;
        // The -g flag is what makes the expected end message below carry true.
        RunResult r = run_coff({"-g", file, "30a"}, w);
        EXPECT_EQ(r.status, 0) << magic;
        // One dot per message: .data has 0x2001 bytes and needs two, .text needs one. .bss gets no
        // line at all.
        EXPECT_EQ(r.out, ".text to 400 (1a4 bytes)  .\tsent\n.data to 5a4 (2001 bytes)  ..\tsent\n");
        EXPECT_EQ(r.err, "");
        // Index 2, because .bss holds index 1 even though nothing is sent for it.
        const Bytes& d = desc.sections[2].data;
        // The second piece of .data goes to 0x5a4 + 0x2000 = 0x25a4 and holds the one byte left
        // over.
        EXPECT_EQ(w.wire(), concat({wire_message(0, 0x400, desc.sections[0].data),
                                    wire_message(0, 0x5a4, Bytes(d.begin(), d.begin() + 8192)),
                                    wire_message(0, 0x25a4, Bytes(d.begin() + 8192, d.end())),
                                    wire_end(0x400, true)}));
    }
}

TEST(Coff, SectionTable)
{
    TempDir dir;
    struct Case {
        const char* what;
        CoffDesc desc;
        // Offsets are hexadecimal: -add 1000 moves both the section and the entry from 0x400 to
        // 0x1400 on the wire, while the printed line still says 400.
        std::vector<std::string> flags;
        // A section of size 0 that is marked as having data still gets its line, with no dot and
        // no message. One without data prints nothing. An eight-character name fills the whole
        // COFF name field and leaves no room for a terminating zero, so it must be printed by
        // length.
        std::string out;
        Bytes wire;
    } cases[] = {
        {"no sections", {.entry = 0x1234}, {}, "", wire_end(0x1234)},
        {"only sections without data",
         {.entry = 0x10, .sections = {{.name = ".bss", .paddr = 0x100, .size = 8, .has_data = false}}},
         {}, "", wire_end(0x10)},
        {"eight-character name and empty section",
         {.entry = 0, .sections = {{.name = ".vectors", .paddr = 0, .data = {1, 2}},
                                   {.name = ".empty", .paddr = 0x80, .data = {}}}},
         {}, ".vectors to 0 (2 bytes)  .\tsent\n.empty to 80 (0 bytes)  \tsent\n",
         concat({wire_message(0, 0, {1, 2}), wire_end(0)})},
        {"printed address ignores the offset",
         {.entry = 0x400, .sections = {{.name = ".text", .paddr = 0x400, .data = {7}}}},
         {"-add", "1000"}, ".text to 400 (1 bytes)  .\tsent\n",
         concat({wire_message(0, 0x1400, {7}), wire_end(0x1400)})},
        {"longer optional header",
         {.opthdr = 36, .entry = 0x400, .sections = {{.name = ".text", .paddr = 0x400, .data = {7, 8}}}},
         {}, ".text to 400 (2 bytes)  .\tsent\n", concat({wire_message(0, 0x400, {7, 8}), wire_end(0x400)})},
    };
    for (const auto& k : cases) {
        // Every case writes to the same file name, so the file has to be loaded before the next
        // round replaces it.
        std::string file = dir.write("c", make_coff(k.desc));
        WireCard w;
        // Flags must come first and the board last, since coffload takes what stands between them
        // as file names.
        std::vector<std::string> args = k.flags;
        args.push_back(file);
        args.push_back("30a");
        RunResult r = run_coff(args, w);
        EXPECT_EQ(r.status, 0) << k.what;
        EXPECT_EQ(r.out, k.out) << k.what;
        EXPECT_EQ(r.err, "") << k.what;
        EXPECT_EQ(w.wire(), k.wire) << k.what;
    }
}

TEST(Coff, RejectedAndAbandonedFiles)
{
    TempDir dir;
    Bytes whole = make_coff(three_sections());
    // The cut falls in .data, the last section's bytes, and leaves 8193 - 100 = 8093 of them. That
    // fits in one message, so the expected output has one dot and no "sent".
    Bytes cut_data(whole.begin(), whole.end() - 100);
    // Same arguments as the .data pattern in three_sections, so slices of it can serve as the
    // expected wire bytes.
    const Bytes d = pattern(8193, 2);
    // 20 bytes of file header, 28 of optional header, 40 of the first section header and 10 of the
    // next. The error text counts section headers from 0 and so names number 1.
    Bytes header_only(whole.begin(), whole.begin() + 20 + 28 + 40 + 10);  // inside the 2nd header
    // The data position lies far beyond the small file, so all 16 bytes are missing and nothing is
    // sent.
    CoffDesc far = {.entry = 0x400, .sections = {{.name = ".text", .paddr = 0x400, .size = 16, .scnptr = 0x10000}}};
    // 0x80000000 is negative as a signed 32-bit offset, which lseek refuses as an invalid
    // argument. .text before it is sound and is sent first.
    CoffDesc huge = {.entry = 0x400, .sections = {{.name = ".text", .paddr = 0x400, .data = {1}},
                                                  {.name = ".data", .paddr = 0x800, .size = 4, .scnptr = 0x80000000}}};
    struct Case {
        const char* what;
        Bytes file;
        std::string out, err;
        // No case expects an end message: whatever was sent before the failure stays on the board,
        // but no start address follows it.
        Bytes wire;
    } cases[] = {
        {"bad magic", make_coff({.magic = 0x14c}), "", "Bad magic in file header (14c)\n", {}},
        {"no optional header", make_coff({.opthdr = 0}), "",
         "%s: optional header of 0 bytes holds no entry address\n", {}},
        {"short optional header", make_coff({.opthdr = 20}), "",
         "%s: optional header of 20 bytes holds no entry address\n", {}},
        {"empty file", {}, "", "%s: file too short for a COFF file header\n", {}},
        {"cut in the optional header", Bytes(whole.begin(), whole.begin() + 30), "",
         "%s: file too short for its optional header\n", {}},
        {"cut in a section header", header_only, "", "%s: file too short for section header 1\n", {}},
        {"section data cut short", cut_data,
         ".text to 400 (1a4 bytes)  .\tsent\n.data to 5a4 (2001 bytes)  .\n",
         "%s: truncated: 100 of 8193 image bytes missing\n",
         concat({wire_message(0, 0x400, pattern(0x1a4, 1)), wire_message(0, 0x5a4, Bytes(d.begin(), d.end() - 100))})},
        {"data beyond the end of the file", make_coff(far), ".text to 400 (10 bytes)  \n",
         "%s: truncated: 16 of 16 image bytes missing\n", {}},
        {"position beyond 2^31", make_coff(huge), ".text to 400 (1 bytes)  .\tsent\n",
         "lseek: Invalid argument\n", wire_message(0, 0x400, {1})},
    };
    for (const auto& k : cases) {
        std::string file = dir.write("c", k.file);
        WireCard w;
        RunResult r = run_coff({file, "30a"}, w);
        EXPECT_EQ(r.status, 1) << k.what;
        EXPECT_EQ(r.out, k.out) << k.what;
        EXPECT_EQ(r.err, with_name(k.err, file)) << k.what;
        EXPECT_EQ(w.wire(), k.wire) << k.what;
    }
}

TEST(Coff, InteractiveAnswers)
{
    TempDir dir;
    CoffDesc desc = {.entry = 0x400, .sections = {{.name = "one", .paddr = 0x100, .data = {1}},
                                                  {.name = "two", .paddr = 0x200, .data = {2}},
                                                  {.name = "three", .paddr = 0x300, .data = {3}}}};
    std::string file = dir.write("c", make_coff(desc));
    // The prompts have no line end and the answers are not echoed, so whatever is printed next
    // follows the question on the same line.
    const std::string q1 = "one to 100 (1 bytes)  (y/n? ";
    const std::string q2 = "two to 200 (1 bytes)  (y/n? ";
    const std::string q3 = "three to 300 (1 bytes)  (y/n? ";
    const Bytes m1 = wire_message(0, 0x100, {1}), m2 = wire_message(0, 0x200, {2}),
                m3 = wire_message(0, 0x300, {3});
    struct Case {
        // Only the first character of a line counts, and y or Y means yes. The long answer checks
        // that the rest of a line is consumed with it, since leftover text would otherwise answer
        // the next question.
        std::string input;
        std::string out;
        // A decline ends the file at once: later sections are not even asked about, and no end
        // message is sent, although earlier sections have already been loaded.
        Bytes wire;
    } cases[] = {
        {"y\ny\ny\n", q1 + ".\tsent\n" + q2 + ".\tsent\n" + q3 + ".\tsent\n", concat({m1, m2, m3, wire_end(0x400)})},
        {"Y\nYes\nyes, long answer " + std::string(100, 'x') + "\n", q1 + ".\tsent\n" + q2 + ".\tsent\n" + q3 + ".\tsent\n",
         concat({m1, m2, m3, wire_end(0x400)})},
        {"y\nn\ny\n", q1 + ".\tsent\n" + q2, m1},  // declining the second of three
        {"n\n", q1, {}},
        {"\ny\n", q1, {}},         // empty line is no
        {" y\n", q1, {}},          // leading blank is no
        {"", q1, {}},              // end of input is no
        {"y", q1 + ".\tsent\n" + q2, m1},  // answer without line end, then end of input
    };
    for (const auto& k : cases) {
        WireCard w;
        RunResult r = run_coff({"-i", file, "30a"}, w, k.input);
        EXPECT_EQ(r.status, 0) << k.input;  // declining is the user's choice, not a failure
        EXPECT_EQ(r.out, k.out) << k.input;
        EXPECT_EQ(w.wire(), k.wire) << k.input;
    }
}

TEST(Coff, DeclinedFileDoesNotStopTheNextOne)
{
    TempDir dir;
    CoffDesc desc = {.entry = 0x400, .sections = {{.name = "a", .paddr = 0x100, .data = {1}},
                                                  {.name = "b", .paddr = 0x200, .data = {2}}}};
    std::string file = dir.write("c", make_coff(desc));
    WireCard w;
    // The same file is given twice and uses two answers each time: y and n for the first pass, y
    // and y for the second.
    RunResult r = run_coff({"-g", "-i", file, file, "30a"}, w, "y\nn\ny\ny\n");
    EXPECT_EQ(r.status, 0);
    Bytes m1 = wire_message(0, 0x100, {1}), m2 = wire_message(0, 0x200, {2});
    // Section a arrives twice and b once. The end message comes a single time, after the last
    // file, because that file was completed.
    EXPECT_EQ(w.wire(), concat({m1, m1, m2, wire_end(0x400, true)}));
}

TEST(Coff, FlagOrder)
{
    TempDir dir;
    std::string file = dir.write("c", make_coff({.entry = 0x400, .sections = {{.name = "a", .paddr = 0x100, .data = {1}}}}));
    {
        // "-i" first: "-g" after it is a file name, and go stays off.
        WireCard w;
        // The file named "-g" cannot be opened, yet the next file is still loaded and the end
        // message sent. The failure shows only in the error text and in status 1.
        RunResult r = run_coff({"-i", "-g", file, "30a"}, w, "y\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "-g: No such file or directory\n");
        EXPECT_EQ(r.out, "a to 100 (1 bytes)  (y/n? .\tsent\n");
        EXPECT_EQ(w.wire(), concat({wire_message(0, 0x100, {1}), wire_end(0x400, false)}));
    }
    {
        // "-i" anywhere later is a file name too.
        WireCard w;
        // Here the good file comes first and is loaded without questions before the name "-i"
        // fails to open.
        RunResult r = run_coff({file, "-i", "30a"}, w);
        EXPECT_EQ(r.err, "-i: No such file or directory\n");
        EXPECT_EQ(r.out, "a to 100 (1 bytes)  .\tsent\n");
    }
    {
        // A board with no file before it is not enough, so the usage text is printed.
        WireCard w;
        RunResult r = run_coff({"30a"}, w);
        EXPECT_EQ(r.out, "Usage: coffload [-g] [-i] file board\n");
        EXPECT_EQ(r.status, 1);
    }
}

// Answers arriving through a real pipe, as from a script.
TEST(Coff, AnswersThroughAPipe)
{
    TempDir dir;
    std::string file = dir.write("c", make_coff({.entry = 0x400, .sections = {{.name = "a", .paddr = 0x100, .data = {1}},
                                                                           {.name = "b", .paddr = 0x200, .data = {2}}}}));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const char answers[] = "y\nno\n";
    // The answers go in before any reader runs. Five bytes fit in the pipe's buffer, so the write
    // does not block, and the - 1 leaves out the string's terminating zero.
    ASSERT_EQ(write(fds[1], answers, sizeof answers - 1), ssize_t(sizeof answers - 1));
    // With the writing end closed, a read past the answers gives end of input. Left open, such a
    // read would wait forever.
    close(fds[1]);
    auto s = std::make_unique<LoaderState>();
    // The stream takes over the descriptor, so the fclose below also closes the reading end of the
    // pipe.
    s->in = fdopen(fds[0], "r");
    s->out = std::tmpfile();
    SimCard card;
    std::string board = "30a", i = "-i", name = "coffload";
    // The strings are not const because argv needs writable char pointers. The count of 4 passed
    // below leaves out the closing null pointer.
    char* argv[] = {name.data(), i.data(), file.data(), board.data(), nullptr};
    EXPECT_EQ(loader_run(COFF_PROGRAM, *s, card, 4, argv), 0);
    std::fclose(s->in);
    std::fclose(s->out);
    // Exactly one message: section a was accepted, b was declined, and so no end message followed.
    // The check must also stop the test before messages()[0] is used.
    ASSERT_EQ(card.messages().size(), 1u);
    EXPECT_EQ(card.messages()[0].address, 0x100u);
}

TEST(Coff, RealLinkerOutputMatchesItsImage)
{
    struct Case {
        const char* name;
        // An empty string means that the output is not compared for this file, not that it must be
        // empty.
        std::string out;
    } cases[] = {
        {"coff-0400.coff", ".text to 400 (60 bytes)  .\tsent\n.data to 460 (28 bytes)  .\tsent\n"},
        {"coff-vectors.coff", ""},
    };
    for (const auto& k : cases) {
        WireCard w;
        RunResult r = run_coff({data_path(k.name), "30a"}, w);
        EXPECT_EQ(r.status, 0) << k.name;
        if (!k.out.empty()) {
            EXPECT_EQ(r.out, k.out) << k.name;
        }
        // The expected memory and start address come from an S-record file stored beside each COFF
        // file under the same name plus ".srec".
        SrecImage image = read_srec_image(data_path(std::string(k.name) + ".srec"));
        EXPECT_TRUE(memory_equals(w.card, image)) << k.name << "\n" << r.out;
        EXPECT_EQ(w.card.start_address(), image.start) << k.name;
        EXPECT_TRUE(w.card.violations().empty());
    }
}

}  // namespace

namespace {

// Nine sections of 8 MiB each, more than 64 MiB in all, from a sparse file.
TEST(Coff, ManyLargeSectionsStream)
{
    TempDir dir;
    const uint32_t size = 8u << 20;
    CoffDesc desc{.entry = 0x1000};
    // Sections follow each other without gaps both in memory and in the file. The headers need 20
    // + 28 + 9 * 40 = 408 bytes, so they end before the first data position, 0x1000.
    for (uint32_t i = 0; i < 9; ++i)
        desc.sections.push_back({.name = "s" + std::to_string(i), .paddr = 0x1000 + i * size, .size = size,
                                 .scnptr = 0x1000 + i * size});
    std::string file = dir.write("big", make_coff(desc));
    // Extends the file to its full length without writing data; the added part reads as zeros.
    // Without this the sections would be reported as truncated.
    ASSERT_EQ(truncate(file.c_str(), 0x1000 + off_t(9) * size), 0);
    SimConfig c;
    // Keeps the card from storing the 72 MiB it receives, so the checks below use only its totals
    // and ranges.
    c.keep_messages = false;
    SimCard card(c);
    RunResult r = run_loader(COFF_PROGRAM, "coffload", {file, "30a"}, card);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(card.data_bytes(), 9ull * size);
    // Sections that touch are merged into a single range, which ends at 0x1000 + 0x4800000 - 1 =
    // 0x4800fff. A skipped or misplaced block would split it.
    ASSERT_EQ(card.ranges().size(), 1u);
    EXPECT_EQ(card.ranges()[0].last, 0x1000u + 9 * size - 1);
    EXPECT_EQ(card.start_address(), 0x1000u);
}

}  // namespace
