// 32-bit big-endian ELF executables for the 68000 family: the ELF header
// and the program headers that say what to load where.
#pragma once

#include "boardlink.h"

inline constexpr size_t EI_NIDENT = 16;
inline constexpr size_t ELF32_EHDR_SIZE = 52;
inline constexpr size_t ELF32_PHDR_SIZE = 32;
inline constexpr unsigned char ELFCLASS32 = 1;
inline constexpr unsigned char ELFDATA2MSB = 2;
inline constexpr uint16_t ET_EXEC = 2;
inline constexpr uint16_t EM_68K = 4;
inline constexpr uint32_t PT_LOAD = 1;

struct Elf32Header {
    unsigned char e_ident[EI_NIDENT];
    uint16_t e_type;
    uint16_t e_machine;
    uint32_t e_version;
    uint32_t e_entry;
    uint32_t e_phoff;
    uint32_t e_shoff;
    uint32_t e_flags;
    uint16_t e_ehsize;
    uint16_t e_phentsize;
    uint16_t e_phnum;
    uint16_t e_shentsize;
    uint16_t e_shnum;
    uint16_t e_shstrndx;
};

struct Elf32ProgramHeader {
    uint32_t p_type;
    uint32_t p_offset;
    uint32_t p_vaddr;
    uint32_t p_paddr;
    uint32_t p_filesz;
    uint32_t p_memsz;
    uint32_t p_flags;
    uint32_t p_align;
};

// Decodes the header fields, big-endian (the identification bytes as they are).
Elf32Header elf_decode_header(const unsigned char raw[ELF32_EHDR_SIZE]);
Elf32ProgramHeader elf_decode_program_header(const unsigned char raw[ELF32_PHDR_SIZE]);

// Null when the header is a big-endian 68000-family executable; otherwise
// what is wrong with it.
const char* elf_header_problem(const Elf32Header& h);

bool elf_load_file(LoaderState& s, const char* name);

inline constexpr LoaderProgram ELF_PROGRAM{"Usage: %s [-g] file board\n", elf_load_file, false};
