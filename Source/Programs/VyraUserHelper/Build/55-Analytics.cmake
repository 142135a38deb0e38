# Analytics in the program: the HTTP request over libcurl, the publisher, identity values, the relay
# between helper processes and the analytics-proxy mode.
target_sources(VyraUserHelperCore PRIVATE
  Private/Application/HttpRequest.cpp
  Private/Application/AnalyticsIdentity.cpp
  Private/Application/AnalyticsPublisher.cpp
  Private/Application/AnalyticsRelay.cpp
  Private/Application/AnalyticsProxyMode.cpp
)
target_compile_definitions(VyraUserHelperCore PRIVATE VYRA_ANALYTICS_HOST="${VYRA_ANALYTICS_HOST}")
target_link_libraries(VyraUserHelperCore PUBLIC VyraUserHelperAnalyticsJson VyraCurl)

if(BUILD_TESTING)
  # JSON, the named events, forwarding, and the publisher's rules against a scripted factory.
  vyra_gtest(AnalyticsUnitTests SOURCES Tests/AnalyticsUnitTests.cpp LIBS VyraUserHelperCore VyraIPC)

  # Programs around the local HTTPS endpoint (Python, loopback) with fresh test certificates; the
  # endpoint lives as long as the test program. The test CA goes into the prefix's Root store.
  set(vyra_endpoint_dir "${PROJECT_SOURCE_DIR}/Source/Reference/AnalyticsEndpoint")
  function(vyra_endpoint_gtest target)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
    add_test(NAME ${target}
             COMMAND bash "${vyra_endpoint_dir}/with-endpoint.sh" "${CMAKE_CURRENT_BINARY_DIR}/${target}-endpoint"
                     "${VYRA_WINE_RUN}" "$<TARGET_FILE:${target}>" --gtest_color=no
             WORKING_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
    set_tests_properties(${target} PROPERTIES TIMEOUT ${ARG_TIMEOUT} FIXTURES_REQUIRED wine)
  endfunction()

  vyra_endpoint_gtest(AnalyticsEndpointTests SOURCES Tests/AnalyticsEndpointTests.cpp
                      LIBS VyraUserHelperCore VyraIPC crypt32 TIMEOUT 600)

  # The relay between processes: the proxy is the real program.
  add_executable(AnalyticsRelaySender Tests/AnalyticsRelaySender.cpp)
  target_link_libraries(AnalyticsRelaySender PRIVATE VyraUserHelperCore VyraIPC)
  target_link_options(AnalyticsRelaySender PRIVATE -municode)
  vyra_endpoint_gtest(AnalyticsRelayTests SOURCES Tests/AnalyticsRelayTests.cpp
                      LIBS VyraUserHelperCore VyraIPC crypt32 ole32 TIMEOUT 600)
  add_dependencies(AnalyticsRelayTests VyraUserHelper AnalyticsRelaySender VyraKV4)
  # Every helper writes the scheme's registry keys.
  set_tests_properties(AnalyticsRelayTests PROPERTIES RESOURCE_LOCK VyraUriSchemeKeys)
endif()

# ./vyra bench bench_analytics (tools/bench.sh runs it beside the local endpoint).
add_executable(bench_analytics Bench/AnalyticsBench.cpp)
target_link_libraries(bench_analytics PRIVATE VyraUserHelperCore VyraIPC crypt32)

if(BUILD_TESTING)
  # A game against the staged service "Vyra" beside the local endpoint: the Transient's events through
  # its proxy, the Singleton's own. Same locks as the other game tests.
  vyra_endpoint_gtest(UserHelperGameAnalyticsTests SOURCES Tests/GameAnalyticsTests.cpp
                      LIBS VyraUserHelperCore VyraIPC crypt32 ole32 TIMEOUT 600)
  add_dependencies(UserHelperGameAnalyticsTests VyraUserHelper VyraMainService VyraHost VyraKV4)
  set_tests_properties(UserHelperGameAnalyticsTests PROPERTIES RUN_SERIAL TRUE
                       RESOURCE_LOCK "VyraService;VyraMainServiceMain;WineServiceManager;VyraUriSchemeKeys")
endif()
