// A Singleton (VyraUserHelper.exe --singleton) against the reference main service (Vyra.exe) run as
// the service "Vyra" by a staged VyraHost, all real processes. The test starts the service itself with
// a scenario, starts the helper, and reads both logs; it talks to the helper's forwarding channel the
// way a Forward instance does.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <algorithm>
#include <map>
#include <regex>

#include "MainServiceProcess.h"
#include "StagedService.h"
#include "TestSupport.h"
#include "VyraIPC/VyraIPC.h"

using namespace UserHelperTest;

namespace
{
    constexpr const wchar_t* HelperProgram = L"VyraUserHelper.exe";

    std::filesystem::path LogDirectory()
    {
        PWSTR Folder = nullptr;
        std::filesystem::path Path;
        if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &Folder)))
            Path = std::filesystem::path(Folder) / L"Tand" / L"Vyra" / L"UserHelper" / L"Logs";
        ::CoTaskMemFree(Folder);
        return Path;
    }

    std::string CurrentSid()
    {
        char Sid[256] = {};
        return SecurityHelpers::GetCurrentProcessUserStringId(Sid, sizeof Sid) ? Sid : "";
    }

    // A scenario word: the text in double quotes with '"' and '\' escaped.
    std::string Quoted(const std::string& Text)
    {
        std::string Out = "\"";
        for (const char Char : Text)
        {
            if (Char == '"' || Char == '\\')
                Out += '\\';
            Out += Char;
        }
        return Out + "\"";
    }

    std::string Narrow(const std::wstring& Text) { return MainServiceTest::Narrow(Text); }

    // How often the most repeated message (the line without its time stamp) occurs.
    // The most times one message (of those starting with Only, when given) occurs.
    int MostRepeated(const std::string& Log, const std::string& Only = {})
    {
        std::map<std::string, int> Counts;
        int Most = 0;
        size_t Start = 0;
        while (Start < Log.size())
        {
            const size_t End = std::min(Log.find('\n', Start), Log.size());
            const std::string Line = Log.substr(Start, End - Start);
            const size_t Prefix = Line.find("][---]");
            const std::string Message = Prefix == std::string::npos ? Line : Line.substr(Prefix + 6);
            if (!Message.starts_with("(") && Message.starts_with(Only)) // not the notes about left-out repeats
                Most = std::max(Most, ++Counts[Message]);
            Start = End + 1;
        }
        return Most;
    }

    int CountOf(const std::string& Text, const std::string& Part)
    {
        int Count = 0;
        for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1))
            ++Count;
        return Count;
    }

    // The main service as the service "Vyra": started with a scenario, stopped the way the service
    // manager stops it (a console interrupt from the host).
    class FServiceProcess
    {
    public:
        bool Start(const std::string& Scenario)
        {
            if (!Staged.IsInstalled())
                return false;
            Staged.SetScenario(Scenario);
            return Staged.Start();
        }
        std::string Log() const { return Staged.Log(); }
        bool WaitForLog(const std::string& Text, DWORD TimeoutMs = 30000) const { return Staged.WaitForLog(Text, TimeoutMs); }
        // The Singleton first asks for the service's state 0.5 s after it starts: a service stopped before
        // that looks like one that never ran, which it starts again. Give that look time first.
        bool SendCtrlC()
        {
            ::Sleep(1500);
            return Staged.Stop();
        }
        // 0 once the service has stopped.
        int WaitForExit(DWORD TimeoutMs) { return FStagedService::WaitForState(SERVICE_STOPPED, TimeoutMs) ? 0 : -1; }

    private:
        FStagedService Staged;
    };

    std::wstring ChannelOption() { return L" --transientChannel=" + NewGuidText(); }

    // A Singleton started by the test, found in the log folder by a marker on its command line.
    class FSingleton
    {
    public:
        ~FSingleton()
        {
            if (Process && ::WaitForSingleObject(Process.Get(), 0) == WAIT_TIMEOUT)
            {
                ::TerminateProcess(Process.Get(), 0xDEAD);
                ::WaitForSingleObject(Process.Get(), 10000);
            }
        }

        bool Start(const std::wstring& Arguments)
        {
            Marker = L"--testMarker=" + NewGuidText();
            Process = StartProgram(HelperProgram, L"--singleton " + Arguments + L" " + Marker);
            return static_cast<bool>(Process);
        }

        std::string Log()
        {
            if (LogPath.empty())
                LogPath = FindHelperLog(LogDirectory(), Narrow(Marker));
            return LogPath.empty() ? std::string() : ReadBytes(LogPath);
        }

        bool WaitForLog(const std::string& Text, DWORD TimeoutMs = 20000)
        {
            const ULONGLONG Until = ::GetTickCount64() + TimeoutMs;
            while (!Contains(Log(), Text))
            {
                if (::GetTickCount64() > Until || ::WaitForSingleObject(Process.Get(), 0) == WAIT_OBJECT_0)
                    return Contains(Log(), Text);
                ::Sleep(25);
            }
            return true;
        }

        DWORD WaitForExit(DWORD TimeoutMs = 20000) { return UserHelperTest::WaitForExit(Process, TimeoutMs); }

        // Milliseconds of the log line that holds Text (from its time stamp), or -1.
        long long LineTime(const std::string& Text)
        {
            const std::string All = Log();
            const size_t At = All.find(Text);
            if (At == std::string::npos)
                return -1;
            const size_t Start = All.rfind('\n', At) == std::string::npos ? 0 : All.rfind('\n', At) + 1;
            static const std::regex Stamp(R"(^\[\d+\.\d+\.\d+-(\d+)\.(\d+)\.(\d+):(\d+)\])");
            std::smatch Match;
            const std::string Line = All.substr(Start, At - Start);
            if (!std::regex_search(Line, Match, Stamp))
                return -1;
            return ((std::stoll(Match[1]) * 60 + std::stoll(Match[2])) * 60 + std::stoll(Match[3])) * 1000 +
                   std::stoll(Match[4]);
        }

        FHandle Process;
        std::wstring Marker;
        std::filesystem::path LogPath;
    };

    // The Forward instance's side of the helper's forwarding channel.
    class FForwarder : public IMessageHandler
    {
    public:
        FMessageProtocolV1 Protocol{this};
        std::vector<unsigned long long> Confirmed;

        using IMessageHandler::OnMessageReceived;
        void OnMessageReceived(const FCommandLineFwdResultMessage& Message) override
        {
            if (Message.GetSuccess())
                Confirmed.push_back(Message.GetId());
        }

        bool Open(DWORD TimeoutMs = 20000)
        {
            const std::string Name = "VyraUserHelperMain_" + CurrentSid();
            const ULONGLONG Until = ::GetTickCount64() + TimeoutMs;
            EIPCError Error = EIPCError::OK;
            while (!Protocol.Open(Name.c_str(), Error))
            {
                if (::GetTickCount64() > Until)
                    return false;
                ::Sleep(50);
            }
            return true;
        }

        // Forwards Line and waits for the helper's confirmation.
        bool Forward(unsigned long long Id, const std::wstring& Line)
        {
            FCommandLineFwdMessage Message;
            Message.SetId(Id);
            Message.SetCommand(Line.c_str());
            const ULONGLONG Until = ::GetTickCount64() + 20000;
            EIPCError Error = EIPCError::OK;
            while (!Protocol.WriteMessage(Message, Error))
            {
                if (::GetTickCount64() > Until)
                    return false;
                ::Sleep(10);
            }
            while (std::find(Confirmed.begin(), Confirmed.end(), Id) == Confirmed.end())
            {
                Protocol.PumpAllMessages(Error);
                if (::GetTickCount64() > Until)
                    return false;
                ::Sleep(10);
            }
            return true;
        }
    };
} // namespace

