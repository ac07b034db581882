// The card handshake, load messages, image streaming and the frame.
#include "harness.h"
#include "hwports.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Shorthand for the entries of an expected port trace. A read is listed with value 0, so the trace
// states its port and place in the order, not what was read.
PortAccess W(uint16_t port, uint8_t v) { return {true, port, v}; }
PortAccess R(uint16_t port) { return {false, port, 0}; }

// A link opened straight on a simulated card, without the program frame, so that link_put_byte,
// send_image and send_end can be called directly. Error text is collected in memory; a failed
// setup aborts, because a constructor cannot use the fatal assertions.
struct Opened {
    explicit Opened(SimConfig config, const char* board = "30a") : card(config)
    {
        if (!parse_board_address(board, s.board, stderr))
            std::abort();
        s.err = err = open_memstream(&err_buf, &err_size);
        s.link.err = err;
        if (!card.open_link(s.link, s.board, err))
            std::abort();
    }
    ~Opened()
    {
        std::fclose(err);
        std::free(err_buf);
    }
    std::string errors()
    {
        // The flush makes err_buf and err_size current before they are copied.
        std::fflush(err);
        return std::string(err_buf, err_size);
    }
    SimCard card;
    LoaderState s;
    FILE* err = nullptr;
    char* err_buf = nullptr;
    size_t err_size = 0;
};

SimConfig recording()
{
    SimConfig c;
    c.record_accesses = true;
    return c;
}

TEST(Link, OneByteIsTheFourPhaseSequence)
{
    Opened o(recording());
    link_put_byte(o.s.link, 0xa5);
    // The first write comes from opening the link. Unit 2 shows as 0x20 in the control port at
    // 0x308, and the data goes to 0x309. Bit 0x02 is then raised, the status read, the bit lowered
    // and the status read again, one read for each level when the board answers at once.
    std::vector<PortAccess> want{W(0x308, 0x20), W(0x309, 0xa5), W(0x308, 0x20), W(0x308, 0x22),
                                 R(0x308),       W(0x308, 0x20), R(0x308)};
    EXPECT_EQ(o.card.accesses(), want);
    EXPECT_EQ(o.card.port_writes(), 1u + 4u);  // link_open's write, then the byte's four
    EXPECT_EQ(o.card.port_reads(), 2u);
    EXPECT_TRUE(o.card.violations().empty());
}

TEST(Link, WaitsForEachLevelAsLongAsTheBoardTakes)
{
    SimConfig c = recording();
    c.raise_delay = 3;
    c.drop_delay = 2;
    Opened o(c, "30f");
    link_put_byte(o.s.link, 0x01);
    // A raise delay of 3 costs three failed polls and one good one, hence four reads; a drop delay
    // of 2 costs three. The delays add no writes. Unit 7 turns the control values into 0x70 and
    // 0x72.
    std::vector<PortAccess> want{W(0x308, 0x70), W(0x309, 0x01), W(0x308, 0x70), W(0x308, 0x72),
                                 R(0x308), R(0x308), R(0x308), R(0x308), W(0x308, 0x70),
                                 R(0x308), R(0x308), R(0x308)};
    EXPECT_EQ(o.card.accesses(), want);
    EXPECT_EQ(o.errors(), "");
}

// The warning comes on the (0x4000 + 2)th consecutive failed poll and
// again every 0x4000 + 2 failed polls after it.
TEST(Link, StuckAcknowledgeWarnsAtItsCadence)
{
    const unsigned period = ACK_POLL_LIMIT + 2;
    // Each case delays one of the two levels by a number of failed polls. One short of the period
    // gives no warning, 3 * period gives three, and 2 * period + 5 still gives two, because the
    // five polls left over do not complete another period.
    struct Case {
        bool low;
        unsigned delay;
        int warnings;
    } cases[] = {{true, period - 1, 0},  {true, period, 1},      {true, 3 * period, 3},
                 {false, period - 1, 0}, {false, 2 * period, 2}, {false, 2 * period + 5, 2}};
    for (const auto& k : cases) {
        SimConfig c;
        (k.low ? c.raise_delay : c.drop_delay) = k.delay;
        Opened o(c);
        link_put_byte(o.s.link, 0x42);
        std::string line = k.low ? "Warning: Communication failureACK stuck low\n"
                                 : "Warning: Communication failureACK stuck high\n";
        std::string want;
        for (int i = 0; i < k.warnings; ++i)
            want += line;
        EXPECT_EQ(o.errors(), want) << (k.low ? "low " : "high ") << k.delay;
        // The delayed level takes delay failed reads and one good one, and the other level takes a
        // single read, hence delay + 2.
        EXPECT_EQ(o.card.port_reads(), (k.low ? k.delay + 2 : k.delay + 2)) << k.delay;
    }
}

