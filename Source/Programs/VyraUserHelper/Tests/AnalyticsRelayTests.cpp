// The analytics relay between real processes: this test (or AnalyticsRelaySender) is the Transient's
// side, "VyraUserHelper.exe --analytics --analyticsChannel=<name>" the proxy, and the local HTTPS
// endpoint what the proxy posts to.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "AnalyticsEndpointSupport.h"
#include "AnalyticsTestEnvironment.h"
#include "Application/AnalyticsRelay.h"
#include "Application/HttpRequest.h"
#include "Application/Ticker.h"

using namespace AnalyticsTest;
using namespace UserHelperTest;

namespace
{
    // Sets up the log file and libcurl once for this program, before its first test.
    const auto* const GLogFile = ::testing::AddGlobalTestEnvironment(new FLogFileEnvironment(true));

    // A started program with its standard output on a pipe.
    struct FChild
    {
        FHandle Process;
        // The parent's read end of the child's standard output pipe.
        FHandle Read;

        // Only the pipe's write end is made inheritable, so the child receives just that end. The
        // parent then closes its own copy. Output is read only after the child has exited, so
        // output larger than the 64 KiB buffer would stall the child.
        static FChild Start(const std::wstring& Program, const std::wstring& Arguments)
        {
            SECURITY_ATTRIBUTES Inherit{sizeof(Inherit), nullptr, TRUE};
            HANDLE ReadEnd = nullptr, WriteEnd = nullptr;
            CreatePipe(&ReadEnd, &WriteEnd, &Inherit, 1 << 16);
            SetHandleInformation(ReadEnd, HANDLE_FLAG_INHERIT, 0);
            FChild Child;
            Child.Read = FHandle(ReadEnd);
            Child.Process = StartProgram(Program, Arguments, WriteEnd);
            CloseHandle(WriteEnd);
            return Child;
        }
        // What the program wrote to its standard output, once it has ended.
        std::string Output() const
        {
            std::string Text;
            char Buffer[4096];
            DWORD Got = 0;
            DWORD Available = 0;
            // Peeking first means ReadFile never blocks on an empty pipe. The loop ends as soon as
            // nothing is available or a read returns no bytes.
            while (PeekNamedPipe(Read.Get(), nullptr, 0, nullptr, &Available, nullptr) && Available &&
                   ReadFile(Read.Get(), Buffer, sizeof(Buffer), &Got, nullptr) && Got)
                Text.append(Buffer, Got);
            return Text;
        }
    };

