// VyraHost's entry: sets up the library services and the log, then runs as the service controller when it
// has a command line, or as the service "Vyra" when the service manager starts it without one.
#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "VyraCommon/Log.h"
#include "VyraCommon/Path.h"
#include "VyraCommon/Platform.h"
#include "VyraCommon/UTF.h"
#include "VyraCommon/Windows/SecureDirectory.h"
#include "VyraCommon/Windows/ServiceToolkit.h"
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

    // The process-wide state the entry creates, which the service thread, the control handler and the crash
    // callback reach: it lives as long as the process and is never destroyed, so a thread still running when
    // wWinMain returns never reaches a destroyed object. The library services are
    // created in their order: debug, file system, logger, system information, processes, random, clock.
    struct FHostProcess
    {
        std::unique_ptr<IDebug> Debug = CreateWindowsDebug();
        std::unique_ptr<IFileSystem> Fs = CreateWindowsFileSystem();
        std::unique_ptr<ILogger> Logger = CreateLogger();
        std::unique_ptr<ISystemInfo> SystemInfo = CreateWindowsSystemInfo();
        std::unique_ptr<IProcesses> Processes = CreateWindowsProcesses();
        std::unique_ptr<IRandom> Random = CreateRandom();
        std::unique_ptr<IClock> Clock = CreateWindowsClock();
        FHostLogFile LogFile{*Fs};
        std::string LogDir;
        // The checked log folder; not Valid when it could not be used.
        FSecureDirectory LogFolder;
    };
    // Set once, before the crash reporter exists.
    std::atomic<FHostProcess*> GHost{nullptr};

    void OnCrash()
    {
        if (FHostProcess* Host = GHost.load())
        {
            VYRA_LOG(*Host->Logger, ELogLevel::Error, "Application has crashed!");
            Host->LogFile.Close();
        }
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
    FHostProcess& Host = *new FHostProcess;
    GHost = &Host;
    const std::unique_ptr<IDebug>& Debug = Host.Debug;
    const std::unique_ptr<ILogger>& Logger = Host.Logger;
    const std::unique_ptr<ISystemInfo>& SystemInfo = Host.SystemInfo;
    const std::unique_ptr<IProcesses>& Processes = Host.Processes;
    const std::unique_ptr<IRandom>& Random = Host.Random;
    const std::unique_ptr<IClock>& Clock = Host.Clock;
    FHostLogFile& LogFile = Host.LogFile;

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
    Host.LogDir = JoinPaths({UserDir, "Logs"});
    const std::string& LogDir = Host.LogDir;
    const std::string CoreLogPath = JoinPaths({LogDir, Logger->MakeLogFileName("VyraKV4")});

    // The log folder, checked level by level through handles: below ProgramData (an elevated host, the
    // service) a user may have made a level first or put a junction there. A level that fails the check
    // leaves the host without a log file. What an elevated host creates there gets an explicit access list.
    if (!Root.empty())
    {
        uint32_t Flags = 0;
        const bool bElevated = SystemInfo->TokenFlags().Take(Flags).IsOk() && (Flags & ETokenFlags::Elevated);
        FSecureDirectoryOptions Options;
        Options.CreateSddl = bElevated ? HardenedFolderSddl : nullptr;
        Host.LogFolder = FSecureDirectory::Open(*Logger, Utf8ToUtf16(ParentPath(ParentPath(Root))),
                                                {L"Tand", L"Vyra", L"VyraHost", L"Logs"}, Options);
    }
    if (Host.LogFolder.Valid() && LogFile.Open(Host.LogFolder, Logger->MakeLogFileName("VyraHost")))
        Logger->AddOutput(LogFile.MakeOutput());

    FKVCoreConfig::SetProjectName(L"VyraHost");
    FKVCoreConfig::SetUserDir(Utf8ToUtf16(UserDir).c_str());
    FKVCoreConfig::SetLogFilename(Utf8ToUtf16(CoreLogPath).c_str());
    FKVCoreConfig::SetupOutputDevices();

    const ETokenElevation Elevation = ReadElevation(*SystemInfo, *Logger);

    const std::unique_ptr<IKVCrashReporter, FReporterDelete> Reporter(
        FKVCrashReporterFactory::Create(FKVCrashReporterSettings{false, true}));
    if (Reporter)
    {
        Reporter->SetCrashCallback(&OnCrash);
        if (!LogFile.Path().empty())
            Reporter->AddCrashFile(Utf8ToUtf16(LogFile.Path()).c_str());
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

    // Captures only process-wide state: the service thread runs it.
    const auto Finish = [&Host](uint32_t Code) {
        VYRA_LOG(*Host.Logger, ELogLevel::Info, "Application finished with code {} ({})", Code, HostExitCodeText(Code));
        if (Host.LogFolder.Valid())
            RemoveOldHostLogs(Host.LogFolder, *Host.Logger, *Host.Clock);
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
        Config.Cleanup = [Finish] { Finish(EHostExitCode::Success); };
        Config.AddCrashFile = [&Reporter](const std::string& Path) {
            if (Reporter)
                Reporter->AddCrashFile(Utf8ToUtf16(Path).c_str());
        };
        Config.Crash = [] { ForceAccessFault(); };
        // The target's output files go into the checked log folder, reached through its handle.
        Config.OpenOutput = [&Host](const std::string& Path) -> void* {
            const size_t Slash = Path.find_last_of('\\');
            uint32_t Error = 0;
            FUniqueFileHandle File = Host.LogFolder.OpenFile(Utf8ToUtf16(Path.substr(Slash + 1)), GENERIC_WRITE,
                                                             FILE_SHARE_READ, OPEN_ALWAYS, Error);
            return File.Valid() ? File.Release() : INVALID_HANDLE_VALUE;
        };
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
    // The filter must not reach the reporter once it is deleted below.
    SystemInfo->SetUnhandledExceptionCallback(nullptr);
    return static_cast<int>(ExitCode);
}
