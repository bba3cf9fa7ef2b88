# test_cxx converts with the built tables.
if(TARGET zel_tables)
  add_dependencies(test_cxx zel_tables)
endif()
