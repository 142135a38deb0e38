// Games against the real service: each test starts VyraUserHelper.exe the way a game does (no mode
// word, its client app token in the inherited VYRA_SESSION_GUID) and reads the exit code, while the
// staged service "Vyra" runs the reference main service with a scenario file.
#include <gtest/gtest.h>

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "StagedService.h"
#include "TestSupport.h"
#include "VyraIPC/VyraIPC.h"

using namespace UserHelperTest;

namespace
{
    constexpr const wchar_t* Helper = L"VyraUserHelper.exe";
    constexpr const wchar_t* SingletonMutex = L"VyraUserHelperSingleton";
    constexpr const wchar_t* LauncherMutex = L"Global\\VyraUserHelperGameLauncher";

    // Starts the helper as a game does, with Token in its environment (none when empty).
    FHandle StartGame(const std::wstring& Token, const std::wstring& Arguments = L"", HANDLE StdOut = nullptr)
    {
        ::SetEnvironmentVariableW(L"VYRA_SESSION_GUID", Token.empty() ? nullptr : Token.c_str());
        FHandle Game = StartProgram(Helper, L"--gameMarker " + Arguments, StdOut);
        ::SetEnvironmentVariableW(L"VYRA_SESSION_GUID", nullptr);
        return Game;
    }

    int CountOf(const std::string& Text, const std::string& Part)
    {
        int Count = 0;
        for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1))
            ++Count;
        return Count;
    }

    std::string Hex(DWORD Code)
    {
        char Text[16];
        std::snprintf(Text, sizeof Text, "0x%08lx", static_cast<unsigned long>(Code));
        return Text;
    }

    // The processes whose parent is ParentId.
    std::vector<DWORD> ChildrenOf(DWORD ParentId)
    {
        std::vector<DWORD> Children;
        HANDLE Snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        PROCESSENTRY32W Entry{};
        Entry.dwSize = sizeof(Entry);
        for (BOOL bMore = ::Process32FirstW(Snapshot, &Entry); bMore; bMore = ::Process32NextW(Snapshot, &Entry))
        {
            if (Entry.th32ParentProcessID == ParentId && _wcsicmp(Entry.szExeFile, Helper) == 0)
                Children.push_back(Entry.th32ProcessID);
        }
        ::CloseHandle(Snapshot);
        return Children;
    }

    class GameTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE(Service.IsInstalled());
            ASSERT_TRUE(WaitForMutexFree(SingletonMutex, 30000)) << "a Singleton of an earlier test still runs";
        }
        void TearDown() override
        {
            // The Singleton ends with the service; nothing of this test may outlive it. It first asks for
            // the service's state 0.5 s after it starts: a service stopped before that looks like one that
            // never ran, which it starts again. A game can be answered sooner, so give that poll time.
            ::Sleep(2000);
            Service.Stop();
            EXPECT_TRUE(WaitForMutexFree(SingletonMutex, 30000)) << "the Singleton ends once the service has stopped";
        }
        FStagedService Service;
    };
} // namespace

TEST_F(GameTest, TheSingletonStartsTheStoppedServiceAndEachGameGetsItsCode)
{
    Service.SetScenario("token \"G-FIVE\" 5\n");
    ASSERT_TRUE(FStagedService::WaitForState(SERVICE_STOPPED));
    FHandle First = StartGame(L"G-ZERO");
    ASSERT_TRUE(First);
    EXPECT_EQ(Hex(WaitForExit(First, 60000)), Hex(0)) << Service.Log();
    EXPECT_EQ(FStagedService::State(), static_cast<DWORD>(SERVICE_RUNNING)) << "the Singleton started it";
    EXPECT_TRUE(Contains(Service.Log(), "ClientAppToken=\"G-ZERO\""));
    EXPECT_TRUE(IsMutexHeld(SingletonMutex)) << "the Singleton stays for the next game";

    // The next game's Singleton finds one running and forwards its line to it.
    FHandle Second = StartGame(L"G-FIVE");
    EXPECT_EQ(Hex(WaitForExit(Second, 60000)), Hex(0x21000005)) << Service.Log();

    // No token: nothing is started, the game learns it at once.
    FHandle Third = StartGame(L"");
    EXPECT_EQ(Hex(WaitForExit(Third, 30000)), Hex(0x21000001));
}

TEST_F(GameTest, ARestartAnswerReachesTheGameWhenTheServiceStopsAndANewSingletonTakesOver)
{
    Service.SetScenario("token \"G-RESTART\" 3\n");
    FHandle Game = StartGame(L"G-RESTART");
    ASSERT_TRUE(Service.WaitForLog("ClientAppToken=\"G-RESTART\" InitializationCompleteCode=3")) << Service.Log();
    EXPECT_EQ(::WaitForSingleObject(Game.Get(), 1500), static_cast<DWORD>(WAIT_TIMEOUT))
        << "nothing is told while the service runs";
    ASSERT_TRUE(Service.Stop());
    EXPECT_EQ(Hex(WaitForExit(Game, 30000)), Hex(3));
    EXPECT_TRUE(WaitForMutexFree(SingletonMutex, 15000));

    // Started again, the service serves a new Singleton.
    Service.MarkLog();
    Service.SetScenario("");
    FHandle Again = StartGame(L"G-AFTER");
    EXPECT_EQ(Hex(WaitForExit(Again, 60000)), Hex(0)) << Service.Log();
    EXPECT_TRUE(Contains(Service.Log(), "ClientAppToken=\"G-AFTER\""));
}

