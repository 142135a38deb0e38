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

// The service manager's state numbers.
namespace EServiceState
{
    inline constexpr uint32_t Stopped = 1;
    inline constexpr uint32_t StartPending = 2;
    inline constexpr uint32_t StopPending = 3;
    inline constexpr uint32_t Running = 4;
} // namespace EServiceState

// The Win32 exit code that says "see the service-specific code".
inline constexpr uint32_t ServiceSpecificErrorCode = 1066;

struct FServiceStatusFields
{
    uint32_t State = 0;
    bool bAcceptsStop = false;
    uint32_t Win32ExitCode = 0;
    uint32_t ServiceSpecificExitCode = 0;
    uint32_t CheckPoint = 0;
    uint32_t WaitHint = 0;

    bool operator==(const FServiceStatusFields&) const = default;
};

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

// The calls the controller's wait needs: a status query and a clock in milliseconds with its sleep.
struct FServiceWaitSeams
{
    std::function<bool(FServiceStatusFields& Status, uint32_t& ErrorCode)> Query;
    std::function<uint64_t()> NowMs;
    std::function<void(uint32_t Ms)> SleepMs;
};

// Waits while the service is in AwaitedState and returns the state it then has. Each growth of the check
// point restarts the clock; if the state stays longer than the status's wait hint without a new check point,
// the wait fails. Sleeps a tenth of the wait hint between queries, clamped to 100-10,000 ms. A failed
// query or a time-out is logged and gives no value.
std::optional<uint32_t> WaitWhileState(ILogger& Logger, uint32_t AwaitedState, const FServiceWaitSeams& Seams);
