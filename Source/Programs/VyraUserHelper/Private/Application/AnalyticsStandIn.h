#pragma once
// Stands in for the analytics recorder and the Transient's relay until they are part of the build
// (the recorder's operations have the signatures of the real one): every event the modes record is
// written to the log, and no relay channel is served, so no proxy ever reports itself connected.

#include <cstdint>
#include <memory>
#include <string>


class FUserHelperAnalytics
{
public:
    explicit FUserHelperAnalytics(std::wstring InAppMode) : AppMode(std::move(InAppMode)) {}
    virtual ~FUserHelperAnalytics() = default;
    virtual void RecordTestEvent();
    virtual void RecordSessionStart(const std::wstring& Platform);
    virtual void RecordSessionEnd();
    virtual void RecordStartup();
    virtual void RecordMainServiceStartup(bool bSuccess, std::int32_t RetryCount, std::uint32_t ErrorCode,
                                          const std::wstring& ServiceState);
    virtual void RecordRetry(std::uint32_t ExitCode);
    virtual void RecordSingletonLaunchFailure(std::uint32_t ExitCode);
    virtual void RecordExit(std::uint32_t ExitCode);

private:
    std::wstring AppMode;
};

// The Transient's side of the analytics relay: the channel a proxy is started on and whether one has
// subscribed.
class FAnalyticsRelay
{
public:
    explicit FAnalyticsRelay(std::string InChannelName) : ChannelName(std::move(InChannelName)) {}
    const std::string& GetChannelName() const { return ChannelName; }
    bool IsProxyConnected() const { return false; }

private:
    std::string ChannelName;
};
