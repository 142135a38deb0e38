// The service's work driven without the service manager: a real target process, its captured output, the
// status reports, and the stop by Ctrl+C or termination.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "HostCodes.h"
#include "HostService.h"
#include "ServiceStatus.h"
#include "HostTargetScenarios.h"
#include "HostTestSupport.h"

using namespace VyraHostTest;

namespace
{
    struct FServiceRig
    {
        FCapturedLog Log;
        FTempDir Logs;
        FTempDir Work;
        std::vector<FServiceStatusFields> Sent;
        std::mutex SentLock;
        std::vector<std::string> CrashFiles;
        int Cleanups = 0;
        uint32_t CleanupMs = 0; // how long the clean-up takes
        bool bCrashed = false;
        FServiceStatusReporter Status{Log.Logger(), [this](const FServiceStatusFields& S, uint32_t&) {
                                          std::lock_guard<std::mutex> Guard(SentLock);
                                          Sent.push_back(S);
                                          return true;
                                      }};
        std::unique_ptr<FHostService> Service;

        explicit FServiceRig(FTargetTimings Timings = {}, std::string Target = TargetExecutable())
        {
            FHostServiceConfig Config;
            Config.Logger = &Log.Logger();
            Config.LogDirectory = Logs.Path();
            Config.TargetPath = std::move(Target);
            Config.AddCrashFile = [this](const std::string& Path) { CrashFiles.push_back(Path); };
            Config.Cleanup = [this] {
                ++Cleanups;
                Sleep(CleanupMs);
            };
            Config.Crash = [this] { bCrashed = true; };
            Config.Timings = Timings;
            Service = std::make_unique<FHostService>(Config);
        }

        // Runs the service on its own thread, as the dispatcher would.
        std::future<uint32_t> RunAsync(std::vector<std::string> Args)
        {
            Args.insert(Args.begin(), "Vyra");
            return std::async(std::launch::async, [this, Args] { return Service->Run(Args, Status); });
        }

        bool WaitForState(uint32_t State, int TimeoutMs = 30000)
        {
            for (int Waited = 0; Waited < TimeoutMs; Waited += 20)
            {
                {
                    std::lock_guard<std::mutex> Guard(SentLock);
                    for (const FServiceStatusFields& S : Sent)
                        if (S.State == State)
                            return true;
                }
                Sleep(20);
            }
            return false;
        }

        // Waits for the target to have written Needle to its standard output file.
        std::string WaitForOutput(const std::string& Needle, int TimeoutMs = 30000)
        {
            std::string Text;
            for (int Waited = 0; Waited < TimeoutMs; Waited += 50)
            {
                Text = StdOut();
                if (Text.find(Needle) != std::string::npos)
                    break;
                Sleep(50);
            }
            return Text;
        }

        std::string StdOut()
        {
            const std::vector<std::string> Files = ListFiles(Logs.Path(), "TargetAppStdOut-");
            return Files.size() == 1 ? ReadWholeFile(Files[0]) : std::string();
        }

        std::vector<uint32_t> States()
        {
            std::lock_guard<std::mutex> Guard(SentLock);
            std::vector<uint32_t> Out;
            for (const FServiceStatusFields& S : Sent)
                Out.push_back(S.State);
            return Out;
        }

        FServiceStatusFields Last()
        {
            std::lock_guard<std::mutex> Guard(SentLock);
            return Sent.empty() ? FServiceStatusFields{} : Sent.back();
        }
    };

    // Waits for the future with a bound, so a hang fails the test instead of stalling the run.
    uint32_t Finish(std::future<uint32_t>& Run, int Seconds = 60)
    {
        if (Run.wait_for(std::chrono::seconds(Seconds)) != std::future_status::ready)
        {
            ADD_FAILURE() << "the service did not end within " << Seconds << " s";
            std::abort(); // the run thread holds references into the test
        }
        return Run.get();
    }
} // namespace

