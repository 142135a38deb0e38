// The Transient, the Singleton's supervision and registrar, and the texts they build, in one process:
// a hand-driven ticker, a platform whose service and launches the test scripts, and both ends of the
// Transient channels in this process.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>

#include "Application/Application.h"
#include "Application/ClientAppRegistrar.h"
#include "Application/CommandLineProcessor.h"
#include "Application/ExitCode.h"
#include "Application/Log.h"
#include "Application/LogInternal.h"
#include "Application/SingletonMode.h"
#include "Application/StringHelper.h"
#include "Application/TransientMode.h"
#include "Application/UserHelperRouter.h"
#include "Application/WinPlatform.h"
#include "VyraIPC/VyraIPC.h"

#include "TestSupport.h"

using namespace UserHelperTest;

namespace
{
    // Each wide character is converted to one char on its own, so only ASCII text, such as the
    // tokens, switches and GUID channel names used here, comes through unchanged.
    std::string Narrow(const std::wstring& Text) { return std::string(Text.begin(), Text.end()); }

    // Counts matches that may overlap, because each search resumes one past the last hit: "aa"
    // occurs twice in "aaa".
    int CountOf(const std::string& Text, const std::string& Part)
    {
        int Count = 0;
        for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1))
            ++Count;
        return Count;
    }

    // The service, the launches and the session values as the test scripts them.
    class FScriptedPlatform : public FWinPlatform
    {
    public:
        // An empty path and a console that is never made keep both calls inert in this process.
        std::wstring GetExecutablePath() override { return {}; }
        bool CreateConsole() override { return false; }

        // Each poll takes the next scripted state. Once the script runs out, Current keeps the
        // last one, so the final entry repeats for every later poll. An empty script gives Stopped
        // throughout, and the error is always 0.
        EServiceQuery QueryMainService(std::uint32_t& OutError) override
        {
            ++Queries;
            OutError = 0;
            if (!Script.empty())
            {
                Current = Script.front();
                Script.pop_front();
            }
            return Current;
        }
        EMainServiceState GetMainServiceState() override { return EMainServiceState::Stopped; }
        // Starting the main service always fails with error 2 and is only counted. This lets a
        // case check how often the Singleton tried, for example 16 times when the service never
        // runs.
        bool LaunchMainService(const std::wstring&, std::uint32_t& OutError) override
        {
            ++ServiceLaunches;
            OutError = 2;
            return false;
        }
        // Records the composed arguments and reports success only while SingletonLaunchError is 0.
        // The hook runs before the result is returned, so a test can open the Singleton's end of
        // the channel that the Transient is about to connect to. The process handle is left
        // untouched.
        bool LaunchSingleton(const std::wstring& Arguments, std::uint32_t& OutError, FProcessHandle*) override
        {
            SingletonArguments.push_back(Arguments);
            OutError = SingletonLaunchError;
            if (OnSingletonLaunched)
                OnSingletonLaunched(Arguments);
            return SingletonLaunchError == 0;
        }
        // The proxy launch always succeeds. ProxyArguments shows how many times it was asked for.
        bool LaunchAnalyticsProxy(const std::wstring& Arguments, std::uint32_t& OutError, FProcessHandle*) override
        {
            ProxyArguments.push_back(Arguments);
            OutError = 0;
            return true; // no handle: nothing to wait for
        }
        // SessionGuid is the token the Transient reads for the game. Tests set it empty or
        // malformed to see the refusal.
        std::wstring GetSessionGuid() override { return SessionGuid; }
        // Returns a fixed value, so a test can see that the processor keeps what the platform
        // wrote, through GetWrittenSessionGuid.
        std::wstring SetSessionEnvironment() override
        {
            ++SessionWrites;
            return L"WRITTEN";
        }
        void ClearSessionEnvironment(const std::wstring& OnlyIfGuid) override { Cleared.push_back(OnlyIfGuid); }

        std::deque<EServiceQuery> Script;
        EServiceQuery Current = EServiceQuery::Stopped;
        int Queries = 0;
        int ServiceLaunches = 0;
        // A nonzero value makes LaunchSingleton fail and hands that number back as the Windows
        // error.
        std::uint32_t SingletonLaunchError = 0;
        std::vector<std::wstring> SingletonArguments;
        std::vector<std::wstring> ProxyArguments;
        // Set by the Transient test to play the Singleton once per launch. When unset, launches
        // only record their arguments.
        std::function<void(const std::wstring&)> OnSingletonLaunched;
        std::wstring SessionGuid = L"TOKEN-1";
        int SessionWrites = 0;
        std::vector<std::wstring> Cleared;
    };

    // Time in this application moves only when the test calls Tick, so every timeout is simulated
    // seconds and not wall-clock time.
    class FTestApplication : public FApplication
    {
    public:
        using FApplication::FApplication;
        // Keeps the tray's callback instead of showing anything, so a test can press the tray's
        // exit by calling it.
        void ShowTrayIcon(std::function<void()> Callback) override { TrayCallback = std::move(Callback); }
        void Tick(float Seconds) { Ticker.Tick(Seconds); }
        std::function<void()> TrayCallback;
    };

    class ModeTest : public ::testing::Test
    {
    protected:
        // Each test starts from an empty log in its own scratch directory, so LogText sees only
        // this test's lines.
        void SetUp() override
        {
            LogTesting::Reset();
            OpenLogFileIn(Dir.Path.wstring());
        }
        // The application is destroyed before logging is reset, so anything it logs while shutting
        // down still goes to the open file. The IPC logging function is cleared so nothing set
        // during the test stays in effect.
        void TearDown() override
        {
            App.reset();
            FVyraIPCLogging::SetLoggingFunction(nullptr);
            LogTesting::Reset();
        }
        std::string LogText() const { return ReadBytes(GetLogFilePath()); }

        // Replaces any earlier application. Platform keeps a raw pointer to the scripted platform
        // after ownership moves through Params into the application, so it is valid only while App
        // lives.
        FTestApplication& MakeApp(EAppMode Mode, const std::wstring& CommandLine = L"\"C:\\Game\\Helper.exe\"")
        {
            FApplicationParams Params;
            Params.CommandLine = CommandLine;
            Params.Mode = Mode;
            auto Owned = std::make_unique<FScriptedPlatform>();
            Platform = Owned.get();
            Params.Platform = std::move(Owned);
            App = std::make_unique<FTestApplication>(std::move(Params));
            return *App;
        }

        // Ticks in steps of Step seconds until the exit is requested or Limit seconds have passed.
        double RunUntilExit(float Step, double Limit)
        {
            // Stops as soon as an exit is requested, or once simulated time reaches Limit. The
            // returned time can pass Limit by at most one Step.
            while (!App->IsExitRequested() && App->GetTicker().GetCurrentTime() < Limit)
                App->Tick(Step);
            return App->GetTicker().GetCurrentTime();
        }

        FScratchDir Dir;
        FScriptedPlatform* Platform = nullptr;
        std::unique_ptr<FTestApplication> App;
    };

    // The Singleton's side of one Transient channel, made in this process.
    struct FFakeSingletonSide
    {
        std::unique_ptr<FUserHelperMessageRouter> Router;
        int Acknowledged = 0;
    };
} // namespace

