// Linux hardware backend: ioperm(2) on the card's eight ports only.
#include "hwports.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define HAVE_PORT_IO 1
#else
#define HAVE_PORT_IO 0
#endif

bool drop_privileges(FILE* err)
{
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (getegid() != gid && setgid(gid) != 0) {
        std::fprintf(err, "cannot drop group privilege: %s\n", std::strerror(errno));
        return false;
    }
    if (geteuid() != uid && setuid(uid) != 0) {
        std::fprintf(err, "cannot drop user privilege: %s\n", std::strerror(errno));
        return false;
    }
    // With the saved IDs gone too, there must be no way back.
    if (uid != 0 && (setuid(0) == 0 || geteuid() != uid)) {
        std::fprintf(err, "cannot drop user privilege: still able to regain it\n");
        return false;
    }
    return true;
}

PortIo* HwPorts::open_ports(const BoardAddress& board, FILE* err)
{
    unsigned first = board.base;
    unsigned last = first + CARD_PORTS - 1;
    if (first < LOWEST_CARD_BASE) {
        std::fprintf(err, "cannot access I/O ports %x-%x: below %x, the system board's own devices\n",
                     first, last, LOWEST_CARD_BASE);
        return nullptr;
    }
#if HAVE_PORT_IO
    if (ioperm(first, CARD_PORTS, 1) != 0) {
        std::fprintf(err, "cannot access I/O ports %x-%x: %s\n", first, last, std::strerror(errno));
        return nullptr;
    }
#else
    std::fprintf(err, "cannot access I/O ports %x-%x: no port I/O on this architecture\n", first,
                 last);
    return nullptr;
#endif
    if (!drop_privileges(err))
        return nullptr;
    return this;
}

uint8_t HwPorts::read_port(uint16_t port)
{
#if HAVE_PORT_IO
    return inb(port);
#else
    (void)port;
    return 0;
#endif
}

void HwPorts::write_port(uint16_t port, uint8_t value)
{
#if HAVE_PORT_IO
    outb(value, port);
#else
    (void)port;
    (void)value;
#endif
}
