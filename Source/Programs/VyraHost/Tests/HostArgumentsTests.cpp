// The host's command lines: which operation runs, what the service receives, and the target's command line
// read back by the system's own splitting rules.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "HostArguments.h"
#include "HostCodes.h"
#include "HostTestSupport.h"

using VyraHostTest::SplitCommandLine;

namespace
{
    // A path with spaces, so it only survives as one argument if the built command line quotes it.
    const char TargetPath[] = "C:\\Program Files\\Tand\\Vyra\\Vyra.exe";
    // Held as a std::string so the tests can concatenate it onto command lines.
    const std::string Marker(ElevatedCopyMarker);
} // namespace

// The first argument after the program picks the operation by exact, case-sensitive match. "Start"
// gives Unknown, later arguments such as "extra" are ignored, and an empty quoted argument gives
// Unknown rather than None because an argument is present.
TEST(HostArguments, OperationIsTheFirstArgumentByCountComparedWithCase)
{
    struct FCase
    {
        const char* CommandLine;
        EHostOperation Operation;
        bool bElevatedCopy;
    };
    // The leading space makes the marker a separate argument when it is appended to a command
    // line.
    const std::string M = " " + Marker;
    const FCase Cases[] = {
        {"\"C:\\h\\VyraHost.exe\"", EHostOperation::None, false},
        {"\"C:\\h\\VyraHost.exe\"    \t ", EHostOperation::None, false}, // only blanks after the program
        {"\"C:\\h\\VyraHost.exe\" start", EHostOperation::Start, false},
        {"\"C:\\h\\VyraHost.exe\" Start", EHostOperation::Unknown, false},
        {"\"C:\\h\\VyraHost.exe\" stop extra", EHostOperation::Stop, false},
        {"\"C:\\h\\VyraHost.exe\" install", EHostOperation::Install, false},
        {"\"C:\\h\\VyraHost.exe\" uninstall", EHostOperation::Uninstall, false},
        {"\"C:\\h\\VyraHost.exe\" forcecrash", EHostOperation::ForceCrash, false},
        {"\"C:\\h\\VyraHost.exe\" \"\"", EHostOperation::Unknown, false},
    };
    for (const FCase& Case : Cases)
    {
        // SplitCommandLine yields an argv with the program as element 0, which ReadHostArguments
        // skips.
        const FHostArguments Args = ReadHostArguments(SplitCommandLine(Case.CommandLine));
        EXPECT_EQ(ParseOperation(Args), Case.Operation) << Case.CommandLine;
        // No command line in the table carries the marker, so the flag stays false for every one
        // of them.
        EXPECT_EQ(Args.bElevatedCopy, Case.bElevatedCopy) << Case.CommandLine;
    }

    // The marker counts only as the last argument, and never as the operation.
    const FHostArguments Copy = ReadHostArguments(SplitCommandLine("h.exe install" + M));
    // The trailing marker is removed from Args, so later checks see only "install".
    EXPECT_TRUE(Copy.bElevatedCopy);
    EXPECT_EQ(Copy.Args, std::vector<std::string>{"install"});
    // With the marker as the only argument nothing remains, so the operation is None rather than
    // Unknown.
    const FHostArguments OnlyMarker = ReadHostArguments(SplitCommandLine("h.exe" + M));
    EXPECT_TRUE(OnlyMarker.bElevatedCopy);
    EXPECT_EQ(ParseOperation(OnlyMarker), EHostOperation::None);
    // Here the marker is not last, so it stays in Args as the first argument and is compared as an
    // operation name, giving Unknown.
    const FHostArguments Inner = ReadHostArguments(SplitCommandLine("h.exe" + M + " install"));
    EXPECT_FALSE(Inner.bElevatedCopy);
    EXPECT_EQ(ParseOperation(Inner), EHostOperation::Unknown);

    // The elevated copy gets the same text back, plus the marker.
    const FHostArguments Again =
        ReadHostArguments(SplitCommandLine("h.exe " + AppendElevationMarker("install \"a b\"")));
    // The quoted "a b" comes back as one argument, so appending the marker leaves the original
    // quoting intact.
    EXPECT_TRUE(Again.bElevatedCopy);
    EXPECT_EQ(Again.Args, (std::vector<std::string>{"install", "a b"}));
    // An empty argv, without even a program name, gives no arguments.
    EXPECT_TRUE(ReadHostArguments({}).Args.empty());
}

