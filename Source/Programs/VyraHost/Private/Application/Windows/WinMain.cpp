// VyraHost's entry: sets up the library services and the log, then runs as the service controller when it
// has a command line, or as the service "Vyra" when the service manager starts it without one.
#include <windows.h>

#include <shellapi.h>

#include <memory>
#include <string>
#include <vector>

#include "VyraCommon/Log.h"
#include "VyraCommon/Path.h"
#include "VyraCommon/Platform.h"
#include "VyraCommon/UTF.h"
#include "VyraKV4/VyraKV4Binding.h"

#include "../HostArguments.h"
#include "../HostCodes.h"
#include "../HostController.h"
#include "../HostLogFile.h"
#include "TargetSupervisor.h"
#include "WinEnvironment.h"
#include "WinServiceOperations.h"
#include "WinServiceWrapper.h"

namespace
{
    constexpr char HostVersion[] = VYRA_HOST_VERSION;
    constexpr char BuildVersion[] = VYRA_BUILD_VERSION;

    // What the crash callback reaches: it is a plain function.
    ILogger* GCrashLogger = nullptr;
    FHostLogFile* GCrashLogFile = nullptr;

    void OnCrash()
    {
        if (GCrashLogger)
            VYRA_LOG(*GCrashLogger, ELogLevel::Error, "Application has crashed!");
        if (GCrashLogFile)
            GCrashLogFile->Close();
    }

    // Deletes the crash reporter through its slot 0, as the library requires.
    struct FReporterDelete
    {
        void operator()(IKVCrashReporter* Reporter) const { Reporter->Delete(1); }
    };

    // The process's full command line split by the system's rules; element 0 is the program.
    std::vector<std::string> SplitProcessCommandLine()
    {
        std::vector<std::string> Argv;
        int Count = 0;
        LPWSTR* Args = CommandLineToArgvW(GetCommandLineW(), &Count);
        if (!Args)
            return Argv;
        for (int I = 0; I < Count; ++I)
            Argv.push_back(Utf16ToUtf8(Args[I]));
        LocalFree(Args);
        return Argv;
    }

    // Writes text for whoever ran the controller: to its console, or to a redirected standard output.
    void WriteToConsole(std::string_view Text)
    {
        const HANDLE Out = GetStdHandle(STD_OUTPUT_HANDLE);
        if (Out == nullptr || Out == INVALID_HANDLE_VALUE)
            return;
        DWORD Mode = 0;
        DWORD Written = 0;
        if (GetConsoleMode(Out, &Mode))
        {
            const std::wstring Wide = Utf8ToUtf16(Text);
            WriteConsoleW(Out, Wide.data(), static_cast<DWORD>(Wide.size()), &Written, nullptr);
        }
        else
            WriteFile(Out, Text.data(), static_cast<DWORD>(Text.size()), &Written, nullptr);
    }

