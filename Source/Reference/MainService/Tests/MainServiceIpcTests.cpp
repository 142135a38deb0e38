// The reference main service as a real process, talked to over VyraIPC the way a user helper does.
#include "MainServiceProcess.h"

#include "VyraIPC/VyraIPC.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace MainServiceTest;

namespace
{
    // The name of the service's public channel, which is also the prefix of the ring lock names
    // the logs report below.
    constexpr const char* PublicName = "Global\\VyraMainServiceMain";

    std::string CurrentSid()
    {
        // Returns empty text when the SID cannot be read, and the first test treats that as a
        // failure.
        char Sid[256] = {};
        return SecurityHelpers::GetCurrentProcessUserStringId(Sid, sizeof Sid) ? Sid : "";
    }

    // One side of a channel as a helper holds it: opened, pumped, every message kept.
    class FClient : public IMessageHandler
    {
    public:
        // The protocol calls back into this object for each message it reads during a pump, and
        // the members below collect those messages for the tests.
        FMessageProtocolV1 Protocol{this};
        std::vector<std::string> RegistrationResponses; // OsUserId
        // A later answer for the same token replaces the earlier one, so the size counts distinct
        // tokens.
        std::map<std::string, int> ClientResponses;       // token -> code
        std::vector<FAppLaunchRequestMsg> LaunchRequests;
        std::vector<FCrashReportMsg> CrashReports;

        using IMessageHandler::OnMessageReceived;
        void OnMessageReceived(const FUserHelperRegistrationResponseMsg& Message) override
        {
            RegistrationResponses.push_back(Message.GetOsUserId());
        }
        void OnMessageReceived(const FClientApplicationRegistrationResponseMsg& Message) override
        {
            ClientResponses[Message.GetClientAppToken()] = Message.GetInitializationCompleteCode();
        }
        void OnMessageReceived(const FAppLaunchRequestMsg& Message) override { LaunchRequests.push_back(Message); }
        void OnMessageReceived(const FCrashReportMsg& Message) override { CrashReports.push_back(Message); }

        // Opens the channel, retrying every 50 ms for at most TimeoutMs.
        bool Open(const std::string& Name, DWORD TimeoutMs = 15000)
        {
            // A TimeoutMs of 0 still makes at least one try and gives up at the first failure
            // after the tick count passes the start. Tests use this to check that a channel does
            // not exist.
            const ULONGLONG Until = GetTickCount64() + TimeoutMs;
            EIPCError Error = EIPCError::OK;
            while (!Protocol.Open(Name.c_str(), Error))
            {
                if (GetTickCount64() > Until)
                {
                    return false;
                }
                Sleep(50);
            }
            return true;
        }

        // Writes, retrying while the service holds the ring or it is full, for at most 5 s.
        template <typename TMessage>
        bool Write(const TMessage& Message)
        {
            const ULONGLONG Until = GetTickCount64() + 5000;
            EIPCError Error = EIPCError::OK;
            // Any write error is retried, so a held lock or a full ring only delays the write.
            // Tests that need the immediate failure call WriteMessage directly.
            while (!Protocol.WriteMessage(Message, Error))
            {
                if (GetTickCount64() > Until)
                {
                    return false;
                }
                Sleep(10);
            }
            return true;
        }

        // Pumps until Done holds or TimeoutMs passed; returns Done().
        bool PumpUntil(const std::function<bool()>& Done, DWORD TimeoutMs = 15000)
        {
            const ULONGLONG Until = GetTickCount64() + TimeoutMs;
            // Pump errors are ignored. Done is checked again after the loop, so a message
            // delivered by the last pump still counts; with a Done that is always false, this
            // simply pumps for TimeoutMs.
            while (!Done() && GetTickCount64() < Until)
            {
                EIPCError Error = EIPCError::OK;
                Protocol.PumpAllMessages(Error);
                Sleep(10);
            }
            return Done();
        }
    };

    // A helper's registration on the public channel: its dedicated channel name.
    std::string Register(FClient& Public, const std::string& OsUserId)
    {
        // Each registration names a fresh channel under Global\\. An empty result means the write
        // failed.
        const std::string Dedicated = "Global\\" + NewGuidText();
        FUserHelperRegistrationMsg Registration;
        Registration.SetOsUserId(OsUserId.c_str());
        Registration.SetDedicatedIpcChannelName(Dedicated.c_str());
        return Public.Write(Registration) ? Dedicated : std::string();
    }

