// FMessageProtocolV1 through the DLL in one process: Create and Open with their errors and log lines,
// pumping, handlers that reply, and the handler interface's slot order.

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ProtocolTestSupport.h"

using namespace ProtocolTest;

namespace
{
    std::vector<std::wstring> GLines;
    // Keeps only lines that start with the 8 characters "Channel ".
    void Collect(const wchar_t* Line)
    {
        // Only the protocol's own lines; the OS layer's numbered lines are the channel's business.
        if (std::wcsncmp(Line, L"Channel ", 8) == 0)
        {
            GLines.emplace_back(Line);
        }
    }

    // Installs Collect for each test and removes it afterwards, so GLines holds only this test's
    // protocol lines.
    class ProtocolLog : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            GLines.clear();
            FVyraIPCLogging::SetLoggingFunction(&Collect);
        }
        void TearDown() override { FVyraIPCLogging::SetLoggingFunction(nullptr); }
    };

    std::wstring Wide(const std::string& Text) { return std::wstring(Text.begin(), Text.end()); }

    // True when a mutex of that name can be opened; used to see whether a channel's _Mtx and _Chl
    // names still exist.
    bool MutexExists(const std::string& Name)
    {
        HANDLE Mutex = OpenMutexA(SYNCHRONIZE, FALSE, Name.c_str());
        if (Mutex == nullptr)
        {
            return false;
        }
        CloseHandle(Mutex);
        return true;
    }
} // namespace

TEST_F(ProtocolLog, CreateAndOpenReportAndLogTheirOutcome)
{
    FRecorder Seen;
    FMessageProtocolV1 Creator(&Seen);
    FMessageProtocolV1 Second(&Seen);
    FMessageProtocolV1 Opener(&Seen);
    const std::string Name = FreshName();
    // This name is never created, so Open on it finds no mutex, and failed Creates on it must
    // leave nothing behind.
    const std::string Missing = FreshName();
    EIPCError Error = EIPCError::Unknown;

    EXPECT_TRUE(Creator.Create(Name.c_str(), 4096, 4096, nullptr, Error));
    EXPECT_EQ(Error, EIPCError::OK);
    EXPECT_TRUE(Opener.Open(Name.c_str(), Error));
    EXPECT_EQ(Error, EIPCError::OK);
    EXPECT_FALSE(Second.Create(Name.c_str(), 4096, 4096, nullptr, Error));
    EXPECT_EQ(Error, EIPCError::MutexCollision);
    EXPECT_FALSE(Second.Open(Missing.c_str(), Error));
    EXPECT_EQ(Error, EIPCError::MutexNotFound);
    EXPECT_FALSE(Second.Create(nullptr, 4096, 4096, nullptr, Error));
    EXPECT_EQ(Error, EIPCError::ArgumentError);
    EXPECT_FALSE(Second.Open("", Error));
    EXPECT_EQ(Error, EIPCError::ArgumentError);
    // 36 is the header length FRawRing reads data after, so a ring of that size leaves no data
    // area.
    EXPECT_FALSE(Second.Create(Missing.c_str(), 36, 4096, nullptr, Error));
    EXPECT_EQ(Error, EIPCError::BufferTooSmall);
    EXPECT_FALSE(Second.Create(Missing.c_str(), 4096, 36, nullptr, Error));
    EXPECT_EQ(Error, EIPCError::BufferTooSmall);
    // Here the first ring's size was valid and the second was too small, so this checks that the
    // first ring was released.
    EXPECT_FALSE(MutexExists(Missing + "_1_Mtx")) << "the failed Create left its first ring held";

    const std::vector<std::wstring> Expected = {
        L"Channel created: " + Wide(Name),
        L"Channel opened : " + Wide(Name),
        L"Channel create failed: " + Wide(Name) + L" Error: MutexCollision",
        L"Channel open failed: " + Wide(Missing) + L" Error: MutexNotFound",
        L"Channel create failed:  Error: ArgumentError",
        L"Channel open failed:  Error: ArgumentError",
        L"Channel create failed: " + Wide(Missing) + L" Error: BufferTooSmall",
        L"Channel create failed: " + Wide(Missing) + L" Error: BufferTooSmall",
    };
    // A null or empty name is logged as nothing, which leaves two spaces before "Error:".
    EXPECT_EQ(GLines, Expected);

    // The failed Create of the second object did not disturb the first creator's channel.
    FHelloMessage Hello;
    Hello.SetId(11);
    EXPECT_TRUE(Creator.WriteMessage(Hello, Error)) << LexToString(Error);
    EXPECT_TRUE(Opener.PumpSingleMessage(Error)) << LexToString(Error);
    EXPECT_EQ(Seen.Of<FHelloMessage>().size(), 1u);
}