    ETokenElevation ReadElevation(ISystemInfo& SystemInfo, ILogger& Logger)
    {
        uint32_t Flags = 0;
        TRes<void> Res = SystemInfo.TokenFlags().Take(Flags);
        if (Res.HasError())
        {
            VYRA_LOG(Logger, ELogLevel::Error, "could not read the token flags\n{}", Res.GetErr().ToString());
            return ETokenElevation::Unknown;
        }
        return (Flags & ETokenFlags::Elevated) ? ETokenElevation::Elevated : ETokenElevation::NotElevated;
    }
} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    const std::unique_ptr<IDebug> Debug = CreateWindowsDebug();
    const std::unique_ptr<IFileSystem> Fs = CreateWindowsFileSystem();
    const std::unique_ptr<ILogger> Logger = CreateLogger();
    const std::unique_ptr<ISystemInfo> SystemInfo = CreateWindowsSystemInfo();
    const std::unique_ptr<IProcesses> Processes = CreateWindowsProcesses();
    const std::unique_ptr<IRandom> Random = CreateRandom();
    const std::unique_ptr<IClock> Clock = CreateWindowsClock();

    // Taken from the full command line: the runtime's text for the entry point drops trailing blanks.
    const std::string CommandLine = CommandLineAfterProgram(Utf16ToUtf8(GetCommandLineW()));

    std::string ExePath;
    if (SystemInfo->ExePath().Take(ExePath).HasError())
        return static_cast<int>(EHostExitCode::TaskKill);

    // The host lives one level below the install directory.
    const std::string InstallDir = ParentPath(ParentPath(ExePath));
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    AddDllDirectory(Utf8ToUtf16(InstallDir).c_str());
    const VyraKV4Binding::FLoadStatus CoreServices = VyraKV4Binding::Load();

    Logger->SetSources(Random.get(), Clock.get());
    Logger->AddOutput(MakeDebuggerOutput(*Debug));

    std::string Root;
    if (SystemInfo->UserDataRoot().Take(Root).HasError())
        Root.clear(); // the paths below become relative
    const std::string UserDir = JoinPaths({Root, "VyraHost"});
    const std::string LogDir = JoinPaths({UserDir, "Logs"});
    const std::string HostLogPath = JoinPaths({LogDir, Logger->MakeLogFileName("VyraHost")});
    const std::string CoreLogPath = JoinPaths({LogDir, Logger->MakeLogFileName("VyraKV4")});

    FHostLogFile LogFile(*Fs);
    Fs->CreateDirectories(LogDir).MarkChecked();
    if (LogFile.Open(HostLogPath))
        Logger->AddOutput(LogFile.MakeOutput());

    FKVCoreConfig::SetProjectName(L"VyraHost");
    FKVCoreConfig::SetUserDir(Utf8ToUtf16(UserDir).c_str());
    FKVCoreConfig::SetLogFilename(Utf8ToUtf16(CoreLogPath).c_str());
    FKVCoreConfig::SetupOutputDevices();

    const ETokenElevation Elevation = ReadElevation(*SystemInfo, *Logger);

    GCrashLogger = Logger.get();
    GCrashLogFile = &LogFile;
    const std::unique_ptr<IKVCrashReporter, FReporterDelete> Reporter(
        FKVCrashReporterFactory::Create(FKVCrashReporterSettings{false, true}));
    if (Reporter)
    {
        Reporter->SetCrashCallback(&OnCrash);
        Reporter->AddCrashFile(Utf8ToUtf16(HostLogPath).c_str());
        Reporter->SetCrashValue(L"VyraHVersion", Utf8ToUtf16(BuildVersion).c_str());
        Reporter->SetCrashValue(L"HostVersion", Utf8ToUtf16(HostVersion).c_str());
        // An unhandled exception reaches the reporter, and through it the crash callback.
        SystemInfo->SetUnhandledExceptionCallback(
            [Crash = Reporter.get()](_EXCEPTION_POINTERS* Exception) { Crash->FilterException(Exception); });
    }

    VYRA_LOG(*Logger, ELogLevel::Info, "Application version {} started with command line: {}", HostVersion,
             CommandLine);
    if (!CoreServices.bLoaded)
        VYRA_LOG(*Logger, ELogLevel::Error, "the core-services library {} could not be loaded (error {}{}{}); no crash reports",
                 CoreServices.Path, static_cast<uint32_t>(CoreServices.Error),
                 CoreServices.MissingExport ? ", missing " : "", CoreServices.MissingExport ? CoreServices.MissingExport : "");

    const auto Finish = [&](uint32_t Code) {
        VYRA_LOG(*Logger, ELogLevel::Info, "Application finished with code {} ({})", Code, HostExitCodeText(Code));
        RemoveOldHostLogs(*Fs, *Logger, *Clock, LogDir);
    };

    uint32_t ExitCode = EHostExitCode::Success;
    if (!CommandLine.empty())
    {
        VYRA_LOG(*Logger, ELogLevel::Info, "running as the service controller");
        const FHostArguments Arguments = ReadHostArguments(SplitProcessCommandLine());
        const EHostOperation Operation = ParseOperation(Arguments);
        FWinServiceOperations Service(*Logger, HostServiceName, ExePath);
        FControllerContext Context{*Logger, *Processes, Service, ExePath, CommandLine, Elevation, std::nullopt,
                                   [] { ForceAccessFault(); }};
        if (Operation == EHostOperation::Start)
            Context.DevTargetArguments = ReadEnvironmentValue(*Logger, L"VyraH_DEV_TARGET_ARGUMENTS");
        ExitCode = RunController(Context, Arguments);
        Finish(ExitCode);
        if (Operation == EHostOperation::None || Operation == EHostOperation::Unknown)
            WriteToConsole(HostUsageText());
        WriteToConsole(DescribeControllerOutcome(Arguments, ExitCode, LogFile.Path()));
    }
    else
    {
        VYRA_LOG(*Logger, ELogLevel::Info, "No command line arguments specified - running as the service wrapper");
        SetEnvironmentVariableW(L"NODE_SKIP_PLATFORM_CHECK", L"1");
        std::string TargetName = ReadEnvironmentValue(*Logger, L"VyraH_DEV_TARGET_EXECUTABLE").value_or("");
        if (TargetName.empty())
            TargetName = "Vyra.exe";

        FHostServiceConfig Config;
        Config.Logger = Logger.get();
        Config.LogDirectory = LogDir;
        Config.TargetPath = JoinPaths({InstallDir, TargetName});
        Config.Cleanup = [&] { Finish(EHostExitCode::Success); };
        Config.AddCrashFile = [&Reporter](const std::string& Path) {
            if (Reporter)
                Reporter->AddCrashFile(Utf8ToUtf16(Path).c_str());
        };
        Config.Crash = [] { ForceAccessFault(); };
        if (!RunServiceWrapper(HostServiceName, Config))
        {
            ExitCode = EHostExitCode::ServiceDispatchFailed;
            Finish(ExitCode);
            WriteToConsole(HostUsageText());
            WriteToConsole(Format("VyraHost: without arguments VyraHost runs only as the service. Exit code {} ({}).{}{}\n",
                                  ExitCode, HostExitCodeText(ExitCode), LogFile.Path().empty() ? "" : " Log: ",
                                  LogFile.Path()));
        }
    }

    FKVCoreConfig::TearDownOutputDevices();
    LogFile.Close();
    GCrashLogFile = nullptr;
    GCrashLogger = nullptr;
    return static_cast<int>(ExitCode);
}
