/*
 * Writes each log line, stamped with UTC time, to the debugger, the standard output and one file
 * per process, all under a single process-wide timed lock. State() holds what the threads share.
 * FLogLock records the owning thread, so OnCrashLogCallback can tell whether it is running inside
 * a line. The path is fixed the first time it is asked for (FixPathLocked). OpenLogFileIn later
 * prunes old logs and creates the file, and may move on to a later numbered name that nothing has
 * taken. LogTesting lets tests swap the clock, reset the state and hold the lock.
 */
#include "Application/Log.h"

#include "Application/StringHelperUtf.h"
#include "Application/LogInternal.h"

#include <windows.h>
#include <shlobj.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <iostream>
#include <mutex>

namespace
{
    // GetSystemTime gives UTC, so prefixes and file names do not depend on the local time zone.
    FLogTime SystemClock()
    {
        SYSTEMTIME Now{};
        ::GetSystemTime(&Now);
        return {Now.wYear, Now.wMonth, Now.wDay, Now.wHour, Now.wMinute, Now.wSecond, Now.wMilliseconds};
    }

    // Everything the log shares between threads. The lock is timed so that the crash callback can
    // give up on it; Owner names the thread inside a line, so the callback never waits for itself.
    struct FLogState
    {
        std::timed_mutex Lock;
        // Zero while no thread is inside a line; it is set only after the lock is taken and
        // cleared before it is released.
        std::atomic<DWORD> Owner{0};
        // Atomic because SetClock replaces it without taking the lock.
        std::atomic<LogTesting::FClock> Clock{&SystemClock};

        HANDLE File = INVALID_HANDLE_VALUE;
        // Set even when no file could be made, so the open is tried once per process (until
        // LogTesting::Reset).
        bool bOpenAttempted = false;
        // Once set, StartTime, Directory and Path stay as they are until Reset; the numbered file
        // name and the KV4 name both derive from StartTime.
        bool bPathFixed = false;
        std::wstring Directory;
        std::wstring Path;
        FLogTime StartTime;
    };

    // The state is allocated on the heap and never freed, so late callers always find a live
    // object.
    FLogState& State()
    {
        // Never destroyed: lines may still come from static destructors after this unit's own.
        static FLogState* Instance = new FLogState;
        return *Instance;
    }

    // The timed_mutex is not recursive: code holding this must not call Log, LogLine or another
    // locker, or it deadlocks.
    class FLogLock
    {
    public:
        FLogLock()
        {
            State().Lock.lock();
            State().Owner = ::GetCurrentThreadId();
        }
        ~FLogLock()
        {
            State().Owner = 0;
            State().Lock.unlock();
        }
        FLogLock(const FLogLock&) = delete;
        FLogLock& operator=(const FLogLock&) = delete;
    };

    // The result is ignored, so a failed write loses the line for this sink only; the other sinks
    // still get it.
    void WriteAll(HANDLE Handle, const std::string& Bytes)
    {
        DWORD Written = 0;
        ::WriteFile(Handle, Bytes.data(), static_cast<DWORD>(Bytes.size()), &Written, nullptr);
    }

    // The three sinks, in order. The caller holds the lock (or, in a crash, gave up waiting for it).
    void WriteSinks(const std::wstring& Line)
    {
        FLogState& S = State();
        ::OutputDebugStringW(Line.c_str());
        const std::string Utf8 = StringHelper::Utf16ToUtf8(Line);

        const HANDLE Out = ::GetStdHandle(STD_OUTPUT_HANDLE);
        if (Out != nullptr && Out != INVALID_HANDLE_VALUE)
        {
            DWORD Mode = 0;
            DWORD Written = 0;
            // GetConsoleMode succeeds only on a real console, which takes UTF-16 directly. Pipes
            // and redirected files get the UTF-8 bytes instead.
            if (::GetConsoleMode(Out, &Mode))
                ::WriteConsoleW(Out, Line.data(), static_cast<DWORD>(Line.size()), &Written, nullptr);
            else
                WriteAll(Out, Utf8);
        }
        // Unbuffered on our side: the line is in the system's file cache before Log returns.
        if (S.File != INVALID_HANDLE_VALUE)
            WriteAll(S.File, Utf8);
    }

