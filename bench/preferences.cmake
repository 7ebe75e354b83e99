pelquin_add_bench(preferences SOURCES ${CMAKE_CURRENT_LIST_DIR}/preferences.cpp DEPS pelquin_preferences Qt6::Widgets)
