// The S-record reader line by line, and srecload end to end.
#include "harness.h"
#include "srec.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// What one read_srecord call left behind, copied out so that it outlives the reader and its
// streams. start is the caller's start address after the call; the default 0xdead shows that no
// termination record changed it.
struct Decoded {
    int result;
    SRecord record;
    Bytes data;
    uint32_t start;
    std::string err;
};

// Decodes the first line of text (which holds one line or more).
Decoded decode(const std::string& text, uint32_t start = 0xdead)
{
    FILE* f = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), f);
    // A stream that was just written must be repositioned before it may be read.
    std::rewind(f);
    char* buf = nullptr;
    size_t size = 0;
    FILE* err = open_memstream(&buf, &size);
    auto r = std::make_unique<SrecReader>();
    // The reader gets the address of the local start and a termination record writes through it,
    // so it is copied into the result after the read.
    srec_reader_open(*r, f, "f.srec", err, &start);
    Decoded d;
    unsigned char data[SREC_DATA_MAX];
    d.result = read_srecord(*r, d.record, data);
    // The buffer holds decoded bytes just for SREC_DATA; for other results it is uninitialised,
    // and an empty vector is returned.
    d.data.assign(data, data + (d.result == SREC_DATA ? d.record.count : 0));
    // Closing completes buf and size, so it has to come before the text is copied out below.
    std::fclose(err);
    std::fclose(f);
    d.err.assign(buf, size);
    std::free(buf);
    d.start = start;
    return d;
}

