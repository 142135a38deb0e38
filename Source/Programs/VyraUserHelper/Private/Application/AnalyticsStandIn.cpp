#include "Application/AnalyticsStandIn.h"

#include "Application/Log.h"

void FUserHelperAnalytics::RecordTestEvent() { Log(L"Analytics (", AppMode, L"): TestEvent"); }
void FUserHelperAnalytics::RecordSessionStart(const std::wstring& Platform)
{
    Log(L"Analytics (", AppMode, L"): SessionStart Platform=", Platform);
}
void FUserHelperAnalytics::RecordSessionEnd() { Log(L"Analytics (", AppMode, L"): SessionEnd"); }
void FUserHelperAnalytics::RecordStartup() { Log(L"Analytics (", AppMode, L"): UserHelper.Startup"); }
void FUserHelperAnalytics::RecordMainServiceStartup(bool bSuccess, std::int32_t RetryCount, std::uint32_t ErrorCode,
                                                    const std::wstring& ServiceState)
{
    Log(L"Analytics (", AppMode, L"): UserHelper.MainServiceStartup Success=", bSuccess ? 1 : 0,
        L" RetryCount=", RetryCount, L" MainServiceStartupErrorCode=", ErrorCode, L" VyraServiceState=", ServiceState);
}
void FUserHelperAnalytics::RecordRetry(std::uint32_t Code)
{
    Log(L"Analytics (", AppMode, L"): UserHelper.Retry ExitCode=", FormatExitCode(Code));
}
void FUserHelperAnalytics::RecordSingletonLaunchFailure(std::uint32_t Code)
{
    Log(L"Analytics (", AppMode, L"): UserHelper.SingletonLaunchFailure ExitCode=", FormatExitCode(Code));
}
void FUserHelperAnalytics::RecordExit(std::uint32_t Code)
{
    Log(L"Analytics (", AppMode, L"): UserHelper.Exit ExitCode=", FormatExitCode(Code));
}
