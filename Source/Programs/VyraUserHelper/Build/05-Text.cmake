# Text unit of the user helper: the one UTF-8/UTF-16 converter every other unit uses. Portable code,
# also built natively by tools/fuzz.sh with the parser.
add_library(VyraUserHelperText STATIC Private/Application/StringHelperUtf.cpp)
target_include_directories(VyraUserHelperText PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/Private")