// A command line that leaves a quote open must not take the marker into its last argument: the copy
// would neither know what it is nor keep the marker from the service.
TEST(HostArguments, ElevatedCopySeesItsMarkerAfterAQuoteLeftOpen)
{
    // CommandLine is the text given to AppendElevationMarker, and Args is what the copy must read
    // back with the marker already stripped.
    struct FCase
    {
        const char* CommandLine;
        std::vector<std::string> Args;
    };
    // Each open quote has to be closed before the marker is appended. The cases ending in a
    // backslash or an escaped quote show which characters stay in the last argument.
    const FCase Cases[] = {
        {"start \"a b", {"start", "a b"}},
        {"start \"a\\", {"start", "a\\"}},     // a backslash before the closing quote keeps its value
        {"start \"a\\\"", {"start", "a\""}},   // an escaped quote leaves the quote open
        {"start \"a\" \"b", {"start", "a", "b"}},
        {"start \"a\"", {"start", "a"}},          // closed: nothing added
        {"\"", {""}},
    };
    for (const FCase& Case : Cases)
    {
        const FHostArguments Copy =
            ReadHostArguments(SplitCommandLine("h.exe " + AppendElevationMarker(Case.CommandLine)));
        // The flag is set in every case, which shows the marker was split off as its own last
        // argument rather than swallowed by the open quote.
        EXPECT_TRUE(Copy.bElevatedCopy) << Case.CommandLine;
        EXPECT_EQ(Copy.Args, Case.Args) << Case.CommandLine;
    }
}

// CommandLineAfterProgram ends a quoted program at its closing quote and an unquoted one at the
// first blank. It skips the blanks after the program only when text follows them, so a tail of
// only blanks is returned whole. An unclosed quote makes the whole line the program and leaves "".
TEST(HostArguments, TextAfterTheProgramKeepsACommandLineOfOnlyBlanks)
{
    const std::pair<const char*, const char*> Cases[] = {
        {"\"C:\\Program Files\\h.exe\" start --x", "start --x"},
        {"h.exe start  x ", "start  x "},
        {"h.exe\t\tstop", "stop"},
        {"\"C:\\h.exe\"start", "start"},
        {"\"C:\\h.exe\"", ""},
        {"C:\\h.exe", ""},
        {"\"C:\\h.exe\"    ", "    "}, // not empty: the controller, which finds no operation
        {"h.exe \t ", " \t "},
        {"\"unterminated start", ""},
        {"", ""},
    };
    // Full is the whole command line, and Rest is the expected text after the program.
    for (const auto& [Full, Rest] : Cases)
        EXPECT_EQ(CommandLineAfterProgram(Full), Rest) << Full;
}

// BuildStartArguments returns the defaults, then the environment value split on spaces, tabs, CR
// and LF, then the start command's own arguments without the word "start". An unset, empty or
// all-blank value adds no words.
TEST(HostArguments, StartGivesDefaultsThenEnvironmentWordsThenItsOwnArguments)
{
    const std::vector<std::string> Defaults = {"--lite-mode", "--optimize_for_size", "--max_old_space_size=128"};
    // The same parsed "start --x" is reused for every environment case, so only the environment
    // words vary.
    const FHostArguments StartX = ReadHostArguments(SplitCommandLine("h.exe start --x"));
    struct FCase
    {
        std::optional<std::string> Env;
        std::vector<std::string> Extra;
    };
    const FCase Cases[] = {
        {std::nullopt, {"--x"}},
        {std::string(), {"--x"}},
        {std::string("--dev1 --dev2"), {"--dev1", "--dev2", "--x"}},
        {std::string(" \t--dev1\r\n  --dev2 "), {"--dev1", "--dev2", "--x"}},
        {std::string("   "), {"--x"}},
    };
    for (const FCase& Case : Cases)
    {
        // Expected is the defaults followed by that case's extra words, in that order.
        std::vector<std::string> Expected = Defaults;
        Expected.insert(Expected.end(), Case.Extra.begin(), Case.Extra.end());
        // value_or labels the unset case in a failure message.
        EXPECT_EQ(BuildStartArguments(Case.Env, StartX), Expected) << Case.Env.value_or("(unset)");
    }
    // No environment value and no arguments after "start" leave exactly the defaults.
    EXPECT_EQ(BuildStartArguments(std::nullopt, ReadHostArguments(SplitCommandLine("h.exe start"))), Defaults);
}

