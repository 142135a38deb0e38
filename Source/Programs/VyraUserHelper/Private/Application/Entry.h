#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

// The whole run of the user helper from its entry: the core-services library, the crash guard, the
// mode decision with its mutex, the application, and the exit code.
std::uint32_t RunUserHelper(HINSTANCE Instance, std::wstring CommandLine);

// Exit code of a run ended by a structured exception: the entry's error for a crash.
inline constexpr std::uint32_t CrashedExitCode = 0x2004FFFF;
// Exception code under which a C++ exception that nothing caught reaches the crash reporter's filter
// (customer bit set, "VyC" and 1).
inline constexpr std::uint32_t UncaughtCppExceptionCode = 0xE0567943;
// Exit code when the application object could not be created.
inline constexpr std::uint32_t CreateFailedExitCode = 0x2000FFFF;
