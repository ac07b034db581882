// aoutload end to end on the simulated board.
#include "aout.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Runs the a.out loader against a simulated card and compares exit status, output, error text and
// what reached the card. Most tests build an executable with make_aout in a TempDir, load it
// through run_aout, and compare the wire bytes with a sequence put together from image_wire and
// wire_end. The linker and large-file tests look at the card's resulting memory or address ranges
// instead.
RunResult run_aout(const std::vector<std::string>& args, WireCard& w, const std::string& in = "")
{
    return run_loader(AOUT_PROGRAM, "aoutload", args, w.card, in);
}

// Expected progress output, one dot per started chunk: the division rounds up, so CHUNK_MAX bytes
// give one dot, one byte more gives two, and an empty image none.
std::string dots(size_t length)
{
    return std::string((length + CHUNK_MAX - 1) / CHUNK_MAX, '.');
}

// The messages a whole image of `image` at `at` must make on the wire.
Bytes image_wire(const Bytes& image, uint32_t at)
{
    // Each part's address advances by the bytes before it, and the last part holds the remainder.
    // An empty image yields no message at all, so such cases expect only the end message.
    std::vector<Bytes> parts;
    for (size_t i = 0; i < image.size(); i += CHUNK_MAX) {
        size_t n = std::min<size_t>(CHUNK_MAX, image.size() - i);
        parts.push_back(wire_message(CMD_LOAD, static_cast<uint32_t>(at + i),
                                     Bytes(image.begin() + i, image.begin() + i + n)));
    }
    return concat(parts);
}

// For 0407 and 0410, sent is text plus data. For 0413 the text size also counts the 32 header
// bytes, so sent is 32 less: text 8193 + 32 with no data gives 8193.
struct LengthCase {
    uint16_t magic;
    uint32_t text, data;
    size_t sent;  // bytes behind the header that must go out
};

TEST(Aout, EachMagicAndLength)
{
    const LengthCase cases[] = {
        {0407, 0, 0, 0},          {0407, 0x100, 0x20, 0x120}, {0407, 8192, 0, 8192},
        {0410, 8000, 193, 8193},  {0410, 2 * 8192, 100, 2 * 8192 + 100},
        {0413, 32, 0, 0},         {0413, 8192 + 32, 0, 8192},  {0413, 8193 + 32, 0, 8193},
        {0413, 2 * 8192 + 32, 100, 2 * 8192 + 100},
    };
    TempDir dir;
    for (const auto& k : cases) {
        // The 50 extra bytes must not show up on the wire; a loader that read to the end of the
        // file would fail here.
        Bytes payload = pattern(k.sent + 50, k.magic + k.text);  // symbols etc. behind the image
        std::string file = dir.write("a.out", make_aout({.magic = k.magic, .text = k.text, .data = k.data,
                                                         .bss = 0x1000, .entry = 0x400, .payload = payload}));
        // The same file is loaded with and without -g; the expected wire bytes differ only in the
        // end message.
        for (bool go : {false, true}) {
            WireCard w;
            std::vector<std::string> args{file, "30a"};
            if (go)
                args.insert(args.begin(), "-g");
            RunResult r = run_aout(args, w);
            Bytes image(payload.begin(), payload.begin() + static_cast<long>(k.sent));
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, dots(k.sent) + "\n") << k.magic << " " << k.sent;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(w.wire(), concat({image_wire(image, 0x400), wire_end(0x400, go)}))
                << std::oct << k.magic << std::dec << " " << k.sent;
        }
    }
}

// The option values are hexadecimal without a prefix. From entry 0x420, -sub 100 gives 0x320, -add
// 10000 gives 0x10420 and -sub 421 gives 0xffffffff. The expected end message carries the moved
// address too.
TEST(Aout, OffsetsMoveEveryMessageAndTheEntry)
{
    TempDir dir;
    Bytes payload = pattern(8193);
    std::string file = dir.write("a.out", make_aout({.text = 8193, .entry = 0x420, .payload = payload}));
    struct Case {
        std::vector<std::string> args;
        uint32_t at;
    } cases[] = {
        {{"-sub", "100", file, "30a"}, 0x320},
        {{"-add", "10000", file, "30a"}, 0x10420},
        {{"-sub", "421", file, "30a"}, 0xffffffff},  // wraps modulo 2^32
    };
    for (const auto& k : cases) {
        WireCard w;
        RunResult r = run_aout(k.args, w);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(w.wire(), concat({image_wire(payload, k.at), wire_end(k.at)}));
    }
}

