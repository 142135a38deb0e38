#include "ServiceStatus.h"

#include <algorithm>

#include "HostCodes.h"

FServiceStatusFields FServiceStatusReporter::Build(uint32_t State, uint32_t ExitCode, uint32_t WaitHint)
{
    FServiceStatusFields Status;
    Status.State = State;
    Status.bAcceptsStop = State != EServiceState::StartPending;
    Status.Win32ExitCode = ExitCode == 0 ? 0 : ServiceSpecificErrorCode;
    Status.ServiceSpecificExitCode = ExitCode;
    const bool bSettled = State == EServiceState::Running || State == EServiceState::Stopped;
    Status.CheckPoint = bSettled ? 0 : CheckPoint.fetch_add(1);
    Status.WaitHint = WaitHint;
    return Status;
}

void FServiceStatusReporter::Report(uint32_t State, uint32_t ExitCode, uint32_t WaitHint)
{
    VYRA_LOG(Logger, ELogLevel::Info, "the service status will be set to state {} with exit code {} ({})", State,
             ExitCode, ServiceExitCodeText(ExitCode));
    std::lock_guard<std::mutex> Lock(SendLock);
    if (bStoppedSent)
    {
        VYRA_LOG(Logger, ELogLevel::Info, "the service has already reported it stopped; state {} is not sent",
                 State);
        return;
    }
    const FServiceStatusFields Status = Build(State, ExitCode, WaitHint);
    uint32_t ErrorCode = 0;
    if (!Set(Status, ErrorCode))
    {
        VYRA_LOG(Logger, ELogLevel::Error, "SetServiceStatus failed with error {}", ErrorCode);
        return;
    }
    bStoppedSent = State == EServiceState::Stopped;
}

std::optional<uint32_t> WaitWhileState(ILogger& Logger, uint32_t AwaitedState, const FServiceWaitSeams& Seams)
{
    uint64_t Start = Seams.NowMs();
    uint32_t LastCheckPoint = 0;
    for (;;)
    {
        FServiceStatusFields Status;
        uint32_t ErrorCode = 0;
        if (!Seams.Query(Status, ErrorCode))
        {
            VYRA_LOG(Logger, ELogLevel::Error, "QueryServiceStatus failed with error {}", ErrorCode);
            return std::nullopt;
        }
        if (Status.State != AwaitedState)
            return Status.State;

        if (Status.CheckPoint > LastCheckPoint)
        {
            LastCheckPoint = Status.CheckPoint;
            Start = Seams.NowMs();
        }
        else if (Seams.NowMs() - Start > Status.WaitHint)
        {
            VYRA_LOG(Logger, ELogLevel::Error, "Timeout waiting for service to exit state {}", AwaitedState);
            return std::nullopt;
        }
        Seams.SleepMs(std::clamp<uint32_t>(Status.WaitHint / 10, 100, 10000));
    }
}