TEST(Protocol, ANewCreateOrOpenReleasesWhatTheObjectHeld)
{
    FMessageProtocolV1 Protocol(nullptr);
    const std::string First = FreshName();
    const std::string Next = FreshName();
    EIPCError Error = EIPCError::Unknown;
    ASSERT_TRUE(Protocol.Create(First.c_str(), 4096, 4096, nullptr, Error));
    EXPECT_TRUE(MutexExists(First + "_1_Mtx"));
    // A second Create on the same object must release every name of the first channel, checked
    // below through its four mutexes.
    ASSERT_TRUE(Protocol.Create(Next.c_str(), 4096, 4096, nullptr, Error));
    for (const char* Suffix : {"_1_Mtx", "_1_Chl", "_2_Mtx", "_2_Chl"})
    {
        EXPECT_FALSE(MutexExists(First + Suffix)) << Suffix;
    }
    // The failed Open also closes the channel the object held before, as the last check shows.
    EXPECT_FALSE(Protocol.Open(First.c_str(), Error));
    EXPECT_EQ(Error, EIPCError::MutexNotFound);
    EXPECT_FALSE(MutexExists(Next + "_1_Mtx")) << "a failed Open closes the channel the object held";
}

namespace
{
    std::vector<std::wstring> GAllLines;
    void CollectAll(const wchar_t* Line) { GAllLines.emplace_back(Line); }
} // namespace

TEST(Protocol, AProtocolNeverCreatedOrOpened)
{
    FRecorder Seen;
    FMessageProtocolV1 Protocol(&Seen);
    GAllLines.clear();
    FVyraIPCLogging::SetLoggingFunction(&CollectAll);
    EIPCError Error = EIPCError::OK;
    // On an object that never connected, writing reports ServerClosed while both pumps report
    // MemoryNotInitialized.
    EXPECT_FALSE(Protocol.WriteMessage(FDevModeToggleMsg(), Error));
    EXPECT_EQ(Error, EIPCError::ServerClosed);
    EXPECT_FALSE(Protocol.PumpSingleMessage(Error));
    EXPECT_EQ(Error, EIPCError::MemoryNotInitialized);
    EXPECT_FALSE(Protocol.PumpAllMessages(Error));
    EXPECT_EQ(Error, EIPCError::MemoryNotInitialized);
    FVyraIPCLogging::SetLoggingFunction(nullptr);

    // Each of the three calls made the liveness test, which finds no liveness mutex of the empty name
    // and logs it.
    ASSERT_EQ(GAllLines.size(), 3u);
    for (const std::wstring& Line : GAllLines)
    {
        // Only the fixed prefix is compared; the error code in the middle is not checked.
        EXPECT_EQ(Line.rfind(L"Line:143 FWindowsSharedMemoryPolicy OpenMutexA ErrorCode: ", 0), 0u) << Line;
        // The channel name at the end is empty because nothing was ever created or opened.
        EXPECT_TRUE(Line.ends_with(L" Channel Name: ")) << Line;
    }
}

TEST(Protocol, PumpAllDeliversEverythingQueuedThenReportsEmpty)
{
    FPair Pair;
    EIPCError Error = EIPCError::Unknown;
    EXPECT_FALSE(Pair.Opener.PumpSingleMessage(Error));
    EXPECT_EQ(Error, EIPCError::ReadMemoryEmpty);

    FCommandLineFwdMessage Forward;
    Forward.SetId(1);
    FServiceInitializationCompleteMsg Complete;
    Complete.SetInitCompleteCode(-7);
    ASSERT_TRUE(Pair.Creator.WriteMessage(Forward, Error));
    ASSERT_TRUE(Pair.Creator.WriteMessage(Complete, Error));
    ASSERT_TRUE(Pair.Creator.WriteMessage(FServiceInitializationCompleteResponseMsg(), Error));

    EXPECT_TRUE(Pair.Opener.PumpAllMessages(Error));
    EXPECT_EQ(Error, EIPCError::OK);
    // 23, 26 and 25 are the TTypeId values of the three classes, in the order they were written.
    EXPECT_EQ(Pair.OpenerSeen.Order, (std::vector<std::uint64_t>{23, 26, 25}));
    ASSERT_EQ(Pair.OpenerSeen.Of<FServiceInitializationCompleteMsg>().size(), 1u);
    EXPECT_EQ(Pair.OpenerSeen.Of<FServiceInitializationCompleteMsg>()[0].GetInitCompleteCode(), -7);

    // An empty ring makes PumpAllMessages return false with ReadMemoryEmpty, and nothing more is
    // delivered.
    EXPECT_FALSE(Pair.Opener.PumpAllMessages(Error));
    EXPECT_EQ(Error, EIPCError::ReadMemoryEmpty);
    EXPECT_EQ(Pair.OpenerSeen.Order.size(), 3u);
}

