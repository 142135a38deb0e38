// The controller's logic without the service manager: exit codes per operation, the elevation rules, the
// status reports with their check points and the wait while a service stays in a state.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "HostCodes.h"
#include "HostController.h"
#include "HostTestSupport.h"
#include "ServiceStatus.h"

using VyraHostTest::FCapturedLog;
using VyraHostTest::SplitCommandLine;

namespace
{
    // Records the name of each call in order and returns the flag scripted for it, so a test can
    // check the exact sequence of service calls the controller made.
    class FFakeService final : public IServiceOperations
    {
    public:
        // Exists is false by default and every other call succeeds, so a plain install runs exists
        // then create.
        bool bExists = false, bCreateOk = true, bDeleteOk = true, bStartOk = true, bStopOk = true;
        std::vector<std::string> Calls;
        // Keeps the arguments of the most recent Start.
        std::vector<std::string> StartArgs;

        bool Exists() override { return Record("exists", bExists); }
        bool Create() override { return Record("create", bCreateOk); }
        bool Delete() override { return Record("delete", bDeleteOk); }
        bool Start(const std::vector<std::string>& Args) override
        {
            StartArgs = Args;
            return Record("start", bStartOk);
        }
        bool Stop() override { return Record("stop", bStopOk); }

    private:
        bool Record(const char* Name, bool bResult)
        {
            Calls.push_back(Name);
            return bResult;
        }
    };

    // Elevation through a scripted shell: what CreateElevated and WaitForExit give back.
    class FFakeProcesses final : public IProcesses
    {
    public:
        // Process returns an owned handle, NoHandle a zero handle that is not owned, and Error a
        // platform error from ShellExecuteExW.
        enum class ECreate { Process, NoHandle, Error };
        ECreate CreateResult = ECreate::Process;
        bool bWaitFails = false;
        // Returned by WaitForExit as the elevated copy's exit code.
        uint32_t CopyExitCode = 0;
        // The path and command line of each elevation request, in order.
        std::vector<std::pair<std::string, std::string>> Elevated;
        // Counts only owned handles, so a test can see whether the controller closed the handle it
        // received.
        int Closed = 0;

        // Only elevation is scripted; plain creation just returns an error.
        TRes<FProcessHandle> Create(std::string_view, std::string_view) override { return FErr("test", 1, "unused"); }
        TRes<FProcessHandle> CreateElevated(std::string_view Path, std::string_view CommandLine) override
        {
            Elevated.emplace_back(std::string(Path), std::string(CommandLine));
            if (CreateResult == ECreate::Error)
                return MakePlatformError(1223, "ShellExecuteExW", "path", Path);
            if (CreateResult == ECreate::NoHandle)
                return FProcessHandle{0, false};
            return FProcessHandle{0x1234, true};
        }
        void Close(FProcessHandle& Process) override
        {
            if (Process.bOwned)
                ++Closed;
            // Resets the handle, so a second Close on it cannot count again.
            Process = FProcessHandle{};
        }
        // The handle and timeout are ignored; the result comes only from bWaitFails and
        // CopyExitCode.
        TRes<uint32_t> WaitForExit(const FProcessHandle&, uint64_t) override
        {
            if (bWaitFails)
                return MakePlatformError(6, "WaitForSingleObject");
            return CopyExitCode;
        }
        TRes<void> TerminateByName(std::string_view) override { return TRes<void>::Ok(); }
        TRes<uint32_t> ProcessId(const FProcessHandle&) override { return 1u; }
    };

    // A fresh rig per case keeps calls, log text and elevation records from leaking between cases.
    struct FControllerRig
    {
        FCapturedLog Log;
        FFakeService Service;
        FFakeProcesses Processes;
        bool bCrashed = false;

        uint32_t Run(const std::string& CommandLine, ETokenElevation Elevation,
                     std::optional<std::string> DevArguments = std::nullopt)
        {
            // The crash callback only sets bCrashed, so forcecrash can be tested without ending
            // the test process.
            FControllerContext Context{Log.Logger(),         Processes, Service, "C:\\Vyra\\Host\\VyraHost.exe",
                                       CommandLine,          Elevation, std::move(DevArguments),
                                       [this] { bCrashed = true; }};
            // The raw text goes into the context, and the same text behind a program name is
            // parsed into the arguments, so the controller sees both forms.
            return RunController(Context, ReadHostArguments(SplitCommandLine("VyraHost.exe " + CommandLine)));
        }
    };
} // namespace

