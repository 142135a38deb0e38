#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SharedMemoryChannel.h"
#include "VyraIPC/VyraIPC.h"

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

// A pass cut short by the death of its process, at every step, while it holds the lock. The peer
// process makes the pass either as a peer that moves the positions in the shared header as it goes
// (peer-write, peer-read) or through this library's channel (write, read), and exits holding the
// lock after a given number of steps. The next pass, by the reader or by the writer, finds the lock
// abandoned. Whatever the step, no bytes are delivered that were not written as one whole frame, the
// whole frames before a torn write are delivered, and a frame written afterwards gets through.
namespace
{
    struct FIds : IMessageHandler
    {
        std::vector<unsigned long long> Seen;
        void OnMessageReceived(const FHelloMessage& Message) override
        {
            const std::string Name = Message.GetName();
            // A frame pieced together from parts of others would not carry its own name.
            const bool bGenuine = (Message.GetId() == 99 && Name == "torn") ||
                                  (Message.GetId() < 99 && Name == "id" + std::to_string(Message.GetId()));
            Seen.push_back(bGenuine ? Message.GetId() : ~0ull);
        }
        using IMessageHandler::OnMessageReceived;
    };

    FHelloMessage Hello(unsigned long long Id)
    {
        FHelloMessage Message;
        Message.SetId(Id);
        Message.SetName(("id" + std::to_string(Id)).c_str());
        return Message;
    }
} // namespace

TEST(ChannelProcess, APassTornByItsDeathNeverDeliversPiecesOfFrames)
{
    using FIdList = std::vector<unsigned long long>;
    struct FCase
    {
        const char* Kind;
        int Steps;
        FIdList Expected; // Hello Ids the reader gets: 1 and 2 were written before, 3 after
    };
    const FCase Cases[] = {
        // A peer's write: placeholder, type id, Id, name count, name, rewind, length, commit.
        {"peer-write", 1, {1, 2, 3}},
        {"peer-write", 2, {1, 2, 3}},
        {"peer-write", 3, {1, 2, 3}},
        {"peer-write", 4, {1, 2, 3}},
        {"peer-write", 5, {1, 2, 3}},
        {"peer-write", 6, {1, 2, 3}},
        {"peer-write", 7, {1, 2, 3}},
        {"peer-write", 8, {1, 2, 99, 3}}, // committed: a whole frame, only the release is missing
        // A peer's read of frame 1: length, type id, Id, name count, name, commit. Inside the frame
        // the framing cannot be trusted and everything unread goes; at a frame boundary it stays.
        {"peer-read", 1, {3}},
        {"peer-read", 2, {3}},
        {"peer-read", 3, {3}},
        {"peer-read", 4, {3}},
        {"peer-read", 5, {2, 3}},
        {"peer-read", 6, {2, 3}},
        // This library's passes write the header only when they commit: nothing is ever torn.
        {"write", 1, {1, 2, 3}},
        {"write", 5, {1, 2, 3}},
        {"write", 7, {1, 2, 3}},
        {"read", 1, {1, 2, 3}},
        {"read", 3, {1, 2, 3}},
    };
    for (const bool bReaderFirst : {true, false})
    {
        for (const FCase& Case : Cases)
        {
            SCOPED_TRACE(std::string(Case.Kind) + " stopped after step " + std::to_string(Case.Steps) +
                         (bReaderFirst ? ", reader first" : ", writer first"));
            const std::string Base = ChannelTest::FreshName("Torn");
            FIds Seen;
            FMessageProtocolV1 Creator(nullptr);
            FMessageProtocolV1 Opener(&Seen);
            EIPCError Error = EIPCError::Unknown;
            ASSERT_TRUE(Creator.Create(Base.c_str(), 4096, 4096, nullptr, Error)) << LexToString(Error);
            ASSERT_TRUE(Opener.Open(Base.c_str(), Error)) << LexToString(Error);
            ASSERT_TRUE(Creator.WriteMessage(Hello(1), Error));
            ASSERT_TRUE(Creator.WriteMessage(Hello(2), Error));

            ASSERT_EQ(ChannelTest::RunPeer("torn " + Base + "_1 " + Case.Kind + " " + std::to_string(Case.Steps)), 0);
            if (bReaderFirst)
            {
                Opener.PumpAllMessages(Error);
            }
            EXPECT_TRUE(Creator.WriteMessage(Hello(3), Error)) << LexToString(Error);
            while (Opener.PumpAllMessages(Error))
            {
            }
            EXPECT_EQ(Error, EIPCError::ReadMemoryEmpty);
            EXPECT_EQ(Seen.Seen, Case.Expected);
            // The lock was not kept by whoever found it abandoned.
            EXPECT_EQ(ChannelTest::RunPeer("trylock " + Base + "_1"), 0);
        }
    }
}
