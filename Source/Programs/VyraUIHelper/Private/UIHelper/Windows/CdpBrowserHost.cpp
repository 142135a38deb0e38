/*
 * Runs a Linux browser from a Windows process under Wine and drives it over the DevTools protocol.
 * Start opens a loopback listener and launches bash with the wrapper script. The script connects
 * back, proves itself with a random token and execs the browser with its debugging pipe on that
 * socket. Start then attaches to the page, installs the binding and the injected script, and
 * navigates. Send numbers each message and keeps one reply callback per id. ReadAvailable feeds
 * complete messages to Handle, which settles replies or turns events into IBrowserEvents calls;
 * Pump, WaitForReplies and Shutdown drive the reading.
 */
#include "UIHelper/Windows/CdpBrowserHost.h"

#include <windows.h>
#include <bcrypt.h>
#include <ws2tcpip.h>

#include <vector>

#include <algorithm>

#include "UIHelper/BridgeCall.h"
#include "UIHelper/InjectedScript.h"
#include "UIHelper/UILog.h"
#include "UIHelper/UrlPolicy.h"
#include "VyraCommon/UTF.h"

namespace
{
    // Run by bash: $1 port, $2 hint tool or "-", $3 hint options, $4 log file, then the browser and its
    // arguments. The token comes in the environment, never on a command line (every local user can
    // read those); the paths come as arguments and are never part of this text.
    const char* const WrapperScript =
        "exec 3<>\"/dev/tcp/127.0.0.1/$1\" 4>&3 </dev/null || exit 97; "
        "printf %s \"$VYRA_UIHELPER_TOKEN\" >&3; unset VYRA_UIHELPER_TOKEN; "
        "if [ \"$2\" != - ]; then \"$2\" \"$$\" \"$3\" 3>&- 4>&- </dev/null >/dev/null 2>&1 & fi; "
        "log=$4; shift 4; [ -w \"$log\" ] || [ -w \"${log%/*}\" ] || log=/dev/null; "
        "[ \"$(id -u)\" = 0 ] && set -- \"$@\" --no-sandbox; "
        "exec \"$@\" >>\"$log\" 2>&1";

    // These lookups accept any JSON shape: a missing member or a value of another type gives the
    // default, so a message of unexpected form cannot reach rapidjson's typed getters.
    std::string GetStr(const rapidjson::Value& V, const char* Key)
    {
        if (!V.IsObject())
            return {};
        const auto M = V.FindMember(Key);
        if (M == V.MemberEnd() || !M->value.IsString())
            return {};
        return std::string(M->value.GetString(), M->value.GetStringLength());
    }

    bool GetBool(const rapidjson::Value& V, const char* Key, bool Default = false)
    {
        if (!V.IsObject())
            return Default;
        const auto M = V.FindMember(Key);
        return (M != V.MemberEnd() && M->value.IsBool()) ? M->value.GetBool() : Default;
    }

    const rapidjson::Value* GetObj(const rapidjson::Value& V, const char* Key)
    {
        if (!V.IsObject())
            return nullptr;
        const auto M = V.FindMember(Key);
        return (M != V.MemberEnd() && M->value.IsObject()) ? &M->value : nullptr;
    }

    int GetInt(const rapidjson::Value& V, const char* Key, int Default = 0)
    {
        if (!V.IsObject())
            return Default;
        const auto M = V.FindMember(Key);
        return (M != V.MemberEnd() && M->value.IsInt()) ? M->value.GetInt() : Default;
    }

    // Bytes from the system RNG as lower-case hex, two digits per byte: 16 bytes give a
    // 32-character token. Empty when the RNG fails, which Start treats as failure.
    std::string RandomHex(size_t Bytes)
    {
        std::vector<unsigned char> Buffer(Bytes);
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, Buffer.data(), static_cast<ULONG>(Buffer.size()),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
            return {};
        static const char Digits[] = "0123456789abcdef";
        std::string Out;
        for (unsigned char b : Buffer)
        {
            Out.push_back(Digits[b >> 4]);
            Out.push_back(Digits[b & 15]);
        }
        return Out;
    }

