// The link's parts in one process: the repeat limiter, the launch environment block and command line,
// the crash relay's checks, and the endpoints against a channel the test creates itself.
#include <gtest/gtest.h>

#include <thread>

#include "Application/CommandLineForwarding.h"
#include "Application/Launch.h"
#include "Application/Log.h"
#include "Application/LogInternal.h"
#include "Application/MainServiceLink.h"
#include "Application/SystemInfo.h"
#include "Application/Ticker.h"

#include "TestSupport.h"

using namespace UserHelperTest;

namespace
{
    // Builds an environment block: each entry is followed by a NUL, and one more NUL ends the
    // block. For example, {"A=1"} gives "A=1\0\0", and an empty list gives a single "\0".
    std::wstring Block(std::initializer_list<const wchar_t*> Entries)
    {
        std::wstring Out;
        for (const wchar_t* Entry : Entries)
            Out.append(Entry).push_back(L'\0');
        Out.push_back(L'\0');
        return Out;
    }

    // Casts each wide unit to one char, so the result matches UTF-8 log text only for ASCII input.
    std::string Narrow(const std::wstring& Text) { return std::string(Text.begin(), Text.end()); }

    // The next search starts one character past the previous hit, so overlapping matches count;
    // "aaa" holds "aa" twice.
    int CountOf(const std::string& Text, const std::string& Part)
    {
        int Count = 0;
        for (std::size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1))
            ++Count;
        return Count;
    }
} // namespace

// The limiter lets the first three identical lines through, with the third marked LogLast, and
// then skips. Once 30 s have passed since the last line it let out, it answers StillWaiting a
// single time. Trace: LogLast comes at 0.2, so 29.0 is still skipped and 30.3 gets StillWaiting;
// the next one is due 30 s after 30.3, so 60.2 is skipped and 60.4 gets StillWaiting. A different
// text ("b") starts the count over, and so does switching back to "a".
TEST(RepeatLimiter, LogsTheFirstFewThenOneStillWaitingLinePerWindowAndStartsOverOnChangeOrSuccess)
{
    using V = FRepeatLimiter::EVerdict;
    // Three lines per text and a 30 s window, as the trace below shows.
    FRepeatLimiter Limiter(3, 30.0);
    struct FStep
    {
        const wchar_t* Text;
        double Now;
        V Expected;
    };
    const FStep Steps[] = {
        {L"a", 0.0, V::Log},   {L"a", 0.1, V::Log},   {L"a", 0.2, V::LogLast}, {L"a", 0.3, V::Skip},
        {L"a", 29.0, V::Skip}, {L"a", 30.3, V::StillWaiting}, // a window after the last line
        {L"a", 31.0, V::Skip}, {L"a", 60.2, V::Skip},  {L"a", 60.4, V::StillWaiting},
        {L"b", 60.5, V::Log},  {L"a", 60.6, V::Log},   {L"a", 60.7, V::Log},    {L"a", 60.8, V::LogLast},
        {L"a", 60.9, V::Skip},
    };
    int Index = 0;
    for (const FStep& Step : Steps)
    {
        EXPECT_EQ(Limiter.Next(Step.Text, Step.Now), Step.Expected) << "step " << Index;
        // Steps 5 and 8 are the StillWaiting ones. The "3 more times" counts the two skipped steps
        // before each of them plus the StillWaiting call itself, for example steps 3, 4 and 5.
        if (Index == 5 || Index == 8)
        {
            EXPECT_EQ(Limiter.StillWaitingLine(), L"Still waiting: a (3 more times in the last 30 s)") << Index;
        }
        ++Index;
    }
    // Reset stands for a success: even though "a" was in its skipping phase at step 13, it is
    // logged again.
    Limiter.Reset();
    EXPECT_EQ(Limiter.Next(L"a", 61.0), V::Log) << "a success starts the count over";
}