    std::wstring ComposeLine(std::wstring_view Message)
    {
        // The clock is read here, after the caller has taken the lock, so prefixes in the file
        // never go backwards between threads.
        std::wstring Line = FormatLogPrefix(State().Clock.load()());
        Line.append(Message);
        Line.push_back(L'\n');
        return Line;
    }

    // For example, "C:\Logs" and "a.log" give "C:\Logs\a.log", and "C:\Logs\" gives the same; an
    // empty Directory yields the bare name.
    std::wstring Join(const std::wstring& Directory, const std::wstring& Name)
    {
        if (Directory.empty() || Directory.back() == L'\\' || Directory.back() == L'/')
            return Directory + Name;
        return Directory + L'\\' + Name;
    }

    // Fixes the start time and a first candidate name once; the caller holds the lock.
    void FixPathLocked(const std::wstring& Directory)
    {
        FLogState& S = State();
        if (S.bPathFixed)
            return;
        S.bPathFixed = true;
        // StartTime is set even when Directory is empty, so every later name uses one fixed
        // second.
        S.StartTime = S.Clock.load()();
        S.Directory = Directory;
        if (Directory.empty())
            return;
        // The first name with no existing file wins: index 0 is unnumbered, 1 gives "(1)". If all
        // 1000 exist, Path is left on the "(999)" candidate.
        for (unsigned Index = 0; Index < 1000; ++Index)
        {
            S.Path = Join(Directory, MakeLogFileName(S.StartTime, Index));
            if (::GetFileAttributesW(S.Path.c_str()) == INVALID_FILE_ATTRIBUTES)
                return;
        }
    }

    // Creates the file exclusively: the name another helper took in the meantime is skipped.
    void CreateLogFileLocked()
    {
        FLogState& S = State();
        // The search restarts from index 0 and replaces Path with the name actually created.
        // CREATE_NEW fails with "exists" for a taken name; any other error ends the search and
        // leaves File invalid.
        for (unsigned Index = 0; Index < 1000; ++Index)
        {
            const std::wstring Candidate = Join(S.Directory, MakeLogFileName(S.StartTime, Index));
            const HANDLE File = ::CreateFileW(Candidate.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (File != INVALID_HANDLE_VALUE)
            {
                S.File = File;
                S.Path = Candidate;
                return;
            }
            const DWORD Error = ::GetLastError();
            if (Error != ERROR_FILE_EXISTS && Error != ERROR_ALREADY_EXISTS)
                return;
        }
    }

    bool IsDirectory(const std::wstring& Path)
    {
        const DWORD Attributes = ::GetFileAttributesW(Path.c_str());
        return Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }

    bool HasLogExtension(const wchar_t* Name)
    {
        const size_t Length = std::wcslen(Name);
        // The comparison ignores case and needs at least four characters: "a.LOG" matches, while
        // "log" does not.
        return Length >= 4 && ::_wcsicmp(Name + Length - 4, L".log") == 0;
    }

    uint64_t ToTicks(const FILETIME& Time)
    {
        // FILETIME counts 100-nanosecond intervals as two 32-bit halves; joining them gives one
        // comparable number.
        return (static_cast<uint64_t>(Time.dwHighDateTime) << 32) | Time.dwLowDateTime;
    }
} // namespace

std::wstring FormatLogPrefix(const FLogTime& T)
{
    wchar_t Buffer[64];
    std::swprintf(Buffer, 64, L"[%04d.%02d.%02d-%02d.%02d.%02d:%03d][---]", T.Year, T.Month, T.Day, T.Hour, T.Minute,
                  T.Second, T.Millisecond);
    return Buffer;
}

std::wstring MakeLogFileName(const FLogTime& T, unsigned Index)
{
    wchar_t Buffer[96];
    if (Index == 0)
        std::swprintf(Buffer, 96, L"UserHelper-%04d.%02d.%02d-%02d.%02d.%02d.log", T.Year, T.Month, T.Day, T.Hour,
                      T.Minute, T.Second);
    else
        std::swprintf(Buffer, 96, L"UserHelper-%04d.%02d.%02d-%02d.%02d.%02d(%u).log", T.Year, T.Month, T.Day, T.Hour,
                      T.Minute, T.Second, Index);
    return Buffer;
}

std::wstring MakeKV4LogFileName(const FLogTime& T)
{
    wchar_t Buffer[96];
    std::swprintf(Buffer, 96, L"VyraKV4-%04d.%02d.%02d-%02d.%02d.%02d.log", T.Year, T.Month, T.Day, T.Hour, T.Minute,
                  T.Second);
    return Buffer;
}

std::wstring FormatExitCode(std::uint32_t Code)
{
    wchar_t Buffer[16];
    // For example, 259 gives "0x00000103", always eight digits.
    std::swprintf(Buffer, 16, L"0x%08x", static_cast<unsigned>(Code));
    return Buffer;
}

std::wstring WidenUtf8(std::string_view Text) { return StringHelper::Utf8ToUtf16(Text); }

void LogLine(std::wstring_view Message)
{
    FLogLock Lock;
    WriteSinks(ComposeLine(Message));
}

std::wstring GetDefaultLogDirectory()
{
    PWSTR Folder = nullptr;
    std::wstring Directory;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &Folder)) && Folder != nullptr)
        Directory = Join(Folder, L"Tand\\Vyra\\UserHelper\\Logs");
    ::CoTaskMemFree(Folder);
    return Directory;
}

