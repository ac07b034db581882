// Direct access to the interface card's I/O ports on a Linux PC.
#pragma once

#include "boardlink.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define BOARDLINK_PORT_IO 1
#else
#define BOARDLINK_PORT_IO 0
#endif

// Refuses port bases below this: they belong to the system board's own
// devices (timer, keyboard controller, DMA), where a mistyped board
// argument can hang or reset the machine.
inline constexpr uint16_t LOWEST_CARD_BASE = 0x100;

class HwPorts final : public PortBackend {
public:
    // Takes access to exactly the card's eight ports, then gives up any
    // privilege the program was started with (set-user-ID installs) so no
    // file is ever opened with more rights than the user has.
    bool open_link(Link& link, const BoardAddress& board, FILE* err) override;

    uint8_t read_port(uint16_t port)
    {
#if BOARDLINK_PORT_IO
        return inb(port);
#else
        (void)port;
        return 0;
#endif
    }
    void write_port(uint16_t port, uint8_t value)
    {
#if BOARDLINK_PORT_IO
        outb(value, port);
#else
        (void)port;
        (void)value;
#endif
    }
};

// Gives up set-user-ID / set-group-ID privilege for good. Returns false,
// after reporting, when the privilege could not be dropped.
[[nodiscard]] bool drop_privileges(FILE* err);
