# The sources keep the layout of .clang-format (tests/check_format.sh).
add_test(NAME format.clang_format
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/check_format.sh ${PROJECT_SOURCE_DIR})
set_tests_properties(format.clang_format PROPERTIES LABELS format
  SKIP_REGULAR_EXPRESSION "zel-format-test: SKIP")
