#pragma once
// The application's one timer service. Time is the sum of the deltas given to Tick, never the wall
// clock. Everything periodic in the helper (IPC pumping, retries, time-outs) runs from its callbacks.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class FTicker
{
public:
    // Receives the seconds since its previous call (or since it was added); returns true to keep ticking.
    using FCallback = std::function<bool(float DeltaSeconds)>;

    // Adds an entry first called once more than IntervalSeconds have passed. Handles come from one
    // process-wide counter and are never 0.
    std::uint64_t AddTicker(FCallback Callback, float IntervalSeconds);
    // Erases the entry if present. Safe inside a callback, for any entry including the caller's own.
    void RemoveTicker(std::uint64_t Handle);
    // Advances the time and calls, in the order they were added, every entry whose fire time has
    // passed. Callbacks may add and remove entries: an entry removed during the tick is not called
    // after its removal, one added during the tick is first called on a later tick.
    void Tick(float DeltaSeconds);

    double GetCurrentTime() const { return CurrentTime; }
    std::size_t Num() const { return Entries.size(); }

private:
    struct FEntry
    {
        double FireTime = 0;
        double LastCallTime = 0;
        float Interval = 0;
        // Shared so that a callback stays alive while it runs, even if its entry is removed meanwhile.
        std::shared_ptr<FCallback> Callback;
    };

    double CurrentTime = 0;
    std::map<std::uint64_t, FEntry> Entries;
};
