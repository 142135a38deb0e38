/*
 * Carries out the platform calls declared in WinPlatform.h through the Win32 API: registry reads
 * and writes, the service control manager, the process snapshot and CreateProcessW. The main
 * service path is read once in the constructor; LaunchMainService runs it, and
 * IsMainServiceProcessRunning matches its file name. QueryMainService keeps its manager and
 * service handles in members until a failure or destruction closes them, while GetMainServiceState
 * opens and closes its own on each call. SetSessionEnvironment writes the session values that
 * ClearSessionEnvironment later removes, and both end with an environment broadcast.
 */
#include "Application/WinPlatform.h"

#include <windows.h>

#include <tlhelp32.h>

#include <cwctype>

#include "Application/Log.h"
#include "Application/StringHelper.h"
#include "Application/SystemInfo.h"

namespace
{
    constexpr const wchar_t* ServiceName = L"Vyra";
    constexpr const wchar_t* SessionGuidName = L"VYRA_SESSION_GUID";
    constexpr const wchar_t* SessionStartupInfoName = L"VYRA_SESSION_STARTUPINFO";
    constexpr const wchar_t* VolatileEnvironmentKey = L"Volatile Environment";

    std::wstring ReadMainServicePath(HKEY Root)
    {
        // The buffer is zeroed and Size, in bytes, leaves out one wchar_t, so a value that fits is
        // always terminated; a value too long for the buffer makes the call fail and yields empty
        // text, the same as a missing value.
        wchar_t Buffer[2048] = {};
        DWORD Size = sizeof(Buffer) - sizeof(wchar_t);
        if (::RegGetValueW(Root, L"SOFTWARE\\Tand\\Vyra\\MainService", L"Path", RRF_RT_REG_SZ, nullptr, Buffer, &Size) !=
            ERROR_SUCCESS)
            return {};
        return Buffer;
    }

    void BroadcastEnvironmentChange()
    {
        // WM_WININICHANGE with "Environment" asks top-level windows to reload the user
        // environment; SMTO_NOTIMEOUTIFNOTHUNG waits on responsive windows and gives up on a hung
        // one after 100 ms. The result is not read.
        DWORD_PTR Result = 0;
        ::SendMessageTimeoutW(HWND_BROADCAST, WM_WININICHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"),
                              SMTO_NOTIMEOUTIFNOTHUNG, 100, &Result);
    }

    EMainServiceState StateFromWindows(DWORD State)
    {
        switch (State)
        {
        case SERVICE_CONTINUE_PENDING: return EMainServiceState::ContinuePending;
        case SERVICE_PAUSE_PENDING: return EMainServiceState::PausePending;
        case SERVICE_PAUSED: return EMainServiceState::Paused;
        case SERVICE_RUNNING: return EMainServiceState::Running;
        case SERVICE_START_PENDING: return EMainServiceState::StartPending;
        case SERVICE_STOP_PENDING: return EMainServiceState::StopPending;
        case SERVICE_STOPPED: return EMainServiceState::Stopped;
        default: return EMainServiceState::Unknown;
        }
    }
} // namespace

const wchar_t* LexToString(EMainServiceState State)
{
    switch (State)
    {
    case EMainServiceState::ContinuePending: return L"CONTINUE_PENDING";
    case EMainServiceState::PausePending: return L"PAUSE_PENDING";
    case EMainServiceState::Paused: return L"PAUSED";
    case EMainServiceState::Running: return L"RUNNING";
    case EMainServiceState::StartPending: return L"START_PENDING";
    case EMainServiceState::Stopped: return L"STOPPED";
    default: return L"UNKNOWN";
    }
}

bool IsValidChannelName(std::wstring_view Name)
{
    // Example: 0123456789abcdefABCDEF0123456789 passes; a GUID written with dashes (36 characters)
    // or braces is refused by the length test before any character is looked at.
    if (Name.size() != 32)
        return false;
    for (const wchar_t Char : Name)
    {
        if (!((Char >= L'0' && Char <= L'9') || (Char >= L'A' && Char <= L'F') || (Char >= L'a' && Char <= L'f')))
            return false;
    }
    return true;
}

