// Builds object files from a description, so that a test's fixture shows
// exactly the case under test. Big-endian throughout, as the formats are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

void put_be16(Bytes& b, uint16_t v);
void put_be32(Bytes& b, uint32_t v);

// ---- a.out ----
struct AoutDesc {
    uint16_t machine = 0x0002;  // 68020, as GNU ld writes it
    uint16_t magic = 0407;
    uint32_t text = 0;
    uint32_t data = 0;
    uint32_t bss = 0;
    uint32_t syms = 0;
    uint32_t entry = 0;
    uint32_t trsize = 0;
    uint32_t drsize = 0;
    Bytes payload;  // everything behind the 32-byte header
};
Bytes make_aout(const AoutDesc& desc);

// ---- COFF ----
struct CoffSectionDesc {
    std::string name;           // at most 8 characters, NUL-padded
    uint32_t paddr = 0;
    uint32_t size = 0xffffffff; // default: data.size()
    Bytes data;                 // placed behind the headers, in order
    bool has_data = true;       // false: s_scnptr 0
    uint32_t scnptr = 0;        // non-zero: used as given instead of the placement
};
struct CoffDesc {
    uint16_t magic = 0x150;
    uint16_t opthdr = 28;
    uint32_t entry = 0;
    std::vector<CoffSectionDesc> sections;
};
Bytes make_coff(const CoffDesc& desc);

// ---- S-records ----
// One record line (without line end): type '0'..'9', the address in as many
// bytes as the type has, the data, and the right byte count and checksum.
std::string srec_line(char type, uint32_t address, const Bytes& data = {});

// ---- ELF ----
struct ElfSegmentDesc {
    uint32_t type = 1;               // PT_LOAD
    uint32_t paddr = 0;
    uint32_t vaddr = 0xffffffff;     // default: paddr
    Bytes data;                      // the segment's file bytes
    uint32_t filesz = 0xffffffff;    // default: data.size()
    uint32_t memsz = 0xffffffff;     // default: filesz
    uint32_t offset = 0;             // non-zero: used as given instead of the placement
};
struct ElfDesc {
    uint8_t elf_class = 1;   // ELFCLASS32
    uint8_t data_order = 2;  // ELFDATA2MSB
    uint16_t type = 2;       // ET_EXEC
    uint16_t machine = 4;    // EM_68K
    uint32_t entry = 0;
    uint16_t phentsize = 32;
    uint32_t phoff = 52;
    uint16_t phnum = 0xffff; // default: segments.size()
    std::vector<ElfSegmentDesc> segments;
};
Bytes make_elf(const ElfDesc& desc);
