/* The reset code of a PS2 test ROM: the first 64 KB of the image. */
SECTIONS
{
  .reset 0xbfc00000 : { KEEP(*(.text.reset)) }
  .ident 0xbfc00108 : { KEEP(*(.bios_ident)) }
  .vector 0xbfc00180 : { KEEP(*(.text.vector)) }
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*) *(.mdebug*) }
}