TEST(Link, RegistersTheUserWithALateMainServiceAndRoutesTokenAnswers)
{
    // The helper comes first: with nothing to open it retries, and says so only a few times.
    FSingleton Helper;
    ASSERT_TRUE(Helper.Start(L"--clientAppToken=OWN-TOKEN" + ChannelOption()));
    ASSERT_TRUE(Helper.WaitForLog("Client Creation: Failed")) << Helper.Log();
    // The limiter's note follows the third failed retry, however slowly the retries come; the retries
    // of the next two seconds must add no lines.
    ASSERT_TRUE(Helper.WaitForLog("its repeats are left out until it changes")) << Helper.Log();
    ::Sleep(2000);
    const std::string Waiting = Helper.Log();
    EXPECT_LE(CountOf(Waiting, "Opening IPC Client on channel Global\\VyraMainServiceMain"), 4) << Waiting;
    // The retry's second line names no channel: the postman's and the router's are the same text.
    EXPECT_LE(CountOf(Waiting, "Client Creation Retry Attempt: Failed"), 6) << Waiting;
    EXPECT_LE(MostRepeated(Waiting, "IPC: "), 3) << "VyraIPC's own lines about the failed opens are limited too\n" << Waiting;

    // The main service comes up late and makes the private channel late too.
    FServiceProcess Service;
    ASSERT_TRUE(Service.Start("registration-delay 700\n"
                              "token \"CODE-3\" 3\n"
                              "token \"CODE-1234\" 1234\n"));
    const std::string Sid = CurrentSid();
    ASSERT_TRUE(Service.WaitForLog("Received FUserHelperRegistrationMsg on Global\\VyraMainServiceMain: OsUserId=\"" +
                                   Sid + "\" DedicatedIpcChannelName=\"Global\\\\"))
        << Service.Log();
    ASSERT_TRUE(Helper.WaitForLog("Client token answered - Id: OWN-TOKEN - InitializationCompleteCode: 0\n"))
        << Helper.Log() << Service.Log();
    std::string Text = Helper.Log();
    EXPECT_TRUE(Contains(Text, "Client Creation Retry Attempt: Successfull")) << Text;
    EXPECT_TRUE(Contains(Text, "UserApplicationRegistrationResponse - Id: " + Sid + "\n")) << Text;

    // Tokens from forwarded command lines, answered with ready, restart and an error code.
    FForwarder Forwarder;
    ASSERT_TRUE(Forwarder.Open());
    const std::pair<const char*, int> Tokens[] = {{"CODE-0", 0}, {"CODE-3", 3}, {"CODE-1234", 1234}};
    unsigned long long Id = 100;
    for (const auto& [Token, Code] : Tokens)
    {
        const std::wstring Line = L"\"C:\\Game\\Helper.exe\" --singleton --clientAppToken=" +
                                  MainServiceTest::Widen(Token) + ChannelOption();
        ASSERT_TRUE(Forwarder.Forward(++Id, Line)) << Token;
        const std::string Answer = std::string("Client token answered - Id: ") + Token +
                                   " - InitializationCompleteCode: " + std::to_string(Code) + "\n";
        ASSERT_TRUE(Helper.WaitForLog(Answer)) << Helper.Log();
        EXPECT_TRUE(Contains(Service.Log(), std::string("ClientAppToken=\"") + Token + "\" InitializationCompleteCode=" +
                                                std::to_string(Code)));
    }

    // Round trips, measured from the helper's own time stamps: sent, then answered.
    std::vector<long long> Trips;
    for (int Round = 0; Round < 10; ++Round)
    {
        const std::string Token = "TRIP-" + std::to_string(Round);
        ASSERT_TRUE(Forwarder.Forward(++Id, L"--clientAppToken=" + MainServiceTest::Widen(Token) + ChannelOption()));
        ASSERT_TRUE(Helper.WaitForLog("Client token answered - Id: " + Token + " "));
        const long long Sent = Helper.LineTime("ClientAppToken sent - Id: " + Token + "\n");
        const long long Answered = Helper.LineTime("Client token answered - Id: " + Token + " ");
        if (Sent >= 0 && Answered >= Sent)
            Trips.push_back(Answered - Sent);
    }
    ASSERT_FALSE(Trips.empty());
    std::sort(Trips.begin(), Trips.end());
    std::printf("client registration round trip: median %lld ms, min %lld ms, max %lld ms over %zu\n",
                Trips[Trips.size() / 2], Trips.front(), Trips.back(), Trips.size());
    ::testing::Test::RecordProperty("RegistrationRoundTripMedianMs", std::to_string(Trips[Trips.size() / 2]));

    // The service stops: the helper notices ServerClosed, sees the service stopped and ends, without a
    // flood of lines.
    // CODE-3 was answered with 3 (restart) while the service ran: the Singleton ends with 3.
    ASSERT_TRUE(Service.SendCtrlC());
    EXPECT_EQ(Service.WaitForExit(20000), 0);
    EXPECT_EQ(Helper.WaitForExit(), 3u) << Helper.Log();
    Text = Helper.Log();
    EXPECT_TRUE(Contains(Text, "the main service closed the channel (ServerClosed)")) << Text;
    EXPECT_TRUE(Contains(Text, "Singleton Mode: Vyra Service restarting.")) << Text;
    // Each of the two endpoints on the main service's channels notices on its own liveness test.
    EXPECT_LE(CountOf(Text, "Read message did not succeed: ServerClosed"), 6) << Text;
}

