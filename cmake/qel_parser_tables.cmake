# Parser tables generated at build time from a grammar in the tree: bison
# computes the LALR(1) automaton and reports it as XML; tools/lalr_tables
# turns the report into the tables of src/debugger/parser_runtime.h.
#
# qel_parser_tables(<grammar.y> <output header> <C++ namespace>)

find_program(QEL_BISON bison REQUIRED)

if(NOT TARGET qel_lalr_tables)
  add_executable(qel_lalr_tables ${CMAKE_SOURCE_DIR}/tools/lalr_tables.cpp)
endif()

function(qel_parser_tables grammar header namespace)
  get_filename_component(stem ${header} NAME_WE)
  get_filename_component(dir ${header} DIRECTORY)
  set(report ${CMAKE_CURRENT_BINARY_DIR}/${stem}.xml)
  file(MAKE_DIRECTORY ${dir})
  add_custom_command(OUTPUT ${header}
    COMMAND ${QEL_BISON} -Wno-other --xml=${report} -o ${CMAKE_CURRENT_BINARY_DIR}/${stem}.c ${grammar}
    COMMAND qel_lalr_tables ${grammar} ${report} ${header} ${namespace}
    DEPENDS ${grammar} qel_lalr_tables
    COMMENT "Parser tables: ${stem}" VERBATIM)
endfunction()
