pelquin_add_bench(dictation SOURCES ${CMAKE_CURRENT_LIST_DIR}/dictation.cpp DEPS pelquin_editorscreen Qt6::Widgets)
