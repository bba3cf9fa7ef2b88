# test_timefmt sets the process locale to fr_FR.ISO-8859-1 and finds its
# codeset table ISO88591 among the shipped tables (ZEL_TABLE_DIR), so it is
# built after them.  The allocations of the library are routed through the
# wrappers in alloc_hooks.cpp, which forward to the C library unless a test
# arms them.
target_link_options(test_timefmt PRIVATE
  -Wl,--wrap=malloc -Wl,--wrap=realloc -Wl,--wrap=free)
if(TARGET zel_tables)
  add_dependencies(test_timefmt zel_tables)
  target_compile_definitions(test_timefmt PRIVATE ZEL_HAVE_TABLES=1)
endif()
