/*
 * Carries out one run of the service: it reports start-pending, builds the target's launch from
 * the configuration and the permitted service arguments, hands it to the supervisor and maps the
 * supervisor's outcome to a service exit code before cleaning up and reporting stopped. OnStop
 * runs on the control handler's thread while Run is blocked in the supervisor. It only sets a
 * flag, reports stop-pending and signals the supervisor. The flag then tells Run to report one
 * more stop-pending phase before the clean-up.
 */
#include "HostService.h"

#include "VyraCommon/Path.h"

#include "HostArguments.h"
#include "HostCodes.h"

FHostService::FHostService(FHostServiceConfig InConfig)
    : Config(std::move(InConfig)), Supervisor(*Config.Logger, Config.Timings)
{
}

uint32_t FHostService::Run(const std::vector<std::string>& ServiceArgs, FServiceStatusReporter& Status)
{
    ILogger& Logger = *Config.Logger;
    Status.Report(EServiceState::StartPending, EServiceExitCode::Success, 3000);

    // Only the last argument is checked, so "forcecrash" in any other place goes through
    // SelectTargetArguments like any other argument.
    if (!ServiceArgs.empty() && ServiceArgs.back() == "forcecrash")
    {
        VYRA_LOG(Logger, ELogLevel::Info, "forcing a crash");
        Config.Crash();
    }

    FTargetLaunch Launch;
    Launch.TargetPath = Config.TargetPath;
    const FTargetArgumentSelection Selection = SelectTargetArguments(ServiceArgs);
    for (const std::string& Dropped : Selection.Dropped)
        VYRA_LOG(Logger, ELogLevel::Error,
                 "the service argument \"{}\" is not passed to the target: it is not one of the switches a start "
                 "request may give",
                 PrintableArgument(Dropped));
    Launch.CommandLine = BuildTargetCommandLine(Config.TargetPath, Selection.Args);
    Launch.WorkingDirectory = ParentPath(Config.TargetPath);
    Launch.StdOutPath = JoinPaths({Config.LogDirectory, Logger.MakeLogFileName("TargetAppStdOut")});
    Launch.StdErrPath = JoinPaths({Config.LogDirectory, Logger.MakeLogFileName("TargetAppStdErr")});
    Launch.OpenOutput = Config.OpenOutput;
    // The output paths are handed to the crash reporter before the files exist; the capture
    // threads create them only when output arrives.
    if (Config.AddCrashFile)
    {
        Config.AddCrashFile(Launch.StdOutPath);
        Config.AddCrashFile(Launch.StdErrPath);
    }

    FTargetSupervisor::FCallbacks Callbacks;
    Callbacks.OnRunning = [&Status] { Status.Report(EServiceState::Running, EServiceExitCode::Success, 0); };
    Callbacks.OnStopFailed = [&Status] {
        Status.Report(EServiceState::Stopped, EServiceExitCode::TargetApplicationFailedToStop, 0);
    };
    Callbacks.OnStopProgress = [&Status](uint32_t WaitHintMs) {
        Status.Report(EServiceState::StopPending, EServiceExitCode::Success, WaitHintMs);
    };
    const FTargetOutcome Outcome = Supervisor.Run(Launch, Callbacks);

    uint32_t ExitCode = EServiceExitCode::Success;
    // With no start the code is TargetApplicationFailedToStart, a non-zero target exit such as 3
    // gives TargetApplicationError, and 0 gives Success; a target ended by the stop's
    // TerminateProcess exits with 0 and so also counts as Success.
    if (!Outcome.bStarted)
    {
        VYRA_LOG(Logger, ELogLevel::Error, "failed to create target process with error {}", Outcome.ErrorCode);
        ExitCode = EServiceExitCode::TargetApplicationFailedToStart;
    }
    else if (Outcome.ExitCode != 0)
        ExitCode = EServiceExitCode::TargetApplicationError;

    // A stop in progress reports its last phase, so the clean-up does not run past the drain's hint.
    if (bStopRequested.load())
        Status.Report(EServiceState::StopPending, EServiceExitCode::Success, Config.Timings.CleanupHintMs());
    VYRA_LOG(Logger, ELogLevel::Info, "executing cleanup handler...");
    if (Config.Cleanup)
        Config.Cleanup();
    // This report sets the reporter's stopped latch, unless OnStopFailed already sent Stopped, in
    // which case it is dropped.
    Status.Report(EServiceState::Stopped, ExitCode, 0);
    return ExitCode;
}

void FHostService::OnStop(FServiceStatusReporter& Status)
{
    VYRA_LOG(*Config.Logger, ELogLevel::Info, "the service has been requested to stop");
    bStopRequested = true;
    Status.Report(EServiceState::StopPending, EServiceExitCode::Success, Config.Timings.CtrlCHintMs());
    Supervisor.RequestStop();
}
