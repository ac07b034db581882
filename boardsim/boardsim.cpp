// boardsim: runs a loader's own frame and per-file procedure in-process
// against the simulated card, and reports what the board received.
#include "boardsim.h"

#include "simcard.h"
#include "aout.h"
#include "coff.h"
#include "elf.h"
#include "srec.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Runs a chosen loader against a simulated card. boardsim_main reads its own options, opens the
// output files, builds the SimCard from the finished configuration and calls loader_run with the
// card in place of hardware ports. One Session carries the paths, open files and card through the
// run. It ends in finish, which writes the results and settles the exit status, either after
// loader_run returns or from budget_spent, which leaves the process in the middle of a transfer.
const char USAGE[] =
    "Usage: boardsim [options] PROGRAM ARG...\n"
    "Runs PROGRAM (aoutload, coffload, srecload or elfload) with its own command\n"
    "line ARG... against a simulated interface card and board.\n"
    "\n"
    "  --wire FILE        write every byte the board received, raw\n"
    "  --memory FILE      write the loaded memory as S-records (S0, S3, S7)\n"
    "  --log FILE         write one line per message and a summary\n"
    "  --unit N           the board's own unit, 0-7 (default: the one selected)\n"
    "  --delay N          the board answers after N status polls\n"
    "  --fault KIND       ack-low: never raise the acknowledge line;\n"
    "                     ack-high: never drop it\n"
    "  --polls N          give up after N status reads in all\n"
    "  --io-ns N          nanoseconds per port access for the time estimate\n"
    "                     (default 1000)\n"
    "  --help             show this text\n"
    "\n"
    "Exit status: the program's own (0 or 1); 2 for a boardsim usage error;\n"
    "3 when the --polls budget ran out; 4 when the host broke the protocol.\n";

// Ties the PROGRAM word of the command line to the description that loader_run takes.
struct Program {
    const char* name;
    const LoaderProgram* program;
};
// A new loader needs an entry here; the accepted names are also spelled out in USAGE and in the
// message for an unknown PROGRAM.
const Program PROGRAMS[] = {
    {"aoutload", &AOUT_PROGRAM},
    {"coffload", &COFF_PROGRAM},
    {"srecload", &SREC_PROGRAM},
    {"elfload", &ELF_PROGRAM},
};

// The format must hold exactly one %s, for what. The status is returned so that a caller can
// report and leave in one statement.
int usage_error(const char* fmt, const char* what)
{
    std::fputs("boardsim: ", stderr);
    std::fprintf(stderr, fmt, what);
    std::fputs("\nTry 'boardsim --help' for more information.\n", stderr);
    return BOARDSIM_USAGE;
}

bool parse_number(const char* text, uint64_t max, uint64_t& value)
{
    // The sign is refused up front because strtoull would accept "-1" and turn it into
    // 18446744073709551615.
    if (!*text || *text == '-' || *text == '+')
        return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 10);
    // A character left at end refuses texts such as "10x". The caller's value stays as it was on
    // failure.
    if (errno || *end || v > max)
        return false;
    value = v;
    return true;
}

// State of one run. config.context points back to this object, so it must stay in place while the
// card is in use. The wire and log files are lent to the card through config and closed by finish;
// card is empty until the options have been read and the files opened.
struct Session {
    SimConfig config;
    std::unique_ptr<SimCard> card;
    const char* program_name = "";
    const char* wire_path = nullptr;
    const char* memory_path = nullptr;
    const char* log_path = nullptr;
    uint64_t io_ns = 1000;
    FILE* wire = nullptr;
    FILE* log = nullptr;
};

