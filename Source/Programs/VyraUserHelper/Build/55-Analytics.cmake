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
