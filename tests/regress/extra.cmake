# test_regress also drives the table compiler's reader and writer directly
# (without its main.cpp), for the regressions found by fuzz_ucm.
target_sources(test_regress PRIVATE
  ${PROJECT_SOURCE_DIR}/tools/mktable/ucm.cpp
  ${PROJECT_SOURCE_DIR}/tools/mktable/compile.cpp
  ${PROJECT_SOURCE_DIR}/tools/mktable/decode.cpp
  ${PROJECT_SOURCE_DIR}/tools/mktable/structure.cpp)
target_include_directories(test_regress PRIVATE ${PROJECT_SOURCE_DIR}/tools/mktable)
