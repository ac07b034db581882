/* Text (with read-only data) from 0x1000, data directly behind it, then
   bss: the contiguous layout an 0407 a.out image needs. */
ENTRY(_start)
SECTIONS
{
    . = 0x1000;
    .text : { *(.text.start) *(.text .text.*) *(.rodata .rodata.*) . = ALIGN(4); }
    .data : { *(.data .data.*) . = ALIGN(4); }
    .bss : { *(.bss .bss.* COMMON) }
    /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame) }
}
