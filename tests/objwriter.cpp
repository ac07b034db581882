/*
 * Turns plain descriptions into the bytes of a.out, COFF and ELF files, and into single S-record
 * text lines. The binary builders append fields to a growing vector, so the order of the calls is
 * the file layout. For COFF and ELF, a running offset is handed out to the headers while the
 * contents gather in a second buffer, which goes behind the headers at the end; offset and buffer
 * must advance together. Sizes and offsets set in a description are written as given, even where
 * they contradict the contents.
 */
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

Bytes make_aout(const AoutDesc& desc)
{
    Bytes b;
    put_be16(b, desc.machine);
    put_be16(b, desc.magic);
    // Seven words behind the two halfwords make the 32-byte header. The sizes come from the
    // description, not from the payload's length.
    for (uint32_t v : {desc.text, desc.data, desc.bss, desc.syms, desc.entry, desc.trsize, desc.drsize})
        put_be32(b, v);
    b.insert(b.end(), desc.payload.begin(), desc.payload.end());
    return b;
}

Bytes make_coff(const CoffDesc& desc)
{
    Bytes b;
    put_be16(b, desc.magic);
    put_be16(b, static_cast<uint16_t>(desc.sections.size()));
    put_be32(b, 0x5a5a0001);  // f_timdat
    put_be32(b, 0);           // f_symptr
    put_be32(b, 0);           // f_nsyms
    put_be16(b, desc.opthdr);
    put_be16(b, 0x0103);      // f_flags
    Bytes opt;
    put_be16(opt, 0x010b);    // magic
    put_be16(opt, 0);         // vstamp
    put_be32(opt, 0);         // tsize
    put_be32(opt, 0);         // dsize
    put_be32(opt, 0);         // bsize
    put_be32(opt, desc.entry);
    put_be32(opt, 0);         // text_start
    put_be32(opt, 0);         // data_start
    // The fields above fill 28 bytes, with the entry at offsets 16 to 19. An opthdr of 20
    // therefore still carries the entry, and 16 drops it.
    opt.resize(desc.opthdr, 0xee);  // longer: filler; shorter: cut
    b.insert(b.end(), opt.begin(), opt.end());

    // The file header takes 20 bytes and each section header 40: with the default opthdr and one
    // section, data start at 20 + 28 + 40 = 88.
    uint32_t place = static_cast<uint32_t>(b.size() + 40 * desc.sections.size());
    Bytes data;
    for (const auto& sec : desc.sections) {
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
        // A section with its own scnptr contributes no bytes to the file, so place must stay put
        // too, or the sections after it would point past their data.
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
    // The count covers address, data and checksum and must fit one byte, which limits an S1 line
    // to 252 data bytes.
    body.push_back(static_cast<uint8_t>(n + data.size() + 1));
    for (int i = n - 1; i >= 0; --i)
        body.push_back(static_cast<uint8_t>(address >> (8 * i)));
    body.insert(body.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (uint8_t b : body)
        sum += b;
    // Complement of the sum's low byte. For type '1', address 0x100 and data 1, 2, 3 the count is
    // 6, the sum 0x0D and the line S1060100010203F2.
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

Bytes make_elf(const ElfDesc& desc)
{
    // Class and data order change just these two identification bytes; the fields behind them stay
    // 32-bit and big-endian whatever is asked for.
    Bytes b = {0x7f, 'E', 'L', 'F', desc.elf_class, desc.data_order, 1, 0};
    b.resize(16, 0);
    put_be16(b, desc.type);
    put_be16(b, desc.machine);
    put_be32(b, 1);  // e_version
    put_be32(b, desc.entry);
    put_be32(b, desc.phoff);
    put_be32(b, 0);  // e_shoff
    put_be32(b, 0);  // e_flags
    put_be16(b, 52);
    put_be16(b, desc.phentsize);
    put_be16(b, desc.phnum == 0xffff ? static_cast<uint16_t>(desc.segments.size()) : desc.phnum);
    put_be16(b, 40);
    put_be16(b, 0);
    put_be16(b, 0);
    // The max keeps a phoff below 52 from cutting off the header just written.
    if (desc.phoff < (1u << 20))  // a far-off table is for the bounds checks: not written
        b.resize(std::max<size_t>(b.size(), desc.phoff), 0);
    uint32_t place = desc.phoff + desc.phentsize * static_cast<uint32_t>(desc.segments.size());
    Bytes data;
    Bytes table;
    for (const auto& seg : desc.segments) {
        uint32_t filesz = seg.filesz == 0xffffffff ? static_cast<uint32_t>(seg.data.size()) : seg.filesz;
        uint32_t offset = seg.offset ? seg.offset : place;
        Bytes ph;
        put_be32(ph, seg.type);
        put_be32(ph, offset);
        put_be32(ph, seg.vaddr == 0xffffffff ? seg.paddr : seg.vaddr);
        put_be32(ph, seg.paddr);
        put_be32(ph, filesz);
        // Falls back to the filesz resolved above, so an overridden filesz carries over to memsz
        // unless that is set as well.
        put_be32(ph, seg.memsz == 0xffffffff ? filesz : seg.memsz);
        put_be32(ph, 5);  // p_flags
        put_be32(ph, 4);  // p_align
        // The eight words make 32 bytes; another phentsize pads the entry with zeros or cuts it.
        ph.resize(desc.phentsize, 0);
        table.insert(table.end(), ph.begin(), ph.end());
        if (!seg.offset) {
            data.insert(data.end(), seg.data.begin(), seg.data.end());
            place += static_cast<uint32_t>(seg.data.size());
        }
    }
    b.insert(b.end(), table.begin(), table.end());
    b.insert(b.end(), data.begin(), data.end());
    return b;
}
