# test_streams refuses push-back on demand: ungetc is routed through the
# wrapper in refuse_ungetc.cpp, which forwards to the C library unless a test
# arms it.  It also reads the sample texts with the shipped SHIFTJIS and
# CP930 tables when they are built.
target_link_options(test_streams PRIVATE -Wl,--wrap=ungetc)
if(TARGET zel_tables)
  add_dependencies(test_streams zel_tables)
  target_compile_definitions(test_streams PRIVATE ZEL_HAVE_TABLES=1)
endif()