// Reading the table: 0 and 3 pass unchanged, and so do codes starting 0x23. Every other code keeps
// only its low 16 bits under 0x21000000. For example 0x11170 keeps 0x1170 and becomes 0x21001170,
// and 0xFFFFFFFF becomes 0x2100FFFF.
TEST(TransientExitCode, KindTwoCodesPassWholeAndOthersAreCutToSixteenBits)
{
    const std::pair<std::uint32_t, std::uint32_t> Cases[] = {
        {0, 0},
        {3, 3},
        {5, 0x21000005},
        {0x23000000, 0x23000000}, // not 0x21000000, which means "channel name empty"
        {0x2302FFFF, 0x2302FFFF},
        {0xFFFFFFFF, 0x2100FFFF},
        {0x11170, 0x21001170},
    };
    // The function takes a signed value, so 0xFFFFFFFF reaches it as -1.
    for (const auto& [Completion, Expected] : Cases)
        EXPECT_EQ(TransientExitCodeForCompletion(static_cast<std::int32_t>(Completion)).Get(), Expected) << Completion;
}

TEST(SingletonArguments, AppendedValuesAreTheOnesTheSingletonReads)
{
    struct FCase
    {
        const wchar_t* GameLine;
        const wchar_t* Expected; // the game's part after composition
    };
    // The game's own --clientAppToken and --transientChannel switches are removed wherever they
    // appear unquoted. This holds with or without dashes or a value, and whatever their letter
    // case. The spaces around a removed switch stay behind: two switches removed from "h.exe ...
    // -y" leave "h.exe   -y". A quoted argument is kept whole, and an unclosed quote is closed.
    const FCase Cases[] = {
        {L"\"C:\\G\\h.exe\" -x", L"\"C:\\G\\h.exe\" -x"},
        {L"h.exe --clientAppToken=GAME --transientChannel=ABC -y", L"h.exe   -y"},
        {L"h.exe CLIENTAPPTOKEN=\"a b\" -y", L"h.exe  -y"},
        {L"h.exe --clientAppToken -y", L"h.exe  -y"},
        {L"h.exe \"--clientAppToken=quoted stays\"", L"h.exe \"--clientAppToken=quoted stays\""},
        {L"h.exe \"unclosed", L"h.exe \"unclosed\""},
    };
    const std::wstring Channel = L"0123456789ABCDEF0123456789ABCDEF";
    for (const FCase& Case : Cases)
    {
        // Both values are appended after the game's part, the channel first and the token last.
        const std::wstring Line = ComposeSingletonArguments(Case.GameLine, Channel, L"TOKEN");
        EXPECT_EQ(Line, std::wstring(Case.Expected) + L" --transientChannel=" + Channel + L" --clientAppToken=TOKEN");
        std::wstring Token;
        std::wstring Read;
        // Reading each switch back must give the appended value. The stripping above makes sure no
        // game-supplied copy is found in its place.
        ASSERT_TRUE(GetSwitchValue(Line, L"clientAppToken", Token, false)) << Narrow(Line);
        ASSERT_TRUE(GetSwitchValue(Line, L"transientChannel", Read, false)) << Narrow(Line);
        EXPECT_EQ(Token, L"TOKEN");
        EXPECT_EQ(Read, Channel);
    }
    // An existing analyticsChannel is replaced by the new one. The switch name is given here with
    // its leading dashes and is still found.
    std::wstring Proxy;
    ASSERT_TRUE(GetSwitchValue(ComposeProxyArguments(L"h.exe --analyticsChannel=OLD", L"NEW"), L"--analyticsChannel",
                               Proxy, false));
    EXPECT_EQ(Proxy, L"NEW");

    // Empty tokens and tokens containing a space, a quote or a tab are refused. Letters, digits,
    // hyphens and underscores pass.
    for (const wchar_t* Bad : {L"", L"a b", L"a\"b", L"a\tb"})
        EXPECT_FALSE(IsUsableClientAppToken(Bad)) << Narrow(Bad);
    EXPECT_TRUE(IsUsableClientAppToken(L"6F2A-token_1"));
}

