/*
 * Carries out the controller's service operations through the Windows service control manager.
 * Each public operation opens the manager, then the service with only the access it needs, and
 * both handles close on return through their holders. Create installs the service for the quoted
 * host path, waiting out a pending deletion, then sets its description, grants Everyone its access
 * and sets restart recovery actions. Start acts only on a stopped service and Stop only on a
 * running one, each waiting out a pending state first; Delete stops the service before deleting
 * it. The access-list merge and the recovery setup are free functions, so they can be run on their
 * own.
 */
#include "WinServiceOperations.h"

#include <aclapi.h>

#include "VyraCommon/UTF.h"
#include "VyraCommon/Windows/ServiceToolkit.h"

#include "../ServiceStatus.h"

namespace
{
    // How long a reinstall waits for the deleted service to go.
    constexpr ULONGLONG MarkedForDeletionWaitMs = 20000;

    // Opens the service manager with connect access; logs the failure with the access value.
    FUniqueServiceHandle OpenManagerToConnect(ILogger& Logger)
    {
        FUniqueServiceHandle Manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        if (!Manager)
            VYRA_LOG(Logger, ELogLevel::Error, "OpenSCManager with access {} failed with error {}",
                     static_cast<uint32_t>(SC_MANAGER_CONNECT), static_cast<uint32_t>(GetLastError()));
        return Manager;
    }

    // Opens Name with just Access; on failure it returns an empty holder after logging, so callers
    // need only return false.
    FUniqueServiceHandle OpenServiceWithAccess(ILogger& Logger, SC_HANDLE Manager, const std::wstring& Name,
                                               DWORD Access)
    {
        FUniqueServiceHandle Service(OpenServiceW(Manager, Name.c_str(), Access));
        if (!Service)
            VYRA_LOG(Logger, ELogLevel::Error, "OpenService with access {} failed with error {}",
                     static_cast<uint32_t>(Access), static_cast<uint32_t>(GetLastError()));
        return Service;
    }
} // namespace

FWinServiceOperations::FWinServiceOperations(ILogger& InLogger, std::wstring InServiceName, std::string InExePath)
    : Logger(InLogger), ServiceName(std::move(InServiceName)), ExePath(std::move(InExePath))
{
}

bool FWinServiceOperations::Exists()
{
    // Both handles are closed on return: an open handle would keep a deleted service "marked for deletion"
    // and make the reinstall that follows fail.
    FUniqueServiceHandle Manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    // A manager that cannot be opened reads as "no service", the same answer as a service that is
    // absent.
    if (!Manager)
        return false;
    // Query-status is the least access that proves the service exists; any open failure, access
    // denied included, returns false.
    FUniqueServiceHandle Service(OpenServiceW(Manager.Get(), ServiceName.c_str(), SERVICE_QUERY_STATUS));
    return Service.Valid();
}

// Steps run in order and the first failure returns false; a service already created before a later
// step fails stays installed.
bool FWinServiceOperations::Create()
{
    VYRA_LOG(Logger, ELogLevel::Info, "Started");
    FUniqueServiceHandle Manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (!Manager)
    {
        VYRA_LOG(Logger, ELogLevel::Error, "OpenSCManager failed with error {}", static_cast<uint32_t>(GetLastError()));
        return false;
    }

    VYRA_LOG(Logger, ELogLevel::Info, "Creating service {} with path {}", ServiceName, ExePath);
    // The quotes make the service manager read a path containing spaces as one program.
    const std::wstring BinaryPath = L"\"" + Utf8ToUtf16(ExePath) + L"\"";
    const auto CreateOnce = [&] {
        // Start access as well: the service manager needs it on this handle to accept restart actions.
        return FUniqueServiceHandle(CreateServiceW(Manager.Get(), ServiceName.c_str(), HostServiceDisplayName,
                                                   WRITE_DAC | READ_CONTROL | SERVICE_CHANGE_CONFIG | SERVICE_START,
                                                   SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                                   SERVICE_ERROR_NORMAL, BinaryPath.c_str(), nullptr, nullptr,
                                                   nullptr, nullptr, nullptr));
    };
    FUniqueServiceHandle Service = CreateOnce();
    // A deleted service goes once its process has ended and the last handle to it is closed; right after a
    // stop its process may still be on its way out.
    const ULONGLONG DeletionStart = GetTickCount64();
    if (!Service && GetLastError() == ERROR_SERVICE_MARKED_FOR_DELETE)
        VYRA_LOG(Logger, ELogLevel::Info, "The service {} is still marked for deletion; waiting for it to go", ServiceName);
    // Retries every 200 ms until 20 s have passed since the first attempt. For example, a deletion
    // that clears after 1 s succeeds after about five retries. Any other error ends the loop at
    // once and is reported below.
    while (!Service && GetLastError() == ERROR_SERVICE_MARKED_FOR_DELETE &&
           GetTickCount64() - DeletionStart < MarkedForDeletionWaitMs)
    {
        Sleep(200);
        Service = CreateOnce();
    }
    if (!Service)
    {
        VYRA_LOG(Logger, ELogLevel::Error, "CreateService failed with error {}", static_cast<uint32_t>(GetLastError()));
        return false;
    }

    SERVICE_DESCRIPTIONW Description{};
    // The text is copied because lpDescription is a non-const pointer, and it must stay alive
    // until ChangeServiceConfig2W returns.
    std::wstring DescriptionText = HostServiceDescription;
    Description.lpDescription = DescriptionText.data();
    if (!ChangeServiceConfig2W(Service.Get(), SERVICE_CONFIG_DESCRIPTION, &Description))
    {
        VYRA_LOG(Logger, ELogLevel::Error, "ChangeServiceConfig2 failed with error {}",
                 static_cast<uint32_t>(GetLastError()));
        return false;
    }
    VYRA_LOG(Logger, ELogLevel::Info, "Completed successfully");

    // A failed access change fails Create, while a failed recovery setup is only logged.
    if (!SetEveryoneAccess(Service.Get()))
        return false;
    // The lambda adapts the system call to the FChangeServiceConfig2 pointer type.
    SetRecoveryActions(Logger, Service.Get(), [](SC_HANDLE S, DWORD Level, void* Info) {
        return ChangeServiceConfig2W(S, Level, Info);
    });
    return true;
}

