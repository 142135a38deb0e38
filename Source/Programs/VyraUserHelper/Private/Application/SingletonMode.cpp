// The Singleton: the user's link to the main service. It opens the router's private channel and the
// postman's public one, serves the command-line forwarding channel and registers the client app token
// of its own and of every forwarded command line.
//
// Supervising the main service's Windows service (starting it, polling it, relaunching it) is not part
// of this build: the main service must be started by other means, and the Singleton ends when the
// main service closes the private channel.
#include "Application/AppModes.h"

#include "Application/Application.h"
#include "Application/CommandLineForwarding.h"
#include "Application/Log.h"
#include "Application/MainServiceLink.h"
#include "Application/StringHelper.h"

namespace
{
    std::string ToUtf8(const std::wstring& Text)
    {
        if (Text.empty())
            return {};
        const int Size = ::WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0,
                                               nullptr, nullptr);
        std::string Out(static_cast<std::size_t>(Size > 0 ? Size : 0), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), Out.data(), Size, nullptr, nullptr);
        return Out;
    }

    class FSingletonMode final : public FAppModeObject, public ICommandLineHandler
    {
    public:
        explicit FSingletonMode(FApplication& InApp) : App(InApp) {}

        void Initialize() override
        {
            Log(L"Singleton Mode: Initialize");
            Log(L"Singleton Mode: Supervision of the main service is not available in this build; the main "
                L"service must be running already.");
            // The link retries every tick while the main service is away: its IPC lines are limited.
            FVyraIPCLogging::SetLoggingFunction(&LogIPCLineLimited);
            FTicker* const Ticker = &App.GetTicker();
            Router = std::make_unique<FMainServiceMessageRouter>(Ticker, &App.GetSystemInfo(), App.GetCrashReporter(),
                                                                 App.GetOsUserId());
            Postman = std::make_unique<FMainServicePostman>(Ticker, App.GetOsUserId(), Router->GetChannelName(),
                                                            "Vyra.UserHelper", "1.4.10", "prod");
            Server = std::make_unique<FIPCServer>(Ticker, this, App.GetOsUserId());
            if (HasSwitch(App.GetCommandLine(), L"forceCrash", false))
            {
                Log(L"Singleton Mode: Force crash");
                ForceCrash();
            }
            Router->SetOnServerClosed([this] {
                Log(L"Singleton Mode: The main service closed the link.");
                App.RequestExit(ExitCode::Success);
            });
            HandleCommandLine(App.GetCommandLine());
        }

        // Registers the line's client app token with the main service and logs the answer. Telling a
        // waiting Transient the answer is not part of this build.
        void HandleCommandLine(const std::wstring& CommandLine) override
        {
            std::wstring Token;
            if (!GetSwitchValue(CommandLine, L"clientAppToken", Token, false))
                return;
            std::wstring Channel;
            if (GetSwitchValue(CommandLine, L"transientChannel", Channel, false))
                Log(L"Singleton Mode: Reporting to the Transient's channel is not available in this build.");
            const std::string TokenText = ToUtf8(Token);
            Router->RegisterClientAppToken(TokenText, [TokenText](const FClientApplicationRegistrationResponseMsg& Response) {
                Log(L"Singleton Mode: Client token answered - Id: ", TokenText,
                    L" - InitializationCompleteCode: ", Response.GetInitializationCompleteCode());
            });
        }

    private:
        FApplication& App;
        std::unique_ptr<FMainServiceMessageRouter> Router;
        std::unique_ptr<FMainServicePostman> Postman;
        std::unique_ptr<FIPCServer> Server;
    };
} // namespace

std::unique_ptr<FAppModeObject> CreateSingletonMode(FApplication& App, int, float)
{
    return std::make_unique<FSingletonMode>(App);
}
