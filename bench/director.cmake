pelquin_add_bench(director SOURCES ${CMAKE_CURRENT_LIST_DIR}/director.cpp DEPS pelquin_service Qt6::WebSockets Qt6::Test)
