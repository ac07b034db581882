// Load messages: byte order, image streaming and the end message.
#include "boardlink.h"

#include <bit>
#include <cerrno>
#include <cstring>

// Builds load messages in s.msg and passes header and data to the link as one block. send_image
// cuts a file into CMD_LOAD messages and send_end sends the closing one, both through
// send_message. The header is in wire order only while it is being written. The caller puts the
// untranslated address in s.msg.header before send_image, which overwrites it as it goes.
void swap16(uint16_t& field)
{
    field = static_cast<uint16_t>(field << 8 | field >> 8);
}

// Reverses the four bytes: 12345678 becomes 78563412.
void swap32(uint32_t& field)
{
    field = (field << 24) | ((field << 8) & 0x00ff0000u) | ((field >> 8) & 0x0000ff00u) | (field >> 24);
}

// The wire is big-endian; on a big-endian host the header already is.
void header_swap(LoadHeader& header)
{
    if constexpr (std::endian::native == std::endian::little) {
        swap32(header.command);
        swap32(header.address);
        swap32(header.count);
    }
}

uint32_t translate_address(const LoaderState& s, uint32_t address)
{
    // Wraps modulo 2^32: address 400 with "-sub 1000" gives fffff400.
    return s.offset_add ? address + s.offset : address - s.offset;
}

void send_message(LoaderState& s)
{
    // The largest message is 12 + 8192 = 8204 bytes, which fits the 16-bit length.
    uint16_t length = static_cast<uint16_t>(HEADER_SIZE + s.msg.header.count);
    header_swap(s.msg.header);
    link_write(s.link, &s.msg, length);
    // Swapped back because send_image goes on adding to address and count in host order.
    header_swap(s.msg.header);
}

void report_errno(LoaderState& s, const char* prefix)
{
    std::fprintf(s.err, "%s: %s\n", prefix, std::strerror(errno));
}

bool send_image(LoaderState& s, FILE* f, uint32_t length)
{
    LoadHeader& h = s.msg.header;
    h.address = translate_address(s, h.address);
    h.command = CMD_LOAD;
    uint32_t sent = 0;
    while (sent < length) {
        // An image of 20000 bytes goes out as 8192, 8192 and 3616.
        uint32_t want = length - sent < CHUNK_MAX ? length - sent : CHUNK_MAX;
        errno = 0;
        size_t n = std::fread(s.msg.data, 1, want, f);
        // Kept now, since the output calls below may change errno before the report.
        int error = errno;
        // Bytes from a short read are still sent; the failure is handled after them.
        if (n > 0) {
            h.count = static_cast<uint32_t>(n);
            send_message(s);
            std::fputc('.', s.out);
            std::fflush(s.out);
            h.address += h.count;
            sent += h.count;
        }
        if (n == want)
            continue;
        // Never let the board start a partial image: the caller abandons it.
        // End the progress line first, so the report stands on its own.
        std::fputc('\n', s.out);
        std::fflush(s.out);
        if (std::ferror(f)) {
            errno = error;
            report_errno(s, "read");
        } else {
            std::fprintf(s.err, "%s: truncated: %lu of %lu image bytes missing\n", s.file,
                         static_cast<unsigned long>(length - sent),
                         static_cast<unsigned long>(length));
        }
        return false;
    }
    return true;
}

void send_end(LoaderState& s, uint32_t start)
{
    LoadHeader& h = s.msg.header;
    // 3 | 4 gives 7 with "-g". The count of 0 makes the message just the 12 header bytes.
    h.command = CMD_END | (s.go ? CMD_GO : 0);
    h.address = translate_address(s, start);
    h.count = 0;
    send_message(s);
}
