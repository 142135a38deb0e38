# URI parser unit of the user helper: URIParser and PercentDecode. Portable code, also built natively
# by tools/fuzz.sh for the differential fuzz target against the regular expressions it replaces.
add_library(VyraUserHelperURIParser STATIC Private/Application/URIParser.cpp)
target_include_directories(VyraUserHelperURIParser PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/Private")

if(BUILD_TESTING)
  vyra_gtest(URIParserTests SOURCES Tests/URIParserTests.cpp LIBS VyraUserHelperURIParser)
  target_include_directories(URIParserTests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/Fuzz")

  # The fuzz targets' saved corpus, replayed once by the native sanitizer build (no Wine needed).
  add_test(NAME URIParserFuzzReplay
           COMMAND bash "${PROJECT_SOURCE_DIR}/tools/fuzz.sh" replay URIParserFuzz PercentDecodeFuzz)
  set_tests_properties(URIParserFuzzReplay PROPERTIES TIMEOUT 900)
endif()
