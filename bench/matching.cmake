pelquin_add_bench(matching SOURCES ${CMAKE_CURRENT_LIST_DIR}/matching.cpp DEPS pelquin_voice)
