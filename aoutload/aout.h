// Big-endian a.out executables: header, magic numbers, the load image.
#pragma once

#include "boardlink.h"

inline constexpr uint16_t OMAGIC = 0407;  // text and data contiguous, writable
inline constexpr uint16_t NMAGIC = 0410;  // read-only text
inline constexpr uint16_t ZMAGIC = 0413;  // demand-paged: the header is in the text
inline constexpr size_t AOUT_HEADER_SIZE = 32;

struct AoutHeader {
    uint16_t a_machine;  // machine type and flags; not examined
    uint16_t a_magic;
    uint32_t a_text;
    uint32_t a_data;
    uint32_t a_bss;
    uint32_t a_syms;
    uint32_t a_entry;
    uint32_t a_trsize;
    uint32_t a_drsize;
};

// Decodes the 32 header bytes from file (big-endian) order.
AoutHeader aout_decode_header(const unsigned char raw[AOUT_HEADER_SIZE]);

// Bytes of text and data behind the header. A 0413 image counts the header
// as its first 32 text bytes; the sum is taken modulo 2^32.
uint32_t aout_image_length(const AoutHeader& h);

bool aout_load_file(LoaderState& s, const char* name);

inline constexpr LoaderProgram AOUT_PROGRAM{"Usage: %s [-g] file board\n", aout_load_file, false};
