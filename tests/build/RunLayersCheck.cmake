# Configures the source tree afresh in WORK with every target on (tests and
# benchmarks), has CMake write its dependency graph, and checks the layers.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${WORK}" -G Ninja -DPELQUIN_BUILD_TESTS=ON -DPELQUIN_BUILD_BENCH=ON
          "--graphviz=${WORK}/deps.dot"
  RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configuring for the graph failed:\n${errors}")
endif()
include("${CMAKE_CURRENT_LIST_DIR}/CheckLayers.cmake")
