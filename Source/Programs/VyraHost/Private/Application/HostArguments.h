#pragma once
// The host's command line: which operation the controller runs, the arguments the start operation gives
// the service, and the command line the service gives its target. Text only; nothing here calls the system.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Appended by a controller that starts an elevated copy of itself, so that the copy knows it must not
// elevate again. It is private to the host and never reaches the service.
inline constexpr std::string_view ElevatedCopyMarker = "--vyrahost-elevated-copy";

struct FHostArguments
{
    // The arguments after the program, the marker removed.
    std::vector<std::string> Args;
    // The last argument was the marker: this process is the elevated copy of a controller.
    bool bElevatedCopy = false;
};

// The command-line text after the program name, as the entry point receives it: the name ends at the
// closing quote of a quoted name, else at the first blank or tab, and the blanks and tabs after it are
// skipped - unless nothing else follows. Those are kept, so a command line of only blanks after the name
// is not taken for an empty one (which would make the program the service).
std::string CommandLineAfterProgram(std::string_view FullCommandLine);

// Argv is the command line as the system splits it; element 0 is the program. An empty Argv (a command
// line the system could not split) gives no arguments.
FHostArguments ReadHostArguments(const std::vector<std::string>& Argv);

enum class EHostOperation
{
    None, // no argument at all (for example a command line of blanks)
    ForceCrash,
    Start,
    Stop,
    Uninstall,
    Install,
    Unknown,
};

// The first argument, compared exactly and with case.
EHostOperation ParseOperation(const FHostArguments& Arguments);

// "--lite-mode", "--optimize_for_size", "--max_old_space_size=128".
const std::vector<std::string>& DefaultServiceArguments();

// The start operation's service arguments: the defaults, the words of DevArguments (the value of
// "VyraH_DEV_TARGET_ARGUMENTS" when it is set), then every argument after "start".
std::vector<std::string> BuildStartArguments(const std::optional<std::string>& DevArguments,
                                             const FHostArguments& Arguments);

// Splits at blanks, tabs and line breaks; runs of them separate, and none makes an empty word.
std::vector<std::string> SplitWords(std::string_view Text);

// Encloses Arg in double quotes so that the standard Windows command-line split gives it back unchanged:
// a quote inside becomes \", and backslashes are doubled only where they precede a quote (an inner one
// or the closing one).
std::string QuoteArgument(std::string_view Arg);

// The switches the service passes from its start arguments to the main service, which runs as LocalSystem:
// "--forceCrash", "--vyraForceCrash", "--noSelfUpdate", "--noAutoShutdown" and "--tandEnv=<name>" with a
// name of 1 to 64 letters, digits, '.', '_' or '-'. Exact and with case.
bool IsPassableTargetSwitch(std::string_view Arg);

struct FTargetArgumentSelection
{
    // The main service's arguments: the three defaults, then the passable switches in their order.
    std::vector<std::string> Args;
    // The service arguments that were not passed on, in their order.
    std::vector<std::string> Dropped;
};

// Whoever may start the service chooses its start arguments (a direct start, or a recovery restart that
// gives none), so the service decides what the main service gets: always the defaults first, then only
// the passable switches among ServiceArgs after the first (the service name). The defaults given again (as
// the controller's start does) are not repeated; every other argument is dropped.
FTargetArgumentSelection SelectTargetArguments(const std::vector<std::string>& ServiceArgs);

// Arg for a log line: control characters as \xNN, and at most 200 characters of it followed by the length.
std::string PrintableArgument(std::string_view Arg);

// The target's command line: its own path quoted, then every argument of TargetArgs quoted, each followed by
// one blank. The target's argument vector thus starts with its program path and holds exactly TargetArgs.
std::string BuildTargetCommandLine(std::string_view TargetPath, const std::vector<std::string>& TargetArgs);

// The command line of the elevated copy: the same text with the marker appended (after closing a quote the
// text leaves open, so the marker stays an argument of its own).
std::string AppendElevationMarker(std::string_view CommandLine);
