# zel_add_table(<target> UCM <file> TYPE <type> OUTPUT <path> [NAME <cs_name>])
#
# Compiles the UCM file <file> into the codeset table <path> with zel-mktable
# and adds the custom target <target> that builds it.  <type> is the codeset
# type (1, 2, 3, 4, 8 or 10); <cs_name> defaults to the UCM's
# <code_set_name>.  A relative <file> is taken from the calling directory's
# source tree, a relative <path> from its build tree.  The table is rebuilt
# when the UCM file or the compiler changes.
function(zel_add_table target)
  cmake_parse_arguments(PARSE_ARGV 1 ZT "" "UCM;TYPE;OUTPUT;NAME" "")
  if(ZT_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zel_add_table(${target}): unexpected arguments ${ZT_UNPARSED_ARGUMENTS}")
  endif()
  foreach(arg UCM TYPE OUTPUT)
    if(NOT DEFINED ZT_${arg} OR ZT_${arg} STREQUAL "")
      message(FATAL_ERROR "zel_add_table(${target}): ${arg} is required")
    endif()
  endforeach()
  # The codeset types with a table, as src/codeset/types.hpp lists them
  # (test_codeset holds this line against that table).
  set(zel_table_types 1 2 3 4 8 10)
  if(NOT ZT_TYPE IN_LIST zel_table_types)
    set(head ${zel_table_types})
    list(POP_BACK head last)
    list(JOIN head ", " head)
    message(FATAL_ERROR "zel_add_table(${target}): TYPE must be ${head} or ${last}")
  endif()
  cmake_path(ABSOLUTE_PATH ZT_UCM BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  cmake_path(ABSOLUTE_PATH ZT_OUTPUT BASE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  cmake_path(GET ZT_OUTPUT PARENT_PATH out_dir)
  set(name_args)
  if(DEFINED ZT_NAME AND NOT ZT_NAME STREQUAL "")
    set(name_args --name ${ZT_NAME})
  endif()
  add_custom_command(OUTPUT ${ZT_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND zel-mktable --type ${ZT_TYPE} ${name_args} -o ${ZT_OUTPUT} ${ZT_UCM}
    DEPENDS zel-mktable ${ZT_UCM}
    COMMENT "Compiling codeset table ${ZT_OUTPUT}"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${ZT_OUTPUT})
endfunction()