// Every text must split back as exactly one argument equal to itself. This includes the empty
// text, embedded quotes, trailing backslashes, a tab and UTF-8 beyond ASCII.
TEST(HostArguments, QuotedArgumentsComeBackUnchangedThroughTheSystemSplit)
{
    const std::vector<std::string> Texts = {
        "a", "", "two words", "b\"c", "trailing\\", "two\\\\", "a\\\"b", "\\\\server\\share\\", "tab\there",
        "C:\\Path With\\Backslash\\", "\"\"", "\\\\\"", "--max_old_space_size=128", "ünïcödé €",
    };
    for (const std::string& Text : Texts)
    {
        // "p.exe " supplies argv[0], so the quoted text lands in argv[1].
        const std::vector<std::string> Argv = SplitCommandLine("p.exe " + QuoteArgument(Text));
        // A size of 2 proves the text stayed one argument, even when it is empty or holds blanks.
        ASSERT_EQ(Argv.size(), 2u) << Text;
        EXPECT_EQ(Argv[1], Text);
    }
    // Backslashes are doubled only before a quote.
    EXPECT_EQ(QuoteArgument("C:\\a\\b"), "\"C:\\a\\b\"");
    // The one backslash before the quote becomes two, and a third escapes the quote itself.
    EXPECT_EQ(QuoteArgument("a\\\"b"), "\"a\\\\\\\"b\"");
    // A trailing backslash comes right before the closing quote that QuoteArgument adds, so it is
    // doubled too.
    EXPECT_EQ(QuoteArgument("end\\"), "\"end\\\\\"");
}

// BuildTargetCommandLine writes the quoted path, then each argument quoted and followed by one
// space. Splitting that line gives the path as argv[0] and the arguments unchanged after it.
TEST(HostArguments, TargetCommandLineStartsWithItsQuotedPathSoNoArgumentIsLost)
{
    const std::vector<std::string> TargetArgs = {"--lite-mode", "--optimize_for_size", "--max_old_space_size=128",
                                                 "a", "b\"c"};
    const std::string Line = BuildTargetCommandLine(TargetPath, TargetArgs);
    EXPECT_EQ(Line, std::string("\"") + TargetPath +
                        "\" \"--lite-mode\" \"--optimize_for_size\" \"--max_old_space_size=128\" \"a\" \"b\\\"c\" ");
    const std::vector<std::string> Argv = SplitCommandLine(Line);
    ASSERT_EQ(Argv.size(), TargetArgs.size() + 1);
    EXPECT_EQ(Argv[0], TargetPath);
    EXPECT_EQ(std::vector<std::string>(Argv.begin() + 1, Argv.end()), TargetArgs);
    // With no arguments the line splits to the path alone.
    EXPECT_EQ(SplitCommandLine(BuildTargetCommandLine(TargetPath, {})), std::vector<std::string>{TargetPath});
}

