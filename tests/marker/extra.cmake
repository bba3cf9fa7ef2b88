# test_marker copies compiled fixtures into a directory of its own and, when
# the build makes them, reads the shipped CP930 table.
add_dependencies(test_marker zel_fixtures)
if(TARGET zel_tables)
  add_dependencies(test_marker zel_tables)
  target_compile_definitions(test_marker PRIVATE ZEL_HAVE_TABLES=1)
endif()

# zel_ebcdic_dump converts fixed inputs through EBCDIC codesets on the
# shared library, one process per run, for the with-and-without-marker
# comparison of shipped_test.cpp.
add_executable(zel_ebcdic_dump ${CMAKE_CURRENT_SOURCE_DIR}/marker/dump/ebcdic_dump.cpp)
target_link_libraries(zel_ebcdic_dump PRIVATE zel)
target_compile_options(zel_ebcdic_dump PRIVATE ${ZEL_WARNINGS})
add_dependencies(test_marker zel_ebcdic_dump)
target_compile_definitions(test_marker PRIVATE ZEL_EBCDIC_DUMP="$<TARGET_FILE:zel_ebcdic_dump>")
