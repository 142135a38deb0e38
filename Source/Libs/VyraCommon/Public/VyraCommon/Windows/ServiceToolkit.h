#pragma once
// Windows mechanisms both service programs use: waiting for a service's state, who this process is to the
// service manager, the split of a command line by the system's rules, and the forced crash of the
// "forcecrash" operations.

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "VyraCommon/ServiceWait.h"

// The seams of WaitForServiceState for an open service (query-status access): QueryServiceStatus, the
// 64-bit tick count and Sleep. Service must stay open while they are used.
FServiceWaitSeams ServiceWaitSeamsFor(SC_HANDLE Service);

// Whether the service manager started this process as the service ServiceName: the service's process id
// is this process's. A program run by hand with the service role's command line is not the service, and
// must not act as it (for example by creating the service's folders) before its dispatcher fails.
bool IsServiceProcess(const wchar_t* ServiceName);

// The arguments of Text by the system's command-line rules; Text holds no program name (a stand-in one is
// put in front, so the first real argument follows the ordinary rules). Empty when the text cannot be split.
std::vector<std::wstring> SplitArguments(std::wstring_view Text);

// Ends the calling process with a memory access fault.
[[noreturn]] void ForceAccessFault();