    TEST(MainServiceIpc, RegistersAHelperAndAnswersEachClientTokenAsScripted)
    {
        FServiceProcess Service;
        // registration-delay 200 makes the dedicated channel appear late, which Open's retries
        // cover. TOK-OTHER has no rule and falls back to the default code 0.
        ASSERT_TRUE(Service.Start("registration-delay 200\n"
                                  "token TOK-READY 0\n"
                                  "token TOK-RESTART 3\n"
                                  "token TOK-ERROR -5 after 100\n"
                                  "token TOK-SILENT none\n"));
        FClient Public;
        ASSERT_TRUE(Public.Open(PublicName)) << Service.Log();
        const std::string Sid = CurrentSid();
        ASSERT_FALSE(Sid.empty());
        const std::string DedicatedName = Register(Public, Sid);
        ASSERT_FALSE(DedicatedName.empty());
        FAnalyticsEventMsg Event;
        Event.SetEventJSON("{\"EventName\":\"Test\"}");
        Event.SetAppId("Vyra.UserHelper");
        // A message unrelated to registration on the public channel; its receipt is checked in the
        // log below.
        ASSERT_TRUE(Public.Write(Event));

        FClient Dedicated;
        ASSERT_TRUE(Dedicated.Open(DedicatedName)) << Service.Log();
        ASSERT_TRUE(Dedicated.PumpUntil([&] { return !Dedicated.RegistrationResponses.empty(); }));
        EXPECT_EQ(Dedicated.RegistrationResponses, std::vector<std::string>{Sid});

        for (const char* Token : {"TOK-READY", "TOK-RESTART", "TOK-ERROR", "TOK-SILENT", "TOK-OTHER"})
        {
            FClientApplicationRegistrationMsg Registration;
            Registration.SetClientAppToken(Token);
            ASSERT_TRUE(Dedicated.Write(Registration));
        }
        FDevModeToggleMsg Toggle;
        Toggle.SetEnabled(true);
        ASSERT_TRUE(Dedicated.Write(Toggle));

        // Four answers are expected: TOK-SILENT is never answered, and TOK-ERROR comes 100 ms
        // late.
        ASSERT_TRUE(Dedicated.PumpUntil([&] { return Dedicated.ClientResponses.size() >= 4; })) << Service.Log();
        // The toggle was written after every token, so once its receipt is logged, all
        // registrations have been read.
        ASSERT_TRUE(Service.WaitForLog("Received FDevModeToggleMsg on " + DedicatedName + ": Enabled=1")) << Service.Log();
        // Anything for the silent token would have come before the toggle was read.
        Dedicated.PumpUntil([] { return false; }, 300);
        const std::map<std::string, int> Expected = {
            {"TOK-READY", 0}, {"TOK-RESTART", 3}, {"TOK-ERROR", -5}, {"TOK-OTHER", 0}};
        EXPECT_EQ(Dedicated.ClientResponses, Expected);

        const std::string Log = Service.Log();
        // Each line is searched as a substring of the whole log.
        for (const std::string& Line :
             {"Received FUserHelperRegistrationMsg on Global\\VyraMainServiceMain: OsUserId=\"" + Sid + "\"",
              "Dedicated channel " + DedicatedName + " created for " + Sid,
              std::string("Client registration \"TOK-SILENT\" left unanswered"),
              std::string("Received FAnalyticsEventMsg on Global\\VyraMainServiceMain: AppId=\"Vyra.UserHelper\"")})
        {
            EXPECT_NE(Log.find(Line), std::string::npos) << Line << "\n" << Log;
        }
    }