TEST(Aout, RejectedAndTruncatedFiles)
{
    TempDir dir;
    struct Case {
        const char* what;
        Bytes file;
        // A bad magic is reported on out, in octal (0x14c prints as 0514), whereas short and
        // truncated files are reported on err.
        std::string out, err;  // %s stands for the file name in err
        // Never includes an end message. Rejected files send nothing, but a truncated one still
        // sends the bytes it had. In the 0413 wrap case the length is 8 + 4 - 32, which is
        // 4294967276 in 32 bits; the two payload bytes leave 4294967274 missing.
        Bytes wire;
    } cases[] = {
        {"bad magic 0414", make_aout({.magic = 0414, .text = 4, .payload = {1, 2, 3, 4}}),
         "bad magic (0414)\n", "", {}},
        {"bad magic 0x14c", make_aout({.magic = 0x14c, .payload = {}}), "bad magic (0514)\n", "", {}},
        {"empty file", {}, "", "%s: file too short for an a.out header\n", {}},
        {"short header", Bytes(31, 0), "", "%s: file too short for an a.out header\n", {}},
        {"truncated", make_aout({.text = 8292, .entry = 0x400, .payload = pattern(8192)}), ".\n",
         "%s: truncated: 100 of 8292 image bytes missing\n", image_wire(pattern(8192), 0x400)},
        // 0413 sizes below 32 wrap the length: it can never be satisfied.
        {"0413 wrap", make_aout({.magic = 0413, .text = 8, .data = 4, .entry = 0x400, .payload = {9, 9}}),
         ".\n", "%s: truncated: 4294967274 of 4294967276 image bytes missing\n",
         image_wire({9, 9}, 0x400)},
    };
    for (const auto& k : cases) {
        std::string file = dir.write("x", k.file);
        WireCard w;
        RunResult r = run_aout({file, "30a"}, w);
        std::string err = k.err;
        // The file's path is known only at run time, so it is filled in here; expectations without
        // the placeholder stay as they are.
        if (auto at = err.find("%s"); at != std::string::npos)
            err.replace(at, 2, file);
        EXPECT_EQ(r.status, 1) << k.what;
        EXPECT_EQ(r.out, k.out) << k.what;
        EXPECT_EQ(r.err, err) << k.what;
        EXPECT_EQ(w.wire(), k.wire) << k.what;
    }
}

// A failing file must not stop those after it: both good files are sent, each with its own end
// message, while the final status is still 1.
TEST(Aout, OneFailingFileInTheMiddle)
{
    TempDir dir;
    std::string a = dir.write("a", make_aout({.text = 2, .entry = 0x400, .payload = {1, 2}}));
    std::string bad = dir.write("bad", make_aout({.magic = 0414, .payload = {}}));
    std::string b = dir.write("b", make_aout({.magic = 0410, .data = 1, .entry = 0x800, .payload = {3}}));
    WireCard w;
    RunResult r = run_aout({"-g", a, bad, "missing", b, "30a"}, w);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, ".\nbad magic (0414)\n.\n");
    EXPECT_EQ(r.err, "missing: No such file or directory\n");
    EXPECT_EQ(w.wire(), concat({wire_message(0, 0x400, {1, 2}), wire_end(0x400, true),
                                wire_message(0, 0x800, {3}), wire_end(0x800, true)}));
}

// On Linux a directory can be opened for reading, and the first read then fails, so this reaches
// the read error rather than the open error.
TEST(Aout, ReadErrorOnADirectory)
{
    TempDir dir;
    WireCard w;
    std::string d = dir.path("");
    RunResult r = run_aout({d, "30a"}, w);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, d + ": Is a directory\n");
    EXPECT_TRUE(w.wire().empty());
}

// Real executables written by GNU ld, against ld's own image of each.
TEST(Aout, RealLinkerOutputMatchesItsImage)
{
    for (const char* name : {"omagic.aout", "zmagic-contig.aout"}) {
        WireCard w;
        RunResult r = run_aout({data_path(name), "30a"}, w);
        EXPECT_EQ(r.status, 0) << name;
        SrecImage image = read_srec_image(data_path(std::string(name) + ".srec"));
        // Memory is compared rather than messages, since the S-record file may divide the same
        // bytes differently.
        EXPECT_TRUE(memory_equals(w.card, image, true)) << name;
        EXPECT_TRUE(w.card.started());
        EXPECT_EQ(w.card.start_address(), image.start) << name;
        EXPECT_TRUE(w.card.violations().empty());
    }
}

}  // namespace

namespace {

// More than 64 MiB streams through the one buffer: a sparse file, so the
// test costs no disk.
TEST(Aout, LargeImageStreams)
{
    TempDir dir;
    const uint32_t text = 64u << 20;
    const uint32_t data = 4097;
    std::string file = dir.write("big", make_aout({.text = text, .data = data, .entry = 0x10000, .payload = {}}));
    // make_aout got an empty payload, so the file is extended here to header, text and data; the
    // added part reads as zeros.
    ASSERT_EQ(truncate(file.c_str(), 32 + off_t(text) + data), 0);
    SimConfig c;
    // Keeps the card from storing more than 64 MiB of messages; the checks below use its counters
    // and ranges.
    c.keep_messages = false;
    SimCard card(c);
    RunResult r = run_loader(AOUT_PROGRAM, "aoutload", {file, "30a"}, card);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.size(), (text + data + CHUNK_MAX - 1) / CHUNK_MAX + 1);
    EXPECT_EQ(card.data_bytes(), uint64_t(text) + data);
    // The extra 1 is the end message; in the output size above it is the newline.
    EXPECT_EQ(card.message_count(), (text + data + CHUNK_MAX - 1) / CHUNK_MAX + 1);
    // A single range means the chunks joined without a gap. Its last byte is 0x10000 + 0x4000000 +
    // 0x1001 - 1 = 0x4011000.
    ASSERT_EQ(card.ranges().size(), 1u);
    EXPECT_EQ(card.ranges()[0].last, 0x10000u + text + data - 1);
    EXPECT_EQ(card.start_address(), 0x10000u);
}

}  // namespace
