#include <gtest/gtest.h>

#include <string>

#include "Application/StringHelper.h"

namespace
{
    std::string Narrow(std::wstring_view Text) { return std::string(Text.begin(), Text.end()); }
} // namespace

TEST(HasSwitch, WordsHyphensQuotesAndCase)
{
    struct FCase
    {
        const wchar_t* Line;
        const wchar_t* Word;
        bool bCaseSensitive;
        bool bExpected;
    };
    const FCase Cases[] = {
        {L"--singleton", L"singleton", false, true},
        {L"--SINGLETON", L"singleton", false, true},
        {L"--SINGLETON", L"singleton", true, false},
        {L"a --singleton b", L"singleton", false, true},
        {L"a\t--singleton\tb", L"singleton", false, true},
        {L"--singletons", L"singleton", false, false},
        {L"x--singleton", L"singleton", false, false},
        {L"-singleton", L"singleton", false, false},
        {L"singleton", L"singleton", false, false},
        {L"\"--singleton\"", L"singleton", false, false},
        {L"\"a --singleton b\"", L"singleton", false, false},
        // Every occurrence is tried, not only the first.
        {L"--singletons --singleton", L"singleton", false, true},
        {L"x--singleton --singleton", L"singleton", false, true},
        {L"\"--singleton\" --singleton", L"singleton", false, true},
        {L"--setup --singleton", L"setup", false, true},
        {L"--runTests", L"runtests", false, true},
        {L"--forceCrash=1", L"forceCrash", false, false},
        {L"", L"singleton", false, false},
        {L"--", L"singleton", false, false},
        {L"--singleton", L"", false, false},
    };
    for (const FCase& Case : Cases)
        EXPECT_EQ(HasSwitch(Case.Line, Case.Word, Case.bCaseSensitive), Case.bExpected)
            << Narrow(Case.Line) << " / " << Narrow(Case.Word);
}

TEST(GetSwitchValue, ValuesQuotesAndLimits)
{
    struct FCase
    {
        std::wstring Line;
        const wchar_t* Name;
        bool bFound;
        std::wstring Value;
    };
    const FCase Cases[] = {
        {L"--singleton --transientChannel=ABC --x", L"transientChannel", true, L"ABC"},
        {L"--transientchannel=abc", L"TRANSIENTCHANNEL", true, L"abc"},
        {L"--clientAppToken=\"a b\" --x", L"clientAppToken", true, L"a b"},
        {L"--clientAppToken=\"unterminated", L"clientAppToken", false, L""},
        {L"--clientAppToken=\"\"", L"clientAppToken", false, L""},
        {L"--clientAppToken=", L"clientAppToken", false, L""},
        {L"--clientAppToken= x", L"clientAppToken", false, L""},
        {L"--clientAppToken x=1", L"clientAppToken", false, L""},
        {L"--name=a\tb", L"name", true, L"a"},
        {L"--name=a\rb", L"name", true, L"a"},
        {L"--name=a\nb", L"name", true, L"a"},
        // Only the first occurrence outside quotes is taken, whatever precedes it.
        {L"\"--name=quoted\" --name=plain", L"name", true, L"plain"},
        {L"xname=v", L"name", true, L"v"},
        {L"--name --name=v", L"name", false, L""},
        {L"--analyticsChannel=C1", L"--analyticsChannel", true, L"C1"},
        {L"--tandenv=" + std::wstring(5000, L'v'), L"tandenv", true, std::wstring(4095, L'v')},
        {L"--tandenv=\"" + std::wstring(4096, L'q') + L"\"", L"tandenv", true, std::wstring(4095, L'q')},
        {L"", L"name", false, L""},
    };
    for (const FCase& Case : Cases)
    {
        std::wstring Value = L"untouched";
        const bool bFound = GetSwitchValue(Case.Line, Case.Name, Value, false);
        EXPECT_EQ(bFound, Case.bFound) << Narrow(Case.Line);
        EXPECT_EQ(Value, Case.bFound ? Case.Value : L"untouched") << Narrow(Case.Line);
    }
}

TEST(StrFind, SkipsQuotedStretches)
{
    using StringHelper::StrFind;
    EXPECT_EQ(StrFind(L"\"test\" test", L"test", true), 7u);
    EXPECT_EQ(StrFind(L"a \"b\" \"test\"", L"test", true), std::nullopt);
    EXPECT_EQ(StrFind(L"\"unclosed test", L"test", true), std::nullopt);
    EXPECT_EQ(StrFind(L"TeSt", L"test", false), 0u);
    EXPECT_EQ(StrFind(L"x", L"", false), std::nullopt);
    EXPECT_EQ(StrFind(L"te", L"test", false), std::nullopt);
}

TEST(FormatGuid, Styles)
{
    const FGuidBytes Guid = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                             0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xFF};
    struct FCase
    {
        int Style;
        const wchar_t* Expected;
    };
    const FCase Cases[] = {
        {0, L"0123456789ABCDEF00112233445566FF"},
        {1, L"{0123456789ABCDEF00112233445566FF}"},
        {2, L"01234567-89AB-CDEF-0011-2233445566FF"},
        {3, L"{01234567-89AB-CDEF-0011-2233445566FF}"},
        {4, L"(01234567-89AB-CDEF-0011-2233445566FF)"},
        {5, L"0123456789ABCDEF00112233445566FF"},
        {99, L"0123456789ABCDEF00112233445566FF"},
    };
    for (const FCase& Case : Cases)
        EXPECT_EQ(FormatGuid(Guid, Case.Style), Case.Expected) << Case.Style;
}

TEST(EncodeCharacterUTF8, BoundariesOfEveryLength)
{
    struct FCase
    {
        std::uint32_t CodePoint;
        std::string Bytes;
    };
    const FCase Cases[] = {
        {0x00, std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xD7FF, "\xED\x9F\xBF"},
        {0xD800, ""},
        {0xDFFF, ""},
        {0xE000, "\xEE\x80\x80"},
        {0xFFFD, "\xEF\xBF\xBD"},
        {0xFFFE, ""},
        {0xFFFF, ""},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0x110000, ""},
        {0xFFFFFFFF, ""},
    };
    for (const FCase& Case : Cases)
    {
        char Out[5] = {0, 0, 0, 0, 0x5A};
        const int Length = StringHelper::EncodeCharacterUTF8(Case.CodePoint, reinterpret_cast<char(&)[4]>(Out));
        EXPECT_EQ(std::string(Out, static_cast<size_t>(Length)), Case.Bytes) << std::hex << Case.CodePoint;
        EXPECT_EQ(Out[4], 0x5A) << "wrote past the four bytes";
    }
}
