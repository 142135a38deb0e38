#pragma once
// Owning holders for the host's system handles: one std::unique_ptr with a small deleter per kind.
// Every deleter keeps the thread's last-error value, so an error path may close handles before it reads it.

#include <windows.h>

#include <memory>
#include <type_traits>

namespace VyraHostWin
{
    template <auto CloseFn> struct TKeepLastError
    {
        template <class P> void operator()(P Handle) const
        {
            const DWORD LastError = GetLastError();
            CloseFn(Handle);
            SetLastError(LastError);
        }
    };

    // Null-invalid kernel handles: processes, threads, pipes (an anonymous pipe end is never
    // INVALID_HANDLE_VALUE on success).
    using FUniqueHandle = std::unique_ptr<void, TKeepLastError<&CloseHandle>>;
    using FUniqueServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, TKeepLastError<&CloseServiceHandle>>;
    // Memory from LocalAlloc, and what SetEntriesInAclW returns.
    using FUniqueLocal = std::unique_ptr<void, TKeepLastError<&LocalFree>>;
    // A SID from AllocateAndInitializeSid.
    using FUniqueSid = std::unique_ptr<void, TKeepLastError<&FreeSid>>;
} // namespace VyraHostWin
