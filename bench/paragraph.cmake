pelquin_add_bench(paragraph SOURCES ${CMAKE_CURRENT_LIST_DIR}/paragraph.cpp DEPS pelquin_editor pelquin_service Qt6::Widgets)
