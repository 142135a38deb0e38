#pragma once
// The controller's operations on the "TandUpdater" service: install (and repair), the installation query,
// start, stop and uninstall, and the wait for service states they share. Each opens and closes its own
// service-manager and service handles.

#include <windows.h>

#include <string>
#include <vector>

#include "../UpdaterCore.h"
#include "VyraCommon/ServiceWait.h"

// A service that makes no progress (its check point does not grow) is given up on after the larger of
// its wait hint and this floor, plus the caller's allowance. The floor covers a state the service manager
// reports itself, before the service has set a wait hint of its own.
inline constexpr DWORD WaitProgressFloorMs = 3000;
// The start operation's allowance while the service runs the update: the longest an update may take.
inline constexpr DWORD UpdateRunCeilingMs = 60 * 60 * 1000;

// Polls until Condition holds (WaitForServiceState with the updater's rule: the floor above and ExtraMs);
// Status receives the last status read. Logs and fails on a query failure or on a time-out
// ("WaitWhileInState: Timed out.").
bool WaitWhileInState(SC_HANDLE Service, DWORD State, EWaitCondition Condition, DWORD ExtraMs,
                      SERVICE_STATUS& Status);

bool InstallService(bool bRepair);
EUpdaterExitCode QueryInstallation(bool bStrict);
bool StartUpdaterService(const std::vector<std::wstring>& Args);
bool StopUpdaterService();
bool UninstallService();
