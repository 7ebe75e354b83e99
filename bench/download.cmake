pelquin_add_bench(download
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/download.cpp
            ${CMAKE_SOURCE_DIR}/tests/common/HubStandIn.cpp
            ${CMAKE_SOURCE_DIR}/tests/common/HubStandIn.h
    DEPS pelquin_models Qt6::Network)
