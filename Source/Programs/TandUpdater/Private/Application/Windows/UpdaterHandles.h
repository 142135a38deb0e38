#pragma once
// Owning wrappers for the handle kinds the updater uses. Closing keeps the thread's last-error value, so
// an error path may close handles before it reads GetLastError.

#include <windows.h>

template <class TTraits> class TOwned
{
public:
    using FHandle = typename TTraits::FHandle;

    TOwned() = default;
    explicit TOwned(FHandle InHandle) : Handle(InHandle) {}
    TOwned(TOwned&& Other) noexcept : Handle(Other.Release()) {}
    TOwned& operator=(TOwned&& Other) noexcept
    {
        if (this != &Other)
            Reset(Other.Release());
        return *this;
    }
    TOwned(const TOwned&) = delete;
    TOwned& operator=(const TOwned&) = delete;
    ~TOwned() { Reset(); }

    bool Valid() const { return Handle != TTraits::Invalid(); }
    FHandle Get() const { return Handle; }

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

    [[nodiscard]] FHandle Release()
    {
        const FHandle Out = Handle;
        Handle = TTraits::Invalid();
        return Out;
    }

private:
    FHandle Handle = TTraits::Invalid();
};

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
struct FKernelTraits
{
    using FHandle = HANDLE;
    static FHandle Invalid() { return nullptr; }
    static void Close(FHandle H) { CloseHandle(H); }
};
struct FFileTraits
{
    using FHandle = HANDLE;
    static FHandle Invalid() { return INVALID_HANDLE_VALUE; }
    static void Close(FHandle H) { CloseHandle(H); }
};
struct FLocalMemTraits
{
    using FHandle = HLOCAL;
    static FHandle Invalid() { return nullptr; }
    static void Close(FHandle H) { LocalFree(H); }
};

using FServiceHandle = TOwned<FServiceHandleTraits>;
using FRegKey = TOwned<FRegKeyTraits>;
using FKernelHandle = TOwned<FKernelTraits>;
using FFileHandleW = TOwned<FFileTraits>;
using FLocalMem = TOwned<FLocalMemTraits>;