TEST(Link, WriteOfNothingTouchesNoPort)
{
    Opened o(recording());
    EXPECT_EQ(link_write(o.s.link, "", 0), 0);
    EXPECT_EQ(o.card.accesses().size(), 1u);  // link_open only
}

TEST(Link, UnitMismatchNeverAnswersAndWarns)
{
    SimConfig c;
    c.unit = 3;
    // The link keeps polling a silent board, so the run has to be ended from the card's side: the
    // budget covers three warning periods, and its callback leaves the child with status 42. The
    // warnings are sent to stderr because that is where EXPECT_EXIT looks for its pattern.
    c.poll_budget = 3 * (ACK_POLL_LIMIT + 2);
    // The board at unit 3 ignores unit 2: the first byte can never complete.
    EXPECT_EXIT(
        {
            c.on_budget_spent = [](void*) { std::_Exit(42); };
            Opened o(c);
            o.s.link.err = stderr;
            link_put_byte(o.s.link, 1);
        },
        testing::ExitedWithCode(42),
        "(Warning: Communication failureACK stuck low\n){2}");
}

TEST(BoardAddress, Table)
{
    // The low three bits of the value are the unit and the rest is the base: 30a gives 0x308 and
    // unit 2, ffff gives 0xfff8 and unit 7. Signs, blanks, an 0x prefix and trailing characters
    // are refused, unlike the leading forms that parse_offset accepts.
    struct Case {
        const char* text;
        bool ok;
        uint16_t base;
        uint8_t unit;
    } cases[] = {
        {"30a", true, 0x308, 2}, {"308", true, 0x308, 0}, {"30f", true, 0x308, 7},
        {"30F", true, 0x308, 7}, {"ffff", true, 0xfff8, 7}, {"0", true, 0, 0},
        {"0030a", true, 0x308, 2},  // leading zeros keep the value within 16 bits
        {"1030a", false, 0, 0},     // does not fit 16 bits
        {"10000", false, 0, 0},     {"", false, 0, 0},      {"0x30a", false, 0, 0},
        {"30ah", false, 0, 0},      {"-30a", false, 0, 0},  {" 30a", false, 0, 0},
        {"30a ", false, 0, 0},      {"+30a", false, 0, 0},  {"3g", false, 0, 0},
    };
    for (const auto& k : cases) {
        char* buf = nullptr;
        size_t size = 0;
        FILE* err = open_memstream(&buf, &size);
        BoardAddress b;
        bool ok = parse_board_address(k.text, b, err);
        std::fclose(err);
        std::string text(buf, size);
        std::free(buf);
        EXPECT_EQ(ok, k.ok) << k.text;
        if (ok) {
            EXPECT_EQ(b.base, k.base) << k.text;
            EXPECT_EQ(b.unit, k.unit) << k.text;
            EXPECT_EQ(text, "");
        } else {
            EXPECT_EQ(text, std::string("Bad target address: ") + k.text + "\n");
        }
    }
}

