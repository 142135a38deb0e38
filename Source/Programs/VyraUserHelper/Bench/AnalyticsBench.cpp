// bench_analytics: the HTTP publisher against a plain libcurl loop, both posting the same 20-event
// bodies to the same local HTTPS endpoint (run through with-endpoint.sh by tools/bench.sh).
//   publisher/reference events/s  N events recorded with ticks until the endpoint holds them all,
//                                 against a loop that makes a new libcurl handle for every post
//   caller/reference per event    the caller's record + tick time per event, against the loop's
//                                 time per event
//   slowest caller call           record + tick while every answer takes 2 s
#include <chrono>
#include <cstdio>
#include <string>

#include "../Tests/AnalyticsEndpointSupport.h"
#include "../Tests/AnalyticsTestSupport.h"
#include "Application/AnalyticsPublisher.h"
#include "Application/HttpRequest.h"
#include "Application/Ticker.h"

using namespace AnalyticsTest;
using FClock = std::chrono::steady_clock;

namespace
{
    double Seconds(FClock::duration D) { return std::chrono::duration<double>(D).count(); }

    int Requests(const FEndpoint& Endpoint)
    {
        const std::string Status = Endpoint.Control("/status");
        const std::size_t At = Status.find(':');
        return At == std::string::npos ? -1 : std::atoi(Status.c_str() + At + 1);
    }

    bool WaitForRequests(const FEndpoint& Endpoint, int Count, int TimeoutSeconds = 300)
    {
        const auto Deadline = FClock::now() + std::chrono::seconds(TimeoutSeconds);
        while (Requests(Endpoint) < Count)
        {
            if (FClock::now() > Deadline) return false;
            Sleep(5);
        }
        return true;
    }
} // namespace

int main()
{
    FEndpoint Endpoint;
    if (!Endpoint.IsAvailable() || !Endpoint.TrustTestCA())
    {
        std::printf("bench_analytics: needs the local endpoint (tools/bench.sh starts it)\n");
        return 1;
    }
    FCurlHttpRequestFactory::GlobalInit();
    OpenLogFileIn(UserHelperTest::ExeDirectory().wstring());
    constexpr int EventsPerBody = 20;
    FFixedIdentity Identity;
    FFixedSystemInfo SystemInfo;

    // The same body the publisher posts.
    std::vector<FQueuedAnalyticsEvent> Batch;
    for (int I = 0; I < EventsPerBody; ++I)
        Batch.push_back({{{"EventName", "Bench" + std::to_string(I)}, {"AppMode", "Singleton"}}, FClock::now()});
    const std::string Body = FGenericAnalyticsPublisher::BuildBody(Batch, FClock::now());
    const std::string Url = "https://" + Endpoint.Host("good") + "/telvane/api/v1/public/data?SessionID=bench";

    // Reference: a new handle per post, as a plain loop would do it.
    constexpr int ReferencePosts = 10;
    const int Before = Requests(Endpoint);
    const auto RefStart = FClock::now();
    for (int I = 0; I < ReferencePosts; ++I)
    {
        CURL* Handle = curl_easy_init();
        curl_slist* Headers = curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");
        curl_easy_setopt(Handle, CURLOPT_URL, Url.c_str());
        curl_easy_setopt(Handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
        curl_easy_setopt(Handle, CURLOPT_HTTPHEADER, Headers);
        curl_easy_setopt(Handle, CURLOPT_POSTFIELDS, Body.c_str());
        curl_easy_setopt(Handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(Body.size()));
        curl_easy_setopt(Handle, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t S, std::size_t N, void*) { return S * N; });
        const CURLcode Result = curl_easy_perform(Handle);
        curl_slist_free_all(Headers);
        curl_easy_cleanup(Handle);
        if (Result != CURLE_OK)
        {
            std::printf("reference post failed: %s\n", curl_easy_strerror(Result));
            return 1;
        }
    }
    const double RefSeconds = Seconds(FClock::now() - RefStart);
    const double RefEventsPerSecond = ReferencePosts * EventsPerBody / RefSeconds;
    if (Requests(Endpoint) != Before + ReferencePosts) std::printf("warning: the endpoint missed reference posts\n");

    // The publisher: N events recorded with a tick after each, until the endpoint holds them all
    // (N stays within the publisher's queue bound, so none is dropped).
    constexpr int N = 1000;
    FCurlHttpRequestFactory Factory;
    FTicker Ticker;
    double CallerSeconds = 0;
    double PublisherSeconds = 0;
    {
        FGenericAnalyticsPublisher Publisher(&Factory, &Identity, &SystemInfo, &Ticker, "1.4.10", "Vyra.UserHelper",
                                             "Singleton", "prod", Endpoint.Host("good"));
        const int Start = Requests(Endpoint);
        const auto PubStart = FClock::now();
        for (int I = 0; I < N; ++I)
        {
            const auto CallStart = FClock::now();
            Publisher.RecordEvent({{"EventName", "Bench" + std::to_string(I)}});
            Ticker.Tick(0.5f);
            CallerSeconds += Seconds(FClock::now() - CallStart);
        }
        if (!WaitForRequests(Endpoint, Start + N / EventsPerBody))
        {
            std::printf("the endpoint did not get every batch\n");
            return 1;
        }
        PublisherSeconds = Seconds(FClock::now() - PubStart);
    }
    const double PubEventsPerSecond = N / PublisherSeconds;

    // A stall: every answer takes 2 s; the caller goes on recording.
    Endpoint.Control("/delay?seconds=2");
    double SlowestCall = 0;
    {
        FAnalyticsPublisherLimits Limits;
        Limits.DrainSeconds = 3.0f;
        FGenericAnalyticsPublisher Publisher(&Factory, &Identity, &SystemInfo, &Ticker, "1.4.10", "Vyra.UserHelper",
                                             "Singleton", "prod", Endpoint.Host("good"), Limits);
        for (int I = 0; I < 1000; ++I)
        {
            const auto CallStart = FClock::now();
            Publisher.RecordEvent({{"EventName", "Stall" + std::to_string(I)}});
            Ticker.Tick(0.5f);
            SlowestCall = std::max(SlowestCall, Seconds(FClock::now() - CallStart));
        }
    }
    Endpoint.Control("/delay?seconds=0");

    std::printf("reference (new libcurl handle per post): %.1f events/s (%.1f posts/s of %d events)\n",
                RefEventsPerSecond, RefEventsPerSecond / EventsPerBody, EventsPerBody);
    std::printf("publisher (batches, kept connection): %.1f events/s, %d events in %.2f s\n", PubEventsPerSecond, N,
                PublisherSeconds);
    std::printf("publisher/reference events/s: %.2fx\n", PubEventsPerSecond / RefEventsPerSecond);
    std::printf("caller/reference per event: %.4fx (%.1f us per record + tick)\n",
                (CallerSeconds / N) / (RefSeconds / (ReferencePosts * EventsPerBody)), CallerSeconds / N * 1e6);
    std::printf("slowest caller call during a 2 s stall: %.2f ms\n", SlowestCall * 1e3);
    return 0;
}
