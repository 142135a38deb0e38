#pragma once
// The target the host's tests run, the reference main service "Vyra.exe": how to make it behave in each
// scenario (a scenario file named by a service argument) and how to read what it reported on its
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
        Burst,            // writes Bytes bytes to standard output, then waits for Ctrl+C
    };

    // Full path of the reference main service in the build's program folder.
    std::string TargetExecutable();
    // The service arguments (after the service name) that select the scenario: its file, written into Dir,
    // and the target's own log file in Dir. Extra is appended when given.
    std::vector<std::string> ScenarioArguments(const std::string& Dir, ETargetScenario Scenario, long Bytes = 0,
                                               const std::string& Extra = "");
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
