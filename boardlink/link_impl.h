// The four-phase byte handshake, compiled for each kind of card ports.
#pragma once

#include "boardlink.h"

namespace link_detail {

// Gives the card a minimum spacing after each control write: SETTLE_LOOPS
// iterations that do nothing, each one instruction the compiler must emit
// (asm volatile is never removed or merged). It is a floor, not a timer;
// on a real card the port write itself takes about a microsecond.
template <size_t... I> [[gnu::always_inline]] inline void settle_steps(std::index_sequence<I...>)
{
    (([] { asm volatile("nop"); }(), (void)I), ...);
}
[[gnu::always_inline]] inline void settle()
{
    settle_steps(std::make_index_sequence<SETTLE_LOOPS>{});
}

// The shadow of one block transfer, kept in registers while the block
// goes out and stored back into the Link when it is done. The ports are
// handed to each step rather than kept here, and every step is always
// inlined: ports whose address is kept in a record, or handed to a step
// left out of line, have to live in memory, where a Session must not.
struct Transfer {
    uint16_t base;
    uint8_t control;
    FILE* err;

    template <CardPorts Ports> [[gnu::always_inline]] void write_control(Ports& ports)
    {
        ports.write_port(static_cast<uint16_t>(base + REG_CONTROL), control);
        settle();
    }

    // Polls the status register until the acknowledge line shows the
    // awaited level. It never gives up: every ACK_POLL_LIMIT + 2 consecutive
    // failed polls it prints a warning and goes on waiting.
    template <CardPorts Ports>
    [[gnu::always_inline]] void wait_ack(Ports& ports, bool level, const char* what)
    {
        unsigned polls = 0;
        for (;;) {
            bool ack = (ports.read_port(static_cast<uint16_t>(base + REG_CONTROL)) & STAT_ACK) != 0;
            if (ack == level)
                return;
            if (polls <= ACK_POLL_LIMIT) {
                ++polls;
                continue;
            }
            std::fputs("Warning: Communication failure", err);
            std::fputs(what, err);
            polls = 0;
        }
    }

    template <CardPorts Ports> [[gnu::always_inline]] void put_byte(Ports& ports, uint8_t byte)
    {
        ports.write_port(static_cast<uint16_t>(base + REG_DATA), byte);
        control &= static_cast<uint8_t>(~CTRL_STROBE);
        write_control(ports);
        control |= CTRL_STROBE;
        write_control(ports);
        wait_ack(ports, true, "ACK stuck low\n");
        control &= static_cast<uint8_t>(~CTRL_STROBE);
        write_control(ports);
        wait_ack(ports, false, "ACK stuck high\n");
    }
};

template <CardPorts Ports>
uint16_t write_block(Ports& ports, Link& link, const uint8_t* buffer, uint16_t length)
{
    Transfer t{link.base, link.control, link.err};
    for (uint16_t i = 0; i < length; ++i)
        t.put_byte(ports, buffer[i]);
    link.control = t.control;
    return length;
}

// Ports may offer a Session: a view of themselves for the length of one
// block, made from the ports and the link's port base when
// session_ready(base) and handed back with close().
template <CardPorts Ports> uint16_t write_on(Link& link, const uint8_t* buffer, uint16_t length)
{
    Ports& ports = *static_cast<Ports*>(link.ports);
    if constexpr (requires { typename Ports::Session; }) {
        if (ports.session_ready(link.base)) {
            typename Ports::Session session(ports, link.base);
            write_block(session, link, buffer, length);
            session.close();
            return length;
        }
    }
    return write_block(ports, link, buffer, length);
}

}  // namespace link_detail

// Sets the control shadow to the unit (strobe clear) and writes it.
template <CardPorts Ports> void link_open(Link& link, Ports& ports, const BoardAddress& board)
{
    link.ports = &ports;
    link.write = &link_detail::write_on<Ports>;
    link.base = board.base;
    link.control = static_cast<uint8_t>(board.unit << 4);
    ports.write_port(board.base + REG_CONTROL, link.control);
}