// With an elevated token each operation reaches the service directly. Start and stop map to one
// call each, uninstall to delete, and install to exists then create. A failure maps to that
// operation's own exit code, while wrong case, blanks only or nothing at all give InvalidOperation
// without any service call.
TEST(HostController, EachOperationMapsTheServiceOutcomeToItsExitCode)
{
    struct FCase
    {
        const char* CommandLine;
        bool bServiceOk;
        uint32_t ExitCode;
        std::vector<std::string> Calls;
    };
    const FCase Cases[] = {
        {"start", true, EHostExitCode::Success, {"start"}},
        {"start", false, EHostExitCode::StartServiceFailed, {"start"}},
        {"stop", true, EHostExitCode::Success, {"stop"}},
        {"stop", false, EHostExitCode::StopServiceFailed, {"stop"}},
        {"uninstall", true, EHostExitCode::Success, {"delete"}},
        {"uninstall", false, EHostExitCode::UninstallServiceFailed, {"delete"}},
        {"install", true, EHostExitCode::Success, {"exists", "create"}},
        {"install", false, EHostExitCode::InstallServiceFailed, {"exists", "create"}},
        {"Start", true, EHostExitCode::InvalidOperation, {}},
        {"   ", true, EHostExitCode::InvalidOperation, {}},
        {"", true, EHostExitCode::InvalidOperation, {}},
    };
    for (const FCase& Case : Cases)
    {
        FControllerRig Rig;
        // One flag drives every service call, so each case checks one outcome of its single
        // operation.
        Rig.Service.bStartOk = Rig.Service.bStopOk = Rig.Service.bDeleteOk = Rig.Service.bCreateOk = Case.bServiceOk;
        EXPECT_EQ(Rig.Run(Case.CommandLine, ETokenElevation::Elevated), Case.ExitCode) << Case.CommandLine;
        EXPECT_EQ(Rig.Service.Calls, Case.Calls) << Case.CommandLine;
        // An elevated controller never launches a copy.
        EXPECT_TRUE(Rig.Processes.Elevated.empty()) << Case.CommandLine;
    }

    FControllerRig Unknown;
    Unknown.Run("Start", ETokenElevation::Elevated);
    // An unknown operation is logged as an error line, marked by "!!! ", and the line names the
    // argument as typed.
    EXPECT_TRUE(Unknown.Log.Contains("!!! ")) << Unknown.Log.Text();
    EXPECT_TRUE(Unknown.Log.Contains("unknown operation argument Start")) << Unknown.Log.Text();
}

// When the service already exists, install deletes it first and ignores whether that delete
// succeeded. It returns Success as long as create succeeds.
TEST(HostController, InstallOverAnInstalledServiceDeletesItFirstEvenWhenThatFails)
{
    for (const bool bDeleteOk : {true, false})
    {
        FControllerRig Rig;
        Rig.Service.bExists = true;
        Rig.Service.bDeleteOk = bDeleteOk;
        EXPECT_EQ(Rig.Run("install", ETokenElevation::Elevated), EHostExitCode::Success);
        EXPECT_EQ(Rig.Service.Calls, (std::vector<std::string>{"exists", "delete", "create"}));
        EXPECT_TRUE(Rig.Log.Contains("Attempting to uninstall existing service before installation"));
    }
}

// Start runs unelevated and hands the service the defaults, then the environment words, then its
// own arguments. The quoted "a b" stays one argument.
TEST(HostController, StartPassesDefaultsEnvironmentWordsAndItsArguments)
{
    FControllerRig Rig;
    EXPECT_EQ(Rig.Run("start --x \"a b\"", ETokenElevation::NotElevated, std::string("--w1 --w2")),
              EHostExitCode::Success);
    EXPECT_EQ(Rig.Service.StartArgs, (std::vector<std::string>{"--lite-mode", "--optimize_for_size",
                                                                "--max_old_space_size=128", "--w1", "--w2", "--x",
                                                                "a b"}));
    // Start and stop never need elevation.
    EXPECT_TRUE(Rig.Processes.Elevated.empty());
}

