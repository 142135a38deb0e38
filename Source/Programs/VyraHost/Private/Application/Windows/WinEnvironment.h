#pragma once
// The host's environment variables.

#include <optional>
#include <string>

#include "VyraCommon/Log.h"

// Room for a variable's value, in UTF-16 units including the terminating NUL.
inline constexpr unsigned EnvironmentValueRoom = 1024;

// The value of Name, or nothing when it is not set. A value that needs more room than
// EnvironmentValueRoom is not used at all (logged): a cut path or argument list would run the wrong thing.
std::optional<std::string> ReadEnvironmentValue(ILogger& Logger, const wchar_t* Name);