    TEST(MainServiceIpc, SendsScriptedLaunchRequestsAndCrashReports)
    {
        FServiceProcess Service;
        // The C++ literals lose one level of backslashes. The service sees "C:\\no
        // such\\program.exe" in quotes, which its escapes turn into C:\no such\program.exe, while
        // the unquoted cmd.exe path keeps single backslashes as written.
        ASSERT_TRUE(Service.Start("channel-size 262144\n"
                                  "registration-response off\n"
                                  "launch T-MISSING \"C:\\\\no such\\\\program.exe\" args \"-a \\\"b c\\\"\"\n"
                                  "launch T-LONG C:\\windows\\system32\\cmd.exe args @long:20000 env ALPHA 1 env BETA \"\\u{e9}\\u{65e5}\" after 50\n"
                                  "crash \"..\" \"C:\\\\crash\\\\..\\\\\\u{65e5}\\u{672c}\" after 100\n"
                                  "crash @long:3000 @long:5000 after 150\n"));
        FClient Public;
        ASSERT_TRUE(Public.Open(PublicName)) << Service.Log();
        const std::string DedicatedName = Register(Public, CurrentSid());
        FClient Dedicated;
        ASSERT_TRUE(Dedicated.Open(DedicatedName)) << Service.Log();
        ASSERT_TRUE(Dedicated.PumpUntil(
            [&] { return Dedicated.LaunchRequests.size() == 2 && Dedicated.CrashReports.size() == 2; }))
            << Service.Log();
        // registration-response is off, so no registration answer arrives even though the channel
        // works.
        EXPECT_TRUE(Dedicated.RegistrationResponses.empty());

        const FAppLaunchRequestMsg& Missing = Dedicated.LaunchRequests[0];
        EXPECT_STREQ(Missing.GetTaskId(), "T-MISSING");
        EXPECT_STREQ(Missing.GetExePath(), L"C:\\no such\\program.exe");
        EXPECT_STREQ(Missing.GetExeArgs(), L"-a \"b c\"");
        EXPECT_EQ(Missing.GetNumEnvironmentVariables(), 0u);

        const FAppLaunchRequestMsg& Long = Dedicated.LaunchRequests[1];
        EXPECT_STREQ(Long.GetTaskId(), "T-LONG");
        const std::wstring Args = Long.GetExeArgs();
        // @long:20000 yields 20000 characters, and since 20000 is a multiple of ten, the last ten
        // are "0123456789".
        ASSERT_EQ(Args.size(), 20000u);
        EXPECT_EQ(Args.substr(19990), L"0123456789");
        ASSERT_EQ(Long.GetNumEnvironmentVariables(), 2u);
        EXPECT_STREQ(Long.GetEnvironmentVariableName(0), L"ALPHA");
        EXPECT_STREQ(Long.GetEnvironmentVariableValue(0), L"1");
        EXPECT_STREQ(Long.GetEnvironmentVariableName(1), L"BETA");
        EXPECT_STREQ(Long.GetEnvironmentVariableValue(1), L"\u00e9\u65e5");

        EXPECT_STREQ(Dedicated.CrashReports[0].GetAppName(), "..");
        EXPECT_STREQ(Dedicated.CrashReports[0].GetCrashFolder(), "C:\\crash\\..\\\xE6\x97\xA5\xE6\x9C\xAC");
        EXPECT_EQ(std::string(Dedicated.CrashReports[1].GetAppName()).size(), 3000u);
        EXPECT_EQ(std::string(Dedicated.CrashReports[1].GetCrashFolder()).size(), 5000u);

        // Answers the first launch request with a status, which the service only logs.
        FAppLaunchResponseMsg Response;
        Response.SetTaskId("T-MISSING");
        Response.SetStatus(2);
        Response.SetProcessId(0);
        ASSERT_TRUE(Dedicated.Write(Response));
        EXPECT_TRUE(Service.WaitForLog("Received FAppLaunchResponseMsg on " + DedicatedName +
                                       ": TaskId=\"T-MISSING\" Status=2 ProcessId=0"))
            << Service.Log();
    }

    TEST(MainServiceIpc, CreatesThePublicChannelLate)
    {
        FServiceProcess Service;
        ASSERT_TRUE(Service.Start("public-channel after 2000"));
        // Waiting for this log line means the process is up before the early open below is tried.
        ASSERT_TRUE(Service.WaitForLog("Scenario: VYRA_MAIN_SCENARIO"));
        // The channel comes 2 s after the service's start at the earliest: an open tried before then fails.
        // A test that lost the processor for longer than that has no early open to check.
        FClient Early;
        const bool bEarlyOpened = Early.Open(PublicName, 0);
        FILETIME Created{}, Exited{}, Kernel{}, User{}, Now{};
        ASSERT_TRUE(GetProcessTimes(Service.Process, &Created, &Exited, &Kernel, &User));
        GetSystemTimeAsFileTime(&Now);
        const auto Ticks = [](const FILETIME& Time) {
            return (static_cast<ULONGLONG>(Time.dwHighDateTime) << 32) | Time.dwLowDateTime;
        };
        // FILETIME counts 100 ns units, so dividing by 10000 gives milliseconds. For example,
        // 15,000,000 units is 1500 ms, before the channel may exist, so the early open must have
        // failed.
        if ((Ticks(Now) - Ticks(Created)) / 10000 < 2000)
        {
            EXPECT_FALSE(bEarlyOpened);
        }
        FClient Late;
        // Open retries for up to 15 s, well past the 2 s delay.
        EXPECT_TRUE(Late.Open(PublicName)) << Service.Log();
    }

