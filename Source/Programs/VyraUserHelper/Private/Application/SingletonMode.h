#pragma once
// The Singleton: one per user session. It makes sure the main service's Windows service runs, keeps
// the user's link to it, registers the Transients' client app tokens and ends with an exit code that
// says why when the service stops, asks for a restart or never comes up.

#include <cstdint>
#include <memory>
#include <string>

#include "Application/Analytics.h"
#include "Application/AnalyticsIdentity.h"
#include "Application/AnalyticsPublisher.h"
#include "Application/AppModes.h"
#include "Application/ClientAppRegistrar.h"
#include "Application/CommandLineProcessor.h"
#include "Application/ExitCode.h"

class FApplication;
class FCurlHttpRequestFactory;
class FIPCServer;
class FMainServicePostman;
class FMainServiceRouterLink;

class FSingletonMode final : public FAppModeObject
{
public:
    static constexpr float PollSeconds = 0.5f;
    static constexpr float ExitAcknowledgementSeconds = 10.0f;
    // Status queries that fail this many times in a row end the supervision.
    static constexpr int MaxFailedQueries = 5;

    FSingletonMode(FApplication& InApp, int InMaxRetries, float InRetryIntervalSeconds);
    ~FSingletonMode() override;
    void Initialize() override;

    FClientAppRegistrar& GetRegistrar() { return *Registrar; }
    FCommandLineProcessor& GetProcessor() { return *Processor; }
    const std::string& GetMainChannelName() const;
    int GetRetryCount() const { return RetryCount; }
    bool IsExiting() const { return bExiting; }

private:
    bool LaunchMainServiceLogged();
    bool Supervise(float DeltaSeconds);
    void ReconnectIfClosed();
    void RequestExitWithError(ExitCode Code);
    void ExitImmediately(ExitCode Code);
    void Finish(ExitCode Code, const wchar_t* How);

    FApplication& App;
    // The publisher posts through the factory with the identity: they outlive it.
    FAnalyticsIdentity Identity;
    std::unique_ptr<FCurlHttpRequestFactory> Factory;
    std::unique_ptr<FGenericAnalyticsPublisher> Publisher;
    std::unique_ptr<FUserHelperAnalytics> Recorder;
    std::unique_ptr<FIPCServer> Server;
    std::unique_ptr<FMainServiceRouterLink> Link;
    std::unique_ptr<FClientAppRegistrar> Registrar;
    std::unique_ptr<FCommandLineProcessor> Processor;
    int RetryCount = 0;
    int MaxRetries;
    float RetryInterval;
    float Elapsed = 0;
    bool bServiceSeenRunning = false;
    bool bRestartRequested = false;
    bool bTransientAnswered = false;
    bool bExiting = false;
    bool bFinished = false;
    int FailedQueries = 0;
    std::uint32_t LastLaunchError = 0;
    std::uint64_t SupervisionHandle = 0;
    std::uint64_t ExitTimeoutHandle = 0;
};
