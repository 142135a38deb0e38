/*
 * Runs the Transient: it launches the Singleton with a fresh channel and the game's token, and the
 * analytics proxy with the relay's channel, then waits from a ticker callback for the router to
 * report a completion code or a closed channel. Done turns a retryable outcome into a new router
 * and launch, up to MaxRetries; Exit records the outcome once and moves to Exiting, where Tick
 * waits a bounded time for the proxy before asking the application to exit.
 */
#include "Application/TransientMode.h"

#include <cwctype>

#include "Application/Application.h"
#include "Application/Log.h"
#include "Application/StringHelper.h"
#include "VyraKV4/VyraKV4.h"

namespace
{
    // False when Word would run past the end of Text; otherwise compares unit by unit after
    // towlower.
    bool StartsWithNoCase(std::wstring_view Text, std::size_t At, std::wstring_view Word)
    {
        if (At + Word.size() > Text.size())
            return false;
        for (std::size_t Index = 0; Index < Word.size(); ++Index)
        {
            if (std::towlower(Text[At + Index]) != std::towlower(Word[Index]))
                return false;
        }
        return true;
    }

    // An odd number of quotes gets one more at the end, so switches appended afterwards are not
    // inside an open quote: x "a becomes x "a".
    std::wstring BalanceQuotes(std::wstring Line)
    {
        std::size_t Quotes = 0;
        for (const wchar_t Char : Line)
            Quotes += Char == L'"' ? 1 : 0;
        if (Quotes % 2 != 0)
            Line += L'"';
        return Line;
    }

    std::string Narrow(const std::wstring& Text) { return std::string(Text.begin(), Text.end()); }
} // namespace

std::wstring RemoveSwitchValues(std::wstring_view CommandLine, std::initializer_list<std::wstring_view> Names)
{
    std::wstring Out;
    Out.reserve(CommandLine.size());
    bool bQuoted = false;
    std::size_t At = 0;
    while (At < CommandLine.size())
    {
        const wchar_t Char = CommandLine[At];
        if (!bQuoted)
        {
            bool bRemoved = false;
            for (const std::wstring_view Name : Names)
            {
                if (Name.empty() || !StartsWithNoCase(CommandLine, At, Name))
                    continue;
                std::size_t End = At + Name.size();
                // Without "=" only the name itself is removed; with it the value runs to the
                // closing quote (or the end when there is none), or else to the next blank.
                if (End < CommandLine.size() && CommandLine[End] == L'=')
                {
                    ++End;
                    if (End < CommandLine.size() && CommandLine[End] == L'"')
                    {
                        const std::size_t Close = CommandLine.find(L'"', End + 1);
                        End = Close == std::wstring_view::npos ? CommandLine.size() : Close + 1;
                    }
                    else
                    {
                        while (End < CommandLine.size() && CommandLine[End] != L' ' && CommandLine[End] != L'\t' &&
                               CommandLine[End] != L'\n' && CommandLine[End] != L'\r')
                            ++End;
                    }
                }
                // Drops a "--" already copied just before the name: game.exe
                // --transientChannel=abc -x becomes game.exe  -x, both blanks around the removed
                // switch kept.
                if (Out.size() >= 2 && Out.compare(Out.size() - 2, 2, L"--") == 0)
                    Out.resize(Out.size() - 2);
                At = End;
                bRemoved = true;
                break;
            }
            if (bRemoved)
                continue;
        }
        if (Char == L'"')
            bQuoted = !bQuoted;
        Out += Char;
        ++At;
    }
    return Out;
}

std::wstring ComposeSingletonArguments(std::wstring_view GameLine, std::wstring_view Channel, std::wstring_view Token)
{
    // Example: game.exe --clientAppToken=old with channel C and token T gives game.exe
    // --transientChannel=C --clientAppToken=T.
    std::wstring Line = BalanceQuotes(RemoveSwitchValues(GameLine, {L"transientChannel", L"clientAppToken"}));
    Line.append(L" --transientChannel=").append(Channel).append(L" --clientAppToken=").append(Token);
    return Line;
}

