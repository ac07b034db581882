#!/bin/sh
# Rebuilds the example images from blink.c and start.S:
#   blink.srec   GNU objcopy's S-records of the linked program
#   blink.aout   the same program as an 0407 a.out (mkexe)
#   blink.coff   the same program as a 68000 COFF executable (mkexe)
#   blink.expect the memory the board must hold afterwards
# Needs gcc-m68k-linux-gnu and binutils-m68k-linux-gnu, and mkexe, built
# with the project (build/examples/mkexe) or given as $MKEXE.
set -eu
cd "$(dirname "$0")"
MKEXE=${MKEXE:-../build/examples/mkexe}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# blink.ld lays text (with read-only data) out from 0x1000 and data right
# behind it, as the a.out image needs it.
m68k-linux-gnu-gcc -Os -ffreestanding -nostdlib -static -fno-pic -mcpu=68000 \
    -T blink.ld -Wl,--build-id=none -Wl,--no-warn-rwx-segments -Wl,-z,noexecstack \
    -o "$work/blink.elf" start.S blink.c
m68k-linux-gnu-objcopy -O srec "$work/blink.elf" blink.srec

section() { # name -> "address size"
    m68k-linux-gnu-objdump -h "$work/blink.elf" | awk -v n="$1" '$2 == n { print "0x" $4, "0x" $3 }'
}
set -- $(section .text); text_at=$1
set -- $(section .data); data_at=$1
set -- $(section .bss); bss_at=$1; bss_size=$2
entry=0x$(m68k-linux-gnu-readelf -h "$work/blink.elf" | awk '/Entry point/ { sub("0x", "", $4); print $4 }')
m68k-linux-gnu-objcopy -O binary -j .text "$work/blink.elf" "$work/text.bin"
m68k-linux-gnu-objcopy -O binary -j .data "$work/blink.elf" "$work/data.bin"

"$MKEXE" aout blink.aout "$entry" "$work/text.bin@$text_at" "$work/data.bin@$data_at" "$bss_size"
"$MKEXE" coff blink.coff "$entry" ".text=$work/text.bin@$text_at" ".data=$work/data.bin@$data_at" \
    ".bss@$bss_at+$bss_size"

# The memory a load must leave: the program's own binary image.
m68k-linux-gnu-objcopy -O binary "$work/blink.elf" blink.bin
printf 'image %x blink.bin\nstart %x\n' "$text_at" "$entry" > blink.expect
