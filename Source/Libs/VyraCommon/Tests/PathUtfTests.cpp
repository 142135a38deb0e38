// Path text helpers and UTF-8/UTF-16 conversion.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "VyraCommon/Path.h"
#include "VyraCommon/UTF.h"

#include "TestSupport.h"

// Each case feeds JoinPaths a list of parts and expects one normalised path. For example,
// "c:/a/./b/../c" plus "d" becomes "C:\a\c\d": the drive letter is uppercased, '/' turns into '\',
// "." is dropped and "b\.." cancels out.
TEST(Paths, JoinPathsNormalises)
{
    struct FCase
    {
        std::vector<std::string_view> Parts;
        std::string Expected;
    };
    // The cases also pin down the edge rules. On a rooted path ".." stops at the root, so
    // "C:\a\..\..\..\b" gives "C:\b". On a relative path the surplus ".." is kept: in
    // "a\..\..\..\b" the "a" cancels one "..", so "..\..\b" remains. Leading separators are
    // dropped, and a bare "C:" gains a separator while "C:rel\..\.." does not.
    const FCase Cases[] = {
        {{"c:/a/./b/../c", "d"}, "C:\\a\\c\\d"},
        {{"a\\..", "..\\b"}, "..\\b"},
        {{"C:\\.."}, "C:\\"},
        {{"C:"}, "C:\\"},
        {{"c:\\"}, "C:\\"},
        {{"C:", "Logs"}, "C:\\Logs"},
        {{"C:\\ProgramData", "Tand/Vyra"}, "C:\\ProgramData\\Tand\\Vyra"},
        {{"C:\\a\\\\b//c\\", ""}, "C:\\a\\b\\c"},
        {{"C:\\a\\..\\..\\..\\b"}, "C:\\b"},
        {{"..\\..\\a"}, "..\\..\\a"},
        {{"a\\b\\..\\..\\..\\c"}, "..\\c"},
        {{"a\\..\\..\\..\\b"}, "..\\..\\b"},
        {{".\\.\\."}, ""},
        {{"", ""}, ""},
        {{""}, ""},
        {{"\\\\server\\share\\x"}, "server\\share\\x"},
        {{"/rooted/x"}, "rooted\\x"},
        {{"C:rel\\x"}, "C:rel\\x"},
        {{"C:rel\\..\\.."}, "C:"},
        {{"1:\\x"}, "1:\\x"},
        {{"dir", "file.log"}, "dir\\file.log"},
        {{"C:\\Program Files (x86)\\V\xC3\xBDra", "..", "Tand"}, "C:\\Program Files (x86)\\Tand"},
    };
    // The pointer-and-count form is used here. The first part is printed with each failure so that
    // the failing case can be found.
    for (const FCase& Case : Cases)
        EXPECT_EQ(JoinPaths(Case.Parts.data(), Case.Parts.size()), Case.Expected)
            << "first part \"" << Case.Parts[0] << "\"";
}

TEST(Paths, ParentPathAndExtension)
{
    // As the expected values show, ParentPath keeps the separator style of its input ("C:/a/b"
    // gives "C:/a"). It collapses a doubled separator before the last component and removes a
    // trailing one. It returns "" when no directory part is left before the first separator, as
    // with "\x".
    const std::pair<const char*, const char*> Parents[] = {
        {"C:\\a\\b", "C:\\a"}, {"C:\\a\\\\b", "C:\\a"}, {"C:/a/b", "C:/a"}, {"C:\\a", "C:"},
        {"file", ""},          {"", ""},                {"\\x", ""},       {"a\\b\\", "a\\b"},
    };
    for (const auto& [Path, Expected] : Parents)
        EXPECT_EQ(ParentPath(Path), Expected) << Path;

    // Extension is taken from the last dot of the final component, with the dot and the case kept.
    // A dot in a directory name does not count. A name that starts with a dot is its own
    // extension, and a trailing dot gives ".".
    const std::pair<const char*, const char*> Extensions[] = {
        {"C:\\Logs\\VyraHost-2024.3.5-7.4.9-1.log", ".log"},
        {"a.LOG", ".LOG"},
        {"C:\\dir.d\\file", ""},
        {"C:\\dir\\file.", "."},
        {".hidden", ".hidden"},
        {"C:\\a\\.log", ".log"},
        {"noext", ""},
        {"a.tar.gz", ".gz"},
        {"", ""},
    };
    for (const auto& [Path, Expected] : Extensions)
        EXPECT_EQ(Extension(Path), Expected) << Path;
}

TEST(PathsDeathTest, JoinPathsRejectsNullListAndZeroCount)
{
    const std::string_view One[] = {"a"};
    std::string Text;
    // Both a null list and a zero count end in a panic. The captured output must end with the
    // exact assert text.
    VYRA_CAPTURE_PANIC(Text, (void)JoinPaths(nullptr, 1));
    EXPECT_TRUE(VyraTest::EndsWith(Text, "Assert Failed: Strs != nullptr\n")) << Text;
    VYRA_CAPTURE_PANIC(Text, (void)JoinPaths(One, 0));
    EXPECT_TRUE(VyraTest::EndsWith(Text, "Assert Failed: Len > 0\n")) << Text;
}

