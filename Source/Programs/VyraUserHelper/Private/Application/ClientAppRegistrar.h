#pragma once
// The Singleton's registrar: for each Transient that asks, it creates the Transient's channel,
// registers the client app token with the main service and sends the main service's answer back to
// the Transients that registered that token. Several Transients may wait at once; each has its own
// router, kept until it acknowledges or a time-out.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Application/ExitCode.h"
#include "Application/UserHelperRouter.h"

class FTicker;

// What the registrar needs of the link to the main service.
class IMainServiceRouter
{
public:
    using FAnswer = std::function<void(const std::string& Token, std::int32_t Code)>;
    virtual ~IMainServiceRouter() = default;
    virtual const std::string& GetChannelName() const = 0;
    // Sends the token now or when connected; Answer gets the main service's completion code.
    virtual void RegisterClientAppToken(const std::string& Token, FAnswer Answer) = 0;
    virtual void SetDevMode(bool bEnabled) = 0;
};

// Makes the creator side of a Transient's channel.
using FTransientRouterFactory = std::function<std::unique_ptr<IUserHelperRouter>(const std::string& Channel)>;

class FClientAppRegistrar
{
public:
    // At most this many Transients wait at once; one more is refused with a log line.
    static constexpr std::size_t MaxWaitingTransients = 64;
    // A Transient that was sent its code and does not acknowledge is dropped after this long.
    static constexpr float AcknowledgementTimeoutSeconds = 10.0f;
    // A Transient still waiting for the main service after this long has given up itself.
    static constexpr float WaitingTimeoutSeconds = 60.0f;

    FClientAppRegistrar(FTicker& InTicker, IMainServiceRouter& InRouter, FTransientRouterFactory InFactory);
    virtual ~FClientAppRegistrar();

    // Creates the Transient's channel and, when that worked, registers Token. False when nothing was
    // registered (channel not created, or too many Transients waiting).
    virtual bool RegisterClientAppToken(const std::string& Token, const std::string& TransientChannel);
    // Sends Code whole to every Transient still waiting for its answer; true when at least one got it.
    virtual bool SendErrorToTransient(ExitCode Code);
    virtual void SetOnTransientResponse(std::function<void()> Callback) { OnTransientResponse = std::move(Callback); }
    virtual void ClearOnTransientResponse() { OnTransientResponse = nullptr; }
    virtual void SetOnRestartRequested(std::function<void()> Callback) { OnRestartRequested = std::move(Callback); }
    virtual bool HasPendingRegistrations() const { return !Pending.empty(); }

    // Transients that were sent a code and have not acknowledged yet.
    std::size_t NumAwaitingAcknowledgement() const;
    std::size_t NumTransients() const { return Transients.size(); }

private:
    struct FTransient
    {
        std::string Token;
        std::unique_ptr<IUserHelperRouter> Router;
        bool bAnswered = false;
        bool bFinished = false;
        float Age = 0; // since registration, or since the answer once answered
    };

    void OnAnswer(const std::string& Token, std::int32_t Code);
    void Send(FTransient& Transient, std::int32_t Code);
    bool Housekeeping(float DeltaSeconds);

    FTicker& Ticker;
    IMainServiceRouter& Router;
    FTransientRouterFactory Factory;
    std::vector<std::unique_ptr<FTransient>> Transients;
    std::vector<std::string> Pending;
    std::function<void()> OnTransientResponse;
    std::function<void()> OnRestartRequested;
    std::uint64_t HousekeepingHandle = 0;
};
