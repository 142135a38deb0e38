// Helper program of the channel and permission tests: the second process.
//   ChannelTestPeer create <name> <total size> <payload bytes> <ready event> <go event>
//       creates the channel, writes bytes 1, 2, 3, ..., signals ready, waits for go, exits 0
//   ChannelTestPeer holdlock <name>   takes the channel's lock mutex and exits holding it (exit 0)
//   ChannelTestPeer trylock <name>    exit 0 if the lock mutex can be taken at once, 1 if busy
//   ChannelTestPeer open <name>       opens the channel; exit code = the EIPCError value
// Exit codes 100 and above: the helper could not do its part.

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "SharedMemoryChannel.h"

using VyraIPC::FChannelTransaction;
using VyraIPC::FSharedMemoryChannel;

namespace
{
    int Create(const char* Name, std::uint64_t TotalSize, std::size_t PayloadSize, const char* Ready, const char* Go)
    {
        HANDLE ReadyEvent = ::OpenEventA(EVENT_MODIFY_STATE, FALSE, Ready);
        HANDLE GoEvent = ::OpenEventA(SYNCHRONIZE, FALSE, Go);
        if (ReadyEvent == nullptr || GoEvent == nullptr)
        {
            return 100;
        }
        FSharedMemoryChannel Channel;
        EIPCError Error = EIPCError::OK;
        if (!Channel.Create(Name, TotalSize, nullptr, Error))
        {
            return 110 + static_cast<int>(Error);
        }
        std::vector<unsigned char> Payload(PayloadSize);
        for (std::size_t Index = 0; Index < PayloadSize; ++Index)
        {
            Payload[Index] = static_cast<unsigned char>(Index + 1);
        }
        if (!Channel.Transact(
                VyraIPC::FTimeout{},
                [&](FChannelTransaction& T) { FSharedMemoryChannel::Write(T, Payload.data(), Payload.size()); }, Error))
        {
            return 140 + static_cast<int>(Error);
        }
        ::SetEvent(ReadyEvent);
        if (::WaitForSingleObject(GoEvent, 30000) != WAIT_OBJECT_0)
        {
            return 101;
        }
        // Exits with the channel still created: the process end must be what removes the liveness
        // mutex (the destructor would close it too, so leave without running it).
        ::ExitProcess(0);
    }

    int HoldLock(const char* Name)
    {
        const std::string LockName = std::string(Name) + "_Mtx";
        HANDLE Lock = ::OpenMutexA(SYNCHRONIZE, FALSE, LockName.c_str());
        if (Lock == nullptr || ::WaitForSingleObject(Lock, 10000) != WAIT_OBJECT_0)
        {
            return 100;
        }
        // Ends owning the mutex: the next waiter finds it abandoned.
        ::ExitProcess(0);
    }

    int TryLock(const char* Name)
    {
        const std::string LockName = std::string(Name) + "_Mtx";
        HANDLE Lock = ::OpenMutexA(SYNCHRONIZE, FALSE, LockName.c_str());
        if (Lock == nullptr)
        {
            return 100;
        }
        const DWORD Result = ::WaitForSingleObject(Lock, 0);
        if (Result == WAIT_OBJECT_0 || Result == WAIT_ABANDONED)
        {
            ::ReleaseMutex(Lock);
            ::CloseHandle(Lock);
            return Result == WAIT_OBJECT_0 ? 0 : 2;
        }
        ::CloseHandle(Lock);
        return 1;
    }

    int Open(const char* Name)
    {
        FSharedMemoryChannel Channel;
        EIPCError Error = EIPCError::OK;
        Channel.Open(Name, Error);
        return static_cast<int>(Error);
    }
} // namespace

int main(int Argc, char** Argv)
{
    if (Argc >= 7 && std::strcmp(Argv[1], "create") == 0)
    {
        return Create(Argv[2], std::strtoull(Argv[3], nullptr, 10), std::strtoul(Argv[4], nullptr, 10), Argv[5],
                      Argv[6]);
    }
    if (Argc >= 3 && std::strcmp(Argv[1], "holdlock") == 0)
    {
        return HoldLock(Argv[2]);
    }
    if (Argc >= 3 && std::strcmp(Argv[1], "trylock") == 0)
    {
        return TryLock(Argv[2]);
    }
    if (Argc >= 3 && std::strcmp(Argv[1], "open") == 0)
    {
        return Open(Argv[2]);
    }
    return 120;
}
