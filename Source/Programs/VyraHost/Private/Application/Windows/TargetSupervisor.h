#pragma once
// Runs the service's target program as a child process and supervises it: its standard output and error
// go through two pipes into files, each pipe drained by its own thread so the target never blocks on a
// full pipe; a stop request asks it to end with a console Ctrl+C and terminates it when it does not.
// Everything acts through the process handle that creation returned, never through a process id.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "VyraCommon/Log.h"

struct FTargetLaunch
{
    std::string TargetPath;
    // The whole command line, starting with the quoted target path.
    std::string CommandLine;
    std::string WorkingDirectory;
    std::string StdOutPath;
    std::string StdErrPath;
    // Opens an output file for writing (a HANDLE, INVALID_HANDLE_VALUE on failure); null: CreateFileW of
    // the path, open-always, others may read.
    std::function<void*(const std::string& Path)> OpenOutput;
};

// The stop budget: how long each phase of a stop may take, and the wait hint the service reports with its
// stop-pending status when the phase begins (each report raises the check point, so a controller waiting
// for the stop sees progress at every phase instead of one hint for the whole stop).
struct FTargetTimings
{
    // How long a target has to end after Ctrl+C before it is terminated.
    uint32_t GracefulStopMs = 25000;
    // How long the output capture may go on after the target ended. A process the target started may hold
    // the pipes open; after this the capture's reads are cancelled so the service can stop.
    uint32_t OutputDrainMs = 5000;
    // Added to each phase's own time in its hint: the work around it (attaching, terminating, reporting).
    uint32_t StopMarginMs = 5000;
    // The host's clean-up after the target ended (the old-log pass).
    uint32_t CleanupMs = 10000;

    // Stop requested, Ctrl+C on its way: 30 s with the defaults.
    uint32_t CtrlCHintMs() const { return GracefulStopMs + StopMarginMs; }
    // Ctrl+C did not end the target: it is terminated.
    uint32_t TerminateHintMs() const { return StopMarginMs; }
    // The target has ended; its output is drained.
    uint32_t DrainHintMs() const { return OutputDrainMs + StopMarginMs; }
    uint32_t CleanupHintMs() const { return CleanupMs + StopMarginMs; }
};

struct FTargetOutcome
{
    // False when the pipes, the process or a capture thread could not be created; ErrorCode says why.
    bool bStarted = false;
    uint32_t ErrorCode = 0;
    // The target's exit code (0 when it could not be read).
    uint32_t ExitCode = 0;
};

class FTargetSupervisor
{
public:
    struct FCallbacks
    {
        // Once the process and both capture threads exist.
        std::function<void()> OnRunning;
        // When a stop request could neither end the target by Ctrl+C nor terminate it. Run goes on
        // waiting for the target.
        std::function<void()> OnStopFailed;
        // When a requested stop enters its next phase, with that phase's wait hint (FTargetTimings).
        std::function<void(uint32_t WaitHintMs)> OnStopProgress;
    };

    FTargetSupervisor(ILogger& InLogger, FTargetTimings InTimings);
    ~FTargetSupervisor();
    FTargetSupervisor(const FTargetSupervisor&) = delete;
    FTargetSupervisor& operator=(const FTargetSupervisor&) = delete;

    // Starts the target and returns when it has ended and its output is captured. One run per object.
    FTargetOutcome Run(const FTargetLaunch& Launch, const FCallbacks& Callbacks);

    // From any thread, returns at once: the thread in Run stops the target. A request made before the target
    // exists is acted on as soon as it does.
    void RequestStop();

private:
    // Ctrl+C, a bounded wait, then termination; true when the target ended or was terminated.
    bool StopTarget(void* Process, const FCallbacks& Callbacks);
    bool SendCtrlC(uint32_t ProcessId);

    ILogger& Logger;
    FTargetTimings Timings;
    void* StopEvent = nullptr;
};