// The service runs the target as LocalSystem and anyone may start the service with any arguments: the
// target always gets the defaults first and, of the start arguments, only the documented switches.
TEST(HostArguments, TargetArgumentsAreTheDefaultsAndOnlyTheDocumentedSwitches)
{
    // D is what the target gets when the service receives no arguments at all.
    const std::vector<std::string> D = DefaultServiceArguments();
    // With appends extra words to a copy of D.
    const auto With = [&D](std::vector<std::string> More) {
        std::vector<std::string> Out = D;
        Out.insert(Out.end(), More.begin(), More.end());
        return Out;
    };
    // Sixty-four characters is the longest --tandEnv value the cases accept; a value one character
    // longer is dropped.
    const std::string Long64(64, 'e');
    struct FCase
    {
        const char* What;
        std::vector<std::string> ServiceArgs; // after the service name
        std::vector<std::string> Target;
        // Dropped lists the rejected arguments in the order they were given.
        std::vector<std::string> Dropped;
    };
    // Only --noAutoShutdown, --noSelfUpdate, --vyraForceCrash and --forceCrash pass, by exact
    // case-sensitive match. --tandEnv= also passes with a non-empty value of at most 64 characters
    // such as qa-1.2_x, but not with a blank, slash or backslash in it. A default given again is
    // neither added again nor listed as dropped.
    const FCase Cases[] = {
        {"recovery restart or sc start without arguments", {}, D, {}},
        {"the controller's start", With({"--forceCrash", "--tandEnv=qa-1.2_x"}),
         With({"--forceCrash", "--tandEnv=qa-1.2_x"}), {}},
        {"every documented switch, in the given order",
         {"--noAutoShutdown", "--noSelfUpdate", "--vyraForceCrash", "--forceCrash", "--tandEnv=" + Long64},
         With({"--noAutoShutdown", "--noSelfUpdate", "--vyraForceCrash", "--forceCrash", "--tandEnv=" + Long64}),
         {}},
        {"a direct start choosing files and a debugger",
         {"--scenario=C:\\x.txt", "--log=C:\\chosen.log", "--inspect", "--noSelfUpdate"}, With({"--noSelfUpdate"}),
         {"--scenario=C:\\x.txt", "--log=C:\\chosen.log", "--inspect"}},
        {"near misses of the switches",
         {"--forcecrash", "--noSelfUpdate=1", " --noSelfUpdate", "--tandEnv=", "--tandEnv=" + Long64 + "e",
          "--tandEnv=a b", "--tandEnv=a/b", "--tandEnv=..\\x", "--TANDENV=a", "--max_old_space_size=4096"},
         D,
         {"--forcecrash", "--noSelfUpdate=1", " --noSelfUpdate", "--tandEnv=", "--tandEnv=" + Long64 + "e",
          "--tandEnv=a b", "--tandEnv=a/b", "--tandEnv=..\\x", "--TANDENV=a", "--max_old_space_size=4096"}},
        {"a default given once more is not repeated", {"--lite-mode", "--lite-mode"}, D, {}},
    };
    for (const FCase& Case : Cases)
    {
        // SelectTargetArguments receives the service name first and leaves it out of the target's
        // arguments.
        std::vector<std::string> ServiceArgs = {"Vyra"};
        ServiceArgs.insert(ServiceArgs.end(), Case.ServiceArgs.begin(), Case.ServiceArgs.end());
        const FTargetArgumentSelection Selection = SelectTargetArguments(ServiceArgs);
        EXPECT_EQ(Selection.Args, Case.Target) << Case.What;
        EXPECT_EQ(Selection.Dropped, Case.Dropped) << Case.What;
        // And the command line carries exactly that argument vector.
        const std::vector<std::string> Argv = SplitCommandLine(BuildTargetCommandLine(TargetPath, Selection.Args));
        // Splitting the built line back to Case.Target shows that quoting keeps every selected
        // argument intact.
        EXPECT_EQ(std::vector<std::string>(Argv.begin() + 1, Argv.end()), Case.Target) << Case.What;
    }
}

// PrintableArgument writes CR and LF as \x0D and \x0A, so a logged argument stays on one line. It
// cuts anything over 200 bytes to its first 200, followed by "... (N bytes)" with the full size.
TEST(HostArguments, DroppedArgumentsAreLoggedOnOneLineAndBounded)
{
    EXPECT_EQ(PrintableArgument("--log=a\r\n!!! forged"), "--log=a\\x0D\\x0A!!! forged");
    const std::string Long = PrintableArgument(std::string(5000, 'x'));
    EXPECT_EQ(Long, std::string(200, 'x') + "... (5000 bytes)");
}

// HostExitCodeText names codes 0 to 9 and ServiceExitCodeText names codes 0 to 4. The other values
// tried here, up to 0xFFFFFFFF, give "Invalid".
TEST(HostCodes, TextsOfBothTablesAndInvalidBeyond)
{
    const char* const Host[] = {"Success", "TaskKill", "Crash", "ServiceDispatchFailed", "UninstallServiceFailed",
                                "InstallServiceFailed", "StartServiceFailed", "StopServiceFailed",
                                "ElevationFailed", "InvalidOperation"};
    for (uint32_t I = 0; I < 10; ++I)
        EXPECT_STREQ(HostExitCodeText(I), Host[I]);
    const char* const Service[] = {"Success", "Crash", "TargetApplicationError", "TargetApplicationFailedToStart",
                                   "TargetApplicationFailedToStop"};
    for (uint32_t I = 0; I < 5; ++I)
        EXPECT_STREQ(ServiceExitCodeText(I), Service[I]);
    for (const uint32_t Outside : {10u, 0xC0000005u, 0xFFFFFFFFu})
        EXPECT_STREQ(HostExitCodeText(Outside), "Invalid");
    for (const uint32_t Outside : {5u, 1066u, 0xFFFFFFFFu})
        EXPECT_STREQ(ServiceExitCodeText(Outside), "Invalid");
}