// An unelevated install or uninstall launches exactly one copy with the operation plus the marker.
// It returns Success only when that copy exits 0. A refused launch, a missing handle, a failed
// wait or any nonzero exit of the copy gives ElevationFailed.
TEST(HostController, ElevationRunsOneCopyAndTakesItsOutcome)
{
    struct FCase
    {
        const char* Name;
        FFakeProcesses::ECreate Create;
        bool bWaitFails;
        uint32_t CopyExitCode;
        uint32_t ExitCode;
        const char* LogText;
    };
    const FCase Cases[] = {
        {"copy succeeds", FFakeProcesses::ECreate::Process, false, 0, EHostExitCode::Success, "Attempting to elevate"},
        {"copy fails", FFakeProcesses::ECreate::Process, false, 5, EHostExitCode::ElevationFailed,
         "the elevated process ended with code 5"},
        {"shell refuses", FFakeProcesses::ECreate::Error, false, 0, EHostExitCode::ElevationFailed,
         "!!! "},
        {"no process handle", FFakeProcesses::ECreate::NoHandle, false, 0, EHostExitCode::ElevationFailed,
         "no process handle was returned"},
        {"wait fails", FFakeProcesses::ECreate::Process, true, 0, EHostExitCode::ElevationFailed,
         "Error waiting for process 'C:\\Vyra\\Host\\VyraHost.exe'\n"},
    };
    for (const char* Operation : {"install", "uninstall"})
    {
        for (const FCase& Case : Cases)
        {
            FControllerRig Rig;
            Rig.Processes.CreateResult = Case.Create;
            Rig.Processes.bWaitFails = Case.bWaitFails;
            Rig.Processes.CopyExitCode = Case.CopyExitCode;
            EXPECT_EQ(Rig.Run(Operation, ETokenElevation::NotElevated), Case.ExitCode) << Operation << ": " << Case.Name;
            // LogText is the fragment that tells each outcome apart in the log.
            EXPECT_TRUE(Rig.Log.Contains(Case.LogText)) << Case.Name << "\n" << Rig.Log.Text();
            // The unelevated controller never touches the service itself.
            EXPECT_TRUE(Rig.Service.Calls.empty()) << Case.Name;
            ASSERT_EQ(Rig.Processes.Elevated.size(), 1u) << Case.Name;
            EXPECT_EQ(Rig.Processes.Elevated[0].first, "C:\\Vyra\\Host\\VyraHost.exe");
            // The copy's command line is the operation text, then one space, then the marker.
            EXPECT_EQ(Rig.Processes.Elevated[0].second, std::string(Operation) + " " + std::string(ElevatedCopyMarker));
            // Only a launch that returned an owned handle leaves something to close, and that
            // handle is closed exactly once.
            EXPECT_EQ(Rig.Processes.Closed, Case.Create == FFakeProcesses::ECreate::Process ? 1 : 0) << Case.Name;
        }
    }
}

