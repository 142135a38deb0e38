// The updater's text rules and the service logic's failure paths, without the service manager.

#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include <stdexcept>

#include "Launcher.h"
#include "UpdateService.h"
#include "UpdaterCore.h"
#include "UpdaterLog.h"
#include "UpdaterTestSupport.h"

using UpdaterTest::FCapturedLog;
using UpdaterTest::Utf8;

namespace
{
    // Splits the way Windows splits a new process's command line: CommandLineToArgvW on a dummy
    // program name plus the text, then drops that name, so JoinArguments is checked against the
    // system's own rule.
    std::vector<std::wstring> SystemSplit(const std::wstring& Arguments)
    {
        int Argc = 0;
        wchar_t** Argv = CommandLineToArgvW((L"prog.exe " + Arguments).c_str(), &Argc);
        std::vector<std::wstring> Out;
        for (int I = 1; Argv && I < Argc; ++I)
            Out.emplace_back(Argv[I]);
        // CommandLineToArgvW returns one block that LocalFree releases; Argv may be null on
        // failure, and the loop guards against that.
        LocalFree(Argv);
        return Out;
    }
} // namespace

// Only an exact, case-sensitive -Log between blanks and outside quotes counts; every occurrence
// goes, e.g. "start -Log -Log b" becomes "start b". Text inside quotes, even after an escaped
// quote, and words that merely contain -Log stay untouched.
TEST(UpdaterCommandLine, LogSwitchIsRemovedOnlyAsAWholeWord)
{
    const struct
    {
        const wchar_t* In;
        bool bFound;
        const wchar_t* Out;
    } Cases[] = {
        {L"-Log", true, L""},
        {L"  -Log  ", true, L""},
        {L"start -Log", true, L"start"},
        {L"-Log start a", true, L"start a"},
        {L"start -Log -Log b", true, L"start b"},
        {L"start\t-Log\tb", true, L"start\tb"},
        {L"start -LogCmds=x", false, L"start -LogCmds=x"},
        {L"start C:\\-Log\\a", false, L"start C:\\-Log\\a"},
        {L"start a-Log", false, L"start a-Log"},
        {L"start \"a -Log b\"", false, L"start \"a -Log b\""},
        {L"start \"a\\\" -Log b\"", false, L"start \"a\\\" -Log b\""},
        {L"start -log", false, L"start -log"},
        {L"start \"x\" -Log", true, L"start \"x\""},
    };
    for (const auto& C : Cases)
    {
        std::wstring Text = C.In;
        EXPECT_EQ(RemoveLogSwitch(Text), C.bFound) << Utf8(C.In);
        EXPECT_EQ(Text, C.Out) << Utf8(C.In);
    }
}

