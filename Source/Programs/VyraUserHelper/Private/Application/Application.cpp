/*
 * Builds the user helper's application. The constructor sets up the registry, system info and
 * platform objects and registers the URI handler. Initialize then either runs the self tests or
 * creates the mode object for the chosen mode. Run ticks the ticker after each 32 ms sleep until
 * RequestExit sets the flag. Modes without an object request an exit inside Initialize, so for
 * them Run returns at once. FWinApplication adds the Teardown step that removes the URI scheme.
 */
#include "Application/Application.h"

#include <chrono>
#include <thread>

#include "Application/BuildVersion.h"
#include "Application/Log.h"
#include "Application/StringHelper.h"
#include "Application/URIHandlerRegistration.h"
#include "Test/TestSuite.h"
#include "VyraIPC/IPCError.h"
#include "VyraIPC/IPCPermissions.h"

// Null unless a test build sets it; AddTestSuites calls it after the built-in suites.
FExtraTestSuitesHook GExtraTestSuitesHook = nullptr;

namespace
{
    double MonotonicSeconds()
    {
        LARGE_INTEGER Frequency{};
        LARGE_INTEGER Counter{};
        ::QueryPerformanceFrequency(&Frequency);
        ::QueryPerformanceCounter(&Counter);
        // Counter divided by frequency gives seconds since an arbitrary start, so only differences
        // between two calls are meaningful.
        return static_cast<double>(Counter.QuadPart) / static_cast<double>(Frequency.QuadPart);
    }
} // namespace

FApplication::FApplication(FApplicationParams&& Params)
    : CommandLine(std::move(Params.CommandLine)),
      Mode(Params.Mode),
      CrashReporter(Params.CrashReporter),
      Instance(Params.Instance)
{
    Log(L"--------- Initializing Vyra User Helper ---------");
    // The log function is set before Registry is created, so anything the registry logs from then
    // on reaches the log.
    SetRegistryLogFunction([](const std::wstring& Line) { LogLine(Line); });
    Registry = std::make_unique<FWinRegistry>();
    SystemInfo = std::make_unique<FSystemInfo>();
    Platform = Params.Platform ? std::move(Params.Platform) : std::make_unique<FWinPlatform>();
    // This is a substring search, so any argument containing "--log" opens the console.
    if (CommandLine.find(L"--log") != std::wstring::npos)
        Platform->CreateConsole();
    RegisterUriHandlers();
}

FApplication::~FApplication()
{
    // The mode object may still use the ticker and the platform while it goes.
    CurrentMode.reset();
}

void FApplication::RegisterUriHandlers()
{
    const std::wstring ExecutablePath = Platform->GetExecutablePath();
    if (ExecutablePath.empty())
    {
        // A cut path would make links start something else: register nothing rather than that.
        Log(L"FApplication: The executable path could not be read in full (",
            FWinPlatform::ExecutablePathCapacity, L" characters); the URI handler and the process location are not registered.");
        return;
    }
    const FURIHandlerRegistration Registration(*Registry, ExecutablePath);
    // Setup registers only the base handler. Every other mode, Teardown included, registers the
    // current user's handler and process location.
    if (Mode == EAppMode::Setup)
    {
        Registration.RegisterBaseUriHandler();
    }
    else
    {
        Registration.RegisterCurrentUserUriHandler();
        Registration.RegisterCurrentUserProcessLocation();
    }
}

