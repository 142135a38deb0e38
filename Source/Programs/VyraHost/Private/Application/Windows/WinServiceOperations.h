#pragma once
// The controller's operations on the Windows service, carried out by the service control manager, and the
// service's access-list merge on its own so that it can be checked where the manager's security calls are
// stubs.

#include <windows.h>

#include <string>
#include <vector>

#include "VyraCommon/Log.h"

#include "../HostController.h"
#include "VyraCommon/Windows/WindowsHandle.h"

// Fixed identities of the host's service.
inline constexpr wchar_t HostServiceName[] = L"Vyra";
inline constexpr wchar_t HostServiceDisplayName[] = L"Vyra";
inline constexpr wchar_t HostServiceDescription[] = L"Runs background processes for applications using Tand services";
// What everyone may do with the service: start, stop, pause-continue and read-control.
inline constexpr DWORD EveryoneServiceAccess = SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE | READ_CONTROL;

class FWinServiceOperations final : public IServiceOperations
{
public:
    // ExePath: the host executable the service runs (quoted in the service's binary path).
    FWinServiceOperations(ILogger& InLogger, std::wstring InServiceName, std::string InExePath);

    bool Exists() override;
    bool Create() override;
    bool Delete() override;
    bool Start(const std::vector<std::string>& Args) override;
    bool Stop() override;

private:
    bool StopOpened(SC_HANDLE Service);
    bool SetEveryoneAccess(SC_HANDLE Service);

    ILogger& Logger;
    std::wstring ServiceName;
    std::string ExePath;
};

// ChangeServiceConfig2W's shape: the seam through which the recovery actions are applied (Wine stores none).
using FChangeServiceConfig2 = BOOL (*)(SC_HANDLE Service, DWORD InfoLevel, void* Info);

// Sets the service's recovery actions: restart after 5 s, 10 s, then every 60 s, the count reset after a
// day without failures. They apply when the service process ends without reporting "stopped"; the restarted
// service gets no start arguments (and so the target only the defaults). A failure is logged, not fatal.
void SetRecoveryActions(ILogger& Logger, SC_HANDLE Service, FChangeServiceConfig2 Change);

// Merges an entry for Everyone (S-1-1-0) granting EveryoneServiceAccess in set-access mode, without
// inheritance, into the discretionary access list of Existing: Everyone's earlier entries are replaced,
// the others kept. Returns the new list (owned; LocalFree), or null after logging the failed call.
FUniqueLocalMem MergeEveryoneServiceAccess(ILogger& Logger, PSECURITY_DESCRIPTOR Existing);
