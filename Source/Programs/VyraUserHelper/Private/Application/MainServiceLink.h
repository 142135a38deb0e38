#pragma once
// The Singleton's link to the main service: the postman on the public channel announces the user and
// the private channel; the router on that private channel carries the main service's requests
// (launch a program, relay a crash report) and the helper's client registrations and developer-mode
// switches.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "Application/Analytics.h"
#include "Application/IPCEndpoint.h"

class FSystemInfo;
class IKVCrashReporter;

inline constexpr const char* MainServicePublicChannelName = "Global\\VyraMainServiceMain";

class FMainServicePostman final : public FIPCEndpoint, public IAnalyticsEventSink
{
public:
    // Starts opening the public channel, retrying every 0.05 s until the main service has made it.
    FMainServicePostman(FTicker* InTicker, std::string InOsUserId, std::string InDedicatedIpcChannelName,
                        std::string InAppId, std::string InAppVersion, std::string InAppEnvironment);

    void OnConnected() override;
    void UserApplicationRegistrationMsg();
    void AnalayticsEventMsg(const std::string& EventJson);
    // Sends at once when connected, otherwise queues until the channel opens.
    void Publish(const std::string& EventJson) override;

private:
    std::string OsUserId;
    std::string DedicatedIpcChannelName;
    std::string AppId;
    std::string AppVersion;
    std::string AppEnvironment;
    std::vector<std::string> Pending;
};

// The crash relay's checks and copies, kept apart so they can be tested without a channel.
namespace CrashRelay
{
    inline constexpr std::size_t AppNameCapacity = 100;     // characters, terminator included
    inline constexpr std::size_t CrashFolderCapacity = 1000; // characters, terminator included

    // UTF-8 to UTF-16, cut to Capacity - 1 characters (never between the two halves of a pair).
    std::wstring BoundedWiden(std::string_view Utf8, std::size_t Capacity);
    // A name that may be joined as one path component and names the folder it says: no '/', '\\',
    // ':' or "..", no control character or other character Windows refuses in a file name, no
    // trailing dot or blank, and no device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$),
    // with or without an extension. Empty is allowed: the report folder itself.
    bool IsSafeAppName(std::wstring_view Name);
    // ProgramData\Tand\Vyra\<AppName>; empty when ProgramData is empty.
    std::wstring ReportDirectory(const std::wstring& ProgramData, const std::wstring& AppName);
} // namespace CrashRelay

class FMainServiceMessageRouter final : public FIPCEndpoint
{
public:
    using FRegistrationCallback = std::function<void(const FClientApplicationRegistrationResponseMsg&)>;

    // Makes the channel name "Global\" + a new GUID and starts opening it, retrying every 0.05 s.
    FMainServiceMessageRouter(FTicker* InTicker, FSystemInfo* InSystemInfo, IKVCrashReporter* InCrashReporter,
                              std::string InOsUserId);

    const std::string& GetChannelName() const { return ChannelName; }
    // Remembers the token (an existing entry keeps its first callback) and sends it when connected.
    void RegisterClientAppToken(const std::string& Token, FRegistrationCallback Callback);
    void SetDevMode(bool bEnabled);
    // Called once, on the first pump that finds the main service gone.
    void SetOnServerClosed(std::function<void()> Callback) { OnServerClosed = std::move(Callback); }
    std::size_t NumPendingRegistrations() const { return Registrations.size(); }

    void OnConnected() override;
    bool Pump(float DeltaSeconds) override;

    using IMessageHandler::OnMessageReceived;
    void OnMessageReceived(const FClientApplicationRegistrationResponseMsg& Message) override;
    void OnMessageReceived(const FUserHelperRegistrationResponseMsg& Message) override;
    void OnMessageReceived(const FAppLaunchRequestMsg& Message) override;
    void OnMessageReceived(const FCrashReportMsg& Message) override;

private:
    void OSUserRegistrationMsg(const std::string& Token);
    void DevModeToggleMsg(bool bEnabled);

    FSystemInfo* SystemInfo;
    IKVCrashReporter* CrashReporter;
    std::string OsUserId;
    std::string ChannelName;
    std::map<std::string, FRegistrationCallback> Registrations;
    bool bPendingDevMode = false;
    bool bDevModePending = false;
    std::function<void()> OnServerClosed;
    bool bServerClosedReported = false;
};
