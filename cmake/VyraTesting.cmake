# Test plumbing: GoogleTest built from Debian's source with the cross toolchain, one CTest entry per
# test program, and a Wine server kept up for the whole run by a CTest fixture.

set(VYRA_WINE_RUN "${CMAKE_CURRENT_LIST_DIR}/wine-run")
set(VYRA_DISPLAY_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/display")
# Where the display fixture keeps its state; a test on the display reads $VYRA_DISPLAY_DIR.
set(VYRA_DISPLAY_DIR "${CMAKE_BINARY_DIR}/display")

if(BUILD_TESTING)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)

  add_test(NAME wine.start COMMAND "${VYRA_WINE_RUN}" --start)
  add_test(NAME wine.stop COMMAND "${VYRA_WINE_RUN}" --stop)
  set_tests_properties(wine.start PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
  set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine)

  # A display (Xvfb + openbox) with a Wine prefix of its own, started only when a test asks for it.
  add_test(NAME display.start COMMAND "${VYRA_DISPLAY_SCRIPT}" --start "${VYRA_DISPLAY_DIR}")
  add_test(NAME display.stop COMMAND "${VYRA_DISPLAY_SCRIPT}" --stop "${VYRA_DISPLAY_DIR}")
  set_tests_properties(display.start PROPERTIES FIXTURES_SETUP display TIMEOUT 300)
  set_tests_properties(display.stop PROPERTIES FIXTURES_CLEANUP display)
endif()

# vyra_display_test(<test>): the test runs on the display: its Windows programs (through wine-run)
# show their windows there, one display test at a time, and native tools find it with
# `cmake/display --env "$VYRA_DISPLAY_DIR"`.
# Appends, so the test keeps the fixtures, locks and variables set on it before this call.
function(vyra_display_test test)
  set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED display)
  set_property(TEST ${test} APPEND PROPERTY RESOURCE_LOCK display)
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "VYRA_DISPLAY_DIR=${VYRA_DISPLAY_DIR}")
endfunction()

# vyra_test(NAME <test> [COMMAND <program-or-target> args...] [TIMEOUT s] [DISPLAY])
# Registers a test that runs under Wine with the shared server up, or on the display (DISPLAY).
function(vyra_test)
  cmake_parse_arguments(ARG "DISPLAY" "NAME;TIMEOUT" "COMMAND" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_test(NAME ${ARG_NAME} COMMAND ${ARG_COMMAND} WORKING_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
  set_tests_properties(${ARG_NAME} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  if(ARG_DISPLAY)
    vyra_display_test(${ARG_NAME})
  else()
    set_tests_properties(${ARG_NAME} PROPERTIES FIXTURES_REQUIRED wine)
  endif()
endfunction()

# vyra_gtest(<target> SOURCES ... [LIBS ...] [TIMEOUT s] [DISPLAY])
# Builds a GoogleTest program and registers it as one test (one Wine start per program, not per case).
function(vyra_gtest target)
  cmake_parse_arguments(ARG "DISPLAY" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  set(timeout_arg)
  if(ARG_TIMEOUT)
    set(timeout_arg TIMEOUT ${ARG_TIMEOUT})
  endif()
  set(display_arg)
  if(ARG_DISPLAY)
    set(display_arg DISPLAY)
  endif()
  vyra_test(NAME ${target} COMMAND ${target} --gtest_color=no ${timeout_arg} ${display_arg})
endfunction()

# vyra_fuzz_replays(<module-dir>)
# One test per native fuzz target of the module (<module-dir>/Fuzz/<Name>Fuzz.cpp, or one folder deeper for a
# module of several components, as Source/Reference/MainService/Fuzz): tools/fuzz.sh builds
# it with the sanitizers (when stale) and runs every input of its saved corpus once. No Wine needed.
function(vyra_fuzz_replays dir)
  if(NOT BUILD_TESTING)
    return()
  endif()
  file(GLOB targets CONFIGURE_DEPENDS "${dir}/Fuzz/*Fuzz.cpp" "${dir}/*/Fuzz/*Fuzz.cpp")
  foreach(file IN LISTS targets)
    get_filename_component(name "${file}" NAME_WE)
    add_test(NAME FuzzReplay.${name} COMMAND bash "${PROJECT_SOURCE_DIR}/tools/fuzz.sh" replay ${name})
    set_tests_properties(FuzzReplay.${name} PROPERTIES TIMEOUT 600 LABELS fuzz)
  endforeach()
endfunction()
