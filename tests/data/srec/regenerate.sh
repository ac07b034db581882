#!/bin/sh
# Regenerates the S-record fixtures from real tools and writes beside each
# NAME.srec the memory it describes: NAME.expect lists "image ADDRESS FILE"
# (FILE's bytes belong at ADDRESS) and "start ADDRESS".
# Needs srecord (srec_cat), gcc-m68k-linux-gnu and binutils-m68k-linux-gnu.
set -eu
cd "$(dirname "$0")"

# Payloads: a fixed pseudo-random pattern, so the files are reproducible.
pattern() { # bytes seed
    awk -v n="$1" -v s="$2" 'BEGIN { x = s; for (i = 0; i < n; i++) { x = (x * 1103515245 + 12345) % 2147483648; printf "%c", int(x / 65536) % 256 } }' LC_ALL=C
}
LC_ALL=C; export LC_ALL
pattern 3000 1 > s1-long.bin
pattern 5000 2 > s2.bin
pattern 4000 3 > s3-a.bin
pattern 100 4 > s3-b.bin

# S1 with byte count 0xff: 252 data bytes, 514 characters a line.
srec_cat s1-long.bin -binary -offset 0x1234 -o s1-long.srec -address-length=2 -obs=252 \
    -execution-start-address=0x1234
printf 'image 1234 s1-long.bin\nstart 1234\n' > s1-long.expect

srec_cat s2.bin -binary -offset 0x123456 -o s2.srec -address-length=3 \
    -execution-start-address=0x123456
printf 'image 123456 s2.bin\nstart 123456\n' > s2.expect

# Two pieces with a gap, 32-byte records.
srec_cat s3-a.bin -binary -offset 0x80000000 s3-b.bin -binary -offset 0x80010000 \
    -o s3-gap.srec -address-length=4 -obs=32 -execution-start-address=0x80000004
printf 'image 80000000 s3-a.bin\nimage 80010000 s3-b.bin\nstart 80000004\n' > s3-gap.expect

# A real m68k program through GNU objcopy; its binary image is what
# objcopy -O binary gives, placed at the lowest section address.
m68k-linux-gnu-gcc -Os -ffreestanding -nostdlib -static -fno-pic -Wl,-N -Wl,-Ttext=0x1000 \
    -Wl,--build-id=none -o prog.elf prog.c
m68k-linux-gnu-objcopy -O srec -R .comment prog.elf prog.srec
m68k-linux-gnu-objcopy -O binary -R .comment prog.elf prog.bin
base=$(m68k-linux-gnu-objdump -h prog.elf | awk '$2 == ".text" { print $5 }' | sed 's/^0*//')
start=$(m68k-linux-gnu-readelf -h prog.elf | awk '/Entry point/ { sub("0x", "", $4); print $4 }')
printf 'image %s prog.bin\nstart %s\n' "$base" "$start" > prog.expect
rm -f prog.elf
