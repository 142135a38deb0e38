#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SharedMemoryChannel.h"

#include "ChannelTestSupport.h"

using VyraIPC::FChannelTransaction;
using VyraIPC::FSharedMemoryChannel;
using VyraIPC::FTimeout;

namespace
{
    using Bytes = std::vector<unsigned char>;

    Bytes Sequence(std::size_t Count)
    {
        Bytes Out(Count);
        for (std::size_t Index = 0; Index < Count; ++Index)
        {
            Out[Index] = static_cast<unsigned char>(Index + 1);
        }
        return Out;
    }

    bool WriteAll(FSharedMemoryChannel& Channel, const Bytes& Data, EIPCError& Error)
    {
        return Channel.Transact(
            FTimeout{}, [&](FChannelTransaction& T) { FSharedMemoryChannel::Write(T, Data.data(), Data.size()); },
            Error);
    }

    bool ReadInto(FSharedMemoryChannel& Channel, Bytes& Out, EIPCError& Error)
    {
        return Channel.Transact(
            FTimeout{}, [&](FChannelTransaction& T) { FSharedMemoryChannel::Read(T, Out.data(), Out.size()); }, Error);
    }
} // namespace

TEST(ChannelProcess, CreatorExitTurnsLivenessFalseAndLeavesTheRingReadable)
{
    const std::string Name = ChannelTest::FreshName("Exit");
    const std::string Ready = ChannelTest::FreshName("Ready");
    const std::string Go = ChannelTest::FreshName("Go");
    ChannelTest::FHandle ReadyEvent(::CreateEventA(nullptr, TRUE, FALSE, Ready.c_str()));
    ChannelTest::FHandle GoEvent(::CreateEventA(nullptr, TRUE, FALSE, Go.c_str()));
    ASSERT_TRUE(ReadyEvent && GoEvent);

    ChannelTest::FHandle Peer(ChannelTest::StartPeer("create " + Name + " 4096 7 " + Ready + " " + Go));
    ASSERT_TRUE(Peer);
    HANDLE Waits[2] = {ReadyEvent.Value, Peer.Value};
    ASSERT_EQ(::WaitForMultipleObjects(2, Waits, FALSE, 30000), WAIT_OBJECT_0) << "the creator ended early";

    FSharedMemoryChannel Opener;
    EIPCError Error = EIPCError::Unknown;
    ASSERT_TRUE(Opener.Open(Name.c_str(), Error)) << LexToString(Error);
    EXPECT_FALSE(Opener.IsCreator());
    EXPECT_TRUE(Opener.IsCreatorAlive());

    ::SetEvent(GoEvent.Value);
    ASSERT_EQ(ChannelTest::WaitForExit(Peer.Value), 0);

    EXPECT_FALSE(Opener.IsCreatorAlive());
    Bytes Back(7);
    ASSERT_TRUE(ReadInto(Opener, Back, Error)) << LexToString(Error);
    EXPECT_EQ(Back, Sequence(7));
    Bytes More(1);
    EXPECT_FALSE(ReadInto(Opener, More, Error));
    EXPECT_EQ(Error, EIPCError::ReadMemoryEmpty);
}

TEST(ChannelProcess, LockAbandonedByADeadPeerIsTakenAndReleased)
{
    const std::string Name = ChannelTest::FreshName("Abandon");
    FSharedMemoryChannel Channel;
    EIPCError Error = EIPCError::Unknown;
    ASSERT_TRUE(Channel.Create(Name.c_str(), 256, nullptr, Error));
    ASSERT_TRUE(WriteAll(Channel, Sequence(3), Error));

    // First prove the scenario is real here: after the peer dies holding the lock, a plain wait
    // reports it abandoned.
    ASSERT_EQ(ChannelTest::RunPeer("holdlock " + Name), 0);
    {
        ChannelTest::FHandle Probe(::OpenMutexA(SYNCHRONIZE, FALSE, (Name + "_Mtx").c_str()));
        ASSERT_TRUE(Probe);
        const DWORD Result = ::WaitForSingleObject(Probe.Value, 0);
        EXPECT_EQ(Result, static_cast<DWORD>(WAIT_ABANDONED));
        ::ReleaseMutex(Probe.Value);
    }

    // Now through the channel: the first pass after the death runs and commits.
    ASSERT_EQ(ChannelTest::RunPeer("holdlock " + Name), 0);
    EXPECT_TRUE(WriteAll(Channel, Sequence(2), Error));
    EXPECT_EQ(Error, EIPCError::OK);

    // The lock was not kept: another process takes it at once, as a normal (not abandoned) wait.
    EXPECT_EQ(ChannelTest::RunPeer("trylock " + Name), 0);

    Bytes Back(5);
    ASSERT_TRUE(ReadInto(Channel, Back, Error)) << LexToString(Error);
    EXPECT_EQ(Back, (Bytes{1, 2, 3, 1, 2}));

    // A reading pass after another death works the same way.
    ASSERT_TRUE(WriteAll(Channel, Sequence(4), Error));
    ASSERT_EQ(ChannelTest::RunPeer("holdlock " + Name), 0);
    Bytes Four(4);
    EXPECT_TRUE(ReadInto(Channel, Four, Error)) << LexToString(Error);
    EXPECT_EQ(Four, Sequence(4));
    EXPECT_EQ(ChannelTest::RunPeer("trylock " + Name), 0);
}

TEST(ChannelProcess, LockHeldByAnotherProcessIsReportedBusy)
{
    const std::string Name = ChannelTest::FreshName("Busy");
    FSharedMemoryChannel Channel;
    EIPCError Error = EIPCError::Unknown;
    ASSERT_TRUE(Channel.Create(Name.c_str(), 256, nullptr, Error));
    // This thread holds the lock inside a pass; the peer's 0 ms attempt fails at once.
    long PeerResult = -1;
    ASSERT_TRUE(Channel.Transact(
        FTimeout{}, [&](FChannelTransaction&) { PeerResult = ChannelTest::RunPeer("trylock " + Name); }, Error));
    EXPECT_EQ(PeerResult, 1);
    EXPECT_EQ(ChannelTest::RunPeer("trylock " + Name), 0);
}
