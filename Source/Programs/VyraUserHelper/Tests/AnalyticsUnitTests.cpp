// The analytics model in one process: JSON writing and reading, date offsets, the named events, the
// forwarding publisher, and the HTTP publisher's batching, bounds and retries against a scripted
// request factory.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

#include "AnalyticsTestEnvironment.h"
#include "Application/Analytics.h"
#include "Application/AnalyticsPublisher.h"
#include "Application/HttpRequest.h"
#include "Application/Ticker.h"
#include "rapidjson/document.h"

using namespace AnalyticsTest;
using namespace UserHelperTest;

namespace
{
    using FAttr = FAnalyticsAttribute;

    // Without libcurl set up: every request in these tests goes through the scripted factory.
    const auto* const GLogFile = ::testing::AddGlobalTestEnvironment(new FLogFileEnvironment(false));

    // ---------------------------------------------------------------- JSON

    TEST(AnalyticsJson, ToJsonWritesMembersInOrderCompactly)
    {
        // Expected "" means ToJson refused the whole event. That includes the empty event, even
        // when it is given a DateOffset.
        struct FCase
        {
            const char* What;
            FAnalyticsEvent Event;
            std::string DateOffset;
            std::string Expected;
        } Cases[] = {
            {"empty event", {}, "+00:0:0.001", ""},
            {"one of each type",
             {{"s", "x"}, {"d", 1.5}, {"i", std::int32_t(-7)}, {"u", std::uint32_t(4294967295u)}, {"b", true}},
             "",
             R"({"s":"x","d":1.5,"i":-7,"u":4294967295,"b":true})"},
            {"date offset last", {{"EventName", "SessionEnd"}, {"AppMode", "Singleton"}}, "+00:1:5.500",
             R"({"EventName":"SessionEnd","AppMode":"Singleton","DateOffset":"+00:1:5.500"})"},
            {"64-bit values", {FAttr::MakeInt64("a", std::numeric_limits<std::int64_t>::min()),
                               FAttr::MakeUInt64("b", std::numeric_limits<std::uint64_t>::max())},
             "", R"({"a":-9223372036854775808,"b":18446744073709551615})"},
            {"escapes", {{"q", std::string("\"\\\n\x01/\xC3\xA9", 7)}}, "", "{\"q\":\"\\\"\\\\\\n\\u0001/\xC3\xA9\"}"},
            {"NaN skips the event", {{"a", "x"}, {"d", std::nan("")}}, "", ""},
            {"infinity skips the event", {{"d", std::numeric_limits<double>::infinity()}}, "", ""},
            {"invalid UTF-8 value skips the event", {{"a", "\xC3("}}, "", ""},
            {"surrogate bytes skip the event", {{"a", "\xED\xA0\x80"}}, "", ""},
            {"invalid UTF-8 name skips the event", {{"\xFF", "x"}}, "", ""},
        };
        for (const FCase& Case : Cases)
            EXPECT_EQ(FAnalyticsAttribute::ToJson(Case.Event, Case.DateOffset), Case.Expected) << Case.What;
    }

    TEST(AnalyticsJson, DoublesKeepTheirValue)
    {
        // The values include the smallest subnormal and values beyond float range. Each must come
        // back bit-equal through rapidjson and through FromJson.
        for (const double Value : {545.5449829101562, 57458778867.6856, 0.1, -1e300, 5e-324, 3.5e38})
        {
            const std::string Json = FAnalyticsAttribute::ToJson({{"d", Value}}, "");
            rapidjson::Document Document;
            Document.Parse(Json.c_str());
            ASSERT_TRUE(Document.IsObject()) << Json;
            EXPECT_EQ(Document["d"].GetDouble(), Value) << Json;
            const FAnalyticsEvent Back = FAnalyticsAttribute::FromJson(Json);
            ASSERT_EQ(Back.size(), 1u) << Json;
            EXPECT_EQ(Back[0].DoubleValue, Value) << Json;
        }
    }

