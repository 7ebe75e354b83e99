pelquin_add_bench(recognizer SOURCES ${CMAKE_CURRENT_LIST_DIR}/recognizer.cpp DEPS pelquin_platform)
