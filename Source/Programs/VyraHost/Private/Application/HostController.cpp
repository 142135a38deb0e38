/*
 * The controller side of the host. RunController parses the operation and dispatches it to the
 * context's service object, returning a host exit code. Install and uninstall go through
 * RunElevated, which either runs them at once or starts one elevated copy of this program with the
 * marker appended and turns the copy's exit code into Success or ElevationFailed. All system
 * access goes through FControllerContext (logger, process creation, service control and the crash
 * hook), so these functions only decide and log. HostUsageText and DescribeControllerOutcome
 * produce the user-facing text: the outcome is one line naming the operation's result, the exit
 * code with its name and where the log went.
 */
#include "HostController.h"

#include "HostCodes.h"

namespace
{
    // Runs an operation that needs elevation: at once when the token is elevated, else through one elevated
    // copy of this program. Token flags that could not be read count as 0 (not elevated); the marker the copy
    // gets keeps that from repeating.
    uint32_t RunElevated(FControllerContext& C, const FHostArguments& Arguments, const std::function<uint32_t()>& Run)
    {
        if (C.Elevation == ETokenElevation::Elevated)
            return Run();
        if (C.Elevation == ETokenElevation::Unknown)
            VYRA_LOG(C.Logger, ELogLevel::Info, "the token's elevation could not be read; it counts as not elevated");
        // The copy arrives here with the marker; if it is still not elevated it stops rather than
        // starting copies without end.
        if (Arguments.bElevatedCopy)
        {
            VYRA_LOG(C.Logger, ELogLevel::Error, "the elevated copy of the controller is not elevated; not elevating again");
            return EHostExitCode::ElevationFailed;
        }

        VYRA_LOG(C.Logger, ELogLevel::Info, "Attempting to elevate");
        FProcessHandle Process;
        // The copy gets C.CommandLine plus the marker, so it parses the same operation and
        // recognises itself through ReadHostArguments.
        TRes<void> Created = C.Processes.CreateElevated(C.ExePath, AppendElevationMarker(C.CommandLine)).Take(Process);
        if (Created.HasError())
        {
            VYRA_LOG(C.Logger, ELogLevel::Error, "Error creating elevated process '{}'\n{}", C.ExePath,
                     Created.GetErr().ToString());
            return EHostExitCode::ElevationFailed;
        }
        if (!Process.bOwned || Process.Handle == 0)
        {
            // The shell can succeed without a process (it handed the request on): nothing is known to have run.
            VYRA_LOG(C.Logger, ELogLevel::Error, "Error creating elevated process '{}'\n{}", C.ExePath,
                     "no process handle was returned");
            C.Processes.Close(Process);
            return EHostExitCode::ElevationFailed;
        }

        uint32_t CopyExitCode = 0;
        // Waits without limit, so the controller ends only after the copy. The handle is closed
        // before the error check, so it is released on both paths.
        TRes<void> Waited = C.Processes.WaitForExit(Process, WaitForever).Take(CopyExitCode);
        C.Processes.Close(Process);
        if (Waited.HasError())
        {
            VYRA_LOG(C.Logger, ELogLevel::Error, "Error waiting for process '{}'\n{}", C.ExePath,
                     Waited.GetErr().ToString());
            return EHostExitCode::ElevationFailed;
        }
        VYRA_LOG(C.Logger, ELogLevel::Info, "the elevated process ended with code {}", CopyExitCode);
        // The copy's own code is collapsed: an UninstallServiceFailed (4) from the copy is
        // reported here as ElevationFailed (8).
        return CopyExitCode == 0 ? EHostExitCode::Success : EHostExitCode::ElevationFailed;
    }
} // namespace

uint32_t RunController(FControllerContext& C, const FHostArguments& Arguments)
{
    switch (ParseOperation(Arguments))
    {
    case EHostOperation::None:
        VYRA_LOG(C.Logger, ELogLevel::Error, "no operation argument given");
        return EHostExitCode::InvalidOperation;
    case EHostOperation::Unknown:
        VYRA_LOG(C.Logger, ELogLevel::Error, "unknown operation argument {}", Arguments.Args.front());
        return EHostExitCode::InvalidOperation;
    case EHostOperation::ForceCrash:
        VYRA_LOG(C.Logger, ELogLevel::Info, "forcing a crash");
        C.Crash();
        // If C.Crash() returns, the result is the Crash exit code.
        return EHostExitCode::Crash;
    case EHostOperation::Start:
        // Start and stop bypass RunElevated and run with the controller's current token.
        return C.Service.Start(BuildStartArguments(C.DevTargetArguments, Arguments))
                   ? EHostExitCode::Success
                   : EHostExitCode::StartServiceFailed;
    case EHostOperation::Stop:
        return C.Service.Stop() ? EHostExitCode::Success : EHostExitCode::StopServiceFailed;
    case EHostOperation::Uninstall:
        return RunElevated(C, Arguments, [&C] {
            return C.Service.Delete() ? EHostExitCode::Success : EHostExitCode::UninstallServiceFailed;
        });
    case EHostOperation::Install:
        return RunElevated(C, Arguments, [&C] {
            if (C.Service.Exists())
            {
                VYRA_LOG(C.Logger, ELogLevel::Info, "Attempting to uninstall existing service before installation");
                // A failed removal shows up as the creation's failure.
                (void)C.Service.Delete();
            }
            return C.Service.Create() ? EHostExitCode::Success : EHostExitCode::InstallServiceFailed;
        });
    }
    // Reached only for an enum value outside the cases above.
    return EHostExitCode::InvalidOperation;
}

std::string HostUsageText()
{
    return "usage: VyraHost <operation> [arguments]\n"
           "  install     install the service \"Vyra\" (again, if it exists); needs elevation\n"
           "  uninstall   stop and remove the service; needs elevation\n"
           "  start [arguments...]  start the service; the arguments follow the default ones to the main service\n"
           "  stop        stop the service\n"
           "Without arguments VyraHost is the service itself and must be started by the service manager.\n";
}

std::string DescribeControllerOutcome(const FHostArguments& Arguments, uint32_t ExitCode, std::string_view LogPath)
{
    std::string What;
    switch (ParseOperation(Arguments))
    {
    case EHostOperation::Install:
        What = ExitCode == 0 ? "The service \"Vyra\" is installed." : "The service \"Vyra\" could not be installed.";
        break;
    case EHostOperation::Uninstall:
        What = ExitCode == 0 ? "The service \"Vyra\" is not installed any more."
                             : "The service \"Vyra\" could not be uninstalled.";
        break;
    case EHostOperation::Start:
        What = ExitCode == 0 ? "The service \"Vyra\" is running." : "The service \"Vyra\" could not be started.";
        break;
    case EHostOperation::Stop:
        What = ExitCode == 0 ? "The service \"Vyra\" is stopped." : "The service \"Vyra\" could not be stopped.";
        break;
    case EHostOperation::None:
        What = "No operation given.";
        break;
    case EHostOperation::Unknown:
        // Unknown implies at least one argument, since ParseOperation gives None for an empty
        // list, so front() has an element.
        What = Format("Unknown operation \"{}\".", Arguments.Args.front());
        break;
    case EHostOperation::ForceCrash:
        What = "Crash forced.";
        break;
    }
    std::string Line = Format("VyraHost: {} Exit code {} ({}).", What, ExitCode, HostExitCodeText(ExitCode));
    // An empty LogPath is taken to mean that no log file was written.
    if (!LogPath.empty())
        FormatAppend(Line, " Log: {}", LogPath);
    else
        Line += " No log file could be written.";
    Line.push_back('\n');
    return Line;
}