    TEST(AnalyticsJson, HostileTextsComeBackExact)
    {
        // The second text's explicit length of 31 keeps its embedded NUL.
        const std::string Texts[] = {
            "quote \" and backslash \\",
            std::string("control \x01\x1F\t\r\n and nul \0 inside", 31),
            "non-ASCII \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
            "</script>{\"AppMode\":\"x\"}",
            std::string(900, 'x'),
        };
        for (const std::string& Text : Texts)
        {
            // The member name itself also holds a quote, a backslash and non-ASCII bytes.
            const FAnalyticsEvent Event{{"EventName", "E"}, {"t\"\\\xC3\xA9", Text}};
            const std::string Json = FAnalyticsAttribute::ToJson(Event, "");
            ASSERT_FALSE(Json.empty());
            EXPECT_EQ(Json.find('\0'), std::string::npos) << "a NUL would cut the relayed C string";
            EXPECT_EQ(FAnalyticsAttribute::FromJson(Json), Event) << Json;
        }
    }

    TEST(AnalyticsJson, FromJsonClassifiesMembers)
    {
        // Integers that fit int32 become Int32. Those up to the uint32 maximum become UInt32: "k"
        // is 2^31, so UInt32. Larger or more negative values become Int64 or UInt64: "c" is one
        // below the int32 minimum, so Int64. Fractions and exponents become doubles. Null, array
        // and object members are dropped.
        const FAnalyticsEvent Event = FAnalyticsAttribute::FromJson(
            R"({"a":1,"b":4294967295,"c":-2147483649,"d":1.5,"e":"x","f":true,"g":null,"h":[1],"i":{"j":2},)"
            R"("k":2147483648,"l":1099511627776,"m":-9223372036854775808,"n":18446744073709551615,"o":1e300,)"
            R"("p":-3.5e38,"q":false})");
        const FAnalyticsEvent Expected{
            {"a", std::int32_t(1)},
            {"b", std::uint32_t(4294967295u)},
            FAttr::MakeInt64("c", -2147483649LL),
            {"d", 1.5},
            {"e", "x"},
            {"f", true},
            {"k", std::uint32_t(2147483648u)},
            FAttr::MakeInt64("l", 1099511627776LL),
            FAttr::MakeInt64("m", std::numeric_limits<std::int64_t>::min()),
            FAttr::MakeUInt64("n", std::numeric_limits<std::uint64_t>::max()),
            {"o", 1e300},
            {"p", -3.5e38},
            {"q", false},
        };
        EXPECT_EQ(Event, Expected);
    }

    TEST(AnalyticsJson, FromJsonRefusesWhatIsNotOneValidEvent)
    {
        struct FCase
        {
            const char* What;
            std::string Json;
            const char* Logged; // nullptr: nothing logged
        } Cases[] = {
            {"empty text", "", nullptr},
            {"array root", "[1,2]", nullptr},
            {"string root", "\"x\"", nullptr},
            {"empty object", "{}", nullptr},
            {"only members that carry nothing", R"({"a":null,"b":[],"c":{}})", nullptr},
            {"trailing characters", R"({"a":1} x)", "The document root must not be followed by other values. error offset:8"},
            {"blanks only", "   ", "The document is empty."},
            {"cut off", R"({"a":"x)", "Missing a closing quotation mark in string."},
            {"invalid UTF-8", "{\"a\":\"\xC3(\"}", "Invalid encoding in string."},
            {"raw surrogate bytes", "{\"a\":\"\xED\xA0\x80\"}", "Invalid encoding in string."},
            {"lone high surrogate", R"({"a":"\uD800"})", "The surrogate pair in string is invalid."},
            {"lone low surrogate", R"({"a":"\uDC00"})", "not valid UTF-8"},
            {"number beyond double", R"({"a":1e400})", "Number too big to be stored in double."},
            {"NaN literal", R"({"a":NaN})", "Invalid value."},
        };
        for (const FCase& Case : Cases)
        {
            const FLogMark Mark;
            // Every case yields an empty event, but only malformed text writes the parser's
            // message to the log. Well-formed JSON that carries no usable member is refused
            // silently.
            EXPECT_TRUE(FAnalyticsAttribute::FromJson(Case.Json).empty()) << Case.What;
            const std::string Logged = Mark.Since();
            if (Case.Logged)
            {
                EXPECT_TRUE(Contains(Logged, Case.Logged)) << Case.What << ": " << Logged;
            }
            else
            {
                EXPECT_EQ(Logged, "") << Case.What;
            }
        }
    }