TEST_F(GameTest, AGameWhoseSingletonIsKilledMidRequestRetriesAndGetsItsAnswer)
{
    Service.SetScenario("token \"G-SLOW\" 0 after 3000\n");
    FHandle Game = StartGame(L"G-SLOW");
    ASSERT_TRUE(Service.WaitForLog("ClientAppToken=\"G-SLOW\"")) << Service.Log();
    const DWORD GameId = ::GetProcessId(Game.Get());
    std::vector<DWORD> Singletons;
    for (int Try = 0; Try < 40 && Singletons.empty(); ++Try, ::Sleep(50))
    {
        for (const DWORD Child : ChildrenOf(GameId))
        {
            // Every living child goes: the Singleton and, as it lives as long as its game, the analytics
            // proxy too; the game must still get its answer.
            if (HANDLE Process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, Child))
            {
                if (::WaitForSingleObject(Process, 0) == WAIT_TIMEOUT && IsMutexHeld(SingletonMutex))
                    Singletons.push_back(Child);
                ::CloseHandle(Process);
            }
        }
    }
    ASSERT_FALSE(Singletons.empty()) << "the game's Singleton was not found";
    for (const DWORD Id : Singletons)
    {
        HANDLE Process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, Id);
        ::TerminateProcess(Process, 0xDEAD);
        ::WaitForSingleObject(Process, 10000);
        ::CloseHandle(Process);
    }
    EXPECT_EQ(Hex(WaitForExit(Game, 60000)), Hex(0)) << Service.Log();
    EXPECT_GE(CountOf(Service.Log(), "Received FClientApplicationRegistrationMsg"), 2) << "registered again";
}

TEST_F(GameTest, FiftyGamesAtOnceEachGetTheirOwnCodeOrARestart)
{
    constexpr int Games = 50;
    std::string Scenario;
    for (int Index = 0; Index < Games; ++Index)
        Scenario += "token \"T-" + std::to_string(Index) + "\" " + std::to_string(1000 + Index) + "\n";
    Service.SetScenario(Scenario);
    std::vector<FHandle> Started;
    for (int Index = 0; Index < Games; ++Index)
        Started.push_back(StartGame(L"T-" + std::to_wstring(Index)));
    int OwnCodes = 0;
    for (int Index = 0; Index < Games; ++Index)
    {
        ASSERT_TRUE(Started[Index]) << Index;
        const DWORD Code = WaitForExit(Started[Index], 150000);
        const DWORD Own = 0x21000000 + 1000 + static_cast<DWORD>(Index);
        EXPECT_TRUE(Code == Own || Code == 3) << "game " << Index << " got " << Hex(Code);
        OwnCodes += Code == Own ? 1 : 0;
    }
    EXPECT_GE(OwnCodes, 1) << Service.Log();
}

TEST_F(GameTest, TheGamesOutputEndsWithTheTransientNotWithTheSingleton)
{
    Service.SetScenario("");
    ASSERT_TRUE(Service.Start());
    SECURITY_ATTRIBUTES Inherit{sizeof(Inherit), nullptr, TRUE};
    HANDLE ReadEnd = nullptr;
    HANDLE WriteEnd = nullptr;
    ASSERT_TRUE(::CreatePipe(&ReadEnd, &WriteEnd, &Inherit, 0));
    ::SetHandleInformation(ReadEnd, HANDLE_FLAG_INHERIT, 0);
    FHandle Game = StartGame(L"G-PIPE", L"", WriteEnd);
    ::CloseHandle(WriteEnd);
    ASSERT_TRUE(Game);
    // Read what the helper writes while it runs, so that a full pipe never holds it up.
    const auto Drain = [ReadEnd] {
        DWORD Available = 0;
        char Buffer[4096];
        DWORD Read = 0;
        if (::PeekNamedPipe(ReadEnd, nullptr, 0, nullptr, &Available, nullptr) && Available > 0)
            ::ReadFile(ReadEnd, Buffer, std::min<DWORD>(Available, sizeof Buffer), &Read, nullptr);
    };
    const ULONGLONG GameUntil = ::GetTickCount64() + 60000;
    while (::WaitForSingleObject(Game.Get(), 20) == WAIT_TIMEOUT && ::GetTickCount64() < GameUntil)
        Drain();
    EXPECT_EQ(Hex(WaitForExit(Game, 1000)), Hex(0));
    const ULONGLONG Exited = ::GetTickCount64();
    // The pipe has ended once every write end is closed: reading then fails with ERROR_BROKEN_PIPE.
    ULONGLONG EndOfFile = 0;
    while (EndOfFile == 0 && ::GetTickCount64() < Exited + 10000)
    {
        DWORD Available = 0;
        if (!::PeekNamedPipe(ReadEnd, nullptr, 0, nullptr, &Available, nullptr))
        {
            if (::GetLastError() == ERROR_BROKEN_PIPE)
                EndOfFile = ::GetTickCount64();
            break;
        }
        char Buffer[4096];
        DWORD Read = 0;
        if (Available > 0)
            ::ReadFile(ReadEnd, Buffer, std::min<DWORD>(Available, sizeof Buffer), &Read, nullptr);
        else
            ::Sleep(50);
    }
    const bool bSingletonRuns = IsMutexHeld(SingletonMutex);
    ::CloseHandle(ReadEnd);
    EXPECT_NE(EndOfFile, 0u) << "the pipe must end when the game's helper ends, not when its Singleton does";
    EXPECT_LE(EndOfFile, Exited + 5000);
    EXPECT_TRUE(bSingletonRuns) << "measured while the Singleton still runs";
}

