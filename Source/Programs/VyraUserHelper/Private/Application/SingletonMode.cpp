/*
 * Runs the per-session Singleton: Initialize launches the main service and builds the link,
 * analytics, registrar, command-line processor and IPC server, processes the command line, then
 * polls the service state on the ticker every PollSeconds. Supervise turns each status query into
 * waiting, reconnecting a closed link, relaunching up to MaxRetries times, or ending with an exit
 * code chosen from restart requests and pending registrations. Ending goes through
 * RequestExitWithError when Transients may still need an error answer, or through ExitImmediately
 * otherwise. Both stop the IPC server and reach Finish, which runs once, clears this Singleton's
 * session values, records analytics and asks the app to exit.
 */
#include "Application/SingletonMode.h"

#include <map>

#include "Application/Application.h"
#include "Application/CommandLineForwarding.h"
#include "Application/HttpRequest.h"
#include "Application/Log.h"
#include "Application/MainServiceLink.h"
#include "Application/StringHelper.h"
#include "Application/UserHelperRouter.h"

// The link to the main service: the postman on the public channel and the router on the private
// one, made anew when the main service closes them (a main service that starts again must be able
// to create its channels, and gets a fresh registration). Tokens not answered yet are sent again on
// the new link.
class FMainServiceRouterLink final : public IMainServiceRouter
{
public:
    // Connects at once, so GetChannelName, SetDevMode and registration can dereference Router from
    // construction on.
    explicit FMainServiceRouterLink(FApplication& InApp) : App(InApp) { Connect(); }

    void Connect()
    {
        // The postman is released before the router whose channel name it was built with; the new
        // router is made first because the new postman takes that name.
        Postman.reset();
        Router.reset();
        Router = std::make_unique<FMainServiceMessageRouter>(&App.GetTicker(), &App.GetSystemInfo(),
                                                             App.GetCrashReporter(), App.GetOsUserId());
        Postman = std::make_unique<FMainServicePostman>(&App.GetTicker(), App.GetOsUserId(), Router->GetChannelName(),
                                                        "Vyra.UserHelper", "1.4.10", "prod");
        // Every token still waiting is registered again on the new router; its stored answer stays
        // in Unanswered, so each answer fires at most once across reconnects.
        for (const auto& [Token, Unused] : Unanswered)
            RegisterOnRouter(Token);
        // A dev mode chosen before a reconnect is reapplied; one never chosen is left to the new
        // router's default.
        if (bDevModeSet)
            Router->SetDevMode(bDevMode);
    }

    // True when the main service has gone from either channel.
    bool IsClosed() const
    {
        // A missing postman, after DropPostman, leaves only the router side able to report the
        // service closed.
        return (Postman && Postman->GetLastError() == EIPCError::ServerClosed) ||
               (Router && Router->GetLastError() == EIPCError::ServerClosed);
    }

    void DropPostman() { Postman.reset(); }

    const std::string& GetChannelName() const override { return Router->GetChannelName(); }

    void RegisterClientAppToken(const std::string& Token, FAnswer Answer) override
    {
        // A repeated token keeps its first answer and the new Answer is dropped, but the token is
        // still sent to the router again.
        const bool bKnown = Unanswered.count(Token) != 0;
        if (!bKnown)
            Unanswered.emplace(Token, std::move(Answer));
        RegisterOnRouter(Token);
    }

    void SetDevMode(bool bEnabled) override
    {
        bDevMode = bEnabled;
        bDevModeSet = true;
        Router->SetDevMode(bEnabled);
    }

private:
    void RegisterOnRouter(const std::string& Token)
    {
        // The callback captures this, which holds because the link owns the router. Answers for
        // tokens no longer in Unanswered, whether already answered or registered twice, are
        // ignored.
        Router->RegisterClientAppToken(Token, [this](const FClientApplicationRegistrationResponseMsg& Message) {
            const std::string Answered = Message.GetClientAppToken();
            const auto Found = Unanswered.find(Answered);
            if (Found == Unanswered.end())
                return;
            // The answer is moved out and its entry erased before it is called, so an Answer that
            // registers the same token again starts a fresh entry.
            const FAnswer Answer = std::move(Found->second);
            Unanswered.erase(Found);
            Log(L"Singleton Mode: Client token answered - Id: ", Answered, L" - InitializationCompleteCode: ",
                Message.GetInitializationCompleteCode());
            if (Answer)
                Answer(Answered, Message.GetInitializationCompleteCode());
        });
    }

