/*
 * Runs callbacks on a simulated clock: AddTicker stores an entry keyed by a rising handle, so the
 * map's order is the order of adding, and Tick advances the clock and walks the map, calling each
 * entry whose fire time has passed.
 */
#include "Application/Ticker.h"

#include <atomic>

namespace
{
    std::atomic<std::uint64_t> NextHandle{1};
} // namespace

std::uint64_t FTicker::AddTicker(FCallback Callback, float IntervalSeconds)
{
    std::uint64_t Handle = NextHandle.fetch_add(1);
    // Skips 0 once the counter wraps, so 0 can stand for no entry.
    if (Handle == 0)
        Handle = NextHandle.fetch_add(1);
    // Firing needs FireTime strictly below the clock: with interval 2 added at time 0, a tick to
    // 2.0 calls nothing and one more to 2.5 calls it with 2.5.
    Entries[Handle] = FEntry{CurrentTime + IntervalSeconds, CurrentTime, IntervalSeconds,
                             std::make_shared<FCallback>(std::move(Callback))};
    return Handle;
}

void FTicker::RemoveTicker(std::uint64_t Handle) { Entries.erase(Handle); }

void FTicker::Tick(float DeltaSeconds)
{
    CurrentTime += DeltaSeconds;
    // No iterator survives a callback: each step looks up the first handle after the one just run.
    const std::uint64_t Last = Entries.empty() ? 0 : Entries.rbegin()->first;
    for (auto It = Entries.begin(); It != Entries.end() && It->first <= Last;)
    {
        const std::uint64_t Handle = It->first;
        if (It->second.FireTime < CurrentTime)
        {
            const std::shared_ptr<FCallback> Callback = It->second.Callback;
            const bool bKeep = (*Callback)(static_cast<float>(CurrentTime - It->second.LastCallTime));
            // Looked up again since the callback may have erased its own entry or others.
            const auto Found = Entries.find(Handle);
            if (Found != Entries.end())
            {
                if (!bKeep)
                {
                    Entries.erase(Found);
                }
                else
                {
                    Found->second.LastCallTime = CurrentTime;
                    // The next fire time counts from now, not from the missed one, so a long tick
                    // brings one call, not a burst of catch-up calls.
                    Found->second.FireTime = CurrentTime + Found->second.Interval;
                }
            }
        }
        It = Entries.upper_bound(Handle);
    }
}
