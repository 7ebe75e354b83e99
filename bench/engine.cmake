pelquin_add_bench(engine SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine.cpp DEPS pelquin_transcription Qt6::Core)