TEST(OutsideNames, OnlyHelperChannelNamesAndPlainEnvironmentNamesPass)
{
    EXPECT_TRUE(IsValidChannelName(L"0123456789abcdef0123456789ABCDEF"));
    for (const wchar_t* Bad : {L"", L"0123456789ABCDEF0123456789ABCDE", L"0123456789ABCDEF0123456789ABCDEF0",
                               L"VyraUserHelperMain_S-1-5-21-0-0-0-1000", L"Global\\0123456789ABCDEF0123456789ABCD",
                               L"0123456789ABCDEF0123456789ABCDEG"})
        EXPECT_FALSE(IsValidChannelName(Bad)) << Narrow(Bad);

    struct FCase
    {
        std::wstring HelperLine;
        const wchar_t* Expected;
    };
    // Every line starts with the quoted service path and "start". With --dev, a plain tandenv
    // value is passed on as --tandEnv together with --noSelfUpdate and --noAutoShutdown.
    // --vyraHostForceCrash becomes --forceCrash. A tandenv value is dropped if it is 65 characters
    // long or contains spaces, quotes or '&'.
    const FCase Cases[] = {
        {L"x", L"\"C:\\Vyra\\VyraHost.exe\" start"},
        {L"--dev --tandenv=qa-1.2_x", L"\"C:\\Vyra\\VyraHost.exe\" start --tandEnv=qa-1.2_x --noSelfUpdate --noAutoShutdown"},
        {L"--vyraHostForceCrash --vyraForceCrash", L"\"C:\\Vyra\\VyraHost.exe\" start --forceCrash --vyraForceCrash"},
        {L"tandenv=\"x --inspect\"", L"\"C:\\Vyra\\VyraHost.exe\" start"},
        {L"tandenv=a&b", L"\"C:\\Vyra\\VyraHost.exe\" start"},
        {L"tandenv=" + std::wstring(65, L'a'), L"\"C:\\Vyra\\VyraHost.exe\" start"},
    };
    for (const FCase& Case : Cases)
        EXPECT_EQ(BuildMainServiceCommandLine(L"C:\\Vyra\\VyraHost.exe", Case.HelperLine), Case.Expected)
            << Narrow(Case.HelperLine);
}

namespace
{
    // A Transient router the registrar test drives by hand.
    class FFakeTransientRouter : public IUserHelperRouter
    {
    public:
        // Each router registers itself in the shared map under its channel, and the destructor
        // removes it. A test sees the registrar destroy a router as its channel's entry vanishing.
        explicit FFakeTransientRouter(std::string InChannel, std::map<std::string, FFakeTransientRouter*>& InAll)
            : Channel(std::move(InChannel)), All(InAll)
        {
            All[Channel] = this;
        }
        ~FFakeTransientRouter() override { All.erase(Channel); }
        const std::string& GetChannelName() const override { return Channel; }
        void ServiceInitializationCompleteResponseMsg() override {}
        // Every code the registrar sends to this Transient is kept in order, so a test can check
        // that it got exactly one and which one.
        void ServiceInitializationCompleteMsg(std::int32_t Code) override { Codes.push_back(Code); }
        void SetOnInitComplete(std::function<void(const FServiceInitializationCompleteMsg&)>) override {}
        void ClearOnInitComplete() override {}
        // Keeps the registrar's callback so Acknowledge can play the game's response later.
        void SetOnInitCompleteResponse(std::function<void(const FServiceInitializationCompleteResponseMsg&)> Callback) override
        {
            OnResponse = std::move(Callback);
        }
        void ClearOnInitCompleteResponse() override { OnResponse = nullptr; }
        void SetOnChannelClosed(std::function<void(EIPCError)>) override {}
        void ClearOnChannelClosed() override {}
        bool IsRouterConnected() const override { return true; }

        // Requires the registrar to have set the callback first. Until then OnResponse is empty.
        void Acknowledge() { OnResponse(FServiceInitializationCompleteResponseMsg()); }

        std::string Channel;
        std::map<std::string, FFakeTransientRouter*>& All;
        std::vector<std::int32_t> Codes;
        std::function<void(const FServiceInitializationCompleteResponseMsg&)> OnResponse;
    };