TEST(Link, LaunchesWhatTheMainServiceAsksWithItsEnvironmentAndAnswersWithTheWindowsError)
{
    FScratchDir Scratch;
    const std::string Probe = Narrow((ExeDirectory() / L"LaunchProbe.exe").wstring());
    const std::string Output = Narrow((Scratch.Path / L"probe.txt").wstring());
    const std::string Missing = Narrow((Scratch.Path / L"missing.exe").wstring());
    const std::string LongOutput = Narrow((Scratch.Path / L"long.txt").wstring());
    const std::string LongText(20000, 'L');
    FServiceProcess Service;
    // In the service's scenario file: the scenario is longer than an environment variable may be.
    ASSERT_TRUE(Service.Start("channel-size 262144\n"
                              "launch \"T-RUN\" " + Quoted(Probe) + " args " + Quoted("\"" + Output + "\" one \"two three\"") +
                              " env \"VYRA_LINK_SHARED\" \"requested\" env \"VYRA_LINK_NEW\" \"first\""
                              " env \"vyra_link_new\" \"second\" after 300\n"
                              "launch \"T-MISSING\" " + Quoted(Missing) + " after 300\n"
                              "launch \"T-LONG\" " + Quoted(Probe) + " args " + Quoted("\"" + LongOutput + "\" " + LongText) + " after 300\n"));

    // The helper inherits a variable the request names again, in other letters.
    ::SetEnvironmentVariableW(L"vyra_link_shared", L"inherited");
    ::SetEnvironmentVariableW(L"VYRA_LINK_KEPT", L"kept");
    FSingleton Helper;
    const bool bStarted = Helper.Start(L"");
    ::SetEnvironmentVariableW(L"vyra_link_shared", nullptr);
    ::SetEnvironmentVariableW(L"VYRA_LINK_KEPT", nullptr);
    ASSERT_TRUE(bStarted);

    ASSERT_TRUE(Service.WaitForLog("Received FAppLaunchResponseMsg on Global\\")) << Service.Log() << Helper.Log();
    ASSERT_TRUE(Service.WaitForLog("TaskId=\"T-LONG\" Status=")) << Service.Log();
    const std::string ServiceLog = Service.Log();
    std::smatch Match;
    ASSERT_TRUE(std::regex_search(ServiceLog, Match, std::regex("TaskId=\"T-RUN\" Status=0 ProcessId=([0-9]+)")))
        << ServiceLog;
    EXPECT_GT(std::stoul(Match[1]), 0u);
    EXPECT_TRUE(Contains(ServiceLog, "TaskId=\"T-MISSING\" Status=2 ProcessId=0")) << ServiceLog;
    // A command line four times longer than the old fixed buffer of 5,000 characters arrives whole.
    // (Past 32,767 characters Windows refuses with its own error, which goes back as the Status;
    // Wine instead starts the program with the line cut, so that limit is not tested here.)
    EXPECT_TRUE(std::regex_search(ServiceLog, std::regex("TaskId=\"T-LONG\" Status=0 ProcessId=[1-9]"))) << ServiceLog;
    const ULONGLONG LongUntil = ::GetTickCount64() + 20000;
    while (!std::filesystem::exists(LongOutput) && ::GetTickCount64() < LongUntil)
        ::Sleep(50);
    EXPECT_TRUE(Contains(ReadBytes(LongOutput), "\" " + LongText + "\n")) << "the whole command line arrived";

    const ULONGLONG Until = ::GetTickCount64() + 20000;
    while (!std::filesystem::exists(Output) && ::GetTickCount64() < Until)
        ::Sleep(50);
    const std::string Written = ReadBytes(Output);
    ASSERT_TRUE(Contains(Written, "\nEnd\n")) << Written;
    EXPECT_TRUE(Contains(Written, "CommandLine=\"" + Probe + "\" \"" + Output + "\" one \"two three\"\n")) << Written;
    EXPECT_TRUE(Contains(Written, "WorkingDirectory=" + Narrow(ExeDirectory().wstring()))) << "the helper's own";
    EXPECT_TRUE(Contains(Written, "Env=VYRA_LINK_SHARED=requested\n")) << Written;
    EXPECT_FALSE(Contains(Written, "=inherited")) << "the requested value wins over the inherited one";
    EXPECT_TRUE(Contains(Written, "Env=VYRA_LINK_NEW=first\n")) << Written;
    EXPECT_FALSE(Contains(Written, "second"));
    EXPECT_TRUE(Contains(Written, "Env=VYRA_LINK_KEPT=kept\n")) << "the helper's environment is inherited";

    const std::string HelperLog = Helper.Log();
    EXPECT_TRUE(Contains(HelperLog, "FMainServiceMessageRouter::OnMessageReceived - AppLaunchRequest\n"));
    EXPECT_TRUE(Contains(HelperLog, "Id:        T-MISSING\n"));
    EXPECT_TRUE(Contains(HelperLog, "AppLaunchRequest - Result: 2\n"));
    EXPECT_TRUE(Contains(HelperLog, "FAppLaunchResponseMsg - IPC ErrorState: 0\n"));
    ASSERT_TRUE(Service.SendCtrlC());
    EXPECT_EQ(Helper.WaitForExit(), 0u);
}

