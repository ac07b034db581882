// The a.out per-file procedure: text and data as one image at a_entry.
#include "aout.h"

AoutHeader aout_decode_header(const unsigned char raw[AOUT_HEADER_SIZE])
{
    AoutHeader h;
    h.a_machine = load_be16(raw + 0);
    h.a_magic = load_be16(raw + 2);
    h.a_text = load_be32(raw + 4);
    h.a_data = load_be32(raw + 8);
    h.a_bss = load_be32(raw + 12);
    h.a_syms = load_be32(raw + 16);
    h.a_entry = load_be32(raw + 20);
    h.a_trsize = load_be32(raw + 24);
    h.a_drsize = load_be32(raw + 28);
    return h;
}

uint32_t aout_image_length(const AoutHeader& h)
{
    if (h.a_magic == ZMAGIC)
        return h.a_text - uint32_t(AOUT_HEADER_SIZE) + h.a_data;
    return h.a_text + h.a_data;
}

static bool load_opened(LoaderState& s, FILE* f, const char* name)
{
    unsigned char raw[AOUT_HEADER_SIZE];
    size_t n = std::fread(raw, 1, sizeof raw, f);
    if (n < sizeof raw) {
        if (std::ferror(f))
            report_errno(s, name);
        else
            std::fprintf(s.err, "%s: file too short for an a.out header\n", name);
        return false;
    }
    AoutHeader h = aout_decode_header(raw);
    if (h.a_magic != OMAGIC && h.a_magic != NMAGIC && h.a_magic != ZMAGIC) {
        std::fprintf(s.out, "bad magic (0%o)\n", h.a_magic);
        return false;
    }
    s.msg.header.address = h.a_entry;  // send_image sets the rest
    // A 0413 header whose sizes are below 32 wraps to a length no file can
    // hold; send_image then ends it as a truncated image.
    if (!send_image(s, f, aout_image_length(h)))
        return false;
    std::fputc('\n', s.out);
    std::fflush(s.out);
    send_end(s, h.a_entry);
    return true;
}

bool aout_load_file(LoaderState& s, const char* name)
{
    return load_object(s, name, load_opened);
}
