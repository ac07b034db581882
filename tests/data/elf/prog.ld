/* Two loadable segments with a gap between them, headers not loaded:
   text (with read-only data) at 0x10000, data at 0x14000, bss behind it. */
ENTRY(_start)
PHDRS
{
    text PT_LOAD;
    data PT_LOAD;
}
SECTIONS
{
    . = 0x10000;
    .text : { *(.text .text.*) *(.rodata .rodata.*) } :text
    . = 0x14000;
    .data : { *(.data .data.*) } :data
    .bss : { *(.bss .bss.* COMMON) } :data
    /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame) }
}
