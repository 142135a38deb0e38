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

    if (!ServiceArgs.empty() && ServiceArgs.back() == "forcecrash")
    {
        VYRA_LOG(Logger, ELogLevel::Info, "forcing a crash");
        Config.Crash();
    }

    FTargetLaunch Launch;
    Launch.TargetPath = Config.TargetPath;
    Launch.CommandLine = BuildTargetCommandLine(Config.TargetPath, ServiceArgs);
    Launch.WorkingDirectory = ParentPath(Config.TargetPath);
    Launch.StdOutPath = JoinPaths({Config.LogDirectory, Logger.MakeLogFileName("TargetAppStdOut")});
    Launch.StdErrPath = JoinPaths({Config.LogDirectory, Logger.MakeLogFileName("TargetAppStdErr")});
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
    const FTargetOutcome Outcome = Supervisor.Run(Launch, Callbacks);

    uint32_t ExitCode = EServiceExitCode::Success;
    if (!Outcome.bStarted)
    {
        VYRA_LOG(Logger, ELogLevel::Error, "failed to create target process with error {}", Outcome.ErrorCode);
        ExitCode = EServiceExitCode::TargetApplicationFailedToStart;
    }
    else if (Outcome.ExitCode != 0)
        ExitCode = EServiceExitCode::TargetApplicationError;

    VYRA_LOG(Logger, ELogLevel::Info, "executing cleanup handler...");
    if (Config.Cleanup)
        Config.Cleanup();
    Status.Report(EServiceState::Stopped, ExitCode, 0);
    return ExitCode;
}

void FHostService::OnStop(FServiceStatusReporter& Status)
{
    VYRA_LOG(*Config.Logger, ELogLevel::Info, "the service has been requested to stop");
    Status.Report(EServiceState::StopPending, EServiceExitCode::Success, 30000);
    Supervisor.RequestStop();
}
