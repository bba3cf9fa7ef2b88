# The codeset table fixtures: the hand-made UCM files of tests/fixtures/,
# compiled with zel-mktable into ${PROJECT_BINARY_DIR}/tests/fixtures/<NAME>
# (ZEL_FIXTURE_DIR "/FIXSBCS" in a test, or ZEL_BINARY_DIR
# "/tests/fixtures/FIXSBCS"; setting ZELDIR to ZEL_FIXTURE_DIR lets
# zel_cs_new("FIXSBCS") find them by name).  Every test
# executable links zel_test_support, which depends on zel_fixtures, so the
# tables exist before any test runs.
#
#   FIXSBCS        type 1   fix_sbcs.ucm          ASCII single-byte
#   FIXEBCDIC      type 8   fix_ebcdic.ucm        EBCDIC single-byte (037 based)
#   FIXDBCS        type 2   fix_dbcs.ucm          ASCII double-byte (Shift_JIS shaped)
#   FIXMBCS        type 3   fix_mbcs.ucm          ASCII multi-byte, 2 and 3 bytes (EUC-JP shaped)
#   FIXMBCS4       type 3   fix_mbcs4.ucm         ASCII multi-byte, 2 and 4 bytes (EUC-TW shaped)
#   FIXEBCDICDBCS  type 4   fix_ebcdic_dbcs.ucm   stateful EBCDIC double-byte
#   FIXEBCDIC930   type 4   fix_ebcdic930.ucm     stateful EBCDIC, katakana at the small letters
#   FIXGB18030     type 10  fix_gb18030.ucm       a part of GB18030
set(ZEL_FIXTURE_DIR ${PROJECT_BINARY_DIR}/tests/fixtures)
set(zel_fixture_list
  "FIXSBCS 1 fix_sbcs.ucm"
  "FIXEBCDIC 8 fix_ebcdic.ucm"
  "FIXDBCS 2 fix_dbcs.ucm"
  "FIXMBCS 3 fix_mbcs.ucm"
  "FIXMBCS4 3 fix_mbcs4.ucm"
  "FIXEBCDICDBCS 4 fix_ebcdic_dbcs.ucm"
  "FIXEBCDIC930 4 fix_ebcdic930.ucm"
  "FIXGB18030 10 fix_gb18030.ucm")
add_custom_target(zel_fixtures)
foreach(entry IN LISTS zel_fixture_list)
  separate_arguments(parts UNIX_COMMAND "${entry}")
  list(GET parts 0 fixture_name)
  list(GET parts 1 fixture_type)
  list(GET parts 2 fixture_ucm)
  zel_add_table(zel_fixture_${fixture_name}
    UCM ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/${fixture_ucm}
    TYPE ${fixture_type}
    OUTPUT ${ZEL_FIXTURE_DIR}/${fixture_name})
  add_dependencies(zel_fixtures zel_fixture_${fixture_name})
endforeach()
add_dependencies(zel_test_support zel_fixtures)
target_compile_definitions(zel_test_support PUBLIC ZEL_FIXTURE_DIR="${ZEL_FIXTURE_DIR}")
