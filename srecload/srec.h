// Motorola S-record files: the line reader and decoder, and the loader.
#pragma once

#include "boardlink.h"

// The longest valid record is 4 + 2 * 255 characters before its line end;
// a longer line is read whole all the same, keeping this much of it.
inline constexpr size_t SREC_LINE_MAX = 1024;
inline constexpr size_t SREC_BLOCK = 64 * 1024;
inline constexpr size_t SREC_DATA_MAX = 252;  // 255 - 2 address bytes - checksum

// read_srecord results.
inline constexpr int SREC_BAD = -2;   // damaged record or read error, reported
inline constexpr int SREC_EOF = -1;   // no more lines
inline constexpr int SREC_NONE = 0;   // nothing to send for this line
inline constexpr int SREC_DATA = 1;   // a data record: address, count and data are valid

struct SRecord {
    uint32_t address = 0;
    uint16_t count = 0;
};

// One file being read: its stream, where we are in it, and the buffers.
struct SrecReader {
    FILE* f = nullptr;
    const char* name = "";
    FILE* err = stderr;
    uint32_t* start_address = nullptr;  // set by every termination record
    unsigned long line_no = 0;
    size_t pos = 0, fill = 0;
    size_t length = 0;    // characters kept in line, with the line end if it fit
    bool overlong = false;
    char line[SREC_LINE_MAX];
    unsigned char block[SREC_BLOCK];
};

void srec_reader_open(SrecReader& r, FILE* f, const char* name, FILE* err, uint32_t* start_address);

// 0-15 for a hexadecimal digit of either case, -1 for anything else.
int hex_digit_value(char c);

// n address bytes from character position 4 on, most significant first.
uint32_t parse_srec_address(const char* line, int n);

// Reads and decodes the next line. Data records decode straight into data
// (at least SREC_DATA_MAX bytes). A record is checked whole before anything
// of it is used: a damaged one is reported with file and line, SREC_BAD.
int read_srecord(SrecReader& r, SRecord& record, unsigned char* data);

bool srec_load_file(LoaderState& s, const char* name);

inline constexpr LoaderProgram SREC_PROGRAM{"Usage: %s [-g] file board\n", srec_load_file, false};
