/*
 * Acts on one command line at a time, whether it is the Singleton's own line or one forwarded to
 * it. Each switch found triggers its own action, in a fixed order, so a single line can open the
 * console, record the test event, enter developer mode and register a token.
 */
#include "Application/CommandLineProcessor.h"

#include "Application/Analytics.h"
#include "Application/Application.h"
#include "Application/ClientAppRegistrar.h"
#include "Application/Log.h"
#include "Application/StringHelper.h"
#include "Application/WinPlatform.h"

FCommandLineProcessor::FCommandLineProcessor(FWinPlatform& InPlatform, FClientAppRegistrar& InRegistrar,
                                             FUserHelperAnalytics& InRecorder, FApplication& InApp,
                                             IMainServiceRouter& InRouter)
    : Platform(InPlatform), Registrar(InRegistrar), Recorder(InRecorder), App(InApp), Router(InRouter)
{
}

void FCommandLineProcessor::ProcessCommandLine(const std::wstring& CommandLine)
{
    Log(L"New Command Line Received: ", CommandLine);
    if (HasSwitch(CommandLine, L"log", false))
    {
        Log(L"ProcessCommandLine: Creating Console");
        Platform.CreateConsole();
    }
    if (HasSwitch(CommandLine, L"analyticTest", false))
    {
        Log(L"ProcessCommandLine: Running Analytics Test");
        Recorder.RecordTestEvent();
    }
    if (HasSwitch(CommandLine, L"dev", false))
    {
        // The returned GUID is kept for GetWrittenSessionGuid; the callback given to the tray icon
        // captures this, so the processor must outlive the icon.
        WrittenSessionGuid = Platform.SetSessionEnvironment();
        Router.SetDevMode(true);
        App.ShowTrayIcon([this] { Router.SetDevMode(false); });
    }
    std::wstring Channel;
    std::wstring Token;
    // Both values must be present; with only one of them, nothing is registered and nothing is
    // logged.
    if (GetSwitchValue(CommandLine, L"transientChannel", Channel, false) &&
        GetSwitchValue(CommandLine, L"clientAppToken", Token, false))
    {
        if (!IsValidChannelName(Channel))
        {
            Log(L"ProcessCommandLine: transientChannel refused (32 hexadecimal digits expected): ", Channel);
            // Returning here skips only the registration; the console, test event and developer
            // mode above have already been handled.
            return;
        }
        Log(L"ProcessCommandLine: Register Client App Token");
        Registrar.RegisterClientAppToken(StringHelper::Utf16ToUtf8(Token), StringHelper::Utf16ToUtf8(Channel));
    }
}
