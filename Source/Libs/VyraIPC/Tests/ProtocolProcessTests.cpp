// The protocol between real processes: ProtocolTestPeer.exe creates, holds or opens channels on
// command, and this process plays the other side.

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "ProtocolTestSupport.h"

using namespace ProtocolTest;

namespace
{
    // The peer process with the two events it is driven by: B_Ready (peer -> test) and B_Quit.
    class FPeer
    {
    public:
        // Creates both named events before the peer starts, because the peer only opens them with
        // OpenEventA and fails if they are missing. Both are manual-reset, so a signal stays set
        // until the handles close.
        FPeer(const std::string& Base, const std::string& Arguments)
        {
            Ready = CreateEventA(nullptr, TRUE, FALSE, (Base + "_Ready").c_str());
            Quit = CreateEventA(nullptr, TRUE, FALSE, (Base + "_Quit").c_str());
            char Path[MAX_PATH] = {};
            GetModuleFileNameA(nullptr, Path, MAX_PATH);
            std::string Exe(Path);
            // The peer executable is looked for next to the running test executable: everything
            // after the last slash or backslash of this module's path is replaced.
            Exe = Exe.substr(0, Exe.find_last_of("\\/") + 1) + "ProtocolTestPeer.exe";
            // The quoted path is passed again as argv[0], so the peer's own arguments start at
            // Argv[1] as its main expects.
            std::string CommandLine = "\"" + Exe + "\" " + Arguments;
            STARTUPINFOA Startup{};
            Startup.cb = sizeof Startup;
            PROCESS_INFORMATION Info{};
            // CommandLine.data() is passed because CreateProcessA may write into its command-line
            // buffer, so it needs a writable one.
            if (CreateProcessA(Exe.c_str(), CommandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &Startup,
                               &Info))
            {
                // Only the process handle is kept: it is what WaitReady, Finish and the destructor
                // wait on.
                CloseHandle(Info.hThread);
                Process = Info.hProcess;
            }
            else
            {
                // On failure Process stays null, so WaitReady returns false and the destructor
                // only closes the two events.
                ADD_FAILURE() << "cannot start " << Exe << ": " << GetLastError();
            }
        }
        // If Finish was not reached, the destructor lets the peer quit and waits 10 s. After that
        // it kills the peer with exit code 99, so a hung peer never outlives the test.
        ~FPeer()
        {
            if (Process != nullptr)
            {
                SetEvent(Quit);
                if (WaitForSingleObject(Process, 10000) != WAIT_OBJECT_0)
                {
                    TerminateProcess(Process, 99);
                }
                CloseHandle(Process);
            }
            CloseHandle(Ready);
            CloseHandle(Quit);
        }
        FPeer(const FPeer&) = delete;
        FPeer& operator=(const FPeer&) = delete;

        bool WaitReady()
        {
            // Also waiting on the process handle means a peer that exits early, for example with
            // usage code 2, ends the wait at once instead of after 20 s. Only index 0, the Ready
            // event, counts as success.
            HANDLE Both[2] = {Ready, Process};
            return Process != nullptr && WaitForMultipleObjects(2, Both, FALSE, 20000) == WAIT_OBJECT_0;
        }

        // Lets the peer go on and returns its exit code (or ~0 if it did not end in time).
        DWORD Finish()
        {
            SetEvent(Quit);
            DWORD Code = ~0u;
            // When the peer does not end within 20 s, Process is kept, so the destructor still
            // gets to terminate it.
            if (Process != nullptr && WaitForSingleObject(Process, 20000) == WAIT_OBJECT_0)
            {
                GetExitCodeProcess(Process, &Code);
                CloseHandle(Process);
                // Cleared so that the destructor neither signals nor closes this handle again.
                Process = nullptr;
            }
            return Code;
        }

    private:
        HANDLE Ready = nullptr;
        HANDLE Quit = nullptr;
        HANDLE Process = nullptr;
    };

