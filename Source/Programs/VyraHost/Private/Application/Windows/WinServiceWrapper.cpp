#include "WinServiceWrapper.h"

#include <windows.h>

#include <atomic>
#include <memory>
#include <vector>

#include "VyraCommon/Check.h"
#include "VyraCommon/UTF.h"

namespace
{
    // The state the dispatcher's callbacks reach, set before the dispatcher starts. It lives as long as the
    // process and is never destroyed: the dispatcher returns once "stopped" is reported, while the service
    // main thread may still be on its way out of the reporter and the service object.
    struct FWrapperState
    {
        std::wstring ServiceName;
        ILogger* Logger = nullptr;
        std::unique_ptr<FHostService> Service;
        std::atomic<SERVICE_STATUS_HANDLE> StatusHandle{nullptr};
        std::unique_ptr<FServiceStatusReporter> Status;
    };
    FWrapperState& Wrapper()
    {
        static FWrapperState* const State = new FWrapperState;
        return *State;
    }

    bool SendStatus(const FServiceStatusFields& Fields, uint32_t& ErrorCode)
    {
        SERVICE_STATUS Status{};
        Status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        Status.dwCurrentState = Fields.State;
        Status.dwControlsAccepted = Fields.bAcceptsStop ? SERVICE_ACCEPT_STOP : 0;
        Status.dwWin32ExitCode = Fields.Win32ExitCode;
        Status.dwServiceSpecificExitCode = Fields.ServiceSpecificExitCode;
        Status.dwCheckPoint = Fields.CheckPoint;
        Status.dwWaitHint = Fields.WaitHint;
        if (SetServiceStatus(Wrapper().StatusHandle.load(), &Status))
            return true;
        ErrorCode = GetLastError();
        return false;
    }

    DWORD WINAPI ControlHandler(DWORD Control, DWORD, void*, void*)
    {
        // Only stop is acted on; the handler returns at once, the service main thread does the stopping.
        if (Control == SERVICE_CONTROL_STOP)
            Wrapper().Service->OnStop(*Wrapper().Status);
        return NO_ERROR;
    }

    void WINAPI ServiceMain(DWORD ArgCount, LPWSTR* Args)
    {
        FWrapperState& State = Wrapper();
        const SERVICE_STATUS_HANDLE Handle =
            RegisterServiceCtrlHandlerExW(State.ServiceName.c_str(), &ControlHandler, nullptr);
        if (!Handle)
        {
            VYRA_LOG(*State.Logger, ELogLevel::Error, "RegisterServiceCtrlHandler failed with error {}",
                     static_cast<uint32_t>(GetLastError()));
            return;
        }
        State.StatusHandle = Handle;

        std::vector<std::string> ServiceArgs;
        for (DWORD I = 0; I < ArgCount; ++I)
            ServiceArgs.push_back(Args[I] ? Utf16ToUtf8(Args[I]) : std::string());
        State.Service->Run(ServiceArgs, *State.Status);
    }
} // namespace

bool RunServiceWrapper(const std::wstring& ServiceName, const FHostServiceConfig& Config)
{
    ILogger& Logger = *Config.Logger;
    VYRA_LOG(Logger, ELogLevel::Info, "Starting Service Control Dispatcher");

    // One service per process: the dispatcher runs once.
    FWrapperState& State = Wrapper();
    VYRA_CHECK(!State.Service, "the service wrapper runs once per process");
    State.ServiceName = ServiceName;
    State.Logger = Config.Logger;
    State.Service = std::make_unique<FHostService>(Config);
    State.Status = std::make_unique<FServiceStatusReporter>(Logger, &SendStatus);

    SERVICE_TABLE_ENTRYW Table[2] = {{State.ServiceName.data(), &ServiceMain}, {nullptr, nullptr}};
    const bool bDispatched = StartServiceCtrlDispatcherW(Table) != FALSE;
    if (!bDispatched)
        VYRA_LOG(Logger, ELogLevel::Error, "StartServiceCtrlDispatcher failed with error {}",
                 static_cast<uint32_t>(GetLastError()));
    return bDispatched;
}
