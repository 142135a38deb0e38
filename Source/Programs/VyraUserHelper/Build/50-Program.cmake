# VyraUserHelper.exe: the entry, options, modes, main loop, exit codes and built-in self tests.

# Version texts reported in the log and crash reports.
set(VYRA_USERHELPER_VERSION "1.4.10")
if(NOT DEFINED VYRA_BUILD_VERSION)
  execute_process(COMMAND git rev-parse --short=6 HEAD WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
                  OUTPUT_VARIABLE vyra_revision OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT vyra_revision)
    set(vyra_revision "000000")
  endif()
  set(VYRA_BUILD_VERSION "${VYRA_USERHELPER_VERSION}-0+++vyra+Main-${vyra_revision}"
      CACHE STRING "Build version: product version, change number, branch and revision")
endif()

# VyraIPC is delay-loaded: it is bound at the first call into it, not at process start. 64-bit builds
# link a delay-load import library made by dlltool; binutils' 32-bit ones leave their address table
# without relocations, so 32-bit builds link generated stubs that bind through VyraDelayLoad::Bind.
find_program(VYRA_OBJDUMP NAMES ${VYRA_MINGW_TRIPLE}-objdump REQUIRED)
add_library(VyraIPCDelayed INTERFACE)
target_include_directories(VyraIPCDelayed INTERFACE $<TARGET_PROPERTY:VyraIPC,INTERFACE_INCLUDE_DIRECTORIES>)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(vyra_ipc_delay_stubs "${CMAKE_CURRENT_BINARY_DIR}/VyraIPCDelayStubs.cpp")
  add_custom_command(OUTPUT "${vyra_ipc_delay_stubs}"
    COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/Build/MakeDelayStubs.sh" "${VYRA_OBJDUMP}" "$<TARGET_FILE:VyraIPC>"
            "${vyra_ipc_delay_stubs}"
    DEPENDS VyraIPC "${CMAKE_CURRENT_SOURCE_DIR}/Build/MakeDelayStubs.sh"
    VERBATIM)
  add_library(VyraIPCDelayStubs STATIC "${vyra_ipc_delay_stubs}" Private/Application/Windows/DelayLoad.cpp)
  target_include_directories(VyraIPCDelayStubs PRIVATE Private)
  target_link_libraries(VyraIPCDelayed INTERFACE VyraIPCDelayStubs)
else()
  set(vyra_ipc_delay_lib "${CMAKE_CURRENT_BINARY_DIR}/libVyraIPC.delay.a")
  add_custom_command(OUTPUT "${vyra_ipc_delay_lib}"
    COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/Build/MakeDelayLib.sh" "${VYRA_OBJDUMP}" "${CMAKE_DLLTOOL}"
            "$<TARGET_FILE:VyraIPC>" "${vyra_ipc_delay_lib}"
    DEPENDS VyraIPC "${CMAKE_CURRENT_SOURCE_DIR}/Build/MakeDelayLib.sh"
    VERBATIM)
  add_custom_target(VyraIPCDelayLib DEPENDS "${vyra_ipc_delay_lib}")
  add_dependencies(VyraIPCDelayed VyraIPCDelayLib)
  # The helper's hook loads the DLL from the program's folder; it is compiled into each program.
  add_library(VyraIPCDelayLoader STATIC Private/Application/Windows/DelayLoad.cpp)
  target_include_directories(VyraIPCDelayLoader PUBLIC Private)
  target_sources(VyraIPCDelayed INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}/Private/Application/Windows/DelayLoadHook.cpp")
  target_link_libraries(VyraIPCDelayed INTERFACE VyraIPCDelayLoader "${vyra_ipc_delay_lib}" delayimp)
endif()