TEST(RestartMode, ASecondStartWaitsForTheRunningTransientAndAsksForARestart)
{
    ASSERT_TRUE(WaitForMutexFree(LauncherMutex, 30000));
    // A Transient that is still running holds the launcher mutex.
    HANDLE Held = ::CreateMutexW(nullptr, TRUE, LauncherMutex);
    ASSERT_NE(Held, nullptr);
    FHandle Second = StartGame(L"R-TOKEN");
    EXPECT_EQ(::WaitForSingleObject(Second.Get(), 1500), static_cast<DWORD>(WAIT_TIMEOUT)) << "it waits";
    ::ReleaseMutex(Held);
    EXPECT_EQ(Hex(WaitForExit(Second, 15000)), Hex(3));
    ::CloseHandle(Held);

    // A Transient that died holding it: the mutex is abandoned, which counts as free.
    HANDLE Abandoned = nullptr;
    std::thread Owner([&Abandoned] { Abandoned = ::CreateMutexW(nullptr, TRUE, LauncherMutex); });
    Owner.join();
    ASSERT_NE(Abandoned, nullptr);
    FHandle Third = StartGame(L"R-TOKEN");
    EXPECT_EQ(Hex(WaitForExit(Third, 15000)), Hex(3));
    ::CloseHandle(Abandoned);
}

namespace
{
    // The Singleton's side of the forwarding channel, served by the test.
    class FForwardingServer : public IMessageHandler
    {
    public:
        FMessageProtocolV1 Protocol{this};
        std::vector<std::pair<unsigned long long, std::wstring>> Received;

        using IMessageHandler::OnMessageReceived;
        void OnMessageReceived(const FCommandLineFwdMessage& Message) override
        {
            Received.emplace_back(Message.GetId(), Message.GetCommand());
        }

        bool Confirm(unsigned long long Id)
        {
            FCommandLineFwdResultMessage Result;
            Result.SetId(Id);
            Result.SetSuccess(true);
            EIPCError Error = EIPCError::OK;
            return Protocol.WriteMessage(Result, Error);
        }
    };
} // namespace

TEST(ForwardMode, HandsItsLineToTheRunningSingletonAndEndsOnlyOnItsOwnConfirmation)
{
    ASSERT_TRUE(WaitForMutexFree(SingletonMutex, 30000));
    HANDLE Singleton = ::CreateMutexW(nullptr, TRUE, SingletonMutex);
    ASSERT_NE(Singleton, nullptr);
    char Sid[256] = {};
    ASSERT_TRUE(SecurityHelpers::GetCurrentProcessUserStringId(Sid, sizeof Sid));
    FForwardingServer Server;

    // Nobody serves the channel at first: the Forward keeps trying to open it.
    FHandle Forward = StartProgram(Helper, L"--singleton --forceCrash --transientChannel=0123456789ABCDEF0123456789ABCDEF");
    ASSERT_TRUE(Forward);
    ::Sleep(1500);
    EIPCError Error = EIPCError::OK;
    const std::string Name = std::string("VyraUserHelperMain_") + Sid;
    ASSERT_TRUE(Server.Protocol.Create(Name.c_str(), 128 * 1024, 128 * 1024, nullptr, Error));
    const ULONGLONG Until = ::GetTickCount64() + 20000;
    while (Server.Received.empty() && ::GetTickCount64() < Until)
    {
        Server.Protocol.PumpAllMessages(Error);
        ::Sleep(20);
    }
    ASSERT_FALSE(Server.Received.empty()) << "the line never arrived";
    const auto [Id, Line] = Server.Received.front();
    EXPECT_NE(Line.find(L"--transientChannel=0123456789ABCDEF0123456789ABCDEF"), std::wstring::npos);
    // Another Forward's confirmation is not this one's.
    ASSERT_TRUE(Server.Confirm(Id + 1));
    EXPECT_EQ(::WaitForSingleObject(Forward.Get(), 1000), static_cast<DWORD>(WAIT_TIMEOUT));
    ASSERT_TRUE(Server.Confirm(Id));
    EXPECT_EQ(Hex(WaitForExit(Forward, 20000)), Hex(0));
    ::ReleaseMutex(Singleton);
    ::CloseHandle(Singleton);
}
