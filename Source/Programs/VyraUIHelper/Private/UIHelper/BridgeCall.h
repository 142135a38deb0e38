#pragma once

// Calls from the page's script interface arrive as one JSON text per call:
//   {"m": <function or message name>, "id": <32 hex digits, promise calls only>, "a": [arguments...]}
// written by the script the helper injects into every context. The page's own code reaches the same
// channel only through that script, but the text still comes from a renderer and is checked here as
// outside input: bounded in size, parsed strictly, every argument checked against its function's rules.

#include <cstdint>
#include <string>
#include <string_view>

enum class EBridgeCallKind
{
    SetExitCode,
    StartWindowDrag,
    StopWindowDrag,
    HideWindow,
    MaximizeWindow,
    RestoreWindow,
    OnClosingHandled, // the page's onClosing has run (or was missing); the page may go
    OnClosingResult,  // how the onClosing call went, for the log
};

enum class EClosingResult
{
    Called,
    Threw,
    Missing,
};

struct FBridgeCall
{
    EBridgeCallKind Kind = EBridgeCallKind::StopWindowDrag;
    std::string Name;      // the name as the page gave it (logged; see SanitizeForLog)
    std::string Id;        // promise calls: 32 upper-case hex digits
    std::int32_t Code = 0; // SetExitCode
    std::int32_t X = 0;    // StartWindowDrag, truncated and clamped to +-32767
    std::int32_t Y = 0;
    EClosingResult Closing = EClosingResult::Called;
    std::string ClosingError;
};

enum class EBridgeDecode
{
    Ok,
    TooLarge,   // over MaxBridgeText bytes: not even parsed
    Malformed,  // not a JSON object with a string "m"
    NotHandled, // a name that is not served, or arguments that break its rules (Name is set)
};

inline constexpr size_t MaxBridgeText = 4096;
// Exit codes a page may set: 0..INT32_MAX except this one, which reads as "still running".
inline constexpr std::int32_t StillActiveCode = 259;

EBridgeDecode DecodeBridgeCall(std::string_view Text, FBridgeCall& Call);

// 32 hex digits with none of the four 8-digit groups all zero.
bool IsValidCallId(std::string_view Id);

// Page text made safe for one log line: control characters become '?', at most MaxChars characters.
std::string SanitizeForLog(std::string_view Text, size_t MaxChars = 200);
