// Helper program of the channel and permission tests: the second process.
//   ChannelTestPeer create <name> <total size> <payload bytes> <ready event> <go event>
//       creates the channel, writes bytes 1, 2, 3, ..., signals ready, waits for go, exits 0
//   ChannelTestPeer holdlock <name>   takes the channel's lock mutex and exits holding it (exit 0)
//   ChannelTestPeer trylock <name>    exit 0 if the lock mutex can be taken at once, 1 if busy
//   ChannelTestPeer open <name>       opens the channel; exit code = the EIPCError value
//   ChannelTestPeer torn <name> <kind> <steps>
//       takes ring <name>'s lock and makes one pass, then exits holding the lock after <steps> steps
//       (a number past the last step finishes and releases). kind:
//         peer-write / peer-read   the pass as a peer moves the positions: in the shared header,
//                                  step by step, writing a Hello frame (Id 99, Name "torn") or
//                                  reading the frame at the head
//         write / read             the same pass through this library's channel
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

    // ---- a pass as a peer makes it, straight on the shared memory -----------------------------
    // Header: 8 header size (u32), 12 total size, 20 read position, 28 write position (u64 each).
    class FPeerRing
    {
    public:
        explicit FPeerRing(const char* Name)
        {
            Mapping = ::OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, Name);
            Lock = ::OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, (std::string(Name) + "_Mtx").c_str());
            if (Mapping != nullptr)
            {
                View = static_cast<unsigned char*>(::MapViewOfFile(Mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
            }
        }
        bool IsOpen() const { return View != nullptr && Lock != nullptr; }
        HANDLE LockMutex() const { return Lock; }

        std::uint64_t Get(std::size_t Offset) const
        {
            std::uint64_t Value = 0;
            std::memcpy(&Value, View + Offset, 8);
            return Value;
        }
        void Set(std::size_t Offset, std::uint64_t Value) { std::memcpy(View + Offset, &Value, 8); }
        std::uint64_t HeaderSize() const
        {
            std::uint32_t Value = 0;
            std::memcpy(&Value, View + 8, 4);
            return Value;
        }
        std::uint64_t Capacity() const { return Get(12) - HeaderSize(); }

        // Copies at a position of the data area, wrapping at its end, and moves that position in the
        // header (20: read, 28: write) past the bytes.
        void Put(std::size_t PositionOffset, const void* Bytes, std::uint64_t Size)
        {
            std::uint64_t Position = Get(PositionOffset);
            for (std::uint64_t Index = 0; Index < Size; ++Index)
            {
                View[HeaderSize() + Position] = static_cast<const unsigned char*>(Bytes)[Index];
                Position = (Position + 1) % Capacity();
            }
            Set(PositionOffset, Position);
        }
        void Take(std::size_t PositionOffset, void* Bytes, std::uint64_t Size)
        {
            std::uint64_t Position = Get(PositionOffset);
            for (std::uint64_t Index = 0; Index < Size; ++Index)
            {
                static_cast<unsigned char*>(Bytes)[Index] = View[HeaderSize() + Position];
                Position = (Position + 1) % Capacity();
            }
            Set(PositionOffset, Position);
        }

    private:
        HANDLE Mapping = nullptr;
        HANDLE Lock = nullptr;
        unsigned char* View = nullptr;
    };

    constexpr std::size_t ReadAt = 20;
    constexpr std::size_t WriteAt = 28;

    // Ends the process, holding the lock, once Steps steps are done.
    struct FStepper
    {
        int Steps;
        int Done = 0;
        void Step()
        {
            if (++Done == Steps)
            {
                ::ExitProcess(0);
            }
        }
    };

    int PeerPass(const char* Name, bool bWrite, FStepper Stepper)
    {
        FPeerRing Ring(Name);
        if (!Ring.IsOpen() || ::WaitForSingleObject(Ring.LockMutex(), 10000) != WAIT_OBJECT_0)
        {
            return 100;
        }
        if (bWrite)
        {
            // Placeholder, type id, body (Id, Name), back to the start, the real length, commit.
            const std::uint64_t Start = Ring.Get(WriteAt);
            const std::uint32_t Placeholder = 0;
            const std::uint64_t TypeId = 0;
            const std::uint64_t Id = 99;
            const std::uint32_t NameBytes = 4;
            Ring.Put(WriteAt, &Placeholder, 4), Stepper.Step();
            Ring.Put(WriteAt, &TypeId, 8), Stepper.Step();
            Ring.Put(WriteAt, &Id, 8), Stepper.Step();
            Ring.Put(WriteAt, &NameBytes, 4), Stepper.Step();
            Ring.Put(WriteAt, "torn", 4), Stepper.Step();
            const std::uint64_t End = Ring.Get(WriteAt);
            Ring.Set(WriteAt, Start), Stepper.Step();
            const std::uint32_t Length = 8 + 8 + 4 + 4;
            Ring.Put(WriteAt, &Length, 4), Stepper.Step();
            Ring.Set(WriteAt, End), Stepper.Step();
        }
        else
        {
            // Length, type id, the fields of a Hello frame, commit past the frame.
            const std::uint64_t Start = Ring.Get(ReadAt);
            std::uint32_t Length = 0;
            std::uint64_t TypeId = 0;
            std::uint64_t Id = 0;
            std::uint32_t NameBytes = 0;
            char NameText[64] = {};
            Ring.Take(ReadAt, &Length, 4), Stepper.Step();
            Ring.Take(ReadAt, &TypeId, 8), Stepper.Step();
            Ring.Take(ReadAt, &Id, 8), Stepper.Step();
            Ring.Take(ReadAt, &NameBytes, 4), Stepper.Step();
            Ring.Take(ReadAt, NameText, NameBytes < sizeof NameText ? NameBytes : 0), Stepper.Step();
            Ring.Set(ReadAt, (Start + 4 + Length) % Ring.Capacity()), Stepper.Step();
        }
        ::ReleaseMutex(Ring.LockMutex());
        return 0;
    }

    // The same passes through the library's channel: the steps run inside Transact.
    int LibraryPass(const char* Name, bool bWrite, FStepper Stepper)
    {
        FSharedMemoryChannel Channel;
        EIPCError Error = EIPCError::OK;
        if (!Channel.Open(Name, Error))
        {
            return 100;
        }
        Channel.Transact(
            VyraIPC::FTimeout{},
            [&](FChannelTransaction& T)
            {
                const std::uint32_t Length = 24;
                const std::uint64_t TypeId = 0;
                const std::uint64_t Id = 99;
                const std::uint32_t NameBytes = 4;
                if (bWrite)
                {
                    const std::uint32_t Placeholder = 0;
                    FSharedMemoryChannel::Write(T, &Placeholder, 4), Stepper.Step();
                    FSharedMemoryChannel::Write(T, &TypeId, 8), Stepper.Step();
                    FSharedMemoryChannel::Write(T, &Id, 8), Stepper.Step();
                    FSharedMemoryChannel::Write(T, &NameBytes, 4), Stepper.Step();
                    FSharedMemoryChannel::Write(T, "torn", 4), Stepper.Step();
                    FSharedMemoryChannel::RewindWrite(T), Stepper.Step();
                    FSharedMemoryChannel::Write(T, &Length, 4), Stepper.Step();
                }
                else
                {
                    unsigned char Frame[64];
                    std::uint32_t Head = 0;
                    FSharedMemoryChannel::Read(T, &Head, 4), Stepper.Step();
                    FSharedMemoryChannel::SetFrameLimit(T, 4 + Head);
                    FSharedMemoryChannel::Read(T, Frame, 8), Stepper.Step();
                    FSharedMemoryChannel::Read(T, Frame, Head - 8), Stepper.Step();
                }
            },
            Error);
        return 0;
    }

    int Torn(const char* Name, const char* Kind, int Steps)
    {
        const std::string Which(Kind);
        if (Which == "peer-write" || Which == "peer-read")
        {
            return PeerPass(Name, Which == "peer-write", FStepper{Steps});
        }
        if (Which == "write" || Which == "read")
        {
            return LibraryPass(Name, Which == "write", FStepper{Steps});
        }
        return 120;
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
    if (Argc >= 5 && std::strcmp(Argv[1], "torn") == 0)
    {
        return Torn(Argv[2], Argv[3], std::atoi(Argv[4]));
    }
    if (Argc >= 3 && std::strcmp(Argv[1], "open") == 0)
    {
        return Open(Argv[2]);
    }
    return 120;
}