TEST(HostServiceRun, TargetGetsItsArgumentsAndOutputIsCapturedUntilCtrlCStopsIt)
{
    SetEnvironmentVariableW(L"NODE_SKIP_PLATFORM_CHECK", L"1");
    FServiceRig Rig;
    UseScenario(Rig.Work.Path(), ETargetScenario::WaitForCtrlC);
    // What a start request gives beyond the documented switches never reaches the target.
    const std::vector<std::string> Args = {"--tandEnv=qa", "--log=" + Rig.Work.File("chosen.log"), "a b", ""};
    std::future<uint32_t> Run = Rig.RunAsync(Args);
    ASSERT_TRUE(Rig.WaitForState(EServiceState::Running));
    const std::string Out = Rig.WaitForOutput(TargetReadyText());
    const FTargetReport Report = ParseTargetReport(Out);
    EXPECT_EQ(Report.Argv, (std::vector<std::string>{TargetExecutable(), "--lite-mode", "--optimize_for_size",
                                                     "--max_old_space_size=128", "--tandEnv=qa"}))
        << Out;
    EXPECT_FALSE(FileExists(Rig.Work.File("chosen.log")));
    EXPECT_EQ(Rig.Log.Count("is not passed to the target"), 3u) << Rig.Log.Text();
    EXPECT_EQ(Report.WorkingDirectory, ThisProgramDir()) << Out;
    EXPECT_EQ(Report.SkipPlatformCheck, "1") << Out;

    Rig.Service->OnStop(Rig.Status);
    EXPECT_EQ(Finish(Run), EServiceExitCode::Success);
    // Stop-pending for the request, the drain after the target ended and the clean-up.
    EXPECT_EQ(Rig.States(), (std::vector<uint32_t>{EServiceState::StartPending, EServiceState::Running,
                                                   EServiceState::StopPending, EServiceState::StopPending,
                                                   EServiceState::StopPending, EServiceState::Stopped}));
    EXPECT_EQ(Rig.Last().Win32ExitCode, 0u);
    EXPECT_EQ(Rig.Cleanups, 1);
    for (const char* Line : {"the service has been requested to stop", "attempting graceful shutdown...",
                             "graceful shutdown succeeded", "target process has exited with code 0",
                             "executing cleanup handler..."})
        EXPECT_TRUE(Rig.Log.Contains(Line)) << Line << "\n" << Rig.Log.Text();
    EXPECT_FALSE(Rig.Log.Contains("terminating process..."));

    // Both files go to the crash reporter; the silent standard error leaves no file.
    ASSERT_EQ(Rig.CrashFiles.size(), 2u);
    EXPECT_NE(Rig.CrashFiles[0].find("TargetAppStdOut-"), std::string::npos);
    EXPECT_NE(Rig.CrashFiles[1].find("TargetAppStdErr-"), std::string::npos);
    EXPECT_TRUE(FileExists(Rig.CrashFiles[0]));
    EXPECT_FALSE(FileExists(Rig.CrashFiles[1]));
}

TEST(HostServiceRun, TargetEndingWithAnErrorStopsTheServiceWithCode2)
{
    FServiceRig Rig;
    UseScenario(Rig.Work.Path(), ETargetScenario::ExitWith5);
    std::future<uint32_t> Run = Rig.RunAsync({});
    EXPECT_EQ(Finish(Run), EServiceExitCode::TargetApplicationError);
    EXPECT_EQ(Rig.States(),
              (std::vector<uint32_t>{EServiceState::StartPending, EServiceState::Running, EServiceState::Stopped}));
    EXPECT_EQ(Rig.Last().Win32ExitCode, 1066u);
    EXPECT_EQ(Rig.Last().ServiceSpecificExitCode, 2u);
    EXPECT_TRUE(Rig.Log.Contains("target process has exited with code 5")) << Rig.Log.Text();
    EXPECT_TRUE(Rig.Log.Contains("executing cleanup handler..."));
}

TEST(HostServiceRun, TargetIgnoringCtrlCIsTerminatedAfterTheGracePeriod)
{
    FTargetTimings Timings;
    Timings.GracefulStopMs = 1000;
    FServiceRig Rig(Timings);
    UseScenario(Rig.Work.Path(), ETargetScenario::IgnoreCtrlC);
    std::future<uint32_t> Run = Rig.RunAsync({});
    ASSERT_TRUE(Rig.WaitForState(EServiceState::Running));
    Rig.WaitForOutput(TargetReadyText());
    Rig.Service->OnStop(Rig.Status);
    // Terminated with exit code 0: the service reports success.
    EXPECT_EQ(Finish(Run), EServiceExitCode::Success);
    for (const char* Line : {"graceful shutdown timed out after 1 seconds", "terminating process...",
                             "target process has exited with code 0"})
        EXPECT_TRUE(Rig.Log.Contains(Line)) << Line << "\n" << Rig.Log.Text();
    EXPECT_EQ(Rig.Last().State, EServiceState::Stopped);
    EXPECT_EQ(Rig.Last().Win32ExitCode, 0u);
}

TEST(HostServiceRun, AProcessLeftHoldingTheOutputDoesNotKeepTheServiceRunning)
{
    FTargetTimings Timings;
    Timings.OutputDrainMs = 500;
    FServiceRig Rig(Timings);
    UseScenario(Rig.Work.Path(), ETargetScenario::LeaveChildBehind);
    std::future<uint32_t> Run = Rig.RunAsync({});
    // Without the bounded drain this waits for the grandchild (a minute or more) and the bound below fails.
    EXPECT_EQ(Finish(Run, 30), EServiceExitCode::Success);
    EXPECT_TRUE(Rig.Log.Contains("output capture stops now")) << Rig.Log.Text();
    EXPECT_EQ(Rig.Last().State, EServiceState::Stopped);
    EndLeftBehindChildren(Rig.StdOut());
}

