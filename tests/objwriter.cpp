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
