#include "UpdateService.h"

#include <exception>

#include "../UpdaterCore.h"
#include "../UpdaterLog.h"
#include "Launcher.h"

namespace
{
    void ReportLogged(IServiceStatusSink& Sink, DWORD State, DWORD WaitHint)
    {
        UPDATER_LOG(ELogLevel::Info, "Changed service status to: {}", static_cast<uint32_t>(State));
        Sink.Report(State, 0, WaitHint);
    }

    // The update itself; returns the service-specific exit code of the final stopped report (0: updated).
    DWORD RunCommandlet(const std::vector<std::wstring>& ServiceArgs, IServiceStatusSink& Sink)
    {
        ReportLogged(Sink, SERVICE_START_PENDING, 3000);
        // Whoever may start the service chose these arguments; the commandlet runs with the service's rights.
        const std::string Refused = RefuseCommandletArguments(ServiceArgs);
        if (!Refused.empty())
        {
            UPDATER_LOG(ELogLevel::Error, "ServiceMain. The service arguments are refused: {}", Refused);
            return EServiceRunCode::ArgumentsRefused;
        }
        const std::wstring Command = MakeSelfUpdateCommand(ServiceArgs);
        std::wstring Executable;
        std::wstring LauncherArguments; // the registered arguments belong to a new instance, not the commandlet
        if (!GetTandLauncherCommand(Executable, LauncherArguments))
            return EServiceRunCode::LauncherNotStarted;

        FKernelHandle Process;
        DWORD ProcessId = 0;
        DWORD Error = 0;
        if (!CreateLauncherProcess(Executable, Command, ProcessId, Error, &Process))
            return EServiceRunCode::LauncherNotStarted;

        ReportLogged(Sink, SERVICE_RUNNING, 0);
        WaitForSingleObject(Process.Get(), INFINITE);
        DWORD ExitCode = 0;
        if (!GetExitCodeProcess(Process.Get(), &ExitCode))
            ExitCode = GetLastError();
        UPDATER_LOG(ELogLevel::Info, "Self update install commandlet finished with exit code: {}",
                    static_cast<uint32_t>(ExitCode));
        ReportLogged(Sink, SERVICE_STOP_PENDING, 25000);
        return 0;
    }
} // namespace

void RunUpdateService(const std::vector<std::wstring>& ServiceArgs, IServiceStatusSink& Sink)
{
    DWORD Code = EServiceRunCode::InternalError;
    try
    {
        Code = RunCommandlet(ServiceArgs, Sink);
    }
    catch (const std::exception& Ex)
    {
        UPDATER_LOG(ELogLevel::Error, "ServiceMain. Update failed with an exception: {}", Ex.what());
    }
    catch (...)
    {
        UPDATER_LOG(ELogLevel::Error, "ServiceMain. Update failed with an unknown exception");
    }
    try
    {
        UPDATER_LOG(ELogLevel::Info, "Changed service status to: {}", static_cast<uint32_t>(SERVICE_STOPPED));
        Sink.Report(SERVICE_STOPPED, Code, 0);
    }
    catch (...)
    {
        // Nothing is left to tell: the service manager learns of the end when the process exits.
    }
}