    // One argument for a Windows command line, split back exactly by the usual rules.
    std::wstring QuoteArg(const std::wstring& Arg)
    {
        // Plain arguments pass unchanged. An empty one has to be quoted to survive as an empty
        // argument.
        if (!Arg.empty() && Arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
            return Arg;
        std::wstring Out = L"\"";
        size_t Slashes = 0;
        for (wchar_t c : Arg)
        {
            // Backslashes are counted and written once the next character is known. Before a quote
            // they are doubled and one more escapes the quote; at the end they are doubled before
            // the closing quote; elsewhere they stay as they are. For example, `x y\` becomes `"x
            // y\\"`.
            if (c == L'\\')
            {
                ++Slashes;
                continue;
            }
            if (c == L'"')
                Out.append(Slashes * 2 + 1, L'\\');
            else
                Out.append(Slashes, L'\\');
            Slashes = 0;
            Out.push_back(c);
        }
        Out.append(Slashes * 2, L'\\');
        Out.push_back(L'"');
        return Out;
    }

    const char* StateName(EWindowState State)
    {
        switch (State)
        {
        case EWindowState::Minimized: return "minimized";
        case EWindowState::Maximized: return "maximized";
        default: return "normal";
        }
    }
} // namespace

std::string FCdpBrowserHost::UnixPath(const std::wstring& WindowsPath)
{
    using FWineUnixName = char*(CDECL*)(const WCHAR*);
    // The Wine export is looked up once. Where kernel32 has no such export, every path maps to
    // empty and Launch fails. The returned buffer comes from the process heap and is freed here.
    static const auto Fn = reinterpret_cast<FWineUnixName>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (Fn == nullptr)
        return {};
    char* Unix = Fn(WindowsPath.c_str());
    if (Unix == nullptr)
        return {};
    std::string Out(Unix);
    ::HeapFree(::GetProcessHeap(), 0, Unix);
    return Out;
}

FCdpBrowserHost::FCdpBrowserHost(FCdpHostConfig InConfig) : Config(std::move(InConfig))
{
    // VYRA_UIHELPER_TRACE=1 logs the protocol traffic (shortened) for debugging.
    wchar_t Trace[4] = L"";
    // Tracing is on when the variable's value begins with '1'.
    bTrace = ::GetEnvironmentVariableW(L"VYRA_UIHELPER_TRACE", Trace, 4) > 0 && Trace[0] == L'1';
}

FCdpBrowserHost::~FCdpBrowserHost()
{
    // Shutdown closes the browser connection first. The listener is still open here only if
    // AcceptBrowser never ran.
    Shutdown();
    if (Listener != INVALID_SOCKET)
        ::closesocket(Listener);
    if (SocketEvent != WSA_INVALID_EVENT)
        ::WSACloseEvent(SocketEvent);
    if (bWsa)
        ::WSACleanup();
}

bool FCdpBrowserHost::Launch(const FBrowserStartParams& Params, const std::string& Token, int Port)
{
    // Every path handed to bash must be a Unix path. The log is optional; an empty one falls back
    // to /dev/null.
    const std::string Profile = UnixPath(Params.ProfileDir);
    const std::string Browser = UnixPath(Config.BrowserPath);
    const std::string Log = UnixPath(Params.BrowserLogPath);
    if (Profile.empty() || Browser.empty())
    {
        UILog(ELogLevel::Error, L"FCdpBrowserHost::Start: No Unix path for the profile or the browser");
        return false;
    }
    std::string Tool = "-";
    // The hint tool is passed only when its file exists; otherwise "-" tells the wrapper script to
    // skip it.
    if (!Config.HintToolPath.empty() && ::GetFileAttributesW(Config.HintToolPath.c_str()) != INVALID_FILE_ATTRIBUTES)
        Tool = UnixPath(Config.HintToolPath);
    if (Tool.empty())
        Tool = "-";
    // A titled, resizable window gets "titlebar=1,fixed=0".
    std::string Hints = std::string("titlebar=") + (Params.bTitleBar ? "1" : "0") + ",fixed=" + (Params.bResizable ? "0" : "1");

    // The order follows the wrapper script. After "-c" and the script, "vyra-uihelper" becomes $0,
    // then $1 port, $2 tool, $3 hints and $4 log, followed by the browser and its flags, which the
    // script execs.
    std::vector<std::string> Args = {
        "-c", WrapperScript, "vyra-uihelper", std::to_string(Port), Tool, Hints, Log.empty() ? "/dev/null" : Log, Browser,
        "--remote-debugging-pipe",
        "--user-data-dir=" + Profile,
        "--test-type", "--no-first-run", "--no-default-browser-check", "--disable-background-networking",
        "--disable-component-update", "--disable-sync", "--disable-extensions", "--disable-default-apps",
        "--password-store=basic", "--disable-gpu",
        "--lang=" + Utf16ToUtf8(Params.Locale),
    };
    if (Params.Width > 0 && Params.Height > 0)
        Args.push_back("--window-size=" + std::to_string(Params.Width) + "," + std::to_string(Params.Height));
    if (Params.bPositioned)
        Args.push_back("--window-position=" + std::to_string(Params.X) + "," + std::to_string(Params.Y));
    // The browser starts on an empty data: page. Start navigates to the real URL once set-up is
    // done, and Page.frameNavigated skips this placeholder.
    Args.push_back("--app=data:text/html,");

    // CreateProcessW takes one command line, so each argument is quoted to make the shell's argv
    // match Args exactly.
    std::wstring CommandLine = QuoteArg(Config.ShellPath);
    for (const std::string& A : Args)
        CommandLine += L" " + QuoteArg(Utf8ToUtf16(A));

    // The environment with the token added.
    std::wstring Environment;
    // An inherited VYRA_UIHELPER_TOKEN is left out (matched case-insensitively on the 20-character
    // "name=" prefix), so the block holds only the new one. The block ends in a double NUL.
    if (LPWCH Block = ::GetEnvironmentStringsW())
    {
        for (const wchar_t* p = Block; *p; p += wcslen(p) + 1)
        {
            if (_wcsnicmp(p, L"VYRA_UIHELPER_TOKEN=", 20) == 0)
                continue;
            Environment.append(p);
            Environment.push_back(L'\0');
        }
        ::FreeEnvironmentStringsW(Block);
    }
    Environment += L"VYRA_UIHELPER_TOKEN=" + Utf8ToUtf16(Token);
    Environment.push_back(L'\0');
    Environment.push_back(L'\0');

    STARTUPINFOW Startup{};
    Startup.cb = sizeof(Startup);
    PROCESS_INFORMATION Info{};
    std::vector<wchar_t> Mutable(CommandLine.begin(), CommandLine.end());
    Mutable.push_back(L'\0');
    // CREATE_UNICODE_ENVIRONMENT is required because the block is UTF-16.
    if (!::CreateProcessW(Config.ShellPath.c_str(), Mutable.data(), nullptr, nullptr, FALSE,
                          CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, Environment.data(), nullptr, &Startup, &Info))
    {
        UILog(ELogLevel::Error, L"FCdpBrowserHost::Start: Failed to start the browser (error " +
                                    std::to_wstring(::GetLastError()) + L")");
        return false;
    }
    // A Linux program started from Wine gives no usable handles.
    if (Info.hThread)
        ::CloseHandle(Info.hThread);
    if (Info.hProcess)
        ::CloseHandle(Info.hProcess);
    return true;
}

bool FCdpBrowserHost::AcceptBrowser(const std::string& Token)
{
    fd_set Set;
    FD_ZERO(&Set);
    FD_SET(Listener, &Set);
    timeval Wait{20, 0};
    // The browser has 20 s to connect.
    if (::select(0, &Set, nullptr, nullptr, &Wait) != 1)
    {
        UILog(ELogLevel::Error, L"FCdpBrowserHost::Start: The browser did not connect");
        return false;
    }
    Conn = ::accept(Listener, nullptr, nullptr);
    // One connection only: nobody else gets a turn at the token.
    ::closesocket(Listener);
    Listener = INVALID_SOCKET;
    if (Conn == INVALID_SOCKET)
        return false;
    std::string Got;
    const DWORD Deadline = ::GetTickCount() + 10000;
    // Exactly the token's length is read and no more, so no protocol bytes that follow are
    // consumed. The reading gets 10 s in total.
    while (Got.size() < Token.size())
    {
        fd_set ReadSet;
        FD_ZERO(&ReadSet);
        FD_SET(Conn, &ReadSet);
        const DWORD Now = ::GetTickCount();
        if (static_cast<LONG>(Deadline - Now) <= 0)
            break;
        timeval Left{static_cast<long>((Deadline - Now) / 1000), static_cast<long>(((Deadline - Now) % 1000) * 1000)};
        if (::select(0, &ReadSet, nullptr, nullptr, &Left) != 1)
            break;
        char Buf[64];
        const int Want = static_cast<int>(std::min<size_t>(sizeof(Buf), Token.size() - Got.size()));
        const int n = ::recv(Conn, Buf, Want, 0);
        if (n <= 0)
            break;
        Got.append(Buf, static_cast<size_t>(n));
    }
    // The comparison looks at every byte instead of stopping at the first difference. A short read
    // counts as a mismatch through the length term.
    unsigned Diff = Got.size() == Token.size() ? 0u : 1u;
    for (size_t i = 0; i < Got.size() && i < Token.size(); ++i)
        Diff |= static_cast<unsigned>(Got[i] ^ Token[i]);
    if (Diff != 0)
    {
        UILog(ELogLevel::Error, L"FCdpBrowserHost::Start: The connection did not prove itself; closed");
        ::closesocket(Conn);
        Conn = INVALID_SOCKET;
        return false;
    }
    BOOL NoDelay = TRUE;
    ::setsockopt(Conn, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&NoDelay), sizeof(NoDelay));
    // FD_READ and FD_CLOSE signal SocketEvent, which Pump waits on together with window messages.
    SocketEvent = ::WSACreateEvent();
    // WSAEventSelect also makes the socket non-blocking.
    if (SocketEvent == WSA_INVALID_EVENT || ::WSAEventSelect(Conn, SocketEvent, FD_READ | FD_CLOSE) != 0)
        return false;
    bConnected = true;
    return true;
}

