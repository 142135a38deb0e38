#pragma once
// The updater's rules that need no operating system: exit codes and the result file, the command-line
// text handling, the self-update command and the new-instance decoder. Text here is UTF-16 (wstring),
// as the command line and the process calls use it; nothing includes windows.h.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "VyraCommon/CommandLine.h"

class ILogger;

enum class EUpdaterExitCode : int32_t
{
    Success = 0,
    TaskKill = 1,
    Crash = 2,
    ServiceNotInstalled = 3,
    ServiceNotInstalledProperly = 4,
    ServiceDispatchFailed = 5,
    UninstallServiceFailed = 6,
    InstallServiceFailed = 7,
    StartServiceFailed = 8,
    StopServiceFailed = 9,
    ElevationFailed = 10,
    ServiceQueryFailed = 11,
    InvalidOperation = 12,
};

// The code's text ("Success", "TaskKill", ...); "Invalid" for a value outside the table.
const char* UpdaterExitCodeText(int32_t Code);

// "ReturnCode=<code>\nReturnError=<text>\n".
std::string MakeResultFileText(int32_t Code);

// Removes every "-Log" (with case) that stands as a whole word: delimited by blanks, tabs or the ends of
// the text and outside double quotes. "-LogCmds=x", "C:\-Log\a" and a quoted "a -Log b" stay intact.
// Returns whether one was removed; the text is then trimmed of blanks and tabs at both ends.
bool RemoveLogSwitch(std::wstring& Text);

enum class EUpdaterOperation
{
    None, // no argument names an operation
    ForceCrash,
    Start,
    Stop,
    Uninstall,
    Install,
    Reinstall,
    FixConfig,
    QueryInstallation,
};

struct FOperationRequest
{
    EUpdaterOperation Operation = EUpdaterOperation::None;
    std::vector<std::wstring> StartArguments; // every argument after "start"
    bool bStrict = false;                     // "queryinstallation strict"
};

// Examines the arguments from the first on (without case) and takes the first that names an operation.
FOperationRequest SelectOperation(const std::vector<std::wstring>& Args);

// ASCII-only case-insensitive comparisons (the operation words and switches are ASCII).
bool EqualsNoCase(std::wstring_view A, std::wstring_view B);
bool StartsWithNoCase(std::wstring_view Text, std::wstring_view Prefix);

// Each argument preceded by one blank, quoted only where it needs it (EQuoting::WhenNeeded), so plain
// arguments stay as given.
std::wstring JoinArguments(const std::vector<std::wstring>& Args);

// "-Commandlet=selfupdateinstall -RanAsService" followed by the joined service arguments.
std::wstring MakeSelfUpdateCommand(const std::vector<std::wstring>& ServiceArgs);

// The longest self-update command: what a 5,000-unit command line (its NUL included) leaves after a quoted
// executable path of up to 260 units and the blank after it.
inline constexpr size_t MaxSelfUpdateCommandUnits = 5000 - 1 - (260 + 2 + 1);

// Any user may start the service, which runs the launcher's commandlet as LocalSystem with the start
// arguments. The launcher's switches are its own, so every argument is passed on (quoted where needed),
// but none may hold a control character (U+0000-U+001F, U+007F-U+009F) and the whole self-update command
// must fit MaxSelfUpdateCommandUnits. Returns why the arguments are refused, or empty text when they pass.
std::string RefuseCommandletArguments(const std::vector<std::wstring>& ServiceArgs);

// The controller splits "-newinstancecommand=<encoded>" (prefix without case, the last one counts) off
// the start arguments; the rest go to the service.
struct FStartArguments
{
    std::vector<std::wstring> ServiceArguments;
    bool bHasNewInstanceCommand = false;
    std::wstring EncodedNewInstanceCommand;
};
FStartArguments SplitStartArguments(const std::vector<std::wstring>& Args);

// Decodes Base64 (RFC 4648 alphabet) in which '$' stands for the padding '=': trailing '$' are dropped,
// each byte becomes one UTF-16 unit of the same value (Latin-1). On failure logs the reason (level 1),
// returns false and leaves Decoded empty, so a partly decoded text never escapes.
bool NewInstanceDecode(ILogger& Logger, std::wstring_view Encoded, std::wstring& Decoded);
