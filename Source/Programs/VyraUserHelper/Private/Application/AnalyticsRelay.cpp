/*
 * Relays analytics event JSON from a publisher that creates a named IPC channel to a subscriber
 * that opens it. The publisher queues each text in Pending and writes the queue in order, but only
 * after it has answered a hello. When a write fails, the rest stays queued and a ticker retries
 * every RetrySeconds until the queue is empty. The subscriber sends its process id as hello on
 * each HelloSeconds tick until a matching answer sets bSubscribed, and it hands every event
 * message it reads to OnEvent. On destruction the publisher drains what it can through
 * WaitForPublishingComplete and logs how many texts were lost.
 */
#include "Application/AnalyticsRelay.h"

#include <windows.h>

#include "Application/StringHelper.h"
#include "Application/SystemInfo.h"
#include "Application/Ticker.h"
#include "Application/WinPlatform.h"

std::string FAnalyticsIPCPublisher::MakeChannelName(FSystemInfo& SystemInfo)
{
    return AnalyticsUtf8(FormatGuid(SystemInfo.NewGuid(), 0));
}

FAnalyticsIPCPublisher::FAnalyticsIPCPublisher(FTicker* InTicker, std::string InChannelName, FConnectedCallback InOnConnected)
    : FIPCEndpoint(InTicker), ChannelName(std::move(InChannelName)), OnConnectedCallback(std::move(InOnConnected))
{
    // The channel exists from construction, so a subscriber can open it before any event is
    // published. Nothing is written until its hello arrives.
    CreateServer(ChannelName);
}

FAnalyticsIPCPublisher::~FAnalyticsIPCPublisher()
{
    // The retry ticker entry captures this, so it is removed before the object goes.
    if (RetryTickerHandle)
    {
        Ticker->RemoveTicker(RetryTickerHandle);
        RetryTickerHandle = 0;
    }
    WaitForPublishingComplete();
}

void FAnalyticsIPCPublisher::Publish(const std::string& EventJson)
{
    // A text larger than MaxTextBytes could not be framed even into an empty ring. Queuing it
    // would block every later text behind it, because RetryPending stops at the first failed
    // write.
    if (EventJson.size() > MaxTextBytes)
    {
        Log(L"FAnalyticsIPCPublisher::Publish - Event of ", static_cast<std::uint64_t>(EventJson.size()),
            L" bytes dropped: it can never fit the channel (at most ", static_cast<std::uint64_t>(MaxTextBytes), L")");
        return;
    }
    // At the cap the oldest text makes room: with 256 waiting and none written, the next Publish
    // drops the first one. Only the first drop logs; DroppedTexts feeds the total reported in
    // WaitForPublishingComplete.
    if (Pending.size() >= MaxPendingTexts)
    {
        Pending.pop_front();
        if (DroppedTexts++ == 0)
            Log(L"FAnalyticsIPCPublisher::Publish - ", static_cast<std::uint64_t>(MaxPendingTexts),
                L" events wait already: the oldest are dropped (counted at the end)");
    }
    Pending.push_back(EventJson);
    // Before a subscriber is connected the text only waits; OnMessageReceived flushes the queue
    // once the hello is answered.
    if (bSubscriberConnected) RetryPending();
}

bool FAnalyticsIPCPublisher::PublishAnalyticsEvent(const std::string& EventJson)
{
    FAnalyticsEventMsg Message;
    Message.SetEventJSON(EventJson.c_str());
    bLastResult = Protocol.WriteMessage(Message, LastError);
    if (bLastResult) return true;
    // While the relay waits for its reader, a full ring or the reader's lock is expected: those are
    // retried quietly and only a lasting failure is reported.
    if (!bWaiting)
    {
        // WriteMemoryFull is reported as a too-big message, and any other error logs its numeric
        // code. WriteLimiter governs how often these repeated lines appear.
        if (LastError == EIPCError::WriteMemoryFull)
            LogRepeated(WriteLimiter, L"FAnalyticsIPCPublisher::PublishAnalyticsEvent failed to write a message to the IPC "
                                      L"channel: the message is too big.");
        else
            LogRepeated(WriteLimiter, L"FAnalyticsIPCPublisher::PublishAnalyticsEvent failed to write a message to the IPC "
                                      L"channel with error: " + std::to_wstring(static_cast<std::uint32_t>(LastError)));
    }
    // ScheduleRetry keeps at most one ticker entry, so repeated failures share it.
    ScheduleRetry();
    return false;
}

void FAnalyticsIPCPublisher::ScheduleRetry()
{
    if (RetryTickerHandle) return;
    // The entry runs every RetrySeconds and returns false to remove itself once the queue is
    // empty. Clearing the handle first lets a later failure schedule a new one.
    RetryTickerHandle = Ticker->AddTicker(
        [this](float) {
            RetryPending();
            if (Pending.empty())
            {
                RetryTickerHandle = 0;
                return false;
            }
            return true;
        },
        RetrySeconds);
}

void FAnalyticsIPCPublisher::RetryPending()
{
    // In order: the first text that cannot be written stops the round, so none overtakes another.
    while (!Pending.empty())
    {
        // On failure PublishAnalyticsEvent has already scheduled a retry, so returning leaves the
        // text at the front for the next round.
        if (!PublishAnalyticsEvent(Pending.front())) return;
        // Resetting WriteLimiter after each success starts its count of repeated failure lines
        // anew.
        WriteLimiter.Reset();
        // The text is popped only after it was written, so a failed write never loses it.
        Pending.pop_front();
    }
}

