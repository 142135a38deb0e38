#pragma once
// The target program the host's tests run, and how to make it behave in each scenario and read what it
// reported.

#include <string>
#include <vector>

namespace VyraHostTest
{
    enum class ETargetScenario
    {
        WaitForCtrlC,     // runs until Ctrl+C, then ends with 0
        ExitWith5,        // ends at once with exit code 5
        IgnoreCtrlC,      // ignores Ctrl+C and waits to be terminated
        LeaveChildBehind, // starts a process that keeps the output pipes, then ends with 0
        Burst,            // writes Bytes bytes to standard output, then waits for Ctrl+C
    };

    // Full path of the target program in the build's program folder.
    std::string TargetExecutable();
    // The service arguments (after the service name) that select the scenario; Extra is appended when given.
    std::vector<std::string> ScenarioArguments(ETargetScenario Scenario, long Bytes = 0, const std::string& Extra = "");
    // The text the target writes once it waits for Ctrl+C.
    std::string TargetReadyText();

    struct FTargetReport
    {
        std::vector<std::string> Argv;
        std::string WorkingDirectory;
        std::string SkipPlatformCheck; // the value of NODE_SKIP_PLATFORM_CHECK, or "(unset)"
    };
    FTargetReport ParseTargetReport(const std::string& Output);
    // How many burst bytes the output holds.
    size_t BurstBytesIn(const std::string& Output);
    // Ends the processes the LeaveChildBehind scenario started (their ids are in its output).
    void EndLeftBehindChildren(const std::string& Output);
} // namespace VyraHostTest
