pelquin_add_bench(idle SOURCES ${CMAKE_CURRENT_LIST_DIR}/idle.cpp DEPS pelquin_service Qt6::Widgets)