    class FFakeMainRouter : public IMainServiceRouter
    {
    public:
        const std::string& GetChannelName() const override { return Name; }
        // Records the token in sending order and keeps its callback until the test answers. A
        // multimap allows the same token to be pending twice.
        void RegisterClientAppToken(const std::string& Token, FAnswer Answer) override
        {
            Sent.push_back(Token);
            Answers.emplace(Token, std::move(Answer));
        }
        void SetDevMode(bool bEnabled) override { DevModes.push_back(bEnabled); }
        // Finds the held callback by token. ASSERT_NE ends this helper early when the token was
        // never sent.
        void Answer(const std::string& Token, std::int32_t Code)
        {
            const auto Found = Answers.find(Token);
            ASSERT_NE(Found, Answers.end()) << Token;
            // The callback is copied and erased before it runs, so the answer counts as consumed
            // even if the callback leads to more registrations.
            const FAnswer Callback = Found->second;
            Answers.erase(Found);
            Callback(Token, Code);
        }
        std::string Name = "Global\\MAIN";
        std::vector<std::string> Sent;
        std::multimap<std::string, FAnswer> Answers;
        std::vector<bool> DevModes;
    };
} // namespace

// This registrar runs on its own ticker, so only the Ticks below move its timeouts.
TEST_F(ModeTest, RegistrarAnswersEachTransientWithItsOwnTokensCodeAndErrorsReachAll)
{
    FTicker Ticker;
    FFakeMainRouter Main;
    std::map<std::string, FFakeTransientRouter*> Routers;
    // The registrar calls this factory once for each accepted channel. Each router it makes
    // appears in Routers until it is destroyed.
    FClientAppRegistrar Registrar(Ticker, Main, [&Routers](const std::string& Channel) {
        return std::make_unique<FFakeTransientRouter>(Channel, Routers);
    });
    int Responses = 0;
    // Counts the acknowledgements that reach the registrar from any Transient.
    Registrar.SetOnTransientResponse([&Responses] { ++Responses; });

    // Two games register before either answer arrives: each gets its own code.
    ASSERT_TRUE(Registrar.RegisterClientAppToken("T1", "A"));
    // Both are sent before either answer arrives, so both stay pending together.
    ASSERT_TRUE(Registrar.RegisterClientAppToken("T2", "B"));
    // Channel A already belongs to T1's registration, so T3 is refused.
    EXPECT_FALSE(Registrar.RegisterClientAppToken("T3", "A")) << "a channel in use is refused";
    EXPECT_TRUE(Registrar.HasPendingRegistrations());
    // The answers come in reverse order. T2's code reaches only channel B, chosen by token and not
    // by arrival order.
    Main.Answer("T2", 7);
    EXPECT_TRUE(Routers["A"]->Codes.empty());
    EXPECT_EQ(Routers["B"]->Codes, std::vector<std::int32_t>{7});
    Main.Answer("T1", 5);
    EXPECT_EQ(Routers["A"]->Codes, std::vector<std::int32_t>{5});
    EXPECT_FALSE(Registrar.HasPendingRegistrations());
    // Both Transients have their codes, and both stay until they acknowledge or time out.
    EXPECT_EQ(Registrar.NumAwaitingAcknowledgement(), 2u);

    // Acknowledged routers go on the next tick; one that never acknowledges after its time-out.
    Routers["A"]->Acknowledge();
    EXPECT_EQ(Responses, 1);
    // A has acknowledged, so this tick destroys its router. B has not acknowledged, so it stays.
    Ticker.Tick(0.1f);
    EXPECT_EQ(Routers.count("A"), 0u);
    ASSERT_EQ(Routers.count("B"), 1u);
    // One second past the acknowledgement timeout, B's silent router is dropped as well.
    Ticker.Tick(FClientAppRegistrar::AcknowledgementTimeoutSeconds + 1);
    EXPECT_EQ(Routers.count("B"), 0u);

    // An error code goes, whole, to every Transient still waiting, and only to those.
    ASSERT_TRUE(Registrar.RegisterClientAppToken("T4", "C"));
    // Three registrations: E is answered with 0 first, so only C and D are still waiting when the
    // error is sent.
    ASSERT_TRUE(Registrar.RegisterClientAppToken("T5", "D"));
    ASSERT_TRUE(Registrar.RegisterClientAppToken("T6", "E"));
    Main.Answer("T6", 0);
    // 0x2302FFFF reaches both waiting Transients as is. It is not cut to 16 bits.
    EXPECT_TRUE(Registrar.SendErrorToTransient(ExitCode(0x2302FFFF)));
    EXPECT_EQ(Routers["C"]->Codes, std::vector<std::int32_t>{static_cast<std::int32_t>(0x2302FFFF)});
    EXPECT_EQ(Routers["D"]->Codes, std::vector<std::int32_t>{static_cast<std::int32_t>(0x2302FFFF)});
    EXPECT_EQ(Routers["E"]->Codes, std::vector<std::int32_t>{0});

    // A restart answer is held back for the supervision; the Transient learns it when the service goes.
    bool bRestart = false;
    // Code 3 fires the restart callback instead of being sent to F.
    Registrar.SetOnRestartRequested([&bRestart] { bRestart = true; });
    ASSERT_TRUE(Registrar.RegisterClientAppToken("T7", "F"));
    Main.Answer("T7", 3);
    EXPECT_TRUE(bRestart);
    EXPECT_TRUE(Routers["F"]->Codes.empty());
}

