/*
 * Holds the process-wide logger pointer; SetUpdaterLogger publishes it with release order, and
 * UpdaterLogger reads it with acquire order and checks that it was set.
 */
#include "UpdaterLog.h"

#include <atomic>

namespace
{
    std::atomic<ILogger*> GLogger{nullptr};
}

ILogger& UpdaterLogger()
{
    ILogger* Logger = GLogger.load(std::memory_order_acquire);
    VYRA_CHECK(Logger != nullptr, "the updater logger is used before it was set up");
    return *Logger;
}

void SetUpdaterLogger(ILogger* Logger)
{
    GLogger.store(Logger, std::memory_order_release);
}
