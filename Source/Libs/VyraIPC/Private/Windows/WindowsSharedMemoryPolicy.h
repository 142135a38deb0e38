#pragma once

#include <cstdint>
#include <utility>

#include "VyraIPC/IPCError.h"

class FIPCPermissions;

// The thin Win32 layer under the shared-memory channel. Every call here translates the OS's way of
// signalling failure (FALSE, NULL, a handle plus ERROR_ALREADY_EXISTS, a wait result) in one place,
// logs it with its fixed line number and maps the Win32 code to an EIPCError, so the ring logic
// above reads straight and does not include windows.h. Handles and views travel as void*.
namespace VyraIPC::Win
{
    // Owns one OS resource of the kind named by TTraits (TTraits::Close releases it). Move-only;
    // closing preserves the thread's last error, so a failure path can still report it.
    template <typename TTraits>
    class TUniqueAny
    {
    public:
        TUniqueAny() = default;
        explicit TUniqueAny(void* InValue) : Value(InValue) {}
        ~TUniqueAny() { reset(); }
        TUniqueAny(TUniqueAny&& Other) noexcept : Value(Other.release()) {}
        TUniqueAny& operator=(TUniqueAny&& Other) noexcept
        {
            if (this != &Other)
            {
                reset(Other.release());
            }
            return *this;
        }
        TUniqueAny(const TUniqueAny&) = delete;
        TUniqueAny& operator=(const TUniqueAny&) = delete;

        void* get() const { return Value; }
        explicit operator bool() const { return Value != nullptr; }

        void reset(void* NewValue = nullptr)
        {
            if (Value != nullptr)
            {
                TTraits::Close(Value);
            }
            Value = NewValue;
        }

        // Hands the resource to the caller, who now owns it.
        [[nodiscard]] void* release() { return std::exchange(Value, nullptr); }

        // For out-parameters of OS calls: releases what is held and returns the slot to fill.
        void** put()
        {
            reset();
            return &Value;
        }

    private:
        void* Value = nullptr;
    };

    // Each Close keeps GetLastError as it was.
    struct FKernelHandleTraits { static void Close(void* Handle) noexcept; };  // CloseHandle
    struct FLocalMemoryTraits { static void Close(void* Block) noexcept; };    // LocalFree
    struct FAllocatedSidTraits { static void Close(void* Sid) noexcept; };     // FreeSid

    using FUniqueHandle = TUniqueAny<FKernelHandleTraits>;
    using FUniqueLocal = TUniqueAny<FLocalMemoryTraits>;
    using FUniqueAllocatedSid = TUniqueAny<FAllocatedSidTraits>;
} // namespace VyraIPC::Win

namespace VyraIPC
{
    struct FTimeout;

    // Outcome of waiting for a channel's lock mutex.
    enum class EWaitResult
    {
        Acquired,  // the calling thread now owns the lock
        Abandoned, // the calling thread now owns the lock; its previous owner ended without releasing it
        Failed,    // not acquired (time-out or error); the error has been logged and mapped
    };

    class FWindowsSharedMemoryPolicy
    {
    public:
        // CreateMutexA, not initially owned. Succeeds only when the mutex is new; an existing one is
        // closed again and reported as MutexCollision. SecurityAttributes may be null.
        static bool CreateNamedMutex(const char* Name, void* SecurityAttributes, void*& OutMutex, EIPCError& OutError);

        // OpenMutexA with SYNCHRONIZE, not inheritable.
        static bool OpenNamedMutex(const char* Name, void*& OutMutex, EIPCError& OutError);

        // Whether a mutex of that name exists right now (opened and closed again at once). A failed
        // open is logged like any other.
        static bool MutexExists(const char* Name);

        // CreateFileMappingA over the page file, PAGE_READWRITE, of TotalSize bytes. A mapping that
        // exists already is closed again and reported as MutexCollision.
        static bool CreateMapping(const char* Name, std::uint64_t TotalSize, void* SecurityAttributes, void*& OutMapping,
                                  EIPCError& OutError);

        // OpenFileMappingA with FILE_MAP_ALL_ACCESS, not inheritable.
        static bool OpenMapping(const char* Name, void*& OutMapping, EIPCError& OutError);

        // MapViewOfFile of the whole mapping with FILE_MAP_ALL_ACCESS. OutViewSize is the number of
        // bytes that are really accessible from the view (whole pages).
        static bool MapView(void* Mapping, unsigned char*& OutView, std::uint64_t& OutViewSize, EIPCError& OutError);

        // Releases; failures are logged and otherwise ignored.
        static void UnmapView(void* View);
        static void CloseMapping(void* Mapping);
        static void CloseMutex(void* Mutex);

        // WaitForSingleObject on a lock mutex. A plain time-out reports the thread's last error, which
        // is cleared before the wait so that contention always reads as Unknown.
        static EWaitResult WaitMutex(void* Mutex, const FTimeout& Timeout, EIPCError& OutError);

        static bool ReleaseMutex(void* Mutex, EIPCError& OutError);

        // The SECURITY_ATTRIBUTES to pass to a creating call: null without a permission set; with one,
        // the set first builds its descriptor if it has not yet done so (a failed build is logged by
        // the set and leaves its attributes empty, which gives the default security).
        static void* AcquireSecurityAttributes(FIPCPermissions* Permissions);
    };
} // namespace VyraIPC
