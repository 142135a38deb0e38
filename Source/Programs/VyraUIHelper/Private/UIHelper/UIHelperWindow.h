#pragma once

// The window object of the UI helper: close state, the exit code the page set, the drag, showing the
// window once the page has loaded; and the policy and bridge logic that answers the browser's events.
// It drives an IBrowserHost and never touches Windows itself: the cursor, the clock and the system
// browser come in as functions, so tests run it against a fake host.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "UIHelper/BrowserHost.h"

struct FUIHelperWindowDeps
{
    std::function<std::uint64_t()> NowMs;                      // a monotonic clock
    std::function<bool(int& X, int& Y)> GetCursor;             // screen position of the pointer
    std::function<void(const std::string& Url)> OpenInSystemBrowser;
};

class FUIHelperWindow final : public IBrowserEvents
{
public:
    static constexpr std::uint64_t ShowAfterMs = 5000;       // a page that never loads is shown then
    static constexpr std::uint64_t PopupIntervalMs = 1000;   // at most one system-browser pop-up per second
    static constexpr size_t MaxPendingPerContext = 32;

    FUIHelperWindow(IBrowserHost& Host, std::string InitialUrl, FUIHelperWindowDeps Deps);

    // Called once the browser has started (the show timer starts then).
    void OnStarted();
    // Called on every pass of the main loop: moves a dragged window, shows a window that waited too long.
    void Tick();

    void RequestClose();
    void MarkClosed();
    bool IsClosing() const { return bClosing; }
    bool IsClosed() const { return bClosed; }
    bool IsBrowserLost() const { return bBrowserLost; }
    bool IsShown() const { return bShown; }
    bool IsDragging() const { return bDragging; }

    void SetExitCode(std::int32_t Code) { ExitCode = Code; bHasExitCode = true; }
    std::int32_t GetExitCode() const { return ExitCode; }
    bool HasExitCode() const { return bHasExitCode; }

    void StartDrag(int X, int Y);
    void StopDrag();
    void ShowIfHidden();

    // IBrowserEvents
    bool OnNavigationRequest(const std::string& Url, bool bMainFrame, bool bRedirect) override;
    void OnLocalNavigation(const std::string& Url, bool bMainFrame) override;
    void OnNewWindow(const std::string& Url, bool bUserGesture) override;
    void OnBridgeCall(const FBridgeContext& Context, const std::string& Text) override;
    void OnContextDestroyed(int ContextId) override;
    void OnMainFrameLoad(bool bSucceeded) override;
    void OnClosed(ECloseReason Reason) override;

private:
    bool IsBridgeAllowed(const FBridgeContext& Context) const;
    void PromiseCall(const FBridgeContext& Context, const std::string& Name, const std::string& Id, EWindowState State);

    IBrowserHost& Host;
    std::string InitialUrl;
    std::string InitialOrigin;
    FUIHelperWindowDeps Deps;

    bool bClosing = false;
    bool bClosed = false;
    bool bBrowserLost = false;
    bool bShown = false;
    bool bStarted = false;
    std::uint64_t StartedAt = 0;
    std::int32_t ExitCode = 0;
    bool bHasExitCode = false;
    bool bDragging = false;
    int DragX = 0;
    int DragY = 0;
    int LastMoveX = 0;
    int LastMoveY = 0;
    bool bHasLastMove = false;
    bool bHasPopup = false;
    std::uint64_t LastPopupAt = 0;
    std::map<int, size_t> PendingPerContext;
    // Replies already settled for a context that went away must not be sent.
    std::uint64_t Generation = 0;
};

// The main loop: pumps the browser and the thread's messages, handles WM_QUIT codes and the close
// grace, and returns the loop's exit code (the caller applies the page's code when it is 0).
struct FMainLoopDeps
{
    // Dispatches waiting window messages; sets bQuit and QuitCode on WM_QUIT.
    std::function<void(bool& bQuit, int& QuitCode)> PumpMessages;
    std::function<std::uint64_t()> NowMs;
};

inline constexpr std::uint64_t CloseGraceMs = 2000;

int RunMainLoop(FUIHelperWindow& Window, IBrowserHost& Host, const FMainLoopDeps& Deps);

// The process exit code once the loop has ended: a non-zero loop code (a WM_QUIT code, or 1 for a lost
// browser) wins; otherwise the code the page set, if any; otherwise 0.
int FinalExitCode(int LoopCode, const FUIHelperWindow& Window);
