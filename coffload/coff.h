// 68000-family COFF executables: file, optional and section headers.
#pragma once

#include "boardlink.h"

inline constexpr size_t COFF_FILHSZ = 20;  // file header
inline constexpr size_t COFF_AOUTSZ = 28;  // the optional header we read
inline constexpr size_t COFF_SCNHSZ = 40;  // one section header

struct CoffFileHeader {
    uint16_t f_magic;
    uint16_t f_nscns;
    uint32_t f_timdat;
    uint32_t f_symptr;
    uint32_t f_nsyms;
    uint16_t f_opthdr;
    uint16_t f_flags;
};

struct CoffOptionalHeader {
    uint16_t magic;
    uint16_t vstamp;
    uint32_t tsize;
    uint32_t dsize;
    uint32_t bsize;
    uint32_t entry;
    uint32_t text_start;
    uint32_t data_start;
};

struct CoffSectionHeader {
    char s_name[8];  // NUL-padded; all eight may be used
    uint32_t s_paddr;
    uint32_t s_vaddr;
    uint32_t s_size;
    uint32_t s_scnptr;
    uint32_t s_relptr;
    uint32_t s_lnnoptr;
    uint16_t s_nreloc;
    uint16_t s_nlnno;
    uint32_t s_flags;
};

CoffFileHeader coff_decode_file_header(const unsigned char raw[COFF_FILHSZ]);
CoffOptionalHeader coff_decode_optional_header(const unsigned char raw[COFF_AOUTSZ]);
CoffSectionHeader coff_decode_section_header(const unsigned char raw[COFF_SCNHSZ]);

// 0x150, 0x151 (68000/68020), 0x88, 0x89 (older 68000 magic numbers).
bool coff_magic_accepted(uint16_t f_magic);

bool coff_load_file(LoaderState& s, const char* name);

inline constexpr LoaderProgram COFF_PROGRAM{"Usage: %s [-g] [-i] file board\n", coff_load_file, true};
