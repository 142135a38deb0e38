/*
 * TUniqueHandle owns one handle value of whatever kind its traits describe. The traits supply the
 * kind's invalid value and its close call. The wrapper closes the held value at Reset, when
 * another value is move-assigned over it, and at destruction. Ownership moves only by move
 * construction or move assignment, and both leave the source holding the invalid value. Release
 * hands the raw value out and stops owning it. The aliases at the end pair each traits type with
 * the wrapper, so each handle kind is closed by its own call.
 */
#pragma once
// One owning wrapper for every Windows handle kind, with a small traits type per kind. Closing keeps the
// thread's last-error value, so an error path can close handles before it reads GetLastError.

#include <windows.h>

template <class TTraits> class TUniqueHandle
{
public:
    using FHandle = typename TTraits::FHandle;

    TUniqueHandle() = default;
    explicit TUniqueHandle(FHandle InHandle) : Handle(InHandle) {}
    TUniqueHandle(TUniqueHandle&& Other) noexcept : Handle(Other.Release()) {}
    TUniqueHandle& operator=(TUniqueHandle&& Other) noexcept
    {
        // A self-move returns at once. Without the check it would still keep the value, since
        // Release empties Handle before Reset looks at it.
        if (this != &Other)
            Reset(Other.Release());
        return *this;
    }
    TUniqueHandle(const TUniqueHandle&) = delete;
    TUniqueHandle& operator=(const TUniqueHandle&) = delete;
    ~TUniqueHandle() { Reset(); }

    bool Valid() const { return Handle != TTraits::Invalid(); }
    explicit operator bool() const { return Valid(); }
    FHandle Get() const { return Handle; }

    // With no argument this closes the held handle and leaves the wrapper empty. The old value is
    // closed before the new one is stored, so the wrapper never holds two at once.
    void Reset(FHandle NewHandle = TTraits::Invalid())
    {
        if (Valid())
        {
            const DWORD LastError = GetLastError();
            TTraits::Close(Handle);
            SetLastError(LastError);
        }
        Handle = NewHandle;
    }

    // The caller takes over closing the returned value. Dropping it would leave the handle open
    // with no owner, hence nodiscard.
    [[nodiscard]] FHandle Release()
    {
        const FHandle Out = Handle;
        Handle = TTraits::Invalid();
        return Out;
    }

private:
    // Starting at the kind's invalid value means a default-constructed or moved-from wrapper
    // closes nothing when it is destroyed.
    FHandle Handle = TTraits::Invalid();
};

// Null-invalid kernel handles: processes, threads, tokens.
struct FKernelHandleTraits
{
    using FHandle = HANDLE;
    static FHandle Invalid() { return nullptr; }
    static void Close(FHandle H) { CloseHandle(H); }
};
// INVALID_HANDLE_VALUE-invalid handles: files and Toolhelp snapshots.
struct FFileHandleTraits
{
    using FHandle = HANDLE;
    static FHandle Invalid() { return INVALID_HANDLE_VALUE; }
    static void Close(FHandle H) { CloseHandle(H); }
};
// Search handles must be closed with FindClose rather than CloseHandle, so they need their own
// traits even though they share the invalid value of files.
struct FFindHandleTraits
{
    using FHandle = HANDLE;
    static FHandle Invalid() { return INVALID_HANDLE_VALUE; }
    static void Close(FHandle H) { FindClose(H); }
};
struct FGlobalMemTraits
{
    using FHandle = HGLOBAL;
    static FHandle Invalid() { return nullptr; }
    static void Close(FHandle H) { GlobalFree(H); }
};

// Handles of the service manager and of single services alike; CloseServiceHandle closes both.
struct FServiceHandleTraits
{
    using FHandle = SC_HANDLE;
    static FHandle Invalid() { return nullptr; }
    static void Close(FHandle H) { CloseServiceHandle(H); }
};
struct FRegKeyTraits
{
    using FHandle = HKEY;
    static FHandle Invalid() { return nullptr; }
    static void Close(FHandle H) { RegCloseKey(H); }
};
// Memory from LocalAlloc and the calls that return it.
struct FLocalMemTraits
{
    using FHandle = HLOCAL;
    static FHandle Invalid() { return nullptr; }
    static void Close(FHandle H) { LocalFree(H); }
};

// A SID from AllocateAndInitializeSid.
struct FSidTraits
{
    using FHandle = PSID;
    static FHandle Invalid() { return nullptr; }
    static void Close(FHandle H) { FreeSid(H); }
};

using FUniqueKernelHandle = TUniqueHandle<FKernelHandleTraits>;
using FUniqueFileHandle = TUniqueHandle<FFileHandleTraits>;
using FUniqueFindHandle = TUniqueHandle<FFindHandleTraits>;
using FUniqueGlobalMem = TUniqueHandle<FGlobalMemTraits>;
using FUniqueServiceHandle = TUniqueHandle<FServiceHandleTraits>;
using FUniqueRegKey = TUniqueHandle<FRegKeyTraits>;
using FUniqueLocalMem = TUniqueHandle<FLocalMemTraits>;
using FUniqueSid = TUniqueHandle<FSidTraits>;