TEST(Offset, Table)
{
    // Leading blanks, a sign and an 0x prefix are accepted, while anything after the digits is
    // refused. The value is kept modulo 2^32, so -100 becomes 0xffffff00 and 123456789 loses its
    // top digit. A prefix or sign without digits is an error.
    struct Case {
        const char* text;
        bool ok;
        uint32_t value;
    } cases[] = {
        {"400", true, 0x400},           {"ABCdef", true, 0xabcdef},
        {"  400", true, 0x400},         {"+400", true, 0x400},
        {"-100", true, 0xffffff00},     {"0x400", true, 0x400},
        {"0X10", true, 0x10},           {"123456789", true, 0x23456789},
        {"fffffffff0000000000000001", true, 1},  // only the low 32 bits stay
        {"0", true, 0},                 {"", false, 0},
        {"x", false, 0},                {"0x", false, 0},
        {"400z", false, 0},             {"400 ", false, 0},
        {"-", false, 0},                {"g", false, 0},
    };
    for (const auto& k : cases) {
        // The starting value matches no expected result, so a success that stored nothing would
        // show, even for the text 0.
        uint32_t v = 0x5a5a5a5a;
        EXPECT_EQ(parse_offset(k.text, v), k.ok) << k.text;
        if (k.ok) {
            EXPECT_EQ(v, k.value) << k.text;
        }
    }
}

TEST(ByteOrder, SwapsReverseInPlace)
{
    uint16_t a = 0x1234;
    swap16(a);
    EXPECT_EQ(a, 0x3412);
    uint32_t b = 0x12345678;
    swap32(b);
    EXPECT_EQ(b, 0x78563412u);
    LoadHeader h{1, 0x102, 3};
    // On a little-endian host the swap leaves the three header words in memory in wire order, most
    // significant byte first, which the raw comparison checks. A second swap restores the host's
    // values, so the call is its own inverse.
    header_swap(h);
    unsigned char raw[12];
    std::memcpy(raw, &h, 12);
    const unsigned char want[12] = {0, 0, 0, 1, 0, 0, 1, 2, 0, 0, 0, 3};
    EXPECT_EQ(0, std::memcmp(raw, want, 12));
    header_swap(h);
    EXPECT_EQ(h.address, 0x102u);
    // The reads start one byte in, past the 0xff, so a load that ignored the given pointer's exact
    // position would return the wrong digits.
    unsigned char odd[6] = {0xff, 0x12, 0x34, 0x56, 0x78, 0x9a};
    EXPECT_EQ(load_be16(odd + 1), 0x1234);
    EXPECT_EQ(load_be32(odd + 1), 0x12345678u);
}

// A loader that sends a whole file as one image at 0x400, so the frame and
// send_image can be tested without an object format.
bool load_raw(LoaderState& s, const char* name)
{
    // A null return fails this file alone; the frame goes on to the next name, as
    // WalkOrderOffsetsAndGo shows.
    FILE* f = open_object(s, name);
    if (!f)
        return false;
    // The length is taken by seeking to the end, so the rewind is needed before send_image reads
    // the bytes.
    std::fseek(f, 0, SEEK_END);
    auto length = static_cast<uint32_t>(std::ftell(f));
    std::rewind(f);
    s.msg.header.address = 0x400;
    bool whole = send_image(s, f, length + s.start_address);  // start_address: bytes to ask extra
    std::fclose(f);
    // The end message is what completes a load on the board, so it is sent only when the whole
    // image went out.
    if (whole)
        send_end(s, 0x400);
    return whole;
}
// The frame puts the program's name in place of %s, so runs named raw print "Usage: raw".
const LoaderProgram RAW{"Usage: %s [-g] file board\n", load_raw, false};

TEST(SendImage, ChunksAtTheBufferSize)
{
    TempDir dir;
    // The sizes sit around the chunk limit of 8192: 0 sends just the end message and prints no
    // dot, 8192 fills one chunk, 8193 adds a chunk of one byte, and 16484 gives 8192, 8192 and
    // 100.
    for (size_t n : {size_t(0), size_t(3), size_t(8192), size_t(8193), size_t(2 * 8192 + 100)}) {
        Bytes image = pattern(n, static_cast<uint32_t>(n));
        std::string file = dir.write("img", image);
        WireCard w;
        RunResult r = run_loader(RAW, "raw", {file, "30a"}, w.card);
        EXPECT_EQ(r.status, 0);
        std::vector<Bytes> parts;
        std::string dots;
        for (size_t at = 0; at < n; at += CHUNK_MAX) {
            size_t len = std::min<size_t>(CHUNK_MAX, n - at);
            parts.push_back(wire_message(CMD_LOAD, static_cast<uint32_t>(0x400 + at),
                                         Bytes(image.begin() + at, image.begin() + at + len)));
            dots += ".";
        }
        parts.push_back(wire_end(0x400));
        EXPECT_EQ(w.wire(), concat(parts)) << n;
        EXPECT_EQ(r.out, dots) << n;
        EXPECT_EQ(r.err, "");
    }
}