bool IsValidEnvironmentName(std::wstring_view Name)
{
    // Example: "qa_eu-1.b" passes; "qa eu" fails on the space, and an empty name or one of 65
    // characters fails on length. The set has no space or quote, so the value stays one argument
    // when appended below.
    if (Name.empty() || Name.size() > 64)
        return false;
    for (const wchar_t Char : Name)
    {
        const bool bAllowed = (Char >= L'0' && Char <= L'9') || (Char >= L'A' && Char <= L'Z') ||
                              (Char >= L'a' && Char <= L'z') || Char == L'.' || Char == L'_' || Char == L'-';
        if (!bAllowed)
            return false;
    }
    return true;
}

std::wstring BuildMainServiceCommandLine(const std::wstring& MainServicePath, const std::wstring& HelperCommandLine)
{
    // The path is quoted so one with spaces stays the program name; the switches follow in a fixed
    // order. Example: a helper line asking for dev and tandenv "qa" gives "<path>" start
    // --tandEnv=qa --noSelfUpdate --noAutoShutdown.
    std::wstring Line = L"\"" + MainServicePath + L"\" start";
    if (HasSwitch(HelperCommandLine, L"vyraHostForceCrash", false))
        Line += L" --forceCrash";
    if (HasSwitch(HelperCommandLine, L"vyraForceCrash", false))
        Line += L" --vyraForceCrash";
    std::wstring TandEnv;
    // A refused tandenv value is dropped whole rather than cut down, and the rest of the line is
    // still built.
    if (GetSwitchValue(HelperCommandLine, L"tandenv", TandEnv, false))
    {
        if (IsValidEnvironmentName(TandEnv))
            Line += L" --tandEnv=" + TandEnv;
        else
            Log(L"LaunchMainService: tandenv refused (only [A-Za-z0-9._-], at most 64): ", TandEnv);
    }
    if (HasSwitch(HelperCommandLine, L"dev", false))
        Line += L" --noSelfUpdate --noAutoShutdown";
    return Line;
}

FProcessHandle::~FProcessHandle()
{
    if (Handle != nullptr)
        ::CloseHandle(Handle);
}

FProcessHandle& FProcessHandle::operator=(FProcessHandle&& Other) noexcept
{
    // Swapping hands this object's old handle to Other, whose destructor then closes it; a
    // self-move swaps the handle with itself and leaves it in place.
    std::swap(Handle, Other.Handle);
    return *this;
}

bool FProcessHandle::HasExited() const
{
    // A zero timeout only tests whether the process object is signalled, which happens when it
    // ends; a failed wait also reads as not exited.
    return Handle != nullptr && ::WaitForSingleObject(Handle, 0) == WAIT_OBJECT_0;
}

FWinPlatform::FWinPlatform()
{
    // The per-user location wins; the machine-wide one is read only when the user's is missing or
    // unreadable.
    MainServicePath = ReadMainServicePath(HKEY_CURRENT_USER);
    if (MainServicePath.empty())
        MainServicePath = ReadMainServicePath(HKEY_LOCAL_MACHINE);
    // Example: C:\Svc\host.exe gives host.exe. A path with neither separator, or no path at all,
    // leaves MainServiceExecutable empty, and IsMainServiceProcessRunning then answers false.
    const std::size_t Separator = MainServicePath.find_last_of(L"/\\");
    if (Separator != std::wstring::npos)
        MainServiceExecutable = MainServicePath.substr(Separator + 1);
}

FWinPlatform::~FWinPlatform() { CloseServiceHandles(); }

// The service handle is closed before the manager it came from; both members are reset to null so
// the next QueryMainService opens them again.
void FWinPlatform::CloseServiceHandles()
{
    if (Service != nullptr)
        ::CloseServiceHandle(static_cast<SC_HANDLE>(Service));
    if (ServiceManager != nullptr)
        ::CloseServiceHandle(static_cast<SC_HANDLE>(ServiceManager));
    Service = nullptr;
    ServiceManager = nullptr;
}

