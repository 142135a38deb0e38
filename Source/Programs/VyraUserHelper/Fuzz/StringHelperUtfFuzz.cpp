// Fuzz target for the user helper's one UTF-8/UTF-16 converter. The input read as UTF-8 must give
// iconv's UTF-16 where iconv accepts it and a U+FFFD where it does not; the input read as UTF-16 code
// units must give UTF-8 that iconv accepts and that reads back as the same units, with every unpaired
// surrogate and U+FFFE/U+FFFF replaced by U+FFFD.
// fuzz-sources: ../Private/Application/StringHelperUtf.cpp
// fuzz-includes: ../Private ../../../Libs/VyraCommon/Fuzz

#include "Application/StringHelperUtf.h"
#include "IconvOracle.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
    [[noreturn]] void Fail(const char* What)
    {
        std::fprintf(stderr, "%s\n", What);
        std::abort();
    }

    bool IsWellFormed(const std::wstring& Text)
    {
        for (std::size_t At = 0; At < Text.size(); ++At)
        {
            const std::uint32_t C = static_cast<std::uint32_t>(Text[At]);
            if (C > 0xFFFF || (C >= 0xDC00 && C <= 0xDFFF))
                return false;
            if (C >= 0xD800 && C <= 0xDBFF)
            {
                if (At + 1 >= Text.size() || Text[At + 1] < 0xDC00 || Text[At + 1] > 0xDFFF)
                    return false;
                ++At;
            }
        }
        return true;
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    const std::string Bytes(reinterpret_cast<const char*>(Data), Size);
    const std::wstring Wide = StringHelper::Utf8ToUtf16(Bytes);
    if (!IsWellFormed(Wide))
        Fail("Utf8ToUtf16 made ill-formed UTF-16");
    std::u16string Expected;
    if (IconvUtf16(Bytes, Expected))
    {
        if (std::u16string(Wide.begin(), Wide.end()) != Expected)
            Fail("Utf8ToUtf16 differs from iconv on valid UTF-8");
    }
    else if (Wide.find(StringHelper::ReplacementCharacter) == std::wstring::npos)
    {
        Fail("Utf8ToUtf16 accepted bytes iconv refuses");
    }

    // The same bytes as little-endian UTF-16 code units.
    std::wstring Units;
    for (std::size_t At = 0; At + 1 < Size; At += 2)
        Units.push_back(static_cast<wchar_t>(Data[At] | (Data[At + 1] << 8)));
    const std::string Utf8 = StringHelper::Utf16ToUtf8(Units);
    std::u16string Back;
    if (!IconvUtf16(Utf8, Back))
        Fail("Utf16ToUtf8 made UTF-8 that iconv refuses");
    std::u16string Repaired;
    for (std::size_t At = 0; At < Units.size(); ++At)
    {
        const char16_t C = static_cast<char16_t>(Units[At]);
        if (C >= 0xD800 && C <= 0xDBFF && At + 1 < Units.size() && Units[At + 1] >= 0xDC00 && Units[At + 1] <= 0xDFFF)
        {
            Repaired.push_back(C);
            Repaired.push_back(static_cast<char16_t>(Units[++At]));
        }
        else if ((C >= 0xD800 && C <= 0xDFFF) || C == 0xFFFE || C == 0xFFFF)
        {
            Repaired.push_back(0xFFFD);
        }
        else
        {
            Repaired.push_back(C);
        }
    }
    if (Back != Repaired)
        Fail("Utf16ToUtf8 does not read back as the units with their ill-formed ones replaced");
    return 0;
}