    class AnalyticsRelay : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            if (!Endpoint.IsAvailable()) GTEST_SKIP() << "run through with-endpoint.sh (CTest does)";
            // A static const initialiser, so the test CA is trusted on the first SetUp only and
            // the result is kept for every later test.
            static const bool bTrusted = Endpoint.TrustTestCA();
            ASSERT_TRUE(bTrusted);
            Start = Endpoint.Records().size();
        }

        // Relayed and own events posted since the test began, by AppMode, in order.
        std::map<std::string, std::vector<std::string>> EventsByMode(std::size_t MinRequests = 1)
        {
            // Waits up to 30 s for at least MinRequests new records, then groups the events of
            // every record after Start by AppMode. A body that doesn't parse is skipped, and an
            // event without EventName counts as "".
            std::vector<FRecord> All = Endpoint.WaitForRecords(Start + MinRequests, 30);
            std::map<std::string, std::vector<std::string>> Out;
            for (std::size_t I = Start; I < All.size(); ++I)
            {
                rapidjson::Document Body;
                Body.Parse(All[I].Body.c_str());
                if (!Body.IsObject()) continue;
                for (const auto& Event : Body["Events"].GetArray())
                    Out[Event["AppMode"].GetString()].push_back(Event.HasMember("EventName") ? Event["EventName"].GetString()
                                                                                             : "");
            }
            return Out;
        }

        // Ticks and pumps like the main loop until Done or the time is up.
        template <class F> bool RunUntil(FTicker& Ticker, F Done, int Seconds = 60)
        {
            // Returns false once the deadline passes. Each pass ticks 32 ms and then sleeps about
            // as long.
            const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
            while (!Done())
            {
                if (std::chrono::steady_clock::now() > Deadline) return false;
                Ticker.Tick(0.032f);
                Sleep(32);
            }
            return true;
        }

        FEndpoint Endpoint;
        std::size_t Start = 0;
    };

    // Standard output (a game's inherited handle) carries the helper's log lines and nothing else: no
    // response body of the endpoint ({"ok":true}).
    ::testing::AssertionResult OnlyLogLines(const std::string& Output)
    {
        // The endpoint's response body must not leak into the child's standard output.
        if (Contains(Output, "\"ok\"")) return ::testing::AssertionFailure() << "a response body: " << Output;
        std::size_t At = 0;
        while (At < Output.size())
        {
            const std::size_t End = Output.find('\n', At);
            const std::string Line = Output.substr(At, End == std::string::npos ? std::string::npos : End - At);
            // Every non-empty line must begin with "[20"; any other line counts as foreign output.
            if (!Line.empty() && Line.rfind("[20", 0) != 0) return ::testing::AssertionFailure() << "not a log line: " << Line;
            if (End == std::string::npos) break;
            At = End + 1;
        }
        return ::testing::AssertionSuccess();
    }

    // The proxy's own events, in the order it posts them under the AnalyticsProxy mode.
    const std::vector<std::string> ProxyOwn = {"SessionStart", "UserHelper.Startup", "UserHelper.Exit", "SessionEnd"};

    TEST_F(AnalyticsRelay, EventsBeforeAndAfterTheHelloArriveOnceInOrder)
    {
        FTicker Ticker;
        const std::string Channel = AnalyticsUtf8(NewGuidText());
        bool bConnected = false;
        // The callback sets bConnected once the proxy's hello is heard. RunUntil below waits on
        // it.
        auto Sink = std::make_unique<FAnalyticsIPCPublisher>(&Ticker, Channel, [&] { bConnected = true; });
        FForwardingAnalyticsPublisher Publisher(Sink.get());
        std::vector<std::string> Expected;
        // The second text has an explicit length of 16, so its embedded NUL and the byte after it
        // are kept.
        const std::string Hostile[] = {
            "quote \" backslash \\ /", std::string("ctl \x01\x1f\t nul \0 x", 16), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"};
        for (int I = 0; I < 30; ++I)
        {
            Publisher.RecordEvent({{"EventName", "T" + std::to_string(I)}, {"Text", Hostile[I % 3]},
                                   FAnalyticsAttribute::MakeInt64("Big", 1LL << 40)});
            Expected.push_back("T" + std::to_string(I));
        }
        // Too large for the ring: dropped at once, the others go on.
        const FLogMark Mark;
        // This event is too large for the ring. It is refused once with a log line, and it must
        // not appear among the posted events.
        Publisher.RecordEvent({{"EventName", "Huge"}, {"Text", std::string(2000, 'x')}});
        EXPECT_EQ(CountOf(Mark.Since(), "can never fit the channel"), 1);

        FChild Proxy = FChild::Start(L"VyraUserHelper.exe", L"--analytics --analyticsChannel=" + WidenUtf8(Channel));
        ASSERT_TRUE(Proxy.Process);
        // Not answering for a while: the proxy keeps saying hello until it is heard.
        Sleep(1500);
        // Waits until the proxy's hello has arrived and every queued event has been written to the
        // channel.
        ASSERT_TRUE(RunUntil(Ticker, [&] { return bConnected && Sink->NumPending() == 0; }));
        for (int I = 30; I < 40; ++I)
        {
            Publisher.RecordEvent({{"EventName", "T" + std::to_string(I)}, {"Text", Hostile[I % 3]},
                                   FAnalyticsAttribute::MakeInt64("Big", 1LL << 40)});
            Expected.push_back("T" + std::to_string(I));
        }
        Sink.reset(); // the Transient ends: the proxy sees its channel close
        // With the channel closed, the proxy records its own exit, uploads and ends with exit code
        // 0.
        EXPECT_EQ(WaitForExit(Proxy.Process, 120000), 0u);
        EXPECT_TRUE(OnlyLogLines(Proxy.Output()));

        const auto Events = EventsByMode(2);
        // Exactly the 40 T events in order, which means Huge is absent. An absent mode is compared
        // as an empty list, so a failure shows the events instead of throwing.
        EXPECT_EQ(Events.count("Transient") ? Events.at("Transient") : std::vector<std::string>{}, Expected);
        EXPECT_EQ(Events.count("AnalyticsProxy") ? Events.at("AnalyticsProxy") : std::vector<std::string>{}, ProxyOwn);

        // The texts and the 64-bit number came through unchanged.
        std::vector<FRecord> All = Endpoint.Records();
        int Checked = 0;
        for (std::size_t I = Start; I < All.size(); ++I)
        {
            rapidjson::Document Body;
            Body.Parse(All[I].Body.c_str());
            for (const auto& Event : Body["Events"].GetArray())
            {
                if (!Event.HasMember("Text")) continue;
                // The number after the leading 'T' selects which hostile text this event must
                // carry.
                const int N = std::atoi(Event["EventName"].GetString() + 1);
                // Passing the length explicitly makes the embedded NUL part of the comparison.
                EXPECT_EQ(std::string(Event["Text"].GetString(), Event["Text"].GetStringLength()), Hostile[N % 3]);
                EXPECT_EQ(Event["Big"].GetInt64(), 1LL << 40);
                ++Checked;
            }
        }
        // 40 confirms that each relayed event was seen exactly once.
        EXPECT_EQ(Checked, 40);
    }

    TEST_F(AnalyticsRelay, KilledSenderEventsAreUploaded)
    {
        const std::wstring Channel = NewGuidText();
        FScratchDir Work;
        // The sender runs in the scratch folder, so its .sent marker appears there. It publishes
        // 25 events once the proxy says hello.
        FHandle Sender = StartProgram(L"AnalyticsRelaySender.exe", Channel + L" 25", nullptr, 0, Work.Path.wstring());
        ASSERT_TRUE(Sender);
        FChild Proxy = FChild::Start(L"VyraUserHelper.exe", L"--analytics --analyticsChannel=" + Channel);
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Polls every 100 ms for up to 60 s until the sender reports that all of its events are
        // written.
        while (!std::filesystem::exists(Work.Path / (Channel + L".sent")) && std::chrono::steady_clock::now() < Deadline)
            Sleep(100);
        ASSERT_TRUE(std::filesystem::exists(Work.Path / (Channel + L".sent")));
        // Terminated without closing the channel, so the proxy must notice that the sender is
        // gone.
        TerminateProcess(Sender.Get(), 9);
        // The creator has gone: the proxy reads ServerClosed, records its exit and uploads.
        EXPECT_EQ(WaitForExit(Proxy.Process, 120000), 0u);
        std::vector<std::string> Expected;
        for (int I = 0; I < 25; ++I) Expected.push_back("S" + std::to_string(I));
        const auto Events = EventsByMode(2);
        EXPECT_EQ(Events.count("Transient") ? Events.at("Transient") : std::vector<std::string>{}, Expected);
    }

    TEST_F(AnalyticsRelay, ProxyWithoutChannelOrPeerEnds)
    {
        {
            SCOPED_TRACE("no channel on the command line");
            FChild Proxy = FChild::Start(L"VyraUserHelper.exe", L"--analytics");
            // A proxy started with no channel still records and uploads its own events, then ends
            // with this fixed code.
            EXPECT_EQ(WaitForExit(Proxy.Process, 120000), 0x24000000u);
            EXPECT_TRUE(OnlyLogLines(Proxy.Output()));
            const auto Events = EventsByMode(1);
            EXPECT_EQ(Events.count("AnalyticsProxy") ? Events.at("AnalyticsProxy") : std::vector<std::string>{}, ProxyOwn);
        }
        {
            SCOPED_TRACE("a channel nobody serves");
            // Moving Start past the first proxy's records keeps EventsByMode to this proxy's
            // requests.
            Start = Endpoint.Records().size();
            FChild Proxy = FChild::Start(L"VyraUserHelper.exe", L"--analytics --analyticsChannel=" + NewGuidText());
            const DWORD Code = WaitForExit(Proxy.Process, 120000);
            // Only the upper 16 bits of the exit code are fixed here; the lower bits may vary.
            EXPECT_EQ(Code & 0xFFFF0000u, 0x24010000u) << std::hex << Code;
            const auto Events = EventsByMode(1);
            EXPECT_EQ(Events.count("AnalyticsProxy") ? Events.at("AnalyticsProxy") : std::vector<std::string>{}, ProxyOwn);
        }
    }
} // namespace