std::wstring ComposeProxyArguments(std::wstring_view GameLine, std::wstring_view Channel)
{
    std::wstring Line = BalanceQuotes(RemoveSwitchValues(GameLine, {L"--analyticsChannel"}));
    Line.append(L" --analyticsChannel=").append(Channel);
    return Line;
}

bool IsUsableClientAppToken(std::wstring_view Token)
{
    if (Token.empty())
        return false;
    for (const wchar_t Char : Token)
    {
        // Quotes and white space would split or end the value once it is placed unquoted after
        // --clientAppToken=.
        if (Char == L'"' || std::iswspace(Char))
            return false;
    }
    return true;
}

FTransientMode::FTransientMode(FApplication& InApp) : App(InApp) {}

FTransientMode::~FTransientMode()
{
    // The ticker entry goes first so that no later tick calls back into this object.
    if (TickHandle != 0)
        App.GetTicker().RemoveTicker(TickHandle);
    // The recorder writes through the forwarding publisher into the relay: in that order they go.
    Recorder.reset();
    Forwarding.reset();
    Relay.reset();
}

void FTransientMode::Initialize()
{
    Log(L"Transient Mode: Initialize");
    // The router retries its open every tick until the Singleton is there: its IPC lines are limited.
    FVyraIPCLogging::SetLoggingFunction(&LogIPCLineLimited);
    if (HasSwitch(App.GetCommandLine(), L"forceCrash", false))
    {
        Log(L"Transient Mode: Force crash");
        ForceCrash();
    }
    // The relay's channel is named after a new GUID; the callback marks the proxy as connected,
    // which ends the proxy wait in Tick.
    Relay = std::make_unique<FAnalyticsIPCPublisher>(&App.GetTicker(), Narrow(FormatGuid(App.GetSystemInfo().NewGuid(), 0)),
                                                     [this] {
                                                         bProxyConnected = true;
                                                         Log(L"Transient Mode - Analytics Proxy connected");
                                                     });
    Forwarding = std::make_unique<FForwardingAnalyticsPublisher>(Relay.get());
    // Recorder writes through Forwarding into Relay, so the three are built in this order before
    // any step below records.
    Recorder = std::make_unique<FUserHelperAnalytics>(Forwarding.get());
    CreateRouter();
    Recorder->RecordSessionStart(App.GetSystemInfo().GetPlatformName());
    Recorder->RecordStartup();
    // Every tick: a state that is known already is acted on at once.
    TickHandle = App.GetTicker().AddTicker([this](float Delta) { return Tick(Delta); }, 0.0f);
    // The ticker entry exists before the launches, so an Exit taken inside StartSingleton is
    // carried out by Tick.
    StartSingleton();
    StartAnalyticsProxy();
}

void FTransientMode::CreateRouter()
{
    // Destroys the previous router before building the next, so two never coexist from this path;
    // after Done released it, this does nothing.
    Router.reset();
    Router = std::make_unique<FUserHelperMessageRouter>(&App.GetTicker(), &App.GetSystemInfo(), true, std::string());
    Router->SetOnInitComplete([this](const FServiceInitializationCompleteMsg& Message) {
        OnInitComplete(Message.GetInitCompleteCode());
    });
    Router->SetOnChannelClosed([this](EIPCError Error) { OnChannelClosed(Error); });
    // Each attempt starts with full waits: up to MaxRetries + 1 = 4 attempts, each allowed 10 s to
    // see the channel open.
    SingletonWaited = 0;
    CompletionWaited = 0;
}

