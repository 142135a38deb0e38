/*
 * Polls a service through injected query, clock and sleep callbacks until its state equals, or
 * differs from, the wanted state. It stops early if the query fails or progress stalls. A rising
 * CheckPoint counts as progress and restarts the stall timer.
 */
#include "VyraCommon/ServiceWait.h"

#include <algorithm>

FServiceWaitResult WaitForServiceState(const FServiceWaitSeams& Seams, uint32_t State, EWaitCondition Condition,
                                       FServiceWaitRule Rule)
{
    FServiceWaitResult Result;
    uint64_t ProgressTime = Seams.NowMs();
    uint32_t LastCheckPoint = 0;
    for (;;)
    {
        Result.Status = FServiceStatusFields{};
        if (!Seams.Query(Result.Status, Result.ErrorCode))
        {
            Result.Outcome = EServiceWaitOutcome::QueryFailed;
            return Result;
        }
        const bool bInState = Result.Status.State == State;
        if (Condition == EWaitCondition::Differs ? !bInState : bInState)
        {
            Result.Outcome = EServiceWaitOutcome::Done;
            return Result;
        }
        if (Result.Status.CheckPoint > LastCheckPoint)
        {
            LastCheckPoint = Result.Status.CheckPoint;
            ProgressTime = Seams.NowMs();
        }
        else
        {
            // The stall limit is the larger of the service's WaitHint and FloorMs, plus ExtraMs.
            // Example: WaitHint 3000, FloorMs 5000 and ExtraMs 1000 allow 6000 ms without a
            // CheckPoint rise.
            const uint64_t Limit = static_cast<uint64_t>(std::max(Result.Status.WaitHint, Rule.FloorMs)) + Rule.ExtraMs;
            if (Seams.NowMs() - ProgressTime > Limit)
            {
                Result.Outcome = EServiceWaitOutcome::TimedOut;
                return Result;
            }
        }
        // Each sleep is a tenth of the hint, held between 100 and 10000 ms. A hint of 3000 sleeps
        // 300 ms; a hint of 0 sleeps 100 ms.
        Seams.SleepMs(std::clamp<uint32_t>(Result.Status.WaitHint / 10, 100, 10000));
    }
}
