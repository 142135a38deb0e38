# URI parser unit of the user helper: URIParser and PercentDecode. Portable code, also built natively
# by tools/fuzz.sh for the differential fuzz target against the regular expressions it replaces (its
# saved corpus is replayed by the FuzzReplay tests, see vyra_fuzz_replays).
add_library(VyraUserHelperURIParser STATIC Private/Application/URIParser.cpp)
target_include_directories(VyraUserHelperURIParser PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/Private")
target_link_libraries(VyraUserHelperURIParser PUBLIC VyraUserHelperText)

if(BUILD_TESTING)
  vyra_gtest(URIParserTests SOURCES Tests/URIParserTests.cpp LIBS VyraUserHelperURIParser)
  target_include_directories(URIParserTests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/Fuzz")
endif()
