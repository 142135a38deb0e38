#pragma once
// The Singleton's handling of a command line, its own or one forwarded by a later helper start: the
// console, the analytics test event, developer mode and the registration of a Transient's token.

#include <string>

#include "Application/CommandLineForwarding.h"

class FApplication;
class FClientAppRegistrar;
class FUserHelperAnalytics;
class FWinPlatform;
class IMainServiceRouter;

class FCommandLineProcessor final : public ICommandLineHandler
{
public:
    FCommandLineProcessor(FWinPlatform& InPlatform, FClientAppRegistrar& InRegistrar, FUserHelperAnalytics& InRecorder,
                          FApplication& InApp, IMainServiceRouter& InRouter);

    // Registers a token only when both "transientChannel" and "clientAppToken" have a value, and only
    // for a channel name of 32 hexadecimal digits (the names Transients make); anything else is
    // refused with a log line, since any process of the user can forward a line.
    void ProcessCommandLine(const std::wstring& CommandLine);
    void HandleCommandLine(const std::wstring& CommandLine) override { ProcessCommandLine(CommandLine); }

    // The session GUID this Singleton wrote last (developer mode), or empty.
    const std::wstring& GetWrittenSessionGuid() const { return WrittenSessionGuid; }

private:
    FWinPlatform& Platform;
    FClientAppRegistrar& Registrar;
    FUserHelperAnalytics& Recorder;
    FApplication& App;
    IMainServiceRouter& Router;
    std::wstring WrittenSessionGuid;
};