// IPC lines go through the same kind of limiter. Ten calls 32 ms apart log the first three and
// skip seven. The call at 1031.0 comes a window after the last line logged (1000.064), so it gives
// one still-waiting line. After ResetIPCLineLimits, the next failure is logged normally.
TEST(RepeatLimiter, IPCLinesComeBackAfterAChannelOpensAndOncePerWindowMeanwhile)
{
    FScratchDir Dir;
    LogTesting::Reset();
    OpenLogFileIn(Dir.Path.wstring());
    // The GUID makes the text unique, so CountOf only finds this test's lines.
    const std::wstring Line = L"OpenFileMapping of Test" + NewGuidText() + L" failed";
    for (int Tick = 0; Tick < 10; ++Tick)
        LogIPCLineLimitedAt(Line.c_str(), 1000.0 + Tick * 0.032);
    LogIPCLineLimitedAt(Line.c_str(), 1031.0); // a window later: one "still waiting" line
    LogIPCLineLimitedAt(Line.c_str(), 1031.1);
    ResetIPCLineLimits(); // a channel opened: the next failure is seen again
    LogIPCLineLimitedAt(Line.c_str(), 1031.2);
    const std::string Text = ReadBytes(GetLogFilePath());
    LogTesting::Reset();
    const std::string Narrowed = Narrow(Line);
    // Four plain lines: three before the limiter stops, and one after the reset.
    EXPECT_EQ(CountOf(Text, "]IPC: " + Narrowed + "\n"), 4) << Text;
    // Eight: the seven skipped ticks plus the 1031.0 call itself.
    EXPECT_EQ(CountOf(Text, "]IPC: Still waiting: " + Narrowed + " (8 more times in the last 30 s)\n"), 1) << Text;
}

// Inherited entries keep their order, and requested ones follow, sorted by name. Names are
// compared without regard to case, so a request replaces an inherited entry and only the first
// request for a name counts. Empty names, and names containing '=', are refused. Inherited entries
// that begin with '=' are never matched by a request.
TEST(LaunchEnvironment, BlockKeepsInheritedEntriesAndAppendsRequestedOnesInNameOrder)
{
    struct FCase
    {
        const char* Name;
        std::wstring Inherited;
        std::vector<std::pair<std::wstring, std::wstring>> Requested;
        std::wstring Expected;
    };
    const FCase Cases[] = {
        {"nothing requested: a copy", Block({L"=C:=C:\\w", L"A=1", L"Path=p"}), {},
         Block({L"=C:=C:\\w", L"A=1", L"Path=p"})},
        {"requested ones after the inherited, sorted", Block({L"X=0"}), {{L"B", L"2"}, {L"A", L"1"}},
         Block({L"X=0", L"A=1", L"B=2"})},
        {"a requested value wins over an inherited one of any case", Block({L"path=old", L"Y=1"}),
         {{L"PATH", L"new"}}, Block({L"Y=1", L"PATH=new"})},
        {"the first of two requests for one name wins", Block({}), {{L"K", L"first"}, {L"k", L"second"}, {L"K", L"third"}},
         Block({L"K=first"})},
        {"names that would change the block are refused", Block({L"A=1"}), {{L"", L"x"}, {L"A=B", L"C"}},
         Block({L"A=1"})},
        {"a drive entry is not a variable of the same letters", Block({L"=C:=C:\\w"}), {{L"C:", L"v"}},
         Block({L"=C:=C:\\w", L"C:=v"})},
        {"values may hold '='", Block({}), {{L"Q", L"a=b"}}, Block({L"Q=a=b"})},
    };
    for (const FCase& Case : Cases)
    {
        FExtraEnvironment Extra;
        for (const auto& [Name, Value] : Case.Requested)
            AddExtraVariable(Extra, Name, Value);
        const std::wstring Got = BuildEnvironmentBlock(Case.Inherited.c_str(), Extra);
        EXPECT_EQ(Got, Case.Expected) << Case.Name;
        ASSERT_GE(Got.size(), 2u);
        // The NUL that ends the last entry and the one that ends the block.
        EXPECT_EQ(Got.substr(Got.size() - 2), std::wstring(2, L'\0')) << Case.Name << ": ends with two NULs";
    }
    // With no inherited block and nothing requested, the result is one NUL, the same as Block({}).
    EXPECT_EQ(BuildEnvironmentBlock(nullptr, {}), std::wstring(1, L'\0'));
}

