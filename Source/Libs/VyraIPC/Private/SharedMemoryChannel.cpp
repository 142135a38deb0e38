#include "SharedMemoryChannel.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "Windows/WindowsSharedMemoryPolicy.h"

// The ring logic. All OS work goes through FWindowsSharedMemoryPolicy; nothing here allocates on the
// pass path (Transact, Read, Write), so a pump or write costs one wait, one release and plain copies.

namespace
{
    using VyraIPC::FChannelTransaction;
    using VyraIPC::FSharedMemoryChannel;
    using Policy = VyraIPC::FWindowsSharedMemoryPolicy;

    // Offsets of the header fields (little-endian, packed; the header is a wire format).
    constexpr std::size_t SignatureOffset = 0;
    constexpr std::size_t ReservedOffset = 4;
    constexpr std::size_t HeaderSizeOffset = 8;
    constexpr std::size_t TotalSizeOffset = 12;
    constexpr std::size_t ReadOffset = 20;
    constexpr std::size_t WriteOffset = 28;

    // Kernel object names are built in a buffer of this size: the name, a four-character suffix and
    // the terminating zero.
    constexpr std::size_t NameBufferSize = 4096;
    constexpr std::size_t MaxNameLength = NameBufferSize - 5; // 4091: this length and above is refused

    constexpr std::uint64_t MaxCopy = 0xFFFFFFFFu;

    template <typename T>
    T Load(const unsigned char* View, std::size_t Offset)
    {
        T Value;
        std::memcpy(&Value, View + Offset, sizeof(T));
        return Value;
    }

    template <typename T>
    void Store(unsigned char* View, std::size_t Offset, T Value)
    {
        std::memcpy(View + Offset, &Value, sizeof(T));
    }

    // The signature is the header's publication flag (a view starts on a page boundary, so it is
    // aligned).
    std::atomic_ref<std::uint32_t> SignatureOf(unsigned char* View)
    {
        return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(View + SignatureOffset));
    }

    // The ring as the header describes it right now. The header lives in memory the peer can write,
    // so it is checked before any offset is trusted: a header whose data area or positions fall
    // outside the mapping reads as a ring with nothing to read and no room to write.
    struct FRing
    {
        unsigned char* Data = nullptr;
        std::uint64_t Capacity = 0;
        std::uint64_t Read = 0;
        std::uint64_t Write = 0;
    };

    std::uint64_t CapacityOf(const unsigned char* View, std::uint64_t TotalSize)
    {
        const std::uint64_t HeaderSize = Load<std::uint32_t>(View, HeaderSizeOffset);
        return TotalSize >= HeaderSize ? TotalSize - HeaderSize : 0;
    }

    bool LoadRing(unsigned char* View, std::uint64_t TotalSize, FRing& Out)
    {
        if (View == nullptr || Load<std::uint32_t>(View, SignatureOffset) != FSharedMemoryChannel::Signature)
        {
            return false;
        }
        const std::uint64_t HeaderSize = Load<std::uint32_t>(View, HeaderSizeOffset);
        if (HeaderSize < FSharedMemoryChannel::HeaderSize || HeaderSize >= TotalSize)
        {
            return false;
        }
        Out.Data = View + HeaderSize;
        Out.Capacity = TotalSize - HeaderSize;
        Out.Read = Load<std::uint64_t>(View, ReadOffset);
        Out.Write = Load<std::uint64_t>(View, WriteOffset);
        return Out.Read < Out.Capacity && Out.Write < Out.Capacity;
    }

    std::uint64_t UsedOf(const FRing& Ring)
    {
        return Ring.Write >= Ring.Read ? Ring.Write - Ring.Read : Ring.Capacity - Ring.Read + Ring.Write;
    }

    // Distance walked forward from From to To on a ring of capacity C (C > 0).
    std::uint64_t Distance(std::uint64_t From, std::uint64_t To, std::uint64_t C)
    {
        From %= C;
        To %= C;
        return To >= From ? To - From : C - From + To;
    }

    // Builds Name + Suffix (four characters) into Buffer; false when Name is too long for it.
    bool BuildName(const char* Name, const char (&Suffix)[5], char (&Buffer)[NameBufferSize])
    {
        std::size_t Length = 0;
        while (Length < MaxNameLength && Name[Length] != '\0')
        {
            ++Length;
        }
        if (Length >= MaxNameLength)
        {
            return false;
        }
        std::memcpy(Buffer, Name, Length);
        std::memcpy(Buffer + Length, Suffix, sizeof(Suffix)); // suffix and its terminating zero
        return true;
    }
} // namespace

