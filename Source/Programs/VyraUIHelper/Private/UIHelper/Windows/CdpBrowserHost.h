#pragma once

// IBrowserHost over the browser's debugging protocol. The browser (a Linux program) is started through
// bash, which connects to a loopback listener of ours, proves itself with a one-time token, and hands
// the connection to the browser as its debugging pipe (fds 3 and 4): so the browser ends when this
// process does, and no debugging port is ever open. The socket is pumped by the main loop.

#include <winsock2.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>
#include <string>

#include <rapidjson/document.h>

#include "UIHelper/BrowserHost.h"
#include "UIHelper/CdpFraming.h"

struct FCdpHostConfig
{
    std::wstring BrowserPath;   // Windows path of the browser executable (Z:\usr\bin\chromium)
    std::wstring HintToolPath;  // Windows path of the native window-hint tool; empty: none
    std::wstring ShellPath = L"Z:\\bin\\bash";
};

class FCdpBrowserHost final : public IBrowserHost
{
public:
    explicit FCdpBrowserHost(FCdpHostConfig Config);
    ~FCdpBrowserHost() override;

    bool Start(const FBrowserStartParams& Params, IBrowserEvents& Events) override;
    void Navigate(const std::string& Url) override;
    void SetWindowState(EWindowState State, std::function<void(bool)> Done) override;
    void MoveWindow(int X, int Y) override;
    void Evaluate(int ContextId, const std::string& Script) override;
    void RequestClose() override;
    void Shutdown() override;
    bool Pump(unsigned TimeoutMs) override;
    std::string ReplyFunction() const override { return ReplyName; }

    // The Unix path of a Windows path (empty when Wine cannot tell).
    static std::string UnixPath(const std::wstring& WindowsPath);

private:
    using FReply = std::function<void(const rapidjson::Value* Result, bool bError)>;

    bool Launch(const FBrowserStartParams& Params, const std::string& Token, int Port);
    bool AcceptBrowser(const std::string& Token);
    int Send(const std::string& Method, const std::string& Params, const std::string& Session, FReply Reply = nullptr);
    bool SendRaw(const std::string& Bytes);
    // Reads what the socket holds and handles every whole message; false once the pipe is gone.
    bool ReadAvailable();
    void Handle(const std::string& Text);
    void HandleEvent(const std::string& Method, const rapidjson::Value& Params, const std::string& Session);
    // Pumps the socket until every listed reply came in (or the time is up).
    bool WaitForReplies(const std::set<int>& Ids, unsigned TimeoutMs);
    void Lost();
    std::string BoundsState(EWindowState State) const;
    void ApplyState(EWindowState State, std::function<void(bool)> Done, int Retries);
    void Defer(unsigned Ms, std::function<void()> Action);
    void RunDeferred();

    FCdpHostConfig Config;
    IBrowserEvents* Events = nullptr;
    SOCKET Listener = INVALID_SOCKET;
    SOCKET Conn = INVALID_SOCKET;
    WSAEVENT SocketEvent = WSA_INVALID_EVENT;
    bool bWsa = false;
    bool bTrace = false;
    bool bConnected = false;
    bool bShutdown = false;
    bool bReportedClose = false;
    FCdpFrameReader Reader;
    int NextId = 1;
    std::map<int, FReply> Replies;
    std::set<int> Answered;
    std::vector<std::pair<unsigned long, std::function<void()>>> Deferred;

    std::string TargetId;
    std::string PageSession;
    int WindowId = -1;
    EWindowState CurrentState = EWindowState::Normal;
    std::string BindingName;
    std::string ReplyName;
    std::string InitialUrl;
    bool bInitialCommitted = false;
    bool bMainFailed = false;
    std::set<std::string> Frames;
    std::map<int, FBridgeContext> Contexts;
    // The browser-wide ids of the contexts: a context id alone is reused by the next document's
    // renderer, and a script meant for a page that is going away would run in the one that comes.
    std::map<int, std::string> UniqueContextIds;
    std::map<int, std::string> ContextFrames;
};
