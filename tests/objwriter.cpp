#include "objwriter.h"

void put_be16(Bytes& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

void put_be32(Bytes& b, uint32_t v)
{
    put_be16(b, static_cast<uint16_t>(v >> 16));
    put_be16(b, static_cast<uint16_t>(v));
}

Bytes make_aout(const AoutSpec& spec)
{
    Bytes b;
    put_be16(b, spec.machine);
    put_be16(b, spec.magic);
    for (uint32_t v : {spec.text, spec.data, spec.bss, spec.syms, spec.entry, spec.trsize, spec.drsize})
        put_be32(b, v);
    b.insert(b.end(), spec.payload.begin(), spec.payload.end());
    return b;
}

Bytes make_coff(const CoffSpec& spec)
{
    Bytes b;
    put_be16(b, spec.magic);
    put_be16(b, static_cast<uint16_t>(spec.sections.size()));
    put_be32(b, 0x5a5a0001);  // f_timdat
    put_be32(b, 0);           // f_symptr
    put_be32(b, 0);           // f_nsyms
    put_be16(b, spec.opthdr);
    put_be16(b, 0x0103);      // f_flags
    Bytes opt;
    put_be16(opt, 0x010b);    // magic
    put_be16(opt, 0);         // vstamp
    put_be32(opt, 0);         // tsize
    put_be32(opt, 0);         // dsize
    put_be32(opt, 0);         // bsize
    put_be32(opt, spec.entry);
    put_be32(opt, 0);         // text_start
    put_be32(opt, 0);         // data_start
    opt.resize(spec.opthdr, 0xee);  // longer: filler; shorter: cut
    b.insert(b.end(), opt.begin(), opt.end());

    uint32_t place = static_cast<uint32_t>(b.size() + 40 * spec.sections.size());
    Bytes data;
    for (const auto& sec : spec.sections) {
        for (size_t i = 0; i < 8; ++i)
            b.push_back(i < sec.name.size() ? static_cast<uint8_t>(sec.name[i]) : 0);
        put_be32(b, sec.paddr);
        put_be32(b, sec.paddr);  // s_vaddr
        put_be32(b, sec.size == 0xffffffff ? static_cast<uint32_t>(sec.data.size()) : sec.size);
        uint32_t scnptr = sec.scnptr ? sec.scnptr : sec.has_data ? place : 0;
        put_be32(b, scnptr);
        put_be32(b, 0);  // s_relptr
        put_be32(b, 0);  // s_lnnoptr
        put_be16(b, 0);
        put_be16(b, 0);
        put_be32(b, 0x20);  // s_flags
        if (sec.has_data && !sec.scnptr) {
            data.insert(data.end(), sec.data.begin(), sec.data.end());
            place += static_cast<uint32_t>(sec.data.size());
        }
    }
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

std::string srec_line(char type, uint32_t address, const Bytes& data)
{
    int n = type == '2' || type == '8' ? 3 : type == '3' || type == '7' ? 4 : 2;
    Bytes body;
    body.push_back(static_cast<uint8_t>(n + data.size() + 1));
    for (int i = n - 1; i >= 0; --i)
        body.push_back(static_cast<uint8_t>(address >> (8 * i)));
    body.insert(body.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (uint8_t b : body)
        sum += b;
    body.push_back(static_cast<uint8_t>(~sum));
    static const char digits[] = "0123456789ABCDEF";
    std::string line = "S";
    line += type;
    for (uint8_t b : body) {
        line += digits[b >> 4];
        line += digits[b & 15];
    }
    return line;
}
