pelquin_add_bench(editor SOURCES ${CMAKE_CURRENT_LIST_DIR}/editor.cpp DEPS pelquin_editor pelquin_service Qt6::Widgets)