namespace VyraIPC
{
    FSharedMemoryChannel::~FSharedMemoryChannel() { Close(); }

    bool FSharedMemoryChannel::Create(const char* Name, std::uint64_t InTotalSize, FIPCPermissions* Permissions,
                                      EIPCError& OutError)
    {
        Close();
        if (Name == nullptr || Name[0] == '\0')
        {
            OutError = EIPCError::ArgumentError;
            return false;
        }
        if (InTotalSize <= HeaderSize)
        {
            OutError = EIPCError::BufferTooSmall;
            return false;
        }
        char LivenessBuffer[NameBufferSize];
        char LockBuffer[NameBufferSize];
        if (!BuildName(Name, "_Chl", LivenessBuffer) || !BuildName(Name, "_Mtx", LockBuffer))
        {
            OutError = EIPCError::NameTooLong;
            return false;
        }
        LivenessName = LivenessBuffer;

        // Whatever is created here stays held on failure until Close(), which the owner calls.
        if (!Policy::CreateNamedMutex(LockBuffer, Policy::AcquireSecurityAttributes(Permissions), LockMutex, OutError) ||
            !Policy::CreateNamedMutex(LivenessBuffer, Policy::AcquireSecurityAttributes(Permissions), LivenessMutex,
                                 OutError) ||
            !Policy::CreateMapping(Name, InTotalSize, Policy::AcquireSecurityAttributes(Permissions), Mapping,
                                   OutError))
        {
            return false;
        }
        std::uint64_t ViewSize = 0;
        if (!Policy::MapView(Mapping, View, ViewSize, OutError))
        {
            return false;
        }

        // An opener may map the header while it is being written: the signature goes in last, with
        // release ordering, so whoever sees it also sees the fields before it.
        Store<std::uint32_t>(View, ReservedOffset, 0);
        Store<std::uint32_t>(View, HeaderSizeOffset, static_cast<std::uint32_t>(HeaderSize));
        Store<std::uint64_t>(View, TotalSizeOffset, InTotalSize);
        Store<std::uint64_t>(View, ReadOffset, 0);
        Store<std::uint64_t>(View, WriteOffset, 0);
        SignatureOf(View).store(Signature, std::memory_order_release);

        TotalSize = InTotalSize;
        bCreator = true;
        OutError = EIPCError::OK;
        return true;
    }

    bool FSharedMemoryChannel::Open(const char* Name, EIPCError& OutError)
    {
        Close();
        if (Name == nullptr || Name[0] == '\0')
        {
            OutError = EIPCError::ArgumentError;
            return false;
        }
        char LivenessBuffer[NameBufferSize];
        char LockBuffer[NameBufferSize];
        if (!BuildName(Name, "_Chl", LivenessBuffer) || !BuildName(Name, "_Mtx", LockBuffer))
        {
            OutError = EIPCError::NameTooLong;
            return false;
        }
        LivenessName = LivenessBuffer;

        std::uint64_t ViewSize = 0;
        if (!Policy::OpenNamedMutex(LockBuffer, LockMutex, OutError) || !Policy::OpenMapping(Name, Mapping, OutError) ||
            !Policy::MapView(Mapping, View, ViewSize, OutError))
        {
            Close();
            return false;
        }
        // The header was written by another process. A size that claims more than the mapping holds
        // would send every ring access outside the view; a total size not larger than the header
        // (a creator caught between its stores, or a damaged header) leaves no ring at all. Both are
        // refused like a missing signature, so a caller that retries opening retries here too.
        const bool bSigned = SignatureOf(View).load(std::memory_order_acquire) == Signature;
        const std::uint64_t HeaderTotalSize = Load<std::uint64_t>(View, TotalSizeOffset);
        const std::uint64_t PeerHeaderSize = Load<std::uint32_t>(View, HeaderSizeOffset);
        if (!bSigned || HeaderTotalSize > ViewSize || PeerHeaderSize < HeaderSize || HeaderTotalSize <= PeerHeaderSize)
        {
            Close();
            OutError = EIPCError::SignatureMismatch;
            return false;
        }
        TotalSize = HeaderTotalSize;
        bCreator = false;
        OutError = EIPCError::OK;
        return true;
    }