void FApplication::Initialize()
{
    Log(L"FApplication: Version ", VYRA_USERHELPER_VERSION, L" ran with ", CommandLine);
    Log(L"FApplication: VyraH version: ", VYRA_BUILD_VERSION);

    char UserId[1024] = {};
    // OsUserId stays empty if the id cannot be read into the 1024-byte buffer.
    if (SecurityHelpers::GetCurrentProcessUserStringId(UserId, sizeof(UserId)))
        OsUserId = UserId;
    FVyraIPCLogging::SetLoggingFunction(&LogIPCLine);

    UriParser = std::make_unique<URIParser>();

    // With runTests the self tests replace the mode entirely. The failed-suite count becomes the
    // exit code's last part, so 2 failed suites give an error code ending in 2.
    if (HasSwitch(CommandLine, L"runTests", false))
    {
        AddTestSuites();
        const int Failed = RunTestSuites();
        RequestExit(Failed == 0 ? ExitCode::Success
                                : ExitCode::Error(ExitCode::KindError, ExitCodes::SourceApplication,
                                                  ExitCodes::ReasonSelfTestsFailed, Failed));
        return;
    }

    std::unique_ptr<FAppModeObject> NewMode;
    // Only these four modes make an object. Setup, Restart, Default and any other value fall to
    // default and exit with success.
    switch (Mode)
    {
    case EAppMode::Transient:
        NewMode = CreateTransientMode(*this);
        break;
    case EAppMode::Forward:
        NewMode = CreateForwardMode(*this, ForwardPolls);
        break;
    case EAppMode::Singleton:
        NewMode = CreateSingletonMode(*this, SingletonLaunchRetries, SingletonRetryIntervalSeconds);
        break;
    case EAppMode::AnalyticsProxy:
        NewMode = CreateAnalyticsProxyMode(*this);
        break;
    case EAppMode::Teardown:
        OnTeardown();
        RequestExit(ExitCode::Success);
        return;
    default:
        RequestExit(ExitCode::Success);
        return;
    }
    // CurrentMode is set before Initialize, so GetCurrentMode already returns it while the mode
    // sets itself up.
    CurrentMode = std::move(NewMode);
    CurrentMode->Initialize();
}

ExitCode FApplication::Run()
{
    // An exit requested during Initialize returns its code without a single tick.
    if (bExitRequested)
        return Code;
    double Previous = MonotonicSeconds();
    do
    {
        // The delta is measured rather than assumed to be 32 ms, so a slow tick or sleep passes a
        // larger value to the ticker.
        std::this_thread::sleep_for(std::chrono::milliseconds(32));
        const double Now = MonotonicSeconds();
        Ticker.Tick(static_cast<float>(Now - Previous));
        Previous = Now;
    } while (!bExitRequested);
    return Code;
}

void FApplication::RequestExit(ExitCode NewCode)
{
    Log(L"FApplication::RequestExit - ExitCode: ", FormatExitCode(NewCode.Get()));
    bExitRequested = true;
    Code = NewCode;
}

void FApplication::SetCloseMutexCallback(std::function<void()> Callback) { CloseMutexCallback = std::move(Callback); }

void FApplication::CloseMutex()
{
    if (CloseMutexCallback)
        CloseMutexCallback();
}

void FApplication::AddTestSuites()
{
    TestSuites.push_back(CreateURIParserTestSuite(*UriParser));
    TestSuites.push_back(CreateCharacterUTF8EncodeTestSuite());
    TestSuites.push_back(CreateStrFindTestSuite());
    TestSuites.push_back(CreateEnsureSpecSuite());
    if (GExtraTestSuitesHook != nullptr)
        GExtraTestSuitesHook(TestSuites);
}

int FApplication::RunTestSuites()
{
    std::vector<std::wstring> Messages;
    int Failed = 0;
    for (const std::unique_ptr<ITestSuite>& Suite : TestSuites)
    {
        // Every suite runs even after one fails, and all messages are logged only after the last
        // suite.
        if (!Suite->Run(Messages))
            ++Failed;
    }
    for (const std::wstring& Message : Messages)
        Log(Message);
    return Failed;
}

void FWinApplication::Initialize() { FApplication::Initialize(); }

void FWinApplication::OnTeardown()
{
    // Removal needs no executable path: every registration of the scheme goes, whoever made it.
    FURIHandlerRegistration(*Registry, std::wstring()).UnregisterUriHandler();
}