void FTransientMode::StartSingleton()
{
    FWinPlatform& Platform = App.GetPlatform();
    std::uint32_t Error = 0;
    if (HasSwitch(App.GetCommandLine(), L"dev", false))
    {
        Log(L"Transient Mode: Dev flag specified. Skipping client registration.");
        // In dev mode the launch gets the game's line unchanged, and success ends the Transient at
        // once with Success, without waiting for a completion code.
        if (Platform.LaunchSingleton(App.GetCommandLine(), Error))
        {
            Exit(ExitCode::Success);
            return;
        }
        Log(L"Transient Mode: Launch of User Helper Singleton Failed in Dev Mode. Launch error code: ", Error);
        const ExitCode Failed = ExitCode::Error(ExitCode::KindError, ExitCodes::SourceTransient,
                                                ExitCodes::ReasonTransientLaunchFailed, Error);
        Recorder->RecordSingletonLaunchFailure(Failed.Get());
        Exit(Failed);
        return;
    }

    const std::wstring Channel = WidenUtf8(Router->GetChannelName());
    const std::wstring Token = Platform.GetSessionGuid();
    const bool bTokenUsable = IsUsableClientAppToken(Token);
    if (!Token.empty() && !bTokenUsable)
        Log(L"Transient Mode: the client app token holds white space or quotes and cannot be passed on.");
    bool bLaunched = false;
    // An empty channel or an unusable token skips the launch, leaving Error at 0.
    if (!Channel.empty() && bTokenUsable)
    {
        bLaunched = Platform.LaunchSingleton(ComposeSingletonArguments(App.GetCommandLine(), Channel, Token), Error);
        if (bLaunched)
            return;
    }
    Log(L"Transient Mode: Launch of User Helper Singleton Failed. Message router channel name is empty: ",
        Channel.empty() ? L"true." : L"false.", L" Client app token is empty: ", bTokenUsable ? L"false." : L"true.",
        L" Launch error code: ", Error);
    // The failure code follows the first missing piece: no channel gives TransientChannelEmpty,
    // else an unusable token gives TransientTokenEmpty, else the launch error is folded into a
    // launch-failure code.
    ExitCode Failed(ExitCodes::TransientChannelEmpty);
    if (!Channel.empty())
        Failed = !bTokenUsable ? ExitCode(ExitCodes::TransientTokenEmpty)
                               : ExitCode::Error(ExitCode::KindError, ExitCodes::SourceTransient,
                                                 ExitCodes::ReasonTransientLaunchFailed, Error);
    Recorder->RecordSingletonLaunchFailure(Failed.Get());
    Exit(Failed);
}

void FTransientMode::StartAnalyticsProxy()
{
    // Retries keep the first proxy: it subscribes to the relay's one channel.
    if (bProxyLaunched || bProxyConnected)
        return;
    const std::wstring Channel = WidenUtf8(Relay->GetChannelName());
    std::uint32_t Error = 0;
    // On success the process handle lands in Proxy, which Tick polls while exiting.
    if (App.GetPlatform().LaunchAnalyticsProxy(ComposeProxyArguments(App.GetCommandLine(), Channel), Error, &Proxy))
    {
        bProxyLaunched = true;
        return;
    }
    const std::wstring Text =
        std::wstring(L"Transient Mode: Launch of User Helper Analytics Proxy Failed. Message router channel name is "
                     L"empty: ") +
        (Channel.empty() ? L"true." : L"false.") + L" Launch error code: " + std::to_wstring(Error);
    Log(Text);
    // Reported but not fatal: the Transient goes on without a proxy, and Tick then does not wait
    // for one.
    FKVEnsure::EnsureMsg(false, "false", WidenUtf8(__FILE__).c_str(), __LINE__, Text.c_str());
}

void FTransientMode::OnInitComplete(std::int32_t Completion)
{
    if (State != EState::Waiting)
        return;
    Log(L"Transient Mode: On Init complete");
    // Answers the Singleton before Done decides, so it hears back even when this attempt is
    // retried.
    Router->ServiceInitializationCompleteResponseMsg();
    Done(TransientExitCodeForCompletion(Completion));
}

void FTransientMode::OnChannelClosed(EIPCError Error)
{
    if (State != EState::Waiting)
        return;
    const std::wstring Text = L"Transient Mode: IPC Failure : " + std::to_wstring(static_cast<std::uint32_t>(Error));
    // The ensure fires for any error other than OK; either way the attempt ends as though no
    // Singleton came.
    FKVEnsure::EnsureMsg(Error == EIPCError::OK, "Error == EIPCError::OK", WidenUtf8(__FILE__).c_str(), __LINE__,
                         Text.c_str());
    Log(Text, L" - the Singleton was lost before it completed");
    Done(ExitCode(ExitCodes::TransientNoSingleton));
}

