pelquin_add_bench(remote SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote.cpp DEPS pelquin_remote Qt6::WebSockets Qt6::Network Qt6::Test)