TEST(HostController, NeverElevatesTwiceAndUnreadableTokenFlagsCountAsNotElevated)
{
    // The copy that is still not elevated fails instead of starting another copy.
    FControllerRig Copy;
    // A copy, recognized by its marker, that still runs unelevated fails instead of launching
    // another copy, so elevation cannot repeat.
    EXPECT_EQ(Copy.Run("install " + std::string(ElevatedCopyMarker), ETokenElevation::NotElevated),
              EHostExitCode::ElevationFailed);
    EXPECT_TRUE(Copy.Processes.Elevated.empty());
    EXPECT_TRUE(Copy.Service.Calls.empty());
    EXPECT_TRUE(Copy.Log.Contains("not elevating again"));

    // Flags that could not be read count as not elevated: one elevated copy runs the operation; a copy that
    // cannot read them either does not elevate again.
    FControllerRig Unknown;
    // An unreadable token counts as not elevated, so this run launches one copy and takes that
    // copy's exit code of 0.
    EXPECT_EQ(Unknown.Run("uninstall", ETokenElevation::Unknown), EHostExitCode::Success);
    ASSERT_EQ(Unknown.Processes.Elevated.size(), 1u);
    EXPECT_EQ(Unknown.Processes.Elevated[0].second, "uninstall " + std::string(ElevatedCopyMarker));
    EXPECT_TRUE(Unknown.Service.Calls.empty());
    FControllerRig UnknownCopy;
    // A copy that cannot read its token flags either stops with ElevationFailed.
    EXPECT_EQ(UnknownCopy.Run("uninstall " + std::string(ElevatedCopyMarker), ETokenElevation::Unknown),
              EHostExitCode::ElevationFailed);
    EXPECT_TRUE(UnknownCopy.Processes.Elevated.empty());
    EXPECT_TRUE(UnknownCopy.Service.Calls.empty());

    // The elevated copy itself runs the operation.
    FControllerRig Elevated;
    // The marker is stripped before parsing, so the elevated copy runs install itself and makes
    // the service calls.
    EXPECT_EQ(Elevated.Run("install " + std::string(ElevatedCopyMarker), ETokenElevation::Elevated),
              EHostExitCode::Success);
    EXPECT_EQ(Elevated.Service.Calls, (std::vector<std::string>{"exists", "create"}));
}

TEST(HostController, ForceCrashLogsBeforeCrashing)
{
    // Forcecrash needs no elevation; it both writes its log line and calls the crash callback.
    FControllerRig Rig;
    Rig.Run("forcecrash", ETokenElevation::NotElevated);
    EXPECT_TRUE(Rig.bCrashed);
    EXPECT_TRUE(Rig.Log.Contains("forcing a crash"));
}

TEST(HostController, ConsoleLineSaysWhatWasDoneAndWhereTheLogIs)
{
    // DescribeControllerOutcome builds one console line: what the operation did, or that it was
    // unknown, then the exit code with its name, then the log path. When the path is empty, it
    // says that no log file could be written.
    const FHostArguments Install = ReadHostArguments(SplitCommandLine("h.exe install"));
    EXPECT_EQ(DescribeControllerOutcome(Install, 0, "C:\\Logs\\VyraHost-1.log"),
              "VyraHost: The service \"Vyra\" is installed. Exit code 0 (Success). Log: C:\\Logs\\VyraHost-1.log\n");
    EXPECT_EQ(DescribeControllerOutcome(ReadHostArguments(SplitCommandLine("h.exe Start")), 9, ""),
              "VyraHost: Unknown operation \"Start\". Exit code 9 (InvalidOperation). No log file could be written.\n");
    // The usage text has to mention the install operation.
    EXPECT_NE(HostUsageText().find("install"), std::string::npos);
}

namespace
{
    // Stands in for the call that sets service status: it records each status it accepts, or fails
    // with error code 6 when bFail is set.
    struct FSentStatus
    {
        std::vector<FServiceStatusFields> Sent;
        bool bFail = false;
        FServiceStatusReporter::FSetFn Fn()
        {
            return [this](const FServiceStatusFields& Status, uint32_t& ErrorCode) {
                if (bFail)
                {
                    ErrorCode = 6;
                    return false;
                }
                Sent.push_back(Status);
                return true;
            };
        }
    };
} // namespace

