/*
 * Implements the batching HTTP publisher. RecordEvent appends events to Pending on the main
 * thread, and the 0.5 s ticker's Tick moves them into Batches under Mutex once the flush interval
 * passes or a batch's worth is waiting. UploadLoop, on its own thread, takes one batch at a time,
 * builds its JSON body with date offsets measured at each attempt, and posts it. It retries with
 * jittered doubling back-off only when ProcessHttpRequest reports that the endpoint surely did not
 * process the batch. Mutex and Wake coordinate Batches, bRunning, DrainDeadline and bUploadEnded
 * between the two threads, and bAbort lets a request in flight be cut short.
 */
#include "Application/AnalyticsPublisher.h"

#include <algorithm>
#include <random>

#include "Application/AnalyticsIdentity.h"
#include "Application/HttpRequest.h"
#include "Application/Log.h"
#include "Application/StringHelper.h"
#include "Application/SystemInfo.h"
#include "Application/Ticker.h"

namespace
{
    constexpr float TickIntervalSeconds = 0.5f;

    std::chrono::steady_clock::duration Seconds(float Value)
    {
        // Converts float seconds to steady_clock ticks, truncating; 0.5f gives 500 ms.
        return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<float>(Value));
    }

    // A back-off of Delay seconds less up to half of it, so that many helpers do not retry in step.
    float Jitter(float Delay)
    {
        // One generator per thread, seeded from the clock on first use.
        thread_local std::minstd_rand Random(
            static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
        // The factor is uniform in [0.5, 1), so a 4 s delay becomes anywhere from 2 s up to just
        // under 4 s.
        return Delay * (0.5f + 0.5f * std::uniform_real_distribution<float>(0.0f, 1.0f)(Random));
    }
} // namespace

FGenericAnalyticsPublisher::FGenericAnalyticsPublisher(IHttpRequestFactory* InFactory, FAnalyticsIdentity* InIdentity,
                                                       FSystemInfo* InSystemInfo, FTicker* InTicker,
                                                       std::string InAppVersion, std::string InAppID,
                                                       std::string InAppMode, std::string InAppEnvironment,
                                                       std::string InHost, FAnalyticsPublisherLimits InLimits)
    : Factory(InFactory), Identity(InIdentity), SystemInfo(InSystemInfo), Ticker(InTicker),
      AppVersion(std::move(InAppVersion)), AppID(std::move(InAppID)), AppMode(std::move(InAppMode)),
      AppEnvironment(std::move(InAppEnvironment)), Limits(InLimits)
{
    // The clamps matter: a batch size of zero would never advance Flush's loop, and zero attempts
    // would leave the retry loop without a limit. MaxQueuedEvents is not clamped.
    if (Limits.MaxPendingEvents < 1) Limits.MaxPendingEvents = 1;
    if (Limits.MaxAttempts < 1) Limits.MaxAttempts = 1;
    UserAgent = AppID + " " + AppVersion + " " + AnalyticsUtf8(SystemInfo->GetPlatformName()) + " " +
                Identity->GetOSVersion();
    // Three parts joined by '|'. Because GetReservedId is empty, the middle part is blank, as in
    // "id||guid".
    UserID = Identity->GetMachineId() + "|" + Identity->GetReservedId() + "|" + Identity->GetMachineGuid();
    // A new GUID per publisher makes each instance its own session.
    const std::string SessionID = AnalyticsUtf8(FormatGuid(SystemInfo->NewGuid(), 1));
    ConstructUrl(InHost, SessionID, UserID);

    // The thread starts only after URL and UserAgent are set, since UploadLoop reads them. The
    // ticker is registered after the thread starts.
    UploadThread = std::thread([this] { UploadLoop(); });
    TickerHandle = Ticker->AddTicker([this](float DeltaSeconds) { return Tick(DeltaSeconds); }, TickIntervalSeconds);
}

