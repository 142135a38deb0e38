// Results, layered errors, platform errors and the panic handler.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

#include "VyraCommon/Check.h"
#include "VyraCommon/Res.h"

#include "TestSupport.h"

namespace
{
    // The exact tail every unchecked-result panic must end with; the death tests below append it
    // to the failed-assert line they expect.
    const std::string NotCheckedText =
        "This result was not checked. All functions returning TRes must have their results checked.\n";

    // Helpers that build results the way callers do, by returning a plain value or an FErr that
    // converts into the TRes type.
    TRes<void> Succeed() { return TRes<void>::Ok(); }
    // A single-entry error with domain "plat" and code 6, which ToString renders as "plat6".
    TRes<void> Fail() { return FErr("plat", 6, "Path too long"); }
    TRes<int> Value(int V) { return V; }
    TRes<int> NoValue() { return FErr("proc", 1, "Process not running / already terminated"); }

    // The system text as the library must render it: FormatMessageW's text without trailing blanks,
    // line breaks and periods.
    std::string Trimmed(std::string Text)
    {
        // Strips any mix of the five trailing characters, so "Text.\r\n" becomes "Text"; it stops
        // at the first other character, so inner periods stay.
        while (!Text.empty() && (Text.back() == '.' || Text.back() == ' ' || Text.back() == '\r' ||
                                 Text.back() == '\n' || Text.back() == '\t'))
            Text.pop_back();
        return Text;
    }
} // namespace

TEST(Res, VoidResultIsOneWordAndReportsItsOutcome)
{
    // A void result takes one pointer-sized word; the death tests show its checked state is read
    // from the low bit, reported as "Bits & 1".
    static_assert(sizeof(TRes<void>) == sizeof(void*));
    TRes<void> Ok = Succeed();
    EXPECT_TRUE(Ok.IsOk());
    EXPECT_FALSE(Ok.HasError());

    TRes<void> Bad = Fail();
    ASSERT_TRUE(Bad.HasError());
    // ToString puts the chain of domain-and-code pairs on the first line, then one indented line
    // per entry; with a single entry both show "plat6".
    EXPECT_EQ(Bad.GetErr().ToString(), "plat6\n  plat6: Path too long");

    // Marking checked without looking is enough for an ignored outcome, success or failure.
    Succeed().MarkChecked();
    Fail().MarkChecked();
}

TEST(Res, TakeMovesTheValueOrPropagatesACopyOfTheError)
{
    int Out = -1;
    TRes<int> Good = Value(41);
    // On success Take moves the value into Out and returns an Ok void result, which the next line
    // checks.
    TRes<void> Taken = Good.Take(Out);
    EXPECT_TRUE(Taken.IsOk());
    EXPECT_EQ(Out, 41);

    TRes<int> Bad = NoValue();
    TRes<void> Propagated = Bad.Take(Out);
    ASSERT_TRUE(Propagated.HasError());
    EXPECT_EQ(Out, 41) << "a failed Take leaves the caller's variable alone";
    // The propagated error is independent of the original: wrapping it changes only the copy.
    Propagated.GetErr().PushEntry("plat", 1, "Generic platform error, see underlying system error").AddContext("pid", 12);
    // Bad still has one entry after the copy got a second, so Take copied the error rather than
    // sharing it.
    EXPECT_EQ(Bad.GetErr().Entries.size(), 1u);
    // The pushed entry becomes outermost: it leads both the "plat1:proc1" chain and the detail
    // lines, and its context follows the message as "pid=12".
    EXPECT_EQ(Propagated.GetErr().ToString(),
              "plat1:proc1\n  plat1: Generic platform error, see underlying system error: pid=12\n"
              "  proc1: Process not running / already terminated");

    // An error handed over by handle keeps its entries.
    TRes<std::string> Rewrapped(Propagated.ReleaseErr());
    ASSERT_TRUE(Rewrapped.HasError());
    // Both entries survive ReleaseErr, and the value type may differ (int to std::string) because
    // only the error is handed over.
    EXPECT_EQ(Rewrapped.GetErr().Entries.size(), 2u);
}

