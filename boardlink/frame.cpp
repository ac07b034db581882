// The command-line frame every loader shares: board argument, flags,
// offsets and the walk over the object files.
#include "boardlink.h"

#include <cctype>
#include <cstring>

// Takes a loader from its command line to its exit status. loader_run checks the argument count,
// the board address, the flags and each offset value first, and only then opens the link, so a
// mistyped argument ends the run before a port is touched. It then walks the arguments in order:
// an offset option changes the state for the files behind it, and each other argument goes to the
// program's load_file, which can use load_object to open and close the file.
static int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool parse_offset(const char* text, uint32_t& value)
{
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    // The prefix is skipped only when a hexadecimal digit follows it. A bare "0x" is read as the
    // digit 0 with an "x" left over, which the end check refuses.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_value(p[2]) >= 0)
        p += 2;
    if (hex_value(*p) < 0)
        return false;
    uint32_t v = 0;
    for (; hex_value(*p) >= 0; ++p)
        v = v << 4 | uint32_t(hex_value(*p));  // more than eight digits keep the low 32 bits
    if (*p != '\0')
        return false;
    // Negation is modulo 2^32, so "-10" gives fffffff0. The caller's value is written only here,
    // once the whole text has passed.
    value = negative ? 0u - v : v;
    return true;
}

FILE* open_object(LoaderState& s, const char* name)
{
    FILE* f = std::fopen(name, "rb");
    if (!f)
        report_errno(s, name);
    return f;
}

bool load_object(LoaderState& s, const char* name,
                 bool (*load)(LoaderState& s, FILE* f, const char* name))
{
    FILE* f = open_object(s, name);
    if (!f)
        return false;
    // The stream stays owned by this function; load reads from it and must not close it.
    bool loaded = load(s, f, name);
    std::fclose(f);
    return loaded;
}

static bool is_offset_option(const char* arg)
{
    return std::strcmp(arg, "-add") == 0 || std::strcmp(arg, "-sub") == 0;
}

// Checks every "-add" / "-sub" value before anything is opened or sent.
static bool check_offsets(const LoaderState& s, int first, int board_index, char** argv)
{
    for (int i = first; i < board_index; ++i) {
        if (!is_offset_option(argv[i]))
            continue;
        uint32_t value = 0;
        // An option directly before the board address would otherwise take that address as its
        // value.
        if (i + 1 >= board_index) {
            std::fprintf(s.err, "%s: %s needs a hexadecimal value before the board address\n",
                         s.program, argv[i]);
            return false;
        }
        if (!parse_offset(argv[i + 1], value)) {
            std::fprintf(s.err, "%s: %s: bad hexadecimal value '%s'\n", s.program, argv[i],
                         argv[i + 1]);
            return false;
        }
        // Steps over the value just as the walk in loader_run does. "-add" is itself a valid value
        // (minus hexadecimal add), so it must not be looked at again as an option.
        ++i;
    }
    return true;
}

int loader_run(const LoaderProgram& program, LoaderState& s, PortBackend& ports, int argc,
               char** argv)
{
    s.program = argc > 0 ? argv[0] : "";
    if (argc < 3) {
        std::fprintf(s.out, program.usage, s.program);
        std::fflush(s.out);
        return 1;
    }
    int board_index = argc - 1;
    if (!parse_board_address(argv[board_index], s.board, s.err))
        return 1;

    s.offset = 0;
    s.offset_add = false;
    s.go = std::strcmp(argv[1], "-g") == 0;
    int first = s.go ? 2 : 1;
    if (program.interactive_flag && first < board_index && std::strcmp(argv[first], "-i") == 0) {
        s.interactive = true;
        ++first;
    }
    if (!check_offsets(s, first, board_index, argv))
        return 1;

    s.link.err = s.err;
    if (!ports.open_link(s.link, s.board, s.err))
        return 1;

    // A failed file does not stop the walk; it only turns the exit status to 1.
    bool all_loaded = true;
    for (int i = first; i < board_index; ++i) {
        if (is_offset_option(argv[i])) {
            // The second letter tells "-add" from "-sub". A new option replaces the earlier offset
            // and does not add to it; check_offsets has already parsed the same value, so the
            // result is ignored.
            s.offset_add = argv[i][1] == 'a';
            (void)parse_offset(argv[++i], s.offset);
            continue;
        }
        s.file = argv[i];
        if (!program.load_file(s, argv[i]))
            all_loaded = false;
        std::fflush(s.out);
    }
    return all_loaded ? 0 : 1;
}
