# test_zelconv runs the built zelconv as a child process, with the built
# tables when there are any.
add_dependencies(test_zelconv zelconv)
target_compile_definitions(test_zelconv PRIVATE ZELCONV="$<TARGET_FILE:zelconv>")
if(TARGET zel_tables)
  add_dependencies(test_zelconv zel_tables)
  target_compile_definitions(test_zelconv PRIVATE ZEL_HAVE_TABLES=1)
endif()
if(ZEL_SANITIZE)
  target_compile_definitions(test_zelconv PRIVATE ZEL_SANITIZED=1)
endif()