TEST_F(ModeTest, RegistrarKeepsABoundedNumberOfWaitingTransients)
{
    FTicker Ticker;
    FFakeMainRouter Main;
    std::map<std::string, FFakeTransientRouter*> Routers;
    FClientAppRegistrar Registrar(Ticker, Main, [&Routers](const std::string& Channel) {
        return std::make_unique<FFakeTransientRouter>(Channel, Routers);
    });
    // Fills the registrar to its limit with distinct tokens and channels.
    for (std::size_t Index = 0; Index < FClientAppRegistrar::MaxWaitingTransients; ++Index)
        ASSERT_TRUE(Registrar.RegisterClientAppToken("T" + std::to_string(Index), "C" + std::to_string(Index)));
    EXPECT_FALSE(Registrar.RegisterClientAppToken("ONE-MORE", "X"));
    // A refusal happens before anything is sent, so Sent holds exactly the accepted tokens.
    EXPECT_EQ(Main.Sent.size(), FClientAppRegistrar::MaxWaitingTransients) << "the refused token was not sent";
    // Games that gave up long ago make room.
    Ticker.Tick(FClientAppRegistrar::WaitingTimeoutSeconds + 1);
    Ticker.Tick(0.1f);
    // The long tick expired every earlier registration, so the same token and channel are accepted
    // now.
    EXPECT_TRUE(Registrar.RegisterClientAppToken("ONE-MORE", "X"));
}

namespace
{
    // The processor's events are not what this test looks at.
    class FDiscardingPublisher final : public IAnalyticsPublisher
    {
    public:
        // Accepts every event and discards it, so analytics never stands in the processor's way.
        bool RecordEvent(const FAnalyticsEvent&) override { return true; }
    };
} // namespace

TEST_F(ModeTest, ProcessorRegistersOnlyWithBothValuesAndAHelperChannelName)
{
    // The application is not initialized. The processor is built by hand around the test's
    // registrar and main router.
    FTestApplication& Application = MakeApp(EAppMode::Singleton);
    FFakeMainRouter Main;
    std::map<std::string, FFakeTransientRouter*> Routers;
    FClientAppRegistrar Registrar(Application.GetTicker(), Main, [&Routers](const std::string& Channel) {
        return std::make_unique<FFakeTransientRouter>(Channel, Routers);
    });
    FDiscardingPublisher Publisher;
    FUserHelperAnalytics Recorder(&Publisher);
    FCommandLineProcessor Processor(*Platform, Registrar, Recorder, Application, Main);
    const std::string Channel = "0123456789ABCDEF0123456789ABCDEF";
    // A token without a channel, and a channel without a token, are both ignored without sending
    // anything.
    Processor.ProcessCommandLine(L"--clientAppToken=ALONE");
    Processor.ProcessCommandLine(L"--transientChannel=" + std::wstring(Channel.begin(), Channel.end()));
    // A channel name that is not 32 hex digits is refused even when a token comes with it. The log
    // records the rejected name.
    Processor.ProcessCommandLine(L"--transientChannel=VyraUserHelperMain_S-1-5-21 --clientAppToken=HOSTILE");
    EXPECT_TRUE(Main.Sent.empty());
    EXPECT_TRUE(Contains(LogText(), "transientChannel refused (32 hexadecimal digits expected): VyraUserHelperMain_S-1-5-21"));
    // Unrelated words before the switches do not matter. --dev additionally turns on developer
    // mode.
    Processor.ProcessCommandLine(L"x --transientChannel=" + std::wstring(Channel.begin(), Channel.end()) +
                                 L" --clientAppToken=GOOD --dev");
    EXPECT_EQ(Main.Sent, std::vector<std::string>{"GOOD"});
    EXPECT_EQ(Routers.count(Channel), 1u);
    // Developer mode: session values written, the main service told, the tray's exit turns it off.
    EXPECT_EQ(Platform->SessionWrites, 1);
    EXPECT_EQ(Processor.GetWrittenSessionGuid(), L"WRITTEN");
    ASSERT_TRUE(Application.TrayCallback);
    Application.TrayCallback();
    // The main router is told true when developer mode starts and false when the tray's exit is
    // used.
    EXPECT_EQ(Main.DevModes, (std::vector<bool>{true, false}));
}

namespace
{
    // Drives a Singleton over a scripted service until it exits.
    struct FSupervisionCase
    {
        const char* Name;
        // Each entry is consumed by one QueryMainService call. The last entry is served again
        // after the script ends.
        std::vector<EServiceQuery> Script; // one per poll; the last repeats
        bool bPending = false;             // a registration the main service never answers
        bool bTransientAnswered = false;   // a Transient acknowledged something before
        std::uint32_t ExpectedCode = 0;
        // Counts calls to LaunchMainService, which always fails here. 16 means the first start
        // plus 15 relaunches.
        int ExpectedLaunches = 1;
    };
} // namespace

