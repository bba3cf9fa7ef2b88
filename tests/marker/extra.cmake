# test_marker copies compiled fixtures into a directory of its own and, when
# the build makes them, reads the shipped CP930 table.
add_dependencies(test_marker zel_fixtures)
if(TARGET zel_tables)
  add_dependencies(test_marker zel_tables)
  target_compile_definitions(test_marker PRIVATE ZEL_HAVE_TABLES=1)
endif()
