#include "Application/CommandLineProcessor.h"

#include "Application/Analytics.h"
#include "Application/Application.h"
#include "Application/ClientAppRegistrar.h"
#include "Application/Log.h"
#include "Application/StringHelper.h"
#include "Application/WinPlatform.h"

namespace
{
    std::string ToUtf8(const std::wstring& Text)
    {
        std::string Out;
        for (std::size_t At = 0; At < Text.size(); ++At)
        {
            std::uint32_t Point = Text[At];
            if (Point >= 0xD800 && Point <= 0xDBFF && At + 1 < Text.size() && Text[At + 1] >= 0xDC00 && Text[At + 1] <= 0xDFFF)
                Point = 0x10000 + ((Point - 0xD800) << 10) + (Text[++At] - 0xDC00);
            char Bytes[4];
            const int Count = StringHelper::EncodeCharacterUTF8(Point, Bytes);
            if (Count == 0)
                Out += "\xEF\xBF\xBD";
            else
                Out.append(Bytes, static_cast<std::size_t>(Count));
        }
        return Out;
    }
} // namespace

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
        WrittenSessionGuid = Platform.SetSessionEnvironment();
        Router.SetDevMode(true);
        App.ShowTrayIcon([this] { Router.SetDevMode(false); });
    }
    std::wstring Channel;
    std::wstring Token;
    if (GetSwitchValue(CommandLine, L"transientChannel", Channel, false) &&
        GetSwitchValue(CommandLine, L"clientAppToken", Token, false))
    {
        if (!IsValidChannelName(Channel))
        {
            Log(L"ProcessCommandLine: transientChannel refused (32 hexadecimal digits expected): ", Channel);
            return;
        }
        Log(L"ProcessCommandLine: Register Client App Token");
        Registrar.RegisterClientAppToken(ToUtf8(Token), ToUtf8(Channel));
    }
}
