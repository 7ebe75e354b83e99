pelquin_add_bench(wordcount SOURCES ${CMAKE_CURRENT_LIST_DIR}/wordcount.cpp DEPS pelquin_core)