// The fast path returns under the lock. Otherwise the shell lookup runs without the lock, and
// FixPathLocked returns early if another thread fixed the path in the meantime.
std::wstring GetLogFilePath()
{
    {
        FLogLock Lock;
        if (State().bPathFixed)
            return State().Path;
    }
    const std::wstring Directory = GetDefaultLogDirectory();
    FLogLock Lock;
    FixPathLocked(Directory);
    return State().Path;
}

std::wstring GetKV4LogFilePath()
{
    // Called for its side effect of fixing StartTime and Directory; the KV4 name then shares the
    // helper log's start second.
    GetLogFilePath();
    FLogLock Lock;
    const FLogState& S = State();
    return S.Directory.empty() ? std::wstring() : Join(S.Directory, MakeKV4LogFileName(S.StartTime));
}

int RemoveOldLogFiles(const std::wstring& Directory)
{
    // 3600 seconds times 10,000,000 ticks per second; 336 hours is 14 days.
    constexpr uint64_t TicksPerHour = 36000000000ull;
    constexpr uint64_t RetentionHours = 336;

    WIN32_FIND_DATAW Entry{};
    const HANDLE Find = ::FindFirstFileW(Join(Directory, L"*").c_str(), &Entry);
    if (Find == INVALID_HANDLE_VALUE)
        return 0;
    FILETIME NowTime{};
    ::GetSystemTimeAsFileTime(&NowTime);
    const uint64_t Now = ToTicks(NowTime);
    int Deleted = 0;
    do
    {
        if ((Entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !HasLogExtension(Entry.cFileName))
            continue;
        const uint64_t Written = ToTicks(Entry.ftLastWriteTime);
        // Dates in the future are skipped so the unsigned subtraction cannot wrap. The division
        // counts whole hours: 336 h 59 min is 336, not more than 336, and is kept, while 337 h is
        // deleted.
        if (Written < Now && (Now - Written) / TicksPerHour > RetentionHours &&
            ::DeleteFileW(Join(Directory, Entry.cFileName).c_str()))
            ++Deleted;
    } while (::FindNextFileW(Find, &Entry));
    ::FindClose(Find);
    return Deleted;
}

void OpenLogFileIn(const std::wstring& Directory)
{
    {
        FLogLock Lock;
        FLogState& S = State();
        if (S.bOpenAttempted)
            return;
        S.bOpenAttempted = true;
        FixPathLocked(Directory);
        if (!S.Directory.empty())
        {
            // Pruning runs only on a folder that already existed. Creation errors are ignored,
            // because the second IsDirectory check alone decides whether a file is attempted.
            if (IsDirectory(S.Directory))
            {
                RemoveOldLogFiles(S.Directory);
            }
            else
            {
                std::error_code Ignored;
                std::filesystem::create_directories(std::filesystem::path(S.Directory), Ignored);
            }
            if (IsDirectory(S.Directory))
                CreateLogFileLocked();
        }
    }
    // Logged after the block releases the lock, since Log takes it again. The line goes to the
    // file only if one was created.
    Log(L"Log file opened.");
}

void OpenLogFile()
{
    // This check skips the shell lookup on later calls; OpenLogFileIn checks the flag again under
    // the lock.
    if (State().bOpenAttempted)
        return;
    OpenLogFileIn(GetDefaultLogDirectory());
}

void CloseLogFile()
{
    FLogLock Lock;
    FLogState& S = State();
    if (S.File == INVALID_HANDLE_VALUE)
        return;
    // Written before the handle closes, so the file ends with this line.
    WriteSinks(ComposeLine(L"Log file closed."));
    ::CloseHandle(S.File);
    S.File = INVALID_HANDLE_VALUE;
}

void LogIPCLine(const wchar_t* Line)
{
    Log(L"IPC: ", Line);
}

void OnCrashLogCallback()
{
    FLogState& S = State();
    // If the crash happened on the thread that holds the lock, try_lock_for would only time out,
    // so this case skips waiting and acts as the owner.
    const bool bInsideLine = S.Owner.load() == ::GetCurrentThreadId();
    const bool bLocked =
        !bInsideLine && S.Lock.try_lock_for(std::chrono::milliseconds(LogTesting::CrashLockWaitMs));
    if (bLocked)
        S.Owner = ::GetCurrentThreadId();

    // Written whether or not the lock was obtained, so the crash line is never dropped.
    WriteSinks(ComposeLine(L"CRASH!"));
    // Another thread may be stuck inside a write on the file: leave the handle to the process exit
    // then. Every line already written is in the file either way.
    if ((bLocked || bInsideLine) && S.File != INVALID_HANDLE_VALUE)
    {
        WriteSinks(ComposeLine(L"Log file closed."));
        ::CloseHandle(S.File);
        S.File = INVALID_HANDLE_VALUE;
    }
    // Only a lock this call took is released; an owning crashed thread keeps its own.
    if (bLocked)
    {
        S.Owner = 0;
        S.Lock.unlock();
    }
}

bool CreateLogConsole()
{
    // AllocConsole fails when the process already has a console; nothing is redirected then.
    if (!::AllocConsole())
        return false;
    FILE* Stream = nullptr;
    ::_wfreopen_s(&Stream, L"CONIN$", L"r", stdin);
    ::_wfreopen_s(&Stream, L"CONOUT$", L"w", stdout);
    ::_wfreopen_s(&Stream, L"CONOUT$", L"w", stderr);
    // clear() drops error flags left by writes made while no console existed.
    std::cin.clear();
    std::cout.clear();
    std::cerr.clear();

    // Owned by the process's standard handle table from here on.
    const HANDLE In = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const HANDLE Out = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ::SetStdHandle(STD_INPUT_HANDLE, In);
    ::SetStdHandle(STD_OUTPUT_HANDLE, Out);
    ::SetStdHandle(STD_ERROR_HANDLE, Out);
    std::wcin.clear();
    std::wcout.clear();
    std::wcerr.clear();
    return true;
}

void ForceCrash()
{
    // A volatile store through a volatile pointer: the compiler can neither see the null (and turn the
    // store into a trap instruction) nor drop the store as dead before the call below.
    volatile int* volatile Target = nullptr;
    *Target = 0x0DEAD;
    // Reached only if the store did not fault.
    std::abort();
}

namespace LogTesting
{
    // Null restores SystemClock rather than being stored, so ComposeLine never calls a null
    // pointer.
    void SetClock(FClock Clock) { State().Clock = Clock ? Clock : &SystemClock; }

    // StartTime is left as it is; the next FixPathLocked sets it again.
    void Reset()
    {
        FLogLock Lock;
        FLogState& S = State();
        if (S.File != INVALID_HANDLE_VALUE)
            ::CloseHandle(S.File);
        S.File = INVALID_HANDLE_VALUE;
        S.bOpenAttempted = false;
        S.bPathFixed = false;
        S.Directory.clear();
        S.Path.clear();
    }

    // Sets Owner exactly as FLogLock does, so the crash callback sees a held lock the same way.
    void HoldLock()
    {
        State().Lock.lock();
        State().Owner = ::GetCurrentThreadId();
    }

    void ReleaseLock()
    {
        State().Owner = 0;
        State().Lock.unlock();
    }
} // namespace LogTesting
