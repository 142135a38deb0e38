/*
 * Tests the shared-memory ring channel, often by reading and poking the same mapping through a raw
 * view. They cover argument and name checks made before any OS call, collisions at create, header
 * checks at open, ring arithmetic (one slot kept free, wrap-around, frame limits, rewind),
 * rollback of failed passes, lock contention, escaping exceptions and an allocation-free ring
 * path. WriteAll and ReadInto each run one pass and hand back only its error. The raw offsets the
 * tests use are: signature at 0, header size at 8, total size at 12, read position at 20 and write
 * position at 28, 36 bytes in all.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "SharedMemoryChannel.h"

#include "ChannelTestSupport.h"
#include "CountingAllocator.h"

using VyraIPC::FChannelTransaction;
using VyraIPC::FSharedMemoryChannel;
using VyraIPC::FTimeout;

namespace
{
    using Bytes = std::vector<unsigned char>;

    // Counts up from First, with the cast wrapping past 255. For example, Sequence(5, 0x30) gives
    // 0x30 to 0x34 and Sequence(6, 15) gives 15 to 20, so bytes read back can be matched to the
    // writes they came from.
    Bytes Sequence(std::size_t Count, unsigned char First = 1)
    {
        Bytes Out(Count);
        for (std::size_t Index = 0; Index < Count; ++Index)
        {
            Out[Index] = static_cast<unsigned char>(First + Index);
        }
        return Out;
    }

    // One pass that must write all of Data or nothing. The bool from Transact is dropped, and
    // callers compare only the error, which is OK on commit.
    EIPCError WriteAll(FSharedMemoryChannel& Channel, const Bytes& Data)
    {
        EIPCError Error = EIPCError::Unknown;
        Channel.Transact(
            FTimeout{},
            [&](FChannelTransaction& T) { FSharedMemoryChannel::Write(T, Data.data(), Data.size()); }, Error);
        return Error;
    }

    // The size of Out sets how many bytes the pass must read. A ring holding fewer fails the pass
    // with ReadMemoryLow or ReadMemoryEmpty, as the tests below show.
    EIPCError ReadInto(FSharedMemoryChannel& Channel, Bytes& Out)
    {
        EIPCError Error = EIPCError::Unknown;
        Channel.Transact(
            FTimeout{}, [&](FChannelTransaction& T) { FSharedMemoryChannel::Read(T, Out.data(), Out.size()); }, Error);
        return Error;
    }

    // A created channel of a given total size, with a raw view on the same memory.
    class RingTest : public ::testing::Test
    {
    protected:
        // Creates first and opens the raw view afterwards. The one-argument FRawMapping opens the
        // channel's existing mapping by name, so it needs Create to have made it.
        void Make(std::uint64_t TotalSize)
        {
            Name = ChannelTest::FreshName("Ring");
            EIPCError Error = EIPCError::Unknown;
            ASSERT_TRUE(Channel.Create(Name.c_str(), TotalSize, nullptr, Error)) << LexToString(Error);
            ASSERT_EQ(Error, EIPCError::OK);
            Raw = std::make_unique<ChannelTest::FRawMapping>(Name);
            ASSERT_TRUE(Raw->IsValid());
        }

        std::string Name;
        FSharedMemoryChannel Channel;
        std::unique_ptr<ChannelTest::FRawMapping> Raw;
    };
} // namespace

// A size of 36 is only the header with no data byte, so it is refused like 0. A size of 37 is
// accepted (see CapacityOneHoldsNothing).
TEST(ChannelCreate, RejectsBadArgumentsBeforeAnyOsCall)
{
    const std::string Name = ChannelTest::FreshName("Args");
    struct FCase
    {
        const char* Name;
        std::uint64_t Size;
        EIPCError Expected;
    };
    const FCase Cases[] = {
        {nullptr, 4096, EIPCError::ArgumentError},
        {"", 4096, EIPCError::ArgumentError},
        {Name.c_str(), 0, EIPCError::BufferTooSmall},
        {Name.c_str(), 36, EIPCError::BufferTooSmall},
    };
    // No log lines and no "_Mtx" object afterwards show that each refusal came before any OS call,
    // since failed OS calls are logged.
    ChannelTest::FLogCapture Log;
    for (const FCase& Case : Cases)
    {
        FSharedMemoryChannel Channel;
        EIPCError Error = EIPCError::OK;
        EXPECT_FALSE(Channel.Create(Case.Name, Case.Size, nullptr, Error)) << Case.Size;
        EXPECT_EQ(Error, Case.Expected) << Case.Size;
        EXPECT_FALSE(Channel.IsOpen());
    }
    FSharedMemoryChannel Opener;
    EIPCError Error = EIPCError::OK;
    EXPECT_FALSE(Opener.Open("", Error));
    EXPECT_EQ(Error, EIPCError::ArgumentError);
    EXPECT_TRUE(ChannelTest::Lines().empty());
    // Nothing of the refused name was made.
    EXPECT_EQ(::OpenMutexA(SYNCHRONIZE, FALSE, (Name + "_Mtx").c_str()), nullptr);
}

// The channel itself refuses 4091 characters and accepts 4090. The check is the same for Create
// and Open.
TEST(ChannelCreate, NameLengthLimitIsCheckedBeforeTheOs)
{
    ChannelTest::FLogCapture Log;
    const std::string TooLong(4091, 'L');
    FSharedMemoryChannel Channel;
    EIPCError Error = EIPCError::OK;
    EXPECT_FALSE(Channel.Create(TooLong.c_str(), 4096, nullptr, Error));
    EXPECT_EQ(Error, EIPCError::NameTooLong);
    EXPECT_FALSE(Channel.Open(TooLong.c_str(), Error));
    EXPECT_EQ(Error, EIPCError::NameTooLong);
    EXPECT_TRUE(ChannelTest::Lines().empty());

    // One character less passes the channel's own check and reaches the OS, which may have a
    // shorter limit of its own (then the creating call fails with the OS's code, logged).
    std::string Longest = ChannelTest::FreshName("Long");
    // Keeps the fresh prefix and pads with 'L' to one character under the refused length.
    Longest.resize(4090, 'L');
    if (Channel.Create(Longest.c_str(), 4096, nullptr, Error))
    {
        EXPECT_EQ(Error, EIPCError::OK);
    }
    else
    {
        EXPECT_NE(Error, EIPCError::NameTooLong);
        // 164 is the number the CreateMutexA failure is logged under (see
        // SecondCreatorCollidesOnTheLockMutex). An OS refusal of the name therefore shows up at
        // mutex creation.
        EXPECT_FALSE(Log.WithNumber(164).empty());
    }
}

// Open looks up the lock mutex first. OS error 2 (not found) becomes MutexNotFound and leaves the
// channel closed.
TEST(ChannelOpen, BeforeCreateIsMutexNotFound)
{
    ChannelTest::FLogCapture Log;
    const std::string Name = ChannelTest::FreshName("Missing");
    FSharedMemoryChannel Channel;
    EIPCError Error = EIPCError::OK;
    EXPECT_FALSE(Channel.Open(Name.c_str(), Error));
    EXPECT_EQ(Error, EIPCError::MutexNotFound);
    EXPECT_FALSE(Channel.IsOpen());
    EXPECT_TRUE(Log.Contains(L"Line:143 FWindowsSharedMemoryPolicy OpenMutexA ErrorCode: 2 Channel Name: " +
                             ChannelTest::Widen(Name) + L"_Mtx"));
}

// The second creator fails at CreateMutexA with 183 (already exists), not at the mapping. This
// shows the mutex is made before the mapping, so the existing ring is never touched.
TEST(ChannelCreate, SecondCreatorCollidesOnTheLockMutex)
{
    const std::string Name = ChannelTest::FreshName("Twice");
    FSharedMemoryChannel First;
    EIPCError Error = EIPCError::Unknown;
    ASSERT_TRUE(First.Create(Name.c_str(), 256, nullptr, Error));

    ChannelTest::FLogCapture Log;
    FSharedMemoryChannel Second;
    EXPECT_FALSE(Second.Create(Name.c_str(), 256, nullptr, Error));
    EXPECT_EQ(Error, EIPCError::MutexCollision);
    EXPECT_TRUE(Log.Contains(L"Line:164 FWindowsSharedMemoryPolicy CreateMutexA ErrorCode: 183 Channel Name: " +
                             ChannelTest::Widen(Name) + L"_Mtx"));
    // Closing the failed channel must not close or unmap anything the first creator owns.
    Second.Close();

    // The first creator's ring is untouched and still works.
    EXPECT_EQ(WriteAll(First, Sequence(5)), EIPCError::OK);
    Bytes Back(5);
    EXPECT_EQ(ReadInto(First, Back), EIPCError::OK);
    EXPECT_EQ(Back, Sequence(5));
}

// No mutex exists for this name, so creation gets as far as CreateFileMappingA. There the existing
// mapping gives 183, which is reported as MutexCollision, and the foreign first word stays as
// written.
TEST(ChannelCreate, ExistingMappingIsNeverTakenOver)
{
    const std::string Name = ChannelTest::FreshName("Foreign");
    ChannelTest::FRawMapping Foreign(Name, 4096);
    ASSERT_TRUE(Foreign.IsValid());
    Foreign.Set<std::uint32_t>(0, 0x12345678u);

    ChannelTest::FLogCapture Log;
    FSharedMemoryChannel Channel;
    EIPCError Error = EIPCError::OK;
    EXPECT_FALSE(Channel.Create(Name.c_str(), 4096, nullptr, Error));
    EXPECT_EQ(Error, EIPCError::MutexCollision);
    EXPECT_TRUE(Log.Contains(L"Line:73 FWindowsSharedMemoryPolicy CreateFileMappingA ErrorCode: 183 Channel Name: " +
                             ChannelTest::Widen(Name)));
    EXPECT_FALSE(Channel.IsOpen());
    EXPECT_EQ(Foreign.Get<std::uint32_t>(0), 0x12345678u);
}

TEST(ChannelOpen, MappingWithoutTheSignatureIsRefused)
{
    const std::string Name = ChannelTest::FreshName("Sig");
    ChannelTest::FRawMapping Foreign(Name, 4096);
    ASSERT_TRUE(Foreign.IsValid());
    Foreign.Set<std::uint32_t>(0, 0x646E6155u); // "Uand"
    Foreign.Set<std::uint32_t>(8, 36);
    Foreign.Set<std::uint64_t>(12, 4096);
    // Open needs the named mutex to exist before it reads the header, so the test makes it by hand
    // next to the raw mapping.
    ChannelTest::FHandle Lock(::CreateMutexA(nullptr, FALSE, (Name + "_Mtx").c_str()));
    ASSERT_TRUE(Lock);

    FSharedMemoryChannel Channel;
    EIPCError Error = EIPCError::OK;
    EXPECT_FALSE(Channel.Open(Name.c_str(), Error));
    EXPECT_EQ(Error, EIPCError::SignatureMismatch);
    EXPECT_FALSE(Channel.IsOpen());

    // With the signature right the same objects open.
    Foreign.Set<std::uint32_t>(0, FSharedMemoryChannel::Signature);
    EXPECT_TRUE(Channel.Open(Name.c_str(), Error));
    EXPECT_EQ(Channel.GetTotalSize(), 4096u);
    // 4096 total minus the 36-byte header leaves a 4060-byte data area.
    EXPECT_EQ(Channel.Capacity(), 4060u);
}

// A total size of 2^40 against a 4096-byte mapping would put the data area far beyond the view. It
// is reported with the same code as a wrong signature.
TEST(ChannelOpen, HeaderClaimingMoreThanTheMappingIsRefused)
{
    const std::string Name = ChannelTest::FreshName("Liar");
    ChannelTest::FRawMapping Foreign(Name, 4096);
    ASSERT_TRUE(Foreign.IsValid());
    Foreign.Set<std::uint32_t>(0, FSharedMemoryChannel::Signature);
    Foreign.Set<std::uint32_t>(8, 36);
    Foreign.Set<std::uint64_t>(12, std::uint64_t(1) << 40);
    ChannelTest::FHandle Lock(::CreateMutexA(nullptr, FALSE, (Name + "_Mtx").c_str()));
    ASSERT_TRUE(Lock);

    FSharedMemoryChannel Channel;
    EIPCError Error = EIPCError::OK;
    EXPECT_FALSE(Channel.Open(Name.c_str(), Error));
    EXPECT_EQ(Error, EIPCError::SignatureMismatch);
    EXPECT_FALSE(Channel.IsOpen());
}

// A header that describes no ring is refused like a missing signature, so an opener that retries
// until the creator has finished its header retries here too (a creator writes its signature last).
TEST(ChannelOpen, HeaderWithoutARingIsRefused)
{
    struct FCase
    {
        const char* What;
        std::uint32_t HeaderSize;
        std::uint64_t TotalSize;
    };
    // The first three cases leave no data byte after the header. The last has a header size of 20,
    // too small to hold the fields at offsets 12 to 35.
    const FCase Cases[] = {
        {"total size 0 (a creator caught between its stores)", 36, 0},
        {"total size equal to the header size", 36, 36},
        {"total size below the header size", 64, 40},
        {"header size smaller than the header's own fields", 20, 4096},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.What);
        const std::string Name = ChannelTest::FreshName("NoRing");
        ChannelTest::FRawMapping Foreign(Name, 4096);
        ASSERT_TRUE(Foreign.IsValid());
        Foreign.Set<std::uint32_t>(0, FSharedMemoryChannel::Signature);
        Foreign.Set<std::uint32_t>(8, Case.HeaderSize);
        Foreign.Set<std::uint64_t>(12, Case.TotalSize);
        ChannelTest::FHandle Lock(::CreateMutexA(nullptr, FALSE, (Name + "_Mtx").c_str()));
        ASSERT_TRUE(Lock);

        FSharedMemoryChannel Channel;
        EIPCError Error = EIPCError::OK;
        EXPECT_FALSE(Channel.Open(Name.c_str(), Error));
        EXPECT_EQ(Error, EIPCError::SignatureMismatch);
        EXPECT_FALSE(Channel.IsOpen());

        // Once the header describes a ring, the same objects open.
        Foreign.Set<std::uint32_t>(8, 36);
        Foreign.Set<std::uint64_t>(12, 4096);
        EXPECT_TRUE(Channel.Open(Name.c_str(), Error)) << LexToString(Error);
    }
}

// A creator built elsewhere may keep a larger header: the opener finds the data area and the
// capacity from the header size it wrote, for reading and for writing.
TEST(ChannelOpen, APeersHeaderSizeIsHonoured)
{
    // With a 64-byte header the data area is 4096 - 64 = 4032 bytes. The read position 4029 and
    // the write position 2 describe 5 bytes in use, wrapping at the end.
    const std::string Name = ChannelTest::FreshName("Header64");
    constexpr std::uint32_t PeerHeader = 64;
    ChannelTest::FRawMapping Peer(Name, 4096);
    ASSERT_TRUE(Peer.IsValid());
    Peer.Set<std::uint32_t>(0, FSharedMemoryChannel::Signature);
    Peer.Set<std::uint32_t>(8, PeerHeader);
    Peer.Set<std::uint64_t>(12, 4096);
    // Three bytes at the very end of the data area and two at its start: a wrapped write.
    Peer.Set<std::uint64_t>(20, 4096 - PeerHeader - 3);
    Peer.Set<std::uint64_t>(28, 2);
    const Bytes Written = Sequence(5, 0x30);
    // Data offset 4029 is mapping offset 64 + 4029 = 4093, the last three bytes. The other two go
    // to data offset 0, which is mapping offset 64.
    std::memcpy(Peer.Bytes() + 4096 - 3, Written.data(), 3);
    std::memcpy(Peer.Bytes() + PeerHeader, Written.data() + 3, 2);
    std::memset(Peer.Bytes() + 36, 0xEE, PeerHeader - 36); // the peer's own header fields
    ChannelTest::FHandle Lock(::CreateMutexA(nullptr, FALSE, (Name + "_Mtx").c_str()));
    ASSERT_TRUE(Lock);

    FSharedMemoryChannel Channel;
    EIPCError Error = EIPCError::Unknown;
    ASSERT_TRUE(Channel.Open(Name.c_str(), Error)) << LexToString(Error);
    EXPECT_EQ(Channel.Capacity(), 4096u - PeerHeader);
    Bytes Back(5);
    ASSERT_EQ(ReadInto(Channel, Back), EIPCError::OK);
    EXPECT_EQ(Back, Written);
    // 4029 + 5 = 4034, and 4034 mod 4032 = 2: the read position wrapped past the end of the peer's
    // data area.
    EXPECT_EQ(Peer.ReadPosition(), 2u);

    // The write starts at data offset 2, which is mapping offset 66, and ends at 6. The bytes from
    // 36 up to 64 are compared afterwards to show that the write went past the peer's own header
    // fields without overwriting them.
    ASSERT_EQ(WriteAll(Channel, Sequence(4, 0x50)), EIPCError::OK);
    EXPECT_EQ(Bytes(Peer.Bytes() + PeerHeader + 2, Peer.Bytes() + PeerHeader + 6), Sequence(4, 0x50));
    EXPECT_EQ(Peer.WritePosition(), 6u);
    EXPECT_EQ(Bytes(Peer.Bytes() + 36, Peer.Bytes() + PeerHeader), Bytes(PeerHeader - 36, 0xEE))
        << "the peer's header beyond the 36 bytes is left alone";
}

// Checks each header field at its fixed offset: signature bytes, a zero word at 4, header size 36,
// total size 4096 and both positions 0. After writing 5 and reading 2, the write position is 5 and
// the read position is 2.
TEST_F(RingTest, HeaderIsWrittenAsTheWireLayoutSays)
{
    Make(4096);
    EXPECT_EQ(std::memcmp(Raw->Bytes(), "Tand", 4), 0);
    EXPECT_EQ(Raw->Get<std::uint32_t>(4), 0u);
    EXPECT_EQ(Raw->Get<std::uint32_t>(8), 36u);
    EXPECT_EQ(Raw->Get<std::uint64_t>(12), 4096u);
    EXPECT_EQ(Raw->ReadPosition(), 0u);
    EXPECT_EQ(Raw->WritePosition(), 0u);
    EXPECT_EQ(Channel.Capacity(), 4060u);

    ASSERT_EQ(WriteAll(Channel, Sequence(5, 0xA0)), EIPCError::OK);
    EXPECT_EQ(Raw->WritePosition(), 5u);
    EXPECT_EQ(Bytes(Raw->Data(), Raw->Data() + 5), Sequence(5, 0xA0));
    Bytes Back(2);
    ASSERT_EQ(ReadInto(Channel, Back), EIPCError::OK);
    EXPECT_EQ(Raw->ReadPosition(), 2u);
}

// 37 bytes leave a 1-byte data area. One slot always stays empty so that equal positions mean
// empty, so Free is 0 and nothing fits.
TEST_F(RingTest, CapacityOneHoldsNothing)
{
    Make(37);
    EXPECT_EQ(Channel.Capacity(), 1u);
    EXPECT_EQ(Channel.Free(), 0u);
    EXPECT_EQ(WriteAll(Channel, Sequence(1)), EIPCError::WriteMemoryFull);
    EXPECT_EQ(Raw->WritePosition(), 0u);
    Bytes Back(1);
    EXPECT_EQ(ReadInto(Channel, Back), EIPCError::ReadMemoryEmpty);
}

// A 64-byte data area takes 63 bytes. The 64th is refused with WriteMemoryFull, and the write
// position stays at 63.
TEST_F(RingTest, HoldsExactlyCapacityMinusOne)
{
    Make(36 + 64);
    ASSERT_EQ(WriteAll(Channel, Sequence(63)), EIPCError::OK);
    EXPECT_EQ(Channel.Used(), 63u);
    EXPECT_EQ(Channel.Free(), 0u);
    EXPECT_EQ(WriteAll(Channel, Sequence(1)), EIPCError::WriteMemoryFull);
    EXPECT_EQ(Raw->WritePosition(), 63u);

    Bytes Back(63);
    ASSERT_EQ(ReadInto(Channel, Back), EIPCError::OK);
    EXPECT_EQ(Back, Sequence(63));
    EXPECT_EQ(Channel.Used(), 0u);
    EXPECT_EQ(Channel.Free(), 63u);
}

TEST_F(RingTest, WriteAndReadStraddlingTheEndLandInTwoPieces)
{
    Make(36 + 16);
    Bytes Skip(10);
    ASSERT_EQ(WriteAll(Channel, Sequence(10)), EIPCError::OK);
    ASSERT_EQ(ReadInto(Channel, Skip), EIPCError::OK);
    ASSERT_EQ(Raw->ReadPosition(), 10u);

    const Bytes Payload = Sequence(12, 0x40);
    ASSERT_EQ(WriteAll(Channel, Payload), EIPCError::OK);
    EXPECT_EQ(Raw->WritePosition(), 6u);
    // Six bytes up to the end of the data area, six from its start.
    EXPECT_EQ(Bytes(Raw->Data() + 10, Raw->Data() + 16), Bytes(Payload.begin(), Payload.begin() + 6));
    EXPECT_EQ(Bytes(Raw->Data(), Raw->Data() + 6), Bytes(Payload.begin() + 6, Payload.end()));
    EXPECT_EQ(Channel.Used(), 12u);
    EXPECT_EQ(Channel.Free(), 3u);

    Bytes Back(12);
    ASSERT_EQ(ReadInto(Channel, Back), EIPCError::OK);
    EXPECT_EQ(Back, Payload);
    EXPECT_EQ(Raw->ReadPosition(), 6u);
}

// Reads are all-or-nothing. Asking for 4 of 3 bytes fails with ReadMemoryLow, and the read
// position and Used stay where they were, so the 3 bytes can still be read whole.
TEST_F(RingTest, ReadEmptyAndReadLowLeaveTheReadPosition)
{
    Make(36 + 32);
    Bytes One(1);
    EXPECT_EQ(ReadInto(Channel, One), EIPCError::ReadMemoryEmpty);

    ASSERT_EQ(WriteAll(Channel, Sequence(3)), EIPCError::OK);
    Bytes Four(4);
    EXPECT_EQ(ReadInto(Channel, Four), EIPCError::ReadMemoryLow);
    EXPECT_EQ(Raw->ReadPosition(), 0u);
    EXPECT_EQ(Channel.Used(), 3u);

    Bytes Three(3);
    EXPECT_EQ(ReadInto(Channel, Three), EIPCError::OK);
    EXPECT_EQ(Three, Sequence(3));
}

// Capacity 32. Writing 20 and reading 14 leaves read 14, write 20 and 6 bytes (15..20) in use. In
// the pass, the 2-byte read moves the read position to 16 and the 14-byte write moves the write
// position to (20 + 14) % 32 = 2. The 64-byte read then fails because only 18 bytes are there.
TEST_F(RingTest, FailedPassRestoresBothPositions)
{
    Make(36 + 32);
    // Start away from zero so that a restore to 0 would be caught.
    ASSERT_EQ(WriteAll(Channel, Sequence(20)), EIPCError::OK);
    Bytes Skip(14);
    ASSERT_EQ(ReadInto(Channel, Skip), EIPCError::OK);
    const std::uint64_t ReadBefore = Raw->ReadPosition();
    const std::uint64_t WriteBefore = Raw->WritePosition();

    bool bLaterStepRefused = false;
    std::uint64_t WriteAfterRefusedStep = 0;
    EIPCError Error = EIPCError::OK;
    const bool bCommitted = Channel.Transact(
        FTimeout{},
        [&](FChannelTransaction& T) {
            unsigned char Two[2];
            FSharedMemoryChannel::Read(T, Two, 2);
            const Bytes More = Sequence(14, 0x70); // wraps round the end
            FSharedMemoryChannel::Write(T, More.data(), More.size());
            unsigned char Big[64];
            FSharedMemoryChannel::Read(T, Big, sizeof(Big)); // fails: ReadMemoryLow
            // Once failed, every later step is refused without touching the ring.
            const std::uint64_t WriteNow = Raw->WritePosition();
            bLaterStepRefused = !FSharedMemoryChannel::Write(T, More.data(), 1) && !FSharedMemoryChannel::Read(T, Two, 1);
            // The raw write position is sampled around the refused steps. A difference of 0 shows
            // that a failed transaction stops writing to the shared header.
            WriteAfterRefusedStep = Raw->WritePosition() - WriteNow;
        },
        Error);
    EXPECT_FALSE(bCommitted);
    EXPECT_EQ(Error, EIPCError::ReadMemoryLow);
    EXPECT_TRUE(bLaterStepRefused);
    EXPECT_EQ(WriteAfterRefusedStep, 0u);
    EXPECT_EQ(Raw->ReadPosition(), ReadBefore);
    EXPECT_EQ(Raw->WritePosition(), WriteBefore);

    // The six bytes that were there before the pass are still there, in order.
    Bytes Back(6);
    ASSERT_EQ(ReadInto(Channel, Back), EIPCError::OK);
    EXPECT_EQ(Back, Sequence(6, 15));
}

// Capacity 64 holding bytes 1..10.
TEST_F(RingTest, FrameLimitBoundsReadsAndSetsTheCommit)
{
    Make(36 + 64);
    ASSERT_EQ(WriteAll(Channel, Sequence(10)), EIPCError::OK);

    // The pass reads 2 bytes of a 6-byte frame; the commit skips the whole frame.
    EIPCError Error = EIPCError::Unknown;
    ASSERT_TRUE(Channel.Transact(
        FTimeout{},
        [&](FChannelTransaction& T) {
            unsigned char Two[2];
            // A frame limit of 6 makes the commit move the read position to the frame's end even
            // though only 2 bytes were read. The unread rest of the frame is dropped.
            FSharedMemoryChannel::SetFrameLimit(T, 6);
            FSharedMemoryChannel::Read(T, Two, 2);
        },
        Error));
    EXPECT_EQ(Raw->ReadPosition(), 6u);

    // Inside a frame, reads stop at its end even though the ring holds more.
    EIPCError InnerError = EIPCError::OK;
    EXPECT_FALSE(Channel.Transact(
        FTimeout{},
        [&](FChannelTransaction& T) {
            unsigned char Buffer[4];
            // Limit 3: the first 2-byte read fits and the second would cross the frame end, so it
            // fails even though the ring still holds 4 bytes. FirstError keeps that first failure,
            // the whole pass fails, and the read position stays at 6.
            FSharedMemoryChannel::SetFrameLimit(T, 3);
            EXPECT_TRUE(FSharedMemoryChannel::Read(T, Buffer, 2));
            EXPECT_FALSE(FSharedMemoryChannel::Read(T, Buffer, 2));
            InnerError = T.FirstError;
        },
        Error));
    EXPECT_EQ(InnerError, EIPCError::ReadMemoryLow);
    EXPECT_EQ(Error, EIPCError::ReadMemoryLow);
    EXPECT_EQ(Raw->ReadPosition(), 6u);

    Bytes Rest(4);
    ASSERT_EQ(ReadInto(Channel, Rest), EIPCError::OK);
    EXPECT_EQ(Rest, Sequence(4, 7));
}

// Capacity 16, with both positions at 13, so the 4-byte placeholder covers 13, 14, 15 and 0, and
// the patch over it wraps the same way.
TEST_F(RingTest, RewindPatchesAndTheCommitCoversEverythingWritten)
{
    Make(36 + 16);
    // Put the write position near the end so the patch itself straddles it.
    Bytes Skip(13);
    ASSERT_EQ(WriteAll(Channel, Sequence(13)), EIPCError::OK);
    ASSERT_EQ(ReadInto(Channel, Skip), EIPCError::OK);

    EIPCError Error = EIPCError::Unknown;
    ASSERT_TRUE(Channel.Transact(
        FTimeout{},
        [&](FChannelTransaction& T) {
            const unsigned char Placeholder[4] = {0, 0, 0, 0};
            const unsigned char Body[3] = {'X', 'Y', 'Z'};
            const unsigned char Length[4] = {'L', 'E', 'N', '!'};
            FSharedMemoryChannel::Write(T, Placeholder, 4);
            FSharedMemoryChannel::Write(T, Body, 3);
            // The rewind returns the write cursor to where the pass began. The commit still covers
            // the furthest byte written, 7 bytes, not the 4 written after the rewind.
            FSharedMemoryChannel::RewindWrite(T);
            FSharedMemoryChannel::Write(T, Length, 4);
        },
        Error));
    // (13 + 7) % 16 = 4.
    EXPECT_EQ(Raw->WritePosition(), (13u + 7u) % 16u);
    Bytes Back(7);
    ASSERT_EQ(ReadInto(Channel, Back), EIPCError::OK);
    EXPECT_EQ(std::string(Back.begin(), Back.end()), "LEN!XYZ");
}

// Capacity 32 holding 4 bytes. Each corrupt field makes the channel treat the ring as both empty
// and full: reads fail empty, writes fail full, and Used and Free are 0. Restoring the saved value
// brings the 4 bytes back intact.
TEST_F(RingTest, CorruptPositionsReadAsAnUnusableRing)
{
    Make(36 + 32);
    ASSERT_EQ(WriteAll(Channel, Sequence(4)), EIPCError::OK);
    struct FCase
    {
        std::size_t Offset;
        std::uint64_t Value;
        bool bWide;
    };
    // Read position past the data area, write position past it, header size past the mapping.
    const FCase Cases[] = {{20, 32 + 5, true}, {28, ~std::uint64_t(0), true}, {8, 0x7FFFFFFF, false}};
    for (const FCase& Case : Cases)
    {
        // The header size at offset 8 is 32 bits wide and the positions are 64 bits, so bWide
        // picks the access width for saving and restoring.
        const std::uint64_t Saved = Case.bWide ? Raw->Get<std::uint64_t>(Case.Offset) : Raw->Get<std::uint32_t>(Case.Offset);
        if (Case.bWide)
        {
            Raw->Set<std::uint64_t>(Case.Offset, Case.Value);
        }
        else
        {
            Raw->Set<std::uint32_t>(Case.Offset, static_cast<std::uint32_t>(Case.Value));
        }
        Bytes One(1);
        EXPECT_EQ(ReadInto(Channel, One), EIPCError::ReadMemoryEmpty) << Case.Offset;
        EXPECT_EQ(WriteAll(Channel, Sequence(1)), EIPCError::WriteMemoryFull) << Case.Offset;
        EXPECT_EQ(Channel.Used(), 0u);
        EXPECT_EQ(Channel.Free(), 0u);
        if (Case.bWide)
        {
            Raw->Set<std::uint64_t>(Case.Offset, Saved);
        }
        else
        {
            Raw->Set<std::uint32_t>(Case.Offset, static_cast<std::uint32_t>(Saved));
        }
    }
    Bytes Back(4);
    ASSERT_EQ(ReadInto(Channel, Back), EIPCError::OK);
    EXPECT_EQ(Back, Sequence(4));
}

// Transact on a channel that was never opened fails with MemoryNotInitialized before running the
// callback.
TEST(ChannelTransact, ClosedChannelIsNotInitialized)
{
    FSharedMemoryChannel Channel;
    bool bRan = false;
    EIPCError Error = EIPCError::OK;
    EXPECT_FALSE(Channel.Transact(FTimeout{}, [&](FChannelTransaction&) { bRan = true; }, Error));
    EXPECT_EQ(Error, EIPCError::MemoryNotInitialized);
    EXPECT_FALSE(bRan);
    {
        // Never opened: the liveness test still asks the OS for the (empty) name, is refused and logs it.
        ChannelTest::FLogCapture Log;
        EXPECT_FALSE(Channel.IsCreatorAlive());
        const std::vector<std::wstring> Lines = Log.WithNumber(143);
        ASSERT_EQ(Lines.size(), 1u);
        EXPECT_EQ(Lines[0].rfind(L"Line:143 FWindowsSharedMemoryPolicy OpenMutexA ErrorCode: ", 0), 0u) << Lines[0];
        EXPECT_TRUE(Lines[0].ends_with(L" Channel Name: ")) << Lines[0];
    }
    Channel.Close(); // safe on a closed channel
}

// A thread of the same process holds the lock mutex. The Taken and Done events keep the pass
// between its acquire and its release.
TEST(ChannelTransact, LockHeldByAnotherThreadFailsAtOnce)
{
    const std::string Name = ChannelTest::FreshName("Busy");
    FSharedMemoryChannel Channel;
    EIPCError Error = EIPCError::Unknown;
    ASSERT_TRUE(Channel.Create(Name.c_str(), 256, nullptr, Error));

    ChannelTest::FHandle Taken(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ChannelTest::FHandle Done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::thread Holder([&] {
        HANDLE Lock = ::OpenMutexA(SYNCHRONIZE, FALSE, (Name + "_Mtx").c_str());
        ::WaitForSingleObject(Lock, INFINITE);
        ::SetEvent(Taken.Value);
        ::WaitForSingleObject(Done.Value, 30000);
        ::ReleaseMutex(Lock);
        ::CloseHandle(Lock);
    });
    ASSERT_EQ(::WaitForSingleObject(Taken.Value, 30000), WAIT_OBJECT_0);

    {
        ChannelTest::FLogCapture Log;
        ::SetLastError(ERROR_FILE_NOT_FOUND); // a stale code must not become the reason
        bool bRan = false;
        EXPECT_FALSE(Channel.Transact(FTimeout{}, [&](FChannelTransaction&) { bRan = true; }, Error));
        EXPECT_FALSE(bRan);
        EXPECT_EQ(Error, EIPCError::Unknown);
        EXPECT_TRUE(Log.Contains(L"Line:199 FWindowsSharedMemoryPolicy WaitForSingleObject ErrorCode: 0"));
    }
    ::SetEvent(Done.Value);
    Holder.join();

    // Once the holder releases, the same channel passes normally, so the refused pass left nothing
    // behind.
    EXPECT_EQ(WriteAll(Channel, Sequence(3)), EIPCError::OK);
}

// The callback writes one byte and then throws. Transact reports Unknown instead of letting the
// exception out, and Used is 0 because the byte was rolled back.
TEST(ChannelTransact, AnEscapingExceptionRollsBackAndReleases)
{
    const std::string Name = ChannelTest::FreshName("Throw");
    FSharedMemoryChannel Channel;
    EIPCError Error = EIPCError::Unknown;
    ASSERT_TRUE(Channel.Create(Name.c_str(), 256, nullptr, Error));
    EXPECT_FALSE(Channel.Transact(
        FTimeout{},
        [&](FChannelTransaction& T) {
            const unsigned char Byte = 7;
            FSharedMemoryChannel::Write(T, &Byte, 1);
            throw std::runtime_error("decoder bug");
        },
        Error));
    EXPECT_EQ(Error, EIPCError::Unknown);
    EXPECT_EQ(Channel.Used(), 0u);
    // The lock is free for another thread.
    std::atomic<DWORD> WaitResult{WAIT_FAILED};
    // A 0 ms wait from another thread returns WAIT_OBJECT_0 only if the mutex was released. Had
    // this thread kept it, the wait would time out.
    std::thread Other([&] {
        HANDLE Lock = ::OpenMutexA(SYNCHRONIZE, FALSE, (Name + "_Mtx").c_str());
        WaitResult = ::WaitForSingleObject(Lock, 0);
        ::ReleaseMutex(Lock);
        ::CloseHandle(Lock);
    });
    Other.join();
    EXPECT_EQ(WaitResult.load(), WAIT_OBJECT_0);
}

// Capacity 64 with 40-byte passes, so the positions wrap on most rounds. The counter from
// CountingAllocator must not change across writes, reads and empty reads.
TEST(ChannelTransact, RingPathAllocatesNothing)
{
    const std::string Name = ChannelTest::FreshName("NoAlloc");
    FSharedMemoryChannel Channel;
    EIPCError Error = EIPCError::Unknown;
    ASSERT_TRUE(Channel.Create(Name.c_str(), 36 + 64, nullptr, Error));
    FSharedMemoryChannel Opener;
    ASSERT_TRUE(Opener.Open(Name.c_str(), Error));

    const unsigned char Out[40] = {1, 2, 3};
    unsigned char In[40] = {};
    const std::size_t Before = VyraTest::AllocationCount();
    for (int Round = 0; Round < 5; ++Round) // wraps round the end several times
    {
        Channel.Transact(
            FTimeout{}, [&](FChannelTransaction& T) { FSharedMemoryChannel::Write(T, Out, sizeof(Out)); }, Error);
        EXPECT_EQ(Error, EIPCError::OK);
        Opener.Transact(
            FTimeout{}, [&](FChannelTransaction& T) { FSharedMemoryChannel::Read(T, In, sizeof(In)); }, Error);
        EXPECT_EQ(Error, EIPCError::OK);
        Opener.Transact(
            FTimeout{}, [&](FChannelTransaction& T) { FSharedMemoryChannel::Read(T, In, 1); }, Error);
        EXPECT_EQ(Error, EIPCError::ReadMemoryEmpty);
    }
    EXPECT_EQ(VyraTest::AllocationCount(), Before);
    // In[2] == 3 shows that the reads really copied the written bytes, not just kept their count.
    EXPECT_EQ(In[2], 3);
}

// 1000 total minus 36 gives capacity 964. Both ends share one ring, and the opener checks the
// creator's liveness through a separate named object.
TEST(ChannelOpen, OpenerSharesTheRingAndWatchesTheCreator)
{
    const std::string Name = ChannelTest::FreshName("Pair");
    FSharedMemoryChannel Creator;
    FSharedMemoryChannel Opener;
    EIPCError Error = EIPCError::Unknown;
    ASSERT_TRUE(Creator.Create(Name.c_str(), 1000, nullptr, Error));
    ASSERT_TRUE(Opener.Open(Name.c_str(), Error));
    EXPECT_TRUE(Creator.IsCreator());
    EXPECT_FALSE(Opener.IsCreator());
    EXPECT_EQ(Opener.GetTotalSize(), 1000u);
    EXPECT_EQ(Opener.Capacity(), 964u);
    EXPECT_TRUE(Opener.IsCreatorAlive());

    ASSERT_EQ(WriteAll(Creator, Sequence(9)), EIPCError::OK);
    Creator.Close();
    // The creator answers about itself, so its answer stays true even after Close.
    EXPECT_TRUE(Creator.IsCreatorAlive()); // the creator's own answer never changes

    ChannelTest::FLogCapture Log;
    // After Close the "_Chl" object can no longer be opened (OS error 2), so the opener reports
    // the creator dead. The opener's own view of the mapping still holds the nine bytes.
    EXPECT_FALSE(Opener.IsCreatorAlive());
    EXPECT_TRUE(Log.Contains(L"Line:143 FWindowsSharedMemoryPolicy OpenMutexA ErrorCode: 2 Channel Name: " +
                             ChannelTest::Widen(Name) + L"_Chl"));
    Bytes Back(9);
    EXPECT_EQ(ReadInto(Opener, Back), EIPCError::OK);
    EXPECT_EQ(Back, Sequence(9));
}