TEST(SendImage, ThreeBytesAt102OnTheWire)
{
    Bytes want = wire_message(CMD_LOAD, 0x102, {7, 8, 9});
    // The first 12 bytes are spelled out by hand, so the helper that builds expectations for the
    // other tests is itself checked against literal bytes.
    const Bytes head{0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 0, 3};
    EXPECT_EQ(Bytes(want.begin(), want.begin() + 12), head);
    TempDir dir;
    std::string file = dir.write("img", Bytes{7, 8, 9});
    WireCard w;
    // -sub 2fe moves 0x400 to 0x102.
    run_loader(RAW, "raw", {"-sub", "2fe", file, "30a"}, w.card);
    EXPECT_EQ(w.wire(), concat({want, wire_end(0x102)}));
}

TEST(SendImage, AddressesWrapModulo32Bits)
{
    TempDir dir;
    std::string file = dir.write("img", pattern(8193));
    WireCard w;
    // 0x400 - 0x401 wraps to 0xffffffff. The second chunk starts 0x2000 higher, at 0x2400 before
    // the offset, and so lands at 0x1fff.
    run_loader(RAW, "raw", {"-sub", "401", file, "30a"}, w.card);
    ASSERT_EQ(w.card.messages().size(), 3u);
    EXPECT_EQ(w.card.messages()[0].address, 0xffffffffu);
    EXPECT_EQ(w.card.messages()[1].address, 0x1fffu);
    EXPECT_EQ(w.card.messages()[2].address, 0xffffffffu);  // end message, same offset
}

TEST(SendImage, TruncatedFileIsAbandoned)
{
    TempDir dir;
    Bytes image = pattern(8292);
    std::string file = dir.write("img", image);
    WireCard w;
    // The copy swaps in a loader that uses start_address to pass load_raw the number of extra
    // bytes. The file has 8292 bytes and 8392 are asked for: the first chunk is full, and the
    // second wants 200 but gets 100, which still go out. The output's newline ends the row of dots
    // before the error.
    LoaderProgram short_raw = RAW;
    // Ask for 100 bytes more than the file holds.
    short_raw.load_file = [](LoaderState& s, const char* name) {
        s.start_address = 100;
        return load_raw(s, name);
    };
    RunResult r = run_loader(short_raw, "raw", {file, "30a"}, w.card);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "..\n");
    EXPECT_EQ(r.err, file + ": truncated: 100 of 8392 image bytes missing\n");
    // What was there went out; no end message follows.
    EXPECT_EQ(w.wire(), concat({wire_message(CMD_LOAD, 0x400, Bytes(image.begin(), image.begin() + 8192)),
                                wire_message(CMD_LOAD, 0x2400, Bytes(image.begin() + 8192, image.end()))}));
}