// An idle ring costs no lock: its positions are looked at first, and the lock is taken only when there
// is something to read, or when an opener finds its creator gone (its liveness is tested at most every
// 0.5 s). Another thread holding a ring's lock shows which pumps took it: those fail with the busy lock.
TEST(Protocol, AnIdleRingIsPumpedWithoutItsLockAndAGoneCreatorIsSeenWithinASecond)
{
    FPair Pair;
    EIPCError Error = EIPCError::OK;
    // Opened, each side has pumped once already through its first liveness test.
    EXPECT_FALSE(Pair.Opener.PumpAllMessages(Error));
    EXPECT_EQ(Error, EIPCError::ReadMemoryEmpty);

    // The opener reads ring _1 and the creator reads ring _2, so each pass blocks the ring one
    // side reads.
    for (const char* Ring : {"_1_Mtx", "_2_Mtx"})
    {
        HANDLE Taken = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE Release = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        const std::string MutexName = Pair.Name + Ring;
        // The holder thread owns the mutex, so a pump on this thread would have to wait for it and
        // could not succeed at once.
        std::thread Holder([&] {
            HANDLE Mutex = ::OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, MutexName.c_str());
            ::WaitForSingleObject(Mutex, 5000);
            ::SetEvent(Taken);
            ::WaitForSingleObject(Release, 10000);
            ::ReleaseMutex(Mutex);
            ::CloseHandle(Mutex);
        });
        ASSERT_EQ(::WaitForSingleObject(Taken, 5000), WAIT_OBJECT_0);
        FMessageProtocolV1& Reader = std::string(Ring) == "_1_Mtx" ? Pair.Opener : Pair.Creator;
        // ReadMemoryEmpty rather than a lock error shows that the empty ring was judged by its
        // positions alone.
        EXPECT_FALSE(Reader.PumpAllMessages(Error));
        EXPECT_EQ(Error, EIPCError::ReadMemoryEmpty) << Ring << ": the empty ring's lock was taken";
        if (&Reader == &Pair.Opener)
        {
            // Half a second on, the opener looks for its creator, still without the ring's lock.
            ::Sleep(600);
            EXPECT_FALSE(Reader.PumpAllMessages(Error));
            EXPECT_EQ(Error, EIPCError::ReadMemoryEmpty) << "the liveness test took the ring's lock";
        }
        ::SetEvent(Release);
        // Joined before the events are closed, because the thread still uses them.
        Holder.join();
        ::CloseHandle(Taken);
        ::CloseHandle(Release);
    }

    // A frame written while idle is read by the next pump, and a creator that goes is seen within a
    // second, every pump after reporting it.
    FCommandLineFwdMessage Forward;
    Forward.SetId(5);
    ASSERT_TRUE(Pair.Creator.WriteMessage(Forward, Error));
    EXPECT_TRUE(Pair.Opener.PumpAllMessages(Error));
    EXPECT_EQ(Pair.OpenerSeen.Order, (std::vector<std::uint64_t>{23}));
    // Creating a new channel on the same object releases the old one, which is how the opener's
    // creator goes away here.
    ASSERT_TRUE(Pair.Creator.Create(FreshName().c_str(), 4096, 4096, nullptr, Error)); // lets the old channel go
    const ULONGLONG Until = ::GetTickCount64() + 1000;
    // Polls every 20 ms for up to 1 s until a pump reports ServerClosed.
    do
    {
        Pair.Opener.PumpAllMessages(Error);
        ::Sleep(20);
    } while (Error != EIPCError::ServerClosed && ::GetTickCount64() < Until);
    EXPECT_EQ(Error, EIPCError::ServerClosed);
    // Once seen, ServerClosed is reported by every later pump too.
    EXPECT_FALSE(Pair.Opener.PumpAllMessages(Error));
    EXPECT_EQ(Error, EIPCError::ServerClosed);
}