TEST(LaunchEnvironment, CommandLineIsQuotedPathAndArgumentsWithoutALengthCut)
{
    // The path is put in quotes; the arguments follow a single space exactly as given.
    EXPECT_EQ(BuildLaunchCommandLine(L"C:\\a b\\g.exe", L"-x \"y z\""), L"\"C:\\a b\\g.exe\" -x \"y z\"");
    const std::wstring Long(40000, L'a');
    // 8 = two quotes, five characters for "g.exe" and one space. The 40,000 characters of
    // arguments arrive whole.
    EXPECT_EQ(BuildLaunchCommandLine(L"g.exe", Long).size(), 8 + Long.size());
}

// IsSafeAppName accepts only a name that can stand as one folder: no separators, no "..", no drive
// or share prefix, no device names, no trailing dot or blank, and no refused characters. An empty
// name is accepted.
TEST(CrashRelay, NamesThatAreNotOneFolderAreRefused)
{
    const std::pair<const wchar_t*, bool> Cases[] = {
        {L"Game", true},      {L"My Game 2", true}, {L"", true},         {L"a.b", true},
        {L"..", false},       {L"a..b", false},     {L"..\\x", false},   {L"a/b", false},
        {L"a\\b", false},     {L"C:", false},       {L"C:x", false},     {L"\\\\server\\share", false},
        // Device names, with any case, extension or blank before the extension; near misses are fine.
        {L"CON", false},      {L"nul", false},      {L"Aux.txt", false}, {L"COM1", false},
        {L"lpt9.log", false}, {L"NUL .txt", false}, {L"CONIN$", false},  {L"COM\u00B9", false},
        {L"COM0", true},      {L"COM10", true},     {L"CONSOLE", true},  {L"NULL", true},
        {L"Nul-Game", true},  {L"Game.CON", true},
        // Names Windows would shorten, and characters it refuses.
        {L".", false},        {L"...", false},      {L"Game.", false},   {L"Game ", false},
        {L" Game", true},     {L".Game", true},     {L"a\tb", false},    {L"a|b", false},
        {L"a?b", false},      {L"a\"b", false},
    };
    // The name is narrowed for the failure message only; the non-ASCII case prints garbled.
    for (const auto& [Name, bSafe] : Cases)
        EXPECT_EQ(CrashRelay::IsSafeAppName(Name), bSafe) << Narrow(Name);
}

TEST(CrashRelay, CopiesAreBoundedAndKeepPairsWhole)
{
    using CrashRelay::BoundedWiden;
    // At most one less than the bound is kept: 150 letters against a bound of 100 give 99.
    EXPECT_EQ(BoundedWiden(std::string(150, 'a'), 100), std::wstring(99, L'a'));
    EXPECT_EQ(BoundedWiden("short", 100), L"short");
    EXPECT_EQ(BoundedWiden(std::string(999, 'f'), 1000).size(), 999u);
    // 999 whether the input has exactly 999 characters or 5,000.
    EXPECT_EQ(BoundedWiden(std::string(5000, 'f'), 1000).size(), 999u);
    // 98 letters and U+1F600 (two UTF-16 units): the pair would end at unit 100, past the 99 kept.
    const std::string Emoji = std::string(98, 'a') + "\xF0\x9F\x98\x80";
    EXPECT_EQ(BoundedWiden(Emoji, 100), std::wstring(98, L'a'));
    // 97 letters and the pair make 99 units, which fits, so the pair is kept whole.
    EXPECT_EQ(BoundedWiden(std::string(97, 'a') + "\xF0\x9F\x98\x80", 100).size(), 99u);
    // The app name goes below fixed subfolders of the base directory.
    EXPECT_EQ(CrashRelay::ReportDirectory(L"C:\\ProgramData", L"Game"), L"C:\\ProgramData\\Tand\\Vyra\\Game");
    // An empty base gives an empty result, not a path relative to the current folder.
    EXPECT_EQ(CrashRelay::ReportDirectory(L"", L"Game"), L"");
}

