# The Singleton's link to the main service: the IPC endpoint base, the postman and router, the
# command-line forwarding channel, launching programs for the main service, and the Singleton mode.
target_sources(VyraUserHelperCore PRIVATE
  Private/Application/IPCEndpoint.cpp
  Private/Application/MainServiceLink.cpp
  Private/Application/CommandLineForwarding.cpp
  Private/Application/Launch.cpp
  Private/Application/SingletonMode.cpp
)

if(BUILD_TESTING)
  # The endpoint's repeat limiter, the environment block and the crash relay's checks, in one process.
  vyra_gtest(UserHelperLinkUnitTests SOURCES Tests/LinkUnitTests.cpp LIBS VyraUserHelperCore VyraIPC)

  # Started by the main service in the launch tests: writes what it was started with to a file.
  add_executable(LaunchProbe Tests/LaunchProbe.cpp)
  target_link_options(LaunchProbe PRIVATE -municode)

  # A Singleton against the reference main service, both real processes, talked to over VyraIPC.
  vyra_gtest(UserHelperLinkTests SOURCES Tests/LinkTests.cpp LIBS VyraIPC ole32 TIMEOUT 600)
  target_include_directories(UserHelperLinkTests PRIVATE "${PROJECT_SOURCE_DIR}/Source/Reference/MainService/Tests")
  add_dependencies(UserHelperLinkTests VyraUserHelper VyraMainService VyraHost CtrlCSender LaunchProbe VyraKV4)
  # The service "Vyra", one public channel name, one singleton mutex, and every helper writes the
  # scheme's registry keys.
  set_tests_properties(UserHelperLinkTests PROPERTIES RUN_SERIAL TRUE
                       RESOURCE_LOCK "VyraService;VyraMainServiceMain;WineServiceManager;VyraUriSchemeKeys")
endif()