TEST(ServiceStatus, PendingStatesCountCheckPointsAndErrorsAreServiceSpecific)
{
    FCapturedLog Log;
    FSentStatus Sink;
    // The reporter sends each status through the sink and logs each one.
    FServiceStatusReporter Reporter(Log.Logger(), Sink.Fn());
    Reporter.Report(EServiceState::StartPending, 0, 3000);
    Reporter.Report(EServiceState::Running, 0, 0);
    Reporter.Report(EServiceState::StopPending, 0, 30000);
    Reporter.Report(EServiceState::StopPending, 0, 30000);
    Reporter.Report(EServiceState::Stopped, 2, 0);
    // After "stopped" nothing more reaches the service manager.
    Reporter.Report(EServiceState::StopPending, 0, 30000);
    Reporter.Report(EServiceState::Stopped, 4, 0);

    const std::vector<FServiceStatusFields> Expected = {
        {EServiceState::StartPending, false, 0, 0, 0, 3000},
        {EServiceState::Running, true, 0, 0, 0, 0},
        {EServiceState::StopPending, true, 0, 0, 1, 30000},
        {EServiceState::StopPending, true, 0, 0, 2, 30000},
        {EServiceState::Stopped, true, 1066, 2, 0, 0},
    };
    // The flag is false only on the start-pending report. Check points are 0, 1 and 2 on the three
    // pending reports and 0 otherwise. The stopped report carries exit code 2 in the
    // service-specific field beside 1066, and the two reports after stopped never appear.
    EXPECT_EQ(Sink.Sent, Expected);
    // Log lines name the state by number, 1 for the stopped report and 3 for stop pending, each
    // with the exit code and its name.
    EXPECT_TRUE(Log.Contains("the service status will be set to state 1 with exit code 2 (TargetApplicationError)"));
    EXPECT_TRUE(Log.Contains("the service status will be set to state 3 with exit code 0 (Success)"));

    FSentStatus Failing;
    Failing.bFail = true;
    FServiceStatusReporter Refused(Log.Logger(), Failing.Fn());
    Refused.Report(EServiceState::StartPending, 0, 3000);
    // A refused status is logged as an error line that includes the returned error code.
    EXPECT_TRUE(Log.Contains("!!! ")) << Log.Text();
    EXPECT_TRUE(Log.Contains("SetServiceStatus failed with error 6"));
}

namespace
{
    // A service whose state follows a script, one entry per query, on a clock that only sleeps move.
    struct FScriptedService
    {
        explicit FScriptedService(std::deque<FServiceStatusFields> InScript = {}) : Script(std::move(InScript)) {}

        // Each query returns the front entry. The last entry is never popped, so it repeats for
        // every later query.
        std::deque<FServiceStatusFields> Script;
        // Time starts at 1000 ms and moves only through SleepMs.
        uint64_t Now = 1000;
        // Every sleep requested, in order.
        std::vector<uint32_t> Sleeps;
        bool bQueryFails = false;

        FServiceWaitSeams Seams()
        {
            FServiceWaitSeams S;
            S.Query = [this](FServiceStatusFields& Status, uint32_t& ErrorCode) {
                // A failing query or an empty script reports error code 5.
                if (bQueryFails || Script.empty())
                {
                    ErrorCode = 5;
                    return false;
                }
                Status = Script.front();
                if (Script.size() > 1)
                    Script.pop_front();
                return true;
            };
            S.NowMs = [this] { return Now; };
            S.SleepMs = [this](uint32_t Ms) {
                Sleeps.push_back(Ms);
                Now += Ms;
            };
            return S;
        }
    };

    FServiceStatusFields Pending(uint32_t CheckPoint, uint32_t WaitHint)
    {
        return {EServiceState::StartPending, false, 0, 0, CheckPoint, WaitHint};
    }
} // namespace

TEST(ServiceWait, EndsWhenTheStateChangesAndTimesOutOnlyWithoutProgress)
{
    const FServiceStatusFields Running{EServiceState::Running, true, 0, 0, 0, 0};
    {
        // Already elsewhere: no sleep at all.
        FCapturedLog Log;
        // Running already differs from StartPending, so the first query ends the wait.
        FScriptedService S({Running});
        EXPECT_EQ(WaitWhileState(Log.Logger(), EServiceState::StartPending, S.Seams()), EServiceState::Running);
        EXPECT_TRUE(S.Sleeps.empty());
    }
    {
        // Check points keep growing: far longer than one wait hint in total, and still no time-out.
        FCapturedLog Log;
        // Thirty pending reads with check points 1 to 30 and a 1,000 ms hint each. Every read
        // sleeps 100 ms, 3,000 ms in all, yet each growing check point restarts the time-out.
        FScriptedService S;
        for (uint32_t I = 1; I <= 30; ++I)
            S.Script.push_back(Pending(I, 1000));
        S.Script.push_back(Running);
        EXPECT_EQ(WaitWhileState(Log.Logger(), EServiceState::StartPending, S.Seams()), EServiceState::Running);
        // One sleep per pending read.
        EXPECT_EQ(S.Sleeps.size(), 30u);
        EXPECT_FALSE(Log.Contains("Timeout"));
    }
    {
        // Stalled at one check point: fails once more than the wait hint has passed since it last grew.
        FCapturedLog Log;
        // The second entry repeats forever, so the check point stops growing at 4.
        FScriptedService S({Pending(0, 3000), Pending(4, 3000)});
        EXPECT_EQ(WaitWhileState(Log.Logger(), EServiceState::StartPending, S.Seams()), std::nullopt);
        EXPECT_TRUE(Log.Contains("!!! "));
        // The time-out message names the state being waited out by its number.
        EXPECT_TRUE(Log.Contains("Timeout waiting for service to exit state 2"));
        // One sleep at check point 0, then eleven 300 ms sleeps at check point 4: 3,300 ms > 3,000 ms.
        EXPECT_EQ(S.Sleeps.size(), 12u);
    }
    {
        FCapturedLog Log;
        // A failing query ends the wait with no state, and its error code is logged.
        FScriptedService S({Pending(0, 3000)});
        S.bQueryFails = true;
        EXPECT_EQ(WaitWhileState(Log.Logger(), EServiceState::StartPending, S.Seams()), std::nullopt);
        EXPECT_TRUE(Log.Contains("QueryServiceStatus failed with error 5"));
    }
}