namespace
{
    // The main service's side of a channel, created by the test and pumped on demand.
    class FPeer : public IMessageHandler
    {
    public:
        // The handler is this object, so every pumped message lands in one of the overloads below.
        FMessageProtocolV1 Protocol{this};
        std::vector<std::string> Received; // "Type:detail"

        using IMessageHandler::OnMessageReceived;
        void OnMessageReceived(const FClientApplicationRegistrationMsg& M) override
        {
            Received.push_back(std::string("Client:") + M.GetClientAppToken());
        }
        void OnMessageReceived(const FDevModeToggleMsg& M) override
        {
            Received.push_back(std::string("DevMode:") + (M.IsEnabled() ? "1" : "0"));
        }
        void OnMessageReceived(const FCommandLineFwdMessage& M) override
        {
            Received.push_back("Forward:" + Narrow(M.GetCommand()));
        }

        // The peer creates the channel, with both of its rings Size bytes long. Only success or
        // failure is reported, and the error code is dropped.
        bool Create(const std::string& Name, unsigned long long Size = 1024)
        {
            EIPCError Error = EIPCError::OK;
            return Protocol.Create(Name.c_str(), Size, Size, nullptr, Error);
        }
        // Delivers every message waiting at the time of the call, synchronously on the caller's
        // thread.
        void Pump()
        {
            EIPCError Error = EIPCError::OK;
            Protocol.PumpAllMessages(Error);
        }
    };

    class LinkEndpoint : public ::testing::Test
    {
    protected:
        // Each test gets a fresh log in its own scratch folder, so LogText holds only that test's
        // lines.
        void SetUp() override
        {
            LogTesting::Reset();
            OpenLogFileIn(Dir.Path.wstring());
        }
        void TearDown() override { LogTesting::Reset(); }
        std::string LogText() const { return ReadBytes(GetLogFilePath()); }
        // Each tick advances the ticker by 0.06 s, so Ticks(20) is 1.2 s of ticker time.
        void Ticks(int Count)
        {
            for (int Index = 0; Index < Count; ++Index)
                Ticker.Tick(0.06f);
        }

        FScratchDir Dir;
        FTicker Ticker;
        FSystemInfo SystemInfo;
    };
} // namespace

// Registrations and dev-mode changes made before the router connects are queued. On connecting,
// the router sends each token once, in token order, followed by the last dev-mode value. Each
// response calls the first callback registered for its token, once.
TEST_F(LinkEndpoint, RouterSendsWhatWasRegisteredBeforeItConnectedOnceInTokenOrder)
{
    FMainServiceMessageRouter Router(&Ticker, &SystemInfo, nullptr, "S-1-5-21-0-0-0-1000");
    // A name of 39 characters: seven fixed ones and 32 more.
    ASSERT_EQ(Router.GetChannelName().size(), 7u + 32u);
    std::vector<std::string> Calls;
    Router.RegisterClientAppToken("B", [&](const auto& M) { Calls.push_back(std::string("B:") + std::to_string(M.GetInitializationCompleteCode())); });
    Router.RegisterClientAppToken("A", [&](const auto& M) { Calls.push_back("A1:" + std::to_string(M.GetInitializationCompleteCode())); });
    // A second registration for "A": it adds no second message, and its callback is never called.
    Router.RegisterClientAppToken("A", [&](const auto&) { Calls.push_back("A2"); });
    Router.SetDevMode(true);
    // Only this last value reaches the service.
    Router.SetDevMode(false);
    Ticks(3);
    EXPECT_FALSE(Router.IsConnected());

    FPeer Service;
    ASSERT_TRUE(Service.Create(Router.GetChannelName()));
    Ticks(2);
    ASSERT_TRUE(Router.IsConnected());
    Service.Pump();
    // A comes before B even though B was registered first.
    EXPECT_EQ(Service.Received, (std::vector<std::string>{"Client:A", "Client:B", "DevMode:0"}));

    // Z was never registered and only produces a log line. The second answer for A finds nothing
    // pending and calls nothing.
    const std::pair<const char*, int> Answers[] = {{"A", 3}, {"Z", 0}, {"B", 7}, {"A", 0}};
    for (const auto& [Token, Code] : Answers)
    {
        FClientApplicationRegistrationResponseMsg Response;
        Response.SetClientAppToken(Token);
        Response.SetInitializationCompleteCode(Code);
        EIPCError Error = EIPCError::OK;
        ASSERT_TRUE(Service.Protocol.WriteMessage(Response, Error));
    }
    Ticks(1);
    EXPECT_EQ(Calls, (std::vector<std::string>{"A1:3", "B:7"})) << "the first callback, once; unknown tokens call nothing";
    EXPECT_EQ(Router.NumPendingRegistrations(), 0u);
    const std::string Text = LogText();
    EXPECT_TRUE(Contains(Text, "UserRegistrationResponse Client Token Unexpected - Id: Z\n"));
    EXPECT_TRUE(Contains(Text, "Client Creation Retry Attempt: Successfull\n"));

    // After the connection a registration goes out at once, again.
    Router.RegisterClientAppToken("A", nullptr);
    // Registering after connecting sends at once, and a null callback is accepted.
    Service.Received.clear();
    Service.Pump();
    EXPECT_EQ(Service.Received, (std::vector<std::string>{"Client:A"}));
}