bool FCdpBrowserHost::Start(const FBrowserStartParams& Params, IBrowserEvents& InEvents)
{
    Events = &InEvents;
    InitialUrl = Params.Url;
    WSADATA Data;
    if (::WSAStartup(MAKEWORD(2, 2), &Data) != 0)
        return false;
    bWsa = true;

    Listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in Addr{};
    Addr.sin_family = AF_INET;
    // Port 0 lets the system choose; getsockname reads the chosen port back for the wrapper
    // script.
    Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Addr.sin_port = 0;
    int Len = sizeof(Addr);
    if (Listener == INVALID_SOCKET || ::bind(Listener, reinterpret_cast<sockaddr*>(&Addr), sizeof(Addr)) != 0 ||
        ::listen(Listener, 1) != 0 || ::getsockname(Listener, reinterpret_cast<sockaddr*>(&Addr), &Len) != 0)
    {
        UILog(ELogLevel::Error, L"FCdpBrowserHost::Start: No loopback listener (error " + std::to_wstring(::WSAGetLastError()) + L")");
        return false;
    }
    const std::string Token = RandomHex(16);
    // Random suffixes make the binding and reply names differ from run to run.
    const std::string Names = RandomHex(8);
    if (Token.empty() || Names.empty())
        return false;
    BindingName = "__kvBridge_" + Names;
    ReplyName = "__kvReply_" + Names;

    if (!Launch(Params, Token, ntohs(Addr.sin_port)) || !AcceptBrowser(Token))
        return false;

    // Find the page, attach to it, then set everything up before the first navigation.
    std::set<int> Wait;
    Wait.insert(Send("Target.getTargets", "{}", "", [this](const rapidjson::Value* R, bool bError) {
        if (bError || !R)
            return;
        const auto Infos = R->FindMember("targetInfos");
        if (Infos == R->MemberEnd() || !Infos->value.IsArray())
            return;
        for (const auto& Info : Infos->value.GetArray())
        {
            // The first target of type page is the window the browser opened for the app.
            if (GetStr(Info, "type") == "page" && TargetId.empty())
                TargetId = GetStr(Info, "targetId");
        }
    }));
    if (!WaitForReplies(Wait, 15000) || TargetId.empty())
    {
        UILog(ELogLevel::Error, L"FCdpBrowserHost::Start: The browser has no page");
        return false;
    }
    Wait.clear();
    Wait.insert(Send("Target.attachToTarget", "{\"targetId\":" + JsString(TargetId) + ",\"flatten\":true}", "",
                     [this](const rapidjson::Value* R, bool bError) {
                         if (!bError && R)
                             PageSession = GetStr(*R, "sessionId");
                     }));
    if (!WaitForReplies(Wait, 10000) || PageSession.empty())
    {
        UILog(ELogLevel::Error, L"FCdpBrowserHost::Start: Could not attach to the page");
        return false;
    }
    // The main frame's id equals the page's target id. Frames holds the frames whose requests go
    // to OnNavigationRequest.
    Frames.insert(TargetId);

    // Independent set-up requests go out together: each round trip costs tens of milliseconds.
    bool bSetupFailed = false;
    // Each set-up reply only records a failure. All of them are judged together once
    // WaitForReplies returns.
    auto Check = [&bSetupFailed](const char* What) {
        return [&bSetupFailed, What](const rapidjson::Value*, bool bError) {
            if (bError)
            {
                bSetupFailed = true;
                UILog(ELogLevel::Error, L"FCdpBrowserHost::Start: Set-up request failed: " + Widen(What));
            }
        };
    };
    const std::string Script = BuildInjectedScript(BindingName, ReplyName, Utf16ToUtf8(Params.Title), Params.bResizable);
    Wait.clear();
    Wait.insert(Send("Runtime.addBinding", "{\"name\":" + JsString(BindingName) + "}", PageSession, Check("Runtime.addBinding")));
    Wait.insert(Send("Page.enable", "{}", PageSession, Check("Page.enable")));
    Wait.insert(Send("Runtime.enable", "{}", PageSession, Check("Runtime.enable")));
    Wait.insert(Send("Page.addScriptToEvaluateOnNewDocument", "{\"source\":" + JsString(Script) + "}", PageSession,
                     Check("Page.addScriptToEvaluateOnNewDocument")));
    // Every document request pauses at Fetch.requestPaused, where HandleEvent lets it continue or
    // fails it.
    const std::string Patterns = "{\"patterns\":[{\"urlPattern\":\"*\",\"resourceType\":\"Document\",\"requestStage\":\"Request\"}]}";
    Wait.insert(Send("Fetch.enable", Patterns, "", Check("Fetch.enable")));
    Wait.insert(Send("Target.setDiscoverTargets", "{\"discover\":true}", "", Check("Target.setDiscoverTargets")));
    // New targets attach paused, so HandleEvent can decide about each of them before it runs.
    Wait.insert(Send("Target.setAutoAttach", "{\"autoAttach\":true,\"waitForDebuggerOnStart\":true,\"flatten\":true}", "",
                     Check("Target.setAutoAttach")));
    Wait.insert(Send("Browser.getWindowForTarget", "{\"targetId\":" + JsString(TargetId) + "}", "",
                     [this](const rapidjson::Value* R, bool bError) {
                         if (!bError && R)
                             WindowId = GetInt(*R, "windowId", -1);
                     }));
    // SetWindowState and MoveWindow need the window id, so a missing one (-1) fails the start.
    if (!WaitForReplies(Wait, 10000) || bSetupFailed || WindowId < 0)
    {
        UILog(ELogLevel::Error, L"FCdpBrowserHost::Start: The browser set-up did not complete");
        return false;
    }
    // Hidden until the page has loaded: an off-screen window would be pulled on screen by the window
    // manager, so the window is minimised instead.
    SetWindowState(EWindowState::Minimized, nullptr);
    Navigate(Params.Url);
    // False when the connection was lost during set-up.
    return bConnected;
}

