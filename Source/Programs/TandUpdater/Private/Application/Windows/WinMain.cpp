// Entry of TandUpdater.exe: with nothing but "-Log" on its command line it is the service "TandUpdater",
// otherwise the controller that runs one operation on that service.

#include <windows.h>

#include <shellapi.h>

#include <memory>
#include <string>
#include <vector>

#include "../UpdaterCore.h"
#include "../UpdaterLog.h"
#include "DataRoot.h"
#include "ServiceControl.h"
#include "ServiceHost.h"
#include "VyraCommon/CommandLine.h"
#include "VyraCommon/UTF.h"
#include "VyraCommon/Windows/ServiceToolkit.h"

namespace
{
    // Turns an operation's boolean result into Success or that operation's own failure code.
    EUpdaterExitCode OrFail(bool bOk, EUpdaterExitCode Failure) { return bOk ? EUpdaterExitCode::Success : Failure; }

    EUpdaterExitCode RunController(const std::wstring& Text)
    {
        UPDATER_LOG(ELogLevel::Info, "Service controller started with command line: {}", Text);
        // The first argument that names an operation decides it; for start, the arguments after it
        // become Request.StartArguments.
        const FOperationRequest Request = SelectOperation(SplitArguments(Text));
        switch (Request.Operation)
        {
        case EUpdaterOperation::ForceCrash:
            ForceAccessFault();
        case EUpdaterOperation::Start:
            return OrFail(StartUpdaterService(Request.StartArguments), EUpdaterExitCode::StartServiceFailed);
        case EUpdaterOperation::Stop:
            return OrFail(StopUpdaterService(), EUpdaterExitCode::StopServiceFailed);
        case EUpdaterOperation::Uninstall:
            return OrFail(UninstallService(), EUpdaterExitCode::UninstallServiceFailed);
        case EUpdaterOperation::Install:
            return OrFail(InstallService(false), EUpdaterExitCode::InstallServiceFailed);
        case EUpdaterOperation::Reinstall:
            UPDATER_LOG(ELogLevel::Info, "Attempting to reinstall the service");
            (void)UninstallService();
            return OrFail(InstallService(false), EUpdaterExitCode::InstallServiceFailed);
        case EUpdaterOperation::FixConfig:
            // The same install call with bRepair set, which the header describes as the repair of
            // an existing installation.
            return OrFail(InstallService(true), EUpdaterExitCode::InstallServiceFailed);
        case EUpdaterOperation::QueryInstallation:
            UPDATER_LOG(ELogLevel::Info, "Query{} service installation status", Request.bStrict ? " strict" : "");
            // Returns its own exit code instead of going through OrFail, so the query can report
            // more than success or a single failure.
            return QueryInstallation(Request.bStrict);
        case EUpdaterOperation::None:
            break;
        }
        // None, and any value the switch does not name, ends as InvalidOperation (12 in the result
        // text).
        return EUpdaterExitCode::InvalidOperation;
    }
} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    // These are declared before the logger and so are destroyed after it; the logger can use the
    // clock, the random source and the file system until it is gone.
    const std::unique_ptr<IClock> Clock = CreateWindowsClock();
    const std::unique_ptr<IRandom> Random = CreateRandom();
    const std::unique_ptr<IDebug> Debug = CreateWindowsDebug();
    const std::unique_ptr<IFileSystem> Fs = CreateWindowsFileSystem();
    const std::unique_ptr<ILogger> Logger = CreateLogger();
    Logger->SetSources(Random.get(), Clock.get());
    Logger->AddOutput(MakeDebuggerOutput(*Debug));
    // Installed as the updater's logger; until a file output is added, it writes only to the
    // debugger.
    SetUpdaterLogger(Logger.get());

    // Drops the program name and the blanks after it, e.g. "\"C:\\a b\\TandUpdater.exe\" -Log"
    // leaves "-Log".
    std::wstring Text(TextAfterProgramName(GetCommandLineW(), EBlanksAfterName::Skip));
    const bool bLogToFile = RemoveLogSwitch(Text);
    // Nothing left after removing -Log selects the service role; "-Log start" would leave "start"
    // and run the controller with file logging.
    const bool bService = Text.empty();

    const FSecureDirectory Root = PrepareLauncherFolder(bService);
    FFileHandle LogFile;
    FSecureDirectory LogDirectory;
    // The service always logs to a file and the controller only with -Log; neither does so when
    // the launcher folder could not be prepared.
    if (Root.Valid() && (bService || bLogToFile))
    {
        LogDirectory = PrepareLauncherFolder(bService, L"Logs");
        if (LogDirectory.Valid())
        {
            const char* BaseName = bService ? "TandUpdaterService" : "TandUpdater";
            uint32_t Error = 0;
            FUniqueFileHandle Opened = LogDirectory.OpenFile(Utf8ToUtf16(Logger->MakeLogFileName(BaseName)),
                                                             GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, Error);
            if (Opened.Valid())
            {
                // Ownership of the handle moves out of Opened into LogFile, which is later handed
                // to CloseLogFile.
                LogFile = FFileHandle{reinterpret_cast<uint64_t>(Opened.Release()), true};
                Logger->AddOutput(MakeFileOutput(*Fs, LogFile));
            }
        }
    }

    // Stays Crash, and is written and returned as such, when either role throws.
    int Code = static_cast<int>(EUpdaterExitCode::Crash);
    try
    {
        Code = bService ? RunServiceDispatcher() : static_cast<int>(RunController(Text));
    }
    catch (const std::exception& Ex)
    {
        UPDATER_LOG(ELogLevel::Error, "Unhandled exception: {}", Ex.what());
    }
    catch (...)
    {
        UPDATER_LOG(ELogLevel::Error, "Unhandled exception of unknown type");
    }

    (void)WriteResultFile(Root, Code);
    UPDATER_LOG(ELogLevel::Info, "Application finished with code {} ({})", Code, UpdaterExitCodeText(Code));
    // Closed only after the final message, so that message still reaches the file.
    CloseLogFile(*Logger, *Fs, LogFile);
    if (LogDirectory.Valid())
        RemoveOldUpdaterLogs(LogDirectory, *Logger, *Clock);
    return Code;
}
