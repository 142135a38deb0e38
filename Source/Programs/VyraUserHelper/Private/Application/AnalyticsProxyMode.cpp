// The analytics proxy: started by a Transient with the name of its relay channel, it subscribes to
// that channel, records every relayed event on a publisher of its own (AppMode "Transient") besides
// its own life-cycle events (AppMode "AnalyticsProxy"), and ends when the Transient's side closes.
// Destroying the mode posts what is still queued.
#include "Application/AppModes.h"

#include "Application/AnalyticsIdentity.h"
#include "Application/AnalyticsPublisher.h"
#include "Application/AnalyticsRelay.h"
#include "Application/Application.h"
#include "Application/HttpRequest.h"
#include "Application/Log.h"
#include "Application/StringHelper.h"

namespace
{
    // A proxy whose Transient never answers its hello gives up after this long.
    constexpr float SubscribeTimeoutSeconds = 10.0f;
    // How often Watch checks for the subscription: at 0.5 s steps, the twentieth check reaches the
    // 10 s time-out.
    constexpr float WatchSeconds = 0.5f;

    // Owns both publishers, the recorder and the subscriber. Finish runs once only, because
    // OnClosed and Watch can each end the mode.
    class FAnalyticsProxyMode final : public FAppModeObject
    {
    public:
        explicit FAnalyticsProxyMode(FApplication& InApp) : App(InApp), Ticker(&InApp.GetTicker()) {}

        // Only the watch ticker is removed by hand. Members are then destroyed in reverse order,
        // so the subscriber goes first and the publishers, which post what they still hold, go
        // before the factory and identity they use.
        ~FAnalyticsProxyMode() override
        {
            if (WatchHandle) Ticker->RemoveTicker(WatchHandle);
        }

        void Initialize() override
        {
            Log(L"Analytics Proxy Mode: Initialize");
            if (HasSwitch(App.GetCommandLine(), L"forceCrash", false))
            {
                Log(L"Analytics Proxy Mode: Force crash");
                ForceCrash();
            }
            // The subscriber retries its open every 0.05 s: its IPC lines are limited.
            FVyraIPCLogging::SetLoggingFunction(&LogIPCLineLimited);

            // Config must be read before MakePublisher copies its environment and host, and
            // Factory must exist before either publisher is made.
            Config = FAnalyticsConfig::FromCommandLine(App.GetCommandLine());
            Factory = std::make_unique<FCurlHttpRequestFactory>();
            OwnPublisher = MakePublisher("AnalyticsProxy");
            Recorder = std::make_unique<FUserHelperAnalytics>(OwnPublisher.get());
            RelayPublisher = MakePublisher("Transient");

            // Session start and startup are recorded before the channel is checked, so a missing
            // channel still yields a start, an exit and an end on the proxy's own publisher.
            Recorder->RecordSessionStart(App.GetSystemInfo().GetPlatformName());
            Recorder->RecordStartup();

            std::wstring Channel;
            if (!GetSwitchValue(App.GetCommandLine(), L"--analyticsChannel", Channel, false))
            {
                Log(L"Analytics Proxy Mode: Analytics communication channel is not specified in the command line "
                    L"arguments");
                Finish(ExitCode::Error(ExitCode::KindError, ExitCodes::SourceAnalyticsProxy, 0, 0));
                return;
            }
            // OnEvent handles each relayed message, the second callback only logs the
            // confirmation, and OnClosed ends the mode.
            Subscriber = std::make_unique<FAnalyticsIPCSubscriber>(
                Ticker, &App.GetPlatform(), AnalyticsUtf8(Channel),
                [this](const FAnalyticsEventMsg& Message) { OnEvent(Message); },
                [] { Log(L"Analytics Proxy Mode - Analytics Subscribe confirmed"); },
                [this](EIPCError Error) { OnClosed(Error); });
            Subscriber->Subscribe();
            // Runs every 0.5 s until the subscription is confirmed or the mode has finished.
            WatchHandle = Ticker->AddTicker([this](float DeltaSeconds) { return Watch(DeltaSeconds); }, WatchSeconds);
        }

