/*
 * Converts EIPCError values to and from their names, maps a few Win32 error codes to EIPCError,
 * and composes the library's OS-layer log lines. One process-wide logging hook is stored here:
 * SetLoggingFunction writes it, and IsEnabled and Emit read it, so when no hook is set every line
 * returns before it allocates anything.
 */
#include "VyraIPC/IPCError.h"

#include <array>
#include <cstring>

#include "IPCLog.h"

namespace
{
    // A name's position in this array is taken as its enum value by both lookups, so each entry
    // must sit at the same place as its enumerator.
    constexpr std::array<const char*, 19> GErrorNames = {
        "OK",
        "ArgumentError",
        "AccessDenied",
        "BufferTooSmall",
        "NameTooLong",
        "NameInvalid",
        "MutexCollision",
        "MutexNotFound",
        "MemoryNotInitialized",
        "SignatureMismatch",
        "WriteMemoryFull",
        "WriteBufferTooLong",
        "WriteSeekFailed",
        "ReadMemoryEmpty",
        "ReadMemoryLow",
        "ReadBufferTooLong",
        "ReadSeekFailed",
        "ServerClosed",
        "Unknown",
    };

    // ASCII-only case folding: error names are ASCII, and the C locale must not matter.
    char FoldCase(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C; }

    // Two strings match only if they also end together: "ok" matches "OK", but "OKAY" does not,
    // because the loop stops at the end of B while *A is still 'A'.
    bool EqualsIgnoreCase(const char* A, const char* B)
    {
        for (; *A && *B; ++A, ++B)
        {
            if (FoldCase(*A) != FoldCase(*B))
            {
                return false;
            }
        }
        return *A == *B;
    }

    // Running out of Text counts as a mismatch, so a Text shorter than Prefix returns false
    // without reading past its terminator.
    bool StartsWithIgnoreCase(const char* Text, const char* Prefix)
    {
        for (; *Prefix; ++Text, ++Prefix)
        {
            if (*Text == '\0' || FoldCase(*Text) != FoldCase(*Prefix))
            {
                return false;
            }
        }
        return true;
    }

    VyraIPC::Log::FLoggingFunction GLoggingFunction = nullptr;
} // namespace

const char* LexToString(EIPCError Error)
{
    const auto Index = static_cast<std::uint32_t>(Error);
    // A value outside the table yields "Unknown" instead of indexing past the array.
    return Index < GErrorNames.size() ? GErrorNames[Index] : "Unknown";
}

bool LexFromString(const char* Text, EIPCError& OutError)
{
    // OutError is set first, so every false return leaves it as Unknown.
    OutError = EIPCError::Unknown;
    if (Text == nullptr)
    {
        return false;
    }
    constexpr const char* Prefix = "EIPCError::";
    // The qualifier is optional and its case is ignored, so "eipcerror::accessdenied" finds index
    // 2, AccessDenied.
    if (StartsWithIgnoreCase(Text, Prefix))
    {
        Text += std::strlen(Prefix);
    }
    for (std::uint32_t Index = 0; Index < GErrorNames.size(); ++Index)
    {
        if (EqualsIgnoreCase(Text, GErrorNames[Index]))
        {
            OutError = static_cast<EIPCError>(Index);
            return true;
        }
    }
    return false;
}

void FVyraIPCLogging::SetLoggingFunction(FLoggingFunction Function)
{
    GLoggingFunction = Function;
}

namespace VyraIPC::Log
{
    FLoggingFunction GetLoggingFunction() { return GLoggingFunction; }

    EIPCError FromWin32(std::uint32_t Win32Error)
    {
        switch (Win32Error)
        {
        case 2: return EIPCError::MutexNotFound;     // ERROR_FILE_NOT_FOUND
        case 5: return EIPCError::AccessDenied;      // ERROR_ACCESS_DENIED
        case 123: return EIPCError::NameInvalid;     // ERROR_INVALID_NAME
        case 183: return EIPCError::MutexCollision;  // ERROR_ALREADY_EXISTS
        default: return EIPCError::Unknown;
        }
    }

    void Widen(std::wostringstream& Out, std::string_view Text)
    {
        for (const char C : Text)
        {
            // Going through unsigned char maps bytes 0x80 to 0xFF to the same code units, instead
            // of sign-extending them to negative values.
            Out.put(static_cast<wchar_t>(static_cast<unsigned char>(C)));
        }
    }

    void Emit(const std::wostringstream& Out)
    {
        // The hook is read once into a local, so the test and the call use the same function.
        if (const FLoggingFunction Function = GLoggingFunction)
        {
            const std::wstring Text = Out.str();
            Function(Text.c_str());
        }
    }

    // A line that cannot be composed (out of memory) or a hook that throws loses that line; nothing
    // is thrown to the caller, which may hold a channel's lock.
    void OsError(int Number, std::string_view Text, std::uint32_t ErrorCode, const char* Name) noexcept
    try
    {
        // This check comes before any allocation.
        if (!IsEnabled())
        {
            return;
        }
        std::wostringstream Out;
        // The pieces are written back to back, so Text must carry its own separators.
        Out << L"Line:" << Number;
        Widen(Out, Text);
        Out << ErrorCode;
        if (Name != nullptr)
        {
            Out << L" Channel Name: ";
            Widen(Out, Name);
        }
        Emit(Out);
    }
    catch (...)
    {
    }

    void OsNote(int Number, std::string_view Text) noexcept
    try
    {
        if (!IsEnabled())
        {
            return;
        }
        std::wostringstream Out;
        Out << L"Line:" << Number;
        Widen(Out, Text);
        Emit(Out);
    }
    catch (...)
    {
    }
} // namespace VyraIPC::Log