TEST(Res, MovedResultsCarryOwnershipAndCheckedState)
{
    TRes<std::string> First = TRes<std::string>(std::string("text"));
    // First is moved from and then destroyed without a check, yet no panic follows, so the check
    // obligation travels with the move.
    TRes<std::string> Second(std::move(First));
    ASSERT_TRUE(Second.IsOk());
    EXPECT_EQ(Second.GetValue(), "text");
    TRes<void> Void = Fail();
    TRes<void> Moved(std::move(Void));
    EXPECT_TRUE(Moved.HasError());
}

TEST(Res, ToStringRendersOutermostFirstWithContext)
{
    FErr E;
    // Entries are pushed innermost first: the system error goes in first and the platform error
    // wraps it.
    E.PushEntry("win", 2, "The system cannot find the file specified").AddContext("fn", "CreateFileW");
    E.PushEntry("plat", 2, "Object not found")
        .AddContext("path", "C:\\x\\y.log")
        .AddContext("mode", 1u)
        .AddContext("accessflags", 2u)
        .AddContext("shareflags", 1u);
    // Rendering reverses push order, so the last pushed "plat2" leads; context pairs keep
    // insertion order, and unsigned values print as decimals.
    EXPECT_EQ(E.ToString(), "plat2:win2\n"
                            "  plat2: Object not found: path=C:\\x\\y.log, mode=1, accessflags=2, shareflags=1\n"
                            "  win2: The system cannot find the file specified: fn=CreateFileW");

    EXPECT_EQ(FErr("proc", 1, "Process not running / already terminated").ToString(),
              "proc1\n  proc1: Process not running / already terminated");
    // An error with no entries renders as the empty string, with no chain line at all.
    EXPECT_EQ(FErr().ToString(), "");

    // Context values are rendered with "{}": braces in them are data, not fields.
    FErr Braces("plat", 1, "m");
    // 18446744073709551615 is the largest uint64_t, showing values print in full without wrapping
    // or a sign.
    Braces.AddContext("cmdline", "a {} b").AddContext("size", uint64_t{18446744073709551615ull});
    EXPECT_EQ(Braces.ToString(), "plat1\n  plat1: m: cmdline=a {} b, size=18446744073709551615");
}

TEST(Res, PlatformErrorsClassifyWindowsCodes)
{
    // One row per Windows code: the platform code and message it must map to.
    struct FCase
    {
        uint32_t Code;
        uint64_t PlatCode;
        const char* PlatMessage;
    };
    // Codes 2 and 3 both map to plat 2, 80 and 183 to plat 7, and 5 falls back to the generic plat
    // 1.
    const FCase Cases[] = {
        {2, 2, "Object not found"},
        {3, 2, "Object not found"},
        {5, 1, "Generic platform error, see underlying system error"},
        {80, 7, "Object already exists"},
        {183, 7, "Object already exists"},
    };
    for (const FCase& Case : Cases)
    {
        // After the code and the function name come name/value pairs; the function name lands on
        // the "win" entry and the pairs on the "plat" entry.
        const FErr E = MakePlatformError(Case.Code, "CreateFileW", "path", "C:\\a", "mode", 1u);
        // The expectation is built from the raw system message with the same trimming, so it does
        // not depend on the wording the system returns.
        const std::string SystemText = Trimmed(VyraTest::RawSystemMessage(Case.Code));
        EXPECT_FALSE(SystemText.empty()) << Case.Code;
        EXPECT_EQ(GetSystemErrorText(Case.Code), SystemText) << Case.Code;
        ASSERT_EQ(E.Entries.size(), 2u);
        // Context values are kept as strings, so the unsigned 1 passed for "mode" compares as "1".
        const FErrEntry Win{"win", Case.Code, SystemText, {{"fn", "CreateFileW"}}};
        const FErrEntry Plat{"plat", Case.PlatCode, Case.PlatMessage, {{"path", "C:\\a"}, {"mode", "1"}}};
        EXPECT_EQ(E.Entries[0], Win) << Case.Code;
        EXPECT_EQ(E.Entries[1], Plat) << Case.Code;
        EXPECT_EQ(E.ToString(), Format("plat{}:win{}\n  plat{}: {}: path=C:\\a, mode=1\n  win{}: {}: fn=CreateFileW",
                                       Case.PlatCode, Case.Code, Case.PlatCode, Case.PlatMessage, Case.Code,
                                       SystemText))
            << Case.Code;
    }
}

