pelquin_add_bench(display SOURCES ${CMAKE_CURRENT_LIST_DIR}/display.cpp DEPS pelquin_remote Qt6::Widgets)
