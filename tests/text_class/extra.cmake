# test_text_class compares the predicates with an expectation computed from
# the Unicode 3.2.0 categories of Python's standard library, and checks that
# tools/gen_unicode_tables.py reproduces the committed tables.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  set(ZEL_UCD320_FILE ${CMAKE_CURRENT_BINARY_DIR}/text_class_ucd320_categories.txt)
  add_custom_command(OUTPUT ${ZEL_UCD320_FILE}
    COMMAND ${Python3_EXECUTABLE} ${dir}/ucd320_categories.py ${ZEL_UCD320_FILE}
    DEPENDS ${dir}/ucd320_categories.py
    COMMENT "Writing the Unicode 3.2.0 categories for test_text_class")
  add_custom_target(text_class_data DEPENDS ${ZEL_UCD320_FILE})
  add_dependencies(test_text_class text_class_data)
  target_compile_definitions(test_text_class PRIVATE
    ZEL_UCD320_FILE="${ZEL_UCD320_FILE}"
    ZEL_PYTHON="${Python3_EXECUTABLE}")
endif()
