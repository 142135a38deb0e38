/*
 * Table-driven tests of the command-line and text helpers, each case echoing its input when it
 * fails. They cover how switches and switch values are found around quotes, case, word edges and
 * length limits, the GUID styles, and the UTF-8 encoder and both conversions on edge and
 * ill-formed input. The last test joins them: a scheme link made inert must decode back to itself,
 * yet show no switch, whether it stands alone or sits between real switches.
 */
#include <gtest/gtest.h>

#include <string>

#include "Application/StringHelper.h"
#include "Application/URIParser.h"

namespace
{
    // Converts each wide character to char by value, only to label failing cases, so text beyond
    // ASCII prints mangled.
    std::string Narrow(std::wstring_view Text) { return std::string(Text.begin(), Text.end()); }
} // namespace

// A switch counts only as "--" plus the whole word, preceded by the line's start or white space,
// followed by its end or white space, and outside double quotes. So "--singletons", "x--singleton"
// and "--forceCrash=1" all miss. bCaseSensitive true makes "--SINGLETON" miss "singleton", and an
// empty word never matches.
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

// The name is matched in any case here, needs no leading "--" ("xname=v" finds v), and must be
// followed directly by '='. Surrounding quotes are stripped. An unterminated quote, empty quotes
// or an empty value count as not found. An unquoted value ends at a space, tab, CR or LF. Values
// are cut to 4095 characters: 5000 'v's give 4095, and so do 4096 quoted 'q's.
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
        // Preset so each miss can be shown to leave Value as it was: only a found value is
        // written.
        std::wstring Value = L"untouched";
        const bool bFound = GetSwitchValue(Case.Line, Case.Name, Value, false);
        EXPECT_EQ(bFound, Case.bFound) << Narrow(Case.Line);
        EXPECT_EQ(Value, Case.bFound ? Case.Value : L"untouched") << Narrow(Case.Line);
    }
}

// With the third argument true, quoted text is skipped and an unclosed quote hides the rest of the
// line. The result is the match's index (7 in the first case) or nullopt. With false, "TeSt" still
// matches "test". An empty needle, or one longer than the text, gives nullopt.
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

// Bytes print in the given order as upper-case hex, with no reordering of the first fields: 01 23
// 45 67 become "01234567". Styles 1 to 4 add braces, 8-4-4-4-12 hyphens, or both, with parentheses
// in style 4. Styles 5 and 99 give the bare 32 digits.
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

// Each row is the first or last code point of an encoded length, so 0x7F takes one byte and 0x80
// two. Surrogates, 0xFFFE, 0xFFFF and anything above 0x10FFFF give length 0, while U+0000 gives
// one zero byte.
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
        // The fifth byte is a sentinel: the encoder sees only the first four through the cast, and
        // 0x5A still there proves it wrote no further.
        char Out[5] = {0, 0, 0, 0, 0x5A};
        const int Length = StringHelper::EncodeCharacterUTF8(Case.CodePoint, reinterpret_cast<char(&)[4]>(Out));
        EXPECT_EQ(std::string(Out, static_cast<size_t>(Length)), Case.Bytes) << std::hex << Case.CodePoint;
        EXPECT_EQ(Out[4], 0x5A) << "wrote past the four bytes";
    }
}