// The first token ends at its closing quote even with no blank after it, so "\"C:\\a\"b start"
// leaves "b start"; Skip also drops the blanks that follow the name.
TEST(UpdaterCommandLine, TextAfterProgramNameSkipsTheFirstTokenByItsRule)
{
    const struct
    {
        const wchar_t* In;
        const wchar_t* Out;
    } Cases[] = {
        {L"\"C:\\Program Files\\Tand\\TandUpdater.exe\" start a", L"start a"},
        {L"TandUpdater.exe   -Log", L"-Log"},
        {L"\"C:\\a b\\TandUpdater.exe\"", L""},
        {L"TandUpdater.exe", L""},
        {L"\"C:\\a\"b start", L"b start"},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(std::wstring(TextAfterProgramName(C.In, EBlanksAfterName::Skip)), C.Out) << Utf8(C.In);
}

// Names match without regard to case and the first naming argument wins. Strict counts only
// directly after queryinstallation, so {queryinstallation, x, strict} is not strict. Everything
// after start is kept as start arguments, even "stop".
TEST(UpdaterCommandLine, OperationIsTheFirstArgumentThatNamesOne)
{
    const struct
    {
        std::vector<std::wstring> Args;
        EUpdaterOperation Operation;
        std::vector<std::wstring> StartArgs;
        bool bStrict;
    } Cases[] = {
        {{}, EUpdaterOperation::None, {}, false},
        {{L"foo", L"bar"}, EUpdaterOperation::None, {}, false},
        {{L"foo", L"stop"}, EUpdaterOperation::Stop, {}, false},
        {{L"INSTALL"}, EUpdaterOperation::Install, {}, false},
        {{L"ReInstall", L"install"}, EUpdaterOperation::Reinstall, {}, false},
        {{L"fixconfig"}, EUpdaterOperation::FixConfig, {}, false},
        {{L"uninstall"}, EUpdaterOperation::Uninstall, {}, false},
        {{L"forceCrash"}, EUpdaterOperation::ForceCrash, {}, false},
        {{L"x", L"Start", L"stop", L"a b"}, EUpdaterOperation::Start, {L"stop", L"a b"}, false},
        {{L"queryinstallation", L"STRICT"}, EUpdaterOperation::QueryInstallation, {}, true},
        {{L"queryinstallation", L"x", L"strict"}, EUpdaterOperation::QueryInstallation, {}, false},
        {{L"strict", L"queryinstallation"}, EUpdaterOperation::QueryInstallation, {}, false},
    };
    for (const auto& C : Cases)
    {
        const FOperationRequest R = SelectOperation(C.Args);
        EXPECT_EQ(R.Operation, C.Operation) << C.Args.size();
        EXPECT_EQ(R.StartArguments, C.StartArgs);
        EXPECT_EQ(R.bStrict, C.bStrict);
    }
}

// A round trip over the hard cases of the quoting rule: an empty argument, trailing backslashes,
// backslashes before a quote, a lone quote, a tab and a UNC path.
TEST(UpdaterCommandLine, ArgumentsSurviveTheSystemSplitting)
{
    const std::vector<std::wstring> Args = {
        L"plain",      L"with blank",   L"",           L"quote\"inside", L"trailing\\",         L"C:\\Program Files\\",
        L"a\\\\\"b",   L"tab\tx",       L"Caf\u00e9",  L"\\\\server\\s", L"-Key=\"v w\"",       L"\"",
    };
    EXPECT_EQ(SystemSplit(JoinArguments(Args)), Args);
}

// Arguments without blanks are appended unchanged; one with a blank is quoted as a whole,
// backslashes included.
TEST(UpdaterCommandLine, PlainServiceArgumentsStayByteIdentical)
{
    EXPECT_EQ(MakeSelfUpdateCommand({}), L"-Commandlet=selfupdateinstall -RanAsService");
    EXPECT_EQ(MakeSelfUpdateCommand({L"a", L"b"}), L"-Commandlet=selfupdateinstall -RanAsService a b");
    EXPECT_EQ(MakeSelfUpdateCommand({L"-Path=C:\\Tand Games\\x", L"b"}),
              L"-Commandlet=selfupdateinstall -RanAsService \"-Path=C:\\Tand Games\\x\" b");
}

// Any user may start the service, which runs the commandlet as LocalSystem: the arguments are passed on
// (the launcher's switches are its own), but never with a control character or beyond the length limit.
TEST(UpdaterCommandLine, CommandletArgumentsWithControlCharactersOrTooLongAreRefused)
{
    // The base command, one joining blank and Fill add up to exactly MaxSelfUpdateCommandUnits
    // (4736, as the refusal message shows), so one more x gives 4737.
    const std::wstring Fill(MaxSelfUpdateCommandUnits - MakeSelfUpdateCommand({}).size() - 1, L'x');
    struct FCase
    {
        std::vector<std::wstring> Args;
        const char* Refusal; // empty: passed
    };
    // Arguments are numbered from 1 in the messages. C0 characters (0, 9, 10, 13), DEL (127) and
    // the C1 character 155 are refused, while quotes, blanks and non-ASCII letters pass.
    const FCase Cases[] = {
        {{}, ""},
        {{L"-Path=C:\\Tand Games\\x", L"say \"hi\"", L"\u00e9\u4e2d"}, ""},
        {{Fill}, ""}, // exactly at the limit
        {{Fill + L"x"}, "the self-update command would have 4737 characters, more than the 4736 allowed"},
        {{L"a", L"b\nc"}, "argument 2 holds the control character 10"},
        {{L"a\r"}, "argument 1 holds the control character 13"},
        {{L"a\tb"}, "argument 1 holds the control character 9"},
        {{std::wstring(L"a\0b", 3)}, "argument 1 holds the control character 0"},
        {{L"\x7f"}, "argument 1 holds the control character 127"},
        {{L"\x9b" L"1m"}, "argument 1 holds the control character 155"},
    };
    for (const FCase& Case : Cases)
        EXPECT_EQ(RefuseCommandletArguments(Case.Args), Case.Refusal) << Case.Refusal;
}

// The switch matches without regard to case and is removed from the service arguments wherever it
// stands; when it occurs twice, the last value is kept.
TEST(UpdaterCommandLine, NewInstanceCommandIsSplitOffAndTheLastOneCounts)
{
    const FStartArguments S =
        SplitStartArguments({L"a", L"-NewInstanceCommand=first", L"b", L"-newinstancecommand=QUJD"});
    EXPECT_EQ(S.ServiceArguments, (std::vector<std::wstring>{L"a", L"b"}));
    EXPECT_TRUE(S.bHasNewInstanceCommand);
    EXPECT_EQ(S.EncodedNewInstanceCommand, L"QUJD");
    EXPECT_FALSE(SplitStartArguments({L"a"}).bHasNewInstanceCommand);
}

// Each failing case must leave the output empty and log an error line marked "!!! " with its
// message. The length message carries the length (5), and the out-of-range messages carry the
// character's code (1046 for U+0416).
TEST(UpdaterNewInstanceDecode, DecodesAndRefusesAsSpecified)
{
    const struct
    {
        const wchar_t* In;
        bool bOk;
        const wchar_t* Out;   // when bOk
        const char* Message;  // logged when !bOk
    } Cases[] = {
        {L"", true, L"", nullptr},
        {L"QUJD", true, L"ABC", nullptr},
        {L"QUI$", true, L"AB", nullptr},
        {L"QQ$$", true, L"A", nullptr},
        {L"QQ", true, L"A", nullptr},
        {L"Q2Fm6SBTdHJh32U$", true, L"Caf\u00e9 Stra\u00dfe", nullptr},
        {L"//8+", true, L"\u00ff\u00ff>", nullptr},
        {L"QUJDR$", false, nullptr, "NewInstanceDecode. Source length is not valid. 5"},
        {L"QU$D", false, nullptr, "NewInstanceDecode. Decoded value is invalid"},
        {L"QUJDQU$DQUJD", false, nullptr, "NewInstanceDecode. Decoded value is invalid"},
        {L"QUJ\u0416", false, nullptr, "NewInstanceDecode. Source character is out of range. 1046"},
        {L"QUJDQ\u0416", false, nullptr,
         "NewInstanceDecode. Source character in the last data chunk is out of range. 1046"},
        {L"QUJDQ!", false, nullptr, "NewInstanceDecode. Decoded value in the last data chunk is invalid"},
        {L"QUJD\u00c4UJD", false, nullptr, "NewInstanceDecode. Decoded value is invalid"},
    };
    for (const auto& C : Cases)
    {
        FCapturedLog Log;
        // Seeded with a non-empty value so the test proves that success overwrites it and failure
        // clears it.
        std::wstring Decoded = L"stale";
        const bool bOk = NewInstanceDecode(UpdaterLogger(), C.In, Decoded);
        EXPECT_EQ(bOk, C.bOk) << Utf8(C.In);
        if (C.bOk)
        {
            EXPECT_EQ(Decoded, C.Out) << Utf8(C.In);
        }
        else
        {
            // A partly decoded text never reaches the caller.
            EXPECT_EQ(Decoded, L"") << Utf8(C.In);
            EXPECT_TRUE(Log.Contains(std::string("!!! ")) && Log.Contains(C.Message)) << Log.Text();
        }
    }
}

// Codes outside the named range, such as 13 or -1, are written as Invalid while their number is
// still kept.
TEST(UpdaterResult, ResultTextNamesTheCode)
{
    EXPECT_EQ(MakeResultFileText(0), "ReturnCode=0\nReturnError=Success\n");
    EXPECT_EQ(MakeResultFileText(8), "ReturnCode=8\nReturnError=StartServiceFailed\n");
    EXPECT_EQ(MakeResultFileText(12), "ReturnCode=12\nReturnError=InvalidOperation\n");
    EXPECT_EQ(MakeResultFileText(13), "ReturnCode=13\nReturnError=Invalid\n");
    EXPECT_EQ(MakeResultFileText(-1), "ReturnCode=-1\nReturnError=Invalid\n");
}

namespace
{
    struct FReport
    {
        DWORD State;
        DWORD SpecificExitCode;
        DWORD WaitHint;
    };

    // Throws at the first report, as a failing status call or allocation on the service thread would.
    class FThrowingSink final : public IServiceStatusSink
    {
    public:
        // Records the report before throwing, so the failing first report still appears in
        // Reports.
        void Report(DWORD State, DWORD SpecificExitCode, DWORD WaitHint) override
        {
            Reports.push_back({State, SpecificExitCode, WaitHint});
            if (Reports.size() == 1)
                throw std::runtime_error("status report failed");
        }
        std::vector<FReport> Reports;
    };
} // namespace

// The first report (start pending) throws, so RunCommandlet reaches neither the argument check nor
// the launcher. RunUpdateService logs the exception and still sends the stopped report with
// InternalError (2); "Changed service status to: 1" is the log line for SERVICE_STOPPED, whose
// value is 1.
TEST(UpdaterServiceLogic, AnExceptionStillEndsWithAStoppedReportAndAFailureCode)
{
    FCapturedLog Log;
    FThrowingSink Sink;
    RunUpdateService({L"a"}, Sink);
    // Exactly two reports, so nothing else is attempted after the throw.
    ASSERT_EQ(Sink.Reports.size(), 2u);
    EXPECT_EQ(Sink.Reports[0].State, static_cast<DWORD>(SERVICE_START_PENDING));
    EXPECT_EQ(Sink.Reports[1].State, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(Sink.Reports[1].SpecificExitCode, EServiceRunCode::InternalError);
    EXPECT_TRUE(Log.Contains("status report failed")) << Log.Text();
    EXPECT_TRUE(Log.Contains("Changed service status to: 1")) << Log.Text();
}

// A total one unit under MaxCommandLineUnits fits; MaxCommandLineUnits itself (5000, as the
// message shows) is refused with ERROR_FILENAME_EXCED_RANGE before "Creating process: " is logged.
TEST(UpdaterProcess, CommandLinesOverTheLimitAreRefusedNotCut)
{
    // A missing program: a command line within the limit reaches CreateProcessW (and fails there), one
    // unit more is refused before any process call.
    const std::wstring Exe = L"C:\\TandUpdaterTest\\missing.exe";
    // The command line is the quoted program, a blank and the arguments, so Total - Fixed argument
    // units make a command line of Total units.
    const size_t Fixed = Exe.size() + 3; // two quotes and the blank
    for (const size_t Total : {MaxCommandLineUnits - 1, MaxCommandLineUnits})
    {
        FCapturedLog Log;
        DWORD Pid = 0;
        DWORD Error = 0;
        const std::wstring Args(Total - Fixed, L'x');
        EXPECT_FALSE(CreateLauncherProcess(Exe, Args, Pid, Error));
        if (Total < MaxCommandLineUnits)
        {
            EXPECT_TRUE(Log.Contains("Creating process: ")) << Log.Text();
            EXPECT_TRUE(Log.Contains("!!! ") && Log.Contains("Process creation failed: ")) << Log.Text();
            // The missing program fails for its own reason, not because of the length.
            EXPECT_NE(Error, static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
        }
        else
        {
            EXPECT_FALSE(Log.Contains("Creating process: ")) << Log.Text();
            EXPECT_TRUE(Log.Contains("Process creation refused: the command line has 5000 characters")) << Log.Text();
            EXPECT_EQ(Error, static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
        }
    }
}