    void FSharedMemoryChannel::Close()
    {
        if (View != nullptr)
        {
            Policy::UnmapView(View);
            View = nullptr;
        }
        if (Mapping != nullptr)
        {
            Policy::CloseMapping(Mapping);
            Mapping = nullptr;
        }
        if (LivenessMutex != nullptr)
        {
            Policy::CloseMutex(LivenessMutex);
            LivenessMutex = nullptr;
        }
        if (LockMutex != nullptr)
        {
            Policy::CloseMutex(LockMutex);
            LockMutex = nullptr;
        }
        TotalSize = 0;
    }

    bool FSharedMemoryChannel::IsCreatorAlive() const
    {
        if (bCreator)
        {
            return true;
        }
        // Never created nor opened, the name is still empty: the OS is asked all the same, so that the
        // refusal is logged (line 143) like every failed liveness test, and the answer is false.
        return Policy::MutexExists(LivenessName.c_str());
    }

    bool FSharedMemoryChannel::LooksEmpty() const
    {
        if (View == nullptr)
        {
            return false;
        }
        // The writer moves Write only after the frame's bytes are in place, under the lock; read here
        // without it, the two positions may be of different moments or (on a 32-bit machine) half
        // updated. Either way the worst outcome is one tick's delay or one needless locked pass.
        FRing Ring;
        std::atomic_thread_fence(std::memory_order_acquire);
        if (!LoadRing(View, TotalSize, Ring))
        {
            return false;
        }
        return Ring.Read == Ring.Write;
    }

    bool FSharedMemoryChannel::Transact(FTimeout Timeout, FTransactFunction Function, void* Context,
                                        EIPCError& OutError)
    {
        if (View == nullptr)
        {
            OutError = EIPCError::MemoryNotInitialized;
            return false;
        }
        if (Function == nullptr)
        {
            OutError = EIPCError::ArgumentError;
            return false;
        }
        // An abandoned lock (its owner ended inside a pass) has been handed to this thread like a
        // normal acquisition: the pass runs, told so, and the release below frees the lock.
        const EWaitResult Wait = Policy::WaitMutex(LockMutex, Timeout, OutError);
        if (Wait == EWaitResult::Failed)
        {
            return false;
        }

        FChannelTransaction Transaction;
        Transaction.Channel = this;
        Transaction.bAbandoned = Wait == EWaitResult::Abandoned;
        FRing Ring;
        Transaction.bValid = LoadRing(View, TotalSize, Ring);
        Transaction.Capacity = Ring.Capacity;
        Transaction.SnapshotRead = Transaction.Read = Ring.Read;
        Transaction.SnapshotWrite = Transaction.Write = Ring.Write;

        // The lock must be released whatever the callback does; an escaping exception fails the pass.
        try
        {
            Function(Transaction, Context);
        }
        catch (...)
        {
            Transaction.Fail(EIPCError::Unknown);
        }

        // Nothing of a failed pass reached the header since its last commit point.
        if (!Transaction.Failed())
        {
            Checkpoint(Transaction);
        }

        EIPCError ReleaseError = EIPCError::OK;
        const bool bReleased = Policy::ReleaseMutex(LockMutex, ReleaseError);
        if (Transaction.Failed())
        {
            OutError = Transaction.FirstError;
            return false;
        }
        OutError = ReleaseError;
        return bReleased;
    }

