# Helpers shared by every folder's CMakeLists.txt.
include(GoogleTest)

set(PELQUIN_WARNINGS -Wall -Wextra)
set(PELQUIN_PCH_HEADER ${CMAKE_CURRENT_LIST_DIR}/pelquin_pch.h)

# pelquin_checkout_source_url(<out>)
# The web page of the source checkout's "origin" remote, or empty: an https
# or http remote as it is without its user part (a token may sit there) and
# its ".git"; "git@host:owner/name.git" and "ssh://git@host/owner/name" as
# https://host/owner/name. Anything else (a local path, no git) gives empty.
function(pelquin_checkout_source_url out)
  set(url "")
  find_program(PELQUIN_GIT git)
  if(PELQUIN_GIT)
    execute_process(COMMAND ${PELQUIN_GIT} -C ${CMAKE_SOURCE_DIR} remote get-url origin
                    OUTPUT_VARIABLE remote OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
    if(NOT failed)
      if(remote MATCHES "^(https?)://([^/@]*@)?([^/@]+)/(.+)$")
        set(url "${CMAKE_MATCH_1}://${CMAKE_MATCH_3}/${CMAKE_MATCH_4}")
      elseif(remote MATCHES "^ssh://([^/@]*@)?([^/:@]+)(:[0-9]+)?/(.+)$")
        set(url "https://${CMAKE_MATCH_2}/${CMAKE_MATCH_4}")
      elseif(remote MATCHES "^[^/@:]+@([^/:]+):([^/].*)$")
        set(url "https://${CMAKE_MATCH_1}/${CMAKE_MATCH_2}")
      endif()
      string(REGEX REPLACE "\\.git/?$" "" url "${url}")
      if(NOT url MATCHES "^https?://[A-Za-z0-9.-]+(:[0-9]+)?/[A-Za-z0-9._~/%+-]+$")
        set(url "")
      endif()
    endif()
  endif()
  set(${out} "${url}" PARENT_SCOPE)
endfunction()

# pelquin_add_library(<folder> [DEPS targets...] [EXCLUDE files...] [EXTRA_SOURCES files...])
# Builds every .cpp/.c in src/<folder> into the static library pelquin_<folder>,
# the folder's one target. EXCLUDE only keeps an executable's entry point out.
function(pelquin_add_library folder)
  cmake_parse_arguments(ARG "NO_PCH" "" "DEPS;EXCLUDE;EXTRA_SOURCES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp
       ${CMAKE_SOURCE_DIR}/src/${folder}/*.c
       ${CMAKE_SOURCE_DIR}/src/${folder}/*.h)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "/${ex}$")
  endforeach()
  set(target pelquin_${folder})
  set(compiled ${sources} ${ARG_EXTRA_SOURCES})
  list(FILTER compiled INCLUDE REGEX "\\.(cpp|c|qrc)$")
  if(NOT compiled)
    # A folder with headers only (or nothing yet) is an interface target.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${target} STATIC ${sources} ${ARG_EXTRA_SOURCES})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${PELQUIN_WARNINGS}>)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  if(NOT ARG_NO_PCH)
    target_link_libraries(${target} PUBLIC Qt6::Core)
    target_precompile_headers(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${PELQUIN_PCH_HEADER}>)
  endif()
endfunction()

# pelquin_add_tests(<folder> [DEPS targets...] [SOURCES files...] [TIMEOUT s] [LABELS extra...])
# One test executable per folder (test_<folder>) from tests/<folder>/*.cpp unless
# SOURCES is given; every GoogleTest case becomes a CTest test labelled <folder>.
# REALTIME marks tests that play recorded speech at its own pace: they run with
# nothing else beside them, so a busy machine cannot make them fall behind.
function(pelquin_add_tests folder)
  cmake_parse_arguments(ARG "REALTIME" "TIMEOUT;NAME" "DEPS;SOURCES;LABELS" ${ARGN})
  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  endif()
  list(FILTER sources INCLUDE REGEX "\\.(cpp|h)$")
  if(NOT sources)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(ARG_NAME)
    set(target ${ARG_NAME})
  else()
    set(target test_${folder})
  endif()
  add_executable(${target} ${sources})
  target_compile_options(${target} PRIVATE ${PELQUIN_WARNINGS})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  # Tests of a logic folder run without widgets, as the folder itself does.
  if(folder IN_LIST PELQUIN_LOGIC_FOLDERS)
    target_link_libraries(${target} PRIVATE pelquin_testmain ${ARG_DEPS})
  else()
    target_link_libraries(${target} PRIVATE pelquin_testmain_widgets ${ARG_DEPS})
  endif()
  target_compile_definitions(${target} PRIVATE
      PELQUIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      PELQUIN_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures"
      PELQUIN_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # The launcher sets the test environment for discovery and for every run.
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR ${PELQUIN_TEST_LAUNCHER})
  set(serial FALSE)
  if(ARG_REALTIME)
    set(serial TRUE)
  endif()
  if(ARG_LABELS)
    # gtest_discover_tests flattens list-valued properties, so executables
    # with more than one label run as one CTest test each.
    add_test(NAME ${target} COMMAND ${PELQUIN_TEST_LAUNCHER} $<TARGET_FILE:${target}>)
    set_tests_properties(${target} PROPERTIES LABELS "${folder};${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT}
                                               RUN_SERIAL ${serial})
  else()
    gtest_discover_tests(${target}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS ${folder} TIMEOUT ${ARG_TIMEOUT} RUN_SERIAL ${serial})
  endif()
endfunction()

# pelquin_add_bench(<topic> SOURCES files... DEPS targets...)
function(pelquin_add_bench topic)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  add_executable(bench_${topic} ${ARG_SOURCES})
  target_compile_options(bench_${topic} PRIVATE ${PELQUIN_WARNINGS})
  target_include_directories(bench_${topic} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(bench_${topic} PRIVATE benchmark::benchmark ${ARG_DEPS})
  target_compile_definitions(bench_${topic} PRIVATE PELQUIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endfunction()