// Each malformed stretch becomes a single U+FFFD. A cut-short lead, an overlong pair, an encoded
// surrogate or a sequence above U+10FFFF each give one. A stray continuation byte, or a byte that
// leads nothing, gives one per byte. Lengths come from the strings, so an embedded NUL
// round-trips.
TEST(Utf, BothDirectionsReplaceEachIllFormedSequenceWithOneReplacementCharacter)
{
    struct FCase
    {
        std::string Utf8;
        std::wstring Utf16;
    };
    // Well-formed text round-trips.
    const FCase Valid[] = {
        {"", L""},
        {"plain ASCII", L"plain ASCII"},
        {"\xC3\xA9\xE2\x82\xAC", L"\u00E9\u20AC"},
        {"\xF0\x9F\x98\x80", L"\U0001F600"},
        {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
    };
    for (const FCase& Case : Valid)
    {
        EXPECT_EQ(StringHelper::Utf8ToUtf16(Case.Utf8), Case.Utf16) << Case.Utf8;
        EXPECT_EQ(StringHelper::Utf16ToUtf8(Case.Utf16), Case.Utf8) << Case.Utf8;
    }
    // UTF-8 that is not.
    const FCase BadUtf8[] = {
        {"\xE2\x82", L"\uFFFD"},                   // cut short by the end
        {"\xE2\x82x", L"\uFFFDx"},                 // cut short by ASCII
        {"\xC3\xC3\xA9", L"\uFFFD\u00E9"},         // cut short by a new lead
        {"\x80\xBF", L"\uFFFD\uFFFD"},             // continuation bytes without a lead
        {"\xC0\x80", L"\uFFFD"},                   // overlong
        {"\xED\xA0\x80", L"\uFFFD"},               // an encoded surrogate
        {"\xF4\x90\x80\x80", L"\uFFFD"},           // above U+10FFFF
        {"\xFF\xFE", L"\uFFFD\uFFFD"},             // bytes that lead nothing
    };
    for (const FCase& Case : BadUtf8)
        EXPECT_EQ(StringHelper::Utf8ToUtf16(Case.Utf8), Case.Utf16) << Case.Utf8;
    // UTF-16 that is not: unpaired halves, and the two values the character encoder refuses.
    const std::pair<std::wstring, std::string> BadUtf16[] = {
        {std::wstring(1, wchar_t(0xD800)), "\xEF\xBF\xBD"},
        {std::wstring{wchar_t(0xDC00), L'a'}, "\xEF\xBF\xBD" "a"},
        {std::wstring{L'a', wchar_t(0xD83D)}, "a\xEF\xBF\xBD"},
        {std::wstring{wchar_t(0xD83D), wchar_t(0xD83D), wchar_t(0xDE00)}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {std::wstring(1, wchar_t(0xFFFF)), "\xEF\xBF\xBD"},
    };
    // In the last row the first high half is unpaired, and the next two still form U+1F600.
    for (const auto& [Utf16, Utf8] : BadUtf16)
    {
        EXPECT_EQ(StringHelper::Utf16ToUtf8(Utf16), Utf8);
    }
}

// A line counts as a link when, after optional spaces and one optional quote, it begins with
// "com.tand.vyra:" in any case. The inert form drops the first and last quote and percent-encodes
// the rest. The third row's link therefore keeps its inner quotes and trailing switches as plain
// text.
TEST(LinkCommandLine, ALinkOfTheSchemeCarriesNoSwitchAndKeepsItsMeaning)
{
    // What the shell hands over for a link, with the registration's quotes and without them.
    struct FCase
    {
        const wchar_t* Arguments;
        const wchar_t* Link; // the link as written, which the inert form must decode back to
    };
    const FCase Cases[] = {
        {L"\"com.tand.vyra:x --teardown\"", L"com.tand.vyra:x --teardown"},
        {L"com.tand.vyra:x --teardown", L"com.tand.vyra:x --teardown"},
        {L"\"com.tand.vyra:x\" --setup --runTests \"\"", L"com.tand.vyra:x\" --setup --runTests \""},
        {L"\"COM.TAND.VYRA://h/p?a=b --singleton --forceCrash\"", L"COM.TAND.VYRA://h/p?a=b --singleton --forceCrash"},
        {L"  \"com.tand.vyra:--log\"", L"com.tand.vyra:--log"},
        {L"com.tand.vyra:a\tb\"c --analytics --clientAppToken=EVIL transientChannel=X",
         L"com.tand.vyra:a\tb\"c --analytics --clientAppToken=EVIL transientChannel=X"},
        {L"\"com.tand.vyra:dir\\\" --dev\"", L"com.tand.vyra:dir\\\" --dev"},
        {L"\"com.tand.vyra:a-b---c\"", L"com.tand.vyra:a-b---c"},
    };
    const wchar_t* const Switches[] = {L"setup", L"teardown", L"singleton", L"analytics", L"runTests",
                                       L"forceCrash", L"dev", L"log", L"analyticTest"};
    // "--analyticsChannel" is listed with its hyphens, the form GetSwitchValue is called with
    // elsewhere.
    const wchar_t* const Values[] = {L"clientAppToken", L"transientChannel", L"--analyticsChannel", L"tandenv"};
    for (const FCase& Case : Cases)
    {
        ASSERT_TRUE(IsSchemeLinkCommandLine(Case.Arguments)) << Narrow(Case.Arguments);
        const std::wstring Inert = MakeLinkCommandLineInert(Case.Arguments);
        ASSERT_GE(Inert.size(), 2u);
        EXPECT_EQ(Inert.front(), L'"');
        EXPECT_EQ(Inert.back(), L'"');
        const std::wstring Inner = Inert.substr(1, Inert.size() - 2);
        EXPECT_EQ(Inner.find_first_of(L"\" \t\\"), std::wstring::npos) << Narrow(Inert);
        // Even hyphen runs such as "a-b---c" must come out encoded, since "--" is what marks a
        // switch.
        EXPECT_EQ(Inert.find(L"--"), std::wstring::npos) << Narrow(Inert);
        EXPECT_EQ(PercentDecode(Inner), Case.Link) << Narrow(Inert);
        // Even spliced into a longer command line, as a Transient passes its own on.
        for (const std::wstring& Line : {Inert, L"--singleton " + Inert + L" --transientChannel=A"})
        {
            // Alone, the inert link yields no switch. Spliced, only the surrounding --singleton is
            // found.
            for (const wchar_t* Switch : Switches)
                EXPECT_EQ(HasSwitch(Line, Switch, false), Line != Inert && std::wstring(Switch) == L"singleton")
                    << Narrow(Line) << " " << Narrow(Switch);
            // Shared across names: only the returned flag is checked.
            std::wstring Value;
            for (const wchar_t* Name : Values)
                EXPECT_EQ(GetSwitchValue(Line, Name, Value, false), Line != Inert && std::wstring(Name) == L"transientChannel")
                    << Narrow(Line) << " " << Narrow(Name);
        }
    }
    // Only a command line that starts with the link is one.
    for (const wchar_t* Other : {L"", L"--singleton com.tand.vyra:x", L"com.tand.vyrax:y", L"\"\"com.tand.vyra:x",
                                 L"xcom.tand.vyra:x", L"com.tand.vyra"})
        EXPECT_FALSE(IsSchemeLinkCommandLine(Other)) << Narrow(Other);
}
