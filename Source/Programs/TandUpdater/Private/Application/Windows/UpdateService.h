#pragma once
// What the service does, apart from the service-manager plumbing (ServiceHost): run the launcher's
// self-update commandlet and wait for it, reporting each state through a sink.

#include <windows.h>

#include <string>
#include <vector>

inline constexpr const wchar_t* UpdaterServiceName = L"TandUpdater";

// Service-specific exit codes of a run that did not update (reported with ERROR_SERVICE_SPECIFIC_ERROR),
// so the controller can tell them from a finished update, which stops with exit code 0.
namespace EServiceRunCode
{
    inline constexpr DWORD LauncherNotStarted = 1; // no launcher found, or its process could not be created
    inline constexpr DWORD InternalError = 2;      // an exception ended the service's work
    inline constexpr DWORD ArgumentsRefused = 3;   // the start arguments may not reach the commandlet
} // namespace EServiceRunCode

class IServiceStatusSink
{
public:
    virtual ~IServiceStatusSink() = default;
    // Reports State (SERVICE_START_PENDING, ...). SpecificExitCode != 0 reports ERROR_SERVICE_SPECIFIC_ERROR
    // with that code; WaitHint in milliseconds.
    virtual void Report(DWORD State, DWORD SpecificExitCode, DWORD WaitHint) = 0;
};

// Runs one update: start-pending, the commandlet with the service arguments (those after the service
// name), running while it runs, stop-pending, stopped. Never throws: an exception is logged and ends the
// run with a stopped report carrying EServiceRunCode::InternalError.
void RunUpdateService(const std::vector<std::wstring>& ServiceArgs, IServiceStatusSink& Sink);