FGenericAnalyticsPublisher::~FGenericAnalyticsPublisher()
{
    // The ticker is removed first so Tick cannot flush during shutdown; the final Flush then hands
    // Pending to the upload thread.
    if (TickerHandle)
    {
        Ticker->RemoveTicker(TickerHandle);
        TickerHandle = 0;
    }
    Flush();
    FAnalyticsClock::time_point Deadline;
    {
        std::unique_lock<std::mutex> Lock(Mutex);
        bRunning = false;
        // DrainDeadline and bRunning change together under the lock, so UploadLoop and
        // WaitBeforeRetry always see a deadline once shutdown has begun.
        Deadline = FAnalyticsClock::now() + Seconds(Limits.DrainSeconds);
        DrainDeadline = Deadline;
        Wake.notify_all();
        // A request in flight when the time is up is cut short: the destructor never waits longer
        // than the drain allows, however the endpoint behaves.
        if (!Wake.wait_until(Lock, Deadline, [this] { return bUploadEnded; }))
        {
            bAbort = true;
            Wake.notify_all();
        }
    }
    if (UploadThread.joinable()) UploadThread.join();
}

void FGenericAnalyticsPublisher::ConstructUrl(const std::string& Host, const std::string& SessionID,
                                              const std::string& InUserID)
{
    // If any part fails to encode, posts go to the bare base with no query.
    const std::string Base = "https://" + Host + "/telvane/api/v1/public/data?";
    std::string S, A, V, U, E;
    if (!Factory->UrlEncode(SessionID, S) || !Factory->UrlEncode(AppID, A) || !Factory->UrlEncode(AppVersion, V) ||
        !Factory->UrlEncode(InUserID, U) || !Factory->UrlEncode(AppEnvironment, E))
    {
        Log(L"FGenericAnalyticsPublisher::ConstructUrl - Failed to encode url path");
        URL = Base;
        return;
    }
    URL = Base + "SessionID=" + S + "&AppID=" + A + "&AppVersion=" + V + "&UserID=" + U + "&AppEnvironment=" + E +
          "&UploadType=eteventstream";
}

bool FGenericAnalyticsPublisher::RecordEvent(const FAnalyticsEvent& Event)
{
    FQueuedAnalyticsEvent Queued{Event, FAnalyticsClock::now()};
    Queued.Event.emplace_back("AppMode", AppMode);
    // Pending grows only between ticks, so this cap matters only when a single tick sees more than
    // MaxQueuedEvents events. With the default of 1000, the 1001st event erases the first one.
    if (Pending.size() >= Limits.MaxQueuedEvents)
    {
        // Flooded within one tick: the oldest give way, counted once at the next flush.
        Pending.erase(Pending.begin());
        ++DroppedSinceFlush;
    }
    Pending.push_back(std::move(Queued));
    return true;
}

bool FGenericAnalyticsPublisher::Tick(float DeltaSeconds)
{
    ElapsedSeconds += DeltaSeconds;
    // Flushes once more than FlushIntervalSeconds have built up (60 by default) or once at least
    // MaxPendingEvents (20) are waiting. It returns true so the ticker stays registered.
    if (ElapsedSeconds > Limits.FlushIntervalSeconds ||
        Pending.size() >= static_cast<std::size_t>(Limits.MaxPendingEvents))
    {
        Flush();
        ElapsedSeconds = 0.0f;
    }
    return true;
}

std::size_t FGenericAnalyticsPublisher::QueuedEventsLocked() const
{
    std::size_t Count = 0;
    for (const FBatch& Batch : Batches) Count += Batch.size();
    return Count;
}

std::size_t FGenericAnalyticsPublisher::TrimLocked()
{
    std::size_t Queued = QueuedEventsLocked();
    std::size_t Removed = 0;
    // Cuts from the front of the oldest batches until the total fits. For example, with 1030
    // queued and a limit of 1000, 30 are cut: taken from the first batch, or all of that batch and
    // the rest from the next one if it holds fewer.
    while (Queued > Limits.MaxQueuedEvents && !Batches.empty())
    {
        FBatch& Oldest = Batches.front();
        const std::size_t Cut = std::min(Oldest.size(), Queued - Limits.MaxQueuedEvents);
        Oldest.erase(Oldest.begin(), Oldest.begin() + static_cast<std::ptrdiff_t>(Cut));
        if (Oldest.empty()) Batches.pop_front();
        Queued -= Cut;
        Removed += Cut;
    }
    return Removed;
}

