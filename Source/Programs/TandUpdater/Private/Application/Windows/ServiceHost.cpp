/*
 * Hosts the service role of the process. RunServiceDispatcher hands a one-entry service table to
 * the service manager, which calls ServiceMain on its own thread. ServiceMain copies the arguments
 * after the service name, registers a handler that accepts no control, and wraps the status handle
 * in FScmStatusSink. RunUpdateService sends every state it reports through that sink, so it never
 * touches the service-manager API itself.
 */
#include "ServiceHost.h"

#include <windows.h>

#include <string>
#include <vector>

#include "../UpdaterCore.h"
#include "../UpdaterLog.h"
#include "UpdateService.h"

namespace
{
    // Accepts no control: the update must not be stopped or paused while it runs.
    DWORD WINAPI ControlHandler(DWORD, DWORD, void*, void*)
    {
        return NO_ERROR;
    }

    class FScmStatusSink final : public IServiceStatusSink
    {
    public:
        explicit FScmStatusSink(SERVICE_STATUS_HANDLE InHandle) : Handle(InHandle) {}

        void Report(DWORD State, DWORD SpecificExitCode, DWORD WaitHint) override
        {
            SERVICE_STATUS Status{};
            Status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
            Status.dwCurrentState = State;
            Status.dwControlsAccepted = 0;
            // A nonzero code is reported as ERROR_SERVICE_SPECIFIC_ERROR with the code beside it,
            // e.g. 3 (ArgumentsRefused); 0 reports NO_ERROR.
            Status.dwWin32ExitCode = SpecificExitCode ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR;
            Status.dwServiceSpecificExitCode = SpecificExitCode;
            // The check point never grows, so a waiting controller can judge progress only by the
            // wait hint.
            Status.dwCheckPoint = 0;
            Status.dwWaitHint = WaitHint;
            if (!SetServiceStatus(Handle, &Status))
                UPDATER_LOG(ELogLevel::Error, "SetServiceStatus failed. Error: {}",
                            static_cast<uint32_t>(GetLastError()));
        }

    private:
        SERVICE_STATUS_HANDLE Handle;
    };

    void WINAPI ServiceMain(DWORD Argc, wchar_t** Argv)
    {
        std::vector<std::wstring> Args;
        // Argv[0] is the service name, so with Argc 1 the list stays empty.
        for (DWORD I = 1; I < Argc; ++I)
            Args.emplace_back(Argv[I]);
        UPDATER_LOG(ELogLevel::Info, "ServiceMain. Service started with command line: {}", JoinArguments(Args));

        const SERVICE_STATUS_HANDLE Handle =
            RegisterServiceCtrlHandlerExW(UpdaterServiceName, ControlHandler, nullptr);
        if (!Handle)
        {
            UPDATER_LOG(ELogLevel::Error, "Failed to register service control handler. Error: {}",
                        static_cast<uint32_t>(GetLastError()));
            // Without a status handle nothing can be reported, so the update is not run at all.
            return;
        }
        FScmStatusSink Sink(Handle);
        RunUpdateService(Args, Sink);
    }
} // namespace

int RunServiceDispatcher()
{
    UPDATER_LOG(ELogLevel::Info, "Dispatching service");
    // A writable array because SERVICE_TABLE_ENTRYW takes a non-const name; the null entry ends
    // the table.
    wchar_t Name[] = L"TandUpdater";
    const SERVICE_TABLE_ENTRYW Table[] = {{Name, ServiceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(Table))
    {
        UPDATER_LOG(ELogLevel::Error, "Failed to dispatch service. Error: {}", static_cast<uint32_t>(GetLastError()));
        return static_cast<int>(EUpdaterExitCode::ServiceDispatchFailed);
    }
    return static_cast<int>(EUpdaterExitCode::Success);
}
