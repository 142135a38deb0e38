#pragma once
// The platform layer: the library's only contact with the operating system. Text is UTF-8 throughout and
// converted at the Windows call. Every failed system call becomes a platform error (MakePlatformError) with
// the call's name in "fn" and its inputs as context; nothing here logs. Each program creates one instance
// of each service at start-up; the services may be called from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "VyraCommon/Res.h"

struct _EXCEPTION_POINTERS;

// A system file handle. Valid when neither null nor the invalid-handle value.
struct FFileHandle
{
    uint64_t Handle = 0;
    bool bOwned = false;
};
bool ValidHandle(const FFileHandle& Handle);

// Last write time is in 100-ns ticks since 0001-01-01 UTC.
struct FFileInfo
{
    uint64_t Size = 0;
    uint64_t LastWriteTime = 0;
    uint64_t Flags = 0;
};

namespace EFileFlags
{
    inline constexpr uint64_t Directory = 1;
    inline constexpr uint64_t SymLink = 2;
} // namespace EFileFlags

// Creation disposition of IFileSystem::Open; any other value reaches the system as 0 and fails there.
namespace EOpenMode
{
    inline constexpr uint32_t CreateNew = 1;
    inline constexpr uint32_t CreateAlways = 2;
    inline constexpr uint32_t OpenAlways = 3;
    inline constexpr uint32_t OpenExisting = 4;
} // namespace EOpenMode

namespace EAccess
{
    inline constexpr uint32_t Read = 1;
    inline constexpr uint32_t Write = 2;
} // namespace EAccess

namespace EShare
{
    inline constexpr uint32_t Read = 1;
    inline constexpr uint32_t Write = 2;
} // namespace EShare

namespace ETokenFlags
{
    inline constexpr uint32_t LocalSystem = 1;
    inline constexpr uint32_t Elevated = 2;
} // namespace ETokenFlags

struct FProcessHandle
{
    uint64_t Handle = 0;
    bool bOwned = false;
};

// Ticks between 0001-01-01 and 1601-01-01, the Windows file-time epoch.
inline constexpr uint64_t FileTimeEpochTicks = 504911232000000000ull;
// A WaitForExit time-out that never expires.
inline constexpr uint64_t WaitForever = ~0ull;

class IDebug
{
public:
    virtual ~IDebug() = default;
    virtual bool IsDebuggerAttached() = 0;
    // Converts to UTF-16 and hands the text to the debugger output.
    virtual void OutputDebugText(std::string_view Text) = 0;
    virtual void DebugBreakHere() = 0;
};

class IFileSystem
{
public:
    // Called for each entry with its full path and information; returning false stops the enumeration.
    using FEntryFn = std::function<bool(const std::string& Path, const FFileInfo& Info)>;

    virtual ~IFileSystem() = default;
    // Opens or creates a file (normal attributes). The returned handle is owned by the caller (Close).
    virtual TRes<FFileHandle> Open(std::string_view Path, uint32_t Mode, uint32_t AccessFlags, uint32_t ShareFlags) = 0;
    // Reads exactly Len bytes; fewer is the error ("plat", 4).
    virtual TRes<void> Read(const FFileHandle& Handle, void* Ptr, uint64_t Len) = 0;
    // Writes exactly Len bytes at the current position; fewer is the error ("plat", 5).
    virtual TRes<void> Write(const FFileHandle& Handle, const void* Ptr, uint64_t Len) = 0;
    // Closes an owned handle and resets the record; does nothing for one not owned.
    virtual void Close(FFileHandle& Handle) = 0;
    // Enumerates one directory level, "." and ".." excluded.
    virtual TRes<void> ForEachEntry(std::string_view Directory, const FEntryFn& Fn) = 0;
    virtual TRes<FFileInfo> Stat(std::string_view Path) = 0;
    virtual TRes<std::string> CurrentDirectory() = 0;
    // Creates every missing level of a normalised absolute path (no leading '\', no empty component).
    // A level that cannot be created does not stop the walk; the result is an error only when the whole
    // path could not be created and does not exist as a directory afterwards.
    virtual TRes<void> CreateDirectories(std::string_view Path) = 0;
    virtual TRes<void> Copy(std::string_view Src, std::string_view Dst) = 0;
    virtual TRes<void> Move(std::string_view Src, std::string_view Dst) = 0;
    virtual TRes<void> Delete(std::string_view Path) = 0;
    virtual TRes<void> RemoveDir(std::string_view Path) = 0;
};

class ISystemInfo
{
public:
    using FExceptionFn = std::function<void(_EXCEPTION_POINTERS* ExceptionInfo)>;

    virtual ~ISystemInfo() = default;
    // "Windows" for a 32-bit process on 64-bit Windows, otherwise (or when unknown) "Win32". Cached.
    virtual std::string PlatformName() = 0;
    // ETokenFlags bits of the process token.
    virtual TRes<uint32_t> TokenFlags() = 0;
    // ProgramData\Tand\Vyra for an elevated process, LocalAppData\Tand\Vyra otherwise.
    virtual TRes<std::string> UserDataRoot() = 0;
    // Full, normalised path of the running executable.
    virtual TRes<std::string> ExePath() = 0;
    // Installs the top-level unhandled-exception filter; it calls Fn and lets the handler search continue.
    // An empty Fn clears the callable (do so before whatever it reaches is destroyed); the filter stays.
    virtual void SetUnhandledExceptionCallback(FExceptionFn Fn) = 0;
};

class IProcesses
{
public:
    virtual ~IProcesses() = default;
    // Starts Path with CommandLine (the caller's standard handles, no inheritance); the handle is owned.
    virtual TRes<FProcessHandle> Create(std::string_view Path, std::string_view CommandLine) = 0;
    // Starts Path through the shell's "runas" verb (elevation prompt); the handle is owned.
    virtual TRes<FProcessHandle> CreateElevated(std::string_view Path, std::string_view CommandLine) = 0;
    virtual void Close(FProcessHandle& Process) = 0;
    // Waits up to TimeoutTicks (100 ns units; WaitForever) and returns the exit code. A time-out is an error.
    virtual TRes<uint32_t> WaitForExit(const FProcessHandle& Process, uint64_t TimeoutTicks) = 0;
    // Ends the first running process whose executable name equals ExeName (with case), with exit code 1.
    virtual TRes<void> TerminateByName(std::string_view ExeName) = 0;
    virtual TRes<uint32_t> ProcessId(const FProcessHandle& Process) = 0;
};

std::unique_ptr<IDebug> CreateWindowsDebug();
std::unique_ptr<IFileSystem> CreateWindowsFileSystem();
std::unique_ptr<ISystemInfo> CreateWindowsSystemInfo();
std::unique_ptr<IProcesses> CreateWindowsProcesses();