    private:
        std::unique_ptr<FGenericAnalyticsPublisher> MakePublisher(const char* AppMode)
        {
            return std::make_unique<FGenericAnalyticsPublisher>(Factory.get(), &Identity, &App.GetSystemInfo(), Ticker,
                                                                AnalyticsAppVersion, AnalyticsAppID, AppMode,
                                                                Config.AppEnvironment,
                                                                Config.Host);
        }

        // A null JSON pointer is read as empty text, which FromJson turns into an empty event, so
        // it is skipped like an event with no usable member.
        void OnEvent(const FAnalyticsEventMsg& Message)
        {
            const char* Json = Message.GetEventJSON();
            FAnalyticsEvent Event = FAnalyticsAttribute::FromJson(Json ? Json : "");
            if (Event.empty())
            {
                Log(L"Analytics Proxy Mode: A relayed event without attributes was skipped");
                return;
            }
            // The relay publisher appends AppMode "Transient" itself; FromJson has already dropped
            // any AppMode or DateOffset the sender put in.
            RelayPublisher->RecordEvent(Event);
        }

        void OnClosed(EIPCError Error)
        {
            // ServerClosed is the Transient's normal end and exits with success; any other error
            // becomes the last field of an error exit code.
            if (Error == EIPCError::ServerClosed)
            {
                Log(L"Analytics Proxy Mode: Analytics Publisher closed");
                Finish(ExitCode::Success);
                return;
            }
            Log(L"Analytics Proxy Mode: Analytics Publisher communication channel prematurely closed with Error: ",
                static_cast<std::uint32_t>(Error));
            Finish(ExitCode::Error(ExitCode::KindError, ExitCodes::SourceAnalyticsProxy, 1, static_cast<std::uint32_t>(Error)));
        }

        // Ends the proxy when its Transient has not answered within the time-out.
        bool Watch(float DeltaSeconds)
        {
            // Clearing WatchHandle before returning false means the destructor will not call
            // RemoveTicker for this ticker.
            if (bFinished || (Subscriber && Subscriber->IsSubscribed()))
            {
                WatchHandle = 0;
                return false;
            }
            // Only time spent without a subscription counts toward the time-out.
            Elapsed += DeltaSeconds;
            if (Elapsed < SubscribeTimeoutSeconds) return true;
            const EIPCError Error = Subscriber ? Subscriber->GetLastError() : EIPCError::Unknown;
            Log(L"Analytics Proxy Mode: No answer on the analytics channel within ", SubscribeTimeoutSeconds,
                L" s (last error ", LexToString(Error), L")");
            WatchHandle = 0;
            Finish(ExitCode::Error(ExitCode::KindError, ExitCodes::SourceAnalyticsProxy, 1, static_cast<std::uint32_t>(Error)));
            return false;
        }

        void Finish(ExitCode Code)
        {
            // Only the first call records and requests exit, so a close that arrives after the
            // time-out, or the reverse, does not record a second exit.
            if (bFinished) return;
            bFinished = true;
            // Exit and session end are queued like any other event and are posted by a later flush
            // or by the publisher's destructor.
            Recorder->RecordExit(Code.Get());
            Recorder->RecordSessionEnd();
            App.RequestExit(Code);
        }

        FApplication& App;
        FTicker* Ticker;
        FAnalyticsConfig Config;
        FAnalyticsIdentity Identity;
        std::unique_ptr<FCurlHttpRequestFactory> Factory;
        // Each publisher draws its own session GUID, so the proxy's life-cycle events and the
        // relayed events arrive under different SessionIDs.
        std::unique_ptr<FGenericAnalyticsPublisher> OwnPublisher;
        std::unique_ptr<FUserHelperAnalytics> Recorder;
        std::unique_ptr<FGenericAnalyticsPublisher> RelayPublisher;
        std::unique_ptr<FAnalyticsIPCSubscriber> Subscriber;
        // Nonzero only while Watch is registered.
        std::uint64_t WatchHandle = 0;
        float Elapsed = 0.0f;
        bool bFinished = false;
    };
} // namespace

std::unique_ptr<FAppModeObject> CreateAnalyticsProxyMode(FApplication& App)
{
    return std::make_unique<FAnalyticsProxyMode>(App);
}
