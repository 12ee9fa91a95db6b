/* One processor's program in a PS2 test ROM: crt0 at qel_rom_address runs
   from ROM and copies the rest into that processor's RAM: code and
   constants to qel_ram_address, where they run (the recompilers translate
   RAM code only), initialised data 256 KB above, with the bss after it,
   so that stores never land in pages that hold code. */
SECTIONS
{
  .start qel_rom_address : { KEEP(*(.text.start)) . = ALIGN(16); }
  .text qel_ram_address : AT(LOADADDR(.start) + SIZEOF(.start)) {
    __text_start = .;
    *(.text .text.*) *(.rodata .rodata.*)
    . = ALIGN(4);
    __text_end = .;
  }
  __text_rom = LOADADDR(.text);
  .data qel_ram_address + 0x40000 : AT(LOADADDR(.text) + SIZEOF(.text)) {
    __data_start = .;
    *(.data .data.* .sdata .sdata.*)
    . = ALIGN(4);
    __data_end = .;
  }
  __data_rom = LOADADDR(.data);
  .bss (NOLOAD) : ALIGN(16) {
    __bss_start = .;
    *(.bss .bss.* .sbss .sbss.* COMMON)
    . = ALIGN(4);
    __bss_end = .;
  }
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*) *(.mdebug*) }
}
