// Board argument and the interface card's four-phase byte handshake.
#include "boardlink.h"

#include <cctype>

bool parse_board_address(const char* text, BoardAddress& board, FILE* err)
{
    // Hexadecimal digits only, and a value the 16-bit port space can hold:
    // silently keeping the last four digits would drive unrelated ports.
    uint32_t value = 0;
    bool ok = *text != '\0';
    for (const char* p = text; *p && ok; ++p) {
        if (!std::isxdigit(static_cast<unsigned char>(*p))) {
            ok = false;
            break;
        }
        int digit = std::isdigit(static_cast<unsigned char>(*p)) ? *p - '0'
                                                                  : (std::tolower(*p) - 'a' + 10);
        value = value << 4 | uint32_t(digit);
        if (value > 0xffff)
            ok = false;
    }
    if (!ok) {
        std::fprintf(err, "Bad target address: %s\n", text);
        return false;
    }
    board.unit = static_cast<uint8_t>(value & 7);
    board.base = static_cast<uint16_t>(value & ~7u);
    return true;
}

void link_open(Link& link, PortIo& io, const BoardAddress& board)
{
    link.io = &io;
    link.base = board.base;
    link.control = static_cast<uint8_t>(board.unit << 4);
    io.write_port(board.base + REG_CONTROL, link.control);
}

// Gives the card a minimum spacing after each control write. The counter
// lives in a register the compiler must assume the asm reads and changes,
// so the loop survives optimisation; it is a floor, not a timer: on a real
// bus the port write itself takes far longer.
static inline void settle()
{
    for (unsigned i = 0; i < SETTLE_LOOPS; ++i)
        asm volatile("" : "+r"(i));
}

static inline void write_control(Link& link)
{
    link.io->write_port(link.base + REG_CONTROL, link.control);
    settle();
}

// Polls the status register until the acknowledge line shows the awaited
// level. It never gives up: every ACK_POLL_LIMIT + 2 consecutive failed polls
// it prints a warning and goes on waiting.
static inline void wait_ack(Link& link, bool level, const char* what)
{
    unsigned polls = 0;
    for (;;) {
        bool ack = (link.io->read_port(link.base + REG_CONTROL) & STAT_ACK) != 0;
        if (ack == level)
            return;
        if (polls <= ACK_POLL_LIMIT) {
            ++polls;
            continue;
        }
        std::fputs("Warning: Communication failure", link.err);
        std::fputs(what, link.err);
        polls = 0;
    }
}

void link_put_byte(Link& link, uint8_t byte)
{
    link.io->write_port(link.base + REG_DATA, byte);
    link.control &= static_cast<uint8_t>(~CTRL_STROBE);
    write_control(link);
    link.control |= CTRL_STROBE;
    write_control(link);
    wait_ack(link, true, "ACK stuck low\n");
    link.control &= static_cast<uint8_t>(~CTRL_STROBE);
    write_control(link);
    wait_ack(link, false, "ACK stuck high\n");
}

uint16_t link_write(Link& link, const void* buffer, uint16_t length)
{
    const auto* p = static_cast<const uint8_t*>(buffer);
    for (uint16_t i = 0; i < length; ++i)
        link_put_byte(link, p[i]);
    return length;
}
