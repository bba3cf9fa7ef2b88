# test_threads starts threads of its own, and fresh processes of
# zel_first_use (tests/threads/first_use/), whose threads make the first
# calls into the library together.
find_package(Threads REQUIRED)
target_link_libraries(test_threads PRIVATE Threads::Threads)
add_executable(zel_first_use ${CMAKE_CURRENT_LIST_DIR}/first_use/main.cpp)
target_compile_options(zel_first_use PRIVATE ${ZEL_WARNINGS})
target_link_libraries(zel_first_use PRIVATE zel Threads::Threads)
add_dependencies(test_threads zel_first_use)
target_compile_definitions(test_threads PRIVATE ZEL_FIRST_USE="$<TARGET_FILE:zel_first_use>")