TEST(Link, RelaysCrashReportsAndRefusesNamesThatLeaveTheFolder)
{
    const std::string Guid = Narrow(NewGuidText());
    const std::string Folder = "C:\\Crashes\\" + Guid;
    FServiceProcess Service;
    ASSERT_TRUE(Service.Start("crash \"Game\" " + Quoted(Folder) + "\n"
                              "crash \"..\\\\..\\\\Windows\" " + Quoted(Folder + "-hostile") + "\n"
                              "crash \"C:evil\" " + Quoted(Folder + "-drive") + "\n"
                              "crash @long:300 @long:5000 after 200\n"));
    FSingleton Helper;
    ASSERT_TRUE(Helper.Start(L""));
    ASSERT_TRUE(Helper.WaitForLog("CRASH - App: 0123456789")) << Helper.Log() << Service.Log();
    const std::string Text = Helper.Log();
    EXPECT_TRUE(Contains(Text, "CRASH - App: Game : " + Folder + "\n")) << Text;
    EXPECT_TRUE(Contains(Text, "CRASH - refused: the application name \"..\\..\\Windows\" is not a plain folder name"));
    EXPECT_TRUE(Contains(Text, "CRASH - refused: the application name \"C:evil\""));
    EXPECT_FALSE(Contains(Text, Folder + "-hostile")) << "nothing of a refused report is passed on";

    // Long texts are cut to 99 and 999 characters.
    std::string Long;
    while (Long.size() < 5000)
        Long += "0123456789";
    EXPECT_TRUE(Contains(Text, "CRASH - App: " + Long.substr(0, 99) + " : " + Long.substr(0, 999) + "\n"));

    // The core-services library got the report with its folder and key (its log doubles backslashes).
    std::string Reports;
    std::error_code Error;
    for (const auto& Entry : std::filesystem::directory_iterator(LogDirectory(), Error))
    {
        if (Entry.path().filename().wstring().starts_with(L"VyraKV4-"))
        {
            const std::string Each = ReadBytes(Entry.path());
            if (Contains(Each, Guid))
                Reports += Each;
        }
    }
    EXPECT_TRUE(Contains(Reports, "IKVCrashReporter::SubmitCrashReport(")) << Reports;
    EXPECT_TRUE(Contains(Reports, "Tand\\\\Vyra\\\\Game\", \"KV4-VyraGame\", \"C:\\\\Crashes\\\\" + Guid + "\")"))
        << Reports;
    EXPECT_FALSE(Contains(Reports, Guid + "-hostile")) << Reports;
    EXPECT_FALSE(Contains(Reports, Guid + "-drive")) << Reports;
    ASSERT_TRUE(Service.SendCtrlC());
    EXPECT_EQ(Helper.WaitForExit(), 0u);
}

