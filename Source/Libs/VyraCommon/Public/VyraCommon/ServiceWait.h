#pragma once
// Waiting for a Windows service to leave (or reach) a state, without the service manager: the status
// query, the clock and the sleep come in as seams. Each program keeps its own time-out rule (a parameter)
// and its own log lines; the wait itself logs nothing.

#include <cstdint>
#include <functional>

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

// The calls a wait needs: a status query (false with the system error code) and a clock in milliseconds
// with its sleep.
struct FServiceWaitSeams
{
    std::function<bool(FServiceStatusFields& Status, uint32_t& ErrorCode)> Query;
    std::function<uint64_t()> NowMs;
    std::function<void(uint32_t Ms)> SleepMs;
};

enum class EWaitCondition
{
    Differs, // wait while the service is in the state
    Equals,  // wait until the service reaches the state
};

// When a wait gives up: the status has shown no new check point for longer than the larger of its wait
// hint and FloorMs, plus ExtraMs. The host waits exactly the wait hint; the updater has a floor and a
// per-caller allowance.
struct FServiceWaitRule
{
    uint32_t FloorMs = 0;
    uint32_t ExtraMs = 0;
};

enum class EServiceWaitOutcome
{
    Done,        // the condition holds; Status is the last status read
    QueryFailed, // ErrorCode says why
    TimedOut,
};

struct FServiceWaitResult
{
    EServiceWaitOutcome Outcome = EServiceWaitOutcome::QueryFailed;
    FServiceStatusFields Status;
    uint32_t ErrorCode = 0;
};

// Queries until Condition holds for State. Each growth of the check point restarts the clock. Sleeps a
// tenth of the wait hint between queries, clamped to 100-10,000 ms.
FServiceWaitResult WaitForServiceState(const FServiceWaitSeams& Seams, uint32_t State, EWaitCondition Condition,
                                       FServiceWaitRule Rule);