TEST(Res, SystemTextIsTrimmedAndEmptyForUnknownCodes)
{
    // The raw text ends with a period and a line break; the library's does not.
    const std::string Raw = VyraTest::RawSystemMessage(5);
    ASSERT_FALSE(Raw.empty());
    // The library text must be a prefix of the raw text that lacks its final period and line
    // break.
    const std::string Text = GetSystemErrorText(5);
    EXPECT_TRUE(Raw.starts_with(Text));
    EXPECT_NE(Text.back(), '.');
    EXPECT_NE(Text.back(), '\n');
    // A code this test treats as unknown yields an empty string rather than a failure.
    EXPECT_EQ(GetSystemErrorText(0x2FFFFFFFu), "");
}

TEST(Res, LastErrorFormReadsTheThreadsCode)
{
    // MakeLastPlatformError reads the thread's last error itself, so the code must be set right
    // before it with no other system call in between.
    SetLastError(183);
    const FErr E = MakeLastPlatformError("CreateDirectoryW", "path", "C:\\d");
    ASSERT_EQ(E.Entries.size(), 2u);
    EXPECT_EQ(E.Entries[0].Code, 183u);
    // 183 maps to plat 7, as in the table above.
    EXPECT_EQ(E.Entries[1].Code, 7u);
}

TEST(ResDeathTest, MisuseEndsTheProcess)
{
    // Each VYRA_CAPTURE_PANIC runs its block and leaves the resulting panic text in Text; the
    // checks match only its tail.
    std::string Text;
    // A success that nobody looked at still ends the process.
    VYRA_CAPTURE_PANIC(Text, { TRes<void> Unchecked = Succeed(); });
    // Void and non-void results fail different asserts ("Bits & 1" and "bChecked"), and the
    // location names Res.h.
    EXPECT_TRUE(VyraTest::EndsWith(Text, "Assert Failed: Bits & 1\n" + NotCheckedText)) << Text;
    EXPECT_NE(Text.find("Res.h("), std::string::npos) << Text;

    VYRA_CAPTURE_PANIC(Text, { TRes<int> Unchecked = Value(3); });
    EXPECT_TRUE(VyraTest::EndsWith(Text, "Assert Failed: bChecked\n" + NotCheckedText)) << Text;

    VYRA_CAPTURE_PANIC(Text, { TRes<void> Unchecked = Fail(); });
    EXPECT_TRUE(VyraTest::EndsWith(Text, "Assert Failed: Bits & 1\n" + NotCheckedText)) << Text;

    // Wrapping an empty FErr panics while the result is built, before MarkChecked, so this text
    // has no not-checked tail.
    VYRA_CAPTURE_PANIC(Text, { TRes<void> Empty{FErr()}; Empty.MarkChecked(); });
    EXPECT_TRUE(VyraTest::EndsWith(Text, "Assert Failed: !InErr.IsEmpty()\n")) << Text;

    VYRA_CAPTURE_PANIC(Text, {
        TRes<int> Good = Value(1);
        (void)Good.GetErr();
    });
    EXPECT_TRUE(VyraTest::EndsWith(Text, "Assert Failed: Err != nullptr\n")) << Text;

    // Calling Take on the moved-from Source trips the same "Err != nullptr" assert as asking a
    // success for its error.
    VYRA_CAPTURE_PANIC(Text, {
        TRes<int> Source = Value(1);
        TRes<int> Moved = std::move(Source);
        (void)Moved.IsOk();
        int Out = 0;
        (void)Source.Take(Out).IsOk();
    });
    EXPECT_TRUE(VyraTest::EndsWith(Text, "Assert Failed: Err != nullptr\n")) << Text;

    VYRA_CAPTURE_PANIC(Text, { FErr().AddContext("fn", "X"); });
    // AddContext needs at least one entry to attach to.
    EXPECT_TRUE(VyraTest::EndsWith(Text, "Assert Failed: Entries.size() > 0\n")) << Text;
}