void FCdpBrowserHost::Navigate(const std::string& Url)
{
    Send("Page.navigate", "{\"url\":" + JsString(Url) + "}", PageSession);
}

void FCdpBrowserHost::SetWindowState(EWindowState State, std::function<void(bool)> Done)
{
    // Done is still called when there is no connection or no window, so the caller's promise is
    // settled.
    if (!bConnected || WindowId < 0)
    {
        if (Done)
            Done(false);
        return;
    }
    const bool bFromMinimized = CurrentState == EWindowState::Minimized && State != EWindowState::Minimized;
    // CurrentState records the requested state before the browser answers, so MoveWindow and later
    // calls see the new state.
    CurrentState = State;
    if (bFromMinimized && State == EWindowState::Maximized)
    {
        // A minimised window takes no other state than normal; it is restored first, and the window
        // manager may take a moment before the browser sees it so.
        Send("Browser.setWindowBounds", BoundsState(EWindowState::Normal), "",
             [this, Done](const rapidjson::Value*, bool bError) {
                 if (bError)
                 {
                     if (Done)
                         Done(false);
                     return;
                 }
                 // Up to 40 retries 50 ms apart, about 2 s, while the window manager catches up
                 // with the restore.
                 ApplyState(EWindowState::Maximized, Done, 40);
             });
        return;
    }
    ApplyState(State, Done, 0);
}