EServiceQuery FWinPlatform::QueryMainService(std::uint32_t& OutError)
{
    OutError = 0;
    // The handles persist across calls, so after the first success a poll only reaches
    // QueryServiceStatusEx.
    if (ServiceManager == nullptr)
    {
        ServiceManager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        if (ServiceManager == nullptr)
        {
            OutError = ::GetLastError();
            return EServiceQuery::Failed;
        }
    }
    if (Service == nullptr)
    {
        Service = ::OpenServiceW(static_cast<SC_HANDLE>(ServiceManager), ServiceName, SERVICE_QUERY_STATUS);
        if (Service == nullptr)
        {
            OutError = ::GetLastError();
            // A missing service is an answer, not a failure: OutError still carries the code, and
            // the manager handle stays open for the next poll.
            if (OutError == ERROR_SERVICE_DOES_NOT_EXIST)
                return EServiceQuery::Stopped;
            CloseServiceHandles();
            return EServiceQuery::Failed;
        }
    }
    SERVICE_STATUS_PROCESS Status{};
    DWORD Needed = 0;
    if (!::QueryServiceStatusEx(static_cast<SC_HANDLE>(Service), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&Status),
                                sizeof(Status), &Needed))
    {
        OutError = ::GetLastError();
        // A service deleted meanwhile leaves a handle that can no longer be queried: open it anew.
        CloseServiceHandles();
        return EServiceQuery::Failed;
    }
    // Pending and paused states all fall into Other; GetMainServiceState gives the exact state.
    switch (Status.dwCurrentState)
    {
    case SERVICE_RUNNING: return EServiceQuery::Running;
    case SERVICE_STOPPED: return EServiceQuery::Stopped;
    default: return EServiceQuery::Other;
    }
}

bool FWinPlatform::IsMainServiceRunning()
{
    std::uint32_t Error = 0;
    return QueryMainService(Error) == EServiceQuery::Running;
}

EMainServiceState FWinPlatform::GetMainServiceState()
{
    // Keeps nothing in members; a service that cannot be opened, including one that does not
    // exist, gives Unknown without a log line.
    SC_HANDLE Manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (Manager == nullptr)
        return EMainServiceState::Unknown;
    EMainServiceState State = EMainServiceState::Unknown;
    if (SC_HANDLE Handle = ::OpenServiceW(Manager, ServiceName, SERVICE_QUERY_STATUS))
    {
        SERVICE_STATUS_PROCESS Status{};
        DWORD Needed = 0;
        if (::QueryServiceStatusEx(Handle, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&Status), sizeof(Status),
                                   &Needed))
            State = StateFromWindows(Status.dwCurrentState);
        else
            Log(L"QueryServiceStatusEx failed with error code: ", ::GetLastError());
        ::CloseServiceHandle(Handle);
    }
    ::CloseServiceHandle(Manager);
    return State;
}

bool FWinPlatform::IsMainServiceProcessRunning()
{
    if (MainServiceExecutable.empty())
        return false;
    // Processes are matched by executable file name alone, case-insensitively, so a process with
    // the same name in any folder counts.
    HANDLE Snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (Snapshot == INVALID_HANDLE_VALUE)
        return false;
    bool bRunning = false;
    PROCESSENTRY32W Entry{};
    Entry.dwSize = sizeof(Entry);
    // The loop stops at the first match found alive; a match that cannot be opened, for example
    // for lack of rights, is passed over rather than counted.
    for (BOOL bMore = ::Process32FirstW(Snapshot, &Entry); bMore && !bRunning; bMore = ::Process32NextW(Snapshot, &Entry))
    {
        if (::_wcsicmp(Entry.szExeFile, MainServiceExecutable.c_str()) != 0)
            continue;
        if (HANDLE Process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, Entry.th32ProcessID))
        {
            DWORD Code = 0;
            // A process that has ended but still appears in the snapshot reports its real exit
            // code and is not counted.
            bRunning = ::GetExitCodeProcess(Process, &Code) && Code == STILL_ACTIVE;
            ::CloseHandle(Process);
        }
    }
    ::CloseHandle(Snapshot);
    return bRunning;
}

