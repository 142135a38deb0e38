# 64-bit Windows through mingw-w64 (posix thread model). Used to run the tests on machines whose
# kernel cannot execute 32-bit programs, which Wine needs for 32-bit Windows programs.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(VYRA_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
