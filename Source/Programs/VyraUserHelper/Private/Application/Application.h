#pragma once
// The user helper's application object: owns the platform and system objects, the ticker, the self
// tests and the current mode object, and runs the 32 ms main loop until an exit is requested.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Application/AppMode.h"
#include "Application/AppModes.h"
#include "Application/ExitCode.h"
#include "Application/SystemInfo.h"
#include "Application/Ticker.h"
#include "Application/URIParser.h"
#include "Application/WinPlatform.h"
#include "Application/WinRegistry.h"

class IKVCrashReporter;
class ITestSuite;

struct FApplicationParams
{
    std::wstring CommandLine;
    HINSTANCE Instance = nullptr;
    EAppMode Mode = EAppMode::Default;
    IKVCrashReporter* CrashReporter = nullptr; // not owned
    // Replaces the platform object (tests); null gives the Windows one.
    std::unique_ptr<FWinPlatform> Platform;
};

class FApplication
{
public:
    explicit FApplication(FApplicationParams&& Params);
    virtual ~FApplication();
    FApplication(const FApplication&) = delete;
    FApplication& operator=(const FApplication&) = delete;

    // Ticks every 32 ms until an exit is requested; returns at once if one was requested already.
    virtual ExitCode Run();
    // Ends the run after the current tick with Code; a later request replaces the code.
    virtual void RequestExit(ExitCode Code);
    virtual void SetCloseMutexCallback(std::function<void()> Callback);
    // Calls the close-mutex callback, if one is set.
    virtual void CloseMutex();
    virtual void Initialize();
    virtual void OnTeardown() {}
    // Shows the notification-area icon; choosing its exit command calls Callback. The base class has no
    // icon.
    virtual void ShowTrayIcon(std::function<void()> Callback) { (void)Callback; }

    FTicker& GetTicker() { return Ticker; }
    FWinPlatform& GetPlatform() { return *Platform; }
    FSystemInfo& GetSystemInfo() { return *SystemInfo; }
    const std::wstring& GetCommandLine() const { return CommandLine; }
    EAppMode GetMode() const { return Mode; }
    IKVCrashReporter* GetCrashReporter() const { return CrashReporter; }
    const std::string& GetOsUserId() const { return OsUserId; }
    bool IsExitRequested() const { return bExitRequested; }
    // The mode object Initialize made, or null.
    FAppModeObject* GetCurrentMode() const { return CurrentMode.get(); }
    ExitCode GetExitCode() const { return Code; }

    // Runs the suites in order and logs their failure messages; returns how many failed.
    int RunTestSuites();

    static constexpr int ForwardPolls = 50;
    static constexpr int SingletonLaunchRetries = 15;
    static constexpr float SingletonRetryIntervalSeconds = 2.0f;

protected:
    std::unique_ptr<FWinPlatform> Platform;
    std::unique_ptr<FSystemInfo> SystemInfo;
    FTicker Ticker;
    std::vector<std::unique_ptr<ITestSuite>> TestSuites;
    std::wstring CommandLine;
    EAppMode Mode;
    IKVCrashReporter* CrashReporter;
    std::unique_ptr<FAppModeObject> CurrentMode;
    std::unique_ptr<URIParser> UriParser;
    ExitCode Code = ExitCode::Success;
    bool bExitRequested = false;
    std::function<void()> CloseMutexCallback;
    HINSTANCE Instance;
    std::unique_ptr<FWinRegistry> Registry;
    std::string OsUserId;

private:
    void RegisterUriHandlers();
    void AddTestSuites();
};

class WinSystemTray;

class FWinApplication : public FApplication
{
public:
    explicit FWinApplication(FApplicationParams&& Params);
    ~FWinApplication() override;
    void Initialize() override;
    void OnTeardown() override;
    // One icon per application: the first call creates it, a call after its Exit shows it again, and
    // every call replaces the callback. The thread's window messages are pumped on every tick.
    void ShowTrayIcon(std::function<void()> Callback) override;

private:
    std::unique_ptr<WinSystemTray> Tray;
    std::uint64_t MessagePumpHandle = 0;
};

// Extra self-test suites appended after the four built-in ones; set only by test builds.
using FExtraTestSuitesHook = void (*)(std::vector<std::unique_ptr<ITestSuite>>& Suites);
extern FExtraTestSuitesHook GExtraTestSuitesHook;