TEST(Protocol, AHandlerRunsAfterTheLockIsReleasedAndMayReply)
{
    FPair Pair;
    DWORD LockProbe = WAIT_FAILED;
    bool bReplied = false;
    Pair.CreatorSeen.After = [&](std::uint64_t TypeId)
    {
        // Only hellos (id 0) are probed and answered.
        if (TypeId != 0)
        {
            return;
        }
        // Mutex ownership is per thread, so only another thread can tell whether the pump still
        // holds the lock of the ring it read.
        std::thread Probe(
            [&]
            {
                HANDLE Lock = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, (Pair.Name + "_2_Mtx").c_str());
                if (Lock == nullptr)
                {
                    return;
                }
                // A zero timeout only tests the mutex: WAIT_OBJECT_0 means the pump had released
                // the ring's lock before calling the handler, and the probe releases it again
                // right away.
                LockProbe = WaitForSingleObject(Lock, 0);
                if (LockProbe == WAIT_OBJECT_0)
                {
                    ReleaseMutex(Lock);
                }
                CloseHandle(Lock);
            });
        Probe.join();

        const FHelloMessage& Hello = Pair.CreatorSeen.Of<FHelloMessage>().back();
        FHelloResultMessage Result;
        Result.SetId(Hello.GetId());
        Result.SetSuccess(true);
        EIPCError ReplyError = EIPCError::Unknown;
        // The reply is written from inside the handler into the creator's outgoing ring _1, which
        // the opener reads below.
        bReplied = Pair.Creator.WriteMessage(Result, ReplyError);
        EXPECT_EQ(ReplyError, EIPCError::OK);
    };

    FHelloMessage Hello;
    Hello.SetId(4242);
    EIPCError Error = EIPCError::Unknown;
    ASSERT_TRUE(Pair.Opener.WriteMessage(Hello, Error));
    ASSERT_TRUE(Pair.Creator.PumpSingleMessage(Error)) << LexToString(Error);
    EXPECT_EQ(LockProbe, WAIT_OBJECT_0);
    EXPECT_TRUE(bReplied);

    ASSERT_TRUE(Pair.Opener.PumpSingleMessage(Error)) << LexToString(Error);
    ASSERT_EQ(Pair.OpenerSeen.Of<FHelloResultMessage>().size(), 1u);
    EXPECT_EQ(Pair.OpenerSeen.Of<FHelloResultMessage>()[0].GetId(), 4242u);
    EXPECT_TRUE(Pair.OpenerSeen.Of<FHelloResultMessage>()[0].GetSuccess());
}

TEST(Protocol, PumpingWithoutAHandlerReadsNothing)
{
    FRecorder Seen;
    FMessageProtocolV1 Creator(nullptr);
    FMessageProtocolV1 Opener(&Seen);
    const std::string Name = FreshName();
    EIPCError Error = EIPCError::Unknown;
    ASSERT_TRUE(Creator.Create(Name.c_str(), 4096, 4096, nullptr, Error));
    ASSERT_TRUE(Opener.Open(Name.c_str(), Error));
    ASSERT_TRUE(Opener.WriteMessage(FDevModeToggleMsg(), Error));

    // Without a handler the pump refuses with ArgumentError and leaves the frame in the ring.
    EXPECT_FALSE(Creator.PumpAllMessages(Error));
    EXPECT_EQ(Error, EIPCError::ArgumentError);
    FRawRing Ring(Name + "_2");
    ASSERT_TRUE(Ring.IsOpen());
    // 13 bytes: the 4-byte length, the 8-byte type id and a 1-byte body, so the frame is still
    // whole and unread.
    EXPECT_EQ(Ring.Contents().size(), 13u) << "the frame must still be waiting";
}

