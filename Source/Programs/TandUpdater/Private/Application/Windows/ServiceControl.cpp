/*
 * Installs, checks, starts, stops and removes the updater's Windows service through the service
 * control manager. InstallService creates the service, or rewrites its configuration when
 * repairing, and then grants BUILTIN\Users rights on it. QueryInstallation reads the configuration
 * back and compares each field with the same constants, so the two must change together. Start and
 * stop follow state changes through WaitWhileInState, and a successful start may launch the
 * launcher's new instance afterwards. Each public function logs its own failures and reports them
 * as false or as an exit code.
 */
#include "ServiceControl.h"

#include <aclapi.h>

#include <vector>

#include "../UpdaterLog.h"
#include "VyraCommon/Windows/ServiceToolkit.h"
#include "Launcher.h"
#include "UpdateService.h"

namespace
{
    constexpr const wchar_t* DisplayName = L"Tand Updater";
    constexpr const wchar_t* Description = L"Runs the software update installation for Tand Launcher";
    constexpr const wchar_t* ServiceAccount = L"LocalSystem";
    // What BUILTIN\Users may do with the service: start, stop, pause-continue and read-control.
    constexpr DWORD UsersAccess = SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE | READ_CONTROL;
    // What a user of the launcher needs: query-config, query-status, start, stop, pause-continue, read-control.
    constexpr DWORD LauncherUserAccess = SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | UsersAccess;
    // Pins both masks at compile time. A change to either set of rights fails here first, before
    // it silently alters InstallService's grant or QueryInstallation's second open.
    static_assert(UsersAccess == 0x20070 && LauncherUserAccess == 0x20075);

    // It is called inside the log arguments, so the code is read before the logger runs.
    uint32_t LastError() { return static_cast<uint32_t>(GetLastError()); }

    // Quoted so that a blank in the path is not read as the start of arguments. The same text is
    // what InstallService stores and what QueryInstallation expects back.
    std::wstring QuotedBinaryPath(const std::wstring& ExePath) { return L"\"" + ExePath + L"\""; }

