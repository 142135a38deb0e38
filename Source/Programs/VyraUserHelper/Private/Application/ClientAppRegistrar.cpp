/*
 * Tracks Transients from their registration to their acknowledgement. RegisterClientAppToken makes
 * a router through the factory, keeps it in Transients and records the token in Pending before
 * asking the main service. OnAnswer removes the token from Pending and either calls the restart
 * callback or sends the code to each unanswered Transient with that token. A Transient is marked
 * finished when its router delivers the init-complete response or when Housekeeping finds a
 * time-out. Housekeeping runs every tick and is the only place that removes finished entries.
 */
#include "Application/ClientAppRegistrar.h"

#include <algorithm>

#include "Application/Log.h"
#include "Application/Ticker.h"

FClientAppRegistrar::FClientAppRegistrar(FTicker& InTicker, IMainServiceRouter& InRouter, FTransientRouterFactory InFactory)
    : Ticker(InTicker), Router(InRouter), Factory(std::move(InFactory))
{
    // An interval of 0 runs Housekeeping on every tick. It always returns true, so the entry stays
    // until the destructor removes it.
    HousekeepingHandle = Ticker.AddTicker([this](float Delta) { return Housekeeping(Delta); }, 0.0f);
}

FClientAppRegistrar::~FClientAppRegistrar()
{
    if (HousekeepingHandle != 0)
        Ticker.RemoveTicker(HousekeepingHandle);
}

bool FClientAppRegistrar::RegisterClientAppToken(const std::string& Token, const std::string& TransientChannel)
{
    Log(L"Register Client App Token - Start : ", Token);
    // Finished entries still in the list until the next Housekeeping do not count toward the
    // limit.
    std::size_t Active = 0;
    for (const auto& Each : Transients)
        Active += Each->bFinished ? 0 : 1;
    if (Active >= MaxWaitingTransients)
    {
        Log(L"Register Client App Token - refused: ", MaxWaitingTransients, L" Transients are waiting already");
        return false;
    }
    // A finished Transient's channel may be reused before Housekeeping removes it; only a live one
    // blocks the name.
    for (const auto& Each : Transients)
    {
        if (!Each->bFinished && Each->Router->GetChannelName() == TransientChannel)
        {
            Log(L"Register Client App Token - refused: the channel ", TransientChannel, L" is in use");
            return false;
        }
    }
    auto Transient = std::make_unique<FTransient>();
    Transient->Token = Token;
    Transient->Router = Factory(TransientChannel);
    // A null or unconnected router is dropped here, before anything is added or sent, so Pending
    // gets no entry.
    if (!Transient->Router || !Transient->Router->IsRouterConnected())
    {
        Log(L"Register Client App Token - the Transient's channel could not be created: ", TransientChannel);
        return false;
    }
    // The raw pointer stays valid because the heap-held FTransient owns the router that holds this
    // handler, and Housekeeping destroys both together.
    FTransient* const Raw = Transient.get();
    Transient->Router->SetOnInitCompleteResponse([this, Raw](const FServiceInitializationCompleteResponseMsg&) {
        Log(L"Register Client App Token - Transient Response received");
        Raw->bFinished = true;
        if (OnTransientResponse)
        {
            // The callback is copied before the call, so it may replace or clear
            // OnTransientResponse without destroying the function that is running.
            const auto Callback = OnTransientResponse;
            Callback();
        }
    });
    Transients.push_back(std::move(Transient));
    Pending.push_back(Token);
    Router.RegisterClientAppToken(Token, [this](const std::string& Answered, std::int32_t Code) { OnAnswer(Answered, Code); });
    return true;
}

void FClientAppRegistrar::OnAnswer(const std::string& Token, std::int32_t Code)
{
    // All copies of the token leave Pending, so one answer settles every Transient that registered
    // the same token.
    Pending.erase(std::remove(Pending.begin(), Pending.end(), Token), Pending.end());
    // Restart is handled only when a callback is set. The Transients are then sent no code and
    // wait until their time-out.
    if (OnRestartRequested && Code == static_cast<std::int32_t>(ExitCode::Restart.Get()))
    {
        Log(L"Register Client App Token - Main Service Restart");
        const auto Callback = OnRestartRequested;
        Callback();
        return;
    }
    Log(L"Register Client App Token - Main Service Response received");
    for (const auto& Each : Transients)
    {
        // Every waiting Transient with this token gets the code. Answered or finished ones are
        // skipped, so none gets it twice.
        if (!Each->bAnswered && !Each->bFinished && Each->Token == Token)
            Send(*Each, Code);
    }
}

void FClientAppRegistrar::Send(FTransient& Transient, std::int32_t Code)
{
    Transient.Router->ServiceInitializationCompleteMsg(Code);
    Transient.bAnswered = true;
    // Resetting Age starts the acknowledgement time-out from the moment of sending.
    Transient.Age = 0;
}

bool FClientAppRegistrar::SendErrorToTransient(ExitCode Code)
{
    Log(L"Register Client App Token - Sending error to transient :", FormatExitCode(Code.Get()));
    bool bSent = false;
    for (const auto& Each : Transients)
    {
        // Disconnected routers are skipped too; they get nothing and stay until a time-out.
        if (Each->bAnswered || Each->bFinished || !Each->Router->IsRouterConnected())
            continue;
        Send(*Each, static_cast<std::int32_t>(Code.Get()));
        bSent = true;
    }
    return bSent;
}

std::size_t FClientAppRegistrar::NumAwaitingAcknowledgement() const
{
    std::size_t Count = 0;
    for (const auto& Each : Transients)
        Count += Each->bAnswered && !Each->bFinished ? 1 : 0;
    return Count;
}

bool FClientAppRegistrar::Housekeeping(float DeltaSeconds)
{
    // Routers go here, never inside their own handlers.
    for (const auto& Each : Transients)
    {
        Each->Age += DeltaSeconds;
        if (Each->bFinished)
            continue;
        // Example: a Transient answered at age 3 s restarts at 0 and is closed on the first tick
        // past 10 s, while one never answered is closed past 60 s.
        if (Each->bAnswered && Each->Age > AcknowledgementTimeoutSeconds)
        {
            Log(L"Register Client App Token - no acknowledgement for ", Each->Token, L"; its channel is closed");
            Each->bFinished = true;
        }
        else if (!Each->bAnswered && Each->Age > WaitingTimeoutSeconds)
        {
            Log(L"Register Client App Token - no answer for ", Each->Token, L" in time; its channel is closed");
            Each->bFinished = true;
        }
    }
    Transients.erase(std::remove_if(Transients.begin(), Transients.end(),
                                    [](const std::unique_ptr<FTransient>& Each) { return Each->bFinished; }),
                     Transients.end());
    return true;
}
