#pragma once

#include <cstdint>
#include <sstream>
#include <string_view>

#include "VyraIPC/IPCError.h"

// Internal composition of VyraIPC's log lines. Every line is built only when a logging function is
// set; callers pass pieces, never a finished string, so a silent library allocates nothing.
namespace VyraIPC::Log
{
    using FLoggingFunction = FVyraIPCLogging::FLoggingFunction;

    FLoggingFunction GetLoggingFunction();

    inline bool IsEnabled() { return GetLoggingFunction() != nullptr; }

    // Maps a Win32 error code (as from GetLastError) to the library's error.
    EIPCError FromWin32(std::uint32_t Win32Error);

    // An OS-layer line: "Line:" Number Text ErrorCode [" Channel Name: " Name].
    // Name may be null (no name part).
    void OsError(int Number, std::string_view Text, std::uint32_t ErrorCode, const char* Name = nullptr) noexcept;

    // An OS-layer line that carries no error code: "Line:" Number Text.
    void OsNote(int Number, std::string_view Text) noexcept;

    // A free-form line from narrow pieces, each widened character by character. Like every line, it is
    // dropped when it cannot be composed or the hook throws: logging never throws.
    template <typename... TPieces>
    void Line(const TPieces&... Pieces) noexcept;

    // Appends a narrow text to a wide stream, one character at a time (no code-page conversion: the
    // names that reach the log are the same bytes that named the kernel objects).
    void Widen(std::wostringstream& Out, std::string_view Text);

    void Emit(const std::wostringstream& Out);
} // namespace VyraIPC::Log

namespace VyraIPC::Log::Detail
{
    inline void Put(std::wostringstream& Out, std::string_view Text) { Widen(Out, Text); }
    inline void Put(std::wostringstream& Out, const char* Text) { Widen(Out, Text ? std::string_view(Text) : std::string_view()); }
    inline void Put(std::wostringstream& Out, EIPCError Error) { Widen(Out, LexToString(Error)); }
    inline void Put(std::wostringstream& Out, std::uint32_t Number) { Out << Number; }
    inline void Put(std::wostringstream& Out, int Number) { Out << Number; }
    inline void Put(std::wostringstream& Out, std::uint64_t Number) { Out << Number; }
} // namespace VyraIPC::Log::Detail

template <typename... TPieces>
void VyraIPC::Log::Line(const TPieces&... Pieces) noexcept
{
    if (!IsEnabled())
    {
        return;
    }
    try
    {
        std::wostringstream Out;
        (Detail::Put(Out, Pieces), ...);
        Emit(Out);
    }
    catch (...)
    {
    }
}
