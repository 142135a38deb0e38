#pragma once

// What the UI helper needs from a browser, kept narrow so that the window, the URL policy and the page
// bridge sit above it and a fake drives them in tests. All calls and events happen on the main thread;
// events are delivered from inside Pump.

#include <functional>
#include <string>

enum class EWindowState
{
    Normal,
    Minimized,
    Maximized,
};

enum class ECloseReason
{
    PageClosed,  // the page went away after a close (the user's, or RequestClose)
    BrowserLost, // the browser or the page's renderer ended unexpectedly, or its pipe broke
};

struct FBrowserStartParams
{
    std::string Url;           // canonical, already allowed by the URL policy
    std::wstring Title;        // given to the page, and the window title when the page has none
    int Width = 0;             // window size in DIPs; 0: the browser's default
    int Height = 0;
    int X = 0;                 // top-left corner in pixels, used when bPositioned
    int Y = 0;
    bool bPositioned = false;
    bool bResizable = true;
    bool bTitleBar = false;
    std::wstring Locale;       // e.g. en-US
    std::wstring ProfileDir;   // the browser's profile (cache) folder, a Windows path
    std::wstring BrowserLogPath; // the browser's own output is appended here
};

// A JavaScript context that called the bridge.
struct FBridgeContext
{
    int Id = 0;
    std::string Origin;     // as the browser reports it ("://" for data: frames)
    bool bMainFrame = false;
    bool bDefaultWorld = true;
};

class IBrowserEvents
{
public:
    virtual ~IBrowserEvents() = default;
    // Every document request of every frame, redirect hops included. Return true to let it go on.
    virtual bool OnNavigationRequest(const std::string& Url, bool bMainFrame, bool bRedirect) = 0;
    // A frame committed a URL that made no request (data:, blob:, about:).
    virtual void OnLocalNavigation(const std::string& Url, bool bMainFrame) = 0;
    // The page asked for a new window (never opened by the browser).
    virtual void OnNewWindow(const std::string& Url, bool bUserGesture) = 0;
    virtual void OnBridgeCall(const FBridgeContext& Context, const std::string& Text) = 0;
    virtual void OnContextDestroyed(int ContextId) = 0;
    // The main frame's load ended (bSucceeded false: an error page).
    virtual void OnMainFrameLoad(bool bSucceeded) = 0;
    virtual void OnClosed(ECloseReason Reason) = 0;
};

class IBrowserHost
{
public:
    virtual ~IBrowserHost() = default;
    // Starts the browser hidden (minimised) and loads Params.Url; events go to Events until Shutdown.
    virtual bool Start(const FBrowserStartParams& Params, IBrowserEvents& Events) = 0;
    virtual void Navigate(const std::string& Url) = 0;
    // Done(true) once the browser has applied the state; Done(false) when it refused or went away.
    virtual void SetWindowState(EWindowState State, std::function<void(bool)> Done) = 0;
    virtual void MoveWindow(int X, int Y) = 0;
    // Runs Script in a context; 0 is the main frame's page context.
    virtual void Evaluate(int ContextId, const std::string& Script) = 0;
    // Asks the page to close: the page's onClosing runs and the page answers "onClosingHandled" over
    // the bridge; the browser itself goes with Shutdown.
    virtual void RequestClose() = 0;
    // Ends the browser and lets go of it; no events after this.
    virtual void Shutdown() = 0;
    // Waits up to TimeoutMs for browser traffic or a window message, handles what arrived, and
    // returns; true when a window message is waiting.
    virtual bool Pump(unsigned TimeoutMs) = 0;
    // The name of the reply function the injected script defines (see InjectedScript.h).
    virtual std::string ReplyFunction() const = 0;
};
