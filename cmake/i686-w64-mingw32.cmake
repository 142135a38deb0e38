# 32-bit Windows through mingw-w64 (posix thread model): the architecture the modules ship for.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(VYRA_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
