#pragma once
// Pieces of the Windows platform layer with a seam for tests.

#include <windows.h>

#include <tlhelp32.h>

#include <functional>
#include <string>

#include "VyraCommon/Res.h"

// Fills Buffer (Room units) with the module's file name and returns its length; Room means it was cut.
using FModuleFileNameQuery = std::function<DWORD(wchar_t* Buffer, DWORD Room)>;

// ExePath's growth: tries 260 units and doubles while the room is at most 65,536 (260 ... 33,280); a name
// that still does not fit is ("plat", 6, "Path too long"), a failed query the platform error
// "GetModuleFileNameW". The name is returned normalised.
TRes<std::string> ReadModuleFileName(const FModuleFileNameQuery& Query);

// The system calls behind IProcesses::TerminateByName, each with the system's own signature and way of
// failing (last-error value).
struct FTerminateByNameCalls
{
    std::function<HANDLE()> Snapshot; // CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)
    std::function<BOOL(HANDLE Snapshot, PROCESSENTRY32W* Entry)> First; // Process32FirstW
    std::function<BOOL(HANDLE Snapshot, PROCESSENTRY32W* Entry)> Next;  // Process32NextW
    std::function<HANDLE(DWORD Pid)> OpenForTerminate;                   // OpenProcess(PROCESS_TERMINATE)
    std::function<BOOL(HANDLE Process, UINT ExitCode)> Terminate;        // TerminateProcess
};
FTerminateByNameCalls SystemTerminateByNameCalls();

// Ends the first process named ExeName (with case) with exit code 1. Not found, already gone, or access
// denied while terminating (the process is ending) is ("proc", 1); a failed snapshot, walk, open or any
// other termination failure is the platform error of that call. The handles the calls return are closed
// with CloseHandle.
TRes<void> TerminateProcessByName(const FTerminateByNameCalls& Calls, std::string_view ExeName);