TEST_F(ModeTest, SupervisionEndsWithTheCodeTheServiceStateCallsFor)
{
    const EServiceQuery R = EServiceQuery::Running;
    const EServiceQuery S = EServiceQuery::Stopped;
    const EServiceQuery F = EServiceQuery::Failed;
    const EServiceQuery P = EServiceQuery::Other;
    // Cases: a service that never runs ends with 0x23000000 after 16 launches. A stop with nothing
    // pending ends with 0. A stop with a pending registration ends with 0x2302FFFF, or with 3 once
    // a Transient has acknowledged. A run of four failed queries is tolerated, while five in a row
    // end supervision with 0.
    const FSupervisionCase Cases[] = {
        {"never running", {S}, false, false, 0x23000000, 16},
        {"never running, pending", {P}, true, false, 0x23000000, 16},
        {"stopped, nothing pending", {S, R, R, S}, false, false, 0, 1},
        {"stopped while stopping slowly", {R, P, P, P, S}, false, false, 0, 1},
        {"stopped, pending, nobody answered", {R, S}, true, false, 0x2302FFFF, 1},
        {"stopped, pending, a Transient answered", {R, S}, true, true, 3, 1},
        {"a few failed queries are retried", {R, F, F, F, F, R, R, R, S}, false, false, 0, 1},
        {"many failed queries give up", {R, F, F, F, F, F}, false, false, 0, 1},
    };
    for (const FSupervisionCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // A fresh application and platform for each case, so launch counts and scripts do not
        // carry over.
        FTestApplication& Application = MakeApp(EAppMode::Singleton);
        Platform->Script.assign(Case.Script.begin(), Case.Script.end());
        int MutexClosed = 0;
        // The mutex callback should run only for a restart. A closed mutex lets the next Singleton
        // start at once.
        Application.SetCloseMutexCallback([&MutexClosed] { ++MutexClosed; });
        Application.Initialize();
        auto* Mode = dynamic_cast<FSingletonMode*>(Application.GetCurrentMode());
        ASSERT_NE(Mode, nullptr);
        // The game's side of a Transient channel the Singleton made.
        std::unique_ptr<FUserHelperMessageRouter> Game;
        std::vector<std::int32_t> GameCodes;
        if (Case.bPending)
        {
            FSystemInfo Info;
            // A fresh GUID formatted as a 32-digit channel name. No main service serves the
            // private channel in this test, so the registration stays pending.
            const std::wstring Channel = FormatGuid(Info.NewGuid(), 0);
            Mode->GetProcessor().ProcessCommandLine(L"--transientChannel=" + Channel + L" --clientAppToken=PENDING");
            ASSERT_TRUE(Mode->GetRegistrar().HasPendingRegistrations());
            // The same router class serves both ends. Here it is given true as the game's end,
            // while the Transient test passes false for the Singleton's end.
            Game = std::make_unique<FUserHelperMessageRouter>(&Application.GetTicker(), &Info, true, Narrow(Channel));
            ASSERT_TRUE(Game->IsConnected());
            // The game acknowledges each code it receives, as a real Transient does.
            Game->SetOnInitComplete([&](const FServiceInitializationCompleteMsg& Message) {
                GameCodes.push_back(Message.GetInitCompleteCode());
                Game->ServiceInitializationCompleteResponseMsg();
            });
            // An acknowledgement sent before the stop, and delivered by this tick, makes the
            // pending case end with 3 instead of an error.
            if (Case.bTransientAnswered)
            {
                Game->ServiceInitializationCompleteResponseMsg();
                Application.Tick(0.01f);
            }
        }
        // Up to 120 simulated seconds in 0.1 s ticks, well past the roughly 39 s the never-running
        // cases need.
        const double Ended = RunUntilExit(0.1f, 120.0);
        ASSERT_TRUE(Application.IsExitRequested()) << LogText();
        EXPECT_EQ(Application.GetExitCode().Get(), Case.ExpectedCode) << LogText();
        EXPECT_EQ(Platform->ServiceLaunches, Case.ExpectedLaunches);
        EXPECT_EQ(MutexClosed, Case.ExpectedCode == 3 ? 1 : 0) << "a restart lets the next Singleton start at once";
        if (Case.ExpectedCode == 0x23000000)
        {
            // 15 relaunches more than 2 s apart, polled every 0.5 s: the end comes at the first poll
            // after the 15th relaunch.
            EXPECT_GT(Ended, 15 * 2.0);
            // 15 × 2.5 + 1.5 = 39 s: each relaunch gap may run one 0.5 s poll past its 2 s, plus
            // slack for the final poll.
            EXPECT_LT(Ended, 15 * 2.5 + 1.5);
        }
        // When the game had not acknowledged, it must receive the Singleton's own exit code
        // unchanged.
        if (Case.bPending && !Case.bTransientAnswered)
        {
            EXPECT_EQ(GameCodes, std::vector<std::int32_t>{static_cast<std::int32_t>(Case.ExpectedCode)})
                << "the waiting game gets the Singleton's code whole";
        }
        // The game's router uses the application's ticker, so it is destroyed before the
        // application.
        Game.reset();
        App.reset();
    }
}

