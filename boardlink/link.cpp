// Board argument and the entry points of the byte handshake.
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

void link_put_byte(Link& link, uint8_t byte)
{
    link.write(link, &byte, 1);
}

uint16_t link_write(Link& link, const void* buffer, uint16_t length)
{
    return link.write(link, static_cast<const uint8_t*>(buffer), length);
}
