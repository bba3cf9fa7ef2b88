# test_tables reads the built tables and aliases (ZEL_TABLE_DIR, the build
# tree's share/zel) and the manifest, so it is built after them.
if(TARGET zel_tables)
  add_dependencies(test_tables zel_tables)
  target_compile_definitions(test_tables PRIVATE ZEL_HAVE_TABLES=1)
endif()
# The per-table tests are instantiated from the manifest when the executable
# runs: relinking on a manifest change makes CTest list them anew.
set_property(TARGET test_tables APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/tables/codesets.tsv)