TEST(SendImage, ReadErrorIsReportedOnceAndAbandons)
{
    TempDir dir;
    // On Linux a directory opens as a file but every read fails.
    FILE* f = std::fopen(dir.path("").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    Opened o(SimConfig{});
    // Opened sets up the error stream alone, so the output stream that send_image may write to has
    // to be supplied here.
    o.s.out = std::tmpfile();
    o.s.file = "dir";
    o.s.msg.header.address = 0x400;
    EXPECT_FALSE(send_image(o.s, f, 100));
    std::fclose(f);
    std::fclose(o.s.out);
    EXPECT_EQ(o.errors(), "read: Is a directory\n");
    EXPECT_EQ(o.card.message_count(), 0u);
}

TEST(SendEnd, CommandAndTranslatedStart)
{
    Opened o(SimConfig{});
    o.s.go = true;
    send_end(o.s, 0x400);
    o.s.go = false;
    o.s.offset = 0x100;
    o.s.offset_add = true;
    send_end(o.s, 0x400);
    // 7 is the end command with the go bit and 3 is the same command without it. The second start
    // address is moved by the offset, 0x400 + 0x100 = 0x500, and neither message carries data.
    std::vector<SimMessage> want{{7, 0x400, 0, sim_digest(nullptr, 0)},
                                 {3, 0x500, 0, sim_digest(nullptr, 0)}};
    EXPECT_EQ(o.card.messages(), want);
}

TEST(Frame, UsageAndArgumentErrors)
{
    // The last argument is taken as the board address, so a lone 30a leaves no file and gives the
    // usage text, which goes to the output stream. For the same reason an -add or -sub just before
    // the board has no value left to take.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        {{}, 1, "Usage: raw [-g] file board\n", ""},
        {{"30a"}, 1, "Usage: raw [-g] file board\n", ""},
        {{"-g", "30a"}, 0, "", ""},  // board checked and opened, nothing loaded
        {{"f", "0x30a"}, 1, "", "Bad target address: 0x30a\n"},
        {{"f", "1030a"}, 1, "", "Bad target address: 1030a\n"},
        {{"f", ""}, 1, "", "Bad target address: \n"},
        {{"-add", "30a"}, 1, "", "raw: -add needs a hexadecimal value before the board address\n"},
        {{"f", "-sub", "30a"}, 1, "", "raw: -sub needs a hexadecimal value before the board address\n"},
        {{"-add", "zz", "f", "30a"}, 1, "", "raw: -add: bad hexadecimal value 'zz'\n"},
        {{"f", "-add", "40x", "30a"}, 1, "", "raw: -add: bad hexadecimal value '40x'\n"},
        {{"missing", "30a"}, 1, "", "missing: No such file or directory\n"},
        {{"-g", "-g", "30a"}, 1, "", "-g: No such file or directory\n"},  // only first is a flag
    };
    for (const auto& k : cases) {
        SimCard card(recording());
        RunResult r = run_loader(RAW, "raw", k.args, card);
        EXPECT_EQ(r.status, k.status) << k.args.size();
        EXPECT_EQ(r.out, k.out);
        EXPECT_EQ(r.err, k.err);
        // The whole command line is checked before the card is touched, even when the bad option
        // comes after a file name. A missing file is left out of this check, since it is found
        // only after the link has been opened.
        if (k.status == 1 && !k.err.empty() && k.err.find("No such") == std::string::npos) {
            EXPECT_TRUE(card.accesses().empty()) << "nothing may reach the card: " << k.err;
        }
    }
}

TEST(Frame, WalkOrderOffsetsAndGo)
{
    TempDir dir;
    std::string a = dir.write("a", Bytes{1});
    std::string b = dir.write("b", Bytes{2});
    WireCard w;
    // An option applies to the names after it and replaces the earlier offset instead of adding to
    // it: 0x400 + 0x400 = 0x800 for the first two files, then 0x400 - 0x100 = 0x300. The -g at the
    // front holds for the whole run, so each end message carries the go bit.
    RunResult r = run_loader(RAW, "raw", {"-g", "-add", "400", a, b, "-sub", "100", a, "missing", b, "30a"},
                             w.card);
    EXPECT_EQ(r.status, 1);  // one file could not be opened; the rest still loaded
    EXPECT_EQ(r.err, "missing: No such file or directory\n");
    EXPECT_EQ(r.out, "....");
    EXPECT_EQ(w.wire(), concat({wire_message(0, 0x800, {1}), wire_end(0x800, true),
                                wire_message(0, 0x800, {2}), wire_end(0x800, true),
                                wire_message(0, 0x300, {1}), wire_end(0x300, true),
                                wire_message(0, 0x300, {2}), wire_end(0x300, true)}));
}

TEST(Frame, NegativeOffsetLowersAddresses)
{
    TempDir dir;
    std::string a = dir.write("a", Bytes{1});
    WireCard w;
    // The value -100 is stored as 0xffffff00, and adding it to 0x400 modulo 2^32 gives 0x300.
    RunResult r = run_loader(RAW, "raw", {"-add", "-100", a, "30a"}, w.card);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(w.wire(), concat({wire_message(0, 0x300, {1}), wire_end(0x300)}));
}

