# The user helper's log: lines to the debugger, standard output and the log file, the log file's name
# and retention, the IPC log hook, the crash callback, the console and the forced crash.
add_library(VyraUserHelperLog STATIC Private/Application/Log.cpp)
target_include_directories(VyraUserHelperLog PUBLIC Private)
target_link_libraries(VyraUserHelperLog PUBLIC VyraUserHelperText shell32 ole32 uuid)

if(BUILD_TESTING)
  # Second process of the log tests: races for a file name, is killed after a line, or crashes.
  add_executable(UserHelperLogTestPeer Tests/LogTestPeer.cpp)
  target_link_libraries(UserHelperLogTestPeer PRIVATE VyraUserHelperLog)

  vyra_gtest(VyraUserHelperLogTests SOURCES Tests/LogTests.cpp LIBS VyraUserHelperLog VyraIPC)
  add_dependencies(VyraUserHelperLogTests UserHelperLogTestPeer)
endif()