TEST(PanicDeathTest, LongMessageIsCutAt1023Characters)
{
    // 3000 characters is far past the 1023-character cap.
    const std::string Long(3000, 'x');
    std::string Text;
    VYRA_CAPTURE_PANIC(Text, VYRA_CHECK(Long.empty(), "{}", Long));
    EXPECT_EQ(Text.size(), 1023u);
    EXPECT_TRUE(Text.starts_with("***PANIC***\n")) << Text.substr(0, 200);
    const std::string Head = "Assert Failed: Long.empty()\n";
    const size_t At = Text.find(Head);
    ASSERT_NE(At, std::string::npos);
    // Everything after the assert line is x, exactly filling what is left: 1023 minus the length
    // of the text before it.
    EXPECT_EQ(Text.substr(At + Head.size()), std::string(1023 - At - Head.size(), 'x'));
}

TEST(PanicDeathTest, APanicWhileBuildingThePanicTextAbortsSilently)
{
    std::string Text = "unset";
    // The message itself is malformed: formatting it panics again, which aborts before any output.
    VYRA_CAPTURE_PANIC(Text, VYRA_CHECK(false, "{} {", 1));
    // Text was reset to empty, so nothing was written before the abort.
    EXPECT_EQ(Text, "");
}

TEST(PanicDeathTest, MessagesWithoutArgumentsAreVerbatim)
{
    std::string Text;
    // Without arguments the message is not parsed as a format, so "{}" and "}}" survive as
    // written.
    VYRA_CAPTURE_PANIC(Text, VYRA_FATAL("keep {} and }} as written"));
    // __LINE__ - 1 is the VYRA_FATAL line, so the location is the caller's file and line.
    EXPECT_TRUE(VyraTest::EndsWith(Text, "ResTests.cpp(" + std::to_string(__LINE__ - 1) +
                                             ")\nkeep {} and }} as written\n"))
        << Text;
}

TEST(Panic, TextBuilderNeverWritesPastItsBuffer)
{
    // Buf is followed directly by a sentinel filled with 'S', so any write past Buf would change
    // it.
    struct FBox
    {
        char Buf[PanicBufferSize];
        char Sentinel[16];
    } Box;
    std::memset(&Box, 'S', sizeof(Box));
    const std::string Long(5000, 'm');
    const FFmtArg Arg = VyraFmt::MakeArg(Long);
    // The arguments are the buffer and its size, file, line, condition, the format and its length
    // (2 for "{}"), and an array of one argument.
    const size_t Len = BuildPanicText(Box.Buf, sizeof(Box.Buf), "C:\\src\\File.cpp", 12, "A == B", "{}", 2, &Arg, 1);
    // The returned length leaves out the terminator, which sits at Buf[1023].
    EXPECT_EQ(Len, 1023u);
    EXPECT_EQ(Box.Buf[1023], '\0');
    EXPECT_EQ(std::string(Box.Sentinel, 16), std::string(16, 'S'));
    EXPECT_TRUE(std::string(Box.Buf).starts_with("***PANIC***\nC:\\src\\File.cpp(12)\nAssert Failed: A == B\nmmm"));

    // Every part is optional; the message gets its line break.
    char Small[64];
    // With no file and no condition only the header and the message remain: 12 characters for
    // "***PANIC***\n" plus 4 for "m{}\n" make 16, and with zero arguments "{}" stays as written.
    EXPECT_EQ(BuildPanicText(Small, sizeof(Small), nullptr, 0, nullptr, "m{}", 3, &Arg, 0), 16u);
    EXPECT_STREQ(Small, "***PANIC***\nm{}\n");
}
