#pragma once
// The user helper's one UTF-8/UTF-16 converter. Portable: no Win32, so the parser and the log that
// use it can be built natively for the sanitizers and fuzzers too.
//
// One rule for bad input, in both directions: every ill-formed sequence becomes one U+FFFD and the
// conversion goes on with the next unit. In UTF-8 a sequence is a lead byte and the continuation bytes
// that follow it, up to the length the lead announces; a continuation byte without a lead, a byte
// that leads nothing (0xF8-0xFF), a sequence cut short (a new lead or the end comes first), an overlong
// form, an encoded surrogate and anything above U+10FFFF are ill-formed. In UTF-16 a surrogate that is
// not half of a pair is ill-formed. Nothing is ever dropped silently, and the output never holds
// anything the other direction would refuse.

#include <cstdint>
#include <string>
#include <string_view>

namespace StringHelper
{
    inline constexpr wchar_t ReplacementCharacter = 0xFFFD;

    // Writes the UTF-8 bytes of CodePoint into Out and returns how many: 1 below 0x80, 2 below 0x800,
    // 3 up to 0xFFFD, 4 from 0x10000 to 0x10FFFF. Surrogates, 0xFFFE, 0xFFFF and anything above
    // 0x10FFFF give 0 bytes.
    int EncodeCharacterUTF8(std::uint32_t CodePoint, char (&Out)[4]);

    // Appends the bytes EncodeCharacterUTF8 gives; returns false (and appends nothing) when it gives none.
    bool AppendCharacterUTF8(std::uint32_t CodePoint, std::string& Out);

    // UTF-8 to UTF-16 (one wchar_t per code unit), by the rule above.
    std::wstring Utf8ToUtf16(std::string_view Utf8);

    // UTF-16 to UTF-8, by the rule above. U+FFFE and U+FFFF, which the character encoder refuses, are
    // replaced like an unpaired surrogate.
    std::string Utf16ToUtf8(std::wstring_view Utf16);
} // namespace StringHelper
