// The COFF per-file procedure: every section with data in the file goes to
// its physical address, in header order.
#include "coff.h"

#include <cstring>
#include <sys/stat.h>

CoffFileHeader coff_decode_file_header(const unsigned char raw[COFF_FILHSZ])
{
    return {load_be16(raw + 0),  load_be16(raw + 2),  load_be32(raw + 4), load_be32(raw + 8),
            load_be32(raw + 12), load_be16(raw + 16), load_be16(raw + 18)};
}

CoffOptionalHeader coff_decode_optional_header(const unsigned char raw[COFF_AOUTSZ])
{
    return {load_be16(raw + 0),  load_be16(raw + 2),  load_be32(raw + 4),  load_be32(raw + 8),
            load_be32(raw + 12), load_be32(raw + 16), load_be32(raw + 20), load_be32(raw + 24)};
}

CoffSectionHeader coff_decode_section_header(const unsigned char raw[COFF_SCNHSZ])
{
    CoffSectionHeader h;
    std::memcpy(h.s_name, raw, sizeof h.s_name);
    h.s_paddr = load_be32(raw + 8);
    h.s_vaddr = load_be32(raw + 12);
    h.s_size = load_be32(raw + 16);
    h.s_scnptr = load_be32(raw + 20);
    h.s_relptr = load_be32(raw + 24);
    h.s_lnnoptr = load_be32(raw + 28);
    h.s_nreloc = load_be16(raw + 32);
    h.s_nlnno = load_be16(raw + 34);
    h.s_flags = load_be32(raw + 36);
    return h;
}

bool coff_magic_accepted(uint16_t f_magic)
{
    return f_magic == 0x150 || f_magic == 0x151 || f_magic == 0x88 || f_magic == 0x89;
}

// Reads one header of n bytes; false, after saying which, if the file ends
// (or fails) first.
static bool read_header(LoaderState& s, FILE* f, unsigned char* raw, size_t n, const char* name,
                        const char* what)
{
    if (std::fread(raw, 1, n, f) == n)
        return true;
    if (std::ferror(f))
        report_errno(s, name);
    else
        std::fprintf(s.err, "%s: file too short for %s\n", name, what);
    return false;
}

// "(y/n? " and one answer line, read whole so nothing of it is left for the
// next question. Only a first character y or Y goes on; end of input is no.
static bool confirm(LoaderState& s)
{
    std::fputs("(y/n? ", s.out);
    std::fflush(s.out);
    int first = std::getc(s.in);
    for (int c = first; c != '\n' && c != EOF;)
        c = std::getc(s.in);
    return first == 'y' || first == 'Y';
}

enum class Walk { LOADED, DECLINED, FAILED };

static Walk load_sections(LoaderState& s, FILE* data, FILE* headers, const char* name)
{
    unsigned char raw[COFF_SCNHSZ];
    if (!read_header(s, headers, raw, COFF_FILHSZ, name, "a COFF file header"))
        return Walk::FAILED;
    CoffFileHeader fh = coff_decode_file_header(raw);
    if (!coff_magic_accepted(fh.f_magic)) {
        std::fprintf(s.err, "Bad magic in file header (%x)\n", fh.f_magic);
        return Walk::FAILED;
    }
    if (fh.f_opthdr < COFF_AOUTSZ) {
        std::fprintf(s.err, "%s: optional header of %u bytes holds no entry address\n", name,
                     fh.f_opthdr);
        return Walk::FAILED;
    }
    if (!read_header(s, headers, raw, COFF_AOUTSZ, name, "its optional header"))
        return Walk::FAILED;
    CoffOptionalHeader oh = coff_decode_optional_header(raw);
    // A longer optional header (more fields than the 28 bytes we use) is
    // stepped over: the section headers follow it.
    if (fh.f_opthdr > COFF_AOUTSZ && std::fseek(headers, long(COFF_FILHSZ) + fh.f_opthdr, SEEK_SET) != 0) {
        report_errno(s, "lseek");
        return Walk::FAILED;
    }

    // Every header the file announces must be there before anything is sent.
    // (The walk checks each read as well, for files that are not regular.)
    struct stat st;
    if (fstat(fileno(headers), &st) == 0 && S_ISREG(st.st_mode)) {
        uint64_t table = COFF_FILHSZ + fh.f_opthdr;
        uint64_t size = static_cast<uint64_t>(st.st_size);
        if (size < table) {
            std::fprintf(s.err, "%s: file too short for its optional header\n", name);
            return Walk::FAILED;
        }
        if (size < table + uint64_t(COFF_SCNHSZ) * fh.f_nscns) {
            std::fprintf(s.err, "%s: file too short for section header %u\n", name,
                         unsigned((size - table) / COFF_SCNHSZ));
            return Walk::FAILED;
        }
    }

    for (unsigned i = 0; i < fh.f_nscns; ++i) {
        char what[40];
        std::snprintf(what, sizeof what, "section header %u", i);
        if (!read_header(s, headers, raw, COFF_SCNHSZ, name, what))
            return Walk::FAILED;
        CoffSectionHeader sh = coff_decode_section_header(raw);
        if (sh.s_scnptr == 0)
            continue;  // no data in the file (.bss and the like)
        // The file position is a signed 32-bit number: 2^31 and up cannot be sought.
        if (std::fseek(data, long(int32_t(sh.s_scnptr)), SEEK_SET) != 0) {
            report_errno(s, "lseek");
            return Walk::FAILED;
        }
        s.msg.header.address = sh.s_paddr;  // send_image sets the rest
        std::fprintf(s.out, "%.*s to %lx (%lx bytes)  ", int(strnlen(sh.s_name, sizeof sh.s_name)),
                     sh.s_name, static_cast<unsigned long>(sh.s_paddr),
                     static_cast<unsigned long>(sh.s_size));
        std::fflush(s.out);
        if (s.interactive && !confirm(s))
            return Walk::DECLINED;
        if (!send_image(s, data, sh.s_size))
            return Walk::FAILED;
        std::fputs("\tsent\n", s.out);
        std::fflush(s.out);
    }
    send_end(s, oh.entry);
    return Walk::LOADED;
}

bool coff_load_file(LoaderState& s, const char* name)
{
    FILE* data = open_object(s, name);
    if (!data)
        return false;
    FILE* headers = open_object(s, name);
    if (!headers) {
        std::fclose(data);
        return false;
    }
    Walk walk = load_sections(s, data, headers, name);
    std::fclose(headers);
    std::fclose(data);
    return walk != Walk::FAILED;  // a declined section is the user's choice
}