std::string lower(std::string s)
{
    // The leading S is lowered along with the digits, so these lines test a small s as record mark
    // too. The cast is needed because tolower is undefined for negative values.
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

TEST(SrecReader, RecordTypes)
{
    const Bytes sixteen = pattern(16);
    const std::string s1 = srec_line('1', 0, sixteen);  // S113 0000, 16 bytes, checksum
    // For SREC_NONE the expected address is 0, also for the termination records S7, S8 and S9:
    // their address goes to start instead. S0 and S5 are passed over silently, while S4, S6 and
    // lines of no known form give a warning that quotes the line with its own line end.
    struct Case {
        std::string line;
        int result;
        uint32_t address;
        Bytes data;
        uint32_t start;  // 0xdead: untouched
        std::string err;
    } cases[] = {
        {s1 + "\n", SREC_DATA, 0, sixteen, 0xdead, ""},
        {srec_line('2', 0x123456, {1, 2}) + "\n", SREC_DATA, 0x123456, {1, 2}, 0xdead, ""},
        {srec_line('3', 0x80000001, {3}) + "\n", SREC_DATA, 0x80000001, {3}, 0xdead, ""},
        {lower(srec_line('1', 0xabcd, {0xef, 0xfe})) + "\n", SREC_DATA, 0xabcd, {0xef, 0xfe}, 0xdead, ""},
        {lower(s1) + "\n", SREC_DATA, 0, sixteen, 0xdead, ""},
        {srec_line('3', 0x100, pattern(37, 9)) + "\n", SREC_DATA, 0x100, pattern(37, 9), 0xdead, ""},
        {srec_line('1', 0x200) + "\n", SREC_DATA, 0x200, {}, 0xdead, ""},  // byte count 3: no data
        {srec_line('0', 0, {'h', 'd', 'r'}) + "\n", SREC_NONE, 0, {}, 0xdead, ""},
        {srec_line('5', 3) + "\n", SREC_NONE, 0, {}, 0xdead, ""},
        {srec_line('9', 0x1234) + "\n", SREC_NONE, 0, {}, 0x1234, ""},
        {srec_line('8', 0x123456) + "\n", SREC_NONE, 0, {}, 0x123456, ""},
        {srec_line('7', 0x12345678) + "\n", SREC_NONE, 0, {}, 0x12345678, ""},
        {srec_line('4', 0x1234) + "\n", SREC_NONE, 0, {}, 0xdead,
         "Warning: " + srec_line('4', 0x1234) + "\n is not an S-record (discarded)\n"},
        {srec_line('6', 0x1234) + "\n", SREC_NONE, 0, {}, 0xdead,
         "Warning: " + srec_line('6', 0x1234) + "\n is not an S-record (discarded)\n"},
        {"SX0300FC\n", SREC_NONE, 0, {}, 0xdead, "Warning: SX0300FC\n is not an S-record (discarded)\n"},
        {"\n", SREC_NONE, 0, {}, 0xdead, "Warning: \n is not an S-record (discarded)\n"},
        {" " + s1 + "\n", SREC_NONE, 0, {}, 0xdead, "Warning:  " + s1 + "\n is not an S-record (discarded)\n"},
        {":10000000\r\n", SREC_NONE, 0, {}, 0xdead, "Warning: :10000000\r\n is not an S-record (discarded)\n"},
        // White space and a carriage return after the checksum are fine; so is a last line without end.
        {s1 + " \t\r\n", SREC_DATA, 0, sixteen, 0xdead, ""},
        {s1, SREC_DATA, 0, sixteen, 0xdead, ""},
    };
    // Each line gets a reader of its own, so neither start nor the warnings carry over from one
    // case to the next.
    for (const auto& k : cases) {
        Decoded d = decode(k.line);
        EXPECT_EQ(d.result, k.result) << k.line;
        EXPECT_EQ(d.record.address, k.address) << k.line;
        EXPECT_EQ(d.data, k.data) << k.line;
        EXPECT_EQ(d.start, k.start) << k.line;
        EXPECT_EQ(d.err, k.err) << k.line;
    }
}

TEST(SrecReader, DamagedRecordsAreRefused)
{
    std::string good = srec_line('1', 0x100, {1, 2, 3});  // S1070100010203F1
    // Swaps just the two checksum digits, so the length and the digits stay valid and the sum
    // alone gives the record away.
    std::string bad_sum = good.substr(0, good.size() - 2) + "00";
    std::string bad_digit = good;
    // Characters 0 to 7 hold the type, count and address, so index 9 is the second digit of the
    // first data byte.
    bad_digit[9] = 'G';
    // Long enough that the data are decoded sixteen characters at a time.
    std::string wide = srec_line('3', 0x100, pattern(40, 5));
    // Puts one foreign character into the wide record. Its data digits run from index 12 to 91, so
    // 20, 33, 47 and 60 each fall into a different group of sixteen. The characters lie just
    // outside the valid ones: ':' follows '9', '@' precedes 'A', 'g' follows 'f', and 0xc1 is 'A'
    // with the top bit set.
    auto at = [&](size_t i, char c) {
        std::string l = wide;
        l[i] = c;
        return l + "\n";
    };
    std::string wide_sum = wide;
    // Replaces a digit by another valid one. That shifts the sum by less than 256 and never by 0,
    // so the checksum is bound to notice.
    wide_sum[30] = wide_sum[30] == '0' ? '1' : '0';
    // The smallest count is the address width plus one for the checksum: 3 for S1 and 5 for S3.
    // The lines with 02 and 04 fall just below that and must be refused for their count, before
    // anything is said about the checksum.
    struct Case {
        std::string line;
        const char* what;
    } cases[] = {
        {bad_sum + "\n", "bad checksum"},
        {wide_sum + "\n", "bad checksum"},
        {at(20, 'g'), "bad hexadecimal digit"},
        {at(47, ':'), "bad hexadecimal digit"},
        {at(33, '\xc1'), "bad hexadecimal digit"},
        {at(60, '@'), "bad hexadecimal digit"},
        {wide.substr(0, 40) + "\n", "line shorter than its byte count"},
        {bad_digit + "\n", "bad hexadecimal digit"},
        {"S1 70100010203F1\n", "bad hexadecimal digit"},
        {"S10201FC\n", "byte count too small"},
        {"S30401000000FA\n", "byte count too small"},
        {good.substr(0, good.size() - 4) + "\n", "line shorter than its byte count"},
        {"S1\n", "line shorter than its byte count"},
        {"S107\n", "line shorter than its byte count"},
        {good + "00\n", "characters after the checksum"},
        {good + " x\n", "characters after the checksum"},
        {srec_line('9', 0x1234).substr(0, 8) + "00\n", "bad checksum"},
        {good + std::string(2000, ' ') + "junk\n", "characters after the checksum"},
    };
    for (const auto& k : cases) {
        Decoded d = decode(k.line);
        EXPECT_EQ(d.result, SREC_BAD) << k.line;
        // Matters for the damaged S9 line: its checksum would be B6, and with 00 in its place the
        // address 0x1234 must not reach start.
        EXPECT_EQ(d.start, 0xdeadu) << k.line;
        EXPECT_EQ(d.err, std::string("f.srec:1: ") + k.what + " in S-record\n") << k.line;
    }
}

TEST(SrecReader, LongLinesAreReadWhole)
{
    // Byte count 0xff: 514 characters before the line end, one record.
    Bytes data = pattern(252);
    // 252 data bytes, 2 address bytes and the checksum give the largest count, 255. The line is
    // then S, the type, two count digits and 2 * 255 digits, 514 characters.
    std::string longest = srec_line('1', 0x4000, data);
    ASSERT_EQ(longest.size(), 514u);
    // A second line follows, so the long record has to end at its own line end and not at the end
    // of the file.
    Decoded d = decode(longest + "\r\n" + srec_line('9', 0) + "\n");
    EXPECT_EQ(d.result, SREC_DATA);
    EXPECT_EQ(d.data, data);
    EXPECT_EQ(d.err, "");

    // One warning for an overlong line that is no record, with all of it.
    std::string junk(3000, 'x');
    d = decode(junk + "\n" + srec_line('9', 0) + "\n");
    EXPECT_EQ(d.result, SREC_NONE);
    EXPECT_EQ(d.err, "Warning: " + junk + "\n is not an S-record (discarded)\n");

    // Trailing blanks beyond the buffer are still only blanks.
    d = decode(longest + std::string(1500, ' ') + "\n");
    EXPECT_EQ(d.result, SREC_DATA);
    EXPECT_EQ(d.data, data);
}

TEST(SrecReader, HelpersAndLineNumbers)
{
    EXPECT_EQ(hex_digit_value('0'), 0);
    EXPECT_EQ(hex_digit_value('a'), 10);
    EXPECT_EQ(hex_digit_value('F'), 15);
    EXPECT_EQ(hex_digit_value('g'), -1);
    // The terminating NUL is no digit, so a decoder that runs into the end of a string stops
    // there.
    EXPECT_EQ(hex_digit_value('\0'), -1);
    // The second argument is the number of address bytes; their digits start behind the type and
    // count, at index 4.
    EXPECT_EQ(parse_srec_address("S2081234569A", 3), 0x123456u);

    FILE* f = std::tmpfile();
    std::string bad = srec_line('1', 0x100, {1, 2, 3});
    // Exchanges the last checksum digit for another hexadecimal one, so that the line fails on its
    // sum and not on its form.
    bad.back() = bad.back() == '0' ? '1' : '0';
    std::string text = srec_line('0', 0) + "\nnot a record\n" + bad + "\n";
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    char* buf = nullptr;
    size_t size = 0;
    FILE* err = open_memstream(&buf, &size);
    uint32_t start = 0;
    auto r = std::make_unique<SrecReader>();
    srec_reader_open(*r, f, "x.s19", err, &start);
    SRecord rec;
    unsigned char data[SREC_DATA_MAX];
    EXPECT_EQ(read_srecord(*r, rec, data), SREC_NONE);
    EXPECT_EQ(read_srecord(*r, rec, data), SREC_NONE);
    EXPECT_EQ(read_srecord(*r, rec, data), SREC_BAD);
    std::fclose(err);
    std::fclose(f);
    EXPECT_EQ(std::string(buf, size),
              "Warning: not a record\n is not an S-record (discarded)\nx.s19:3: bad checksum in S-record\n");
    std::free(buf);
}

// Runs srecload against the given card. The caller keeps the WireCard, since what went over the
// wire is read from it afterwards.
RunResult run_srec(const std::vector<std::string>& args, WireCard& w)
{
    return run_loader(SREC_PROGRAM, "srecload", args, w.card);
}

std::string lines(const std::vector<std::string>& v)
{
    std::string s;
    for (const auto& l : v)
        s += l + "\n";
    return s;
}

TEST(Srec, LoaderRuns)
{
    TempDir dir;
    // The addresses go down from 0x300 to 0x100, and 0x100 and 0x101 are adjacent: a loader that
    // sorted or merged records would produce different wire bytes.
    std::string three = dir.write("three.srec", lines({srec_line('0', 0, {'x'}), srec_line('1', 0x300, {1, 2}),
                                                       srec_line('1', 0x100, {3}), srec_line('1', 0x101, {4, 5}),
                                                       srec_line('9', 0x200)}));
    std::string no_start = dir.write("nostart.srec", lines({srec_line('1', 0x900, {6})}));
    std::string only_end = dir.write("end.srec", lines({srec_line('0', 0, {'h'}), srec_line('9', 0x1234)}));
    // A record with count 3 and no data still has to appear on the wire, as a load message of
    // length zero.
    std::string empty_rec = dir.write("empty.srec", lines({srec_line('1', 0x200), srec_line('9', 0x200)}));
    const Bytes m300 = wire_message(0, 0x300, {1, 2}), m100 = wire_message(0, 0x100, {3}),
                m101 = wire_message(0, 0x101, {4, 5});
    // The value of -add is hexadecimal and moves the start address along with the data: 0x300
    // becomes 0x400 and the start 0x200 becomes 0x300. Each input file closes with an end message
    // of its own, so the two-file case expects two; without a termination record in the run the
    // start is 0.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        Bytes wire;
    } cases[] = {
        // File order, adjacent records not merged.
        {"three records", {three, "30a"}, concat({m300, m100, m101, wire_end(0x200)})},
        {"offset", {"-add", "100", three, "30a"},
         concat({wire_message(0, 0x400, {1, 2}), wire_message(0, 0x200, {3}), wire_message(0, 0x201, {4, 5}),
                 wire_end(0x300)})},
        {"go", {"-g", three, "30a"}, concat({m300, m100, m101, wire_end(0x200, true)})},
        // The start address of the run's last termination record carries over.
        {"start carries over", {three, no_start, "30a"},
         concat({m300, m100, m101, wire_end(0x200), wire_message(0, 0x900, {6}), wire_end(0x200)})},
        {"no start at all", {no_start, "30a"}, concat({wire_message(0, 0x900, {6}), wire_end(0)})},
        {"only S0 and S9", {only_end, "30a"}, wire_end(0x1234)},
        {"record without data", {empty_rec, "30a"}, concat({wire_message(0, 0x200), wire_end(0x200)})},
    };
    for (const auto& k : cases) {
        // A new card for each case, because the comparison covers everything the card has
        // received.
        WireCard w;
        RunResult r = run_srec(k.args, w);
        EXPECT_EQ(r.status, 0) << k.what;
        EXPECT_EQ(r.out, "") << k.what;
        EXPECT_EQ(r.err, "") << k.what;
        EXPECT_EQ(w.wire(), k.wire) << k.what;
    }
}

