/*
 * Implements the Win32 calls under the shared-memory channel: named mutexes for the lock, a
 * mapping backed by the page file for the ring, and views onto that mapping. Each method turns the
 * OS's way of signalling failure into a bool or EWaitResult plus an EIPCError, logging through
 * Fail or Log::OsError with a fixed line number and, where there is one, the object name. The
 * creating calls succeed only for objects that did not exist before, while the open calls pick up
 * objects a peer created. Handles leave their RAII holders only on success, through release, and
 * the caller frees them later with UnmapView, CloseMapping and CloseMutex.
 */
#include "Windows/WindowsSharedMemoryPolicy.h"

#include <windows.h>

#include "IPCLog.h"
#include "SharedMemoryChannel.h"
#include "Windows/WindowsSecurityAttributes.h"

namespace
{
    // Each message starts with a space, and one text can serve several calls; GCloseHandleText
    // serves both CloseMapping and CloseMutex.
    constexpr std::string_view GOpenFileMappingText = " FWindowsSharedMemoryPolicy OpenFileMappingA ErrorCode: ";
    constexpr std::string_view GCreateFileMappingText = " FWindowsSharedMemoryPolicy CreateFileMappingA ErrorCode: ";
    constexpr std::string_view GCloseHandleText = " FWindowsSharedMemoryPolicy CloseHandle ErrorCode: ";
    constexpr std::string_view GMapViewText = " FWindowsSharedMemoryPolicy MapViewOfFile ErrorCode: ";
    constexpr std::string_view GUnmapViewText = " FWindowsSharedMemoryPolicy UnmapViewOfFile ErrorCode: ";
    constexpr std::string_view GOpenMutexText = " FWindowsSharedMemoryPolicy OpenMutexA ErrorCode: ";
    constexpr std::string_view GCreateMutexText = " FWindowsSharedMemoryPolicy CreateMutexA ErrorCode: ";
    constexpr std::string_view GWaitText = " FWindowsSharedMemoryPolicy WaitForSingleObject ErrorCode: ";
    constexpr std::string_view GReleaseMutexText = " FWindowsSharedMemoryPolicy ReleaseMutex ErrorCode: ";

    // Logs an OS failure and maps its code.
    EIPCError Fail(int Line, std::string_view Text, DWORD Code, const char* Name = nullptr)
    {
        VyraIPC::Log::OsError(Line, Text, Code, Name);
        // The result is whatever Log::FromWin32 maps the code to. Name stays null for calls that
        // have no named object, such as MapView and WaitMutex.
        return VyraIPC::Log::FromWin32(Code);
    }
} // namespace

namespace VyraIPC::Win
{
    // The last error is saved and restored, so a GetLastError read after a holder is destroyed
    // still sees the code of the failing call. A failed CloseHandle is ignored here.
    void FKernelHandleTraits::Close(void* Handle) noexcept
    {
        const DWORD LastError = ::GetLastError();
        ::CloseHandle(Handle);
        ::SetLastError(LastError);
    }

    void FLocalMemoryTraits::Close(void* Block) noexcept
    {
        const DWORD LastError = ::GetLastError();
        ::LocalFree(Block);
        ::SetLastError(LastError);
    }

    void FAllocatedSidTraits::Close(void* Sid) noexcept
    {
        const DWORD LastError = ::GetLastError();
        ::FreeSid(Sid);
        ::SetLastError(LastError);
    }
} // namespace VyraIPC::Win

namespace VyraIPC
{
    bool FWindowsSharedMemoryPolicy::CreateNamedMutex(const char* Name, void* SecurityAttributes, void*& OutMutex,
                                                 EIPCError& OutError)
    {
        // OutMutex stays null on every failure path.
        OutMutex = nullptr;
        // A new object leaves 0 here; only ERROR_ALREADY_EXISTS tells an existing one apart.
        ::SetLastError(ERROR_SUCCESS);
        // FALSE means the creator does not hold the lock on return; it must wait on the mutex like
        // any peer.
        Win::FUniqueHandle Mutex(::CreateMutexA(static_cast<SECURITY_ATTRIBUTES*>(SecurityAttributes), FALSE, Name));
        const DWORD Code = ::GetLastError();
        // An existing mutex returns a valid handle with ERROR_ALREADY_EXISTS; both that case and a
        // null handle fail, and Mutex closes the handle on return.
        if (!Mutex || Code != ERROR_SUCCESS)
        {
            OutError = Fail(164, GCreateMutexText, Code, Name);
            return false;
        }
        // From here the caller owns the handle and closes it with CloseMutex.
        OutMutex = Mutex.release();
        OutError = EIPCError::OK;
        return true;
    }

    bool FWindowsSharedMemoryPolicy::OpenNamedMutex(const char* Name, void*& OutMutex, EIPCError& OutError)
    {
        // Opens with SYNCHRONIZE only and no inheritance, and returns the raw handle for the
        // caller to close.
        OutMutex = ::OpenMutexA(SYNCHRONIZE, FALSE, Name);
        if (OutMutex == nullptr)
        {
            OutError = Fail(143, GOpenMutexText, ::GetLastError(), Name);
            return false;
        }
        OutError = EIPCError::OK;
        return true;
    }

    bool FWindowsSharedMemoryPolicy::MutexExists(const char* Name)
    {
        void* Mutex = nullptr;
        EIPCError Error = EIPCError::OK;
        // The open's error is discarded, but a failed open has still been logged by
        // OpenNamedMutex.
        if (!OpenNamedMutex(Name, Mutex, Error))
        {
            return false;
        }
        CloseMutex(Mutex);
        return true;
    }

