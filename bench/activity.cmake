pelquin_add_bench(activity
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/activity.cpp
            ${CMAKE_SOURCE_DIR}/tests/common/AccountBackendStandIn.cpp
            ${CMAKE_SOURCE_DIR}/tests/common/AccountBackendStandIn.h
    DEPS pelquin_account Qt6::Network)
