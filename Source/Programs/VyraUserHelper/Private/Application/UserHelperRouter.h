#pragma once
// The channel between a Transient and the Singleton. The Transient opens it (with retry) on a name it
// made up; the Singleton creates it on the name the Transient passed, sends the main service's
// completion code and receives the acknowledgement.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Application/IPCEndpoint.h"

class FSystemInfo;

class IUserHelperRouter
{
public:
    virtual ~IUserHelperRouter() = default;
    virtual const std::string& GetChannelName() const = 0;
    virtual void ServiceInitializationCompleteResponseMsg() = 0;
    virtual void ServiceInitializationCompleteMsg(std::int32_t Code) = 0;
    virtual void SetOnInitComplete(std::function<void(const FServiceInitializationCompleteMsg&)> Callback) = 0;
    virtual void ClearOnInitComplete() = 0;
    virtual void SetOnInitCompleteResponse(std::function<void(const FServiceInitializationCompleteResponseMsg&)> Callback) = 0;
    virtual void ClearOnInitCompleteResponse() = 0;
    virtual void SetOnChannelClosed(std::function<void(EIPCError)> Callback) = 0;
    virtual void ClearOnChannelClosed() = 0;
    virtual bool IsRouterConnected() const = 0;
};

class FUserHelperMessageRouter final : public FIPCEndpoint, public IUserHelperRouter
{
public:
    // An empty ChannelName is replaced by a new GUID (style 0). An opener keeps trying to open every
    // 0.05 s; a creator creates once, secured for the system user, the user and the Users group.
    FUserHelperMessageRouter(FTicker* InTicker, FSystemInfo* InSystemInfo, bool bInOpener, std::string InChannelName);

    const std::string& GetChannelName() const override { return ChannelName; }
    void ServiceInitializationCompleteResponseMsg() override;
    void ServiceInitializationCompleteMsg(std::int32_t Code) override;
    void SetOnInitComplete(std::function<void(const FServiceInitializationCompleteMsg&)> Callback) override
    {
        OnInitComplete = std::move(Callback);
    }
    void ClearOnInitComplete() override { OnInitComplete = nullptr; }
    void SetOnInitCompleteResponse(std::function<void(const FServiceInitializationCompleteResponseMsg&)> Callback) override
    {
        OnInitCompleteResponse = std::move(Callback);
    }
    void ClearOnInitCompleteResponse() override { OnInitCompleteResponse = nullptr; }
    void SetOnChannelClosed(std::function<void(EIPCError)> Callback) override { OnChannelClosed = std::move(Callback); }
    void ClearOnChannelClosed() override { OnChannelClosed = nullptr; }
    bool IsRouterConnected() const override { return IsConnected(); }

    // The base pump; then, in an opener whose creator has gone, OnChannelClosed with ServerClosed, once
    // for that closure (not on every tick).
    bool Pump(float DeltaSeconds) override;

    using IMessageHandler::OnMessageReceived;
    void OnMessageReceived(const FServiceInitializationCompleteMsg& Message) override;
    void OnMessageReceived(const FServiceInitializationCompleteResponseMsg& Message) override;

private:
    FSystemInfo* SystemInfo;
    bool bOpener;
    std::string ChannelName;
    std::function<void(const FServiceInitializationCompleteMsg&)> OnInitComplete;
    std::function<void(const FServiceInitializationCompleteResponseMsg&)> OnInitCompleteResponse;
    std::function<void(EIPCError)> OnChannelClosed;
    bool bClosureReported = false;
};