TEST(Link, NothingIsLostWhileTheMainServiceHoldsTheLockTheHelperWrites)
{
    // The public ring the helper writes is held when the helper arrives; the private one may be too.
    FServiceProcess Service;
    ASSERT_TRUE(Service.Start("hold-lock public-in 6000\nhold-lock dedicated-in 1000\n"));
    ASSERT_TRUE(Service.WaitForLog("Holding lock Global\\VyraMainServiceMain_2_Mtx")) << Service.Log();
    FSingleton Helper;
    ASSERT_TRUE(Helper.Start(L"--clientAppToken=HELD-TOKEN" + ChannelOption()));
    ASSERT_TRUE(Helper.WaitForLog("Client token answered - Id: HELD-TOKEN - InitializationCompleteCode: 0\n"))
        << Helper.Log() << Service.Log();
    const std::string Text = Helper.Log();
    EXPECT_TRUE(Contains(Text, "FIPCEndpoint: FUserHelperRegistrationMsg not written (Unknown); kept for a retry")) << Text;
    EXPECT_TRUE(Contains(Text, "FIPCEndpoint: FUserHelperRegistrationMsg written on retry")) << Text;
    EXPECT_EQ(CountOf(Service.Log(), "Received FUserHelperRegistrationMsg"), 1);
    EXPECT_EQ(CountOf(Service.Log(), "Received FClientApplicationRegistrationMsg"), 1);
    ASSERT_TRUE(Service.SendCtrlC());
    EXPECT_EQ(Helper.WaitForExit(), 0u);
}