    TEST(AnalyticsJson, FromJsonSurvivesDeepNestingAndDropsStampedMembers)
    {
        // A member nested 1000 deep is dropped while its sibling is kept. Nesting 200000 deep
        // makes the whole event come back empty.
        const std::string Deep = std::string(1000, '[') + std::string(1000, ']');
        EXPECT_EQ(FAnalyticsAttribute::FromJson(R"({"a":)" + Deep + R"(,"b":1})"),
                  (FAnalyticsEvent{{"b", std::int32_t(1)}}));
        const std::string VeryDeep = std::string(200000, '[') + std::string(200000, ']');
        EXPECT_TRUE(FAnalyticsAttribute::FromJson(R"({"a":)" + VeryDeep + "}").empty());
        // A sender's own stamps would give the posted event a second AppMode or DateOffset.
        EXPECT_EQ(FAnalyticsAttribute::FromJson(R"({"EventName":"X","AppMode":"Forged","DateOffset":"+99:0:0.000"})"),
                  (FAnalyticsEvent{{"EventName", "X"}}));
    }

    TEST(AnalyticsJson, DateOffsetForm)
    {
        using namespace std::chrono;
        const struct
        {
            FAnalyticsClock::duration Elapsed;
            const char* Expected;
        } Cases[] = {
            {duration_cast<FAnalyticsClock::duration>(milliseconds(3723004)), "+01:2:3.004"},
            {duration_cast<FAnalyticsClock::duration>(milliseconds(12)), "+00:0:0.012"},
            {duration_cast<FAnalyticsClock::duration>(milliseconds(65500)), "+00:1:5.500"},
            {duration_cast<FAnalyticsClock::duration>(hours(100) + microseconds(999)), "+100:0:0.000"},
            {FAnalyticsClock::duration::zero(), "+00:0:0.000"},
            {duration_cast<FAnalyticsClock::duration>(seconds(-5)), "+00:0:0.000"},
        };
        for (const auto& Case : Cases) EXPECT_EQ(FormatDateOffset(Case.Elapsed), Case.Expected);
    }