TEST_F(ModeTest, ARestartAnswerEndsTheSingletonWithThreeOnceTheServiceStops)
{
    FTestApplication& Application = MakeApp(EAppMode::Singleton);
    const EServiceQuery R = EServiceQuery::Running;
    // Four Running polls leave time to deliver the answer before the Stopped state arrives.
    Platform->Script = {R, R, R, R, EServiceQuery::Stopped};
    int MutexClosed = 0;
    Application.SetCloseMutexCallback([&MutexClosed] { ++MutexClosed; });
    Application.Initialize();
    auto* Mode = dynamic_cast<FSingletonMode*>(Application.GetCurrentMode());
    ASSERT_NE(Mode, nullptr);

    // The main service's private channel, made in this process.
    struct FMain : IMessageHandler
    {
        // A protocol object with this struct as the handler for anything the Singleton sends.
        FMessageProtocolV1 Protocol{this};
    } Main;
    EIPCError Error = EIPCError::OK;
    // Created under the exact name the Singleton's main router opens, so this process plays the
    // main service.
    ASSERT_TRUE(Main.Protocol.Create(Mode->GetMainChannelName().c_str(), 4096, 4096, nullptr, Error));
    FSystemInfo Info;
    const std::wstring Channel = FormatGuid(Info.NewGuid(), 0);
    Mode->GetProcessor().ProcessCommandLine(L"--transientChannel=" + Channel + L" --clientAppToken=RESTART-ME");
    // The game's end of the Transient channel. It acknowledges any code, so the registrar can
    // release it.
    FUserHelperMessageRouter Game(&Application.GetTicker(), &Info, true, Narrow(Channel));
    std::vector<std::int32_t> GameCodes;
    Game.SetOnInitComplete([&](const FServiceInitializationCompleteMsg& Message) {
        GameCodes.push_back(Message.GetInitCompleteCode());
        Game.ServiceInitializationCompleteResponseMsg();
    });
    // One tick lets the Singleton's router connect to the channel created above before the answer
    // is written.
    Application.Tick(0.1f); // the router opens the private channel
    FClientApplicationRegistrationResponseMsg Answer;
    Answer.SetClientAppToken("RESTART-ME");
    Answer.SetInitializationCompleteCode(3);
    ASSERT_TRUE(Main.Protocol.WriteMessage(Answer, Error));
    // Code 3 is delivered on this tick but held back. The game hears nothing, and the mutex stays
    // open while the service runs.
    Application.Tick(0.1f);
    EXPECT_TRUE(GameCodes.empty()) << "nothing is told while the service still runs";
    EXPECT_EQ(MutexClosed, 0);

    // The scripted Stopped state ends the Singleton. Only then does the game receive 3 and the
    // mutex close.
    RunUntilExit(0.1f, 30.0);
    EXPECT_EQ(Application.GetExitCode().Get(), 3u) << LogText();
    EXPECT_EQ(GameCodes, std::vector<std::int32_t>{3});
    EXPECT_EQ(MutexClosed, 1);
    EXPECT_TRUE(Contains(LogText(), "Request Exit From Response - Exit Code: 0x00000003"));
}

namespace
{
    struct FTransientCase
    {
        const char* Name;
        // What the pretend Singleton does per launch: -1 never opens the channel, -2 opens it and then
        // goes away, -3 opens it and never answers, otherwise answers with that code.
        std::vector<std::int64_t> Singletons;
        // The Transient's exit code, after cutting or passing whole as in the exit-code table.
        std::uint32_t ExpectedCode;
        // Relaunches after the first launch. Launches therefore total ExpectedRetries + 1.
        int ExpectedRetries;
        // Bounds on simulated seconds. The two "never" cases imply about 10 s of waiting per
        // launch that never connects: 4 launches give 40–42 s, and one gives 10–11 s.
        double MinSeconds;
        double MaxSeconds;
    };
} // namespace

