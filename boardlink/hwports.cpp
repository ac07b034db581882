// Linux hardware backend: ioperm(2) on the card's eight ports only.
#include "hwports.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>


// Gets the card's ports for the process and then drops the rights that were needed for it. The
// order in open_link matters: ioperm needs privilege, so it runs before drop_privileges, and the
// link is opened only when both have succeeded. loader_run calls open_link before it loads the
// first file.
bool drop_privileges(FILE* err)
{
    // The group goes first, because once the user ID is no longer root, setgid may be refused.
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

bool HwPorts::open_link(Link& link, const BoardAddress& board, FILE* err)
{
    unsigned first = board.base;
    // The last port is included: base 308 covers 308 to 30f.
    unsigned last = first + CARD_PORTS - 1;
    if (first < LOWEST_CARD_BASE) {
        std::fprintf(err, "cannot access I/O ports %x-%x: below %x, the system board's own devices\n",
                     first, last, LOWEST_CARD_BASE);
        return false;
    }
#if BOARDLINK_PORT_IO
    if (ioperm(first, CARD_PORTS, 1) != 0) {
        std::fprintf(err, "cannot access I/O ports %x-%x: %s\n", first, last, std::strerror(errno));
        return false;
    }
#else
    std::fprintf(err, "cannot access I/O ports %x-%x: no port I/O on this architecture\n", first,
                 last);
    return false;
#endif
    if (!drop_privileges(err))
        return false;
    link_open(link, *this, board);
    return true;
}
