#pragma once
// Seams of the log for its own tests: the clock, and the log lock held from outside.

#include "Application/Log.h"

namespace LogTesting
{
    using FClock = FLogTime (*)();

    // Replaces the UTC clock of the prefix and of the file name; null restores the system clock.
    void SetClock(FClock Clock);

    // Forgets the open file and the fixed path, so that a test can open another one. Closes the file
    // without logging.
    void Reset();

    // Takes the log lock on the calling thread, as a line being written would.
    void HoldLock();
    void ReleaseLock();

    // How long the crash callback waits for a lock another thread holds.
    inline constexpr unsigned CrashLockWaitMs = 2000;
} // namespace LogTesting
