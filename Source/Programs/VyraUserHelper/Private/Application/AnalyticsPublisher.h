#pragma once
// The HTTP publisher: events recorded on the main thread are cut into batches by a count and time
// rule on the ticker and posted, one JSON body per batch, by an upload thread of its own.
//
// Bounds: a batch holds at most MaxPendingEvents events; the publisher keeps at most MaxQueuedEvents
// not yet posted (the oldest are dropped, counted in one log line); each request is bounded by the
// factory's time-out, and the destructor's final drain by DrainSeconds (what is left is dropped with
// one counted line). A batch the endpoint surely did not process (connect, resolve or TLS failure;
// 408, 429, 502, 503, 504) is retried with doubling back-off; one that may have been processed is
// logged and dropped, so the endpoint never sees an event twice.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Application/Analytics.h"

class FAnalyticsIdentity;
class FSystemInfo;
class FTicker;
class IHttpRequestFactory;

struct FAnalyticsPublisherLimits
{
    std::int32_t MaxPendingEvents = 20;
    float FlushIntervalSeconds = 60.0f;
    std::size_t MaxQueuedEvents = 1000;
    float DrainSeconds = 10.0f;
    float RetryFirstSeconds = 1.0f;
    float RetryMaxSeconds = 60.0f;
    int MaxAttempts = 8;
};

class FGenericAnalyticsPublisher final : public IAnalyticsPublisher
{
public:
    // Main thread. Factory, Identity, SystemInfo and Ticker are not owned and must outlive the publisher.
    FGenericAnalyticsPublisher(IHttpRequestFactory* InFactory, FAnalyticsIdentity* InIdentity, FSystemInfo* InSystemInfo,
                               FTicker* InTicker, std::string InAppVersion, std::string InAppID, std::string InAppMode,
                               std::string InAppEnvironment, std::string InHost,
                               FAnalyticsPublisherLimits InLimits = FAnalyticsPublisherLimits());
    // Main thread: flushes and posts what is queued, within DrainSeconds.
    ~FGenericAnalyticsPublisher() override;

    // Main thread: appends "AppMode" and keeps the event; never waits.
    bool RecordEvent(const FAnalyticsEvent& Event) override;

    const std::string& GetURL() const { return URL; }
    const std::string& GetUserAgent() const { return UserAgent; }
    // Events dropped so far because the queue was full or the drain ran out of time.
    std::uint64_t GetDroppedCount() const { return Dropped.load(); }

    // The body posted for Batch with every date offset measured at Now.
    static std::string BuildBody(const std::vector<FQueuedAnalyticsEvent>& Batch, FAnalyticsClock::time_point Now);
    // Whether a failed post may be sent again without the endpoint seeing it twice.
    static bool IsRetryableStatus(std::int32_t Status);

private:
    using FBatch = std::vector<FQueuedAnalyticsEvent>;
    enum class EPostResult
    {
        Done,  // accepted, or refused for good: the batch is finished
        Retry, // the endpoint surely did not process it
    };

    void ConstructUrl(const std::string& Host, const std::string& SessionID, const std::string& UserID);
    bool Tick(float DeltaSeconds);
    void Flush();
    void UploadLoop();
    EPostResult ProcessHttpRequest(const std::string& Body);
    // Upload thread: waits Seconds, or less once shutdown has passed its deadline; false when the
    // deadline has passed.
    bool WaitBeforeRetry(float Seconds);
    std::size_t QueuedEventsLocked() const;
    // Drops the oldest queued events beyond MaxQueuedEvents; returns how many. Mutex held.
    std::size_t TrimLocked();

    IHttpRequestFactory* Factory;
    FAnalyticsIdentity* Identity;
    FSystemInfo* SystemInfo;
    FTicker* Ticker;
    std::string AppVersion;
    std::string AppID;
    std::string AppMode;
    std::string AppEnvironment;
    std::string UserAgent;
    std::string URL;
    std::string UserID;
    FAnalyticsPublisherLimits Limits;

    std::deque<FBatch> Batches; // guarded by Mutex
    std::mutex Mutex;
    std::condition_variable Wake;
    bool bRunning = true;                          // guarded by Mutex
    bool bUploadEnded = false;                     // guarded by Mutex
    std::atomic<bool> bAbort{false};               // set when the drain's time is up
    FAnalyticsClock::time_point DrainDeadline{};   // guarded by Mutex; set when shutdown starts
    std::atomic<std::uint64_t> Dropped{0};

    FBatch Pending; // main thread only
    std::size_t DroppedSinceFlush = 0; // main thread only
    std::uint64_t OverflowDropped = 0;  // main thread only: dropped since the queue last had room
    float ElapsedSeconds = 0.0f;
    std::uint64_t TickerHandle = 0;
    std::thread UploadThread;
};
