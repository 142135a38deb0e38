#pragma once
// Starting a program for the main service: its command line and the environment block it gets.
// The text functions are portable; LaunchApplication (in Launch.cpp) is the Windows call.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

// Extra variables requested for a launch, ordered by name (plain code-unit order).
using FExtraEnvironment = std::map<std::wstring, std::wstring>;

// Adds Name=Value unless a variable of that name (compared without regard to case, as Windows
// compares them) is present already: the first value of a request wins. A name that is empty or
// holds '=' is refused (it would change the meaning of the block); returns whether it was added.
bool AddExtraVariable(FExtraEnvironment& Extra, const std::wstring& Name, const std::wstring& Value);

// Whether two variable names are the same to Windows (case-insensitive).
bool IsSameVariableName(std::wstring_view A, std::wstring_view B);

// The block handed to CreateProcessW: every inherited entry (NUL-separated, ending in an empty entry,
// as GetEnvironmentStringsW gives it) in its order, except those an extra variable replaces, then the
// extra variables in map order as Name=Value, each ending in NUL, then one more NUL. Inherited
// entries that begin with '=' (the per-drive folders) are kept as they are.
std::wstring BuildEnvironmentBlock(const wchar_t* Inherited, const FExtraEnvironment& Extra);

// "\"<path>\" <arguments>", of any length: CreateProcessW enforces its own limit.
std::wstring BuildLaunchCommandLine(std::wstring_view ExePath, std::wstring_view Arguments);

// Starts ExePath as the logged-on user (the helper's own token) with the inherited environment plus
// Extra, in a new console, in the helper's working directory; does not wait for it. On success fills
// OutProcessId; on failure OutError is the Windows error and OutProcessId stays as it was.
bool LaunchApplication(const std::wstring& ExePath, const std::wstring& Arguments, const FExtraEnvironment& Extra,
                       std::uint32_t& OutProcessId, std::uint32_t& OutError);