TEST(Utf, Utf8ToUtf16ReplacesInvalidSequences)
{
    struct FCase
    {
        std::string In;
        std::wstring Expected;
    };
    // Each malformed sequence becomes '?', but how many bytes it takes differs. A bad continuation
    // takes only the lead byte. A complete overlong, surrogate or out-of-range sequence takes
    // every byte of the sequence. A sequence cut off early takes the bytes it has. Bytes that can
    // never start a sequence each become their own '?'.
    const FCase Cases[] = {
        {"plain", L"plain"},
        {"", L""},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", L"\u00E9\u20AC\U0001F600"},
        {"\xC3\x28", L"?("},                    // bad continuation: only the lead is skipped
        {"\xFF", L"?"},                          // never a lead byte
        {"\x80\xBF", L"??"},                     // stray continuation bytes, one '?' each
        {"\xC0\x80", L"?"},                      // overlong two-byte form, both bytes consumed
        {"\xE0\x80\xAF", L"?"},                  // overlong three-byte form
        {"\xF0\x80\x80\xAF", L"?"},              // overlong four-byte form is rejected too
        {"\xED\xA0\x80", L"?"},                  // surrogate value
        {"\xF4\x90\x80\x80", L"?"},              // above 0x10FFFF
        {"\xE2\x82", L"?"},                      // cut off at the end
        {"x\xC3", L"x?"},                         // two-byte lead as the last byte
        {"a\xE2\x82z", L"a?z"},                  // cut off before a plain byte
        {"\xF8\x88\x80\x80\x80", L"?????"},      // five-byte leads do not exist
        {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
    };
    // The length is passed explicitly, so the embedded NUL in the last case is converted instead
    // of ending the input.
    for (const FCase& Case : Cases)
        EXPECT_EQ(Utf8ToUtf16(Case.In.data(), Case.In.size()), Case.Expected) << testing::PrintToString(Case.In);
}

TEST(Utf, Utf16ToUtf8HandlesLoneSurrogates)
{
    struct FCase
    {
        std::wstring In;
        std::string Expected;
    };
    // A lone high surrogate followed by a non-surrogate becomes '?' and takes the next unit with
    // it. A lone low surrogate, or a high surrogate at the end, is dropped without a replacement.
    // A high surrogate followed by a valid pair is dropped, and the pair still converts.
    const FCase Cases[] = {
        {L"plain", "plain"},
        {L"\u00E9\u20AC\U0001F600", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {std::wstring{wchar_t(0xD800), L'A'}, "?"},                        // the 'A' is replaced
        {std::wstring{wchar_t(0xDC00)}, ""},                               // lone low surrogate
        {std::wstring{L'x', wchar_t(0xD800)}, "x"},                        // high surrogate at the end
        {std::wstring{wchar_t(0xD800), wchar_t(0xD83D), wchar_t(0xDE00)}, "\xF0\x9F\x98\x80"}, // first high dropped
        {std::wstring{wchar_t(0xDC00), L'B'}, "B"},
    };
    for (const FCase& Case : Cases)
        EXPECT_EQ(Utf16ToUtf8(Case.In), Case.Expected) << testing::PrintToString(Case.In);
    // This overload takes a NUL-terminated wide string instead of a container.
    EXPECT_EQ(Utf16ToUtf8(L"nul-terminated"), "nul-terminated");
}

TEST(Utf, EveryScalarValueMatchesTheSystemConversion)
{
    // Valid text must convert exactly as the system does, both ways, for every code point.
    std::wstring Wide;
    // The loop starts at 1, so the buffer never holds a NUL for either conversion to treat
    // specially.
    for (uint32_t Cp = 1; Cp <= 0x10FFFF; ++Cp)
    {
        // Surrogate code points are not scalar values and have no valid UTF-8 form, so they are
        // left out.
        if (Cp >= 0xD800 && Cp <= 0xDFFF)
            continue;
        if (Cp >= 0x10000)
        {
            // For example, 0x1F600 - 0x10000 = 0xF600. Shifting by 10 gives 0x3D, so the high unit
            // is 0xD83D. The low 10 bits give 0x200, so the low unit is 0xDE00, the same pair used
            // in the UTF-16 cases above.
            Wide.push_back(static_cast<wchar_t>(0xD800 + ((Cp - 0x10000) >> 10)));
            Wide.push_back(static_cast<wchar_t>(0xDC00 + ((Cp - 0x10000) & 0x3FF)));
        }
        else
        {
            Wide.push_back(static_cast<wchar_t>(Cp));
        }
    }
    // The first call with a null buffer returns the byte count needed. The second call fills a
    // string of exactly that size.
    const int Bytes = WideCharToMultiByte(CP_UTF8, 0, Wide.data(), static_cast<int>(Wide.size()), nullptr, 0, nullptr,
                                          nullptr);
    std::string System(static_cast<size_t>(Bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, Wide.data(), static_cast<int>(Wide.size()), System.data(), Bytes, nullptr, nullptr);

    const std::string Ours = Utf16ToUtf8(Wide);
    EXPECT_TRUE(Ours == System);
    // The round trip must restore the original wide text unit for unit.
    EXPECT_TRUE(Utf8ToUtf16(Ours) == Wide);
}

TEST(UtfDeathTest, NullSourcesAreFatal)
{
    std::string Text;
    // A null source is fatal even when the length is zero.
    VYRA_CAPTURE_PANIC(Text, (void)Utf8ToUtf16(nullptr, 0));
    EXPECT_TRUE(VyraTest::EndsWith(Text, "Assert Failed: Source != nullptr\n")) << Text;
    VYRA_CAPTURE_PANIC(Text, (void)Utf16ToUtf8(static_cast<const wchar_t*>(nullptr)));
    EXPECT_TRUE(VyraTest::EndsWith(Text, "Assert Failed: Source != nullptr\n")) << Text;
}
