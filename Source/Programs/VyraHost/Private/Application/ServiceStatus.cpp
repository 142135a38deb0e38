/*
 * Turns service states into status records and sends them, and waits for a service to leave a
 * state. Report serialises the main thread's and the control handler's reports, so the stopped
 * latch is read and set together with the send.
 */
#include "ServiceStatus.h"

#include "HostCodes.h"

FServiceStatusFields FServiceStatusReporter::Build(uint32_t State, uint32_t ExitCode, uint32_t WaitHint)
{
    FServiceStatusFields Status;
    Status.State = State;
    Status.bAcceptsStop = State != EServiceState::StartPending;
    // For example, exit code 2 gives ServiceSpecificErrorCode as the Win32 code with 2 as the
    // service-specific one; 0 gives 0 in both.
    Status.Win32ExitCode = ExitCode == 0 ? 0 : ServiceSpecificErrorCode;
    Status.ServiceSpecificExitCode = ExitCode;
    const bool bSettled = State == EServiceState::Running || State == EServiceState::Stopped;
    // fetch_add returns the old value, so the first pending report carries 0, the next 1, and so
    // on; start and stop phases share the one counter, which is never reset.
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
    // The latch is set only after a successful send, so a failed Stopped report leaves later
    // reports free to try again.
    bStoppedSent = State == EServiceState::Stopped;
}

std::optional<uint32_t> WaitWhileState(ILogger& Logger, uint32_t AwaitedState, const FServiceWaitSeams& Seams)
{
    const FServiceWaitResult Result = WaitForServiceState(Seams, AwaitedState, EWaitCondition::Differs, {});
    switch (Result.Outcome)
    {
    case EServiceWaitOutcome::Done:
        return Result.Status.State;
    case EServiceWaitOutcome::QueryFailed:
        VYRA_LOG(Logger, ELogLevel::Error, "QueryServiceStatus failed with error {}", Result.ErrorCode);
        return std::nullopt;
    case EServiceWaitOutcome::TimedOut:
        break;
    }
    VYRA_LOG(Logger, ELogLevel::Error, "Timeout waiting for service to exit state {}", AwaitedState);
    return std::nullopt;
}
