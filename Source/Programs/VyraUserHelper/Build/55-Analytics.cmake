# Analytics: the event model and its JSON, the HTTP publisher over libcurl, the relay between helper
# processes and the analytics-proxy mode, added to the program's core.
target_sources(VyraUserHelperCore PRIVATE
  Private/Application/Analytics.cpp
  Private/Application/AnalyticsRelay.cpp
)