    // Returns 0 when a mutex of that name exists, otherwise the OpenMutexA error; the tests
    // compare this with ERROR_FILE_NOT_FOUND to show that a name is gone.
    DWORD OpenMutexError(const std::string& Name)
    {
        HANDLE Mutex = OpenMutexA(SYNCHRONIZE, FALSE, Name.c_str());
        if (Mutex != nullptr)
        {
            CloseHandle(Mutex);
            return 0;
        }
        return GetLastError();
    }
} // namespace

TEST(ProtocolProcesses, WhenTheCreatorExitsTheOpenerDrainsThenSeesServerClosed)
{
    const std::string Base = FreshName();
    // The peer creates channel Base, writes hellos with Id 1, 2, 3, signals Ready, then waits for
    // Quit and leaves through ExitProcess without closing the channel.
    FPeer Peer(Base, "create " + Base + " 3");
    ASSERT_TRUE(Peer.WaitReady());

    FRecorder Seen;
    FMessageProtocolV1 Opener(&Seen);
    EIPCError Error = EIPCError::Unknown;
    ASSERT_TRUE(Opener.Open(Base.c_str(), Error)) << LexToString(Error);
    // One of the three hellos is read while the creator is still alive; the other two are read
    // only after it has exited.
    ASSERT_TRUE(Opener.PumpSingleMessage(Error)) << LexToString(Error);

    // Exit code 0 means the peer saw Quit before its own 30 s limit.
    ASSERT_EQ(Peer.Finish(), 0u);

    // What the creator wrote before it went is still there to be read.
    EXPECT_TRUE(Opener.PumpSingleMessage(Error)) << LexToString(Error);
    EXPECT_TRUE(Opener.PumpSingleMessage(Error)) << LexToString(Error);
    ASSERT_EQ(Seen.Of<FHelloMessage>().size(), 3u);
    EXPECT_EQ(Seen.Of<FHelloMessage>()[2].GetId(), 3u);
    EXPECT_STREQ(Seen.Of<FHelloMessage>()[2].GetName(), "peer");

    EXPECT_FALSE(Opener.PumpSingleMessage(Error));
    EXPECT_EQ(Error, EIPCError::ServerClosed);
    EXPECT_FALSE(Opener.PumpAllMessages(Error));
    EXPECT_EQ(Error, EIPCError::ServerClosed);

    // The opener writes into ring Base_2 and reads ring Base_1, so this view shows exactly what
    // the refused write below would have stored.
    FRawRing Outgoing(Base + "_2"); // still mapped: the opener holds it
    ASSERT_TRUE(Outgoing.IsOpen());
    EXPECT_FALSE(Opener.WriteMessage(FServiceInitializationCompleteResponseMsg(), Error));
    EXPECT_EQ(Error, EIPCError::ServerClosed);
    EXPECT_EQ(Outgoing.WritePos(), 0u) << "nothing may be written to a creator that has gone";
}

TEST(ProtocolProcesses, ASecondCreatorGetsMutexCollision)
{
    const std::string Base = FreshName();
    FPeer Peer(Base, "create " + Base + " 1");
    ASSERT_TRUE(Peer.WaitReady());

    FRecorder Seen;
    FMessageProtocolV1 Second(&Seen);
    EIPCError Error = EIPCError::Unknown;
    // The peer still owns this channel's names, so a second Create in this process must collide.
    EXPECT_FALSE(Second.Create(Base.c_str(), 4096, 4096, nullptr, Error));
    EXPECT_EQ(Error, EIPCError::MutexCollision);

    // The failed attempt took nothing away from the running creator.
    FMessageProtocolV1 Opener(&Seen);
    ASSERT_TRUE(Opener.Open(Base.c_str(), Error)) << LexToString(Error);
    EXPECT_TRUE(Opener.PumpAllMessages(Error)) << LexToString(Error);
    // The count is 1 because the peer was started with a count of 1.
    EXPECT_EQ(Seen.Of<FHelloMessage>().size(), 1u);
    EXPECT_EQ(Peer.Finish(), 0u);
}

