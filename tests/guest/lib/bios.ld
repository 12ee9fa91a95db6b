/* Test BIOS images: 512 KB at the reset vector. The validity text sits at
   offset 0x108 and the BEV exception vector at offset 0x180; initialised
   data is copied from ROM into low RAM by crt0, and so is code placed in
   the section .ram_text (called through a pointer from ROM code). */
SECTIONS
{
  .reset 0xbfc00000 : { KEEP(*(.text.reset)) }
  .ident 0xbfc00108 : { KEEP(*(.bios_ident)) }
  .vector 0xbfc00180 : { KEEP(*(.text.vector)) }
  .text 0xbfc00200 : { *(.text .text.*) *(.rodata .rodata.*) . = ALIGN(4); }
  .data 0x80004000 : AT(LOADADDR(.text) + SIZEOF(.text)) {
    __data_start = .;
    *(.ram_text .ram_text.*)
    *(.data .data.* .sdata .sdata.*)
    . = ALIGN(4);
    __data_end = .;
  }
  __data_rom = LOADADDR(.data);
  .bss (NOLOAD) : ALIGN(4) {
    __bss_start = .;
    *(.bss .bss.* .sbss .sbss.* COMMON)
    . = ALIGN(4);
    __bss_end = .;
  }
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*) *(.mdebug*) }
}