// The same wait under the updater's rule: a floor under the wait hint plus the caller's allowance, and the
// wait until a state is reached.
TEST(ServiceWait, TheUpdatersRuleAddsAFloorAndAnAllowance)
{
    {
        // Running never differs from the awaited Running, so only the time limit ends this wait.
        // The 0 ms hint is raised to the 3,000 ms floor and the 6,000 ms allowance is added, 9,000
        // ms in all. The 100 ms sleeps overshoot that by at most one sleep.
        FScriptedService S({FServiceStatusFields{EServiceState::Running, false, 0, 0, 0, 0}});
        const FServiceWaitResult Result =
            WaitForServiceState(S.Seams(), EServiceState::Running, EWaitCondition::Differs, {3000, 6000});
        EXPECT_EQ(Result.Outcome, EServiceWaitOutcome::TimedOut);
        uint64_t Slept = 0;
        for (const uint32_t Ms : S.Sleeps)
            Slept += Ms;
        EXPECT_GT(Slept, 9000u);
        EXPECT_LE(Slept, 9100u);
    }
    {
        // Equals waits until Stopped is reached. There is one 100 ms sleep on the stop-pending
        // read, then Done carries the final status, including service-specific exit code 3.
        FScriptedService S({FServiceStatusFields{EServiceState::StopPending, false, 0, 0, 1, 0},
                            FServiceStatusFields{EServiceState::Stopped, false, 1066, 3, 0, 0}});
        const FServiceWaitResult Result =
            WaitForServiceState(S.Seams(), EServiceState::Stopped, EWaitCondition::Equals, {3000, 0});
        EXPECT_EQ(Result.Outcome, EServiceWaitOutcome::Done);
        EXPECT_EQ(Result.Status.ServiceSpecificExitCode, 3u);
        EXPECT_EQ(S.Sleeps, std::vector<uint32_t>{100});
    }
}

// Each sleep is a tenth of the wait hint, kept between 100 and 10,000 ms. A hint of 999 gives 99,
// raised to 100; 100000 and 0xFFFFFFFF both give 10,000.
TEST(ServiceWait, SleepsATenthOfTheWaitHintWithinLimits)
{
    const std::pair<uint32_t, uint32_t> Cases[] = {{0, 100}, {999, 100}, {3000, 300}, {30000, 3000},
                                                   {100000, 10000}, {0xFFFFFFFF, 10000}};
    for (const auto& [Hint, Sleep] : Cases)
    {
        FCapturedLog Log;
        // One pending read, then Stopped, so exactly one sleep is taken.
        FScriptedService S({Pending(0, Hint), {EServiceState::Stopped, true, 0, 0, 0, 0}});
        EXPECT_EQ(WaitWhileState(Log.Logger(), EServiceState::StartPending, S.Seams()), EServiceState::Stopped);
        EXPECT_EQ(S.Sleeps, std::vector<uint32_t>{Sleep}) << Hint;
    }
}
