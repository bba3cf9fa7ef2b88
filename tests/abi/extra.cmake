add_dependencies(test_abi zel)
target_compile_definitions(test_abi PRIVATE ZEL_SHARED_LIB="$<TARGET_FILE:zel>")