TEST(Srec, DamagedFileIsAbandonedAtTheBadLine)
{
    TempDir dir;
    std::string bad = srec_line('1', 0x104, {9});
    bad.back() = bad.back() == '0' ? '1' : '0';
    std::string damaged = dir.write("bad.srec", lines({srec_line('1', 0x100, {1}), "junk", bad,
                                                       srec_line('1', 0x108, {2}), srec_line('9', 0x100)}));
    std::string good = dir.write("good.srec", lines({srec_line('1', 0x200, {3}), srec_line('9', 0x200)}));
    WireCard w;
    // The third argument is the directory itself. It can be opened for reading, and the failure
    // comes with the first read, hence the wording of the message. One failed input is enough for
    // status 1, yet the good file between the two is loaded in full.
    RunResult r = run_srec({damaged, good, dir.path(""), "30a"}, w);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Warning: junk\n is not an S-record (discarded)\n" + damaged +
                         ":3: bad checksum in S-record\nread: Is a directory\n");
    EXPECT_EQ(w.wire(), concat({wire_message(0, 0x100, {1}), wire_message(0, 0x200, {3}), wire_end(0x200)}));
}

// Files written by srec_cat and GNU objcopy, against the memory each describes.
TEST(Srec, RealToolOutputMatchesItsImage)
{
    for (const char* name : {"s1-long", "s2", "s3-gap", "prog"}) {
        std::string base = data_path(std::string("srec/") + name);
        SrecImage want;
        std::istringstream expect(read_text_file(base + ".expect"));
        std::string word, value;
        // An entry is a word and a hexadecimal address. After "start" that is all; otherwise a
        // third word follows, the name of a binary file whose bytes belong at that address. It
        // must be read here, or the pairs would fall out of step.
        while (expect >> word >> value) {
            uint32_t address = static_cast<uint32_t>(std::stoul(value, nullptr, 16));
            if (word == "start") {
                want.start = address;
                continue;
            }
            std::string file;
            expect >> file;
            Bytes bytes = read_binary_file(data_path("srec/" + file));
            for (size_t i = 0; i < bytes.size(); ++i)
                want.bytes.push_back({static_cast<uint32_t>(address + i), bytes[i]});
        }
        WireCard w;
        RunResult r = run_srec({base + ".srec", "30a"}, w);
        EXPECT_EQ(r.status, 0) << name;
        EXPECT_EQ(r.err, "") << name;
        // Compares the resulting memory and not the wire bytes, so it doesn't matter how the tool
        // split the data into records.
        EXPECT_TRUE(memory_equals(w.card, want)) << name;
        EXPECT_EQ(w.card.start_address(), want.start) << name;
        // An image can come out right even if the handshake was broken on the way, so the protocol
        // is checked separately.
        EXPECT_TRUE(w.card.violations().empty()) << name;
    }
}

}  // namespace
