#pragma once
// Service status without the service manager: the states, the status record the service reports, the
// reporter that numbers check points, and the controller's wait while a service stays in a state. The
// Windows plumbing hands in the calls that reach the service manager.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "VyraCommon/Log.h"
#include "VyraCommon/ServiceWait.h"

// Builds and sends the service's status reports. Called from the service main thread and from the control
// handler's thread. Once a stopped state has been sent, later reports are dropped: the service manager may
// already have let the process go, and a pending state after "stopped" would leave the service hanging.
class FServiceStatusReporter
{
public:
    // Sends one record to the service manager; false with the system error code on failure.
    using FSetFn = std::function<bool(const FServiceStatusFields& Status, uint32_t& ErrorCode)>;

    FServiceStatusReporter(ILogger& InLogger, FSetFn InSet) : Logger(InLogger), Set(std::move(InSet)) {}

    // The record for a state: stop is accepted except while start-pending; a non-zero exit code is reported
    // as 1066 with the code as the service-specific one; running and stopped carry check point 0, every
    // other state the next value of the counter.
    FServiceStatusFields Build(uint32_t State, uint32_t ExitCode, uint32_t WaitHint);

    // Logs the report and sends it (unless a stopped state was sent already).
    void Report(uint32_t State, uint32_t ExitCode, uint32_t WaitHint);

private:
    ILogger& Logger;
    FSetFn Set;
    std::atomic<uint32_t> CheckPoint{0};
    std::mutex SendLock;
    bool bStoppedSent = false;
};

// Waits while the service is in AwaitedState and returns the state it then has (WaitForServiceState with
// the host's rule: the state may stay as long as the status's wait hint without a new check point). A
// failed query or a time-out is logged and gives no value.
std::optional<uint32_t> WaitWhileState(ILogger& Logger, uint32_t AwaitedState, const FServiceWaitSeams& Seams);
