/*
 * Windows service helpers: callbacks that let WaitForServiceState poll a real service, a check
 * that this process is a named running service, command-line splitting, and a deliberate access
 * fault.
 */
#include "VyraCommon/Windows/ServiceToolkit.h"

#include <windows.h>

#include <shellapi.h>

#include "VyraCommon/Windows/WindowsHandle.h"

FServiceWaitSeams ServiceWaitSeamsFor(SC_HANDLE Service)
{
    FServiceWaitSeams Seams;
    // Service is captured as a raw handle, so it must stay open for as long as the seams are used.
    Seams.Query = [Service](FServiceStatusFields& Status, uint32_t& ErrorCode) {
        SERVICE_STATUS Raw{};
        if (!QueryServiceStatus(Service, &Raw))
        {
            ErrorCode = GetLastError();
            return false;
        }
        Status.State = Raw.dwCurrentState;
        Status.bAcceptsStop = (Raw.dwControlsAccepted & SERVICE_ACCEPT_STOP) != 0;
        Status.Win32ExitCode = Raw.dwWin32ExitCode;
        Status.ServiceSpecificExitCode = Raw.dwServiceSpecificExitCode;
        Status.CheckPoint = Raw.dwCheckPoint;
        Status.WaitHint = Raw.dwWaitHint;
        return true;
    };
    // GetTickCount64 does not wrap, so NowMs differences stay valid across long waits.
    Seams.NowMs = [] { return static_cast<uint64_t>(GetTickCount64()); };
    Seams.SleepMs = [](uint32_t Ms) { Sleep(Ms); };
    return Seams;
}

bool IsServiceProcess(const wchar_t* ServiceName)
{
    FUniqueServiceHandle Manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!Manager.Valid())
        return false;
    FUniqueServiceHandle Service(OpenServiceW(Manager.Get(), ServiceName, SERVICE_QUERY_STATUS));
    if (!Service.Valid())
        return false;
    SERVICE_STATUS_PROCESS Status{};
    DWORD Needed = 0;
    if (!QueryServiceStatusEx(Service.Get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&Status), sizeof(Status),
                              &Needed))
        return false;
    // True only when the service is not stopped and the process it records is this one.
    return Status.dwCurrentState != SERVICE_STOPPED && Status.dwProcessId == GetCurrentProcessId();
}

std::vector<std::wstring> SplitArguments(std::wstring_view Text)
{
    // A dummy program name goes first because CommandLineToArgvW parses the first token by
    // different quoting rules; index 0 is then skipped.
    const std::wstring Line = L"p.exe " + std::wstring(Text);
    int Count = 0;
    LPWSTR* Args = CommandLineToArgvW(Line.c_str(), &Count);
    std::vector<std::wstring> Out;
    if (!Args)
        return Out;
    for (int I = 1; I < Count; ++I)
        Out.emplace_back(Args[I]);
    LocalFree(Args);
    return Out;
}

void ForceAccessFault()
{
    // A volatile store through a pointer the compiler cannot see is null: neither may be optimised away.
    volatile int* volatile Target = nullptr;
    *Target = 1;
    // Not reached; should the store not fault, the same exception is raised.
    RaiseException(static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION), EXCEPTION_NONCONTINUABLE, 0, nullptr);
    // Keeps the function from ever returning should execution reach this point.
    for (;;)
        Sleep(INFINITE);
}