TEST(HardwarePorts, RefusesSystemBoardPorts)
{
    HwPorts hw;
    char* buf = nullptr;
    size_t size = 0;
    FILE* err = open_memstream(&buf, &size);
    // A board takes eight ports, so base 0x80 covers 80 to 87. The expected text names the range
    // as the reason, so the test gives the same result with or without root.
    BoardAddress low{0x80, 0};
    Link link;
    EXPECT_FALSE(hw.open_link(link, low, err));
    std::fclose(err);
    EXPECT_EQ(std::string(buf, size),
              "cannot access I/O ports 80-87: below 100, the system board's own devices\n");
    std::free(buf);
}

// Without the privilege the ports are refused, and nothing is touched.
// The child gives up root first, so the port permission call is denied.
TEST(HardwarePorts, RefusesWithoutPrivilege)
{
    // The child sends its error text through the pipe and its verdict as an exit status: 0 for
    // refused, 2 for opened, 3 when it could not give up root. Dropping root in a child leaves the
    // test process's own IDs alone.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        // The group goes first: after setuid has given up root, the process may no longer change
        // its group.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        FILE* err = fdopen(fds[1], "w");
        HwPorts hw;
        BoardAddress board{0x308, 2};
        Link link;
        bool opened = hw.open_link(link, board, err);
        std::fclose(err);
        _exit(opened ? 2 : 0);
    }
    // The parent's write end must be closed before the read loop, or the loop would never see end
    // of file.
    close(fds[1]);
    std::string text;
    char c;
    while (read(fds[0], &c, 1) == 1)
        text += c;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // "Operation not permitted" on a normal kernel; sandboxes may lack the call.
    EXPECT_TRUE(text.starts_with("cannot access I/O ports 308-30f: ") && text.ends_with("\n") &&
                text.size() > 36)
        << text;
}

// A set-user-ID root program run by nobody: real user nobody, effective
// and saved user root. Before the drop it can open a file only root may
// read; after it, it cannot, and it cannot become root again.
TEST(HardwarePorts, DropsSetUserIdPrivilegeForGood)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to play a set-user-ID program";
    TempDir dir;
    std::string secret = dir.write("secret", std::string("root only\n"));
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    ASSERT_EQ(chown(secret.c_str(), 0, 0), 0);
    // mkdtemp makes the directory with mode 0700. Opening it to others means a later EACCES comes
    // from the file's own mode and not from the path leading to it.
    ASSERT_EQ(chmod(dir.path("").c_str(), 0755), 0);

    // The child cannot report through the test framework, so each stage that can fail has its own
    // exit status.
    enum : int { DROPPED = 0, NO_SETUP, NO_READ_BEFORE, DROP_FAILED, READ_AFTER, REGAINED };
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Sets the real IDs to 65534 and keeps the effective and saved ones at 0, the state in
        // which such a program starts.
        if (setresgid(65534, 0, 0) != 0 || setresuid(65534, 0, 0) != 0)
            _exit(NO_SETUP);
        int fd = open(secret.c_str(), O_RDONLY);
        if (fd < 0)
            _exit(NO_READ_BEFORE);
        close(fd);
        if (!drop_privileges(stderr))
            _exit(DROP_FAILED);
        // The error must be EACCES, so that an open failing for another reason does not pass as a
        // lost privilege.
        if (open(secret.c_str(), O_RDONLY) >= 0 || errno != EACCES)
            _exit(READ_AFTER);
        // The saved IDs are checked as well as the real and effective ones, because a saved user
        // ID of 0 would let seteuid(0) bring root back.
        uid_t r, e, s;
        gid_t rg, eg, sg;
        if (setuid(0) == 0 || seteuid(0) == 0 || setgid(0) == 0 ||
            getresuid(&r, &e, &s) != 0 || getresgid(&rg, &eg, &sg) != 0 ||
            r != 65534 || e != 65534 || s != 65534 || rg != 65534 || eg != 65534 || sg != 65534)
            _exit(REGAINED);
        _exit(DROPPED);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // A machine that refuses the ID change cannot set up the scene, so the test is skipped; other
    // nonzero statuses fail it.
    if (WEXITSTATUS(status) == NO_SETUP)
        GTEST_SKIP() << "this machine does not let root change its user IDs";
    EXPECT_EQ(WEXITSTATUS(status), DROPPED);
}

}  // namespace
