# Test plumbing: GoogleTest built from Debian's source with the cross toolchain, one CTest entry per
# test program, and a Wine server kept up for the whole run by a CTest fixture.

set(VYRA_WINE_RUN "${CMAKE_CURRENT_LIST_DIR}/wine-run")

if(BUILD_TESTING)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)

  add_test(NAME wine.start COMMAND "${VYRA_WINE_RUN}" --start)
  add_test(NAME wine.stop COMMAND "${VYRA_WINE_RUN}" --stop)
  set_tests_properties(wine.start PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
  set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine)
endif()

# vyra_test(NAME <test> [COMMAND <program-or-target> args...] [TIMEOUT s])
# Registers a test that runs under Wine with the shared server up.
function(vyra_test)
  cmake_parse_arguments(ARG "" "NAME;TIMEOUT" "COMMAND" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_test(NAME ${ARG_NAME} COMMAND ${ARG_COMMAND} WORKING_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
  set_tests_properties(${ARG_NAME} PROPERTIES FIXTURES_REQUIRED wine TIMEOUT ${ARG_TIMEOUT})
endfunction()

# vyra_gtest(<target> SOURCES ... [LIBS ...] [TIMEOUT s])
# Builds a GoogleTest program and registers it as one test (one Wine start per program, not per case).
function(vyra_gtest target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  set(timeout_arg)
  if(ARG_TIMEOUT)
    set(timeout_arg TIMEOUT ${ARG_TIMEOUT})
  endif()
  vyra_test(NAME ${target} COMMAND ${target} --gtest_color=no ${timeout_arg})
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