    TEST(AnalyticsJson, Utf16ToUtf8)
    {
        EXPECT_EQ(AnalyticsUtf8(L"Windows"), "Windows");
        EXPECT_EQ(AnalyticsUtf8(L"\u00E9\u20AC\U0001F600"), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
        // Each lone surrogate becomes a single '?', and the other characters are kept.
        EXPECT_EQ(AnalyticsUtf8(std::wstring{L'a', wchar_t(0xD800), L'b', wchar_t(0xDC00)}), "a?b?");
    }

    // ---------------------------------------------------------------- recorder and forwarding

    class FCapturingPublisher final : public IAnalyticsPublisher
    {
    public:
        // Keeps every event unchanged and reports success, so the recorder's output can be
        // inspected.
        bool RecordEvent(const FAnalyticsEvent& Event) override
        {
            Events.push_back(Event);
            return true;
        }
        std::vector<FAnalyticsEvent> Events;
    };

    TEST(AnalyticsRecorder, EachNamedEventCarriesItsAttributesInOrder)
    {
        FCapturingPublisher Publisher;
        FUserHelperAnalytics Recorder(&Publisher);
        Recorder.RecordTestEvent();
        Recorder.RecordSessionStart(L"Windows");
        Recorder.RecordSessionEnd();
        Recorder.RecordStartup();
        Recorder.RecordMainServiceStartup(true, -3, 0xFFFFFFFFu, L"Running");
        Recorder.RecordRetry(3);
        Recorder.RecordSingletonLaunchFailure(0x21050002u);
        Recorder.RecordExit(0x24000000u);
        const std::vector<std::string> Expected = {
            R"({"Id":5434,"DisplayCondition":"Window","AppName":574574,"BuildVersion":545.5449829101562,)"
            R"("PreviousVersion":57458778867.6856,"Duration":0,"Result":false,"Failed":true})",
            R"({"EventName":"SessionStart","Platform":"Windows"})",
            R"({"EventName":"SessionEnd"})",
            R"({"EventName":"UserHelper.Startup"})",
            R"({"EventName":"UserHelper.MainServiceStartup","Success":true,"RetryCount":-3,)"
            R"("MainServiceStartupErrorCode":4294967295,"VyraServiceState":"Running"})",
            R"({"EventName":"UserHelper.Retry","ExitCode":3,"ExitCodeHexString":"00000003h"})",
            R"({"EventName":"UserHelper.SingletonLaunchFailure","ExitCode":553975810,"ExitCodeHexString":"21050002h"})",
            R"({"EventName":"UserHelper.Exit","ExitCode":603979776,"ExitCodeHexString":"24000000h"})",
        };
        ASSERT_EQ(Publisher.Events.size(), Expected.size());
        for (std::size_t I = 0; I < Expected.size(); ++I)
        {
            // Compared as values: the shortest form of a double may differ in its last digits.
            rapidjson::Document Got, Want;
            Got.Parse(FAnalyticsAttribute::ToJson(Publisher.Events[I], "").c_str());
            Want.Parse(Expected[I].c_str());
            // rapidjson compares objects by value without regard to member order, so the names are
            // compared separately below.
            EXPECT_TRUE(Got == Want) << Expected[I];
            std::vector<std::string> GotNames, WantNames;
            for (auto M = Got.MemberBegin(); M != Got.MemberEnd(); ++M) GotNames.push_back(M->name.GetString());
            for (auto M = Want.MemberBegin(); M != Want.MemberEnd(); ++M) WantNames.push_back(M->name.GetString());
            EXPECT_EQ(GotNames, WantNames);
        }
        // Checks the stored integer widths, which the JSON comparison does not capture: Retry's
        // ExitCode is UInt64 and MainServiceStartup's RetryCount is Int64.
        EXPECT_EQ(Publisher.Events[5][1].Type, EAnalyticsAttributeType::UInt64);
        EXPECT_EQ(Publisher.Events[4][2].Type, EAnalyticsAttributeType::Int64);
    }

    class FCapturingSink final : public IAnalyticsEventSink
    {
    public:
        void Publish(const std::string& EventJson) override { Texts.push_back(EventJson); }
        std::vector<std::string> Texts;
    };

    TEST(AnalyticsForwarding, HandsNonEmptyEventsToTheSinkWithoutDateOffset)
    {
        FCapturingSink Sink;
        FForwardingAnalyticsPublisher Publisher(&Sink);
        // RecordEvent reports true even for the empty event and the NaN event. ToJson gives
        // nothing for them, and nothing reaches the sink.
        EXPECT_TRUE(Publisher.RecordEvent({}));
        EXPECT_TRUE(Publisher.RecordEvent({{"EventName", "A"}}));
        EXPECT_TRUE(Publisher.RecordEvent({{"d", std::nan("")}}));
        EXPECT_TRUE(Publisher.RecordEvent({{"EventName", "B"}, {"n", std::int32_t(2)}}));
        EXPECT_EQ(Sink.Texts, (std::vector<std::string>{R"({"EventName":"A"})", R"({"EventName":"B","n":2})"}));
    }

    // ---------------------------------------------------------------- publisher against a script

    // What the scripted endpoint answers to one request.
    struct FReply
    {
        std::int32_t Status = 200;                  // 0: no response, Failure says how
        EHttpFailure Failure = EHttpFailure::None;
        bool bStall = false;                        // hold the request until it is aborted
    };

    struct FPost
    {
        std::string Url;
        std::map<std::string, std::string> Headers;
        std::string Body;
    };

    // Shared between the test thread and the publisher's upload thread. Every member is accessed
    // under Mutex, and Changed is notified on each post.
    class FScriptedEndpoint
    {
    public:
        std::mutex Mutex;
        std::condition_variable Changed;
        std::deque<FReply> Script; // taken in order; when empty every request gets 200
        std::vector<FPost> Posts;
        bool bFailEncoding = false;

        std::size_t NumPosts()
        {
            std::lock_guard<std::mutex> Lock(Mutex);
            return Posts.size();
        }
        // Waits (bounded) until Count posts arrived.
        bool WaitForPosts(std::size_t Count, int Seconds = 30)
        {
            std::unique_lock<std::mutex> Lock(Mutex);
            // Returns false if Count posts have not arrived within Seconds.
            return Changed.wait_for(Lock, std::chrono::seconds(Seconds), [&] { return Posts.size() >= Count; });
        }
        std::vector<std::string> EventNames()
        {
            std::lock_guard<std::mutex> Lock(Mutex);
            std::vector<std::string> Names;
            for (const FPost& Post : Posts)
            {
                rapidjson::Document Body;
                Body.Parse(Post.Body.c_str());
                // Every posted body is assumed to parse and to carry an Events array.
                for (const auto& Event : Body["Events"].GetArray()) Names.push_back(Event["EventName"].GetString());
            }
            return Names;
        }
    };

    // Each ProcessRequest takes the next scripted reply and records the post before answering.
    // Failing and stalled requests therefore count as posts too.
    class FScriptedRequest final : public IHttpRequest
    {
    public:
        explicit FScriptedRequest(FScriptedEndpoint& InEndpoint) : Endpoint(InEndpoint) {}
        std::string GetVerb() const override { return Verb; }
        void SetVerb(const std::string& InVerb) override { Verb = InVerb; }
        void SetURL(const std::string& InUrl) override { Post.Url = InUrl; }
        void SetContent(const std::string& InContent) override { Post.Body = InContent; }
        void SetHeader(const std::string& Name, const std::string& Value) override { Post.Headers[Name] = Value; }
        void SetAbortFlag(const std::atomic<bool>* Flag) override { Abort = Flag; }
        bool ProcessRequest() override
        {
            std::unique_lock<std::mutex> Lock(Endpoint.Mutex);
            FReply Reply;
            if (!Endpoint.Script.empty())
            {
                Reply = Endpoint.Script.front();
                Endpoint.Script.pop_front();
            }
            Endpoint.Posts.push_back(Post);
            Endpoint.Changed.notify_all();
            if (Reply.bStall)
            {
                while (!(Abort && Abort->load())) Endpoint.Changed.wait_for(Lock, std::chrono::milliseconds(20));
                // An aborted stall reports AfterSend: the request may have been processed.
                Failure = EHttpFailure::AfterSend;
                return false;
            }
            if (Reply.Status == 0)
            {
                Failure = Reply.Failure;
                return false;
            }
            Response = std::make_unique<FCurlHttpResponse>(Reply.Status);
            return true;
        }
        IHttpResponse* GetResponse() override { return Response.get(); }
        EHttpFailure GetFailure() const override { return Failure; }

    private:
        FScriptedEndpoint& Endpoint;
        std::string Verb;
        FPost Post;
        std::unique_ptr<FCurlHttpResponse> Response;
        EHttpFailure Failure = EHttpFailure::None;
        const std::atomic<bool>* Abort = nullptr;
    };

    class FScriptedFactory final : public IHttpRequestFactory
    {
    public:
        explicit FScriptedFactory(FScriptedEndpoint& InEndpoint) : Endpoint(InEndpoint) {}
        std::shared_ptr<IHttpRequest> CreateRequest() override { return std::make_shared<FScriptedRequest>(Endpoint); }
        // Percent-encodes every byte except letters, digits and "-._~", with uppercase hex. For
        // example, '{' (0x7B) becomes "%7B" and '|' becomes "%7C".
        bool UrlEncode(const std::string& In, std::string& Out) override
        {
            if (Endpoint.bFailEncoding) return false;
            static const char* Hex = "0123456789ABCDEF";
            Out.clear();
            for (const unsigned char C : In)
            {
                if (std::isalnum(C) || C == '-' || C == '.' || C == '_' || C == '~') Out += static_cast<char>(C);
                else Out += {'%', Hex[C >> 4], Hex[C & 15]};
            }
            return true;
        }

    private:
        FScriptedEndpoint& Endpoint;
    };

    struct FPublisherRig
    {
        FScriptedEndpoint Endpoint;
        FScriptedFactory Factory{Endpoint};
        FFixedIdentity Identity;
        FFixedSystemInfo SystemInfo;
        FTicker Ticker;

        std::unique_ptr<FGenericAnalyticsPublisher> Make(FAnalyticsPublisherLimits Limits = {})
        {
            return std::make_unique<FGenericAnalyticsPublisher>(&Factory, &Identity, &SystemInfo, &Ticker, "1.4.10",
                                                                "Vyra.UserHelper", "Singleton", "prod", "example.test:8443",
                                                                Limits);
        }
        static FAnalyticsEvent Named(int I) { return {{"EventName", "E" + std::to_string(I)}}; }
        // Ticks of 0.75 s: each one reaches the publisher's 0.5 s entry, and the sums stay exact.
        void Tick(int Count)
        {
            // 0.75 is exact in binary, so for example 78 ticks sum to exactly 58.5 s and 80 ticks
            // to exactly 60.0 s.
            for (int I = 0; I < Count; ++I) Ticker.Tick(0.75f);
        }
    };

    FAnalyticsPublisherLimits FastRetries()
    {
        FAnalyticsPublisherLimits Limits;
        // Retry delays from 10 ms up to 40 ms keep the eight-attempt case fast.
        Limits.RetryFirstSeconds = 0.01f;
        Limits.RetryMaxSeconds = 0.04f;
        return Limits;
    }

    TEST(AnalyticsPublisher, UrlUserAgentAndHeaders)
    {
        FPublisherRig Rig;
        Rig.Identity.MachineId = "ab-cd";
        {
            auto Publisher = Rig.Make();
            EXPECT_EQ(Publisher->GetURL(),
                      "https://example.test:8443/telvane/api/v1/public/data?SessionID=%7B00112233445566778899AABBCCDDEEFF%7D"
                      "&AppID=Vyra.UserHelper&AppVersion=1.4.10&UserID=ab-cd%7C%7C1234&AppEnvironment=prod"
                      "&UploadType=eteventstream");
            EXPECT_EQ(Publisher->GetUserAgent(), "Vyra.UserHelper 1.4.10 Windows 10.0");
            Publisher->RecordEvent(Rig.Named(1));
        }
        ASSERT_EQ(Rig.Endpoint.Posts.size(), 1u);
        const FPost& Post = Rig.Endpoint.Posts[0];
        EXPECT_EQ(Post.Headers.at("Content-Type"), "application/json; charset=utf-8");
        EXPECT_EQ(Post.Headers.at("User-Agent"), "Vyra.UserHelper 1.4.10 Windows 10.0");
        rapidjson::Document Body;
        Body.Parse(Post.Body.c_str());
        ASSERT_TRUE(Body.IsObject()) << Post.Body;
        ASSERT_EQ(Body.MemberCount(), 1u);
        const auto& Event = Body["Events"][0];
        std::vector<std::string> Names;
        for (auto M = Event.MemberBegin(); M != Event.MemberEnd(); ++M) Names.push_back(M->name.GetString());
        EXPECT_EQ(Names, (std::vector<std::string>{"EventName", "AppMode", "DateOffset"}));
        EXPECT_STREQ(Event["AppMode"].GetString(), "Singleton");
        // The event was posted within the first minute, so its offset starts with zero hours and
        // zero minutes.
        EXPECT_EQ(std::string(Event["DateOffset"].GetString()).rfind("+00:0:", 0), 0u);
    }

    TEST(AnalyticsPublisher, UrlWithoutQueryWhenEncodingFails)
    {
        FPublisherRig Rig;
        Rig.Endpoint.bFailEncoding = true;
        const FLogMark Mark;
        auto Publisher = Rig.Make();
        // When encoding fails, the URL keeps its '?' with an empty query, and the failure is
        // logged once at construction.
        EXPECT_EQ(Publisher->GetURL(), "https://example.test:8443/telvane/api/v1/public/data?");
        EXPECT_TRUE(Contains(Mark.Since(), "FGenericAnalyticsPublisher::ConstructUrl - Failed to encode url path"));
    }

    TEST(AnalyticsPublisher, CountAndTimeRulesWithManualTicks)
    {
        FPublisherRig Rig;
        auto Publisher = Rig.Make();
        // 19 events and 58.5 s: nothing goes out.
        for (int I = 0; I < 19; ++I) Publisher->RecordEvent(Rig.Named(I));
        // 78 ticks is 58.5 s, below the 60 s rule.
        Rig.Tick(78);
        // Gives the upload thread time to post anything it wrongly considered due.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(Rig.Endpoint.NumPosts(), 0u);
        // The 20th flushes at the next tick: one body with 20 events.
        Publisher->RecordEvent(Rig.Named(19));
        // Reaching 20 events does not post by itself; the flush waits for the next tick.
        EXPECT_EQ(Rig.Endpoint.NumPosts(), 0u);
        Rig.Tick(1);
        ASSERT_TRUE(Rig.Endpoint.WaitForPosts(1));
        EXPECT_EQ(Rig.Endpoint.EventNames().size(), 20u);

        // One event: after 60.0 s of ticks still pending (the rule is strictly greater), at 60.75 s posted.
        Publisher->RecordEvent(Rig.Named(20));
        // 80 more ticks is exactly 60.0 s, which is not strictly greater than 60 s; one more tick
        // makes 60.75 s.
        Rig.Tick(80);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(Rig.Endpoint.NumPosts(), 1u);
        Rig.Tick(1);
        ASSERT_TRUE(Rig.Endpoint.WaitForPosts(2));
        // Ticks with nothing pending never post.
        Rig.Tick(400);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(Rig.Endpoint.NumPosts(), 2u);
    }

    TEST(AnalyticsPublisher, DestructorPostsWhatIsPendingInOrder)
    {
        FPublisherRig Rig;
        {
            auto Publisher = Rig.Make();
            // 45 events leave the destructor three bodies, of 20, 20 and 5.
            for (int I = 0; I < 45; ++I) Publisher->RecordEvent(Rig.Named(I));
        }
        std::vector<std::string> Expected;
        for (int I = 0; I < 45; ++I) Expected.push_back("E" + std::to_string(I));
        EXPECT_EQ(Rig.Endpoint.EventNames(), Expected);
        EXPECT_EQ(Rig.Endpoint.Posts.size(), 3u) << "batches of at most 20 events";
        EXPECT_EQ(Rig.Ticker.Num(), 0u) << "the tick callback is removed";
    }

    TEST(AnalyticsPublisher, RetriesOnlyWhatTheEndpointSurelyDidNotProcess)
    {
        const FReply NotSent{0, EHttpFailure::NotSent};
        const FReply AfterSend{0, EHttpFailure::AfterSend};
        struct FCase
        {
            const char* What;
            std::vector<FReply> Script;
            std::size_t Attempts; // posts of the first batch
            const char* Logged;
        } Cases[] = {
            {"200", {{200}}, 1, nullptr},
            {"204", {{204}}, 1, nullptr},
            {"206", {{206}}, 1, nullptr},
            {"404 is final", {{404}}, 1, "received HTTP status:404"},
            {"500 is final", {{500}}, 1, "received HTTP status:500"},
            {"400 is final", {{400}}, 1, "received HTTP status:400"},
            {"429 then 200", {{429}, {200}}, 2, "received HTTP status:429"},
            {"503, 502, 504, 408 then 200", {{503}, {502}, {504}, {408}, {200}}, 5, "received HTTP status:408"},
            {"connect failures then 200", {NotSent, NotSent, {200}}, 3, nullptr},
            {"lost after sending: no duplicate", {AfterSend}, 1, "failed to get any response from the server"},
            {"eight attempts at most", std::vector<FReply>(10, FReply{503}), 8, "Gave up a batch of 1 events after 8 attempts"},
        };
        for (const FCase& Case : Cases)
        {
            FPublisherRig Rig;
            Rig.Endpoint.Script.assign(Case.Script.begin(), Case.Script.end());
            const FLogMark Mark;
            {
                auto Publisher = Rig.Make(FastRetries());
                Publisher->RecordEvent(Rig.Named(1));
                // 122 ticks is 91.5 s, past the 60 s rule, so the first event goes out alone and
                // its retries run in the background.
                Rig.Tick(122);
                Publisher->RecordEvent(Rig.Named(2)); // a later batch waits behind the retries
            }
            // The first batch is posted Attempts times, then the second once (its reply is left from
            // the script, or 200).
            const std::size_t Posts = Rig.Endpoint.Posts.size();
            // At least, because the second batch may also draw scripted failures and be posted
            // again.
            EXPECT_GE(Posts, Case.Attempts + 1) << Case.What;
            std::vector<std::string> Names = Rig.Endpoint.EventNames();
            ASSERT_FALSE(Names.empty()) << Case.What;
            // The first Attempts posts all carry E1. E2 comes only after E1's last attempt, so
            // batches stay in order.
            for (std::size_t I = 0; I < Case.Attempts; ++I) EXPECT_EQ(Names[I], "E1") << Case.What << " post " << I;
            EXPECT_EQ(Names[Case.Attempts], "E2") << Case.What;
            const std::string Logged = Mark.Since();
            if (Case.Logged)
            {
                EXPECT_TRUE(Contains(Logged, Case.Logged)) << Case.What << ": " << Logged;
            }
            if (Case.Attempts == 1 && !Case.Logged)
            {
                EXPECT_FALSE(Contains(Logged, "FGenericAnalyticsPublisher")) << Case.What;
            }
        }
    }

    TEST(AnalyticsPublisher, FloodKeepsTheNewestWithOneCountedLine)
    {
        FPublisherRig Rig;
        FAnalyticsPublisherLimits Limits;
        // With a limit of 100, recording 10000 events in one tick leaves only the newest 100.
        Limits.MaxQueuedEvents = 100;
        const FLogMark Mark;
        std::vector<std::string> Expected;
        {
            auto Publisher = Rig.Make(Limits);
            // 10,000 events within one tick.
            for (int I = 0; I < 10000; ++I) Publisher->RecordEvent(Rig.Named(I));
            Rig.Tick(1);
            for (int I = 9900; I < 10000; ++I) Expected.push_back("E" + std::to_string(I));
        }
        EXPECT_EQ(Rig.Endpoint.EventNames(), Expected);
        // 10000 - 100 = 9900 oldest events were dropped, and one log line gives the count.
        EXPECT_EQ(CountOf(Mark.Since(), "Queue full: dropped the 9900 oldest events"), 1) << Mark.Since();
    }

    TEST(AnalyticsPublisher, StalledEndpointNeitherBlocksTheCallerNorHoldsTheDestructor)
    {
        FPublisherRig Rig;
        FAnalyticsPublisherLimits Limits;
        Limits.DrainSeconds = 1.0f;
        Limits.MaxQueuedEvents = 1000;
        // Only the first request stalls. It ends only when the publisher aborts it at shutdown.
        Rig.Endpoint.Script.push_back(FReply{0, EHttpFailure::None, true});
        const FLogMark Mark;
        const auto Start = std::chrono::steady_clock::now();
        {
            auto Publisher = Rig.Make(Limits);
            Publisher->RecordEvent(Rig.Named(0));
            // 91.5 s of ticks starts the first post, which then stalls on the upload thread.
            Rig.Tick(122);
            ASSERT_TRUE(Rig.Endpoint.WaitForPosts(1));
            // The upload thread is stuck in its request: recording and ticking go on.
            for (int I = 1; I <= 1000; ++I)
            {
                Publisher->RecordEvent(Rig.Named(I));
                Rig.Ticker.Tick(0.5f);
            }
            // While the upload thread is stuck, nothing else has been posted.
            EXPECT_EQ(Rig.Endpoint.NumPosts(), 1u);
        }
        // A hang would end the test at CTest's time-out; the bound here only tells that apart from
        // waiting out the 30 s request time-out.
        EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(25));
        const std::string Logged = Mark.Since();
        // All 1000 events recorded after the stalled one were still queued when the 1 s drain ran
        // out.
        EXPECT_TRUE(Contains(Logged, "Shutdown time-out: dropped 1000 events not yet posted")) << Logged;
    }

    TEST(AnalyticsPublisher, ManyShortLivesNeverHang)
    {
        // A shutdown signal lost between the upload thread's check and its wait would hang a destructor.
        FPublisherRig Rig;
        // The 100 odd-numbered lives each post their one event when destroyed. The even lives have
        // nothing pending and post nothing, which gives 100 posts in total.
        for (int I = 0; I < 200; ++I)
        {
            auto Publisher = Rig.Make();
            if (I % 2) Publisher->RecordEvent(Rig.Named(I));
        }
        EXPECT_EQ(Rig.Endpoint.NumPosts(), 100u);
    }
} // namespace
