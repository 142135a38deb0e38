#pragma once
// What the service "Vyra" does, apart from the service manager's plumbing: it starts the target with the
// service arguments, captures its output into the log directory, reports the service states through a
// status reporter and turns a stop request into the target's stop. Driven by the service main function
// and the control handler, or directly by a test.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "VyraCommon/Log.h"

#include "ServiceStatus.h"
#include "Windows/TargetSupervisor.h"

struct FHostServiceConfig
{
    ILogger* Logger = nullptr;
    std::string LogDirectory;
    // Full path of the target executable.
    std::string TargetPath;
    // Hands a file to the crash reporter.
    std::function<void(const std::string& Path)> AddCrashFile;
    // The host's finish function, called once the target has ended.
    std::function<void()> Cleanup;
    // Ends the process with a memory access fault (the last service argument "forcecrash").
    std::function<void()> Crash;
    // Opens (or creates) an output file of the target for writing; null: by its path (FTargetLaunch).
    std::function<void*(const std::string& Path)> OpenOutput;
    FTargetTimings Timings;
};

class FHostService
{
public:
    explicit FHostService(FHostServiceConfig InConfig);

    // The service main function's work once the control handler is registered. ServiceArgs are the service
    // arguments, the first being the service name. Reports start-pending, running once the target runs, and
    // stopped with the service exit code (EServiceExitCode), which it returns.
    uint32_t Run(const std::vector<std::string>& ServiceArgs, FServiceStatusReporter& Status);

    // The control handler's stop: reports stop-pending and asks the target to stop; returns at once. A stop
    // that fails is reported as stopped with TargetApplicationFailedToStop.
    void OnStop(FServiceStatusReporter& Status);

private:
    FHostServiceConfig Config;
    FTargetSupervisor Supervisor;
    std::atomic<bool> bStopRequested{false};
};