TEST(HostServiceRun, ALargeBurstIsCapturedWhole)
{
    constexpr long Bytes = 4 * 1024 * 1024 + 123;
    FServiceRig Rig;
    UseScenario(Rig.Work.Path(), ETargetScenario::Burst, Bytes);
    std::future<uint32_t> Run = Rig.RunAsync({});
    ASSERT_TRUE(Rig.WaitForState(EServiceState::Running));
    const std::string Out = Rig.WaitForOutput(TargetReadyText(), 60000);
    Rig.Service->OnStop(Rig.Status);
    EXPECT_EQ(Finish(Run), EServiceExitCode::Success);
    EXPECT_EQ(BurstBytesIn(Rig.StdOut()), static_cast<size_t>(Bytes));
}

TEST(HostServiceRun, MissingTargetFailsToStartWithCode3)
{
    FServiceRig Rig({}, ThisProgramDir() + "\\NoSuchTarget-" + NewGuidText() + ".exe");
    std::future<uint32_t> Run = Rig.RunAsync({"--lite-mode"});
    EXPECT_EQ(Finish(Run), EServiceExitCode::TargetApplicationFailedToStart);
    EXPECT_EQ(Rig.States(), (std::vector<uint32_t>{EServiceState::StartPending, EServiceState::Stopped}));
    EXPECT_EQ(Rig.Last().ServiceSpecificExitCode, 3u);
    EXPECT_EQ(Rig.Last().Win32ExitCode, 1066u);
    EXPECT_TRUE(Rig.Log.Contains("failed to start with error 2")) << Rig.Log.Text();
    EXPECT_TRUE(Rig.Log.Contains("failed to create target process with error 2"));
    EXPECT_EQ(Rig.Cleanups, 1);
    EXPECT_TRUE(ListFiles(Rig.Logs.Path(), "").empty());
}

TEST(HostServiceRun, ForceCrashAsTheLastServiceArgumentCrashes)
{
    FServiceRig Rig;
    UseScenario(Rig.Work.Path(), ETargetScenario::ExitWith5);
    std::future<uint32_t> Run = Rig.RunAsync({"forcecrash"});
    Finish(Run);
    EXPECT_TRUE(Rig.bCrashed);
    EXPECT_TRUE(Rig.Log.Contains("forcing a crash"));
}

// A stop that uses its whole budget: the target ignores Ctrl+C and leaves a process holding its output, and
// the clean-up takes a while. The controller's wait gives up when the wait hint passes without a new check
// point, so the service must report each phase; one report for the whole stop made "stop" fail for a
// service that did stop.
TEST(HostServiceRun, AStopUsingItsWholeBudgetIsWaitedForToTheEnd)
{
    FTargetTimings Timings;
    Timings.GracefulStopMs = 1000;
    Timings.OutputDrainMs = 1000;
    Timings.StopMarginMs = 400;
    Timings.CleanupMs = 1500;
    FServiceRig Rig(Timings);
    Rig.CleanupMs = 1500;
    UseScenario(Rig.Work.Path(), ETargetScenario::IgnoreCtrlCAndLeaveChild);
    std::future<uint32_t> Run = Rig.RunAsync({});
    ASSERT_TRUE(Rig.WaitForState(EServiceState::Running));
    Rig.WaitForOutput("Child started: pid=");

    Rig.Service->OnStop(Rig.Status);
    // The controller's own wait, reading the statuses the service reported.
    FServiceWaitSeams Seams;
    Seams.Query = [&Rig](FServiceStatusFields& Status, uint32_t&) {
        Status = Rig.Last();
        return true;
    };
    Seams.NowMs = [] { return static_cast<uint64_t>(GetTickCount64()); };
    Seams.SleepMs = [](uint32_t Ms) { Sleep(Ms); };
    FCapturedLog ControllerLog;
    const std::optional<uint32_t> After = WaitWhileState(ControllerLog.Logger(), EServiceState::StopPending, Seams);
    EXPECT_EQ(After, std::optional<uint32_t>(EServiceState::Stopped)) << ControllerLog.Text() << Rig.Log.Text();
    EXPECT_EQ(Finish(Run), EServiceExitCode::Success);

    // Stop requested, terminating, draining, cleaning up: each a report with a higher check point.
    std::vector<FServiceStatusFields> Pending;
    for (const FServiceStatusFields& S : Rig.Sent)
        if (S.State == EServiceState::StopPending)
            Pending.push_back(S);
    ASSERT_EQ(Pending.size(), 4u) << Rig.Log.Text();
    const uint32_t Hints[] = {Timings.CtrlCHintMs(), Timings.TerminateHintMs(), Timings.DrainHintMs(),
                              Timings.CleanupHintMs()};
    for (size_t I = 0; I < Pending.size(); ++I)
    {
        EXPECT_EQ(Pending[I].WaitHint, Hints[I]) << I;
        if (I > 0)
        {
            EXPECT_GT(Pending[I].CheckPoint, Pending[I - 1].CheckPoint) << I;
        }
    }
    EXPECT_EQ(FTargetTimings{}.CtrlCHintMs(), 30000u); // the first report keeps its 30 s
    EndLeftBehindChildren(Rig.StdOut());
}