void FGenericAnalyticsPublisher::Flush()
{
    // Returns early only when there is nothing to hand over and no drop to report.
    if (Pending.empty() && DroppedSinceFlush == 0) return;
    std::size_t Removed = DroppedSinceFlush;
    DroppedSinceFlush = 0;
    {
        std::lock_guard<std::mutex> Lock(Mutex);
        const std::size_t Size = static_cast<std::size_t>(Limits.MaxPendingEvents);
        // Pending is cut into batches of MaxPendingEvents, in order: 45 events with a size of 20
        // give batches of 20, 20 and 5.
        for (std::size_t Start = 0; Start < Pending.size(); Start += Size)
        {
            const std::size_t End = std::min(Pending.size(), Start + Size);
            Batches.emplace_back(std::make_move_iterator(Pending.begin() + static_cast<std::ptrdiff_t>(Start)),
                                 std::make_move_iterator(Pending.begin() + static_cast<std::ptrdiff_t>(End)));
        }
        Pending.clear();
        // Trimming happens after the new batches are appended, so the oldest events still waiting
        // are dropped, not the newest.
        Removed += TrimLocked();
    }
    Wake.notify_all();
    // One line when an overflow starts and one with the total when it ends, not one per flush.
    if (Removed)
    {
        Dropped += Removed;
        // OverflowDropped stays nonzero while flushes keep dropping, so only the first flush of a
        // run logs. The first flush without drops then logs the total and resets the count.
        if (OverflowDropped == 0)
            Log(L"FGenericAnalyticsPublisher::Flush - Queue full: dropped the ", static_cast<std::uint64_t>(Removed),
                L" oldest events (", AppMode, L")");
        OverflowDropped += Removed;
    }
    else if (OverflowDropped)
    {
        Log(L"FGenericAnalyticsPublisher::Flush - Queue no longer full: ", OverflowDropped,
            L" events were dropped in all (", AppMode, L")");
        OverflowDropped = 0;
    }
}

std::string FGenericAnalyticsPublisher::BuildBody(const std::vector<FQueuedAnalyticsEvent>& Batch,
                                                  FAnalyticsClock::time_point Now)
{
    std::string Body = "{\"Events\":[";
    bool bFirst = true;
    for (const FQueuedAnalyticsEvent& Queued : Batch)
    {
        // Each offset runs from the event's recording to Now. An event that ToJson cannot write is
        // left out instead of failing the batch, so a body may be {"Events":[]}.
        const std::string Json = FAnalyticsAttribute::ToJson(Queued.Event, FormatDateOffset(Now - Queued.RecordedAt));
        if (Json.empty()) continue;
        if (!bFirst) Body += ',';
        Body += Json;
        bFirst = false;
    }
    Body += "]}";
    return Body;
}

bool FGenericAnalyticsPublisher::IsRetryableStatus(std::int32_t Status)
{
    return Status == 408 || Status == 429 || Status == 502 || Status == 503 || Status == 504;
}