    bool FWindowsSharedMemoryPolicy::CreateMapping(const char* Name, std::uint64_t TotalSize, void* SecurityAttributes,
                                                   void*& OutMapping, EIPCError& OutError)
    {
        OutMapping = nullptr;
        ::SetLastError(ERROR_SUCCESS);
        // The 64-bit size is split into two DWORDs: for example, 0x100002000 bytes passes high 1
        // and low 0x2000.
        Win::FUniqueHandle Mapping(::CreateFileMappingA(INVALID_HANDLE_VALUE,
                                                        static_cast<SECURITY_ATTRIBUTES*>(SecurityAttributes),
                                                        PAGE_READWRITE, static_cast<DWORD>(TotalSize >> 32),
                                                        static_cast<DWORD>(TotalSize & 0xFFFFFFFFu), Name));
        // The code is read right after the call, because a non-null handle may still carry
        // ERROR_ALREADY_EXISTS.
        const DWORD Code = ::GetLastError();
        if (!Mapping)
        {
            OutError = Fail(66, GCreateFileMappingText, Code, Name);
            return false;
        }
        if (Code == ERROR_ALREADY_EXISTS)
        {
            // Someone else's mapping: never write a header into it. The handle closes on return.
            VyraIPC::Log::OsError(73, GCreateFileMappingText, Code, Name);
            OutError = EIPCError::MutexCollision;
            return false;
        }
        // The caller owns the handle from here and closes it with CloseMapping.
        OutMapping = Mapping.release();
        OutError = EIPCError::OK;
        return true;
    }

    bool FWindowsSharedMemoryPolicy::OpenMapping(const char* Name, void*& OutMapping, EIPCError& OutError)
    {
        OutMapping = ::OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, Name);
        if (OutMapping == nullptr)
        {
            OutError = Fail(41, GOpenFileMappingText, ::GetLastError(), Name);
            return false;
        }
        OutError = EIPCError::OK;
        return true;
    }

    bool FWindowsSharedMemoryPolicy::MapView(void* Mapping, unsigned char*& OutView, std::uint64_t& OutViewSize,
                                             EIPCError& OutError)
    {
        OutViewSize = 0;
        // An offset of zero and a length of zero map the whole mapping, from its start to its end.
        OutView = static_cast<unsigned char*>(::MapViewOfFile(Mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        if (OutView == nullptr)
        {
            OutError = Fail(109, GMapViewText, ::GetLastError());
            return false;
        }
        MEMORY_BASIC_INFORMATION Info{};
        // RegionSize counts whole pages, so a 5000-byte mapping with 4096-byte pages reports 8192.
        // If VirtualQuery fails, the size stays 0 and the call still succeeds.
        if (::VirtualQuery(OutView, &Info, sizeof(Info)) == sizeof(Info))
        {
            OutViewSize = Info.RegionSize;
        }
        OutError = EIPCError::OK;
        return true;
    }

    void FWindowsSharedMemoryPolicy::UnmapView(void* View)
    {
        // Failures are only logged, because teardown has no caller to report them to.
        if (!::UnmapViewOfFile(View))
        {
            VyraIPC::Log::OsError(126, GUnmapViewText, ::GetLastError());
        }
    }

    void FWindowsSharedMemoryPolicy::CloseMapping(void* Mapping)
    {
        if (!::CloseHandle(Mapping))
        {
            VyraIPC::Log::OsError(93, GCloseHandleText, ::GetLastError());
        }
    }

    void FWindowsSharedMemoryPolicy::CloseMutex(void* Mutex)
    {
        if (!::CloseHandle(Mutex))
        {
            VyraIPC::Log::OsError(179, GCloseHandleText, ::GetLastError());
        }
    }

    EWaitResult FWindowsSharedMemoryPolicy::WaitMutex(void* Mutex, const FTimeout& Timeout, EIPCError& OutError)
    {
        // A time-out does not set the last error; without this a stale code from an unrelated call
        // would be reported as the reason the lock was busy.
        ::SetLastError(ERROR_SUCCESS);
        // A finite Timeout waits Timeout.Milliseconds, and a bInfinite Timeout waits without
        // limit.
        const DWORD Result = ::WaitForSingleObject(Mutex, Timeout.bInfinite ? INFINITE : Timeout.Milliseconds);
        if (Result == WAIT_OBJECT_0)
        {
            OutError = EIPCError::OK;
            return EWaitResult::Acquired;
        }
        // Ownership is granted here as well, but the owner that ended may have left the shared
        // data half-written.
        if (Result == WAIT_ABANDONED)
        {
            OutError = EIPCError::OK;
            return EWaitResult::Abandoned;
        }
        // WAIT_TIMEOUT and WAIT_FAILED both end here; for a time-out, GetLastError still reads the
        // ERROR_SUCCESS set before the wait.
        OutError = Fail(199, GWaitText, ::GetLastError());
        return EWaitResult::Failed;
    }

    bool FWindowsSharedMemoryPolicy::ReleaseMutex(void* Mutex, EIPCError& OutError)
    {
        // ReleaseMutex fails when the calling thread does not own the mutex.
        if (!::ReleaseMutex(Mutex))
        {
            OutError = Fail(214, GReleaseMutexText, ::GetLastError());
            return false;
        }
        OutError = EIPCError::OK;
        return true;
    }

    void* FWindowsSharedMemoryPolicy::AcquireSecurityAttributes(FIPCPermissions* Permissions)
    {
        // With no permission set, the result is null, so the creating call gets the default
        // security.
        if (Permissions == nullptr)
        {
            return nullptr;
        }
        return FPermissionsAccess::AcquireSecurityAttributes(*Permissions);
    }
} // namespace VyraIPC