// Reads the service's current access list in two calls (size, then data), merges Everyone's entry
// into it and writes back a fresh descriptor holding only that list. Because only
// DACL_SECURITY_INFORMATION is passed, the owner, group and audit list stay as they are.
bool FWinServiceOperations::SetEveryoneAccess(SC_HANDLE Service)
{
    DWORD Needed = 0;
    // This sizing call passes no buffer and is expected to fail, reporting only the size; a Needed
    // still at 0 means it failed for another reason.
    QueryServiceObjectSecurity(Service, DACL_SECURITY_INFORMATION, nullptr, 0, &Needed);
    if (Needed == 0)
    {
        VYRA_LOG(Logger, ELogLevel::Error, "QueryServiceObjectSecurity failed to get the object size with error {}",
                 static_cast<uint32_t>(GetLastError()));
        return false;
    }
    // Existing is freed on every return path.
    FUniqueLocalMem Existing(LocalAlloc(LPTR, Needed));
    if (!Existing || !QueryServiceObjectSecurity(Service, DACL_SECURITY_INFORMATION, Existing.Get(), Needed, &Needed))
    {
        VYRA_LOG(Logger, ELogLevel::Error, "QueryServiceObjectSecurity failed to get the object with error {}",
                 static_cast<uint32_t>(GetLastError()));
        return false;
    }

    FUniqueLocalMem Merged = MergeEveryoneServiceAccess(Logger, Existing.Get());
    if (!Merged)
        return false;

    // Descriptor only points at Merged, so Merged must outlive SetServiceObjectSecurity; both live
    // to the end of the function.
    SECURITY_DESCRIPTOR Descriptor{};
    if (!InitializeSecurityDescriptor(&Descriptor, SECURITY_DESCRIPTOR_REVISION))
    {
        VYRA_LOG(Logger, ELogLevel::Error, "InitializeSecurityDescriptor failed with error {}",
                 static_cast<uint32_t>(GetLastError()));
        return false;
    }
    // TRUE marks the list as present, and FALSE marks it as set explicitly rather than by default.
    if (!SetSecurityDescriptorDacl(&Descriptor, TRUE, static_cast<PACL>(Merged.Get()), FALSE))
    {
        VYRA_LOG(Logger, ELogLevel::Error, "SetSecurityDescriptorDacl failed with error {}",
                 static_cast<uint32_t>(GetLastError()));
        return false;
    }
    if (!SetServiceObjectSecurity(Service, DACL_SECURITY_INFORMATION, &Descriptor))
    {
        VYRA_LOG(Logger, ELogLevel::Error, "SetServiceObjectSecurity failed with error {}",
                 static_cast<uint32_t>(GetLastError()));
        return false;
    }
    VYRA_LOG(Logger, ELogLevel::Info, "Service DACL updated successfully");
    return true;
}

