# test_families reads the compiled fixtures and, when the build makes them,
# the shipped tables (ZEL_TABLE_DIR); ICU comes with zel_test_support.
add_dependencies(test_families zel_fixtures)
if(TARGET zel_tables)
  add_dependencies(test_families zel_tables)
  target_compile_definitions(test_families PRIVATE ZEL_HAVE_TABLES=1)
endif()
# The shipped-table tests are instantiated from the manifest when the
# executable runs: relinking on a manifest change makes CTest list them anew.
set_property(TARGET test_families APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/tables/codesets.tsv)
