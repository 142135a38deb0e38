#pragma once
// The analytics relay between two helper processes. The short-lived sender serves a private channel
// (FAnalyticsIPCPublisher, creator) and writes each event's JSON once a subscriber has said hello;
// the analytics proxy opens it (FAnalyticsIPCSubscriber, opener), says hello until it is answered and
// hands every event it reads to its own publisher.
//
// Bounds: the sender keeps at most MaxPendingTexts texts (the oldest are dropped, counted in a log
// line), and a text that can never fit the channel's ring is dropped at once with one line.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "Application/Analytics.h"
#include "Application/IPCEndpoint.h"

class FSystemInfo;
class FTicker;
class FWinPlatform;

class FAnalyticsIPCPublisher final : public FIPCEndpoint, public IAnalyticsEventSink
{
public:
    using FConnectedCallback = std::function<void()>;

    static constexpr std::size_t MaxPendingTexts = 256;
    static constexpr float RetrySeconds = 0.1f;
    static constexpr int WaitRounds = 11;
    // The longest text whose FAnalyticsEventMsg fits an empty ring of the default size: the frame's
    // length and type id, five string lengths, and one byte that a ring always keeps free.
    static constexpr std::size_t MaxTextBytes = DefaultChannelSize - 1 - 4 - 8 - 5 * 4;

    // A fresh channel name: a new GUID as 32 upper-case hex digits.
    static std::string MakeChannelName(FSystemInfo& SystemInfo);

    // Creates the channel (secured for the system user, the current user and the Users group).
    // OnConnected runs on each hello, before it is answered.
    FAnalyticsIPCPublisher(FTicker* InTicker, std::string InChannelName, FConnectedCallback InOnConnected);
    // Waits up to about 1.1 s for what is pending, then closes the channel.
    ~FAnalyticsIPCPublisher() override;

    // Keeps the text and writes it (with anything older) once a subscriber is connected.
    void Publish(const std::string& EventJson) override;
    // Writes one FAnalyticsEventMsg now; false (logged, and a retry scheduled) when it could not.
    bool PublishAnalyticsEvent(const std::string& EventJson);
    // Up to 11 rounds of writing what is pending, 100 ms apart.
    void WaitForPublishingComplete();

    const std::string& GetChannelName() const { return ChannelName; }
    bool IsSubscriberConnected() const { return bSubscriberConnected; }
    std::size_t NumPending() const { return Pending.size(); }

    using IMessageHandler::OnMessageReceived;
    void OnMessageReceived(const FHelloMessage& Message) override;

private:
    void RetryPending();
    void ScheduleRetry();

    std::string ChannelName;
    FConnectedCallback OnConnectedCallback;
    std::int64_t SubscriberId = 0;
    bool bSubscriberConnected = false;
    std::uint64_t RetryTickerHandle = 0;
    std::deque<std::string> Pending;
    std::uint64_t DroppedTexts = 0;
    FRepeatLimiter WriteLimiter;
    bool bWaiting = false; // inside WaitForPublishingComplete: failures are summed up once
};

class FAnalyticsIPCSubscriber final : public FIPCEndpoint
{
public:
    using FEventCallback = std::function<void(const FAnalyticsEventMsg&)>;
    using FSubscribedCallback = std::function<void()>;
    using FClosedCallback = std::function<void(EIPCError)>;

    static constexpr float HelloSeconds = 0.1f;

    // Starts opening the channel, retrying every 0.05 s. Platform (not owned) gives the process id.
    FAnalyticsIPCSubscriber(FTicker* InTicker, FWinPlatform* InPlatform, std::string InChannelName,
                            FEventCallback InOnEvent, FSubscribedCallback InOnSubscribed, FClosedCallback InOnClosed);
    ~FAnalyticsIPCSubscriber() override;

    // Says hello (Id = this process's id) now and every 0.1 s until the answer arrives.
    void Subscribe();
    bool IsSubscribed() const { return bSubscribed; }

    bool Pump(float DeltaSeconds) override;
    using IMessageHandler::OnMessageReceived;
    void OnMessageReceived(const FHelloResultMessage& Message) override;
    void OnMessageReceived(const FAnalyticsEventMsg& Message) override;

private:
    bool SendHello();
    void ReportClosed(EIPCError Error);

    FWinPlatform* Platform;
    std::string ChannelName;
    FEventCallback OnEvent;
    FSubscribedCallback OnSubscribed;
    FClosedCallback OnClosed;
    bool bSubscribed = false;
    bool bClosedReported = false;
    std::uint64_t HelloTickerHandle = 0;
};