    bool FSharedMemoryChannel::Read(FChannelTransaction& Transaction, void* Destination, std::uint64_t Length)
    {
        if (Transaction.Failed())
        {
            return false;
        }
        if (Length == 0)
        {
            return true;
        }
        FSharedMemoryChannel* Channel = Transaction.Channel;
        if (Channel == nullptr || Channel->View == nullptr)
        {
            Transaction.Fail(EIPCError::MemoryNotInitialized);
            return false;
        }
        const std::uint64_t C = Transaction.Capacity;
        std::uint64_t Available = Unread(Transaction);
        if (Transaction.bValid && Transaction.bFrameLimit)
        {
            const std::uint64_t Taken = Distance(Transaction.SnapshotRead, Transaction.Read, C);
            if (Taken > Transaction.FrameLimit)
            {
                Transaction.Fail(EIPCError::ReadMemoryEmpty);
                return false;
            }
            Available = std::min(Available, Transaction.FrameLimit - Taken);
        }
        if (Available == 0)
        {
            Transaction.Fail(EIPCError::ReadMemoryEmpty);
            return false;
        }
        if (Available < Length)
        {
            Transaction.Fail(EIPCError::ReadMemoryLow);
            return false;
        }
        if (Length > MaxCopy)
        {
            Transaction.Fail(EIPCError::ReadBufferTooLong);
            return false;
        }

        const unsigned char* Data = Channel->View + (Channel->TotalSize - C);
        const std::uint64_t First = std::min(Length, C - Transaction.Read);
        auto* Out = static_cast<unsigned char*>(Destination);
        std::memcpy(Out, Data + Transaction.Read, static_cast<std::size_t>(First));
        std::memcpy(Out + First, Data, static_cast<std::size_t>(Length - First));

        Transaction.Read = (Transaction.Read + Length) % C;
        Transaction.ReadConsumed =
            std::max(Transaction.ReadConsumed, Distance(Transaction.SnapshotRead, Transaction.Read, C));
        return true;
    }

    bool FSharedMemoryChannel::Write(FChannelTransaction& Transaction, const void* Source, std::uint64_t Length)
    {
        if (Transaction.Failed())
        {
            return false;
        }
        FSharedMemoryChannel* Channel = Transaction.Channel;
        if (Channel == nullptr || Channel->View == nullptr)
        {
            Transaction.Fail(EIPCError::MemoryNotInitialized);
            return false;
        }
        const std::uint64_t C = Transaction.Capacity;
        const std::uint64_t FreeBytes = Transaction.bValid ? C - Unread(Transaction) - 1 : 0;
        if (FreeBytes < Length)
        {
            Transaction.Fail(EIPCError::WriteMemoryFull);
            return false;
        }
        if (Length == 0)
        {
            return true;
        }
        if (Length > MaxCopy)
        {
            Transaction.Fail(EIPCError::WriteBufferTooLong);
            return false;
        }

        unsigned char* Data = Channel->View + (Channel->TotalSize - C);
        const std::uint64_t First = std::min(Length, C - Transaction.Write);
        const auto* In = static_cast<const unsigned char*>(Source);
        std::memcpy(Data + Transaction.Write, In, static_cast<std::size_t>(First));
        std::memcpy(Data, In + First, static_cast<std::size_t>(Length - First));

        Transaction.Write = (Transaction.Write + Length) % C;
        Transaction.WriteConsumed =
            std::max(Transaction.WriteConsumed, Distance(Transaction.SnapshotWrite, Transaction.Write, C));
        return true;
    }

    void FSharedMemoryChannel::RewindWrite(FChannelTransaction& Transaction)
    {
        Transaction.Write = Transaction.SnapshotWrite;
    }

    void FSharedMemoryChannel::SetFrameLimit(FChannelTransaction& Transaction, std::uint64_t Limit)
    {
        Transaction.FrameLimit = Limit;
        Transaction.bFrameLimit = true;
    }

