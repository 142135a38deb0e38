/*
 * Starts the target with its standard output and error redirected into two pipes, drains each pipe
 * on its own thread into a file, and waits on the process handle and a manual-reset stop event. A
 * signalled stop runs StopTarget once: Ctrl+C through the target's console, a bounded wait, then
 * termination, with each phase reported through the callbacks. After the target ends, Run waits a
 * bounded time for the capture threads. When another process still holds the pipes, it cancels
 * their blocking reads until both threads have ended.
 */
#include "TargetSupervisor.h"

#include <windows.h>

#include <vector>

#include "VyraCommon/UTF.h"

#include "VyraCommon/Windows/WindowsHandle.h"

namespace
{
    // One output pipe and the file it is copied into.
    struct FCapture
    {
        HANDLE Pipe = nullptr;
        std::string FilePath;
        const std::function<void*(const std::string& Path)>* OpenOutput = nullptr;
        // Set by Run when the drain time runs out; it is checked only between reads, so a blocked
        // read also needs CancelSynchronousIo.
        std::atomic<bool> bCancelled{false};
    };

    HANDLE OpenOutputFile(const FCapture& Capture)
    {
        // Both the pointer and the function must be set; otherwise CreateFileW is used, where
        // OPEN_ALWAYS keeps existing content and the writes below append at its end.
        if (Capture.OpenOutput && *Capture.OpenOutput)
            return (*Capture.OpenOutput)(Capture.FilePath);
        return CreateFileW(Utf8ToUtf16(Capture.FilePath).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    DWORD WINAPI CaptureMain(void* Param)
    {
        FCapture& Capture = *static_cast<FCapture*>(Param);
        FUniqueKernelHandle File;
        bool bFileFailed = false;
        char Buffer[1024];
        // The loop ends when every write end of the pipe is closed, when a read fails or is
        // cancelled, or when the cancel flag is seen.
        while (!Capture.bCancelled.load())
        {
            DWORD Got = 0;
            if (!ReadFile(Capture.Pipe, Buffer, sizeof(Buffer), &Got, nullptr) || Got == 0)
                break;
            // The file is made on the first data, so a silent stream leaves none.
            if (!File && !bFileFailed)
            {
                const HANDLE Raw = OpenOutputFile(Capture);
                // An open failure is remembered, so the file is tried once and later data from
                // this pipe is read and discarded.
                bFileFailed = Raw == INVALID_HANDLE_VALUE;
                File.Reset(bFileFailed ? nullptr : Raw);
            }
            if (!File)
                continue; // dropped, but the pipe keeps being drained
            // Each chunk goes to the current end of file and is locked for its byte range during
            // the write; when the lock cannot be taken the chunk is still written, unlocked.
            LARGE_INTEGER End{};
            const LARGE_INTEGER Zero{};
            if (!SetFilePointerEx(File.Get(), Zero, &End, FILE_END))
                continue;
            const bool bLocked = LockFile(File.Get(), End.LowPart, static_cast<DWORD>(End.HighPart), Got, 0) != FALSE;
            DWORD Put = 0;
            WriteFile(File.Get(), Buffer, Got, &Put, nullptr);
            if (bLocked)
                UnlockFile(File.Get(), End.LowPart, static_cast<DWORD>(End.HighPart), Got, 0);
        }
        return 0;
    }

    // Creates a pipe whose write end the target inherits and whose read end stays in the host.
    bool CreateOutputPipe(FUniqueKernelHandle& Read, FUniqueKernelHandle& Write)
    {
        // Both ends start inheritable; the read end is then made non-inheritable, so the target
        // inherits only the write end.
        SECURITY_ATTRIBUTES Inherit{sizeof(Inherit), nullptr, TRUE};
        HANDLE RawRead = nullptr;
        HANDLE RawWrite = nullptr;
        if (!CreatePipe(&RawRead, &RawWrite, &Inherit, 0))
            return false;
        Read.Reset(RawRead);
        Write.Reset(RawWrite);
        return SetHandleInformation(RawRead, HANDLE_FLAG_INHERIT, 0) != FALSE;
    }
} // namespace

// Manual-reset and initially clear: once RequestStop signals it, it stays signalled, so a request
// made before Run waits is still seen. A failed creation leaves StopEvent null, and Run then fails
// with ERROR_INVALID_HANDLE.
FTargetSupervisor::FTargetSupervisor(ILogger& InLogger, FTargetTimings InTimings)
    : Logger(InLogger), Timings(InTimings), StopEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
}

FTargetSupervisor::~FTargetSupervisor()
{
    if (StopEvent)
        CloseHandle(StopEvent);
}

void FTargetSupervisor::RequestStop()
{
    if (StopEvent)
        SetEvent(StopEvent);
}

FTargetOutcome FTargetSupervisor::Run(const FTargetLaunch& Launch, const FCallbacks& Callbacks)
{
    FTargetOutcome Outcome;
    if (!StopEvent)
    {
        Outcome.ErrorCode = ERROR_INVALID_HANDLE;
        return Outcome;
    }

    FUniqueKernelHandle OutRead, OutWrite, ErrRead, ErrWrite;
    // GetLastError is read before any owned handle is closed, so it holds the failing call's code.
    if (!CreateOutputPipe(OutRead, OutWrite) || !CreateOutputPipe(ErrRead, ErrWrite))
    {
        Outcome.ErrorCode = GetLastError();
        return Outcome;
    }

    STARTUPINFOW Startup{};
    GetStartupInfoW(&Startup);
    Startup.cb = sizeof(Startup);
    // The host's own C runtime hand-over data is not the target's.
    Startup.cbReserved2 = 0;
    Startup.lpReserved2 = nullptr;
    Startup.dwFlags |= STARTF_USESTDHANDLES;
    Startup.hStdInput = INVALID_HANDLE_VALUE;
    Startup.hStdOutput = OutWrite.Get();
    Startup.hStdError = ErrWrite.Get();

    VYRA_LOG(Logger, ELogLevel::Info, "starting target executable {} with command line: {}", Launch.TargetPath,
             Launch.CommandLine);
    const std::wstring TargetPath = Utf8ToUtf16(Launch.TargetPath);
    std::wstring CommandLine = Utf8ToUtf16(Launch.CommandLine); // CreateProcessW may write into it
    const std::wstring WorkingDirectory = Utf8ToUtf16(Launch.WorkingDirectory);
    PROCESS_INFORMATION Info{};
    // Handle inheritance is on so the pipe write ends reach the target; CREATE_NO_WINDOW gives it
    // a console without a window, which SendCtrlC later attaches to.
    if (!CreateProcessW(TargetPath.c_str(), CommandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | NORMAL_PRIORITY_CLASS, nullptr,
                        WorkingDirectory.empty() ? nullptr : WorkingDirectory.c_str(), &Startup, &Info))
    {
        Outcome.ErrorCode = GetLastError();
        VYRA_LOG(Logger, ELogLevel::Error, "failed to start with error {}", Outcome.ErrorCode);
        return Outcome;
    }
    const FUniqueKernelHandle Process(Info.hProcess);
    CloseHandle(Info.hThread);
    // Only the target holds the write ends now: its exit ends the reads.
    OutWrite.Reset();
    ErrWrite.Reset();

    // Each thread reads its own record; while they run, Run writes only bCancelled.
    FCapture OutCapture{OutRead.Get(), Launch.StdOutPath, &Launch.OpenOutput};
    FCapture ErrCapture{ErrRead.Get(), Launch.StdErrPath, &Launch.OpenOutput};
    FCapture* const Captures[2] = {&OutCapture, &ErrCapture};
    const char* const ThreadNames[2] = {"StdOutThread", "StdErrThread"};
    FUniqueKernelHandle Threads[2];
    for (int I = 0; I < 2; ++I)
    {
        // If a thread cannot be created, the target is terminated and waited for; its exit closes
        // the pipes, so a thread already started ends and is joined below.
        Threads[I].Reset(CreateThread(nullptr, 0, &CaptureMain, Captures[I], 0, nullptr));
        if (Threads[I])
            continue;
        Outcome.ErrorCode = GetLastError();
        VYRA_LOG(Logger, ELogLevel::Error, "failed to create {} with error {}", ThreadNames[I], Outcome.ErrorCode);
        TerminateProcess(Process.Get(), 1);
        WaitForSingleObject(Process.Get(), INFINITE);
        break;
    }

    // OnRunning is called only when both threads exist, so a failed start never reports running.
    if (Threads[0] && Threads[1] && Callbacks.OnRunning)
        Callbacks.OnRunning();

    if (Threads[0] && Threads[1])
    {
        bool bStopHandled = false;
        for (;;)
        {
            const HANDLE Waits[2] = {Process.Get(), StopEvent};
            // Once the stop is handled only the process is waited on: the manual-reset event stays
            // signalled and would otherwise be seen again at once.
            const DWORD Count = bStopHandled ? 1 : 2;
            const DWORD Wait = WaitForMultipleObjects(Count, Waits, FALSE, INFINITE);
            if (Wait == WAIT_OBJECT_0 + 1)
            {
                bStopHandled = true;
                // When neither Ctrl+C nor termination ends the target, the loop goes on waiting
                // for the process.
                if (!StopTarget(Process.Get(), Callbacks) && Callbacks.OnStopFailed)
                    Callbacks.OnStopFailed();
                continue;
            }
            if (Wait == WAIT_OBJECT_0)
            {
                if (bStopHandled && Callbacks.OnStopProgress)
                    Callbacks.OnStopProgress(Timings.DrainHintMs());
                break;
            }
            // A failed wait on handles we own leaves nothing to wait for; poll instead of spinning.
            VYRA_LOG(Logger, ELogLevel::Error, "waiting for the target failed with error {}",
                     static_cast<uint32_t>(GetLastError()));
            Sleep(100);
        }
        DWORD ExitCode = 0;
        // When the exit code cannot be read, Outcome.ExitCode stays 0, which the service counts as
        // success.
        if (GetExitCodeProcess(Process.Get(), &ExitCode))
        {
            VYRA_LOG(Logger, ELogLevel::Info, "target process has exited with code {}", static_cast<uint32_t>(ExitCode));
            Outcome.ExitCode = ExitCode;
        }
        else
            VYRA_LOG(Logger, ELogLevel::Error, "GetExitCodeProcess failed with error {}",
                     static_cast<uint32_t>(GetLastError()));
        Outcome.bStarted = true;
    }

    // Wait for the capture threads that exist; a process the target started may still hold the pipes.
    std::vector<HANDLE> Live;
    for (int I = 0; I < 2; ++I)
        if (Threads[I])
            Live.push_back(Threads[I].Get());
    // All live threads must end within OutputDrainMs of the target's exit; with the default of
    // 5000 that is 5 s, after which capture is cancelled.
    if (!Live.empty() &&
        WaitForMultipleObjects(static_cast<DWORD>(Live.size()), Live.data(), TRUE, Timings.OutputDrainMs) == WAIT_TIMEOUT)
    {
        VYRA_LOG(Logger, ELogLevel::Info,
                 "the target's output is still open {} ms after it ended (another process holds it); output capture "
                 "stops now",
                 Timings.OutputDrainMs);
        OutCapture.bCancelled = true;
        ErrCapture.bCancelled = true;
        // A cancel that comes between two reads finds nothing to cancel: repeat until each thread is gone.
        for (int I = 0; I < 2; ++I)
        {
            while (Threads[I] && WaitForSingleObject(Threads[I].Get(), 0) == WAIT_TIMEOUT)
            {
                CancelSynchronousIo(Threads[I].Get());
                // The 50 ms between cancels gives a cancelled read time to return and the thread
                // time to see bCancelled.
                WaitForSingleObject(Threads[I].Get(), 50);
            }
        }
    }
    return Outcome;
}

bool FTargetSupervisor::StopTarget(void* Process, const FCallbacks& Callbacks)
{
    VYRA_LOG(Logger, ELogLevel::Info, "attempting graceful shutdown...");
    // The id comes from the handle Run still holds open, so it names this target.
    if (SendCtrlC(GetProcessId(Process)))
    {
        const DWORD Wait = WaitForSingleObject(Process, Timings.GracefulStopMs);
        // Detach from the target's console and take Ctrl+C again, so a later target does not inherit the
        // ignoring.
        FreeConsole();
        SetConsoleCtrlHandler(nullptr, FALSE);
        switch (Wait)
        {
        case WAIT_OBJECT_0:
            VYRA_LOG(Logger, ELogLevel::Info, "graceful shutdown succeeded");
            return true;
        case WAIT_FAILED:
            VYRA_LOG(Logger, ELogLevel::Error, "graceful shutdown failed while waiting with error {}",
                     static_cast<uint32_t>(GetLastError()));
            break;
        case WAIT_ABANDONED:
            VYRA_LOG(Logger, ELogLevel::Error, "graceful shutdown failed while waiting. Wait was abandoned");
            break;
        case WAIT_TIMEOUT:
            VYRA_LOG(Logger, ELogLevel::Error, "graceful shutdown timed out after {} seconds",
                     Timings.GracefulStopMs / 1000);
            break;
        default:
            VYRA_LOG(Logger, ELogLevel::Error, "graceful shutdown failed with unexpected result {}",
                     static_cast<uint32_t>(Wait));
            break;
        }
    }

    // Reached after Ctrl+C could not be sent or after any wait result other than the target's end;
    // the terminate phase is reported before TerminateProcess.
    if (Callbacks.OnStopProgress)
        Callbacks.OnStopProgress(Timings.TerminateHintMs());
    VYRA_LOG(Logger, ELogLevel::Info, "terminating process...");
    if (!TerminateProcess(Process, 0))
    {
        const DWORD Code = GetLastError();
        // It may have ended on its own meanwhile.
        if (WaitForSingleObject(Process, 0) == WAIT_OBJECT_0)
            return true;
        VYRA_LOG(Logger, ELogLevel::Error, "failed to terminate process with error {}", static_cast<uint32_t>(Code));
        return false;
    }
    return true;
}

bool FTargetSupervisor::SendCtrlC(uint32_t ProcessId)
{
    // A process can be attached to one console only; the service has none of its own, a test program may.
    FreeConsole();
    if (!AttachConsole(ProcessId))
    {
        VYRA_LOG(Logger, ELogLevel::Error, "AttachConsole failed with error {}", static_cast<uint32_t>(GetLastError()));
        return false;
    }
    // A null handler with TRUE makes this process ignore Ctrl+C, so the event sent to the shared
    // console reaches the target without ending the host; StopTarget undoes this.
    if (!SetConsoleCtrlHandler(nullptr, TRUE))
    {
        VYRA_LOG(Logger, ELogLevel::Error, "SetConsoleCtrlHandler failed with error {}",
                 static_cast<uint32_t>(GetLastError()));
        FreeConsole();
        return false;
    }
    // Process group 0 sends the event to every process attached to the console: the target and any
    // process it started there.
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0))
    {
        VYRA_LOG(Logger, ELogLevel::Error, "GenerateConsoleCtrlEvent failed with error {}",
                 static_cast<uint32_t>(GetLastError()));
        FreeConsole();
        SetConsoleCtrlHandler(nullptr, FALSE);
        return false;
    }
    return true;
}
