pelquin_add_bench(surfaces SOURCES ${CMAKE_CURRENT_LIST_DIR}/surfaces.cpp DEPS pelquin_overlay pelquin_service Qt6::Widgets)