// A 1,024-byte ring cannot take eight messages of about 150 characters, so the rest wait in the
// client's outbox. Pumping the peer and ticking the client in turn drains the outbox without
// changing the order.
TEST_F(LinkEndpoint, AFullRingKeepsMessagesInOrderUntilThePeerReads)
{
    const std::string Sid = "S-TEST-" + Narrow(NewGuidText());
    FPeer Singleton;
    ASSERT_TRUE(Singleton.Create(ForwardingChannelName(Sid), 1024));
    FIPCClient Client(&Ticker, Sid, 7);
    ASSERT_TRUE(Client.IsConnected());
    std::vector<std::string> Sent;
    for (int Index = 0; Index < 8; ++Index)
    {
        Sent.push_back("Forward:" + std::to_string(Index) + std::string(150, 'x'));
        Client.ForwardCommandLine(std::to_wstring(Index) + std::wstring(150, L'x'));
    }
    EXPECT_GT(Client.GetOutboxSize(), 0u) << "a 1,024-byte ring holds only a few of them";
    // At most 20 rounds, so a stall fails the test instead of looping for ever.
    for (int Round = 0; Round < 20 && Singleton.Received.size() < Sent.size(); ++Round)
    {
        Singleton.Pump();
        Ticks(1);
    }
    // One more pump picks up anything written on the last tick.
    Singleton.Pump();
    EXPECT_EQ(Singleton.Received, Sent);
    EXPECT_EQ(Client.GetOutboxSize(), 0u);
}