    void FSharedMemoryChannel::Checkpoint(FChannelTransaction& Transaction)
    {
        FSharedMemoryChannel* Channel = Transaction.Channel;
        if (Channel == nullptr || Channel->View == nullptr || !Transaction.bValid)
        {
            return;
        }
        const std::uint64_t C = Transaction.Capacity;
        const std::uint64_t ReadAdvance = Transaction.bFrameLimit ? Transaction.FrameLimit : Transaction.ReadConsumed;
        Transaction.SnapshotRead = Transaction.Read = (Transaction.SnapshotRead + ReadAdvance) % C;
        Transaction.SnapshotWrite = Transaction.Write = (Transaction.SnapshotWrite + Transaction.WriteConsumed) % C;
        Transaction.ReadConsumed = 0;
        Transaction.WriteConsumed = 0;
        Transaction.FrameLimit = 0;
        Transaction.bFrameLimit = false;
        Store<std::uint64_t>(Channel->View, ReadOffset, Transaction.SnapshotRead);
        Store<std::uint64_t>(Channel->View, WriteOffset, Transaction.SnapshotWrite);
    }

    std::uint64_t FSharedMemoryChannel::Unread(const FChannelTransaction& Transaction)
    {
        if (!Transaction.bValid)
        {
            return 0;
        }
        return Distance(Transaction.Read, Transaction.Write, Transaction.Capacity);
    }

    bool FSharedMemoryChannel::Peek(const FChannelTransaction& Transaction, std::uint64_t Offset, void* Destination,
                                    std::uint64_t Length)
    {
        const FSharedMemoryChannel* Channel = Transaction.Channel;
        const std::uint64_t Available = Unread(Transaction);
        if (Channel == nullptr || Channel->View == nullptr || Offset > Available || Length > Available - Offset)
        {
            return false;
        }
        const std::uint64_t C = Transaction.Capacity;
        const unsigned char* Data = Channel->View + (Channel->TotalSize - C);
        auto* Out = static_cast<unsigned char*>(Destination);
        std::uint64_t Position = (Transaction.Read + Offset) % C;
        for (std::uint64_t Copied = 0; Copied < Length;)
        {
            const std::uint64_t Piece = std::min(Length - Copied, C - Position);
            std::memcpy(Out + Copied, Data + Position, static_cast<std::size_t>(Piece));
            Copied += Piece;
            Position = (Position + Piece) % C;
        }
        return true;
    }

    std::uint64_t FSharedMemoryChannel::KeepUnread(FChannelTransaction& Transaction, std::uint64_t Keep)
    {
        FSharedMemoryChannel* Channel = Transaction.Channel;
        const std::uint64_t Available = Unread(Transaction);
        if (Channel == nullptr || Channel->View == nullptr || Keep >= Available)
        {
            return 0;
        }
        Transaction.Write = (Transaction.Read + Keep) % Transaction.Capacity;
        Transaction.SnapshotWrite = Transaction.Write;
        Transaction.WriteConsumed = 0;
        Store<std::uint64_t>(Channel->View, WriteOffset, Transaction.Write);
        return Available - Keep;
    }

    std::uint64_t FSharedMemoryChannel::Used() const
    {
        FRing Ring;
        return LoadRing(View, TotalSize, Ring) ? UsedOf(Ring) : 0;
    }

    std::uint64_t FSharedMemoryChannel::Free() const
    {
        FRing Ring;
        return LoadRing(View, TotalSize, Ring) ? Ring.Capacity - UsedOf(Ring) - 1 : 0;
    }

    std::uint64_t FSharedMemoryChannel::Capacity() const
    {
        return View != nullptr ? CapacityOf(View, TotalSize) : 0;
    }

    std::string FSharedMemoryChannel::GetName() const
    {
        // The liveness name is E + "_Chl".
        return LivenessName.size() >= 4 ? LivenessName.substr(0, LivenessName.size() - 4) : std::string();
    }
} // namespace VyraIPC
