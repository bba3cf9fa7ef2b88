# test_mktable runs the table compiler as a child process and reads the
# compiled fixtures (tests/fixtures.cmake).
add_dependencies(test_mktable zel-mktable zel_fixtures)
target_compile_definitions(test_mktable PRIVATE ZEL_MKTABLE="$<TARGET_FILE:zel-mktable>")
# The shipped tables, when they are built, are round-tripped as well.
if(TARGET zel_tables)
  add_dependencies(test_mktable zel_tables)
  target_compile_definitions(test_mktable PRIVATE ZEL_HAVE_TABLES=1)
endif()
