// The ELF per-file procedure: every PT_LOAD segment's file bytes go to its
// physical address, in program-header order.
#include "elf.h"

#include <cstring>
#include <sys/stat.h>

// Validates a big-endian 68000 ELF executable and sends its loadable segments to the board.
// elf_load_file hands load_opened to load_object; load_opened decodes and checks the ELF header,
// then walks the program header table twice. The first walk only checks, so a bad segment start in
// a late entry is found before the first message goes out; the second sends. send_end, carrying
// e_entry, comes last and is reached only when every segment went through.
Elf32Header elf_decode_header(const unsigned char raw[ELF32_EHDR_SIZE])
{
    Elf32Header h;
    std::memcpy(h.e_ident, raw, EI_NIDENT);
    h.e_type = load_be16(raw + 16);
    h.e_machine = load_be16(raw + 18);
    h.e_version = load_be32(raw + 20);
    h.e_entry = load_be32(raw + 24);
    h.e_phoff = load_be32(raw + 28);
    h.e_shoff = load_be32(raw + 32);
    h.e_flags = load_be32(raw + 36);
    h.e_ehsize = load_be16(raw + 40);
    h.e_phentsize = load_be16(raw + 42);
    h.e_phnum = load_be16(raw + 44);
    h.e_shentsize = load_be16(raw + 46);
    h.e_shnum = load_be16(raw + 48);
    h.e_shstrndx = load_be16(raw + 50);
    return h;
}

Elf32ProgramHeader elf_decode_program_header(const unsigned char raw[ELF32_PHDR_SIZE])
{
    // Positional initialisation: the eight words must stay in the field order of
    // Elf32ProgramHeader, or values land in the wrong fields without a compile error.
    return {load_be32(raw + 0),  load_be32(raw + 4),  load_be32(raw + 8),  load_be32(raw + 12),
            load_be32(raw + 16), load_be32(raw + 20), load_be32(raw + 24), load_be32(raw + 28)};
}

// Class and byte order are tested before e_machine and e_type, because those were decoded as
// big-endian: in a little-endian file, machine 4 would show up as 0x0400.
const char* elf_header_problem(const Elf32Header& h)
{
    if (std::memcmp(h.e_ident, "\177ELF", 4) != 0)
        return "no ELF magic";
    if (h.e_ident[4] != ELFCLASS32)
        return "not 32-bit";
    if (h.e_ident[5] != ELFDATA2MSB)
        return "not big-endian";
    if (h.e_machine != EM_68K)
        return "e_machine is not EM_68K";
    if (h.e_type != ET_EXEC)
        return "e_type is not ET_EXEC";
    return nullptr;
}

// Seeks from the start of the file, so earlier reads don't matter. A short read counts as failure.
static bool read_at(FILE* f, uint64_t offset, unsigned char* raw, size_t n)
{
    return std::fseek(f, long(offset), SEEK_SET) == 0 && std::fread(raw, 1, n, f) == n;
}

// Reads and decodes program header i, reporting a read error.
static bool read_program_header(LoaderState& s, FILE* f, const Elf32Header& h, unsigned i,
                                Elf32ProgramHeader& ph, const char* name)
{
    unsigned char raw[ELF32_PHDR_SIZE];
    // The step is the file's own e_phentsize, which may exceed the 32 bytes decoded: with e_phoff
    // 52 and entries of 40 bytes, header 2 lies at 132.
    if (!read_at(f, uint64_t(h.e_phoff) + uint64_t(i) * h.e_phentsize, raw, sizeof raw)) {
        report_errno(s, name);
        return false;
    }
    ph = elf_decode_program_header(raw);
    return true;
}

// Expects f at its start, since the ELF header is read without a seek. A false return during the
// second walk leaves earlier segments sent.
static bool load_opened(LoaderState& s, FILE* f, const char* name)
{
    struct stat st;
    if (fstat(fileno(f), &st) != 0) {
        report_errno(s, name);
        return false;
    }
    uint64_t size = static_cast<uint64_t>(st.st_size);
    unsigned char raw[ELF32_EHDR_SIZE];
    if (std::fread(raw, 1, sizeof raw, f) != sizeof raw) {
        if (std::ferror(f))
            report_errno(s, name);
        else
            std::fprintf(s.err, "%s: not a big-endian 68000-family ELF executable (too short)\n", name);
        return false;
    }
    Elf32Header h = elf_decode_header(raw);
    if (const char* problem = elf_header_problem(h)) {
        std::fprintf(s.err, "%s: not a big-endian 68000-family ELF executable (%s)\n", name, problem);
        return false;
    }
    // The program header table and every segment's start must lie inside
    // the file before anything is sent.
    if (h.e_phnum > 0 && h.e_phentsize < ELF32_PHDR_SIZE) {
        std::fprintf(s.err, "%s: program headers of %u bytes, fewer than %zu\n", name, h.e_phentsize,
                     ELF32_PHDR_SIZE);
        return false;
    }
    // 64-bit arithmetic keeps the sum from wrapping: e_phoff 0xffffffe0 plus one 32-byte entry is
    // 0x100000000, not 0.
    uint64_t table_end = uint64_t(h.e_phoff) + uint64_t(h.e_phnum) * h.e_phentsize;
    if (h.e_phnum > 0 && table_end > size) {
        std::fprintf(s.err, "%s: program header table runs past the end of the file\n", name);
        return false;
    }
    Elf32ProgramHeader ph;
    for (unsigned i = 0; i < h.e_phnum; ++i) {
        if (!read_program_header(s, f, h, i, ph, name))
            return false;
        // An offset equal to size is rejected too, as at least one byte must follow it.
        if (ph.p_type == PT_LOAD && ph.p_filesz > 0 && ph.p_offset >= size) {
            std::fprintf(s.err, "%s: segment %u starts past the end of the file\n", name, i);
            return false;
        }
    }

    for (unsigned i = 0; i < h.e_phnum; ++i) {
        if (!read_program_header(s, f, h, i, ph, name))
            return false;
        if (ph.p_type != PT_LOAD || ph.p_filesz == 0)
            continue;  // the rest of p_memsz (bss) is not sent, as for a.out and COFF
        if (std::fseek(f, long(ph.p_offset), SEEK_SET) != 0) {
            report_errno(s, "lseek");
            return false;
        }
        s.msg.header.address = ph.p_paddr;  // send_image sets the rest
        std::fprintf(s.out, "segment %u to %lx (%lx bytes)  ", i, static_cast<unsigned long>(ph.p_paddr),
                     static_cast<unsigned long>(ph.p_filesz));
        // The line has no newline yet; flushing shows it before the transfer starts.
        std::fflush(s.out);
        // A file that ends inside the segment is a truncated image.
        if (!send_image(s, f, ph.p_filesz))
            return false;
        std::fputs("\tsent\n", s.out);
        std::fflush(s.out);
    }
    send_end(s, h.e_entry);
    return true;
}

bool elf_load_file(LoaderState& s, const char* name)
{
    return load_object(s, name, load_opened);
}
