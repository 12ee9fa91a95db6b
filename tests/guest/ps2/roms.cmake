# PS2 test ROMs (cmake/qel_guest.cmake, qel_ps2_rom): every <name>_ee.c or
# <name>_ee.s here is the main processor's program of the ROM <name>.bin,
# with <name>_iop.c or <name>_iop.s as the I/O processor's when there is
# one.
file(GLOB ee_programs CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_ee.c ${CMAKE_CURRENT_LIST_DIR}/*_ee.s)
foreach(ee IN LISTS ee_programs)
  get_filename_component(stem ${ee} NAME_WE)
  string(REGEX REPLACE "_ee$" "" name ${stem})
  file(GLOB iop CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/${name}_iop.c ${CMAKE_CURRENT_LIST_DIR}/${name}_iop.s)
  if(iop)
    qel_ps2_rom(${name} EE ${ee} IOP ${iop})
  else()
    qel_ps2_rom(${name} EE ${ee})
  endif()
endforeach()
