# test_faults runs the built zelconv as a child process under faults.
if(TARGET zelconv)
  add_dependencies(test_faults zelconv)
  target_compile_definitions(test_faults PRIVATE ZELCONV="$<TARGET_FILE:zelconv>")
else()
  target_compile_definitions(test_faults PRIVATE ZELCONV="")
endif()
