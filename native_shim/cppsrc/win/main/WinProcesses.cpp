/*
 * Lists processes, reads their image paths, creates job objects and fills them, and watches
 * processes and jobs until they end. FProcessWatch keeps process handles and their ids in two
 * parallel vectors under one mutex. Add appends to both and signals a manual-reset wake event, so
 * the thread blocked in WaitNext rebuilds its handle list. FJobWatch links each named job to one
 * completion port under a counter key, and its WaitNext maps a packet's key back to the job's
 * name. Cancel on either watcher sets an atomic flag and then wakes the waiting thread.
 */
#include "WinProcesses.h"

#include "WinText.h"

#include <algorithm>

namespace NativeShim
{
namespace
{
constexpr DWORD kIdsPerStep = 1024;
constexpr const wchar_t* kUnknownProcess = L"<unknown>";
// Long enough for any path the system reports; a module path is not cut at MAX_PATH.
constexpr DWORD kPathRoom = 32768;
} // namespace

std::vector<DWORD> EnumerateProcessIds(FEnumProcessesFn enumProcesses)
{
    std::vector<DWORD> ids(kIdsPerStep);
    for (;;)
    {
        const DWORD room = static_cast<DWORD>(ids.size() * sizeof(DWORD));
        DWORD returned = 0;
        if (!enumProcesses(ids.data(), room, &returned))
        {
            throw FWinError(GetLastError(), "Can not enum processes!");
        }
        // A full buffer may have cut the list, so only a short answer proves every id fit. With
        // 1,024 ids the room is 4096 bytes; 4096 returned grows the buffer to 2,048 ids, and the
        // call is made again.
        if (returned < room)
        {
            // Bytes to ids: 400 returned bytes keep 100 ids.
            ids.resize(returned / sizeof(DWORD));
            return ids;
        }
        ids.resize(ids.size() + kIdsPerStep);
    }
}

std::wstring ProcessImagePath(DWORD pid, const FProcessQueryApi& api)
{
    const FUniqueHandle process(api.Open(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
    if (!process)
    {
        return kUnknownProcess;
    }
    std::wstring path(kPathRoom, L'\0');
    HMODULE module = nullptr;
    DWORD needed = 0;
    // Only one HMODULE is asked for, because the first module listed is the image itself. A needed
    // larger than sizeof(module) just means more modules exist.
    if (api.EnumModules(process.Get(), &module, sizeof(module), &needed))
    {
        const DWORD length = api.ModuleFileName(process.Get(), module, path.data(), kPathRoom);
        // A length equal to the room means the path was cut, so it falls through to the other
        // query.
        if (length != 0 && length < kPathRoom)
        {
            path.resize(length);
            return path;
        }
    }
    // In and out: the room in characters goes in, and the characters written, without the
    // terminator, come out.
    DWORD length = kPathRoom;
    if (api.FullImageName(process.Get(), 0, path.data(), &length) && length != 0)
    {
        path.resize(length);
        return path;
    }
    return kUnknownProcess;
}

FUniqueHandle CreateNewJobObject(const std::wstring& name)
{
    FUniqueHandle job(CreateJobObjectW(nullptr, name.c_str()));
    if (!job)
    {
        throw FWinError::LastError();
    }
    // An existing job of that name is opened rather than created. Throwing here lets job's
    // destructor close that handle, and closing keeps the last error.
    if (GetLastError() == ERROR_ALREADY_EXISTS)
    {
        throw FWinError(ERROR_ALREADY_EXISTS, "A Job Object with name " + WideToUtf8(name) + " already exists!");
    }
    return job;
}

void AssignProcessToJob(HANDLE job, DWORD pid)
{
    // Exactly the rights AssignProcessToJobObject needs on the process.
    const FUniqueHandle process(OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, pid));
    if (!process)
    {
        throw FWinError::LastError();
    }
    if (!AssignProcessToJobObject(job, process.Get()))
    {
        throw FWinError::LastError();
    }
}

// --- FProcessWatch ---------------------------------------------------------------------------------

FProcessWatch::FProcessWatch(FWaitFn wait) : m_wait(wait), m_wake(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
    if (!m_wake)
    {
        throw FWinError::LastError();
    }
}

void FProcessWatch::Add(DWORD pid)
{
    {
        const std::lock_guard lock(m_mutex);
        // The wait array has one slot for the wake event, so 63 processes fill it.
        if (m_processes.size() >= kMaxWatchedProcesses)
        {
            throw FWinError(ERROR_TOO_MANY_POSTS,
                            "The track processes worker already watches 63 processes! Create new worker instance!");
        }
        FUniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
        if (!process)
        {
            throw FWinError::LastError();
        }
        // Both vectors grow together, so index i of m_ids is the id of m_processes[i].
        m_processes.push_back(std::move(process));
        m_ids.push_back(pid);
    }
    // Outside the lock. The waiting thread wakes and includes the new handle in its next wait.
    if (!SetEvent(m_wake.Get()))
    {
        throw FWinError::LastError();
    }
}

std::optional<FProcessWatch::FExit> FProcessWatch::WaitNext()
{
    std::vector<HANDLE> snapshot;
    while (!m_bCancelled.load())
    {
        // Slot 0 is always the wake event, so process handles start at WAIT_OBJECT_0 + 1.
        snapshot.assign(1, m_wake.Get());
        {
            const std::lock_guard lock(m_mutex);
            for (const FUniqueHandle& process : m_processes)
            {
                snapshot.push_back(process.Get());
            }
        }
        const DWORD result = m_wait(static_cast<DWORD>(snapshot.size()), snapshot.data(), FALSE, INFINITE);
        // With 3 handles, result 0 is the wake event and 1 and 2 are processes. Any result from 3
        // up, such as WAIT_FAILED or WAIT_ABANDONED_0, is handled like a wake.
        if (result == WAIT_OBJECT_0 || result >= WAIT_OBJECT_0 + snapshot.size())
        {
            // The wake event (or a failed wait: sleep until the list changes rather than spin).
            if (result != WAIT_OBJECT_0)
            {
                WaitForSingleObject(m_wake.Get(), INFINITE);
            }
            // The event is manual-reset: without this reset every later wait would return at once.
            ResetEvent(m_wake.Get());
            continue;
        }
        const HANDLE exited = snapshot[result - WAIT_OBJECT_0];
        const std::lock_guard lock(m_mutex);
        // The handle is looked up by value under the lock, because Add may have appended to the
        // list since the snapshot.
        const auto found = std::find_if(m_processes.begin(), m_processes.end(),
                                        [&](const FUniqueHandle& process) { return process.Get() == exited; });
        const size_t index = static_cast<size_t>(found - m_processes.begin());
        FExit exit{m_ids[index], false};
        // Erasing the FUniqueHandle closes the process handle.
        m_processes.erase(found);
        m_ids.erase(m_ids.begin() + static_cast<std::ptrdiff_t>(index));
        exit.bStillWatching = !m_ids.empty();
        return exit;
    }
    return std::nullopt;
}

void FProcessWatch::Cancel() noexcept
{
    m_bCancelled.store(true);
    // Wakes a blocked WaitNext, which then sees the flag at its loop check.
    SetEvent(m_wake.Get());
}

size_t FProcessWatch::WatchedCount() const
{
    const std::lock_guard lock(m_mutex);
    return m_ids.size();
}

// --- FJobWatch -------------------------------------------------------------------------------------

BOOL FJobWatch::AssociatePort(HANDLE job, HANDLE port, ULONG_PTR key)
{
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{};
    // The key travels in the completion-key field and comes back with every packet for this job.
    association.CompletionKey = reinterpret_cast<PVOID>(key);
    association.CompletionPort = port;
    return SetInformationJobObject(job, JobObjectAssociateCompletionPortInformation, &association,
                                   sizeof(association));
}

FJobWatch::FJobWatch(FAssociateFn associate)
    : m_associate(associate), m_port(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0))
{
    if (!m_port)
    {
        throw FWinError::LastError();
    }
}

void FJobWatch::Add(const std::wstring& name)
{
    // Open, never create: a create here would make a concurrent creator's call fail.
    FUniqueHandle job(OpenJobObjectW(JOB_OBJECT_SET_ATTRIBUTES | JOB_OBJECT_QUERY | SYNCHRONIZE, FALSE, name.c_str()));
    if (!job)
    {
        const DWORD code = GetLastError();
        throw FWinError(code, "A job object with name " + WideToUtf8(name) + " does not exists! Error Code - " +
                                  std::to_string(code));
    }
    const HANDLE handle = job.Get();
    ULONG_PTR key = 0;
    {
        const std::lock_guard lock(m_mutex);
        // Keys start at 1, so key 0 stays free for Cancel's stop packet.
        key = m_nextKey++;
        m_jobs.push_back(FJob{key, name, std::move(job)});
    }
    if (!m_associate(handle, m_port.Get(), key))
    {
        const FWinError error = FWinError::LastError();
        const std::lock_guard lock(m_mutex);
        // The job may have been reported (and dropped) already by a message that came through anyway.
        std::erase_if(m_jobs, [&](const FJob& entry) { return entry.Key == key; });
        throw error;
    }
}

std::optional<FJobWatch::FEnded> FJobWatch::WaitNext()
{
    while (!m_bCancelled.load())
    {
        DWORD message = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* overlapped = nullptr;
        if (!GetQueuedCompletionStatus(m_port.Get(), &message, &key, &overlapped, INFINITE) || key == 0)
        {
            // The stop packet, or a port that no longer works: no event, and no second try.
            return std::nullopt;
        }
        // The port also reports other job messages, such as a process starting or exiting. Only
        // the last process leaving ends the job.
        if (message != JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO)
        {
            continue;
        }
        const std::lock_guard lock(m_mutex);
        const auto found =
            std::find_if(m_jobs.begin(), m_jobs.end(), [&](const FJob& entry) { return entry.Key == key; });
        // The key is no longer listed: its job was already reported, or it was removed after a
        // failed association.
        if (found == m_jobs.end())
        {
            continue;
        }
        // The name is moved out before the entry is erased, and the erase closes the job handle.
        FEnded ended{std::move(found->Name), false};
        m_jobs.erase(found);
        ended.bStillWatching = !m_jobs.empty();
        return ended;
    }
    return std::nullopt;
}

void FJobWatch::Cancel()
{
    m_bCancelled.store(true);
    // Key 0 with no OVERLAPPED is the packet WaitNext treats as the stop.
    if (!PostQueuedCompletionStatus(m_port.Get(), 0, 0, nullptr))
    {
        throw FWinError::LastError();
    }
}
} // namespace NativeShim
