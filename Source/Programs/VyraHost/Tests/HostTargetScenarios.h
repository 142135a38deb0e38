#pragma once
// The target the host's tests run, the reference main service "Vyra.exe": how to make it behave in each
// scenario (a scenario file named in its environment, or beside it) and how to read what it reported on its
// standard output.

#include <string>
#include <vector>

namespace VyraHostTest
{
    enum class ETargetScenario
    {
        WaitForCtrlC,     // runs until Ctrl+C, then ends with 0
        ExitWith5,        // ends on its own with exit code 5 after a short while
        IgnoreCtrlC,      // ignores Ctrl+C and waits to be terminated
        LeaveChildBehind, // starts a process that keeps the output pipes for a minute, then ends with 0
        IgnoreCtrlCAndLeaveChild, // ignores Ctrl+C and starts a process that keeps the output pipes for a minute
        Burst,            // writes Bytes bytes to standard output, then waits for Ctrl+C
    };

    // Full path of the reference main service in the build's program folder.
    std::string TargetExecutable();
    // Writes the scenario's text to Path.
    void WriteScenario(const std::string& Path, ETargetScenario Scenario, long Bytes = 0);
    // For a target that this process starts (and that inherits its environment): writes the scenario into Dir
    // and points the target at it and at a log file of its own in Dir, through the environment.
    void UseScenario(const std::string& Dir, ETargetScenario Scenario, long Bytes = 0);
    // For a target the service starts: the scenario file beside the target, which it reads when neither a
    // switch nor its environment names one (the service passes no such switch on).
    void PlaceScenarioBeside(const std::string& TargetDir, ETargetScenario Scenario);
    // Written once the target has read its scenario; from then on it reacts to Ctrl+C.
    std::string TargetReadyText();

    struct FTargetReport
    {
        std::vector<std::string> Argv;
        std::string WorkingDirectory;
        std::string SkipPlatformCheck; // the value of NODE_SKIP_PLATFORM_CHECK, or "(not set)"
    };
    FTargetReport ParseTargetReport(const std::string& Output);
    // How many burst bytes the output holds.
    size_t BurstBytesIn(const std::string& Output);
    // Ends the processes the LeaveChildBehind scenario started (their ids are in its output).
    void EndLeftBehindChildren(const std::string& Output);
} // namespace VyraHostTest