FGenericAnalyticsPublisher::EPostResult FGenericAnalyticsPublisher::ProcessHttpRequest(const std::string& Body)
{
    std::shared_ptr<IHttpRequest> Request = Factory->CreateRequest();
    Request->SetHeader("User-Agent", UserAgent);
    Request->SetHeader("Content-Type", "application/json; charset=utf-8");
    Request->SetURL(URL);
    Request->SetVerb("POST");
    Request->SetContent(Body);
    Request->SetAbortFlag(&bAbort);
    // A failure other than NotSent, or any failure after an abort, is final because the body may
    // have reached the endpoint.
    if (!Request->ProcessRequest() || !Request->GetResponse())
    {
        // The request has logged libcurl's reason. A body that may have arrived is not sent again.
        if (Request->GetFailure() == EHttpFailure::NotSent && !bAbort) return EPostResult::Retry;
        Log(L"FGenericAnalyticsPublisher::ProcessHttpRequest failed to get any response from the server");
        return EPostResult::Done;
    }
    const std::int32_t Status = Request->GetResponse()->GetResponseCode();
    // Any status from 200 to 206 counts as accepted.
    if (Status >= 200 && Status <= 206) return EPostResult::Done;
    Log(L"FGenericAnalyticsPublisher::ProcessHttpRequest received HTTP status:", Status);
    return IsRetryableStatus(Status) ? EPostResult::Retry : EPostResult::Done;
}

bool FGenericAnalyticsPublisher::WaitBeforeRetry(float DelaySeconds)
{
    // Waits in a loop because wait_until can return early or on any notify. Each pass re-reads
    // bAbort and, once shutdown has begun, shortens the wait to DrainDeadline.
    std::unique_lock<std::mutex> Lock(Mutex);
    const FAnalyticsClock::time_point Until = FAnalyticsClock::now() + Seconds(DelaySeconds);
    for (;;)
    {
        if (bAbort) return false;
        FAnalyticsClock::time_point WakeAt = Until;
        if (!bRunning) WakeAt = std::min(WakeAt, DrainDeadline);
        if (FAnalyticsClock::now() >= WakeAt) break;
        Wake.wait_until(Lock, WakeAt);
    }
    // After a full wait the result is true while running. During shutdown it is true only if time
    // remains before the drain deadline.
    return bRunning || FAnalyticsClock::now() < DrainDeadline;
}

void FGenericAnalyticsPublisher::UploadLoop()
{
    for (;;)
    {
        FBatch Batch;
        {
            std::unique_lock<std::mutex> Lock(Mutex);
            // Wakes for a new batch or for shutdown; a shutdown with nothing queued ends the loop
            // here.
            Wake.wait(Lock, [this] { return !Batches.empty() || !bRunning; });
            if (Batches.empty()) break;
            // Past the drain deadline, or after an abort, every remaining batch is counted as
            // dropped in one line instead of being posted.
            if (bAbort || (!bRunning && FAnalyticsClock::now() >= DrainDeadline))
            {
                const std::size_t Left = QueuedEventsLocked();
                Batches.clear();
                Dropped += Left;
                Lock.unlock();
                Log(L"FGenericAnalyticsPublisher - Shutdown time-out: dropped ", static_cast<std::uint64_t>(Left),
                    L" events not yet posted (", AppMode, L")");
                break;
            }
            Batch = std::move(Batches.front());
            Batches.pop_front();
        }

        // With the defaults, the waits before jitter are 1, 2, 4, 8, 16, 32 and 60 s (64 capped),
        // which is seven waits across at most eight attempts.
        float Delay = Limits.RetryFirstSeconds;
        for (int Attempt = 1;; ++Attempt)
        {
            // Date offsets are measured anew for every attempt.
            if (ProcessHttpRequest(BuildBody(Batch, FAnalyticsClock::now())) == EPostResult::Done) break;
            // A false WaitBeforeRetry means the drain deadline passed or an abort came, so the
            // batch is given up at once.
            if (Attempt >= Limits.MaxAttempts || !WaitBeforeRetry(Jitter(Delay)))
            {
                Dropped += Batch.size();
                Log(L"FGenericAnalyticsPublisher - Gave up a batch of ", static_cast<std::uint64_t>(Batch.size()),
                    L" events after ", Attempt, L" attempts (", AppMode, L")");
                break;
            }
            Delay = std::min(Delay * 2.0f, Limits.RetryMaxSeconds);
        }
    }
    std::lock_guard<std::mutex> Lock(Mutex);
    // The destructor's wait_until watches this flag, and setting it under the lock means that
    // notify cannot be missed.
    bUploadEnded = true;
    Wake.notify_all();
}
