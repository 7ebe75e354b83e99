pelquin_add_bench(reading SOURCES ${CMAKE_CURRENT_LIST_DIR}/reading.cpp DEPS pelquin_overlay pelquin_reading Qt6::Widgets)
