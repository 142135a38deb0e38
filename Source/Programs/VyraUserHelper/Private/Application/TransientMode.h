#pragma once
// The Transient: started by a game without a mode word, it has the Singleton register the game's
// client app token with the main service and ends with an exit code that tells the game the outcome,
// always within a bound.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Application/Analytics.h"
#include "Application/AnalyticsRelay.h"
#include "Application/AppModes.h"
#include "Application/ExitCode.h"
#include "Application/UserHelperRouter.h"
#include "Application/WinPlatform.h"

class FApplication;

// Removes from CommandLine every occurrence, outside double quotes and in any letter case, of each
// value name in Names together with its "=value" and a "--" right before it, so that a value appended
// later is the one GetSwitchValue finds. Portable.
std::wstring RemoveSwitchValues(std::wstring_view CommandLine, std::initializer_list<std::wstring_view> Names);

// The Transient's arguments for the Singleton: the game's line without its own "transientChannel" and
// "clientAppToken" values (an unclosed quote closed), then " --transientChannel=" Channel
// " --clientAppToken=" Token. Portable.
std::wstring ComposeSingletonArguments(std::wstring_view GameLine, std::wstring_view Channel, std::wstring_view Token);
// The same for the analytics proxy, with " --analyticsChannel=" Channel.
std::wstring ComposeProxyArguments(std::wstring_view GameLine, std::wstring_view Channel);

// A token that can travel as one command-line value: not empty, no white space, no double quote.
bool IsUsableClientAppToken(std::wstring_view Token);

class FTransientMode final : public FAppModeObject
{
public:
    // How long one attempt waits for the Singleton to open the channel.
    static constexpr float SingletonWaitSeconds = 10.0f;
    // How long the Transient waits for the completion code once connected: above the Singleton's own
    // give-up (15 relaunches 2 s apart, about 31 s) so that its exit code arrives first.
    static constexpr float CompletionWaitSeconds = 40.0f;
    // How long the exit waits for the analytics proxy to connect.
    static constexpr float ProxyWaitSeconds = 10.0f;
    static constexpr int MaxRetries = 3;

    explicit FTransientMode(FApplication& InApp);
    ~FTransientMode() override;
    void Initialize() override;

    int GetRetryCount() const { return RetryCount; }
    IUserHelperRouter* GetRouter() const { return Router.get(); }

private:
    enum class EState
    {
        Waiting,
        Exiting,
        Exited,
    };

    void CreateRouter();
    void StartSingleton();
    void StartAnalyticsProxy();
    bool Tick(float DeltaSeconds);
    void OnInitComplete(std::int32_t Completion);
    void OnChannelClosed(EIPCError Error);
    // An attempt ended with Code: retried when it says the Singleton never came or was lost.
    void Done(ExitCode Code);
    void Exit(ExitCode Code);

    FApplication& App;
    std::unique_ptr<FAnalyticsIPCPublisher> Relay;
    std::unique_ptr<FForwardingAnalyticsPublisher> Forwarding;
    std::unique_ptr<FUserHelperAnalytics> Recorder;
    bool bProxyConnected = false;
    std::unique_ptr<FUserHelperMessageRouter> Router;
    FProcessHandle Proxy;
    bool bProxyLaunched = false;
    std::uint64_t TickHandle = 0;
    int RetryCount = 0;
    EState State = EState::Waiting;
    ExitCode Code = ExitCode::Success;
    float SingletonWaited = 0;
    float CompletionWaited = 0;
    float ProxyWaited = 0;
};
