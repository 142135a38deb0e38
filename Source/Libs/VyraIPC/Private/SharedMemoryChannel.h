#pragma once

#include <cstdint>
#include <string>

#include "VyraIPC/IPCError.h"

class FIPCPermissions;

namespace VyraIPC
{
    class FSharedMemoryChannel;

    // How long a pass may wait for the channel's lock. Every public protocol operation uses the
    // default: 0 ms, so no call ever blocks.
    struct FTimeout
    {
        std::uint32_t Milliseconds = 0;
        bool bInfinite = false;
    };

    // The state of one locked pass over a ring (see FSharedMemoryChannel::Transact). The first failing
    // step stores its error here; every later read or write of the pass then fails at once.
    //
    // The pass moves its own read and write positions; the shared header is written only when the
    // pass commits (at its end, or at a Checkpoint). So a pass whose process dies while holding the
    // lock leaves the header as the last commit left it.
    struct FChannelTransaction
    {
        EIPCError FirstError = EIPCError::OK;
        FSharedMemoryChannel* Channel = nullptr;
        std::uint64_t SnapshotRead = 0;
        std::uint64_t ReadConsumed = 0;
        std::uint64_t SnapshotWrite = 0;
        std::uint64_t WriteConsumed = 0;
        std::uint64_t FrameLimit = 0;
        bool bFrameLimit = false;
        // Set when the lock was handed over by an owner that ended inside its pass: the header may
        // then hold positions from the middle of that pass.
        bool bAbandoned = false;
        // Usable ring as found at the start of the pass (false: the header is damaged, nothing can be
        // read or written), with the pass's current positions.
        bool bValid = false;
        std::uint64_t Capacity = 0;
        std::uint64_t Read = 0;
        std::uint64_t Write = 0;

        bool Failed() const { return FirstError != EIPCError::OK; }
        void Fail(EIPCError Error)
        {
            if (FirstError == EIPCError::OK)
            {
                FirstError = Error;
            }
        }
    };

    // Callback of a pass. A plain function pointer plus context: the ring path allocates nothing.
    using FTransactFunction = void (*)(FChannelTransaction& Transaction, void* Context);

    // One direction of a duplex channel: a named page-file-backed mapping holding a byte ring behind a
    // 36-byte header, a lock mutex (name + "_Mtx") that serialises every access, and, in the creator,
    // a liveness mutex (name + "_Chl") whose existence tells the opener that the creator still runs.
    // The header and ring are a wire format shared with peers built elsewhere.
    class FSharedMemoryChannel
    {
    public:
        static constexpr std::uint32_t Signature = 0x646E6154; // "Tand"
        static constexpr std::uint64_t HeaderSize = 36;

        FSharedMemoryChannel() = default;
        ~FSharedMemoryChannel(); // Close()
        FSharedMemoryChannel(const FSharedMemoryChannel&) = delete;
        FSharedMemoryChannel& operator=(const FSharedMemoryChannel&) = delete;

        // Creates the three named objects and writes the header. Closes first. Permissions may be
        // null (the objects then get the creating process's default security); the set is only used
        // during the call. On failure after the lock mutex was made, whatever was created stays held
        // until Close().
        bool Create(const char* Name, std::uint64_t TotalSize, FIPCPermissions* Permissions, EIPCError& OutError);

        // Opens an existing channel's lock mutex and mapping and checks the signature. Closes first;
        // on failure nothing stays held.
        bool Open(const char* Name, EIPCError& OutError);

        // Releases everything held; safe on a closed channel. The creator flag keeps its value.
        void Close();

        // True in the creator; in the opener, whether the creator's liveness mutex still exists.
        bool IsCreatorAlive() const;

        // Whether the ring looks empty, from its two header positions read without the lock. The answer
        // may be stale: a frame written meanwhile is seen by the next call, and a "not empty" is always
        // confirmed under the lock before anything is read. A header that does not load reads as not
        // empty, so the locked pass reports it. Never waits and never asks the OS.
        bool LooksEmpty() const;

        bool IsOpen() const { return View != nullptr; }
        // E, the name the channel was created or opened with (empty before).
        std::string GetName() const;
        bool IsCreator() const { return bCreator; }
        std::uint64_t GetTotalSize() const { return TotalSize; }

        // Runs Function under the lock: commits what it read and wrote, or, if the transaction failed,
        // restores both positions so that nothing of the pass is visible. Returns false with the
        // transaction's error after a roll back, with the wait's or the release's error otherwise.
        bool Transact(FTimeout Timeout, FTransactFunction Function, void* Context, EIPCError& OutError);

        // Convenience for callables: Transact(Timeout, [&](FChannelTransaction& T) { ... }, Error).
        template <typename TCallable>
        bool Transact(FTimeout Timeout, TCallable&& Callable, EIPCError& OutError)
        {
            return Transact(
                Timeout,
                [](FChannelTransaction& Transaction, void* Context) { (*static_cast<TCallable*>(Context))(Transaction); },
                static_cast<void*>(&Callable), OutError);
        }

        // Only inside a pass. Copy Length bytes out of / into the ring at the current position and
        // advance it; failures are stored in the transaction and return false.
        static bool Read(FChannelTransaction& Transaction, void* Destination, std::uint64_t Length);
        static bool Write(FChannelTransaction& Transaction, const void* Source, std::uint64_t Length);

        // Only inside a pass: puts the write position back to the pass's snapshot, so that bytes
        // already written can be patched. WriteConsumed keeps its maximum, so the commit still
        // covers everything written.
        static void RewindWrite(FChannelTransaction& Transaction);

        // Only inside a pass: reads may go at most Limit bytes past the snapshot read position, and
        // the commit moves the read position by exactly Limit.
        static void SetFrameLimit(FChannelTransaction& Transaction, std::uint64_t Limit);

        // Only inside a pass: commits what the pass has read and written so far to the header and
        // starts afresh from there (frame limit cleared). A later failure rolls back to this point.
        static void Checkpoint(FChannelTransaction& Transaction);

        // Only inside a pass: bytes between the pass's read and write positions.
        static std::uint64_t Unread(const FChannelTransaction& Transaction);

        // Only inside a pass: copies Length bytes that lie Offset bytes past the read position without
        // moving it. False (and nothing copied) when they are not all unread bytes.
        static bool Peek(const FChannelTransaction& Transaction, std::uint64_t Offset, void* Destination,
                         std::uint64_t Length);

        // Only inside a pass: keeps the first Keep unread bytes and drops the rest by moving the
        // write position back to them (0 drops everything unread). Written to the header at once, so
        // it stands even if the rest of the pass rolls back. Returns the number of bytes dropped.
        static std::uint64_t KeepUnread(FChannelTransaction& Transaction, std::uint64_t Keep);

        // Ring bytes in use / free as the header says (between passes, or for tests).
        std::uint64_t Used() const;
        std::uint64_t Free() const;
        std::uint64_t Capacity() const;

    private:
        bool bCreator = false;
        void* Mapping = nullptr;
        void* LivenessMutex = nullptr;
        std::string LivenessName;
        void* LockMutex = nullptr;
        unsigned char* View = nullptr;
        std::uint64_t TotalSize = 0;
    };
} // namespace VyraIPC
