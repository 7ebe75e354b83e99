# The real program started by a link, timed by its own log.
pelquin_add_bench(following_link SOURCES ${CMAKE_CURRENT_LIST_DIR}/following_link.cpp DEPS pelquin_platform)
target_compile_definitions(bench_following_link PRIVATE PELQUIN_EXECUTABLE="$<TARGET_FILE:pelquin>")
add_dependencies(bench_following_link pelquin)
