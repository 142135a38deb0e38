#pragma once
// Processes and job objects behind winPs, the job-object functions and the two watcher classes.
// Plain C++ over Win32: no N-API here. Failures are thrown as FWinError.

#include "WinError.h"
#include "WinHandles.h"

#include <psapi.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace NativeShim
{
// --- Listing ---------------------------------------------------------------------------------------

using FEnumProcessesFn = BOOL(WINAPI*)(DWORD* ids, DWORD bytes, DWORD* bytesReturned);

// Every process id, in the order the system lists them. The room grows by 1,024 ids for as long as the
// system fills it, so no process is cut off. Throws FWinError "Can not enum processes!" (with the
// call's code) on failure. `enumProcesses` is a seam for tests.
std::vector<DWORD> EnumerateProcessIds(FEnumProcessesFn enumProcesses = &K32EnumProcesses);

// The Windows calls reading a process's image path; a seam for tests.
struct FProcessQueryApi
{
    decltype(&OpenProcess) Open = &OpenProcess;
    decltype(&K32EnumProcessModules) EnumModules = &K32EnumProcessModules;
    decltype(&K32GetModuleFileNameExW) ModuleFileName = &K32GetModuleFileNameExW;
    decltype(&QueryFullProcessImageNameW) FullImageName = &QueryFullProcessImageNameW;
};

// The full path of the process's main module, or "<unknown>" when the process cannot be opened for
// query and read access (a protected process, one that has gone). When its modules cannot be listed
// (a 32-bit caller looking at a 64-bit process) the path comes from QueryFullProcessImageNameW.
std::wstring ProcessImagePath(DWORD pid, const FProcessQueryApi& api = {});

// --- Job objects -----------------------------------------------------------------------------------

// Creates the named job object. Throws FWinError "A Job Object with name <name> already exists!"
// (code ERROR_ALREADY_EXISTS) when a job of that name exists; nothing is left open then.
FUniqueHandle CreateNewJobObject(const std::wstring& name);

// Puts the process into the job. Throws FWinError "[ErrorCode=...] ..." on failure.
void AssignProcessToJob(HANDLE job, DWORD pid);

// --- Watching processes ----------------------------------------------------------------------------

// Processes watched for their exit. One thread waits (WaitNext) while the script thread adds processes
// and cancels. At most kMaxWatchedProcesses at a time: one wait covers 64 handles, one is the wake event.
class FProcessWatch
{
public:
    static constexpr size_t kMaxWatchedProcesses = MAXIMUM_WAIT_OBJECTS - 1;

    struct FExit
    {
        DWORD Pid = 0;
        bool bStillWatching = false;
    };

    using FWaitFn = DWORD(WINAPI*)(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

    // Throws FWinError when the wake event cannot be made. `wait` is a seam for tests.
    explicit FProcessWatch(FWaitFn wait = &WaitForMultipleObjects);

    // Opens the process with SYNCHRONIZE and watches it. Throws FWinError when it cannot be opened, when
    // kMaxWatchedProcesses are watched already, or when the waiting thread cannot be woken.
    void Add(DWORD pid);

    // Blocks until a watched process exits (returning its id, which is no longer watched) or the watch
    // is cancelled (nullopt). A wait that fails is not an exit: the thread then sleeps until the next
    // Add or Cancel instead of repeating the failing wait.
    std::optional<FExit> WaitNext();

    // Makes WaitNext return nullopt now and for ever. Safe from any thread; a second call does nothing.
    void Cancel() noexcept;
    bool IsCancelled() const noexcept { return m_bCancelled.load(); }

    size_t WatchedCount() const;

private:
    FWaitFn m_wait;
    std::atomic<bool> m_bCancelled{false};
    FUniqueHandle m_wake;
    mutable std::mutex m_mutex;
    std::vector<FUniqueHandle> m_processes;
    std::vector<DWORD> m_ids;
};

// --- Watching job objects --------------------------------------------------------------------------

// Job objects watched until their last process ends, through one completion port. Each job gets a
// completion key of its own from a counter: job handle values are reused after close, so keying by
// handle would let a late message of an ended job mark a new one ended.
class FJobWatch
{
public:
    struct FEnded
    {
        std::wstring Name;
        bool bStillWatching = false;
    };

    // Associates the job with the port; a seam for tests.
    using FAssociateFn = BOOL (*)(HANDLE job, HANDLE port, ULONG_PTR key);

    // Creates the completion port. Throws FWinError.
    explicit FJobWatch(FAssociateFn associate = &AssociatePort);

    // Watches the job object of that name, which somebody else must have created. The job is recorded
    // before it is linked to the port, so a message that arrives at once is not lost. Throws FWinError
    // "A job object with name <name> does not exists! Error Code - <code>" when it cannot be opened
    // (nothing is created by the probe), or "[ErrorCode=...] ..." when linking it fails.
    void Add(const std::wstring& name);

    // Blocks until a watched job has no active process any more (its name; the job is no longer
    // watched) or the watch is cancelled or its port fails (nullopt).
    std::optional<FEnded> WaitNext();

    // Posts the stop packet (key 0, which no job uses). Throws FWinError if it cannot be posted; the
    // watch counts as cancelled either way.
    void Cancel();
    bool IsCancelled() const noexcept { return m_bCancelled.load(); }

    HANDLE Port() const noexcept { return m_port.Get(); }
    static BOOL AssociatePort(HANDLE job, HANDLE port, ULONG_PTR key);

private:
    struct FJob
    {
        ULONG_PTR Key = 0;
        std::wstring Name;
        FUniqueHandle Handle;
    };

    FAssociateFn m_associate;
    std::atomic<bool> m_bCancelled{false};
    FUniqueHandle m_port;
    std::mutex m_mutex;
    ULONG_PTR m_nextKey = 1;
    std::vector<FJob> m_jobs;
};
} // namespace NativeShim
