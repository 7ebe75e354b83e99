pelquin_add_bench(following SOURCES ${CMAKE_CURRENT_LIST_DIR}/following.cpp DEPS pelquin_voice)