bool FWinPlatform::LaunchMainService(const std::wstring& HelperCommandLine, std::uint32_t& OutError)
{
    // GetStartupInfoW fills the record, cb included, from the helper's own start; the standard
    // handles are then set to INVALID_HANDLE_VALUE and the desktop cleared, so the host receives
    // none of the helper's streams.
    STARTUPINFOW Startup{};
    ::GetStartupInfoW(&Startup);
    Startup.hStdInput = INVALID_HANDLE_VALUE;
    Startup.hStdOutput = INVALID_HANDLE_VALUE;
    Startup.hStdError = INVALID_HANDLE_VALUE;
    Startup.dwFlags = STARTF_USESTDHANDLES;
    Startup.lpDesktop = nullptr;
    std::wstring CommandLine = BuildMainServiceCommandLine(MainServicePath, HelperCommandLine);
    PROCESS_INFORMATION Info{};
    // Both returned handles are closed at once: the host is not tracked, and success only means
    // the process was created.
    if (!::CreateProcessW(MainServicePath.c_str(), CommandLine.data(), nullptr, nullptr, FALSE,
                          CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | NORMAL_PRIORITY_CLASS, nullptr, nullptr,
                          &Startup, &Info))
    {
        OutError = ::GetLastError();
        return false;
    }
    ::CloseHandle(Info.hThread);
    ::CloseHandle(Info.hProcess);
    OutError = 0;
    return true;
}

