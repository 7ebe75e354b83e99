pelquin_add_bench(transcribe SOURCES ${CMAKE_CURRENT_LIST_DIR}/transcribe.cpp DEPS pelquin_ctranscribe Qt6::Core)