    TEST(MainServiceIpc, NeverCreatesThePublicChannel)
    {
        FServiceProcess Service;
        ASSERT_TRUE(Service.Start("public-channel never"));
        ASSERT_TRUE(Service.WaitForLog("Public channel: never created (scenario)"));
        FClient Client;
        // A second of retries finds no channel, yet the service keeps running.
        EXPECT_FALSE(Client.Open(PublicName, 1000));
        EXPECT_TRUE(Service.IsRunning());
    }

    TEST(MainServiceIpc, HoldsTheLockOfARingForAWhile)
    {
        FServiceProcess Service;
        ASSERT_TRUE(Service.Start("hold-lock public-in 4000"));
        FClient Public;
        ASSERT_TRUE(Public.Open(PublicName)) << Service.Log();
        // The service has created the channel and now holds the logged lock for 4 s.
        ASSERT_TRUE(Service.WaitForLog("Holding lock Global\\VyraMainServiceMain_2_Mtx for 4000 ms")) << Service.Log();
        FUserHelperRegistrationMsg Registration;
        Registration.SetOsUserId(CurrentSid().c_str());
        Registration.SetDedicatedIpcChannelName(("Global\\" + NewGuidText()).c_str());
        EIPCError Error = EIPCError::OK;
        // A single write without retry, which fails while the lock is held.
        EXPECT_FALSE(Public.Protocol.WriteMessage(Registration, Error));
        ASSERT_TRUE(Service.WaitForLog("Released lock Global\\VyraMainServiceMain_2_Mtx")) << Service.Log();
        // After the release, the retrying write goes through and the service logs the
        // registration.
        EXPECT_TRUE(Public.Write(Registration));
        EXPECT_TRUE(Service.WaitForLog("Received FUserHelperRegistrationMsg")) << Service.Log();
    }

    // Whether the client's pump reports the creator gone within TimeoutMs (a pump that delivers what
    // was left reports it on the next call).
    bool SeesServerClosed(FClient& Client, DWORD TimeoutMs)
    {
        const ULONGLONG Until = GetTickCount64() + TimeoutMs;
        for (;;)
        {
            // Error is reset on each pass, so only the latest pump counts. At least one pump is
            // made even with a TimeoutMs of 0.
            EIPCError Error = EIPCError::OK;
            Client.Protocol.PumpAllMessages(Error);
            if (Error == EIPCError::ServerClosed)
                return true;
            if (GetTickCount64() > Until)
                return false;
            Sleep(20);
        }
    }

    // Registrations are unauthenticated: a user's new registration replaces its earlier channel, so
    // however often one user registers, it holds one channel and the service keeps serving everyone.
    TEST(MainServiceIpc, ANewRegistrationOfAUserReplacesItsEarlierChannel)
    {
        FServiceProcess Service;
        ASSERT_TRUE(Service.Start(""));
        FClient Public;
        ASSERT_TRUE(Public.Open(PublicName)) << Service.Log();
        const std::string Sid = CurrentSid();

        // More than the 64 channels the service holds at most, one after the other.
        std::unique_ptr<FClient> Previous;
        std::string PreviousName;
        // Seventy registrations, each waited for before the next, so replacements happen one at a
        // time.
        for (int Index = 0; Index < 70; ++Index)
        {
            const std::string Name = Register(Public, Sid);
            ASSERT_FALSE(Name.empty());
            ASSERT_TRUE(Service.WaitForLog("Dedicated channel " + Name + " created for " + Sid)) << Service.Log();
            auto Client = std::make_unique<FClient>();
            // The new channel is opened before the previous one is checked, so the test always
            // holds the newest channel.
            ASSERT_TRUE(Client->Open(Name, 2000)) << Index;
            if (Previous)
            {
                EXPECT_TRUE(Service.WaitForLog("Dedicated channel " + PreviousName + " of " + Sid +
                                               " released: replaced by " + Name))
                    << Service.Log();
                // The holder of the replaced channel must see its creator gone.
                EXPECT_TRUE(SeesServerClosed(*Previous, 5000)) << Index;
            }
            Previous = std::move(Client);
            PreviousName = Name;
        }
        // The text "dedicated channels exist" must never appear, because one channel per user is
        // held at any time.
        EXPECT_EQ(Service.Log().find("dedicated channels exist"), std::string::npos) << Service.Log();
        // The last channel has no successor, so it must stay open.
        EXPECT_FALSE(SeesServerClosed(*Previous, 300)) << "the newest channel stays";
        EXPECT_TRUE(Service.IsRunning());
    }