// Clients built elsewhere call the handler through fixed virtual-table slots. Under the Itanium C++
// ABI that this toolchain uses, a pointer to a virtual member holds 1 + the slot's byte offset.
namespace
{
    template <typename TMessage>
    std::ptrdiff_t SlotOf()
    {
        // Taking the address of one overload picks it by its parameter type.
        void (IMessageHandler::*Member)(const TMessage&) = &IMessageHandler::OnMessageReceived;
        std::ptrdiff_t Raw = 0;
        // The member pointer is at least as large as ptrdiff_t, so its first bytes can hold the
        // raw offset.
        static_assert(sizeof(Member) >= sizeof(Raw));
        std::memcpy(&Raw, &Member, sizeof Raw);
        // Removes the 1 and divides by the slot size: with 8-byte pointers, Raw = 17 gives (17 −
        // 1) / 8 = 2.
        return (Raw - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
    }
} // namespace

TEST(MessageHandler, OverloadsSitInTheirSlots)
{
    // With no data members, the handler is only its vtable pointer, so the slots are its whole
    // layout.
    static_assert(sizeof(IMessageHandler) == sizeof(void*), "no data, only the virtual-table pointer");
    // The expected layout has FCrashReportMsg in slot 0 and FHelloMessage in slot 28, the reverse
    // of the order they are declared in here.
    const std::vector<std::ptrdiff_t> Slots = {
        SlotOf<FCrashReportMsg>(),
        SlotOf<FDevModeToggleMsg>(),
        SlotOf<FServiceInitializationCompleteMsg>(),
        SlotOf<FServiceInitializationCompleteResponseMsg>(),
        SlotOf<FCommandLineFwdResultMessage>(),
        SlotOf<FCommandLineFwdMessage>(),
        SlotOf<FAnalyticsEventMsg>(),
        SlotOf<FAppLaunchResponseMsg>(),
        SlotOf<FAppLaunchRequestMsg>(),
        SlotOf<FClientApplicationRegistrationResponseMsg>(),
        SlotOf<FClientApplicationRegistrationMsg>(),
        SlotOf<FUserHelperRegistrationResponseMsg>(),
        SlotOf<FUserHelperRegistrationMsg>(),
        SlotOf<FInstallTaskStopMsg>(),
        SlotOf<FInstallTaskCompletedMsg>(),
        SlotOf<FInstallTaskProgressResponseMsg>(),
        SlotOf<FInstallTaskProgressRequestMsg>(),
        SlotOf<FInstallTaskStartRequestMsg>(),
        SlotOf<FUninstallArtifactResponseMsg>(),
        SlotOf<FUninstallArtifactRequestMsg>(),
        SlotOf<FAbandonArtifactResponseMsg>(),
        SlotOf<FAbandonArtifactRequestMsg>(),
        SlotOf<FCleanUpdatedArtifactsResponseMsg>(),
        SlotOf<FCleanUpdatedArtifactsRequestMsg>(),
        SlotOf<FEnumerateInstalledArtifactsResponseMsg>(),
        SlotOf<FEnumerateInstalledArtifactsRequestMsg>(),
        SlotOf<FInstallHelperInitCompleteMsg>(),
        SlotOf<FHelloResultMessage>(),
        SlotOf<FHelloMessage>(),
    };
    for (std::size_t Slot = 0; Slot < Slots.size(); ++Slot)
    {
        // Each entry's position in the list is the slot it must occupy.
        EXPECT_EQ(Slots[Slot], static_cast<std::ptrdiff_t>(Slot));
    }
}

TEST(MessageHandler, TheDefaultOverloadsDoNothing)
{
    // A handler that overrides one overload receives the rest in the defaults, silently.
    struct FOnlyCrash : IMessageHandler
    {
        int Crashes = 0;
        // The using-declaration keeps the other base overloads visible next to this override.
        void OnMessageReceived(const FCrashReportMsg&) override { ++Crashes; }
        using IMessageHandler::OnMessageReceived;
    } Handler;
    FMessageProtocolV1 Creator(&Handler);
    // A null handler is enough here, because the opener only writes.
    FMessageProtocolV1 Opener(nullptr);
    const std::string Name = FreshName();
    EIPCError Error = EIPCError::Unknown;
    ASSERT_TRUE(Creator.Create(Name.c_str(), 4096, 4096, nullptr, Error));
    ASSERT_TRUE(Opener.Open(Name.c_str(), Error));
    ASSERT_TRUE(Opener.WriteMessage(FHelloMessage(), Error));
    ASSERT_TRUE(Opener.WriteMessage(FCrashReportMsg(), Error));
    ASSERT_TRUE(Opener.WriteMessage(FAppLaunchRequestMsg(), Error));
    EXPECT_TRUE(Creator.PumpAllMessages(Error)) << LexToString(Error);
    // The hello and app-launch frames go to the empty defaults, so only the crash report is
    // counted.
    EXPECT_EQ(Handler.Crashes, 1);
}