bool FWinPlatform::LaunchSelf(const wchar_t* ModeSwitch, const std::wstring& Arguments, std::uint32_t& OutError,
                              FProcessHandle* OutProcess)
{
    const std::wstring Executable = GetExecutablePath();
    // An empty path covers both a failed read and a path too long for the buffer; either way
    // nothing is started.
    if (Executable.empty())
    {
        OutError = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    // Example: C:\H\h.exe with --singleton and arguments --x=1 gives "C:\H\h.exe" --singleton
    // --x=1. The limit counts the terminator, so the line itself must stay below 32767.
    std::wstring CommandLine = L"\"" + Executable + L"\" " + ModeSwitch + L" " + Arguments;
    if (CommandLine.size() >= MaxCommandLine)
    {
        OutError = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    // A start-up record of its own, no inheritance and explicitly no standard handles: otherwise the
    // parent's standard handles are handed down anyway (Wine duplicates them), and a game reading the
    // helper's output would wait for the Singleton to end.
    STARTUPINFOW Startup{};
    Startup.cb = sizeof(Startup);
    Startup.dwFlags = STARTF_USESTDHANDLES;
    Startup.hStdInput = INVALID_HANDLE_VALUE;
    Startup.hStdOutput = INVALID_HANDLE_VALUE;
    Startup.hStdError = INVALID_HANDLE_VALUE;
    PROCESS_INFORMATION Info{};
    // The line is passed through data() because CreateProcessW may write into its command-line
    // buffer.
    if (!::CreateProcessW(Executable.c_str(), CommandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &Startup, &Info))
    {
        OutError = ::GetLastError();
        return false;
    }
    ::CloseHandle(Info.hThread);
    // The process handle moves into *OutProcess; a handle it held before ends up in the temporary,
    // whose destructor closes it.
    if (OutProcess != nullptr)
        *OutProcess = FProcessHandle(Info.hProcess);
    else
        ::CloseHandle(Info.hProcess);
    OutError = 0;
    return true;
}

bool FWinPlatform::LaunchSingleton(const std::wstring& Arguments, std::uint32_t& OutError, FProcessHandle* OutProcess)
{
    return LaunchSelf(L"--singleton", Arguments, OutError, OutProcess);
}

bool FWinPlatform::LaunchAnalyticsProxy(const std::wstring& Arguments, std::uint32_t& OutError,
                                        FProcessHandle* OutProcess)
{
    return LaunchSelf(L"--analytics", Arguments, OutError, OutProcess);
}

std::wstring FWinPlatform::GetExecutablePath()
{
    wchar_t Buffer[ExecutablePathCapacity];
    const std::uint32_t Length = ReadModuleFileName(Buffer, ExecutablePathCapacity);
    // A full buffer means the path was cut (the call then reports ERROR_INSUFFICIENT_BUFFER).
    if (Length == 0 || Length >= ExecutablePathCapacity)
        return {};
    return std::wstring(Buffer, Length);
}

std::uint32_t FWinPlatform::ReadModuleFileName(wchar_t* Buffer, std::uint32_t Capacity)
{
    // A null module handle names the running program's own executable.
    return ::GetModuleFileNameW(nullptr, Buffer, Capacity);
}

std::uint32_t FWinPlatform::GetProcessId() { return ::GetCurrentProcessId(); }

std::wstring FWinPlatform::GetSessionGuid()
{
    wchar_t Buffer[256];
    // On success the length excludes the terminator; when the buffer is short the needed size
    // including it is returned, so 256 or more means the value did not fit, and 0 covers a missing
    // variable.
    const DWORD Length = ::GetEnvironmentVariableW(SessionGuidName, Buffer, 256);
    if (Length == 0 || Length >= 256)
        return {};
    return std::wstring(Buffer, Length);
}

bool FWinPlatform::CreateConsole() { return CreateLogConsole(); }

std::wstring FWinPlatform::SetSessionEnvironment()
{
    FSystemInfo Info;
    // A new GUID is drawn on every call, so each call starts a fresh session.
    const std::wstring Guid = FormatGuid(Info.NewGuid(), 0);
    const std::wstring StartupInfo = L"1,SUCCESS,0";
    HKEY Key = nullptr;
    // A key that cannot be opened or created is ignored: the process variable and broadcast still
    // happen and the GUID is returned. Each REG_SZ size counts the terminating null.
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, VolatileEnvironmentKey, 0, nullptr, REG_OPTION_VOLATILE, KEY_SET_VALUE,
                          nullptr, &Key, nullptr) == ERROR_SUCCESS)
    {
        ::RegSetValueExW(Key, SessionGuidName, 0, REG_SZ, reinterpret_cast<const BYTE*>(Guid.c_str()),
                         static_cast<DWORD>((Guid.size() + 1) * sizeof(wchar_t)));
        ::RegSetValueExW(Key, SessionStartupInfoName, 0, REG_SZ, reinterpret_cast<const BYTE*>(StartupInfo.c_str()),
                         static_cast<DWORD>((StartupInfo.size() + 1) * sizeof(wchar_t)));
        ::RegCloseKey(Key);
    }
    ::SetEnvironmentVariableW(SessionGuidName, Guid.c_str());
    BroadcastEnvironmentChange();
    return Guid;
}

void FWinPlatform::ClearSessionEnvironment(const std::wstring& OnlyIfGuid)
{
    HKEY Key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, VolatileEnvironmentKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &Key) !=
        ERROR_SUCCESS)
        return;
    wchar_t Value[256] = {};
    // Size leaves one wchar_t spare in the zeroed buffer, so a value that fits is terminated for
    // the comparison below.
    DWORD Size = sizeof(Value) - sizeof(wchar_t);
    const LSTATUS Read = ::RegGetValueW(Key, nullptr, SessionGuidName, RRF_RT_REG_SZ, nullptr, Value, &Size);
    // ERROR_MORE_DATA means the value exists but is longer than the buffer: it counts as present
    // and is removed when OnlyIfGuid is empty, but kept otherwise, since it could not be read in
    // full to compare.
    const bool bPresent = Read == ERROR_SUCCESS || Read == ERROR_MORE_DATA;
    if (!bPresent || (!OnlyIfGuid.empty() && (Read != ERROR_SUCCESS || OnlyIfGuid != Value)))
    {
        ::RegCloseKey(Key);
        return;
    }
    ::RegDeleteValueW(Key, SessionGuidName);
    ::RegDeleteValueW(Key, SessionStartupInfoName);
    ::RegCloseKey(Key);
    // The broadcast is sent only when the values were removed.
    BroadcastEnvironmentChange();
}