    // A burst of registrations of one user that the service has not created yet is bounded, and a SID
    // that is no logged-on user's gets no channel at all.
    TEST(MainServiceIpc, RegistrationsWaitingPerUserAreCappedAndMadeUpAccountsRefused)
    {
        FServiceProcess Service;
        // registration-delay 3000 keeps registrations waiting long enough to pile up.
        ASSERT_TRUE(Service.Start("registration-delay 3000\n"));
        FClient Public;
        ASSERT_TRUE(Public.Open(PublicName)) << Service.Log();
        const std::string Sid = CurrentSid();
        std::vector<std::string> Names;
        for (int Index = 0; Index < 6; ++Index)
            Names.push_back(Register(Public, Sid));
        ASSERT_TRUE(Service.WaitForLog("Registration refused: 4 registrations of " + Sid + " wait already"))
            << Service.Log();
        // The last of the four that were taken is the one that stays.
        ASSERT_TRUE(Service.WaitForLog("released: replaced by " + Names[3])) << Service.Log();
        FClient Kept;
        // Names[3], the last registration taken, is the one whose channel exists.
        EXPECT_TRUE(Kept.Open(Names[3], 2000));
        for (const std::size_t Refused : {std::size_t(4), std::size_t(5)})
        {
            FClient None;
            // With a timeout of 0 this tries about once; the refused names were never created.
            EXPECT_FALSE(None.Open(Names[Refused], 0)) << Refused;
        }

        // A well-formed SID that belongs to no logged-on user.
        const std::string MadeUp = "S-1-5-21-1-2-3-4242";
        const std::string Other = Register(Public, MadeUp);
        ASSERT_TRUE(Service.WaitForLog("Registration refused: OsUserId \"" + MadeUp + "\" is not a logged-on user"))
            << Service.Log();
        FClient None;
        EXPECT_FALSE(None.Open(Other, 0));
    }

    // One refused registration. Name becomes the test's name, an empty OsUserId stands for the
    // current user's SID, and LogLine is the start of the expected refusal text.
    struct FRefusedCase
    {
        const char* Name;
        std::string OsUserId;
        std::string ChannelName;
        const char* LogLine;
    };

    class MainServiceRefusal : public testing::TestWithParam<FRefusedCase>
    {
    };

    // A registration can come from any user: the service creates no channel under a name that is not
    // a helper's, nor one for an account that is no SID.
    TEST_P(MainServiceRefusal, CreatesNoChannel)
    {
        const FRefusedCase& Case = GetParam();
        FServiceProcess Service;
        ASSERT_TRUE(Service.Start(""));
        FClient Public;
        ASSERT_TRUE(Public.Open(PublicName)) << Service.Log();
        // Using the current SID when none is given leaves the channel name as the only fault in
        // those cases.
        const std::string OsUserId = Case.OsUserId.empty() ? CurrentSid() : Case.OsUserId;
        FUserHelperRegistrationMsg Registration;
        Registration.SetOsUserId(OsUserId.c_str());
        Registration.SetDedicatedIpcChannelName(Case.ChannelName.c_str());
        ASSERT_TRUE(Public.Write(Registration));
        ASSERT_TRUE(Service.WaitForLog(Case.LogLine)) << Service.Log();
        FClient Dedicated;
        // Opening with a timeout of 0 checks that the service created no channel under the refused
        // name.
        EXPECT_FALSE(Dedicated.Open(Case.ChannelName, 0));
        EXPECT_TRUE(Service.IsRunning());
    }

    INSTANTIATE_TEST_SUITE_P(
        Cases, MainServiceRefusal,
        testing::Values(
            FRefusedCase{"AnotherUsersForwardingChannel", "", "VyraUserHelperMain_S-1-5-21-1-2-3-1001",
                         "Registration refused: channel name is not"},
            FRefusedCase{"GlobalButNotAGuid", "", "Global\\" + std::string(32, 'G'), "Registration refused: channel name is not"},
            FRefusedCase{"NoSid", "not-a-sid", "Global\\" + NewGuidText(), "Registration refused: OsUserId \"not-a-sid\" is not a SID"}),
        [](const testing::TestParamInfo<FRefusedCase>& Info) { return std::string(Info.param.Name); });
} // namespace
