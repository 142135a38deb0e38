// Fuzz target for PercentDecode. Each input byte is written as a "%XX" escape, so the decoder sees
// every byte sequence; where glibc's iconv accepts the bytes as UTF-8 the result must be iconv's
// UTF-16, and where iconv refuses them the result must carry a U+FFFD. The same input is also decoded
// raw (bytes as units, "%" and "u" included) to exercise the escape scanner itself.
// fuzz-sources: ../Private/Application/URIParser.cpp ../Private/Application/StringHelperUtf.cpp
// fuzz-includes: ../Private ../../../Libs/VyraCommon/Fuzz

#include "Application/URIParser.h"
#include "IconvOracle.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
    // Every unit pair is a well-formed surrogate pair; no lone surrogates.
    bool IsWellFormedUtf16(const std::wstring& Text)
    {
        for (size_t At = 0; At < Text.size(); ++At)
        {
            const wchar_t C = Text[At];
            if (C > 0xFFFF)
            {
                return false;
            }
            if (C >= 0xD800 && C <= 0xDBFF)
            {
                if (At + 1 >= Text.size() || Text[At + 1] < 0xDC00 || Text[At + 1] > 0xDFFF)
                {
                    return false;
                }
                ++At;
            }
            else if (C >= 0xDC00 && C <= 0xDFFF)
            {
                return false;
            }
        }
        return true;
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    static const char Hex[] = "0123456789abcdef";
    const std::string Bytes(reinterpret_cast<const char*>(Data), Size);
    std::wstring Escaped;
    for (const uint8_t B : Bytes)
    {
        Escaped += L'%';
        Escaped += static_cast<wchar_t>(Hex[B >> 4]);
        Escaped += static_cast<wchar_t>(Hex[B & 15]);
    }
    const std::wstring Decoded = PercentDecode(Escaped);
    if (!IsWellFormedUtf16(Decoded))
    {
        std::fprintf(stderr, "PercentDecode made ill-formed UTF-16\n");
        std::abort();
    }
    std::u16string Expected;
    if (IconvUtf16(Bytes, Expected))
    {
        if (std::u16string(Decoded.begin(), Decoded.end()) != Expected)
        {
            std::fprintf(stderr, "PercentDecode differs from iconv on valid UTF-8\n");
            std::abort();
        }
    }
    else if (Decoded.find(L'\uFFFD') == std::wstring::npos)
    {
        std::fprintf(stderr, "PercentDecode accepted bytes iconv refuses\n");
        std::abort();
    }

    const std::wstring Raw(Bytes.begin(), Bytes.end());
    if (!IsWellFormedUtf16(PercentDecode(Raw)))
    {
        std::fprintf(stderr, "PercentDecode of raw text made ill-formed UTF-16\n");
        std::abort();
    }
    return 0;
}
