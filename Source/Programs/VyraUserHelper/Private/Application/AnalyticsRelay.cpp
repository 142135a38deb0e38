#include "Application/AnalyticsRelay.h"

#include "Application/SystemInfo.h"

std::string FAnalyticsIPCPublisher::MakeChannelName(FSystemInfo&) { return {}; }
FAnalyticsIPCPublisher::FAnalyticsIPCPublisher(FTicker* InTicker, std::string InChannelName, FConnectedCallback InOnConnected)
    : FIPCEndpoint(InTicker), ChannelName(std::move(InChannelName)), OnConnectedCallback(std::move(InOnConnected)) {}
FAnalyticsIPCPublisher::~FAnalyticsIPCPublisher() = default;
void FAnalyticsIPCPublisher::Publish(const std::string&) {}
bool FAnalyticsIPCPublisher::PublishAnalyticsEvent(const std::string&) { return false; }
void FAnalyticsIPCPublisher::WaitForPublishingComplete() {}
void FAnalyticsIPCPublisher::OnMessageReceived(const FHelloMessage&) {}
void FAnalyticsIPCPublisher::RetryPending() {}
void FAnalyticsIPCPublisher::ScheduleRetry() {}

FAnalyticsIPCSubscriber::FAnalyticsIPCSubscriber(FTicker* InTicker, FWinPlatform* InPlatform, std::string InChannelName,
                                                 FEventCallback InOnEvent, FSubscribedCallback InOnSubscribed,
                                                 FClosedCallback InOnClosed)
    : FIPCEndpoint(InTicker), Platform(InPlatform), ChannelName(std::move(InChannelName)), OnEvent(std::move(InOnEvent)),
      OnSubscribed(std::move(InOnSubscribed)), OnClosed(std::move(InOnClosed)) {}
FAnalyticsIPCSubscriber::~FAnalyticsIPCSubscriber() = default;
void FAnalyticsIPCSubscriber::Subscribe() {}
bool FAnalyticsIPCSubscriber::Pump(float DeltaSeconds) { return FIPCEndpoint::Pump(DeltaSeconds); }
void FAnalyticsIPCSubscriber::OnMessageReceived(const FHelloResultMessage&) {}
void FAnalyticsIPCSubscriber::OnMessageReceived(const FAnalyticsEventMsg&) {}
bool FAnalyticsIPCSubscriber::SendHello() { return false; }
