#include "Application/Entry.h"

#include <atomic>
#include <exception>
#include <new>

#include "Application/Application.h"
#include "Application/BuildVersion.h"
#include "Application/Log.h"
#include "Application/StringHelper.h"

#include <cstdlib>
#include "VyraKV4/VyraKV4Binding.h"

namespace
{
    // The crash reporter the guard hands exceptions to; taken (exchanged for null) by whoever deletes it.
    std::atomic<IKVCrashReporter*> GuardedReporter{nullptr};

    // Stands where a structured-exception block would enclose the rest of the entry: the crash
    // reporter's filter runs first, then the run ends with the crash exit code at once.
    LONG WINAPI EntryExceptionFilter(EXCEPTION_POINTERS* Exception)
    {
        IKVCrashReporter* const Reporter = GuardedReporter.load();
        if (Reporter != nullptr && Reporter->FilterException(Exception) == EXCEPTION_CONTINUE_EXECUTION)
            return EXCEPTION_CONTINUE_EXECUTION;
        if (IKVCrashReporter* const Owned = GuardedReporter.exchange(nullptr))
            Owned->Delete(1);
        ::TerminateProcess(::GetCurrentProcess(), CrashedExitCode);
        return EXCEPTION_EXECUTE_HANDLER;
    }

    // A C++ exception that nothing catches ends in std::terminate, not in the exception filter: it is
    // handed to the same filter as a structured exception of its own code, so it is reported and ends
    // the run with the crash exit code too (the runtime's default would abort with 3, which reads as
    // "restart requested").
    [[noreturn]] void OnTerminate()
    {
        std::wstring What = L"unknown exception";
        if (const std::exception_ptr Current = std::current_exception())
        {
            try
            {
                std::rethrow_exception(Current);
            }
            catch (const std::exception& Exception)
            {
                What = WidenUtf8(Exception.what());
            }
            catch (...)
            {
            }
        }
        else
        {
            What = L"std::terminate called without an exception";
        }
        Log(L"Uncaught C++ exception: ", What);

        CONTEXT Context{};
        ::RtlCaptureContext(&Context);
        EXCEPTION_RECORD Record{};
        Record.ExceptionCode = UncaughtCppExceptionCode;
        Record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
        Record.ExceptionAddress = reinterpret_cast<void*>(&OnTerminate);
        EXCEPTION_POINTERS Pointers{&Record, &Context};
        EntryExceptionFilter(&Pointers);
        // The filter ends the process; should a reporter ask to go on, there is nothing to go on with.
        ::TerminateProcess(::GetCurrentProcess(), CrashedExitCode);
        std::abort();
    }

    // A link of the scheme is written by whoever made the link: it may select no mode and set no
    // option, whatever it holds. The application gets it as one argument with nothing to find in it.
    std::wstring TakeNoSwitchesFromLink(std::wstring CommandLine)
    {
        if (!IsSchemeLinkCommandLine(CommandLine))
            return CommandLine;
        std::wstring Inert = MakeLinkCommandLineInert(CommandLine);
        Log(L"Started for a link; its text is not read for switches: ", Inert);
        return Inert;
    }

    IKVCrashReporter* SetUpCoreServices()
    {
        const VyraKV4Binding::FLoadStatus Status = VyraKV4Binding::Load();
        if (!Status.bLoaded)
        {
            Log(L"VyraKV4 not loaded from ", Status.Path, L" (error ", Status.Error,
                Status.MissingExport ? L", missing " : L"", Status.MissingExport ? Status.MissingExport : "",
                L"); running without crash reporting.");
        }
        const std::wstring LogPath = GetLogFilePath();
        FKVCoreConfig::SetProjectName(L"VyraUserHelper");
        FKVCoreConfig::SetLogFilename(GetKV4LogFilePath().c_str());
        FKVCoreConfig::SetupOutputDevices();
        IKVCrashReporter* const Reporter = FKVCrashReporterFactory::Create(FKVCrashReporterSettings{false, false});
        if (Reporter != nullptr)
        {
            Reporter->SetCrashCallback(&OnCrashLogCallback);
            Reporter->AddCrashFile(LogPath.c_str());
            Reporter->SetCrashValue(L"VyraHVersion", VYRA_BUILD_VERSION);
            Reporter->SetCrashValue(L"UserHelperVersion", VYRA_USERHELPER_VERSION);
        }
        FKVEnsure::AddFileForEnsures(LogPath.c_str());
        return Reporter;
    }

    // Only one mode mutex is ever held.
    class FModeMutex
    {
    public:
        // Creates the mutex initially owned. True when this process created it; a mutex that existed
        // already (or could not be made) is let go at once, unless OutExisting asks for it.
        bool Create(const char* Name, HANDLE* OutExisting = nullptr)
        {
            HANDLE Created = ::CreateMutexA(nullptr, TRUE, Name);
            const DWORD Error = ::GetLastError();
            if (Created != nullptr && Error == ERROR_ALREADY_EXISTS)
            {
                if (OutExisting != nullptr)
                {
                    *OutExisting = Created;
                    return false;
                }
                Log(L"Mutex opened, closing immediately.");
                ReleaseAndClose(Created);
                return false;
            }
            Log(L"Create mutex result: ", Error);
            Handle = Created;
            return Handle != nullptr;
        }

        // "CloseMutex - App Mode:<n>", then releases and closes a held mutex and forgets it.
        void Close(EAppMode Mode)
        {
            if (Handle == nullptr)
                return;
            Log(L"CloseMutex - App Mode:", static_cast<std::uint32_t>(Mode));
            ReleaseAndClose(Handle);
            Handle = nullptr;
        }

