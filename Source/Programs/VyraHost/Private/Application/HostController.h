#pragma once
// The service controller: runs the one operation named on the command line against the service and maps
// the outcome to the host's exit code. Install and uninstall need an elevated token; without one the
// controller runs an elevated copy of itself and takes that copy's outcome. The service manager is reached
// only through IServiceOperations, so this logic runs without it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VyraCommon/Log.h"
#include "VyraCommon/Platform.h"

#include "HostArguments.h"

// The operations on the host's one service, as the service manager carries them out. Each logs its own
// failures and returns whether it succeeded; none leaves a handle open when it returns.
class IServiceOperations
{
public:
    virtual ~IServiceOperations() = default;
    // Whether the service is installed.
    virtual bool Exists() = 0;
    // Creates the service, its description, its access list and its recovery settings.
    virtual bool Create() = 0;
    // Stops the service if it runs and deletes it; success when it was not installed.
    virtual bool Delete() = 0;
    // Starts the service with these arguments and waits until it runs; success when it already runs.
    virtual bool Start(const std::vector<std::string>& Args) = 0;
    // Stops the service and waits until it has stopped; success when it does not run.
    virtual bool Stop() = 0;
};

// What the process token says about elevation; Unknown when its flags could not be read.
enum class ETokenElevation
{
    Elevated,
    NotElevated,
    Unknown,
};

struct FControllerContext
{
    ILogger& Logger;
    IProcesses& Processes;
    IServiceOperations& Service;
    // The host's own executable and the command-line text after the program, as the system passed it.
    std::string ExePath;
    std::string CommandLine;
    ETokenElevation Elevation = ETokenElevation::Unknown;
    // The value of "VyraH_DEV_TARGET_ARGUMENTS", when it is set.
    std::optional<std::string> DevTargetArguments;
    // Ends the process with a memory access fault ("forcecrash").
    std::function<void()> Crash;
};

// Runs the operation and returns the host exit code (EHostExitCode). No argument at all and an unknown
// first argument both give InvalidOperation.
uint32_t RunController(FControllerContext& Context, const FHostArguments& Arguments);

// The usage text shown for an unknown or missing operation.
std::string HostUsageText();

// One line for the console saying what the operation did and where the log file is (LogPath may be empty
// when the log could not be opened).
std::string DescribeControllerOutcome(const FHostArguments& Arguments, uint32_t ExitCode, std::string_view LogPath);
