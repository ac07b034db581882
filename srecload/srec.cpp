// S-record decoding and the per-file procedure: one load message per data
// record, its bytes as they are, at its own address.
#include "srec.h"

#include <array>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cerrno>
#include <cstring>
#include <memory>

namespace {

constexpr std::array<signed char, 256> HEX = [] {
    std::array<signed char, 256> t{};
    for (auto& v : t)
        v = -1;
    for (int i = 0; i < 10; ++i)
        t['0' + i] = static_cast<signed char>(i);
    for (int i = 0; i < 6; ++i) {
        t['a' + i] = static_cast<signed char>(10 + i);
        t['A' + i] = static_cast<signed char>(10 + i);
    }
    return t;
}();

// Two hexadecimal characters, as they lie in memory (first in the low
// byte), to their byte value; -1 when either is not a digit. One look-up
// per byte keeps decoding well ahead of the file reads.
constexpr int hex_pair_index(unsigned char first, unsigned char second)
{
    return first | second << 8;
}
const std::array<int16_t, 65536> HEX_PAIR = [] {
    std::array<int16_t, 65536> t{};
    for (int i = 0; i < 65536; ++i) {
        int a = HEX[i & 0xff], b = HEX[i >> 8];
        t[i] = static_cast<int16_t>(a < 0 || b < 0 ? -1 : a << 4 | b);
    }
    return t;
}();

#if defined(__SSE2__)
// Sixteen characters to eight bytes at once. Returns false when any of
// them is not a hexadecimal digit; adds the bytes to sum.
inline bool decode16(const unsigned char* in, unsigned char* out, unsigned& sum)
{
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    __m128i lower = _mm_or_si128(c, _mm_set1_epi8(0x20));
    __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8('0' - 1)),
                                  _mm_cmplt_epi8(c, _mm_set1_epi8('9' + 1)));
    __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)),
                                   _mm_cmplt_epi8(lower, _mm_set1_epi8('f' + 1)));
    if (_mm_movemask_epi8(_mm_or_si128(digit, letter)) != 0xffff)
        return false;
    // Digit value: low nibble, plus 9 for a letter ('a' & 15 == 1).
    __m128i nibble = _mm_add_epi8(_mm_and_si128(c, _mm_set1_epi8(0x0f)),
                                  _mm_and_si128(letter, _mm_set1_epi8(9)));
    // Each 16-bit lane holds (first digit, second digit): first * 16 + second.
    __m128i high = _mm_slli_epi16(_mm_and_si128(nibble, _mm_set1_epi16(0x00ff)), 4);
    __m128i low = _mm_srli_epi16(nibble, 8);
    __m128i bytes = _mm_packus_epi16(_mm_or_si128(high, low), _mm_setzero_si128());
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
    __m128i total = _mm_sad_epu8(bytes, _mm_setzero_si128());
    sum += unsigned(_mm_cvtsi128_si32(total));
    return true;
}
#endif

// Address bytes by record type; 0: not a record we accept.
int address_bytes(char type)
{
    switch (type) {
    case '0': case '1': case '5': case '9':
        return 2;
    case '2': case '8':
        return 3;
    case '3': case '7':
        return 4;
    default:
        return 0;
    }
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

bool refill(SrecReader& r)
{
    r.pos = 0;
    r.fill = std::fread(r.block, 1, sizeof r.block, r.f);
    return r.fill > 0;
}

// Reads the next line into r.line, with its line end when it fits. A line
// longer than the buffer is marked overlong; finish_line reads the rest.
// Returns false at the end of the file (or on a read error) with nothing read.
bool read_line(SrecReader& r)
{
    r.length = 0;
    r.overlong = false;
    for (;;) {
        if (r.pos == r.fill && !refill(r))
            return r.length > 0;
        size_t room = SREC_LINE_MAX - 1 - r.length;
        size_t avail = r.fill - r.pos;
        size_t take = avail < room ? avail : room;
        const void* nl = std::memchr(r.block + r.pos, '\n', take);
        size_t n = nl ? static_cast<size_t>(static_cast<const unsigned char*>(nl) - (r.block + r.pos)) + 1 : take;
        std::memcpy(r.line + r.length, r.block + r.pos, n);
        r.length += n;
        r.pos += n;
        if (nl)
            break;
        if (r.length == SREC_LINE_MAX - 1) {
            r.overlong = true;
            break;
        }
    }
    r.line[r.length] = '\0';
    return true;
}

// The rest of an overlong line: echoed to out when it is given, and
// whether anything but white space was in it.
bool finish_line(SrecReader& r, FILE* out)
{
    bool junk = false;
    for (;;) {
        if (r.pos == r.fill && !refill(r))
            return junk;
        char c = static_cast<char>(r.block[r.pos++]);
        if (out)
            std::fputc(c, out);
        if (c == '\n')
            return junk;
        junk |= !is_blank(c);
    }
}

void warn_not_record(SrecReader& r)
{
    std::fputs("Warning: ", r.err);
    std::fwrite(r.line, 1, r.length, r.err);
    if (r.overlong)
        finish_line(r, r.err);
    std::fputs(" is not an S-record (discarded)\n", r.err);
}

// What is wrong where a digit was due: the line ended, or something else stands there.
const char* not_digit(char c)
{
    return c == '\0' || c == '\n' || c == '\r' ? "line shorter than its byte count" : "bad hexadecimal digit";
}

int bad(SrecReader& r, const char* what)
{
    std::fprintf(r.err, "%s:%lu: %s in S-record\n", r.name, r.line_no, what);
    return SREC_BAD;
}

}  // namespace

