pelquin_add_bench(audio_input SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_input.cpp DEPS pelquin_platform pelquin_voice)