// While another thread holds the ring's mutex, writes wait in the outbox and are retried on each
// tick. Once the mutex is released, they go out in order. Once the creator is gone, whatever is
// still waiting is dropped, with a log line for each message.
TEST_F(LinkEndpoint, AWriteThatMeetsThePeersLockIsRetriedAndDroppedWhenTheCreatorGoes)
{
    const std::string Sid = "S-TEST-" + Narrow(NewGuidText());
    auto Singleton = std::make_unique<FPeer>();
    ASSERT_TRUE(Singleton->Create(ForwardingChannelName(Sid), 4096));
    FIPCClient Client(&Ticker, Sid, 7);
    ASSERT_TRUE(Client.IsConnected());

    // Another thread holds the ring the client writes (the opener writes ring "_2").
    HANDLE Taken = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Both events are manual-reset, so whichever thread waits later still sees them set.
    HANDLE Release = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The mutex guarding ring "_2", the ring the opening client writes into.
    const std::string MutexName = ForwardingChannelName(Sid) + "_2_Mtx";
    std::thread Holder([&] {
        HANDLE Mutex = ::OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, MutexName.c_str());
        ::WaitForSingleObject(Mutex, 5000);
        ::SetEvent(Taken);
        ::WaitForSingleObject(Release, 10000);
        ::ReleaseMutex(Mutex);
        ::CloseHandle(Mutex);
    });
    // Forwarding only starts once the other thread holds the mutex, so both writes run into the
    // lock.
    ASSERT_EQ(::WaitForSingleObject(Taken, 5000), WAIT_OBJECT_0);
    Client.ForwardCommandLine(L"first");
    Client.ForwardCommandLine(L"second");
    // Both messages are queued rather than written.
    EXPECT_EQ(Client.GetOutboxSize(), 2u);
    Ticks(2);
    // Ticks retry the writes but cannot get past the held mutex.
    EXPECT_EQ(Client.GetOutboxSize(), 2u) << "still held";
    ::SetEvent(Release);
    Holder.join();
    // One tick after the release sends both messages, in order.
    Ticks(1);
    EXPECT_EQ(Client.GetOutboxSize(), 0u);
    Singleton->Pump();
    EXPECT_EQ(Singleton->Received, (std::vector<std::string>{"Forward:first", "Forward:second"}));

    // Filled up, then the creator goes: what waits is dropped with a line each, not retried for ever.
    for (int Index = 0; Index < 40; ++Index)
        Client.ForwardCommandLine(std::wstring(100, L'y'));
    // Forty messages of 100 characters overflow the 4,096-byte ring, so some are left waiting.
    ASSERT_GT(Client.GetOutboxSize(), 0u);
    // Destroying the peer closes the channel it created.
    Singleton.reset();
    Ticks(2);
    // Within two ticks the waiting messages are dropped, not kept for retrying.
    EXPECT_EQ(Client.GetOutboxSize(), 0u);
    // An idle ring's creator is looked for every 0.5 s: its end shows within a second.
    const ULONGLONG Until = ::GetTickCount64() + 1000;
    while (Client.GetLastError() != EIPCError::ServerClosed && ::GetTickCount64() < Until)
    {
        ::Sleep(32);
        Ticks(1);
    }
    EXPECT_EQ(Client.GetLastError(), EIPCError::ServerClosed);
    EXPECT_TRUE(Contains(LogText(), "FCommandLineFwdMessage dropped: the channel's creator has gone (ServerClosed)"));
    ::CloseHandle(Taken);
    ::CloseHandle(Release);
}

// The server cannot create the forwarding channel while an older creator still holds its name; it
// keeps trying on ticks and succeeds once the name is free. The server then delivers a
// 32,767-character command line whole, and the client learns that it was handled.
TEST_F(LinkEndpoint, AForwardingChannelStillHeldIsCreatedOnceItIsFree)
{
    const std::string Sid = "S-TEST-" + Narrow(NewGuidText());
    auto Old = std::make_unique<FPeer>();
    ASSERT_TRUE(Old->Create(ForwardingChannelName(Sid)));
    struct FHandler : ICommandLineHandler
    {
        std::vector<std::wstring> Lines;
        void HandleCommandLine(const std::wstring& Line) override { Lines.push_back(Line); }
    } Handler;
    FIPCServer Server(&Ticker, &Handler, Sid);
    EXPECT_FALSE(Server.IsConnected());
    // 1.2 s of ticker time, and the name is still taken.
    Ticks(20);
    EXPECT_FALSE(Server.IsConnected());
    Old.reset();
    // Once the old creator is gone, ten ticks are enough for the server to create the channel.
    Ticks(10);
    ASSERT_TRUE(Server.IsConnected()) << LogText();

    // The longest command line Windows allows fits in one message.
    FIPCClient Client(&Ticker, Sid, -5);
    // 11 characters of quoted path and a space, plus 32,756 letters, make 32,767.
    const std::wstring Longest = L"\"C:\\g.exe\" " + std::wstring(32767 - 11, L'z');
    Client.ForwardCommandLine(Longest);
    Ticks(2);
    ASSERT_EQ(Handler.Lines.size(), 1u);
    EXPECT_EQ(Handler.Lines[0], Longest);
    EXPECT_TRUE(Client.IsHandled());
    // The id in the log line is the -5 the client was given.
    EXPECT_TRUE(Contains(LogText(), "FCommandLineFwdResultMessage recieved Id: -5 - Handled\n"));
}
