pelquin_add_bench(dictation SOURCES ${CMAKE_CURRENT_LIST_DIR}/dictation.cpp DEPS pelquin_editor Qt6::Widgets)
