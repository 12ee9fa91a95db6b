/* One processor's program in a PS2 test ROM: code and constants in ROM at
   qel_rom_address (crt0 first), initialised data copied by crt0 from ROM
   into that processor's RAM at qel_ram_address, then the bss. */
SECTIONS
{
  .text qel_rom_address : { KEEP(*(.text.start)) *(.text .text.*) *(.rodata .rodata.*) . = ALIGN(4); }
  .data qel_ram_address : AT(LOADADDR(.text) + SIZEOF(.text)) {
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