void SetRecoveryActions(ILogger& Logger, SC_HANDLE Service, FChangeServiceConfig2 Change)
{
    // Restart when the service process ends without reporting "stopped" (a crash of the host): after 5 s,
    // 10 s, then every 60 s; the count starts again after a day without failures. A service that reports
    // "stopped" with an error is left to its own supervision.
    SC_ACTION Actions[3] = {{SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 10000}, {SC_ACTION_RESTART, 60000}};
    SERVICE_FAILURE_ACTIONSW Failure{};
    // The reset period is in seconds: 24 * 60 * 60 = 86400, one day.
    Failure.dwResetPeriod = 24 * 60 * 60;
    // cActions must match the length of Actions. The zero-initialised remainder leaves no reboot
    // message and no command to run.
    Failure.cActions = 3;
    Failure.lpsaActions = Actions;
    if (!Change(Service, SERVICE_CONFIG_FAILURE_ACTIONS, &Failure))
    {
        VYRA_LOG(Logger, ELogLevel::Error,
                 "ChangeServiceConfig2 failed to set the recovery actions with error {}; the service will not be "
                 "restarted after a failure",
                 static_cast<uint32_t>(GetLastError()));
        return;
    }
    VYRA_LOG(Logger, ELogLevel::Info, "Service recovery actions set: restart after 5, 10 and 60 seconds");
}

FUniqueLocalMem MergeEveryoneServiceAccess(ILogger& Logger, PSECURITY_DESCRIPTOR Existing)
{
    BOOL bPresent = FALSE;
    BOOL bDefaulted = FALSE;
    PACL OldDacl = nullptr;
    // When bPresent is FALSE, the service has no access list and a null list is passed on.
    // SetEntriesInAclW then builds a list holding only the Everyone entry.
    if (!GetSecurityDescriptorDacl(Existing, &bPresent, &OldDacl, &bDefaulted))
    {
        VYRA_LOG(Logger, ELogLevel::Error, "GetSecurityDescriptorDacl failed with error {}",
                 static_cast<uint32_t>(GetLastError()));
        return FUniqueLocalMem();
    }

    SID_IDENTIFIER_AUTHORITY WorldAuthority = SECURITY_WORLD_SID_AUTHORITY;
    PSID RawEveryone = nullptr;
    // Builds S-1-1-0 from the world authority and its single sub-authority. Everyone frees it with
    // FreeSid on each return, after SetEntriesInAclW has copied the SID into the new list.
    if (!AllocateAndInitializeSid(&WorldAuthority, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &RawEveryone))
    {
        VYRA_LOG(Logger, ELogLevel::Error, "AllocateAndInitializeSid failed with error {}",
                 static_cast<uint32_t>(GetLastError()));
        return FUniqueLocalMem();
    }
    FUniqueSid Everyone(RawEveryone);

    EXPLICIT_ACCESSW Entry{};
    Entry.grfAccessPermissions = EveryoneServiceAccess;
    Entry.grfAccessMode = SET_ACCESS;
    Entry.grfInheritance = NO_INHERITANCE;
    Entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    Entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    Entry.Trustee.ptstrName = static_cast<LPWSTR>(Everyone.Get());

    PACL NewDacl = nullptr;
    // SetEntriesInAclW returns its error code directly instead of setting the last error, so
    // Status is what gets logged.
    const DWORD Status = SetEntriesInAclW(1, &Entry, bPresent ? OldDacl : nullptr, &NewDacl);
    if (Status != ERROR_SUCCESS)
    {
        VYRA_LOG(Logger, ELogLevel::Error, "SetEntriesInAcl failed with error {}", static_cast<uint32_t>(Status));
        return FUniqueLocalMem();
    }
    // The list comes from SetEntriesInAclW, and the holder releases it with LocalFree.
    return FUniqueLocalMem(NewDacl);
}

// The service is opened with delete, stop and status access together, so one handle serves both
// the stop and the delete.
bool FWinServiceOperations::Delete()
{
    VYRA_LOG(Logger, ELogLevel::Info, "Started");
    FUniqueServiceHandle Manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!Manager)
    {
        VYRA_LOG(Logger, ELogLevel::Error, "OpenSCManager failed with error {}", static_cast<uint32_t>(GetLastError()));
        return false;
    }
    FUniqueServiceHandle Service(
        OpenServiceW(Manager.Get(), ServiceName.c_str(), DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS));
    if (!Service)
    {
        const DWORD Code = GetLastError();
        // An absent service counts as success, so a repeated Delete returns true.
        if (Code == ERROR_SERVICE_DOES_NOT_EXIST)
        {
            VYRA_LOG(Logger, ELogLevel::Info, "Service not installed, no need to continue.");
            return true;
        }
        VYRA_LOG(Logger, ELogLevel::Error, "OpenService failed with error {}", static_cast<uint32_t>(Code));
        return false;
    }

    // A service that cannot be stopped is still marked for deletion and goes when it stops.
    (void)StopOpened(Service.Get());
    // DeleteService only marks the service; it goes once its process ends and the handles closed
    // on return are gone. Create's wait for a marked service depends on this.
    if (!DeleteService(Service.Get()))
    {
        VYRA_LOG(Logger, ELogLevel::Error, "DeleteService failed with error {}", static_cast<uint32_t>(GetLastError()));
        return false;
    }
    VYRA_LOG(Logger, ELogLevel::Info, "Completed successfully");
    return true;
}