    FApplication& App;
    std::unique_ptr<FMainServiceMessageRouter> Router;
    std::unique_ptr<FMainServicePostman> Postman;
    // Tokens sent but not answered yet, each with the callback for its answer; kept across
    // Connect.
    std::map<std::string, FAnswer> Unanswered;
    bool bDevMode = false;
    // Set by SetDevMode, so Connect only reapplies a value that was actually chosen.
    bool bDevModeSet = false;
};

FSingletonMode::FSingletonMode(FApplication& InApp, int InMaxRetries, float InRetryIntervalSeconds)
    : App(InApp), MaxRetries(InMaxRetries), RetryInterval(InRetryIntervalSeconds)
{
}

FSingletonMode::~FSingletonMode()
{
    // The tickers capture this, so they are removed before any member goes; a handle of 0 means
    // that ticker already ended.
    if (SupervisionHandle != 0)
        App.GetTicker().RemoveTicker(SupervisionHandle);
    if (ExitTimeoutHandle != 0)
        App.GetTicker().RemoveTicker(ExitTimeoutHandle);
    // The processor and the registrar use the link: they go first.
    Server.reset();
    Processor.reset();
    Registrar.reset();
    Link.reset();
    // The recorder writes into the publisher, which posts what is still queued (bounded) as it goes.
    Recorder.reset();
    Publisher.reset();
}

const std::string& FSingletonMode::GetMainChannelName() const { return Link->GetChannelName(); }

bool FSingletonMode::LaunchMainServiceLogged()
{
    Log(L"Singleton Mode: Launching Vyra");
    // LastLaunchError is kept for the analytics record that follows each launch.
    const bool bLaunched = App.GetPlatform().LaunchMainService(App.GetCommandLine(), LastLaunchError);
    if (bLaunched)
        Log(L"Singleton Mode: Vyra was launched or already running.");
    else
        Log(L"Singleton Mode: Launch of Vyra Main Service Failed, Error Code: ", LastLaunchError);
    return bLaunched;
}

void FSingletonMode::Initialize()
{
    Log(L"Singleton Mode: Initialize");
    // The link retries every tick while the main service is away: its IPC lines are limited.
    FVyraIPCLogging::SetLoggingFunction(&LogIPCLineLimited);
    FWinPlatform& Platform = App.GetPlatform();
    // Called with no session id here, unlike Finish, which passes only the id this Singleton
    // wrote.
    Platform.ClearSessionEnvironment();
    const bool bLaunched = LaunchMainServiceLogged();

    // The link connects in its constructor, before the registrar and processor that take it by
    // reference.
    Link = std::make_unique<FMainServiceRouterLink>(App);
    const FAnalyticsConfig Config = FAnalyticsConfig::FromCommandLine(App.GetCommandLine());
    Factory = std::make_unique<FCurlHttpRequestFactory>();
    Publisher = std::make_unique<FGenericAnalyticsPublisher>(Factory.get(), &Identity, &App.GetSystemInfo(),
                                                             &App.GetTicker(), AnalyticsAppVersion, AnalyticsAppID,
                                                             "Singleton", Config.AppEnvironment, Config.Host);
    Recorder = std::make_unique<FUserHelperAnalytics>(Publisher.get());
    FTicker* const Ticker = &App.GetTicker();
    FSystemInfo* const SystemInfo = &App.GetSystemInfo();
    // Each Transient channel gets its own user helper router, made from the ticker and system info
    // pointers captured by value.
    Registrar = std::make_unique<FClientAppRegistrar>(App.GetTicker(), *Link, [Ticker, SystemInfo](const std::string& Channel) {
        return std::unique_ptr<IUserHelperRouter>(new FUserHelperMessageRouter(Ticker, SystemInfo, false, Channel));
    });
    Processor = std::make_unique<FCommandLineProcessor>(Platform, *Registrar, *Recorder, App, *Link);
    Server = std::make_unique<FIPCServer>(Ticker, Processor.get(), App.GetOsUserId());

    if (HasSwitch(App.GetCommandLine(), L"forceCrash", false))
    {
        Log(L"Singleton Mode: Force crash");
        ForceCrash();
    }
    // A restart request only sets a flag; Supervise acts on it once the service is seen stopped.
    Registrar->SetOnRestartRequested([this] {
        Log(L"Singleton Mode: Main Service Restart Requested.");
        bRestartRequested = true;
    });
    // Lets Supervise choose Restart over the unanswered exit code; RequestExitWithError replaces
    // this callback.
    Registrar->SetOnTransientResponse([this] { bTransientAnswered = true; });

    Recorder->RecordSessionStart(SystemInfo->GetPlatformName());
    Recorder->RecordStartup();
    // The first launch is recorded as retry 0.
    Recorder->RecordMainServiceStartup(bLaunched, 0, LastLaunchError, LexToString(Platform.GetMainServiceState()));

    Processor->ProcessCommandLine(App.GetCommandLine());
    // Supervision starts only after the command line is processed; every path where Supervise
    // returns false zeroes this handle first.
    SupervisionHandle = App.GetTicker().AddTicker([this](float Delta) { return Supervise(Delta); }, PollSeconds);
}

