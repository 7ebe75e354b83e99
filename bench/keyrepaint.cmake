# Key to repaint in the real program on an X server (bench/keyrepaint/run.sh);
# not a Google Benchmark: a tool that sends keys and watches the window.
find_package(PkgConfig REQUIRED)
pkg_check_modules(XCB_KEYS REQUIRED IMPORTED_TARGET xcb xcb-damage xcb-xtest)
add_executable(key_repaint ${CMAKE_CURRENT_LIST_DIR}/keyrepaint/KeyRepaint.cpp)
target_link_libraries(key_repaint PRIVATE PkgConfig::XCB_KEYS)
add_executable(plain_editor ${CMAKE_CURRENT_LIST_DIR}/keyrepaint/PlainEditor.cpp)
target_link_libraries(plain_editor PRIVATE Qt6::Widgets)
set_target_properties(key_repaint plain_editor PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