std::string FCdpBrowserHost::BoundsState(EWindowState State) const
{
    return "{\"windowId\":" + std::to_string(WindowId) + ",\"bounds\":{\"windowState\":\"" + StateName(State) + "\"}}";
}

void FCdpBrowserHost::ApplyState(EWindowState State, std::function<void(bool)> Done, int Retries)
{
    // A failed request is retried after 50 ms until Retries reaches 0 or the connection drops;
    // then Done gets the last outcome. With Retries 0, the first answer is final.
    Send("Browser.setWindowBounds", BoundsState(State), "", [this, State, Done, Retries](const rapidjson::Value*, bool bError) {
        if (bError && Retries > 0 && bConnected)
        {
            Defer(50, [this, State, Done, Retries]() { ApplyState(State, Done, Retries - 1); });
            return;
        }
        if (Done)
            Done(!bError);
    });
}

void FCdpBrowserHost::Defer(unsigned Ms, std::function<void()> Action)
{
    Deferred.emplace_back(::GetTickCount() + Ms, std::move(Action));
}

void FCdpBrowserHost::RunDeferred()
{
    const DWORD Now = ::GetTickCount();
    // Due actions are taken out before any of them runs, because an action may call Defer (as
    // ApplyState does) and change Deferred.
    std::vector<std::pair<DWORD, std::function<void()>>> Due;
    for (auto It = Deferred.begin(); It != Deferred.end();)
    {
        // The signed difference keeps the check correct when GetTickCount wraps.
        if (static_cast<LONG>(Now - It->first) >= 0)
        {
            Due.push_back(std::move(*It));
            It = Deferred.erase(It);
        }
        else
            ++It;
    }
    for (auto& Item : Due)
        Item.second();
}

void FCdpBrowserHost::MoveWindow(int X, int Y)
{
    // Only a window in the normal state is moved; moves while it is maximised or minimised are
    // dropped.
    if (!bConnected || WindowId < 0 || CurrentState != EWindowState::Normal)
        return;
    Send("Browser.setWindowBounds",
         "{\"windowId\":" + std::to_string(WindowId) + ",\"bounds\":{\"left\":" + std::to_string(X) + ",\"top\":" +
             std::to_string(Y) + "}}",
         "");
}

void FCdpBrowserHost::Evaluate(int ContextId, const std::string& Script)
{
    // Context 0 means the main frame's default world. If several are known, the map's ascending
    // order leaves the highest id.
    if (ContextId == 0)
    {
        for (const auto& [Id, Context] : Contexts)
        {
            if (Context.bMainFrame && Context.bDefaultWorld)
                ContextId = Id;
        }
        if (ContextId == 0)
            return;
    }
    // The context is named by its browser-wide id where the browser gave one: while a navigation
    // moves the page to another renderer, the browser holds requests back and hands them to the new
    // renderer, where the same context id names the next document. A script for a context that has
    // gone is dropped.
    std::string Target;
    const auto Unique = UniqueContextIds.find(ContextId);
    if (Unique != UniqueContextIds.end() && !Unique->second.empty())
        Target = "\"uniqueContextId\":" + JsString(Unique->second);
    else if (Contexts.count(ContextId) != 0)
        Target = "\"contextId\":" + std::to_string(ContextId);
    else
    {
        UILog(ELogLevel::Verbose, L"FCdpBrowserHost::Evaluate: Context " + std::to_wstring(ContextId) + L" has gone");
        return;
    }
    // The result is only logged. Anything but true from the reply expression is noted as nobody
    // answering.
    Send("Runtime.evaluate", "{\"expression\":" + JsString(Script) + "," + Target + "}",
         PageSession, [ContextId](const rapidjson::Value* Result, bool bError) {
             const rapidjson::Value* Value = Result ? GetObj(*Result, "result") : nullptr;
             const bool bTrue = Value && GetBool(*Value, "value");
             if (bError || !bTrue)
                 UILog(ELogLevel::Verbose, L"FCdpBrowserHost::Evaluate: The script found nobody to answer in context " +
                                               std::to_wstring(ContextId));
         });
}

void FCdpBrowserHost::RequestClose()
{
    // The page is asked in its own context: calls it makes from an unload handler may be lost when the
    // browser tears the page down first. The window goes with Shutdown once the page has answered.
    if (bConnected && !PageSession.empty())
        Evaluate(0, BuildReplyScript(ReplyName, "closing", true, false));
}

