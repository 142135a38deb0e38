set(VYRA_ANALYTICS_HOST "analytics.tand.invalid" CACHE STRING "host[:port] of the analytics endpoint; the environment variable VYRA_ANALYTICS_HOST replaces it at run time")
# Analytics libraries: RapidJSON (set up by the top-level CMakeLists.txt), and static
# libcurl with OpenSSL, built once per machine by tools/deps/curl-openssl.sh (run from tools/setup.sh).
execute_process(COMMAND bash "${PROJECT_SOURCE_DIR}/tools/deps/curl-openssl.sh" --prefix "${VYRA_MINGW_TRIPLE}"
                OUTPUT_VARIABLE vyra_curl_prefix OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
if(NOT EXISTS "${vyra_curl_prefix}/lib/libcurl.a")
  message(FATAL_ERROR "libcurl and OpenSSL are not built for ${VYRA_MINGW_TRIPLE} (${vyra_curl_prefix}): "
                      "run tools/setup.sh")
endif()
add_library(VyraCurl INTERFACE)
target_include_directories(VyraCurl SYSTEM INTERFACE "${vyra_curl_prefix}/include")
target_compile_definitions(VyraCurl INTERFACE CURL_STATICLIB)
target_link_libraries(VyraCurl INTERFACE "${vyra_curl_prefix}/lib/libcurl.a" "${vyra_curl_prefix}/lib/libssl.a"
                      "${vyra_curl_prefix}/lib/libcrypto.a" ws2_32 crypt32 bcrypt)
set(VYRA_CURL_PREFIX "${vyra_curl_prefix}" CACHE INTERNAL "")

# The event model and its JSON: portable, also built natively for fuzzing.
add_library(VyraUserHelperAnalyticsJson STATIC Private/Application/Analytics.cpp)
target_include_directories(VyraUserHelperAnalyticsJson PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/Private")
target_link_libraries(VyraUserHelperAnalyticsJson PUBLIC VyraRapidJSON VyraUserHelperLog)
