pelquin_add_bench(editor SOURCES ${CMAKE_CURRENT_LIST_DIR}/editor.cpp DEPS pelquin_editor Qt6::Widgets)