# Everything but the entry point, so that tests can link it too.
add_library(VyraUserHelperCore STATIC
  Private/Application/Application.cpp
  Private/Application/ClientAppRegistrar.cpp
  Private/Application/CommandLineProcessor.cpp
  Private/Application/Entry.cpp
  Private/Application/ExitCode.cpp
  Private/Application/ForwardMode.cpp
  Private/Application/StringHelper.cpp
  Private/Application/SystemInfo.cpp
  Private/Application/Ticker.cpp
  Private/Application/TransientMode.cpp
  Private/Application/UserHelperRouter.cpp
  Private/Application/WinPlatform.cpp
  Private/Application/Windows/WinApplicationTray.cpp
  Private/Test/EnsureSpec.cpp
  Private/Test/SelfTests.cpp
  Private/Test/URIParserSuite.cpp
)
target_include_directories(VyraUserHelperCore PUBLIC Private $<TARGET_PROPERTY:VyraIPC,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(VyraUserHelperCore PRIVATE
  VYRA_USERHELPER_VERSION=L"${VYRA_USERHELPER_VERSION}" VYRA_BUILD_VERSION=L"${VYRA_BUILD_VERSION}")
target_link_libraries(VyraUserHelperCore PUBLIC VyraUserHelperLog VyraUserHelperURIParser VyraUserHelperRegistry VyraKV4Binding ole32 advapi32)

add_executable(VyraUserHelper WIN32 Private/Application/Windows/WinMain.cpp)
target_link_libraries(VyraUserHelper PRIVATE VyraUserHelperCore VyraIPCDelayed)
target_link_options(VyraUserHelper PRIVATE -municode)

if(BUILD_TESTING)
  # The same program with a self-test seam: VYRA_TEST_FAILING_SUITES=n adds n suites that fail.
  add_executable(UserHelperSeamed WIN32 Private/Application/Windows/WinMain.cpp Tests/SelfTestSeam.cpp)
  target_link_libraries(UserHelperSeamed PRIVATE VyraUserHelperCore VyraIPCDelayed)
  target_link_options(UserHelperSeamed PRIVATE -municode)

  # Planted in a working directory as VyraIPC.dll by the process tests: loading it leaves a marker file.
  add_library(PlantedVyraIPC SHARED Tests/PlantedDll.cpp)
  set_target_properties(PlantedVyraIPC PROPERTIES PREFIX "")

  # Switches, GUID text, exit codes, the ticker and the self-test suites, in one process.
  vyra_gtest(VyraUserHelperUnitTests SOURCES Tests/StringHelperTests.cpp Tests/ApplicationTests.cpp
             LIBS VyraUserHelperCore VyraIPC)
  # The ensure suite runs against the core-services library; teardown removes the scheme's real keys.
  add_dependencies(VyraUserHelperUnitTests VyraKV4)
  set_tests_properties(VyraUserHelperUnitTests PROPERTIES RESOURCE_LOCK VyraUriSchemeKeys)

  # The Transient, the Singleton's supervision, registrar and command-line processor, the Forward, with
  # a scripted platform and both ends of each channel in one process. The Singleton serves the user's
  # forwarding channel: no other test may run a Singleton meanwhile.
  vyra_gtest(UserHelperModeUnitTests SOURCES Tests/ModeUnitTests.cpp LIBS VyraUserHelperCore VyraIPC TIMEOUT 600)
  set_tests_properties(UserHelperModeUnitTests PROPERTIES RESOURCE_LOCK "VyraMainServiceMain;VyraUriSchemeKeys")

  # Games against the real service "Vyra" (a staged VyraHost running the reference main service): the
  # Singleton starts and supervises it, Transients register through it. They own the service, the
  # public channel, the mode mutexes and the scheme's keys while they run.
  vyra_gtest(UserHelperGameTests SOURCES Tests/ModeProcessTests.cpp LIBS VyraIPC ole32 TIMEOUT 900)
  add_dependencies(UserHelperGameTests VyraUserHelper VyraMainService VyraHost VyraKV4)
  set_tests_properties(UserHelperGameTests PROPERTIES RUN_SERIAL TRUE
                       RESOURCE_LOCK "VyraService;VyraMainServiceMain;WineServiceManager;VyraUriSchemeKeys")

  # The program as other processes see it: modes and mutexes, exit codes, crashes, self tests.
  vyra_gtest(VyraUserHelperProcessTests SOURCES Tests/ProgramTests.cpp LIBS ole32 shell32 TIMEOUT 600)
  add_dependencies(VyraUserHelperProcessTests VyraUserHelper UserHelperSeamed VyraKV4 PlantedVyraIPC)
  # The mode mutexes have fixed names and every helper writes the scheme's registry keys: nothing else
  # may start helpers or change those keys meanwhile.
  set_tests_properties(VyraUserHelperProcessTests PROPERTIES RUN_SERIAL TRUE RESOURCE_LOCK VyraUriSchemeKeys)
endif()

if(BUILD_TESTING)
  # Benchmark: ./vyra bench bench_transient (a Transient against a no-op program start, service warm).
  add_executable(bench_transient Bench/BenchTransient.cpp)
  target_include_directories(bench_transient PRIVATE Tests)
  target_link_options(bench_transient PRIVATE -municode)
  target_link_libraries(bench_transient PRIVATE ole32)
  add_dependencies(bench_transient VyraUserHelper VyraMainService VyraHost VyraKV4 Game)
endif()