    private:
        static void ReleaseAndClose(HANDLE Mutex)
        {
            const bool bReleased = ::ReleaseMutex(Mutex) != FALSE;
            const DWORD Error = ::GetLastError();
            ::CloseHandle(Mutex);
            Log(L"Mutex released: ", bReleased ? L"true" : L"false", L" Release mutex result: ", Error);
        }

        HANDLE Handle = nullptr;
    };

    // Restart: a game started the helper while a Transient of this session runs. It waits until that
    // Transient has ended (its mutex released, or abandoned by a Transient that died), at most
    // RestartWaitMs, and tells the game to start the helper again.
    constexpr DWORD RestartWaitMs = 120000;

    ExitCode RunRestartMode(HANDLE LauncherMutex, const std::wstring& CommandLine)
    {
        Log(L"Starting Restart Mode - waiting for Transient to exit");
        Log(L"Restart Mode: ran with ", CommandLine);
        const DWORD Waited = ::WaitForSingleObject(LauncherMutex, RestartWaitMs);
        if (Waited == WAIT_OBJECT_0 || Waited == WAIT_ABANDONED)
        {
            const bool bReleased = ::ReleaseMutex(LauncherMutex) != FALSE;
            Log(L"Restart Mode: the Transient has exited", Waited == WAIT_ABANDONED ? L" (mutex abandoned)" : L"",
                L"; mutex released: ", bReleased ? L"true" : L"false");
        }
        else
        {
            Log(L"Restart Mode: the Transient did not exit within ", RestartWaitMs / 1000, L" s (wait result ", Waited,
                L")");
        }
        ::CloseHandle(LauncherMutex);
        return ExitCode::Restart;
    }

    EAppMode ChooseMode(const std::wstring& CommandLine, FModeMutex& Mutex, HANDLE& OutLauncherMutex)
    {
        if (HasSwitch(CommandLine, L"setup", false))
            return EAppMode::Setup;
        if (HasSwitch(CommandLine, L"teardown", false))
            return EAppMode::Teardown;
        if (HasSwitch(CommandLine, L"singleton", false))
            return Mutex.Create("VyraUserHelperSingleton") ? EAppMode::Singleton : EAppMode::Forward;
        if (HasSwitch(CommandLine, L"analytics", false))
            return EAppMode::AnalyticsProxy;
        if (Mutex.Create("Global\\VyraUserHelperGameLauncher", &OutLauncherMutex))
            return EAppMode::Transient;
        return OutLauncherMutex != nullptr ? EAppMode::Restart : EAppMode::Default;
    }

    void LogModeStart(EAppMode Mode)
    {
        switch (Mode)
        {
        case EAppMode::Setup: Log(L"Starting Setup Mode"); break;
        case EAppMode::Teardown: Log(L"Starting Teardown Mode"); break;
        case EAppMode::Singleton: Log(L"Starting Singleton Mode"); break;
        case EAppMode::Forward: Log(L"Starting Forward Mode"); break;
        case EAppMode::AnalyticsProxy: Log(L"Starting Analytics Proxy Mode"); break;
        case EAppMode::Transient: Log(L"Starting Transient Mode"); break;
        default: break;
        }
    }
} // namespace

std::uint32_t RunUserHelper(HINSTANCE Instance, std::wstring CommandLine)
{
    IKVCrashReporter* const Reporter = SetUpCoreServices();
    GuardedReporter = Reporter;
    const LPTOP_LEVEL_EXCEPTION_FILTER PreviousFilter = ::SetUnhandledExceptionFilter(&EntryExceptionFilter);
    const std::terminate_handler PreviousTerminate = std::set_terminate(&OnTerminate);

    CommandLine = TakeNoSwitchesFromLink(std::move(CommandLine));
    FModeMutex Mutex;
    HANDLE LauncherMutex = nullptr;
    const EAppMode Mode = ChooseMode(CommandLine, Mutex, LauncherMutex);
    LogModeStart(Mode);
    if (Mode == EAppMode::Restart)
    {
        const ExitCode Code = RunRestartMode(LauncherMutex, CommandLine);
        Log(L"Exiting Application - Code: ", FormatExitCode(Code.Get()));
        FKVCoreConfig::TearDownOutputDevices();
        ::SetUnhandledExceptionFilter(PreviousFilter);
        if (IKVCrashReporter* const Owned = GuardedReporter.exchange(nullptr))
            Owned->Delete(1);
        return Code.Get();
    }

    ExitCode Code(CreateFailedExitCode);
    FApplicationParams Params;
    Params.CommandLine = std::move(CommandLine);
    Params.Instance = Instance;
    Params.Mode = Mode;
    Params.CrashReporter = Reporter;
    std::unique_ptr<FWinApplication> App;
    try
    {
        App = std::make_unique<FWinApplication>(std::move(Params));
    }
    catch (const std::bad_alloc&)
    {
        Log(L"FApplication could not be created.");
    }
    if (App)
    {
        App->Initialize();
        App->SetCloseMutexCallback([&Mutex, Mode] { Mutex.Close(Mode); });
        Code = App->Run();
        App.reset();
    }
    Mutex.Close(Mode);

    Log(L"Exiting Application - Code: ", FormatExitCode(Code.Get()));
    FKVCoreConfig::TearDownOutputDevices();
    std::set_terminate(PreviousTerminate);
    ::SetUnhandledExceptionFilter(PreviousFilter);
    if (IKVCrashReporter* const Owned = GuardedReporter.exchange(nullptr))
        Owned->Delete(1);
    return Code.Get();
}
