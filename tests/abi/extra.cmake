add_dependencies(test_abi zel)
target_compile_definitions(test_abi PRIVATE ZEL_SHARED_LIB="$<TARGET_FILE:zel>")
if(ZEL_SANITIZE)
  # The sanitizer runtimes add their own exports and dependencies.
  target_compile_definitions(test_abi PRIVATE ZEL_SANITIZED=1)
endif()