void FCdpBrowserHost::Shutdown()
{
    // Runs once; the destructor calls it as well.
    if (bShutdown)
        return;
    bShutdown = true;
    if (bConnected)
    {
        Send("Browser.close", "{}", "");
        // Give the browser a moment to go on its own; it also goes when the pipe closes.
        const DWORD Deadline = ::GetTickCount() + 1000;
        // Waits up to 1 s for the browser to drop the connection, reading messages meanwhile. Lost
        // clears bConnected and ends the wait, and it reports no close because bShutdown is set.
        while (bConnected && static_cast<LONG>(Deadline - ::GetTickCount()) > 0)
        {
            ::WaitForSingleObject(SocketEvent, 100);
            ReadAvailable();
        }
    }
    if (Conn != INVALID_SOCKET)
    {
        ::closesocket(Conn);
        Conn = INVALID_SOCKET;
    }
    bConnected = false;
    // Cleared so that no event reaches the window after shutdown.
    Events = nullptr;
}

int FCdpBrowserHost::Send(const std::string& Method, const std::string& Params, const std::string& Session, FReply Reply)
{
    // Ids rise from NextId. Callers use the returned id with WaitForReplies, which looks for it in
    // Answered.
    const int Id = NextId++;
    std::string Text = "{\"id\":" + std::to_string(Id) + ",\"method\":\"" + Method + "\"";
    if (!Session.empty())
        Text += ",\"sessionId\":" + JsString(Session);
    Text += ",\"params\":" + Params + "}";
    if (bTrace)
        UILog(ELogLevel::Verbose, L"FCdpBrowserHost: >> " + Widen(SanitizeForLog(Text, 300)));
    // Each outgoing message ends in a NUL byte.
    Text.push_back('\0');
    if (Reply)
        Replies[Id] = std::move(Reply);
    // When the connection breaks during the send, Lost has already answered this reply. The lookup
    // below handles a send made while already disconnected, so the caller always gets (nullptr,
    // true).
    if (!SendRaw(Text))
    {
        auto It = Replies.find(Id);
        if (It != Replies.end())
        {
            FReply R = std::move(It->second);
            Replies.erase(It);
            R(nullptr, true);
        }
    }
    return Id;
}

bool FCdpBrowserHost::SendRaw(const std::string& Bytes)
{
    if (!bConnected || Conn == INVALID_SOCKET)
        return false;
    size_t Done = 0;
    const DWORD Deadline = ::GetTickCount() + 5000;
    while (Done < Bytes.size())
    {
        // At most 1 MiB per call. On WSAEWOULDBLOCK it waits up to 50 ms for room, for at most 5 s
        // in total, and then the connection counts as lost.
        const int n = ::send(Conn, Bytes.data() + Done, static_cast<int>(std::min<size_t>(Bytes.size() - Done, 1 << 20)), 0);
        if (n > 0)
        {
            Done += static_cast<size_t>(n);
            continue;
        }
        if (::WSAGetLastError() != WSAEWOULDBLOCK || static_cast<LONG>(Deadline - ::GetTickCount()) <= 0)
        {
            Lost();
            return false;
        }
        fd_set Set;
        FD_ZERO(&Set);
        FD_SET(Conn, &Set);
        timeval Wait{0, 50000};
        ::select(0, nullptr, &Set, nullptr, &Wait);
    }
    return true;
}

void FCdpBrowserHost::Lost()
{
    if (!bConnected)
        return;
    // bConnected is cleared before the callbacks run, so any Send they make fails at once instead
    // of recursing into a broken socket.
    bConnected = false;
    // Nobody will answer the requests still open.
    std::map<int, FReply> Open;
    Open.swap(Replies);
    for (auto& [Id, Reply] : Open)
        Reply(nullptr, true);
    // BrowserLost is reported at most once, and not once Shutdown has begun.
    if (!bShutdown && !bReportedClose && Events)
    {
        bReportedClose = true;
        Events->OnClosed(ECloseReason::BrowserLost);
    }
}

bool FCdpBrowserHost::ReadAvailable()
{
    if (!bConnected)
        return false;
    WSANETWORKEVENTS Net{};
    ::WSAEnumNetworkEvents(Conn, SocketEvent, &Net);
    char Buffer[65536];
    for (;;)
    {
        // Reads until the socket would block. Complete messages are handled as soon as they are
        // read, and a handler that loses the connection stops the reading.
        const int n = ::recv(Conn, Buffer, sizeof(Buffer), 0);
        if (n > 0)
        {
            Reader.Append(Buffer, static_cast<size_t>(n));
            std::string Message;
            while (Reader.Next(Message))
                Handle(Message);
            if (!bConnected)
                return false;
            continue;
        }
        // n == 0 means the browser closed the socket.
        if (n == 0 || ::WSAGetLastError() != WSAEWOULDBLOCK)
        {
            Lost();
            return false;
        }
        break;
    }
    return true;
}