void FSingletonMode::ReconnectIfClosed()
{
    // Once an exit has begun, a closed link is left closed.
    if (bExiting || !Link->IsClosed())
        return;
    Log(L"Singleton Mode: the main service closed its channels; connecting anew.");
    Link->Connect();
}

bool FSingletonMode::Supervise(float DeltaSeconds)
{
    // Elapsed counts time since the last launch attempt and is reset only when a retry launches.
    Elapsed += DeltaSeconds;
    std::uint32_t QueryError = 0;
    const EServiceQuery Query = App.GetPlatform().QueryMainService(QueryError);
    if (Query == EServiceQuery::Failed)
    {
        // With MaxFailedQueries 5, four failures in a row are waited out and the fifth falls
        // through, where it is taken as Stopped.
        ++FailedQueries;
        Log(L"Singleton Mode: the service manager could not be asked (error ", QueryError, L"), ", FailedQueries, L"/",
            MaxFailedQueries);
        if (FailedQueries < MaxFailedQueries)
            return true;
        Log(L"Singleton Mode: giving up on the service manager; taking the service as stopped.");
    }
    else
    {
        FailedQueries = 0;
    }
    if (Query == EServiceQuery::Running)
    {
        if (!bServiceSeenRunning)
        {
            Log(L"Singleton Mode: Vyra Service detected as running.");
            bServiceSeenRunning = true;
        }
        // Reconnecting is only tried while the service runs, so a restarted service is joined on
        // its first running poll.
        ReconnectIfClosed();
        return true;
    }
    const bool bStopped = Query == EServiceQuery::Stopped || Query == EServiceQuery::Failed;
    // A requested restart wins over every other outcome once the service is stopped, whether or
    // not it was ever seen running.
    if (bStopped && bRestartRequested)
    {
        Log(L"Singleton Mode: Vyra Service restarting.");
        SupervisionHandle = 0;
        RequestExitWithError(ExitCode::Restart);
        return false;
    }
    if (bServiceSeenRunning)
    {
        // Stopping, paused or continuing states keep waiting; only a stopped service ends
        // supervision here.
        if (!bStopped)
            return true; // stopping, paused or continuing: not gone yet
        Log(L"Singleton Mode: Vyra Service stopped running.");
        SupervisionHandle = 0;
        // Pending registrations with some Transient already answered end in Restart, pending ones
        // with none answered end with the unanswered code, and none pending is a success.
        if (Registrar->HasPendingRegistrations() && bTransientAnswered)
        {
            RequestExitWithError(ExitCode::Restart);
            Log(L"Singleton Mode: unable to register client token due to main service closing. Requesting restart.");
        }
        else if (Registrar->HasPendingRegistrations())
        {
            RequestExitWithError(ExitCode(ExitCodes::SingletonServiceStoppedUnanswered));
            Log(L"Singleton Mode: Vyra Service timed out waiting for reponse, exiting user helper singleton.");
        }
        else
        {
            ExitImmediately(ExitCode::Success);
            Log(L"Singleton Mode: Vyra Exit Success.");
        }
        return false;
    }
    // Example: with MaxRetries 3 and an interval of 10, a service that never runs is relaunched
    // each time Elapsed passes 10 s; the poll after the third relaunch gives up without waiting
    // another interval.
    if (RetryCount < MaxRetries)
    {
        if (Elapsed > RetryInterval)
        {
            Log(L"Singleton Mode: Vyra service still not running after ", RetryCount, L" retries. Retrying launch...");
            Elapsed = 0;
            ++RetryCount;
            const bool bLaunched = LaunchMainServiceLogged();
            Recorder->RecordMainServiceStartup(bLaunched, RetryCount, LastLaunchError,
                                               LexToString(App.GetPlatform().GetMainServiceState()));
        }
        return true;
    }
    Log(L"Singleton Mode: Vyra service still not running after ", RetryCount,
        L" retries. Giving up and exiting user helper singleton.");
    SupervisionHandle = 0;
    const ExitCode GiveUp(ExitCodes::SingletonServiceNeverRan);
    // Waiting Transients get the give-up code sent first; otherwise the app exits at once.
    if (Registrar->HasPendingRegistrations())
        RequestExitWithError(GiveUp);
    else
        ExitImmediately(GiveUp);
    return false;
}

