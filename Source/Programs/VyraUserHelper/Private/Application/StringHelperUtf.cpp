/*
 * Converts between UTF-8 and UTF-16 by hand: EncodeCharacterUTF8 writes one code point as one to
 * four bytes, and AppendCharacterUTF8 appends that result to a string. Utf8ToUtf16 decodes lead
 * and continuation bytes, turning truncated, overlong, surrogate and out-of-range sequences into
 * ReplacementCharacter, and splits code points above 0xFFFF into surrogate pairs. Utf16ToUtf8
 * rejoins valid pairs and encodes each code point, replacing any that cannot be encoded.
 */
#include "Application/StringHelperUtf.h"

int StringHelper::EncodeCharacterUTF8(std::uint32_t CodePoint, char (&Out)[4])
{
    const auto Byte = [](std::uint32_t Value) { return static_cast<char>(static_cast<unsigned char>(Value)); };
    // Example: U+00E9 is below 0x800 and gives 0xC3 0xA9.
    if (CodePoint < 0x80)
    {
        Out[0] = Byte(CodePoint);
        return 1;
    }
    if (CodePoint < 0x800)
    {
        Out[0] = Byte(0xC0 | (CodePoint >> 6));
        Out[1] = Byte(0x80 | (CodePoint & 0x3F));
        return 2;
    }
    if (CodePoint < 0x10000)
    {
        // Surrogates and 0xFFFE and 0xFFFF give 0 bytes, as do values above 0x10FFFF.
        if ((CodePoint >= 0xD800 && CodePoint <= 0xDFFF) || CodePoint == 0xFFFE || CodePoint == 0xFFFF)
            return 0;
        Out[0] = Byte(0xE0 | (CodePoint >> 12));
        Out[1] = Byte(0x80 | ((CodePoint >> 6) & 0x3F));
        Out[2] = Byte(0x80 | (CodePoint & 0x3F));
        return 3;
    }
    if (CodePoint <= 0x10FFFF)
    {
        Out[0] = Byte(0xF0 | (CodePoint >> 18));
        Out[1] = Byte(0x80 | ((CodePoint >> 12) & 0x3F));
        Out[2] = Byte(0x80 | ((CodePoint >> 6) & 0x3F));
        Out[3] = Byte(0x80 | (CodePoint & 0x3F));
        return 4;
    }
    return 0;
}

bool StringHelper::AppendCharacterUTF8(std::uint32_t CodePoint, std::string& Out)
{
    char Bytes[4];
    const int Length = EncodeCharacterUTF8(CodePoint, Bytes);
    Out.append(Bytes, static_cast<std::size_t>(Length));
    // On failure nothing is appended, since Length is 0.
    return Length > 0;
}

std::wstring StringHelper::Utf8ToUtf16(std::string_view Utf8)
{
    // The smallest code point each length may carry; a smaller one is an overlong form, so C0 80
    // decodes to 0, which is below 0x80, and becomes a replacement.
    static constexpr std::uint32_t Smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    std::wstring Out;
    Out.reserve(Utf8.size());
    const std::size_t Size = Utf8.size();
    std::size_t At = 0;
    while (At < Size)
    {
        const auto Lead = static_cast<unsigned char>(Utf8[At]);
        if (Lead < 0x80)
        {
            Out.push_back(static_cast<wchar_t>(Lead));
            ++At;
            continue;
        }
        std::size_t Length = 0;
        std::uint32_t CodePoint = 0;
        if (Lead >= 0xC0 && Lead < 0xE0)
        {
            Length = 2;
            CodePoint = Lead & 0x1Fu;
        }
        else if (Lead >= 0xE0 && Lead < 0xF0)
        {
            Length = 3;
            CodePoint = Lead & 0x0Fu;
        }
        else if (Lead >= 0xF0 && Lead < 0xF8)
        {
            Length = 4;
            CodePoint = Lead & 0x07u;
        }
        else
        {
            Out.push_back(ReplacementCharacter); // a continuation byte without a lead, or no lead at all
            ++At;
            continue;
        }
        std::size_t Taken = 1;
        // Stops at the first byte that is not a continuation; that byte is not consumed and starts
        // the next character.
        while (Taken < Length && At + Taken < Size && (static_cast<unsigned char>(Utf8[At + Taken]) & 0xC0) == 0x80)
        {
            CodePoint = CodePoint << 6 | (static_cast<unsigned char>(Utf8[At + Taken]) & 0x3Fu);
            ++Taken;
        }
        // Example: E2 82 followed by 'A' consumes two bytes, emits one replacement, then decodes
        // 'A'.
        At += Taken;
        if (Taken < Length || CodePoint < Smallest[Length] || (CodePoint >= 0xD800 && CodePoint <= 0xDFFF) ||
            CodePoint > 0x10FFFF)
        {
            Out.push_back(ReplacementCharacter);
        }
        else if (CodePoint >= 0x10000)
        {
            // Example: U+1F600 less 0x10000 is 0xF600, giving 0xD83D and 0xDE00.
            CodePoint -= 0x10000;
            Out.push_back(static_cast<wchar_t>(0xD800 + (CodePoint >> 10)));
            Out.push_back(static_cast<wchar_t>(0xDC00 + (CodePoint & 0x3FF)));
        }
        else
        {
            Out.push_back(static_cast<wchar_t>(CodePoint));
        }
    }
    return Out;
}

std::string StringHelper::Utf16ToUtf8(std::wstring_view Utf16)
{
    std::string Out;
    Out.reserve(Utf16.size());
    for (std::size_t At = 0; At < Utf16.size(); ++At)
    {
        // wchar_t is 16 bits on Windows; elsewhere only the low 16 bits are code units.
        std::uint32_t CodePoint = static_cast<std::uint32_t>(Utf16[At]) & 0xFFFF;
        // A high surrogate with no low one after it, and any lone low surrogate, reach
        // AppendCharacterUTF8 unchanged, which refuses them, so a replacement is written.
        if (CodePoint >= 0xD800 && CodePoint <= 0xDBFF && At + 1 < Utf16.size())
        {
            const std::uint32_t Low = static_cast<std::uint32_t>(Utf16[At + 1]) & 0xFFFF;
            if (Low >= 0xDC00 && Low <= 0xDFFF)
            {
                // Example: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                CodePoint = 0x10000 + ((CodePoint - 0xD800) << 10) + (Low - 0xDC00);
                ++At;
            }
        }
        if (!AppendCharacterUTF8(CodePoint, Out))
            AppendCharacterUTF8(ReplacementCharacter, Out);
    }
    return Out;
}