bool FWinServiceOperations::Start(const std::vector<std::string>& Args)
{
    FUniqueServiceHandle Manager = OpenManagerToConnect(Logger);
    if (!Manager)
        return false;
    FUniqueServiceHandle Service =
        OpenServiceWithAccess(Logger, Manager.Get(), ServiceName, SERVICE_START | SERVICE_QUERY_STATUS);
    if (!Service)
        return false;

    const FServiceWaitSeams Seams = ServiceWaitSeamsFor(Service.Get());
    // Waits out a stop in progress. A missing result means the wait failed, and Start fails with
    // it.
    const std::optional<uint32_t> Before = WaitWhileState(Logger, EServiceState::StopPending, Seams);
    if (!Before)
        return false;
    // A service in any other state, such as already running, is left alone and counts as success.
    if (*Before != EServiceState::Stopped)
    {
        VYRA_LOG(Logger, ELogLevel::Info, "Cannot start the service because it is not currently stopped");
        return true;
    }

    std::vector<std::wstring> WideArgs;
    WideArgs.reserve(Args.size());
    for (const std::string& Arg : Args)
        WideArgs.push_back(Utf8ToUtf16(Arg));
    // Pointers are taken only after WideArgs is complete, so no later growth can move the strings
    // they point into.
    std::vector<LPCWSTR> ArgPointers;
    for (const std::wstring& Arg : WideArgs)
        ArgPointers.push_back(Arg.c_str());
    // An empty argument list is passed as a null array with count 0.
    if (!StartServiceW(Service.Get(), static_cast<DWORD>(ArgPointers.size()),
                       ArgPointers.empty() ? nullptr : ArgPointers.data()))
    {
        VYRA_LOG(Logger, ELogLevel::Error, "StartService failed with error {}", static_cast<uint32_t>(GetLastError()));
        return false;
    }

    VYRA_LOG(Logger, ELogLevel::Info, "Service start pending...");
    // After the start request, the code waits through StartPending. Any end state other than
    // Running, for example Stopped when the service main returned early, is a failure and its
    // number is logged.
    const std::optional<uint32_t> After = WaitWhileState(Logger, EServiceState::StartPending, Seams);
    if (!After)
        return false;
    if (*After != EServiceState::Running)
    {
        VYRA_LOG(Logger, ELogLevel::Error, "Service failed to start. Current State: {}", *After);
        return false;
    }
    VYRA_LOG(Logger, ELogLevel::Info, "Service started successfully");
    return true;
}

bool FWinServiceOperations::Stop()
{
    FUniqueServiceHandle Manager = OpenManagerToConnect(Logger);
    if (!Manager)
        return false;
    FUniqueServiceHandle Service =
        OpenServiceWithAccess(Logger, Manager.Get(), ServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS);
    if (!Service)
        return false;
    return StopOpened(Service.Get());
}

// Shared by Stop and Delete. It first waits out a start in progress, so a service that is just
// starting can still receive the stop.
bool FWinServiceOperations::StopOpened(SC_HANDLE Service)
{
    const FServiceWaitSeams Seams = ServiceWaitSeamsFor(Service);
    const std::optional<uint32_t> Before = WaitWhileState(Logger, EServiceState::StartPending, Seams);
    if (!Before)
        return false;
    if (*Before != EServiceState::Running)
    {
        VYRA_LOG(Logger, ELogLevel::Info, "Service can't be stopped as it isn't running");
        return true;
    }

    SERVICE_STATUS Status{};
    // The status ControlService fills in is not used; the state is read again through the wait
    // that follows.
    if (!ControlService(Service, SERVICE_CONTROL_STOP, &Status))
    {
        VYRA_LOG(Logger, ELogLevel::Error, "ControlService failed with {}", static_cast<uint32_t>(GetLastError()));
        return false;
    }
    const std::optional<uint32_t> After = WaitWhileState(Logger, EServiceState::StopPending, Seams);
    if (!After)
        return false;
    // Ending anywhere but Stopped after the stop pending phase, for example still running, counts
    // as a failure.
    if (*After != EServiceState::Stopped)
    {
        VYRA_LOG(Logger, ELogLevel::Error, "Service failed to stop. Current State: {}", *After);
        return false;
    }
    VYRA_LOG(Logger, ELogLevel::Info, "Service stopped successfully.");
    return true;
}