TEST_F(ModeTest, TransientWaitsRetriesAndExitsWithinItsBounds)
{
    // A lost channel retries at once, so four losses end within a second with 0x2102FFFF. A
    // channel that connects but never answers ends near 40 s without any retry.
    const FTransientCase Cases[] = {
        {"answered 0", {0}, 0, 0, 0, 1},
        {"answered 5", {5}, 0x21000005, 0, 0, 1},
        {"Singleton's own code", {0x23000000}, 0x23000000, 0, 0, 1},
        {"never connects", {-1, -1, -1, -1}, 0x2102FFFF, 3, 40, 42},
        {"lost once, then answered", {-2, 7}, 0x21000007, 1, 0, 1},
        {"lost every time", {-2, -2, -2, -2}, 0x2102FFFF, 3, 0, 1},
        {"connected, never answers", {-3}, 0x2102FFFF, 0, 40, 41},
        {"never, then answered", {-1, 0}, 0, 1, 10, 11},
    };
    for (const FTransientCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FTestApplication& Application = MakeApp(EAppMode::Transient);
        FSystemInfo Info;
        // Indexes Case.Singletons. at() throws if the Transient launches more often than the case
        // scripts.
        std::size_t Launch = 0;
        std::vector<std::unique_ptr<FUserHelperMessageRouter>> Singletons;
        // Reads the channel from the arguments the Transient composed, then plays the Singleton's
        // behaviour for this launch.
        Platform->OnSingletonLaunched = [&](const std::wstring& Arguments) {
            std::wstring Channel;
            ASSERT_TRUE(GetSwitchValue(Arguments, L"transientChannel", Channel, false));
            const std::int64_t Behaviour = Case.Singletons.at(Launch++);
            // -1 opens nothing, so the Transient's connection attempt finds no channel.
            if (Behaviour == -1)
                return;
            // false selects the Singleton's end of the channel, which the game's router then
            // connects to.
            auto Side = std::make_unique<FUserHelperMessageRouter>(&Application.GetTicker(), &Info, false, Narrow(Channel));
            FUserHelperMessageRouter* const Raw = Side.get();
            // Answers (or goes) on the tick after the game connected.
            Application.GetTicker().AddTicker(
                [Raw, Behaviour, &Singletons](float) {
                    // -2 destroys the owning entry, which closes the channel under a Transient
                    // that has already connected.
                    if (Behaviour == -2)
                    {
                        for (auto& Each : Singletons)
                            if (Each.get() == Raw)
                                Each.reset();
                        return false;
                    }
                    // Values of 0 or more are sent as the code. -3 falls through and stays silent
                    // while its router keeps the channel open.
                    if (Behaviour >= 0)
                        Raw->ServiceInitializationCompleteMsg(static_cast<std::int32_t>(Behaviour));
                    return false;
                },
                0.05f);
            Singletons.push_back(std::move(Side));
        };
        Application.Initialize();
        // 0.032 s ticks for at most 200 simulated seconds.
        const double Ended = RunUntilExit(0.032f, 200.0);
        ASSERT_TRUE(Application.IsExitRequested());
        EXPECT_EQ(Application.GetExitCode().Get(), Case.ExpectedCode) << LogText();
        auto* Mode = dynamic_cast<FTransientMode*>(Application.GetCurrentMode());
        ASSERT_NE(Mode, nullptr);
        EXPECT_EQ(Mode->GetRetryCount(), Case.ExpectedRetries);
        EXPECT_EQ(Launch, static_cast<std::size_t>(Case.ExpectedRetries + 1));
        EXPECT_GE(Ended, Case.MinSeconds);
        EXPECT_LE(Ended, Case.MaxSeconds);
        // The proxy is launched once per Transient, however many Singleton launches follow.
        EXPECT_EQ(Platform->ProxyArguments.size(), 1u) << "retries keep the first proxy";
        const std::string Text = LogText();
        // At most one IPC-failure report per launch, so one closure is not reported repeatedly.
        EXPECT_LE(CountOf(Text, "Transient Mode: IPC Failure : "), Case.ExpectedRetries + 1) << "one report per closure";
        // The fake Singleton ends use the application's ticker, so they go first. The log is then
        // reset and reopened for the next case.
        Singletons.clear();
        App.reset();
        LogTesting::Reset();
        OpenLogFileIn(Dir.Path.wstring());
    }
}

TEST_F(ModeTest, TransientWithoutAUsableTokenStartsNothing)
{
    for (const wchar_t* Token : {L"", L"has blank", L"has\"quote"})
    {
        FTestApplication& Application = MakeApp(EAppMode::Transient);
        // Empty text, a blank or a quote makes the token unusable. The Transient ends at once with
        // 0x21000001 and launches no Singleton.
        Platform->SessionGuid = Token;
        Application.Initialize();
        RunUntilExit(0.032f, 5.0);
        EXPECT_EQ(Application.GetExitCode().Get(), 0x21000001u) << Narrow(Token);
        EXPECT_TRUE(Platform->SingletonArguments.empty());
        App.reset();
    }
    // A launch that fails gives 0x2105 and the Windows error, without retrying.
    FTestApplication& Application = MakeApp(EAppMode::Transient);
    // 206 is 0xCE, so the exit code is 0x2105 in the high half with 0x00CE below it: 0x210500CE.
    Platform->SingletonLaunchError = 206;
    Application.Initialize();
    RunUntilExit(0.032f, 5.0);
    EXPECT_EQ(Application.GetExitCode().Get(), 0x210500CEu);
    // Exactly one launch attempt: a failed launch is not retried.
    EXPECT_EQ(Platform->SingletonArguments.size(), 1u);
}

TEST_F(ModeTest, DevTransientStartsTheSingletonWithTheGameLineAndRegistersNothing)
{
    // With --dev, the Singleton is launched with the game's line unchanged, with no channel or
    // token appended, and the Transient ends with 0.
    FTestApplication& Application = MakeApp(EAppMode::Transient, L"\"C:\\Game\\Helper.exe\" --dev");
    Application.Initialize();
    RunUntilExit(0.032f, 5.0);
    EXPECT_EQ(Application.GetExitCode().Get(), 0u);
    ASSERT_EQ(Platform->SingletonArguments.size(), 1u);
    EXPECT_EQ(Platform->SingletonArguments[0], L"\"C:\\Game\\Helper.exe\" --dev");
}