void print_summary(Session& s, FILE* log, const char* ending)
{
    SimCard& c = *s.card;
    std::fprintf(log, "summary of %s: %s\n", s.program_name, ending);
    std::fprintf(log, "  messages: %" PRIu64 "\n", c.message_count());
    std::fprintf(log, "  bytes received: %" PRIu64 " (%" PRIu64 " of them data)\n", c.bytes_received(),
                 c.data_bytes());
    auto ranges = c.ranges();
    if (ranges.empty())
        std::fprintf(log, "  loaded: nothing\n");
    // Both ends of a range are included, hence the + 1: 1000-1fff is 4096 bytes. The sum is done
    // in 64 bits because a range over the whole address space holds 2^32 bytes.
    for (const auto& r : ranges)
        std::fprintf(log, "  loaded: %08x-%08x (%" PRIu64 " bytes)\n", r.first, r.last,
                     uint64_t(r.last) - r.first + 1);
    if (c.started())
        std::fprintf(log, "  start address: %08x (%s)\n", c.start_address(),
                     c.go() ? "go: the board starts it" : "no go");
    else
        std::fprintf(log, "  start address: none (no end message)\n");
    uint64_t accesses = c.port_reads() + c.port_writes();
    std::fprintf(log, "  port reads: %" PRIu64 ", port writes: %" PRIu64 "\n", c.port_reads(),
                 c.port_writes());
    // Each port read or write counts the same: 1000000 accesses at the default 1000 ns give 1.000
    // s.
    double seconds = double(accesses) * double(s.io_ns) * 1e-9;
    std::fprintf(log, "  estimated time on a real card: %.3f s at %" PRIu64 " ns per port access\n",
                 seconds, s.io_ns);
    if (c.violations().empty())
        std::fprintf(log, "  protocol violations: none\n");
    for (const auto& v : c.violations())
        std::fprintf(log, "  protocol violation: %s\n", v.c_str());
}

// Having no --memory path counts as success, so finish can call this unconditionally.
bool write_memory(Session& s)
{
    if (!s.memory_path)
        return true;
    FILE* f = std::fopen(s.memory_path, "w");
    if (!f) {
        std::fprintf(stderr, "boardsim: %s: %s\n", s.memory_path, std::strerror(errno));
        return false;
    }
    s.card->write_srecords(f);
    // Buffered output may reach the disk only at the close, so its result decides whether the file
    // was written.
    return std::fclose(f) == 0;
}

// Writes what was received and closes the files; the status to end with.
int finish(Session& s, int status, const char* ending)
{
    // Comes before the summary and the violation check, which both read their results from the
    // card.
    s.card->finish();
    if (s.log) {
        print_summary(s, s.log, ending);
        std::fclose(s.log);
        s.log = nullptr;
    }
    if (s.wire) {
        std::fclose(s.wire);
        s.wire = nullptr;
    }
    // A failed memory file outranks the program's own status.
    if (!write_memory(s))
        return BOARDSIM_USAGE;
    // Only the loader's own result, 0 or 1, gives way to a protocol violation; a spent poll budget
    // keeps its status.
    if (status <= 1 && !s.card->violations().empty())
        return BOARDSIM_VIOLATION;
    return status;
}

// The --polls budget is spent: the program would wait for ever. Report
// and end the whole process here, deep inside the handshake.
[[noreturn]] void budget_spent(void* context)
{
    auto& s = *static_cast<Session*>(context);
    // Puts out the loader's progress dots before the process ends.
    std::fflush(stdout);
    char ending[80];
    // Even the largest 20-digit budget needs only 47 characters, so the text fits.
    std::snprintf(ending, sizeof ending, "gave up after %" PRIu64 " status reads", s.config.poll_budget);
    // The status finish returns is not used: the exit is BOARDSIM_POLLS even when violations were
    // found.
    finish(s, BOARDSIM_POLLS, ending);
    // exit does not unwind the stack, so the Session is not destroyed; finish has already closed
    // its files.
    std::exit(BOARDSIM_POLLS);
}

FILE* open_output(const char* path)
{
    FILE* f = std::fopen(path, "wb");
    if (!f)
        std::fprintf(stderr, "boardsim: %s: %s\n", path, std::strerror(errno));
    return f;
}

}  // namespace

