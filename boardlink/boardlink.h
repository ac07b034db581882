// Board link library: the interface card's byte handshake, load messages,
// image streaming and the command-line frame shared by every loader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <concepts>
#include <utility>

// Load-message commands.
inline constexpr uint32_t CMD_LOAD = 0;
inline constexpr uint32_t CMD_END = 3;
inline constexpr uint32_t CMD_GO = 4;

// Interface card registers, relative to the port base.
inline constexpr uint16_t REG_CONTROL = 0;  // write: control, read: status
inline constexpr uint16_t REG_DATA = 1;     // write: the byte offered
inline constexpr uint16_t CARD_PORTS = 8;   // the card decodes base .. base+7
inline constexpr uint8_t CTRL_STROBE = 0x02;
inline constexpr uint8_t STAT_ACK = 0x04;

inline constexpr unsigned SETTLE_LOOPS = 10;
inline constexpr unsigned ACK_POLL_LIMIT = 0x4000;
inline constexpr uint32_t CHUNK_MAX = 8192;
inline constexpr size_t HEADER_SIZE = 12;

struct BoardAddress {
    uint16_t base = 0;  // multiple of 8
    uint8_t unit = 0;   // 0..7
};

// The two operations the link needs from the machine: read a byte from a
// port, write a byte to a port. The hardware backend and the simulated card
// both provide them; the link is compiled for each, so the per-byte path
// makes no indirect calls.
template <class Ports>
concept CardPorts = requires(Ports& p, uint16_t port, uint8_t value) {
    { p.read_port(port) } -> std::same_as<uint8_t>;
    p.write_port(port, value);
};

// The link's own state: where the card is and the control shadow. The
// control register is write-only as far as we are concerned, so every
// change is made on the shadow and the whole shadow written back.
struct Link {
    uint16_t base = 0;
    uint8_t control = 0;
    FILE* err = stderr;
    void* ports = nullptr;
    // link_write compiled for the ports in use, set by link_open.
    uint16_t (*write)(Link& link, const uint8_t* buffer, uint16_t length) = nullptr;
};

// Grants access to the card's ports once the board argument is known and
// opens the link on them. Returns false after printing why access was
// refused.
class PortBackend {
public:
    [[nodiscard]] virtual bool open_link(Link& link, const BoardAddress& board, FILE* err) = 0;

protected:
    ~PortBackend() = default;
};

// Message header in host order while it is filled in; header_swap turns it
// into wire order (most significant byte first) and back.
struct LoadHeader {
    uint32_t command = 0;
    uint32_t address = 0;
    uint32_t count = 0;
};

// Header and data area as one block, so a message is one link_write.
struct MessageBuffer {
    LoadHeader header;
    unsigned char data[CHUNK_MAX];
};
static_assert(sizeof(LoadHeader) == HEADER_SIZE);
static_assert(offsetof(MessageBuffer, data) == HEADER_SIZE);

// Everything one run of a loader owns. Created by the program's entry
// point (or by a test, or by boardsim) and passed down.
struct LoaderState {
    BoardAddress board;
    bool go = false;
    uint32_t offset = 0;
    bool offset_add = false;
    bool interactive = false;     // coffload "-i"
    uint32_t start_address = 0;   // srecload: last termination record
    const char* program = "";     // argv[0], for messages
    const char* file = "";        // the file argument being loaded
    FILE* out = stdout;
    FILE* err = stderr;
    FILE* in = stdin;
    Link link;
    MessageBuffer msg;
};

// ---- board link ----

// Validates the board argument (hexadecimal digits only, value within 16
// bits). On failure prints "Bad target address: %s" and returns false.
[[nodiscard]] bool parse_board_address(const char* text, BoardAddress& board, FILE* err);
template <CardPorts Ports> void link_open(Link& link, Ports& ports, const BoardAddress& board);
void link_put_byte(Link& link, uint8_t byte);
uint16_t link_write(Link& link, const void* buffer, uint16_t length);

// ---- byte order ----

void swap16(uint16_t& field);
void swap32(uint32_t& field);
void header_swap(LoadHeader& header);

// Big-endian fields of object-file headers, read from raw bytes.
inline uint16_t load_be16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
inline uint32_t load_be32(const unsigned char* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// ---- load messages ----

// An address as the board sees it: moved by the current offset, modulo 2^32.
uint32_t translate_address(const LoaderState& s, uint32_t address);

// Sends the message in s.msg (header in host order, count data bytes).
void send_message(LoaderState& s);

// Streams length bytes of f, from its current position, as load messages of
// at most CHUNK_MAX bytes from s.msg.header.address (translated) upwards,
// printing a dot per message. Returns false, after reporting it, when the
// file ended early or could not be read: the image did not go out whole.
[[nodiscard]] bool send_image(LoaderState& s, FILE* f, uint32_t length);

// End message: command 3, or 7 with "-g"; start translated by the offset.
void send_end(LoaderState& s, uint32_t start);

// ---- loader frame ----

// A loader's per-file procedure. Returns false when the file failed: it could
// not be opened, was rejected, or was abandoned part way.
using LoadFileFn = bool (*)(LoaderState& s, const char* name);

struct LoaderProgram {
    const char* usage;       // printf format with %s for the program name
    LoadFileFn load_file;
    bool interactive_flag;   // accepts "-i" behind the optional "-g"
};

// The whole run: arguments, board, link, walk. Returns the exit status.
int loader_run(const LoaderProgram& program, LoaderState& s, PortBackend& ports, int argc,
               char** argv);

// Parses the value of "-add" / "-sub" the way "%lx" reads it (white space,
// sign, optional 0x, hexadecimal digits, low 32 bits kept), but the whole
// text must be used. Returns false when it is not such a number.
[[nodiscard]] bool parse_offset(const char* text, uint32_t& value);

// Opens an object file for reading, printing "name: error" on failure.
FILE* open_object(LoaderState& s, const char* name);

// Opens the object file, runs load on it and closes it again; false when
// it could not be opened or load failed.
bool load_object(LoaderState& s, const char* name,
                 bool (*load)(LoaderState& s, FILE* f, const char* name));

// "prefix: system error text" on the error stream, from errno.
void report_errno(LoaderState& s, const char* prefix);

#include "link_impl.h"