void FSingletonMode::ExitImmediately(ExitCode Code)
{
    bExiting = true;
    Server.reset();
    // Finish gets no log prefix here, so it writes no exit line.
    Finish(Code, nullptr);
}

void FSingletonMode::RequestExitWithError(ExitCode Code)
{
    bExiting = true;
    // No new command lines: a later helper start must reach the next Singleton, not this one.
    Server.reset();
    if (Code == ExitCode::Restart)
    {
        // For a restart the postman is dropped and the app mutex closed before any wait on
        // Transients.
        Link->DropPostman();
        App.CloseMutex();
    }
    Log(L"Singleton Mode: Request Exit With Error: ", FormatExitCode(Code.Get()));
    // From now on a Transient's response finishes the exit as soon as none is still awaiting
    // acknowledgement.
    Registrar->SetOnTransientResponse([this, Code] {
        bTransientAnswered = true;
        if (Registrar->NumAwaitingAcknowledgement() == 0)
            Finish(Code, L"Request Exit From Response - Exit Code: ");
    });
    // When the error reached some Transient, the exit waits for responses for at most
    // ExitAcknowledgementSeconds (10 s); whichever path comes second is a no-op through bFinished.
    if (Registrar->SendErrorToTransient(Code))
    {
        ExitTimeoutHandle = App.GetTicker().AddTicker(
            [this, Code](float) {
                // Cleared first so the destructor does not remove a ticker that ends by returning
                // false.
                ExitTimeoutHandle = 0;
                Finish(Code, L"Request Exit Timeout - Exit Code: ");
                return false;
            },
            ExitAcknowledgementSeconds);
        return;
    }
    Finish(Code, L"Request Exit Immediate - Exit Code: ");
}

void FSingletonMode::Finish(ExitCode Code, const wchar_t* How)
{
    // Stops the later of the response and timeout paths, and any other repeat exit.
    if (bFinished)
        return;
    bFinished = true;
    if (How != nullptr)
        Log(How, FormatExitCode(Code.Get()));
    // Only values this Singleton wrote: a newer Singleton's stay.
    if (!Processor->GetWrittenSessionGuid().empty())
        App.GetPlatform().ClearSessionEnvironment(Processor->GetWrittenSessionGuid());
    // Exit and session end are recorded before the app is asked to exit.
    Recorder->RecordExit(Code.Get());
    Recorder->RecordSessionEnd();
    App.RequestExit(Code);
}

std::unique_ptr<FAppModeObject> CreateSingletonMode(FApplication& App, int LaunchRetries, float RetryIntervalSeconds)
{
    // LaunchRetries becomes MaxRetries, and RetryIntervalSeconds the seconds between relaunches.
    return std::make_unique<FSingletonMode>(App, LaunchRetries, RetryIntervalSeconds);
}