TEST(ProtocolProcesses, ACreateWhoseSecondRingFailsLeavesNothingOfTheFirst)
{
    const std::string Base = FreshName();
    // The peer owns the second ring's lock mutex, so Create can build ring 1 but then fails on
    // ring 2.
    FPeer Peer(Base, "hold-mutex " + Base + "_2_Mtx " + Base);
    ASSERT_TRUE(Peer.WaitReady());

    FMessageProtocolV1 Protocol(nullptr);
    EIPCError Error = EIPCError::Unknown;
    EXPECT_FALSE(Protocol.Create(Base.c_str(), 4096, 4096, nullptr, Error));
    EXPECT_EQ(Error, EIPCError::MutexCollision);

    // Both _1 names are mutexes; ERROR_FILE_NOT_FOUND shows that the failed Create closed the ones
    // it had made for ring 1.
    EXPECT_EQ(OpenMutexError(Base + "_1_Mtx"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(OpenMutexError(Base + "_1_Chl"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    HANDLE Mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, (Base + "_1").c_str());
    EXPECT_EQ(Mapping, nullptr);
    if (Mapping != nullptr)
    {
        CloseHandle(Mapping);
    }
    // B_1 can be created anew by anyone.
    HANDLE Fresh = CreateMutexA(nullptr, FALSE, (Base + "_1_Mtx").c_str());
    EXPECT_NE(Fresh, nullptr);
    // A last error of 0 after CreateMutexA means the mutex was new, not ERROR_ALREADY_EXISTS, so
    // nothing of ring 1 survived.
    EXPECT_EQ(GetLastError(), 0u);
    CloseHandle(Fresh);

    EXPECT_EQ(Peer.Finish(), 0u);
    // Once the peer has exited and its mutex is gone, the same Create succeeds.
    EXPECT_TRUE(Protocol.Create(Base.c_str(), 4096, 4096, nullptr, Error)) << LexToString(Error);
}

TEST(ProtocolProcesses, AnOpenerInAnotherProcessAnswersEveryMessage)
{
    const std::string Base = FreshName();
    FRecorder Seen;
    FMessageProtocolV1 Creator(&Seen);
    EIPCError Error = EIPCError::Unknown;
    ASSERT_TRUE(Creator.Create(Base.c_str(), 4096, 4096, nullptr, Error));
    constexpr unsigned long long Count = 50;
    for (unsigned long long Id = 1; Id <= Count; ++Id)
    {
        FHelloMessage Hello;
        Hello.SetId(Id);
        ASSERT_TRUE(Creator.WriteMessage(Hello, Error)) << LexToString(Error);
    }
    // The 50 hellos are already queued before the peer starts; the peer's open-echo retries Open
    // and answers each one with a result of the same Id.
    FPeer Peer(Base, "open-echo " + Base);

    // This 20 s deadline is shorter than the peer's own 30 s limit, so the test gives up first.
    const ULONGLONG Deadline = GetTickCount64() + 20000;
    while (Seen.Of<FHelloResultMessage>().size() < Count && GetTickCount64() < Deadline)
    {
        // The result is ignored: a pass that meets the peer's lock fails, and the loop simply
        // tries again.
        Creator.PumpAllMessages(Error); // contention with the peer just fails this turn
        Sleep(1);
    }
    ASSERT_EQ(Seen.Of<FHelloResultMessage>().size(), Count);
    for (unsigned long long Id = 1; Id <= Count; ++Id)
    {
        EXPECT_EQ(Seen.Of<FHelloResultMessage>()[Id - 1].GetId(), Id);
    }
    const ULONGLONG StopDeadline = GetTickCount64() + 5000;
    // FDevModeToggleMsg makes the peer's echo loop stop with exit 0. The write is retried for up
    // to 5 s because it fails while the peer holds the lock.
    while (!Creator.WriteMessage(FDevModeToggleMsg(), Error) && GetTickCount64() < StopDeadline)
    {
        Sleep(1);
    }
    EXPECT_EQ(Peer.Finish(), 0u);
}
