# From exec to the first window: the program and a bare Qt window on a
# private X server (bench/startup.cpp).
find_package(PkgConfig REQUIRED)
pkg_check_modules(XCB_DAMAGE REQUIRED IMPORTED_TARGET xcb xcb-damage)
add_executable(bare_window ${CMAKE_CURRENT_LIST_DIR}/startup/BareWindow.cpp)
target_link_libraries(bare_window PRIVATE Qt6::Widgets)
set_target_properties(bare_window PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
pelquin_add_bench(startup SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup.cpp DEPS pelquin_platform PkgConfig::XCB_DAMAGE Qt6::Core)
target_compile_definitions(bench_startup PRIVATE PELQUIN_EXECUTABLE="$<TARGET_FILE:pelquin>"
                                                 BARE_WINDOW_EXECUTABLE="$<TARGET_FILE:bare_window>")
add_dependencies(bench_startup pelquin bare_window)