void FTransientMode::Done(ExitCode NewCode)
{
    const std::uint32_t Reason = ExitCodes::ReasonOf(NewCode.Get());
    // Retryable means a code whose top byte is 0x21 and whose reason is 1, 2 or 5; anything else,
    // or a retry past MaxRetries, goes to Exit.
    const bool bRetryable = (NewCode.Get() >> 24) == 0x21 && (Reason == 1 || Reason == 2 || Reason == 5);
    if (bRetryable && RetryCount < MaxRetries)
    {
        ++RetryCount;
        Recorder->RecordRetry(NewCode.Get());
        Log(L"Transient Mode: Retrying: Attempt ", RetryCount, L"/", MaxRetries);
        // The old router goes on a later tick: this may run inside its own pump.
        std::shared_ptr<FUserHelperMessageRouter> Old(Router.release());
        // Its callbacks are cleared so the old router cannot report into the new attempt.
        Old->ClearOnChannelClosed();
        Old->ClearOnInitComplete();
        // The lambda holds the only owner; it returns false on its first call, its entry is erased
        // and the router is destroyed during that later tick.
        App.GetTicker().AddTicker([Old](float) { return false; }, 0.0f);
        CreateRouter();
        StartSingleton();
        return;
    }
    Exit(NewCode);
}

void FTransientMode::Exit(ExitCode NewCode)
{
    // Exit acts once: a second call while Exiting or Exited keeps the first code and records
    // nothing.
    if (State != EState::Waiting)
        return;
    Code = NewCode;
    State = EState::Exiting;
    ProxyWaited = 0;
    Recorder->RecordExit(Code.Get());
    Recorder->RecordSessionEnd();
}

bool FTransientMode::Tick(float DeltaSeconds)
{
    switch (State)
    {
    case EState::Waiting:
        // Time not yet connected counts against SingletonWaitSeconds, time connected against
        // CompletionWaitSeconds; CreateRouter resets both per attempt.
        if (!Router->IsConnected())
        {
            SingletonWaited += DeltaSeconds;
            if (SingletonWaited > SingletonWaitSeconds)
            {
                Log(L"Transient Mode: the Singleton did not open the channel within ", SingletonWaitSeconds, L" s");
                Done(ExitCode(ExitCodes::TransientNoSingleton));
            }
        }
        else
        {
            CompletionWaited += DeltaSeconds;
            if (CompletionWaited > CompletionWaitSeconds)
            {
                Log(L"Transient Mode: no completion code within ", CompletionWaitSeconds, L" s of connecting");
                // Exit, not Done: a connected attempt that times out is never retried.
                Exit(ExitCode(ExitCodes::TransientNoSingleton));
            }
        }
        return true;
    case EState::Exiting:
    {
        ProxyWaited += DeltaSeconds;
        // A proxy that could not be started, or cannot be watched, or has ended is not waited for.
        const bool bProxyGone = !bProxyLaunched || !Proxy || Proxy.HasExited();
        // Leaves at once when the proxy connected or is gone, otherwise after just over
        // ProxyWaitSeconds of ticks.
        if (bProxyConnected || bProxyGone || ProxyWaited > ProxyWaitSeconds)
        {
            if (!bProxyConnected && !bProxyGone)
                Log(L"Transient Mode: Failed to get any response from Analytics Proxy launched");
            State = EState::Exited;
            App.RequestExit(Code);
            // Returning false makes the ticker erase this entry, so the handle is cleared and the
            // destructor does not remove it again.
            TickHandle = 0;
            return false;
        }
        return true;
    }
    case EState::Exited: break;
    }
    TickHandle = 0;
    return false;
}

// Builds the mode only; nothing is launched until Initialize.
std::unique_ptr<FAppModeObject> CreateTransientMode(FApplication& App) { return std::make_unique<FTransientMode>(App); }