void FAnalyticsIPCPublisher::WaitForPublishingComplete()
{
    bWaiting = true;
    // Each round tries twice, before and after pumping the channel, so a hello read in this round
    // is used without waiting for the sleep.
    for (int Round = 0; Round < WaitRounds; ++Round)
    {
        if (bSubscriberConnected) RetryPending();
        if (Pending.empty()) break;
        // The subscriber may say hello meanwhile: read the channel so it is answered.
        Pump(0.0f);
        if (bSubscriberConnected) RetryPending();
        if (Pending.empty()) break;
        Sleep(100);
    }
    bWaiting = false;
    // The lost count covers both the texts still queued and those dropped at the cap: 3 left plus
    // 2 dropped logs 5. Both are cleared, so a second call does not report them again.
    if (!Pending.empty() || DroppedTexts)
    {
        Log(L"FAnalyticsIPCPublisher::WaitForPublishingComplete failed to publish all of the analytics (",
            static_cast<std::uint64_t>(Pending.size() + DroppedTexts), L" events lost)");
        Pending.clear();
        DroppedTexts = 0;
    }
}

void FAnalyticsIPCPublisher::OnMessageReceived(const FHelloMessage& Message)
{
    SubscriberId = static_cast<std::int64_t>(Message.GetId());
    if (OnConnectedCallback) OnConnectedCallback();
    // Every hello is answered: a subscriber whose first answer was lost says hello again.
    FHelloResultMessage Answer;
    Answer.SetId(Message.GetId());
    EIPCError Error = EIPCError::OK;
    // Only a written answer marks the subscriber connected. If the write fails, the subscriber's
    // next hello tries again and the pending texts keep waiting.
    if (Protocol.WriteMessage(Answer, Error))
    {
        bSubscriberConnected = true;
        RetryPending();
    }
}

FAnalyticsIPCSubscriber::FAnalyticsIPCSubscriber(FTicker* InTicker, FWinPlatform* InPlatform, std::string InChannelName,
                                                 FEventCallback InOnEvent, FSubscribedCallback InOnSubscribed,
                                                 FClosedCallback InOnClosed)
    : FIPCEndpoint(InTicker), Platform(InPlatform), ChannelName(std::move(InChannelName)), OnEvent(std::move(InOnEvent)),
      OnSubscribed(std::move(InOnSubscribed)), OnClosed(std::move(InOnClosed))
{
    OpenClient(ChannelName, true);
}

FAnalyticsIPCSubscriber::~FAnalyticsIPCSubscriber()
{
    // The hello ticker captures this. Its handle is already zero if the entry removed itself after
    // subscribing or closing.
    if (HelloTickerHandle) Ticker->RemoveTicker(HelloTickerHandle);
}

bool FAnalyticsIPCSubscriber::SendHello()
{
    // Before the channel is open there is nothing to write to; the hello ticker calls again later.
    if (!bConnected) return false;
    FHelloMessage Hello;
    Hello.SetId(Platform->GetProcessId());
    bLastResult = Protocol.WriteMessage(Hello, LastError);
    return bLastResult;
}

void FAnalyticsIPCSubscriber::Subscribe()
{
    SendHello();
    Log(L"FAnalyticsIPCSubscriber::Subscribe");
    // A hello lost to the creator's lock, or sent before the channel opened, is said again.
    if (!HelloTickerHandle)
        HelloTickerHandle = Ticker->AddTicker(
            [this](float) {
                // Once answered or closed, the entry removes itself by returning false. It clears
                // the handle first so the destructor does not remove it again.
                if (bSubscribed || bClosedReported)
                {
                    HelloTickerHandle = 0;
                    return false;
                }
                SendHello();
                return true;
            },
            HelloSeconds);
}

bool FAnalyticsIPCSubscriber::Pump(float DeltaSeconds)
{
    FIPCEndpoint::Pump(DeltaSeconds);
    // A ServerClosed error left by the base pump means the publisher's channel is gone.
    if (LastError == EIPCError::ServerClosed) ReportClosed(LastError);
    return true;
}

void FAnalyticsIPCSubscriber::ReportClosed(EIPCError Error)
{
    // bClosedReported makes OnClosed run at most once, however many pumps see ServerClosed, and it
    // also stops the hello ticker.
    if (bClosedReported) return;
    bClosedReported = true;
    if (OnClosed) OnClosed(Error);
}

void FAnalyticsIPCSubscriber::OnMessageReceived(const FHelloResultMessage& Message)
{
    // Answers carrying another process's id are ignored, and so are repeats after the first. The
    // publisher answers every hello, so several answers can arrive.
    if (bSubscribed || Message.GetId() != static_cast<unsigned long long>(Platform->GetProcessId())) return;
    bSubscribed = true;
    Log(L"FAnalyticsIPCSubscriber::OnMessageReceived - On Subscribe");
    if (OnSubscribed) OnSubscribed();
}

void FAnalyticsIPCSubscriber::OnMessageReceived(const FAnalyticsEventMsg& Message)
{
    if (OnEvent) OnEvent(Message);
}
