#pragma once
// The Singleton's command-line forwarding channel "VyraUserHelperMain_" + SID: a later helper start
// (Forward mode) hands its whole command line over, the Singleton handles it and confirms.

#include <string>

#include "Application/IPCEndpoint.h"

// "VyraUserHelperMain_" followed by the SID text.
std::string ForwardingChannelName(const std::string& OsUserId);

class ICommandLineHandler
{
public:
    virtual ~ICommandLineHandler() = default;
    virtual void HandleCommandLine(const std::wstring& CommandLine) = 0;
};

// Both rings have room for the longest command line Windows allows (32,767 UTF-16 units) in one
// frame. The opener reads the sizes from the channel's header, so peers need not know this.
inline constexpr std::uint64_t ForwardingChannelSize = 128 * 1024;

class FIPCServer final : public FIPCEndpoint
{
public:
    // Creates the channel; a name still held by a Singleton that is ending is tried again every
    // 0.5 s until it is free.
    FIPCServer(FTicker* InTicker, ICommandLineHandler* InHandler, const std::string& OsUserId);

    using IMessageHandler::OnMessageReceived;
    void OnMessageReceived(const FCommandLineFwdMessage& Message) override;

private:
    ICommandLineHandler* Handler;
};

class FIPCClient final : public FIPCEndpoint
{
public:
    // Opens the channel once, without retry.
    FIPCClient(FTicker* InTicker, const std::string& OsUserId, std::int32_t InRequestId);

    void ForwardCommandLine(const std::wstring& CommandLine);
    bool IsHandled() const { return bHandled; }

    using IMessageHandler::OnMessageReceived;
    void OnMessageReceived(const FCommandLineFwdResultMessage& Message) override;

private:
    std::int32_t RequestId;
    bool bHandled = false;
};
