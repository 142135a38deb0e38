#pragma once
// Text helpers of the user helper that never touch Win32: searching a command line outside double
// quotes, its switches and values, GUID text, and the UTF-8 encoding of one code point.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace StringHelper
{
    // Position of the first occurrence of Word in Text that starts outside double-quoted stretches
    // (every '"' toggles the quoted state); nothing for an empty Word or Text.
    std::optional<std::size_t> StrFind(std::wstring_view Text, std::wstring_view Word, bool bCaseSensitive);

    // Writes the UTF-8 bytes of CodePoint into Out and returns how many: 1 below 0x80, 2 below 0x800,
    // 3 up to 0xFFFD, 4 from 0x10000 to 0x10FFFF. Surrogates, 0xFFFE, 0xFFFF and anything above
    // 0x10FFFF give 0 bytes.
    int EncodeCharacterUTF8(std::uint32_t CodePoint, char (&Out)[4]);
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

using FGuidBytes = std::array<std::uint8_t, 16>;

// The 16 bytes in order, two upper-case hexadecimal digits each. Style 0 (and above 4): 32 digits;
// 1: in braces; 2: groups 8-4-4-4-12 joined by hyphens; 3: groups in braces; 4: groups in parentheses.
std::wstring FormatGuid(const FGuidBytes& Guid, int Style);