bool FCdpBrowserHost::WaitForReplies(const std::set<int>& Ids, unsigned TimeoutMs)
{
    const DWORD Deadline = ::GetTickCount() + TimeoutMs;
    for (;;)
    {
        bool bAll = true;
        // Completion is judged by Answered rather than by callbacks, so requests sent without a
        // callback count too. Deferred retries keep running while waiting.
        for (int Id : Ids)
            bAll = bAll && Answered.count(Id) != 0;
        if (bAll)
            return true;
        if (!bConnected || static_cast<LONG>(Deadline - ::GetTickCount()) <= 0)
            return false;
        ::WaitForSingleObject(SocketEvent, 50);
        ReadAvailable();
        RunDeferred();
    }
}

bool FCdpBrowserHost::Pump(unsigned TimeoutMs)
{
    // The wait is shortened to the nearest deferred action: one due in 30 ms turns a 100 ms wait
    // into 30. The result tells whether window messages are waiting.
    RunDeferred();
    for (const auto& Item : Deferred)
    {
        const LONG Left = static_cast<LONG>(Item.first - ::GetTickCount());
        TimeoutMs = std::min<unsigned>(TimeoutMs, Left > 0 ? static_cast<unsigned>(Left) : 0u);
    }
    if (bConnected)
    {
        // Wakes on socket data, on any window message, or at the timeout.
        const DWORD Result = ::MsgWaitForMultipleObjects(1, &SocketEvent, FALSE, TimeoutMs, QS_ALLINPUT);
        if (Result == WAIT_OBJECT_0)
            ReadAvailable();
    }
    else
    {
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, TimeoutMs, QS_ALLINPUT);
    }
    return HIWORD(::GetQueueStatus(QS_ALLINPUT)) != 0;
}

void FCdpBrowserHost::Handle(const std::string& Text)
{
    if (bTrace)
        UILog(ELogLevel::Verbose, L"FCdpBrowserHost: << " + Widen(SanitizeForLog(Text, 300)));
    rapidjson::Document Doc;
    // Iterative parsing keeps deeply nested input off the call stack.
    Doc.Parse<rapidjson::kParseIterativeFlag>(Text.data(), Text.size());
    if (Doc.HasParseError() || !Doc.IsObject())
    {
        UILog(ELogLevel::Error, L"FCdpBrowserHost: A message from the browser is not JSON; skipped");
        return;
    }
    const auto IdMember = Doc.FindMember("id");
    if (IdMember != Doc.MemberEnd() && IdMember->value.IsInt())
    {
        const int Id = IdMember->value.GetInt();
        // Every answered id is recorded, even one without a callback.
        Answered.insert(Id);
        auto It = Replies.find(Id);
        if (It == Replies.end())
            return;
        FReply Reply = std::move(It->second);
        Replies.erase(It);
        const bool bError = Doc.HasMember("error");
        const rapidjson::Value* Result = GetObj(Doc, "result");
        Reply(Result, bError);
        return;
    }
    const std::string Method = GetStr(Doc, "method");
    const rapidjson::Value* Params = GetObj(Doc, "params");
    if (Method.empty() || Params == nullptr)
        return;
    // Other messages are events; their session id tells the page apart from other targets.
    HandleEvent(Method, *Params, GetStr(Doc, "sessionId"));
}

