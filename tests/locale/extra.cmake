# The locale tests watch the library's allocations and existence checks:
# malloc, calloc, free and access are routed through the wrappers in
# hooks.cpp, which forward to the C library unless a test arms them.
target_link_options(test_locale PRIVATE
  -Wl,--wrap=malloc -Wl,--wrap=calloc -Wl,--wrap=free -Wl,--wrap=access)