    // Sets the BUILTIN\Users entry in the service's DACL to UsersAccess and keeps the other
    // entries of the existing DACL.
    bool AddUsersAccess(SC_HANDLE Service)
    {
        DWORD Needed = 0;
        // The first call, with no buffer, must fail with ERROR_INSUFFICIENT_BUFFER to report the
        // size. Succeeding, or failing in any other way, is treated as an error.
        if (QueryServiceObjectSecurity(Service, DACL_SECURITY_INFORMATION, nullptr, 0, &Needed) ||
            GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        {
            UPDATER_LOG(ELogLevel::Error, "Install. Failed to query service object security. Error: {}", LastError());
            return false;
        }
        std::vector<BYTE> Buffer(Needed);
        if (!QueryServiceObjectSecurity(Service, DACL_SECURITY_INFORMATION, Buffer.data(), Needed, &Needed))
        {
            UPDATER_LOG(ELogLevel::Error,
                        "Install. Failed to query service object security after increasing buffer size. Error: {}",
                        LastError());
            return false;
        }
        BOOL bPresent = FALSE;
        BOOL bDefaulted = FALSE;
        PACL OldAcl = nullptr;
        if (!GetSecurityDescriptorDacl(Buffer.data(), &bPresent, &OldAcl, &bDefaulted))
        {
            UPDATER_LOG(ELogLevel::Error, "Install. Failed to get discretionary access control list. Error: {}",
                        LastError());
            return false;
        }
        BYTE DomainSid[SECURITY_MAX_SID_SIZE];
        DWORD DomainSize = sizeof(DomainSid);
        if (!CreateWellKnownSid(WinBuiltinDomainSid, nullptr, DomainSid, &DomainSize))
        {
            UPDATER_LOG(ELogLevel::Error, "Install. Failed to create WinBuiltinDomainSid. Error: {}", LastError());
            return false;
        }
        BYTE UsersSid[SECURITY_MAX_SID_SIZE];
        DWORD UsersSize = sizeof(UsersSid);
        if (!CreateWellKnownSid(WinBuiltinUsersSid, DomainSid, UsersSid, &UsersSize))
        {
            UPDATER_LOG(ELogLevel::Error, "Install. Failed to create WinBuiltinUsersSid. Error: {}", LastError());
            return false;
        }
        EXPLICIT_ACCESSW Access{};
        Access.grfAccessPermissions = UsersAccess;
        Access.grfAccessMode = SET_ACCESS;
        Access.grfInheritance = NO_INHERITANCE;
        Access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        Access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
        Access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(UsersSid);
        PACL NewAcl = nullptr;
        // SET_ACCESS replaces any rights Users already had with exactly UsersAccess. When no DACL
        // is present the old list is null, so the result holds only the Users entry.
        const DWORD Status = SetEntriesInAclW(1, &Access, bPresent ? OldAcl : nullptr, &NewAcl);
        FLocalMem NewAclMem(NewAcl);
        if (Status != ERROR_SUCCESS)
        {
            UPDATER_LOG(ELogLevel::Error, "Install. Failed to add the ACE to our service's ACL. Error: {}",
                        static_cast<uint32_t>(Status));
            return false;
        }
        // A fresh absolute descriptor carries only the new DACL. Since only
        // DACL_SECURITY_INFORMATION is applied below, the service's owner, group and SACL stay as
        // they were.
        SECURITY_DESCRIPTOR Descriptor;
        if (!InitializeSecurityDescriptor(&Descriptor, SECURITY_DESCRIPTOR_REVISION))
        {
            UPDATER_LOG(ELogLevel::Error, "Install. New security descriptor initialization failed. Error: {}",
                        LastError());
            return false;
        }
        if (!SetSecurityDescriptorDacl(&Descriptor, TRUE, NewAcl, FALSE))
        {
            UPDATER_LOG(ELogLevel::Error,
                        "Install. Failed to set the new ACL in the newly created security descriptor. Error: {}",
                        LastError());
            return false;
        }
        if (!SetServiceObjectSecurity(Service, DACL_SECURITY_INFORMATION, &Descriptor))
        {
            UPDATER_LOG(ELogLevel::Error,
                        "Install. Failed to add the new security descripter for our service object. Error: {}",
                        LastError());
            return false;
        }
        return true;
    }

    // Reads a QueryServiceConfigW / QueryServiceConfig2W result: size first, then into a buffer of that size.
    template <class FQuery> EUpdaterExitCode ReadConfigBuffer(FQuery Query, std::vector<BYTE>& Buffer,
                                                              const char* SizeTrueText, const char* SizeErrorText,
                                                              const char* FetchText)
    {
        // Query takes (buffer, size, &needed) and is called twice: first with no buffer, which
        // must fail with ERROR_INSUFFICIENT_BUFFER, then with a zeroed buffer of exactly the
        // reported size. Each message text is a format string with one {} for the error code.
        DWORD Needed = 0;
        if (Query(nullptr, 0, &Needed))
        {
            VYRA_LOG(UpdaterLogger(), ELogLevel::Error, SizeTrueText, LastError());
            return EUpdaterExitCode::ServiceQueryFailed;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        {
            VYRA_LOG(UpdaterLogger(), ELogLevel::Error, SizeErrorText, LastError());
            return EUpdaterExitCode::ServiceQueryFailed;
        }
        Buffer.assign(Needed, 0);
        if (!Query(Buffer.data(), Needed, &Needed))
        {
            VYRA_LOG(UpdaterLogger(), ELogLevel::Error, FetchText, LastError());
            return EUpdaterExitCode::ServiceQueryFailed;
        }
        return EUpdaterExitCode::Success;
    }

    // Null and empty strings both count as unset.
    bool Empty(const wchar_t* Text) { return Text == nullptr || Text[0] == L'\0'; }

    // The binary path with the first "\Win64\" turned into "\Win32\" (or, without one, the first "\Win32\"
    // into "\Win64\"): the same installation built for the other architecture.
    std::wstring OtherArchitecturePath(std::wstring Path)
    {
        // 7 is the length of both markers. Example: C:\T\Win64\U.exe becomes C:\T\Win32\U.exe. A
        // path with neither marker comes back unchanged, so it then matches only itself.
        size_t Pos = Path.find(L"\\Win64\\");
        if (Pos != std::wstring::npos)
            return Path.replace(Pos, 7, L"\\Win32\\");
        Pos = Path.find(L"\\Win32\\");
        if (Pos != std::wstring::npos)
            return Path.replace(Pos, 7, L"\\Win64\\");
        return Path;
    }
} // namespace

// Hands the wait to WaitForServiceState with WaitProgressFloorMs and ExtraMs, then copies the last
// status seen into a SERVICE_STATUS, so Status is filled even when the wait fails. Returns true
// only for Done. A query failure is logged as an error, a timeout at Info level.
bool WaitWhileInState(SC_HANDLE Service, DWORD State, EWaitCondition Condition, DWORD ExtraMs,
                      SERVICE_STATUS& Status)
{
    const FServiceWaitResult Result =
        WaitForServiceState(ServiceWaitSeamsFor(Service), State, Condition, {WaitProgressFloorMs, ExtraMs});
    Status = SERVICE_STATUS{};
    Status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    Status.dwCurrentState = Result.Status.State;
    Status.dwWin32ExitCode = Result.Status.Win32ExitCode;
    Status.dwServiceSpecificExitCode = Result.Status.ServiceSpecificExitCode;
    Status.dwCheckPoint = Result.Status.CheckPoint;
    Status.dwWaitHint = Result.Status.WaitHint;
    switch (Result.Outcome)
    {
    case EServiceWaitOutcome::Done:
        return true;
    case EServiceWaitOutcome::QueryFailed:
        UPDATER_LOG(ELogLevel::Error, "WaitWhileInState: QueryServiceStatus failed. Error: {}", Result.ErrorCode);
        return false;
    case EServiceWaitOutcome::TimedOut:
        break;
    }
    UPDATER_LOG(ELogLevel::Info, "WaitWhileInState: Timed out.");
    return false;
}

bool InstallService(bool bRepair)
{
    UPDATER_LOG(ELogLevel::Info, "Attempting to install the service");
    std::wstring ExePath;
    if (!GetOwnExePath(ExePath))
        return false;
    // The stored command is the running executable's own path, quoted; QueryInstallation compares
    // against the same text.
    const std::wstring BinaryPath = QuotedBinaryPath(ExePath);

    FServiceHandle Manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (!Manager.Valid())
    {
        UPDATER_LOG(ELogLevel::Error, "Install. Failed to open SC manager. Error: {}", LastError());
        return false;
    }
    // The handle asks only for what the later steps use: SERVICE_CHANGE_CONFIG for the
    // configuration and description, and WRITE_DAC with READ_CONTROL for AddUsersAccess.
    FServiceHandle Service(CreateServiceW(Manager.Get(), UpdaterServiceName, DisplayName,
                                          WRITE_DAC | READ_CONTROL | SERVICE_CHANGE_CONFIG, SERVICE_WIN32_OWN_PROCESS,
                                          SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, BinaryPath.c_str(), nullptr,
                                          nullptr, nullptr, ServiceAccount, nullptr));
    bool bOpened = false;
    // GetLastError is read right after CreateServiceW. Without bRepair, an existing service is a
    // failure.
    if (!Service.Valid() && GetLastError() == ERROR_SERVICE_EXISTS && bRepair)
    {
        UPDATER_LOG(ELogLevel::Info, "Attempting to open the service for config update instead of create");
        Service.Reset(OpenServiceW(Manager.Get(), UpdaterServiceName,
                                   WRITE_DAC | READ_CONTROL | SERVICE_CHANGE_CONFIG | SERVICE_QUERY_CONFIG));
        bOpened = Service.Valid();
    }
    if (!Service.Valid())
    {
        UPDATER_LOG(ELogLevel::Error, "Install. Failed to create or open service. Error: {}", LastError());
        return false;
    }
    // Only an opened service is reconfigured, to the values a new service gets. L"" clears the
    // load order group and the password, and L"\0" gives an empty dependency list, which ends in
    // two NULs.
    if (bOpened && !ChangeServiceConfigW(Service.Get(), SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                         SERVICE_ERROR_NORMAL, BinaryPath.c_str(), L"", nullptr, L"\0",
                                         ServiceAccount, L"", DisplayName))
    {
        UPDATER_LOG(ELogLevel::Error, "Install. Failed to change service config. Error: {}", LastError());
        return false;
    }
    // The description is set for created and opened services alike; strict QueryInstallation
    // compares it.
    SERVICE_DESCRIPTIONW Desc{const_cast<wchar_t*>(Description)};
    if (!ChangeServiceConfig2W(Service.Get(), SERVICE_CONFIG_DESCRIPTION, &Desc))
    {
        UPDATER_LOG(ELogLevel::Error, "Install. Failed to change service description. Error: {}", LastError());
        return false;
    }
    // The Users rights are applied last, on repair as well, so a service whose DACL lost them gets
    // them back.
    return AddUsersAccess(Service.Get());
}

// Returns ServiceNotInstalled when the service cannot be opened for query-config, and
// ServiceQueryFailed when a query fails. Returns ServiceNotInstalledProperly when the caller lacks
// LauncherUserAccess or a checked field differs, and Success otherwise.
EUpdaterExitCode QueryInstallation(bool bStrict)
{
    UPDATER_LOG(ELogLevel::Info, "Attempting to query the service installation");
    FServiceHandle Manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!Manager.Valid())
    {
        UPDATER_LOG(ELogLevel::Error, "QueryInstallation. Failed to open SC manager. Error: {}", LastError());
        return EUpdaterExitCode::ServiceQueryFailed;
    }
    if (!FServiceHandle(OpenServiceW(Manager.Get(), UpdaterServiceName, SERVICE_QUERY_CONFIG)).Valid())
    {
        UPDATER_LOG(ELogLevel::Info, "QueryInstallation. Service is not installed");
        return EUpdaterExitCode::ServiceNotInstalled;
    }
    // A second open, asking for everything a launcher user needs, tests the DACL that
    // InstallService set from the calling user's side.
    FServiceHandle Service(OpenServiceW(Manager.Get(), UpdaterServiceName, LauncherUserAccess));
    if (!Service.Valid())
    {
        UPDATER_LOG(ELogLevel::Info,
                    "QueryInstallation. Service has not been granted with correct permissions for this user");
        return EUpdaterExitCode::ServiceNotInstalledProperly;
    }

    std::vector<BYTE> ConfigBuffer;
    const EUpdaterExitCode Read = ReadConfigBuffer(
        [&](BYTE* Ptr, DWORD Size, DWORD* Needed) {
            return QueryServiceConfigW(Service.Get(), reinterpret_cast<QUERY_SERVICE_CONFIGW*>(Ptr), Size, Needed);
        },
        ConfigBuffer, "QueryInstallation. QueryServiceConfig returned true, trying get config size. Error: {}",
        "QueryInstallation. QueryServiceConfig returned false, but with other error when trying to get config size. "
        "Error: {}",
        "QueryInstallation. QueryServiceConfig returned false, trying to fetch config. Error: {}");
    if (Read != EUpdaterExitCode::Success)
        return Read;
    const auto* Config = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(ConfigBuffer.data());

    // Each numeric field must equal the value InstallService configures; the first mismatch is
    // logged with its actual value.
    const struct
    {
        DWORD Actual;
        DWORD Expected;
        const char* Text;
    } Numbers[] = {
        {Config->dwServiceType, SERVICE_WIN32_OWN_PROCESS, "QueryInstallation. Incorrect dwServiceType: {}"},
        {Config->dwStartType, SERVICE_DEMAND_START, "QueryInstallation. Incorrect dwStartType: {}"},
        {Config->dwErrorControl, SERVICE_ERROR_NORMAL, "QueryInstallation. Incorrect dwErrorControl: {}"},
    };
    for (const auto& N : Numbers)
    {
        if (N.Actual != N.Expected)
        {
            VYRA_LOG(UpdaterLogger(), ELogLevel::Info, N.Text, static_cast<uint32_t>(N.Actual));
            return EUpdaterExitCode::ServiceNotInstalledProperly;
        }
    }

    std::wstring ExePath;
    if (!GetOwnExePath(ExePath))
    {
        UPDATER_LOG(ELogLevel::Error, "QueryInstallation. Failed to read current exe name");
        return EUpdaterExitCode::ServiceQueryFailed;
    }
    const std::wstring Actual = Config->lpBinaryPathName ? Config->lpBinaryPathName : L"";
    const std::wstring Expected = QuotedBinaryPath(ExePath);
    // Outside strict mode, the path of the other architecture's build is accepted too. Example:
    // running from C:\T\Win32\U.exe, a service registered as "C:\T\Win64\U.exe" passes the
    // non-strict check and fails the strict one.
    if (Actual != Expected && (bStrict || Actual != OtherArchitecturePath(Expected)))
    {
        UPDATER_LOG(ELogLevel::Info, "QueryInstallation. Service executable is not correct: {}", Actual);
        return EUpdaterExitCode::ServiceNotInstalledProperly;
    }
    // The account must read exactly LocalSystem. The comparison is case-sensitive, so any other
    // spelling of that text fails.
    const std::wstring Account = Config->lpServiceStartName ? Config->lpServiceStartName : L"";
    if (Account != ServiceAccount)
    {
        UPDATER_LOG(ELogLevel::Info, "QueryInstallation. Service start account is not system: {}", Account);
        return EUpdaterExitCode::ServiceNotInstalledProperly;
    }
    if (!Empty(Config->lpLoadOrderGroup))
    {
        UPDATER_LOG(ELogLevel::Info, "QueryInstallation. Incorrect lpLoadOrderGroup: {}", Config->lpLoadOrderGroup);
        return EUpdaterExitCode::ServiceNotInstalledProperly;
    }
    if (Config->dwTagId != 0)
    {
        UPDATER_LOG(ELogLevel::Info, "QueryInstallation. Incorrect dwTagId: {}",
                    static_cast<uint32_t>(Config->dwTagId));
        return EUpdaterExitCode::ServiceNotInstalledProperly;
    }
    if (!Empty(Config->lpDependencies))
    {
        UPDATER_LOG(ELogLevel::Info, "QueryInstallation. Incorrect lpDependencies: {}", Config->lpDependencies);
        return EUpdaterExitCode::ServiceNotInstalledProperly;
    }
    // Display name and description are checked only in strict mode, which needs a second query for
    // the description.
    if (!bStrict)
    {
        UPDATER_LOG(ELogLevel::Info, "QueryInstallation. Service is installed correctly");
        return EUpdaterExitCode::Success;
    }

    if (Empty(Config->lpDisplayName) || std::wstring(Config->lpDisplayName) != DisplayName)
    {
        UPDATER_LOG(ELogLevel::Info, "QueryInstallation. Incorrect lpDisplayName: {}",
                    Config->lpDisplayName ? Config->lpDisplayName : L"");
        return EUpdaterExitCode::ServiceNotInstalledProperly;
    }
    std::vector<BYTE> DescBuffer;
    const EUpdaterExitCode DescRead = ReadConfigBuffer(
        [&](BYTE* Ptr, DWORD Size, DWORD* Needed) {
            return QueryServiceConfig2W(Service.Get(), SERVICE_CONFIG_DESCRIPTION, Ptr, Size, Needed);
        },
        DescBuffer, "QueryInstallation. QueryServiceConfig2 returned true, trying get description size. Error: {}",
        "QueryInstallation. QueryServiceConfig2 returned false, but with other error when trying to get description "
        "size. Error: {}",
        "QueryInstallation. QueryServiceConfig2 returned false, trying to fetch description. Error: {}");
    if (DescRead != EUpdaterExitCode::Success)
        return DescRead;
    const auto* Desc = reinterpret_cast<const SERVICE_DESCRIPTIONW*>(DescBuffer.data());
    // The description is compared as whole text, case-sensitive, against the Description that
    // InstallService writes.
    if (Empty(Desc->lpDescription) || std::wstring(Desc->lpDescription) != Description)
    {
        UPDATER_LOG(ELogLevel::Info, "QueryInstallation. Service description is not correct");
        return EUpdaterExitCode::ServiceNotInstalledProperly;
    }
    UPDATER_LOG(ELogLevel::Info, "QueryInstallation. Service is installed correctly");
    return EUpdaterExitCode::Success;
}

namespace
{
    // Opens the service manager (connect) and the updater service with Access; a failure is logged as
    // "<Operation>. Failed to open SC manager. Error: <code>" or "<Operation>. Failed to open service. ...".
    bool OpenUpdaterService(const char* Operation, DWORD Access, FServiceHandle& Manager, FServiceHandle& Service)
    {
        // Both handles go back to the caller, which holds them for the rest of its work.
        Manager.Reset(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        if (!Manager.Valid())
        {
            UPDATER_LOG(ELogLevel::Error, "{}. Failed to open SC manager. Error: {}", Operation, LastError());
            return false;
        }
        Service.Reset(OpenServiceW(Manager.Get(), UpdaterServiceName, Access));
        if (!Service.Valid())
        {
            UPDATER_LOG(ELogLevel::Error, "{}. Failed to open service. Error: {}", Operation, LastError());
            return false;
        }
        return true;
    }

    // After the update: start the launcher's new instance from its encoded command, when one was given.
    // Nothing is started when the command does not decode. The outcome does not change the start result.
    void StartNewInstance(const std::wstring& Encoded)
    {
        std::wstring Decoded;
        if (!NewInstanceDecode(UpdaterLogger(), Encoded, Decoded))
        {
            UPDATER_LOG(ELogLevel::Error, "Start. The new instance command could not be decoded; nothing is started");
            return;
        }
        std::wstring Executable;
        std::wstring Arguments;
        if (!GetTandLauncherCommand(Executable, Arguments))
            return;
        // The decoded text comes first as the launcher's arguments, with the registered arguments
        // after it. Example: decoded -a and registered -b give "<exe>" -a -b. A failed process
        // creation is logged by CreateLauncherProcess and otherwise ignored.
        std::wstring CommandLine = Decoded;
        if (!Arguments.empty())
            CommandLine += L" " + Arguments;
        DWORD ProcessId = 0;
        DWORD Error = 0;
        if (CreateLauncherProcess(Executable, CommandLine, ProcessId, Error))
            UPDATER_LOG(ELogLevel::Info, "Start. New instance started with process id {}",
                        static_cast<uint32_t>(ProcessId));
    }
} // namespace

// Returns true when the service is already running, in which case nothing is passed to it and no
// new instance is started. Also returns true when this call started it and no failure showed
// before it was seen running or finished.
bool StartUpdaterService(const std::vector<std::wstring>& Args)
{
    UPDATER_LOG(ELogLevel::Info, "Attempting to start the service");
    FServiceHandle Manager;
    FServiceHandle Service;
    if (!OpenUpdaterService("Start", SERVICE_START | SERVICE_QUERY_STATUS, Manager, Service))
        return false;
    SERVICE_STATUS Status{};
    UPDATER_LOG(ELogLevel::Info, "Start. Waiting while service in state: SERVICE_STOP_PENDING");
    // A service that is still stopping is waited out first, so the decision below sees a settled
    // state.
    if (!WaitWhileInState(Service.Get(), SERVICE_STOP_PENDING, EWaitCondition::Differs, 0, Status))
        return false;
    // Any state other than stopped counts as a service already at work: Args are not passed and
    // success is returned.
    if (Status.dwCurrentState != SERVICE_STOPPED)
    {
        UPDATER_LOG(ELogLevel::Info, "Start. Service is already running");
        return true;
    }

    // The new-instance command is split off and kept here. Only the remaining arguments go through
    // RefuseCommandletArguments and on to the service.
    const FStartArguments Start = SplitStartArguments(Args);
    const std::string Refused = RefuseCommandletArguments(Start.ServiceArguments);
    if (!Refused.empty())
    {
        UPDATER_LOG(ELogLevel::Error, "Start. The service arguments are refused: {}", Refused);
        return false;
    }
    // The pointers borrow from Start.ServiceArguments, which outlives the StartServiceW call. With
    // no arguments, a null vector is passed.
    std::vector<const wchar_t*> Vector;
    for (const std::wstring& Arg : Start.ServiceArguments)
        Vector.push_back(Arg.c_str());
    if (!StartServiceW(Service.Get(), static_cast<DWORD>(Vector.size()), Vector.empty() ? nullptr : Vector.data()))
    {
        UPDATER_LOG(ELogLevel::Error, "Start. Failed to start service. Error: {}", LastError());
        return false;
    }

    UPDATER_LOG(ELogLevel::Info, "Start. Waiting while service in state: SERVICE_START_PENDING");
    // The start-pending phase gets no extra time. The running phase below gets UpdateRunCeilingMs,
    // because the update runs while the service is running.
    if (!WaitWhileInState(Service.Get(), SERVICE_START_PENDING, EWaitCondition::Differs, 0, Status))
        return false;
    if (Status.dwCurrentState == SERVICE_RUNNING)
    {
        UPDATER_LOG(ELogLevel::Info, "Start. Waiting while service in state: SERVICE_RUNNING");
        if (!WaitWhileInState(Service.Get(), SERVICE_RUNNING, EWaitCondition::Differs, UpdateRunCeilingMs, Status))
            return false;
    }
    else if (Status.dwCurrentState == SERVICE_STOPPED && Status.dwWin32ExitCode != NO_ERROR)
    {
        // Stopped with an error: the update never ran (no launcher, or it could not be started).
        UPDATER_LOG(ELogLevel::Error, "Start. Service stopped without running the update. Error: {}, service error: {}",
                    static_cast<uint32_t>(Status.dwWin32ExitCode),
                    static_cast<uint32_t>(Status.dwServiceSpecificExitCode));
        return false;
    }
    else if (Status.dwCurrentState != SERVICE_STOPPED && Status.dwCurrentState != SERVICE_STOP_PENDING)
    {
        // Any other state, such as paused, is unexpected right after a start.
        UPDATER_LOG(ELogLevel::Error, "Start. Service expected to be in SERVICE_RUNNING state");
        return false;
    }
    else
    {
        // Stopping or stopped cleanly before the first poll: the update ran and has already finished.
        UPDATER_LOG(ELogLevel::Info, "Start. Service finished the update before it was seen running");
    }

    // Reached only after an update that ran, or had already finished when first seen.
    // StartNewInstance's outcome does not change the result.
    if (Start.bHasNewInstanceCommand)
        StartNewInstance(Start.EncodedNewInstanceCommand);
    return true;
}

bool StopUpdaterService()
{
    UPDATER_LOG(ELogLevel::Info, "Attempting to stop the service");
    FServiceHandle Manager;
    FServiceHandle Service;
    if (!OpenUpdaterService("Stop", SERVICE_STOP | SERVICE_QUERY_STATUS, Manager, Service))
        return false;
    SERVICE_STATUS Status{};
    UPDATER_LOG(ELogLevel::Info, "Stop. Waiting while service in state: SERVICE_START_PENDING");
    // A service that is still starting is waited out, so the stop request reaches a running
    // service. Any state other than running afterwards, stopped included, counts as nothing to
    // stop.
    if (!WaitWhileInState(Service.Get(), SERVICE_START_PENDING, EWaitCondition::Differs, 0, Status))
        return false;
    if (Status.dwCurrentState != SERVICE_RUNNING)
        return true;
    // ControlService refreshes Status with the state it returns; the wait below then follows
    // stop-pending until it changes.
    if (!ControlService(Service.Get(), SERVICE_CONTROL_STOP, &Status))
    {
        UPDATER_LOG(ELogLevel::Error, "Stop. Service stop request failed. Error: {}", LastError());
        return false;
    }
    UPDATER_LOG(ELogLevel::Info, "Stop. Waiting while service in state: SERVICE_STOP_PENDING");
    if (!WaitWhileInState(Service.Get(), SERVICE_STOP_PENDING, EWaitCondition::Differs, 0, Status))
        return false;
    if (Status.dwCurrentState == SERVICE_STOPPED)
        return true;
    UPDATER_LOG(ELogLevel::Error, "Stop. Service expected to be in SERVICE_STOPPED state");
    return false;
}

bool UninstallService()
{
    UPDATER_LOG(ELogLevel::Info, "Attempting to uninstall the service");
    FServiceHandle Manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!Manager.Valid())
    {
        UPDATER_LOG(ELogLevel::Error, "Uninstall. Failed to open SC manager. Error: {}", LastError());
        return false;
    }
    FServiceHandle Service(
        OpenServiceW(Manager.Get(), UpdaterServiceName, DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS));
    if (!Service.Valid())
    {
        // A missing service is already uninstalled and counts as success.
        if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST)
            return true;
        UPDATER_LOG(ELogLevel::Error, "Uninstall. Failed to open service. Error: {}", LastError());
        return false;
    }
    (void)StopUpdaterService();
    // StopUpdaterService opens its own handles and its result is ignored. This wait, for the
    // stopped state with 300000 extra milliseconds, decides whether deletion goes ahead.
    UPDATER_LOG(ELogLevel::Info, "Waiting for service to stop");
    SERVICE_STATUS Status{};
    if (!WaitWhileInState(Service.Get(), SERVICE_STOPPED, EWaitCondition::Equals, 300000, Status))
    {
        UPDATER_LOG(ELogLevel::Error, "Uninstall. Failed to delete service. Error: {}", LastError());
        return false;
    }
    UPDATER_LOG(ELogLevel::Info, "Deleting the service");
    // DeleteService uses the DELETE right requested when the service was opened above.
    if (!DeleteService(Service.Get()))
    {
        UPDATER_LOG(ELogLevel::Error, "Uninstall. Failed to delete service. Error: {}", LastError());
        return false;
    }
    return true;
}
