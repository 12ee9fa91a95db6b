# The 32 bytes at offset 0x108 that make an image pass the BIOS check.
    .section .bios_ident,"a"
    .ascii "Sony Computer Entertainment Inc."
