// A developer-mode Singleton's link for the tray tests, built from the program's own parts: the
// application object with its ticker and message pump, the router and postman to the main service,
// and the command-line forwarding channel. A command line with "--dev" (its own, or one forwarded to
// it) switches the router's developer mode on and shows the tray icon, whose Exit switches it off.
// Ends with 0 when the main service closes the link.
//
// The real Singleton reaches the same calls from its command-line processor; this host lets the tray
// be tested where that processor does not act on "--dev".
#include <windows.h>

#include "Application/Application.h"
#include "Application/CommandLineForwarding.h"
#include "Application/Log.h"
#include "Application/MainServiceLink.h"
#include "Application/StringHelper.h"
#include "VyraIPC/IPCError.h"
#include "VyraIPC/IPCPermissions.h"

namespace
{
    class FDevModeLink final : public ICommandLineHandler
    {
    public:
        FDevModeLink(FWinApplication& InApp, const std::string& OsUserId) : App(InApp)
        {
            FTicker* const Ticker = &App.GetTicker();
            Router = std::make_unique<FMainServiceMessageRouter>(Ticker, &App.GetSystemInfo(), nullptr, OsUserId);
            Postman = std::make_unique<FMainServicePostman>(Ticker, OsUserId, Router->GetChannelName(),
                                                            "Vyra.UserHelper", "1.4.10", "prod");
            Server = std::make_unique<FIPCServer>(Ticker, this, OsUserId);
            Router->SetOnServerClosed([this] {
                Log(L"DevModeTrayHost: The main service closed the link.");
                App.RequestExit(ExitCode::Success);
            });
        }

        void HandleCommandLine(const std::wstring& CommandLine) override
        {
            Log(L"New Command Line Received: ", CommandLine);
            if (!HasSwitch(CommandLine, L"dev", false))
                return;
            Router->SetDevMode(true);
            FMainServiceMessageRouter* const DevRouter = Router.get();
            App.ShowTrayIcon([DevRouter] { DevRouter->SetDevMode(false); });
        }

    private:
        FWinApplication& App;
        std::unique_ptr<FMainServiceMessageRouter> Router;
        std::unique_ptr<FMainServicePostman> Postman;
        std::unique_ptr<FIPCServer> Server;
    };
} // namespace

int WINAPI wWinMain(HINSTANCE Instance, HINSTANCE, PWSTR CommandLine, int)
{
    OpenLogFile();
    const std::wstring Line = CommandLine != nullptr ? CommandLine : L"";
    Log(L"DevModeTrayHost: ran with ", Line);
    FVyraIPCLogging::SetLoggingFunction(&LogIPCLine);
    char UserId[1024] = {};
    SecurityHelpers::GetCurrentProcessUserStringId(UserId, sizeof(UserId));

    ExitCode Code = ExitCode::Success;
    {
        FApplicationParams Params;
        Params.CommandLine = Line;
        Params.Instance = Instance;
        Params.Mode = EAppMode::Singleton;
        FWinApplication App(std::move(Params));
        {
            FDevModeLink Link(App, UserId);
            Link.HandleCommandLine(Line);
            Code = App.Run();
        }
        Log(L"DevModeTrayHost: The link is closed; the application goes.");
    }
    Log(L"Exiting Application - Code: ", FormatExitCode(Code.Get()));
    CloseLogFile();
    return static_cast<int>(Code.Get());
}
