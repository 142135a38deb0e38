// Fuzz target for the UTF-8 <-> UTF-16 conversion (text that peers send and the system returns). On
// every input:
// - as UTF-8: where glibc's iconv accepts the bytes, the result is iconv's UTF-16 and converts back to
//   the same bytes; where iconv refuses them, the result holds a '?'; it never has more units than
//   the input has bytes;
// - as UTF-16 (byte pairs, little-endian): the result is that of the documented rules written out
//   plainly (pairs joined, a high surrogate before anything but a low one gives one '?' for both, lone
//   surrogates give nothing), and well-formed text converts back to the same units.
// fuzz-sources: ../Private/VyraCommon/UTF.cpp FuzzPanic.cpp
// fuzz-includes: ../Public
// fuzz-args: -max_len=1024

#include "VyraCommon/Check.h"
#include "IconvOracle.h"
#include "VyraCommon/UTF.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
    void Check(bool bCondition, const char* What)
    {
        if (!bCondition)
        {
            std::fprintf(stderr, "utf: %s\n", What);
            std::abort();
        }
    }

    void AppendUtf8(std::string& Out, uint32_t Code)
    {
        if (Code < 0x80)
        {
            Out += static_cast<char>(Code);
        }
        else if (Code < 0x800)
        {
            Out += static_cast<char>(0xC0 | Code >> 6), Out += static_cast<char>(0x80 | (Code & 0x3F));
        }
        else if (Code < 0x10000)
        {
            Out += static_cast<char>(0xE0 | Code >> 12), Out += static_cast<char>(0x80 | (Code >> 6 & 0x3F));
            Out += static_cast<char>(0x80 | (Code & 0x3F));
        }
        else
        {
            Out += static_cast<char>(0xF0 | Code >> 18), Out += static_cast<char>(0x80 | (Code >> 12 & 0x3F));
            Out += static_cast<char>(0x80 | (Code >> 6 & 0x3F)), Out += static_cast<char>(0x80 | (Code & 0x3F));
        }
    }

    bool IsHigh(wchar_t C) { return C >= 0xD800 && C <= 0xDBFF; }
    bool IsLow(wchar_t C) { return C >= 0xDC00 && C <= 0xDFFF; }

    // The documented UTF-16 rules; bWellFormed is cleared where one of them replaced or dropped a unit.
    std::string PlainUtf8(const std::wstring& Units, bool& bWellFormed)
    {
        std::string Out;
        bWellFormed = true;
        for (size_t At = 0; At < Units.size(); ++At)
        {
            const wchar_t C = Units[At];
            if (IsLow(C) || (IsHigh(C) && (At + 1 == Units.size() || IsHigh(Units[At + 1]))))
            {
                bWellFormed = false; // nothing for it
            }
            else if (IsHigh(C) && IsLow(Units[At + 1]))
            {
                AppendUtf8(Out, 0x10000 + ((static_cast<uint32_t>(C) - 0xD800) << 10) + (static_cast<uint32_t>(Units[At + 1]) - 0xDC00));
                ++At;
            }
            else if (IsHigh(C))
            {
                Out += '?';
                ++At;
                bWellFormed = false;
            }
            else
            {
                AppendUtf8(Out, static_cast<uint32_t>(C));
            }
        }
        return Out;
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    const std::string Bytes(reinterpret_cast<const char*>(Data), Size);
    const std::wstring Wide = Utf8ToUtf16(Bytes);
    Check(Wide.size() <= Bytes.size(), "more units than bytes");
    std::wstring Expected;
    if (IconvUtf16(Bytes, Expected))
    {
        Check(Wide == Expected, "valid UTF-8 decoded unlike iconv");
        Check(Utf16ToUtf8(Wide) == Bytes, "valid UTF-8 does not come back from UTF-16");
    }
    else
    {
        Check(Wide.find(L'?') != std::wstring::npos, "invalid UTF-8 without a '?'");
    }

    std::wstring Units;
    for (std::size_t At = 0; At + 1 < Size; At += 2)
    {
        Units.push_back(static_cast<wchar_t>(Data[At] | Data[At + 1] << 8));
    }
    bool bWellFormed = true;
    const std::string Narrow = Utf16ToUtf8(Units);
    Check(Narrow == PlainUtf8(Units, bWellFormed), "UTF-16 encoded unlike the documented rules");
    Check(!bWellFormed || Utf8ToUtf16(Narrow) == Units, "well-formed UTF-16 does not come back from UTF-8");
    return 0;
}
