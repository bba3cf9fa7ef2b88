# test_threads starts threads of its own.
find_package(Threads REQUIRED)
target_link_libraries(test_threads PRIVATE Threads::Threads)