void srec_reader_open(SrecReader& r, FILE* f, const char* name, FILE* err, uint32_t* start_address)
{
    r.f = f;
    r.name = name;
    r.err = err;
    r.start_address = start_address;
    r.line_no = 0;
    r.pos = r.fill = 0;
    r.length = 0;
    r.overlong = false;
}

int hex_digit_value(char c)
{
    return HEX[static_cast<unsigned char>(c)];
}

uint32_t parse_srec_address(const char* line, int n)
{
    uint32_t address = 0;
    for (int i = 0; i < n; ++i)
        address = address << 8 | uint32_t(hex_digit_value(line[4 + 2 * i]) << 4 | hex_digit_value(line[5 + 2 * i]));
    return address;
}

int read_srecord(SrecReader& r, SRecord& record, unsigned char* data)
{
    errno = 0;
    if (!read_line(r)) {
        if (std::ferror(r.f)) {
            std::fprintf(r.err, "read: %s\n", std::strerror(errno));
            return SREC_BAD;
        }
        return SREC_EOF;
    }
    ++r.line_no;
    record.address = 0;
    record.count = 0;
    const char* line = r.line;
    int n = line[0] == 'S' || line[0] == 's' ? address_bytes(line[1]) : 0;
    if (n == 0) {
        warn_not_record(r);
        return SREC_NONE;
    }
    if (r.overlong && finish_line(r, nullptr))
        return bad(r, "characters after the checksum");

    // Byte count, then that many bytes: address, data, checksum.
    int hi = hex_digit_value(line[2]), lo = hi < 0 ? -1 : hex_digit_value(line[3]);
    if (hi < 0 || lo < 0)
        return bad(r, not_digit(hi < 0 ? line[2] : line[3]));
    unsigned count = unsigned(hi << 4 | lo);
    if (count < unsigned(n) + 1)
        return bad(r, "byte count too small");
    // One pass decodes and checks: a bad digit anywhere makes `invalid`
    // negative, and the record is then looked at again to say what is wrong.
    const auto* p = reinterpret_cast<const unsigned char*>(line + 4);
    unsigned data_count = count - unsigned(n) - 1;
    int invalid = 0;
    unsigned sum = count;
    auto next = [&] {
        int v = HEX_PAIR[hex_pair_index(p[0], p[1])];
        invalid |= v;
        p += 2;
        sum += unsigned(v);
        return static_cast<unsigned char>(v);
    };
    for (int i = 0; i < n; ++i)
        next();
    unsigned i = 0;
#if defined(__SSE2__)
    // The line buffer holds the whole record, so 16-character steps inside
    // its data never read past it.
    for (; i + 8 <= data_count; i += 8, p += 16)
        if (!decode16(p, data + i, sum))
            invalid = -1;
#endif
    for (; i < data_count; ++i)
        data[i] = next();
    next();  // checksum
    if (invalid < 0) {
        // A line end stops the scan: nothing beyond it was read from the file.
        for (const char* q = line + 4; q < line + 4 + 2 * count; ++q)
            if (hex_digit_value(*q) < 0)
                return bad(r, not_digit(*q));
    }
    for (; *p; ++p)
        if (!is_blank(static_cast<char>(*p)))
            return bad(r, "characters after the checksum");
    if ((sum & 0xff) != 0xff)
        return bad(r, "bad checksum");

    switch (line[1]) {
    case '1': case '2': case '3':
        record.address = parse_srec_address(line, n);
        record.count = static_cast<uint16_t>(data_count);
        return SREC_DATA;
    case '7': case '8': case '9':
        *r.start_address = parse_srec_address(line, n);
        return SREC_NONE;
    default:  // S0 header, S5 record count
        return SREC_NONE;
    }
}

bool srec_load_file(LoaderState& s, const char* name)
{
    FILE* f = open_object(s, name);
    if (!f)
        return false;
    std::setvbuf(f, nullptr, _IONBF, 0);  // the reader has its own block buffer
    auto reader = std::make_unique<SrecReader>();
    srec_reader_open(*reader, f, name, s.err, &s.start_address);
    SRecord record;
    int result;
    while ((result = read_srecord(*reader, record, s.msg.data)) >= SREC_NONE) {
        if (result != SREC_DATA)
            continue;
        s.msg.header.command = CMD_LOAD;
        s.msg.header.address = translate_address(s, record.address);
        s.msg.header.count = record.count;
        send_message(s);
    }
    std::fclose(f);
    if (result == SREC_BAD)
        return false;  // abandoned: what was sent stays sent, the board is not started
    send_end(s, s.start_address);
    return true;
}
