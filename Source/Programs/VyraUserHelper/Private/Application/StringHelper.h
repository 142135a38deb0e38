#pragma once
// Text helpers of the user helper that never touch Win32: searching a command line outside double
// quotes, its switches and values, links of the scheme on a command line, and GUID text.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Application/StringHelperUtf.h"

namespace StringHelper
{
    // Position of the first occurrence of Word in Text that starts outside double-quoted stretches
    // (every '"' toggles the quoted state); nothing for an empty Word or Text.
    std::optional<std::size_t> StrFind(std::wstring_view Text, std::wstring_view Word, bool bCaseSensitive);

} // namespace StringHelper

// True when some occurrence of Word outside double quotes is written as a switch: two hyphens right
// before it, those at the start of the line or after white space, and the end of the line or white
// space right after it. "--singleton" and "a --SINGLETON b" have the switch "singleton"; "x--singleton",
// "--singletons" and "\"--singleton\"" do not.
bool HasSwitch(std::wstring_view CommandLine, std::wstring_view Word, bool bCaseSensitive);

// The value of "Name=value": the first occurrence of Name outside double quotes must be followed by
// '='. A value in double quotes runs to the closing quote (none: no value); otherwise it ends at a tab,
// line feed, carriage return or space. Values are cut at 4095 characters. False when the name is
// missing, not followed by '=', or its value is empty.
bool GetSwitchValue(std::wstring_view CommandLine, std::wstring_view Name, std::wstring& OutValue,
                    bool bCaseSensitive);

// The link scheme the helper is registered for; a link is "com.tand.vyra:" and what follows.
inline constexpr std::wstring_view LinkScheme = L"com.tand.vyra:";

// True when Arguments (the command line after the program name) is a link of the scheme: after
// white space and at most one double quote it begins with the scheme, in any case. The shell starts
// the helper that way for a link, and everything after the scheme is written by whoever made the link.
bool IsSchemeLinkCommandLine(std::wstring_view Arguments);

// The link of such a command line as one double-quoted argument that carries no switch and no value:
// the quote the registration puts around it is taken off, and every white-space or control
// character, '"', '\\', and a '-' right after another '-' are percent-encoded (UTF-8), which leaves the
// link's meaning as it was. HasSwitch, GetSwitchValue and the "--log" substring find nothing in it.
std::wstring MakeLinkCommandLineInert(std::wstring_view Arguments);

using FGuidBytes = std::array<std::uint8_t, 16>;

// The 16 bytes in order, two upper-case hexadecimal digits each. Style 0 (and above 4): 32 digits;
// 1: in braces; 2: groups 8-4-4-4-12 joined by hyphens; 3: groups in braces; 4: groups in parentheses.
std::wstring FormatGuid(const FGuidBytes& Guid, int Style);
