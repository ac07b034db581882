#!/bin/sh
# Rebuilds prog.elf with gcc-m68k-linux-gnu from prog.c, laid out by
# prog.ld (text and data in two PT_LOAD segments with a gap between them,
# bss behind the data), and prog.bin, the image GNU objcopy makes of it
# (the gap filled with zeros), with prog.expect: "image ADDRESS prog.bin"
# and "start ADDRESS".
set -eu
cd "$(dirname "$0")"
m68k-linux-gnu-gcc -Os -ffreestanding -nostdlib -static -fno-pic -Wl,--build-id=none \
    -Wl,--no-warn-rwx-segments -T prog.ld -o prog.elf prog.c
m68k-linux-gnu-objcopy -O binary prog.elf prog.bin
base=$(m68k-linux-gnu-objdump -h prog.elf | awk '$2 == ".text" { print $4 }' | sed 's/^0*//')
start=$(m68k-linux-gnu-readelf -h prog.elf | awk '/Entry point/ { sub("0x", "", $4); print $4 }')
printf 'image %s prog.bin\nstart %s\n' "$base" "$start" > prog.expect
