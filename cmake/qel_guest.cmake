# Guest programs for tests: real MIPS code built with Debian's mipsel
# cross tools into raw binaries.
#
# qel_guest_program(<name> SOURCES <files...> [ADDRESS <load address>] [BIOS])
#
#   Without BIOS: the code is linked at ADDRESS (default 0x80010000) and the
#   raw image starts with the first byte of .text (C programs: crt0 first).
#   With BIOS: a 512 KB image for the reset vector 0xbfc00000, with the
#   validity text at offset 0x108. Code that must run first goes into the
#   section .text.reset (at most 0x108 bytes; C programs get it from crt0).
#
# Outputs land in ${QEL_GUEST_DIR}: <name>.bin and <name>.elf.

find_program(QEL_MIPS_GCC mipsel-linux-gnu-gcc REQUIRED)
find_program(QEL_MIPS_OBJCOPY mipsel-linux-gnu-objcopy REQUIRED)

set(QEL_GUEST_DIR ${CMAKE_BINARY_DIR}/guest CACHE INTERNAL "")
set(QEL_GUEST_LIB ${CMAKE_SOURCE_DIR}/tests/guest/lib)
# Assembly pieces that guest sources .include.
file(GLOB QEL_GUEST_INCLUDES ${QEL_GUEST_LIB}/*.inc)
set(QEL_GUEST_CFLAGS
  -march=r3000 -mabi=32 -EL -mno-abicalls -fno-pic -G0 -msoft-float
  -ffreestanding -fno-builtin -fno-stack-protector -O2 -Wall -Wextra
  -I${QEL_GUEST_LIB})
set_property(GLOBAL PROPERTY QEL_GUEST_OUTPUTS "")

function(qel_guest_program name)
  cmake_parse_arguments(ARG "BIOS" "ADDRESS;MARCH" "SOURCES" ${ARGN})
  if(NOT ARG_ADDRESS)
    set(ARG_ADDRESS 0x80010000)
  endif()
  set(cflags ${QEL_GUEST_CFLAGS})
  if(ARG_MARCH)
    list(TRANSFORM cflags REPLACE "^-march=.*" "-march=${ARG_MARCH}")
  endif()
  set(objdir ${CMAKE_BINARY_DIR}/guest-obj/${name})
  file(MAKE_DIRECTORY ${objdir} ${QEL_GUEST_DIR})

  set(has_c FALSE)
  foreach(src IN LISTS ARG_SOURCES)
    if(src MATCHES "\\.c$")
      set(has_c TRUE)
    endif()
  endforeach()
  set(all_sources ${ARG_SOURCES})
  if(ARG_BIOS)
    list(APPEND all_sources ${QEL_GUEST_LIB}/bios_ident.s)
    if(has_c)
      list(APPEND all_sources ${QEL_GUEST_LIB}/crt0_bios.s)
    endif()
    set(script ${QEL_GUEST_LIB}/bios.ld)
  else()
    if(has_c)
      list(PREPEND all_sources ${QEL_GUEST_LIB}/crt0_prog.s)
    endif()
    set(script ${QEL_GUEST_LIB}/program.ld)
  endif()

  set(objects "")
  foreach(src IN LISTS all_sources)
    get_filename_component(stem ${src} NAME)
    set(obj ${objdir}/${stem}.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${QEL_MIPS_GCC} ${cflags} -c ${src} -o ${obj}
      DEPENDS ${src} ${QEL_GUEST_LIB}/guest.h ${QEL_GUEST_INCLUDES}
      COMMENT "Guest: ${stem}" VERBATIM)
    list(APPEND objects ${obj})
  endforeach()

  set(elf ${QEL_GUEST_DIR}/${name}.elf)
  set(bin ${QEL_GUEST_DIR}/${name}.bin)
  if(ARG_BIOS)
    # MIPS ELF addresses are sign-extended to 64 bits in objcopy.
    set(pad --pad-to=0xffffffffbfc80000 --gap-fill=0)
  else()
    set(pad "")
  endif()
  add_custom_command(OUTPUT ${bin} ${elf}
    COMMAND ${QEL_MIPS_GCC} ${cflags} -nostdlib -static -T ${script}
            -Wl,--defsym,qel_load_address=${ARG_ADDRESS} -Wl,--no-warn-rwx-segments -Wl,--build-id=none
            ${objects} -lgcc -o ${elf}
    COMMAND ${QEL_MIPS_OBJCOPY} -O binary ${pad} ${elf} ${bin}
    DEPENDS ${objects} ${script}
    COMMENT "Guest image: ${name}" VERBATIM)
  set_property(GLOBAL APPEND PROPERTY QEL_GUEST_OUTPUTS ${bin})
endfunction()

# Every file directly in tests/guest is one guest program named after it.
# Files named bios_* become BIOS images; a line "load-address: 0x..." in a
# program's source sets where it is linked, a line "march: r5900" the
# processor it is built for.
function(qel_guest_programs_in folder)
  file(GLOB sources CONFIGURE_DEPENDS ${folder}/*.s ${folder}/*.S ${folder}/*.c)
  foreach(src IN LISTS sources)
    get_filename_component(name ${src} NAME_WE)
    file(STRINGS ${src} tag REGEX "load-address: *0x[0-9a-fA-F]+" LIMIT_COUNT 1)
    set(extra "")
    if(tag)
      string(REGEX MATCH "0x[0-9a-fA-F]+" address "${tag}")
      list(APPEND extra ADDRESS ${address})
    endif()
    file(STRINGS ${src} march REGEX "march: *[a-z0-9]+" LIMIT_COUNT 1)
    if(march)
      string(REGEX REPLACE ".*march: *([a-z0-9]+).*" "\\1" march "${march}")
      list(APPEND extra MARCH ${march})
    endif()
    if(name MATCHES "^bios_")
      list(APPEND extra BIOS)
    endif()
    qel_guest_program(${name} SOURCES ${src} ${extra})
  endforeach()
endfunction()

# PS2 test ROMs: one 512 KB image at 0xbfc00000 for both processors.
#
# qel_ps2_rom(<name> EE <files...> [IOP <files...>])
#
#   The reset code (tests/guest/ps2/lib/reset.s) reads PRId and sends the
#   I/O processor (0x1f) to its program at 0xbfc10000 and the main
#   processor to its program at 0xbfc40000. Each program starts in crt0,
#   which calls side_main(); the main processor's is built for the R5900
#   (C with single-precision hardware floats), the I/O processor's for the
#   R3000A (without IOP files: a program that says it started and counts).
#   crt0 copies the rest of each program into its own RAM at 0x80010000
#   and runs it there (the recompilers translate code in RAM only).
#
# Outputs land in ${QEL_GUEST_DIR}: <name>.bin, and the pieces' ELF files.
set(QEL_PS2_LIB ${CMAKE_SOURCE_DIR}/tests/guest/ps2/lib)
set(QEL_EE_CFLAGS
  -march=r5900 -mabi=32 -EL -mno-abicalls -fno-pic -G0 -mhard-float -msingle-float
  -ffreestanding -fno-builtin -fno-stack-protector -O2 -Wall -Wextra -I${QEL_PS2_LIB} -I${QEL_GUEST_LIB})
set(QEL_IOP_CFLAGS
  -march=r3000 -mabi=32 -EL -mno-abicalls -fno-pic -G0 -msoft-float
  -ffreestanding -fno-builtin -fno-stack-protector -O2 -Wall -Wextra -I${QEL_PS2_LIB} -I${QEL_GUEST_LIB})

# One piece of a PS2 ROM: sources compiled with cflags, linked at rom (and
# data at ram), padded to pad_to; the binary's path is set in out_var.
function(qel_ps2_rom_piece name piece cflags script rom ram stack pad_to out_var)
  set(objdir ${CMAKE_BINARY_DIR}/guest-obj/${name}/${piece})
  file(MAKE_DIRECTORY ${objdir} ${QEL_GUEST_DIR})
  set(objects "")
  foreach(src IN LISTS ARGN)
    get_filename_component(stem ${src} NAME)
    set(obj ${objdir}/${stem}.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${QEL_MIPS_GCC} ${cflags} -c ${src} -o ${obj}
      DEPENDS ${src} ${QEL_PS2_LIB}/ps2rom.h ${QEL_PS2_LIB}/iop_io.h ${QEL_GUEST_INCLUDES}
      COMMENT "Guest: ${name} ${stem}" VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  set(elf ${QEL_GUEST_DIR}/${name}.${piece}.elf)
  set(bin ${objdir}/${piece}.bin)
  add_custom_command(OUTPUT ${bin} ${elf}
    COMMAND ${QEL_MIPS_GCC} ${cflags} -nostdlib -static -T ${script}
            -Wl,--defsym,qel_rom_address=${rom} -Wl,--defsym,qel_ram_address=${ram}
            -Wl,--defsym,qel_stack_top=${stack}
            -Wl,--no-warn-rwx-segments -Wl,--build-id=none ${objects} -o ${elf}
    COMMAND ${QEL_MIPS_OBJCOPY} -O binary --pad-to=${pad_to} --gap-fill=0 ${elf} ${bin}
    DEPENDS ${objects} ${script}
    COMMENT "Guest image: ${name} ${piece}" VERBATIM)
  set(${out_var} ${bin} PARENT_SCOPE)
endfunction()

function(qel_ps2_rom name)
  cmake_parse_arguments(ARG "" "" "EE;IOP" ${ARGN})
  if(NOT ARG_IOP)
    set(ARG_IOP ${QEL_PS2_LIB}/iop_idle.c)
  endif()
  # MIPS ELF addresses are sign-extended to 64 bits in objcopy.
  qel_ps2_rom_piece(${name} reset "${QEL_IOP_CFLAGS}" ${QEL_PS2_LIB}/reset.ld 0 0 0
    0xffffffffbfc10000 reset_bin ${QEL_PS2_LIB}/reset.s)
  qel_ps2_rom_piece(${name} iop "${QEL_IOP_CFLAGS}" ${QEL_PS2_LIB}/side.ld 0xbfc10000 0x80010000 0x801ffff0
    0xffffffffbfc40000 iop_bin ${QEL_PS2_LIB}/crt0.s ${QEL_PS2_LIB}/iop_lib.c ${ARG_IOP})
  qel_ps2_rom_piece(${name} ee "${QEL_EE_CFLAGS}" ${QEL_PS2_LIB}/side.ld 0xbfc40000 0x80010000 0x81fffff0
    0xffffffffbfc80000 ee_bin ${QEL_PS2_LIB}/crt0.s ${QEL_PS2_LIB}/ee_lib.c ${ARG_EE})
  set(bin ${QEL_GUEST_DIR}/${name}.bin)
  # The pieces are padded to their ends: joined, each starts at its address.
  add_custom_command(OUTPUT ${bin}
    COMMAND ${CMAKE_COMMAND} -E cat ${reset_bin} ${iop_bin} ${ee_bin} > ${bin}
    DEPENDS ${reset_bin} ${iop_bin} ${ee_bin}
    COMMENT "PS2 test ROM: ${name}")
  set_property(GLOBAL APPEND PROPERTY QEL_GUEST_OUTPUTS ${bin})
endfunction()