void FCdpBrowserHost::HandleEvent(const std::string& Method, const rapidjson::Value& P, const std::string& Session)
{
    if (Events == nullptr)
        return;
    if (Method == "Fetch.requestPaused")
    {
        const std::string RequestId = GetStr(P, "requestId");
        const rapidjson::Value* Request = GetObj(P, "request");
        const std::string Url = Request ? GetStr(*Request, "url") : std::string();
        const std::string FrameId = GetStr(P, "frameId");
        bool bAllow = false;
        // A frame unknown to the page belongs to another tab or window, and its requests are
        // failed.
        if (Frames.count(FrameId) == 0)
        {
            // A request of another tab or window (a middle or modified click, a new-window key).
            UILog(ELogLevel::Error, L"FWindowsCEFClient::OnOpenURLFromTab: Request to load URL in new tab was disallowed: " +
                                        Widen(SanitizeForLog(Url, 2048)));
        }
        else
        {
            // A redirectedRequestId marks a redirect hop of a navigation already under way.
            bAllow = Events->OnNavigationRequest(Url, FrameId == TargetId, P.HasMember("redirectedRequestId"));
        }
        if (bAllow)
            Send("Fetch.continueRequest", "{\"requestId\":" + JsString(RequestId) + "}", Session);
        else
            Send("Fetch.failRequest", "{\"requestId\":" + JsString(RequestId) + ",\"errorReason\":\"Aborted\"}", Session);
        return;
    }
    if (Method == "Target.attachedToTarget")
    {
        const rapidjson::Value* Info = GetObj(P, "targetInfo");
        const std::string Id = Info ? GetStr(*Info, "targetId") : std::string();
        const std::string Type = Info ? GetStr(*Info, "type") : std::string();
        const std::string NewSession = GetStr(P, "sessionId");
        // The page itself and targets attached within the page's session are skipped.
        if (Id == TargetId || Session == PageSession)
            return;
        if (Type == "page" || Type == "tab")
        {
            UILog(ELogLevel::Verbose, L"FWindowsCEFClient::OnBeforePopup: A new window was closed before it loaded");
            // A window the page opened lives in the page's own renderer, and while it waits for us
            // that whole renderer stands still: the page would never run again. It is let go and
            // closed at once; its request, if it gets that far, is failed above (its frame is not ours).
            if (GetBool(P, "waitingForDebugger"))
                Send("Runtime.runIfWaitingForDebugger", "{}", NewSession);
            Send("Target.closeTarget", "{\"targetId\":" + JsString(Id) + "}", "");
        }
        else if (GetBool(P, "waitingForDebugger"))
        {
            Send("Runtime.runIfWaitingForDebugger", "{}", NewSession);
        }
        return;
    }
    if (Method == "Target.targetDestroyed" || Method == "Target.targetCrashed")
    {
        if (GetStr(P, "targetId") == TargetId && !bReportedClose)
        {
            bReportedClose = true;
            Events->OnClosed(Method == "Target.targetCrashed" ? ECloseReason::BrowserLost : ECloseReason::PageClosed);
        }
        return;
    }
    if (Method == "Target.detachedFromTarget")
    {
        if (GetStr(P, "sessionId") == PageSession && !bReportedClose)
        {
            bReportedClose = true;
            Events->OnClosed(ECloseReason::PageClosed);
        }
        return;
    }
    // The events below are taken only from the page's session.
    if (Session != PageSession)
        return;
    // Events of the page.
    if (Method == "Runtime.bindingCalled")
    {
        if (GetStr(P, "name") != BindingName)
            return;
        // An unknown context is marked as outside the default world, which IsBridgeAllowed
        // refuses.
        const int ContextId = GetInt(P, "executionContextId");
        FBridgeContext Context;
        Context.Id = ContextId;
        const auto It = Contexts.find(ContextId);
        if (It != Contexts.end())
            Context = It->second;
        else
            Context.bDefaultWorld = false;
        Events->OnBridgeCall(Context, GetStr(P, "payload"));
    }
    else if (Method == "Runtime.executionContextCreated")
    {
        const rapidjson::Value* C = GetObj(P, "context");
        if (!C)
            return;
        FBridgeContext Context;
        Context.Id = GetInt(*C, "id");
        Context.Origin = GetStr(*C, "origin");
        const rapidjson::Value* Aux = GetObj(*C, "auxData");
        const std::string FrameId = Aux ? GetStr(*Aux, "frameId") : std::string();
        Context.bMainFrame = FrameId == TargetId;
        Context.bDefaultWorld = Aux && GetBool(*Aux, "isDefault");
        Contexts[Context.Id] = Context;
        // Evaluate prefers uniqueId; an empty one makes it fall back to the numeric id.
        UniqueContextIds[Context.Id] = GetStr(*C, "uniqueId");
    }
    else if (Method == "Runtime.executionContextDestroyed")
    {
        const int Id = GetInt(P, "executionContextId");
        Contexts.erase(Id);
        UniqueContextIds.erase(Id);
        Events->OnContextDestroyed(Id);
    }
    else if (Method == "Runtime.executionContextsCleared")
    {
        // All contexts go at once. Each one is reported so the window drops its pending promise
        // counts.
        std::map<int, FBridgeContext> Old;
        Old.swap(Contexts);
        UniqueContextIds.clear();
        for (const auto& [Id, C] : Old)
            Events->OnContextDestroyed(Id);
    }
    else if (Method == "Page.frameAttached")
    {
        Frames.insert(GetStr(P, "frameId"));
    }
    else if (Method == "Page.frameDetached")
    {
        const std::string Id = GetStr(P, "frameId");
        // The main frame is never removed, so its requests keep going to OnNavigationRequest.
        if (Id != TargetId)
            Frames.erase(Id);
    }
    else if (Method == "Page.frameNavigated")
    {
        const rapidjson::Value* Frame = GetObj(P, "frame");
        if (!Frame)
            return;
        const std::string Id = GetStr(*Frame, "id");
        const std::string Url = GetStr(*Frame, "url");
        const bool bMain = Id == TargetId;
        Frames.insert(Id);
        if (bMain)
        {
            // unreachableUrl marks an error page; Page.loadEventFired then reports a failed load.
            bMainFailed = Frame->HasMember("unreachableUrl");
            // The first committed URL that is not a local scheme ends the placeholder phase. Until
            // then, local-scheme commits such as the data: start page are ignored.
            if (!IsLocalSchemeUrl(Url))
                bInitialCommitted = true;
            else if (!bInitialCommitted)
                return; // the placeholder the browser started with
        }
        // about:blank and about:srcdoc are let through without a report; other local-scheme URLs
        // go to OnLocalNavigation.
        if (IsLocalSchemeUrl(Url) && Url != "about:blank" && Url != "about:srcdoc")
            Events->OnLocalNavigation(Url, bMain);
    }
    else if (Method == "Page.loadEventFired")
    {
        // Loads before the real page has committed are not reported, so the window is not shown
        // early.
        if (bInitialCommitted)
            Events->OnMainFrameLoad(!bMainFailed);
    }
    else if (Method == "Page.windowOpen")
    {
        Events->OnNewWindow(GetStr(P, "url"), GetBool(P, "userGesture"));
    }
    else if (Method == "Inspector.targetCrashed")
    {
        // A crash of the page's renderer counts as a lost browser, reported once together with the
        // other close events.
        if (!bReportedClose)
        {
            bReportedClose = true;
            Events->OnClosed(ECloseReason::BrowserLost);
        }
    }
}
