// The HTTP publisher and request over real libcurl and OpenSSL against the local HTTPS endpoint:
// the request as the endpoint sees it, statuses and retries, an endpoint that is down or slow, and
// certificate checks against the Windows Root store.
#include <gtest/gtest.h>

#include <chrono>

#include "AnalyticsEndpointSupport.h"
#include "AnalyticsTestEnvironment.h"
#include "Application/AnalyticsPublisher.h"
#include "Application/HttpRequest.h"
#include "Application/Ticker.h"

using namespace AnalyticsTest;
using namespace UserHelperTest;

namespace
{
    const auto* const GLogFile = ::testing::AddGlobalTestEnvironment(new FLogFileEnvironment(true));

    // Fixture for the endpoint tests. Each test begins with the endpoint reset to answer 200 with
    // no delay and no refusal. Start records how many requests the endpoint had already seen, so a
    // test looks only at the requests it caused.
    class AnalyticsEndpoint : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Without the endpoint every test is skipped rather than failed.
            if (!Endpoint.IsAvailable()) GTEST_SKIP() << "run through with-endpoint.sh (CTest does)";
            // Static, so the test CA is trusted once per program run. The TlsCertificates test is
            // passed over so that it can first see the good certificate fail; the first other test
            // to run then adds the CA.
            static bool bTrusted = false;
            if (!bTrusted)
            {
                // Certificates are first tried without the test CA (TlsCertificates), so trusting it
                // waits for the first other test.
                if (::testing::UnitTest::GetInstance()->current_test_info()->name() != std::string("TlsCertificates"))
                {
                    ASSERT_TRUE(Endpoint.TrustTestCA());
                    bTrusted = true;
                }
            }
            // The three controls undo any scripted status, delay or refusal an earlier test left
            // behind. StatusesAndRetries calls SetUp again between its cases for this reason.
            Endpoint.Control("/respond?status=200&count=0");
            Endpoint.Control("/delay?seconds=0");
            Endpoint.Control("/refuse?seconds=0");
            // Records that existed before this point belong to earlier tests. NewRecords slices
            // them off using this count.
            Start = Endpoint.Records().size();
        }

        // Posts through the real curl factory with the fixture's fixed identity, system info and
        // ticker. Cert picks which of the endpoint's host names is used, and so which certificate
        // the client is shown.
        std::unique_ptr<FGenericAnalyticsPublisher> Make(const std::string& AppMode, FAnalyticsPublisherLimits Limits = {},
                                                         const std::string& Cert = "good")
        {
            return std::make_unique<FGenericAnalyticsPublisher>(&Factory, &Identity, &SystemInfo, &Ticker, "1.4.10",
                                                                "Vyra.UserHelper", AppMode, "prod", Endpoint.Host(Cert),
                                                                Limits);
        }
        // Waits until Start + Count records exist or Seconds pass, then returns only the records
        // after Start. On a time-out it returns fewer, which is why callers check the size. The
        // min keeps the slice valid if the list is still shorter than Start.
        std::vector<FRecord> NewRecords(std::size_t Count, int Seconds = 60)
        {
            std::vector<FRecord> All = Endpoint.WaitForRecords(Start + Count, Seconds);
            return std::vector<FRecord>(All.begin() + static_cast<std::ptrdiff_t>(std::min(Start, All.size())), All.end());
        }
        static FAnalyticsEvent Named(int I) { return {{"EventName", "E" + std::to_string(I)}}; }

        FEndpoint Endpoint;
        FCurlHttpRequestFactory Factory;
        FFixedIdentity Identity;
        FFixedSystemInfo SystemInfo;
        // Ticked by hand in the tests. Without ticks, a publisher posts only when it is destroyed.
        FTicker Ticker;
        std::size_t Start = 0;
    };

    TEST_F(AnalyticsEndpoint, TlsCertificates)
    {
        // The query carries marker values that are later checked to be absent from the log.
        const std::string Query = "SessionID=%7BSECRET%7D&UserID=someone";
        auto Post = [&](const std::string& Cert) {
            auto Request = Factory.CreateRequest();
            Request->SetURL("https://" + Endpoint.Host(Cert) + "/telvane/api/v1/public/data?" + Query);
            Request->SetVerb("POST");
            Request->SetContent("{\"Events\":[]}");
            // On a certificate failure nothing reaches the endpoint. ProcessRequest returns false
            // and GetFailure reports NotSent.
            const bool bOk = Request->ProcessRequest();
            return std::make_pair(bOk, Request->GetFailure());
        };
        const char* Bad[] = {"unknown", "unknown-chain", "wrongname", "expired", "selfsigned"};
        {
            SCOPED_TRACE("without the test CA in the Root store even the good certificate fails");
            const FLogMark Mark;
            EXPECT_EQ(Post("good"), std::make_pair(false, EHttpFailure::NotSent));
            // The failure is logged with curl's error code for it.
            EXPECT_TRUE(Contains(Mark.Since(), "ErrCode: 60")) << Mark.Since();
        }
        // SetUp skipped this step for this test only. Trusting the CA now turns "good" into a
        // success while every bad certificate still fails.
        ASSERT_TRUE(Endpoint.TrustTestCA());
        EXPECT_EQ(Post("good"), std::make_pair(true, EHttpFailure::None));
        for (const char* Cert : Bad)
        {
            const FLogMark Mark;
            EXPECT_EQ(Post(Cert), std::make_pair(false, EHttpFailure::NotSent)) << Cert;
            const std::string Logged = Mark.Since();
            // Each failure writes exactly one log line, and that line holds neither query value.
            EXPECT_EQ(CountOf(Logged, "\n"), 1) << Cert << ": " << Logged;
            EXPECT_TRUE(Contains(Logged, "curl_easy_perform failed!")) << Cert << ": " << Logged;
            EXPECT_FALSE(Contains(Logged, "SECRET") || Contains(Logged, "someone")) << Logged;
        }
        // Only the good certificate's one request reached the endpoint.
        const std::vector<FRecord> Records = Endpoint.Records();
        // Start was taken before the CA was trusted, so exactly one new record means only the good
        // post arrived.
        ASSERT_EQ(Records.size(), Start + 1);
        EXPECT_EQ(Records.back().Cert, "good");
    }

    TEST_F(AnalyticsEndpoint, EachEventOnceAsDocumented)
    {
        std::vector<std::string> Expected;
        {
            auto Publisher = Make("Singleton");
            FUserHelperAnalytics Recorder(Publisher.get());
            Recorder.RecordSessionStart(L"Windows");
            Recorder.RecordStartup();
            // With SessionStart and Startup already recorded, these 23 events make 25 pending,
            // which is more than one 20-event batch.
            for (int I = 0; I < 23; ++I) Publisher->RecordEvent({{"EventName", "E" + std::to_string(I)}, {"Text", "\xC3\xA9\"\\"}});
            Ticker.Tick(0.75f); // 25 pending: batches of 20 and 5 go now, the exit event at the end
            Recorder.RecordExit(0);
            Expected = {"SessionStart", "UserHelper.Startup"};
            for (int I = 0; I < 23; ++I) Expected.push_back("E" + std::to_string(I));
            Expected.push_back("UserHelper.Exit");
        }
        // Leaving the scope destroyed the publisher, which posted the exit event as a third
        // request. The three bodies hold 20, 5 and 1 events, and their names joined in order must
        // equal Expected.
        const std::vector<FRecord> Records = NewRecords(3);
        ASSERT_EQ(Records.size(), 3u);
        EXPECT_EQ(FEndpoint::EventNames(Records), Expected);
        for (const FRecord& Record : Records)
        {
            EXPECT_EQ(Record.Path, "/telvane/api/v1/public/data");
            // SessionID is the fixed GUID in percent-encoded braces. UserID is the machine id and
            // machine GUID joined by two percent-encoded '|' characters.
            EXPECT_EQ(Record.Query, "SessionID=%7B00112233445566778899AABBCCDDEEFF%7D&AppID=Vyra.UserHelper"
                                    "&AppVersion=1.4.10&UserID=ab-cd%7C%7C1234&AppEnvironment=prod"
                                    "&UploadType=eteventstream");
            std::vector<std::string> Names;
            std::map<std::string, std::string> Values;
            for (const auto& [Name, Value] : Record.Headers)
            {
                Names.push_back(Name);
                Values[Name] = Value;
            }
            EXPECT_EQ(Values["Content-Type"], "application/json; charset=utf-8");
            // The user agent is the app id, the version, "Windows" and the fixed OS version.
            EXPECT_EQ(Values["User-Agent"], "Vyra.UserHelper 1.4.10 Windows 10.0");
            EXPECT_EQ(Values.count("Expect"), 0u);
            const auto ContentType = std::find(Names.begin(), Names.end(), "Content-Type");
            const auto UserAgent = std::find(Names.begin(), Names.end(), "User-Agent");
            EXPECT_LT(ContentType, UserAgent) << "headers go in byte-wise name order";
            rapidjson::Document Body;
            Body.Parse(Record.Body.c_str());
            ASSERT_TRUE(Body.IsObject()) << Record.Body;
            for (const auto& Event : Body["Events"].GetArray())
            {
                // The publisher appends AppMode and then DateOffset after the event's own members,
                // so they are always the last two.
                const auto Last = Event.MemberEnd() - 1;
                EXPECT_STREQ(Last->name.GetString(), "DateOffset");
                EXPECT_STREQ((Last - 1)->name.GetString(), "AppMode");
                EXPECT_STREQ((Last - 1)->value.GetString(), "Singleton");
                if (Event.HasMember("Text"))
                {
                    // The non-ASCII bytes, the quote and the backslash survive JSON escaping
                    // unchanged.
                    EXPECT_STREQ(Event["Text"].GetString(), "\xC3\xA9\"\\");
                }
            }
        }
    }

    TEST_F(AnalyticsEndpoint, StatusesAndRetries)
    {
        struct FCase
        {
            const char* Control;
            // Counts only posts of the single batch: 429 and 503 are retried, and every other case
            // is posted once.
            std::size_t Requests; // for one batch
            const char* Logged;   // nullptr: nothing from the publisher
        } Cases[] = {
            {"/respond?status=200&count=1", 1, nullptr},
            {"/respond?status=204&count=1", 1, nullptr},
            {"/respond?status=200&count=1&empty=1", 1, nullptr},
            {"/respond?status=404&count=1", 1, "received HTTP status:404"},
            {"/respond?status=500&count=1", 1, "received HTTP status:500"},
            {"/respond?status=429&count=1", 2, "received HTTP status:429"},
            {"/respond?status=503&count=2", 3, "received HTTP status:503"},
            {"/drop?count=1", 1, "failed to get any response from the server"},
        };
        FAnalyticsPublisherLimits Limits;
        // A short first retry keeps the retried cases within NewRecords' 5 s wait.
        Limits.RetryFirstSeconds = 0.05f;
        for (const FCase& Case : Cases)
        {
            // Calling SetUp again clears the previous case's scripted answers and moves Start past
            // its records.
            SetUp();
            Endpoint.Control(Case.Control);
            const FLogMark Mark;
            {
                auto Publisher = Make("Singleton", Limits);
                // No tick happens, so the publisher's destructor posts this one event and makes
                // any retries it needs.
                Publisher->RecordEvent(Named(1));
            }
            const std::vector<FRecord> Records = NewRecords(Case.Requests, 5);
            EXPECT_EQ(Records.size(), Case.Requests) << Case.Control;
            // Every request, whether retried or not, carries the same single event.
            for (const FRecord& Record : Records) EXPECT_EQ(FEndpoint::EventNames({Record}), std::vector<std::string>{"E1"});
            const std::string Logged = Mark.Since();
            if (Case.Logged)
            {
                EXPECT_TRUE(Contains(Logged, Case.Logged)) << Case.Control << ": " << Logged;
            }
            else
            {
                EXPECT_FALSE(Contains(Logged, "FGenericAnalyticsPublisher")) << Case.Control << ": " << Logged;
            }
            // The query, which holds the session id, must never appear in the log, whatever the
            // status.
            EXPECT_FALSE(Contains(Logged, "SessionID=")) << Logged;
        }
    }

    TEST_F(AnalyticsEndpoint, DownThenUpDeliversEverythingOnceInOrder)
    {
        FAnalyticsPublisherLimits Limits;
        Limits.RetryFirstSeconds = 0.5f;
        Limits.RetryMaxSeconds = 2.0f;
        // The endpoint refuses connections for 4 s. The first posts fail before sending and are
        // retried with delays growing from 0.5 s up to at most 2 s.
        Endpoint.Control("/refuse?seconds=4");
        std::vector<std::string> Expected;
        {
            auto Publisher = Make("Singleton", Limits);
            // 50 events, one per 0.5 s tick, makes 25 s of ticks. Two full batches of 20 are due,
            // and 10 events stay pending.
            for (int I = 0; I < 50; ++I)
            {
                Publisher->RecordEvent(Named(I));
                Expected.push_back("E" + std::to_string(I));
                Ticker.Tick(0.5f);
            }
            // Wait for the endpoint to come back and take the two full batches before shutting down.
            NewRecords(2, 60);
        }
        // The destructor posted the last 10 events as a third request. The joined names must match
        // the recording order with nothing lost or repeated.
        const std::vector<FRecord> Records = NewRecords(3, 5);
        EXPECT_EQ(FEndpoint::EventNames(Records), Expected);
    }

    TEST_F(AnalyticsEndpoint, SlowEndpointNeverHoldsTheCaller)
    {
        Endpoint.Control("/delay?seconds=2");
        FAnalyticsPublisherLimits Limits;
        // Shutdown stops waiting for pending posts after 3 s.
        Limits.DrainSeconds = 3.0f;
        std::chrono::steady_clock::duration Slowest{};
        const FLogMark Mark;
        const auto Start = std::chrono::steady_clock::now();
        std::chrono::steady_clock::time_point Destroying;
        {
            auto Publisher = Make("Singleton", Limits);
            for (int I = 0; I < 1000; ++I)
            {
                const auto Before = std::chrono::steady_clock::now();
                Publisher->RecordEvent(Named(I));
                Ticker.Tick(0.5f);
                // The longest single RecordEvent plus Tick is kept. The check below relies on
                // neither call waiting for a 2 s answer.
                Slowest = std::max(Slowest, std::chrono::steady_clock::now() - Before);
            }
            Destroying = std::chrono::steady_clock::now();
        }
        const auto Destroyed = std::chrono::steady_clock::now();
        // Every answer takes 2 s: a caller that waited for one would show it.
        EXPECT_LT(Slowest, std::chrono::seconds(2));
        // The drain is cut at 3 s; the request then in flight ends within about a second.
        EXPECT_LT(Destroyed - Destroying, std::chrono::seconds(15));
        // Events still pending when the drain was cut are dropped and counted in one log line.
        EXPECT_TRUE(Contains(Mark.Since(), "Shutdown time-out: dropped")) << Mark.Since();
        (void)Start;
    }
} // namespace