int boardsim_main(int argc, char** argv)
{
    auto session = std::make_unique<Session>();
    Session& s = *session;
    int i = 1;
    // Stops at the first argument without two dashes. That is PROGRAM, and options behind it, such
    // as "-g", are left for the loader.
    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
        std::string opt = argv[i];
        if (opt == "--help") {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (opt == "--") {
            // The break skips the loop's own increment, so "--" has to be stepped over here.
            ++i;
            break;
        }
        // The value: "--opt=value" or the next argument. It points into
        // argv, which lives for the whole run.
        const char* kept = nullptr;
        if (auto eq = opt.find('='); eq != std::string::npos) {
            // For "--unit=3" the sign is at index 6: kept points at "3" in argv and opt is cut to
            // "--unit".
            kept = argv[i] + eq + 1;
            opt.resize(eq);
        } else if (i + 1 < argc) {
            // The next argument is taken as the value whatever it looks like, even when it begins
            // with dashes.
            kept = argv[++i];
        } else {
            return usage_error("option '%s' needs a value", argv[i]);
        }
        std::string value = kept;
        uint64_t n = 0;
        if (opt == "--wire") {
            s.wire_path = kept;
        } else if (opt == "--memory") {
            s.memory_path = kept;
        } else if (opt == "--log") {
            s.log_path = kept;
        } else if (opt == "--unit") {
            if (!parse_number(value.c_str(), 7, n))
                return usage_error("--unit takes a unit number from 0 to 7, not '%s'", value.c_str());
            s.config.unit = int(n);
        } else if (opt == "--delay") {
            if (!parse_number(value.c_str(), UINT32_MAX, n))
                return usage_error("--delay takes a number of polls, not '%s'", value.c_str());
            // One number sets the delay for both edges of the acknowledge line.
            s.config.raise_delay = s.config.drop_delay = unsigned(n);
        } else if (opt == "--fault") {
            if (value == "ack-low")
                s.config.fault = SimFault::ACK_LOW;
            else if (value == "ack-high")
                s.config.fault = SimFault::ACK_HIGH;
            else
                return usage_error("--fault is ack-low or ack-high, not '%s'", value.c_str());
        } else if (opt == "--polls") {
            if (!parse_number(value.c_str(), UINT64_MAX, n) || n == 0)
                return usage_error("--polls takes a positive number, not '%s'", value.c_str());
            s.config.poll_budget = n;
        } else if (opt == "--io-ns") {
            if (!parse_number(value.c_str(), 1000000000, n))
                return usage_error("--io-ns takes a number of nanoseconds, not '%s'", value.c_str());
            s.io_ns = n;
        } else {
            return usage_error("unknown option '%s'", opt.c_str());
        }
    }
    if (i >= argc)
        return usage_error("%s", "no PROGRAM given");
    const LoaderProgram* program = nullptr;
    for (const auto& p : PROGRAMS)
        if (std::strcmp(argv[i], p.name) == 0)
            program = p.program;
    if (!program)
        return usage_error("PROGRAM is aoutload, coffload, srecload or elfload, not '%s'", argv[i]);
    s.program_name = argv[i];

    // Output files are opened before the loader runs, so a bad path ends the run before anything
    // is sent.
    if (s.wire_path && !(s.wire = open_output(s.wire_path)))
        return BOARDSIM_USAGE;
    if (s.log_path && !(s.log = open_output(s.log_path)))
        return BOARDSIM_USAGE;
    // The buffer has to be set before the first write to the stream.
    if (s.wire)
        std::setvbuf(s.wire, nullptr, _IOFBF, 1 << 16);
    s.config.wire = s.wire;
    s.config.log = s.log;
    s.config.keep_messages = false;  // the log has them, as they come
    s.config.keep_memory = s.memory_path != nullptr;
    s.config.on_budget_spent = budget_spent;
    // budget_spent casts this pointer back to a Session, so it must be the address of one.
    s.config.context = &s;
    // Built last, when every field of the configuration has been set.
    s.card = std::make_unique<SimCard>(s.config);

    auto state = std::make_unique<LoaderState>();
    // The loader sees PROGRAM as its argv[0]. With "boardsim --unit 3 aoutload -g prog 308", i is
    // 3 and the loader gets four arguments.
    int status = loader_run(*program, *state, *s.card, argc - i, argv + i);
    std::fflush(stdout);
    return finish(s, status, status == 0 ? "the program ended with status 0" : "the program ended with status 1");
}
