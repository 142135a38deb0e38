/*
 * Turns the browser host's events into the helper's window behaviour, and runs the main loop.
 * FUIHelperWindow keeps the close, show, drag and pop-up state. The host calls its IBrowserEvents
 * methods, and the window answers by calling back into the host through Evaluate, Navigate,
 * SetWindowState and MoveWindow. Bridge calls are decoded, checked against the initial page's
 * origin and dispatched; restore and maximize calls are answered later through SetWindowState's
 * callback. RunMainLoop ticks the window, pumps the host and the thread's messages, and gives a
 * requested close CloseGraceMs to finish before leaving; FinalExitCode then picks the process exit
 * code.
 */
#include "UIHelper/UIHelperWindow.h"

#include <algorithm>

#include "UIHelper/BridgeCall.h"
#include "UIHelper/InjectedScript.h"
#include "UIHelper/UILog.h"
#include "UIHelper/UrlPolicy.h"

namespace
{
    // URLs and origins in log lines come from the page. They go through SanitizeForLog with a
    // limit of 2048 before being widened to UTF-16.
    std::wstring LogText(const std::string& Text)
    {
        return Widen(SanitizeForLog(Text, 2048));
    }
} // namespace

// InitialOrigin is derived from InitialUrl here, which works because InitialUrl is declared first
// and members initialise in declaration order. IsBridgeAllowed compares every calling context with
// this origin. When UrlOrigin gives an empty string (an unparsable or non-http/file URL), no
// context passes the check.
FUIHelperWindow::FUIHelperWindow(IBrowserHost& InHost, std::string InInitialUrl, FUIHelperWindowDeps InDeps)
    : Host(InHost), InitialUrl(std::move(InInitialUrl)), InitialOrigin(UrlOrigin(InitialUrl)), Deps(std::move(InDeps))
{
}

void FUIHelperWindow::OnStarted()
{
    bStarted = true;
    // StartedAt starts the ShowAfterMs timer that Tick checks. Before OnStarted, Tick never shows
    // the window by timeout.
    StartedAt = Deps.NowMs();
}

void FUIHelperWindow::Tick()
{
    // Example: if the browser started at 1000 ms and no load has shown the window, the first tick
    // at 6000 ms or later shows it. ShowIfHidden sets bShown, so this fires at most once, and it
    // is skipped while closing or closed.
    if (bStarted && !bShown && !bClosing && !bClosed && Deps.NowMs() - StartedAt >= ShowAfterMs)
    {
        UILog(ELogLevel::Info, L"FWindowsCEFWindow::ShowIfHidden: The page has not loaded within 5 s; showing the window");
        ShowIfHidden();
    }
    if (bDragging && !bClosing && !bClosed)
    {
        int X = 0;
        int Y = 0;
        if (Deps.GetCursor && Deps.GetCursor(X, Y))
        {
            // The page's drag point (DragX, DragY) is kept under the cursor. With the cursor at
            // (500, 300) and a drag point of (40, 10), the window's top-left goes to (460, 290).
            const int Left = X - DragX;
            const int Top = Y - DragY;
            // A move is sent only when the target position changed. A pointer held still at 60
            // passes per second therefore sends no requests. bHasLastMove forces the first move of
            // each drag.
            if (!bHasLastMove || Left != LastMoveX || Top != LastMoveY)
            {
                Host.MoveWindow(Left, Top);
                LastMoveX = Left;
                LastMoveY = Top;
                bHasLastMove = true;
            }
        }
    }
}

void FUIHelperWindow::RequestClose()
{
    // A second close request (another WM_QUIT with code 0, for example) does nothing while a close
    // is running or after it has finished.
    if (bClosing || bClosed)
        return;
    bClosing = true;
    StopDrag();
    // The host asks the page to run onClosing rather than closing at once. The close finishes
    // later, in OnClosingHandled or OnClosed, and both call MarkClosed.
    Host.RequestClose();
}

// The final state: RunMainLoop leaves as soon as IsClosed is true. Clearing bClosing keeps
// IsClosing and IsClosed from both being true.
void FUIHelperWindow::MarkClosed()
{
    bClosing = false;
    bClosed = true;
    bDragging = false;
}

void FUIHelperWindow::StartDrag(int X, int Y)
{
    bDragging = true;
    DragX = X;
    DragY = Y;
    // Cleared so that Tick's next pass moves the window, even to the position the previous drag
    // last sent.
    bHasLastMove = false;
}

void FUIHelperWindow::StopDrag()
{
    bDragging = false;
    DragX = 0;
    DragY = 0;
}

void FUIHelperWindow::ShowIfHidden()
{
    if (bShown)
        return;
    bShown = true;
    // The host starts the window minimised. Setting the state to Normal both brings the window up
    // and marks it shown, and bShown keeps a later load or timeout from undoing a state the user
    // chose.
    Host.SetWindowState(EWindowState::Normal, nullptr);
}

bool FUIHelperWindow::OnNavigationRequest(const std::string& Url, bool bMainFrame, bool bRedirect)
{
    if (!IsUrlLoadable(Url))
    {
        UILog(ELogLevel::Error, L"FWindowsCEFClient::OnBeforeBrowse: Requested URL is not loadable: " + LogText(Url));
        // A refused redirect hop ends a navigation that was announced: the page stays.
        if (bMainFrame)
            Host.Evaluate(0, BuildReplyScript(Host.ReplyFunction(), "staying", true, false));
        // Returning false makes the host fail the request, so a refused URL is never fetched.
        return false;
    }
    UILog(ELogLevel::Verbose, std::wstring(L"FWindowsCEFClient::OnBeforeBrowse: ") + (bMainFrame ? L"main frame" : L"frame") +
                                  (bRedirect ? L" redirect to " : L" request for ") + LogText(Url));
    // Only a fresh main-frame navigation is announced. A redirect continues one already announced,
    // and a frame navigation does not unload the page.
    if (bMainFrame && !bRedirect)
    {
        // The page goes away for another: its unload must not be taken for a close.
        Host.Evaluate(0, BuildReplyScript(Host.ReplyFunction(), "navigating", true, false));
    }
    return true;
}

void FUIHelperWindow::OnLocalNavigation(const std::string& Url, bool bMainFrame)
{
    // The host reports data:, blob:, about: and javascript: URLs here. CheckUrl accepts none of
    // these schemes, so for them the check fails and the main frame is sent back.
    if (IsUrlLoadable(Url))
        return;
    UILog(ELogLevel::Error, L"FWindowsCEFClient::OnBeforeBrowse: Requested URL is not loadable: " + LogText(Url));
    // Such a navigation makes no request, so it cannot be refused before it happens: the main frame is
    // taken back to the initial page. Frames keep it; they get no bridge (their origin is not the app's).
    if (bMainFrame)
        Host.Navigate(InitialUrl);
}

void FUIHelperWindow::OnNewWindow(const std::string& Url, bool bUserGesture)
{
    // Pop-ups never open inside the helper. An allowed one goes to the system browser in
    // CheckUrl's canonical form, and file URLs are refused here even though the window itself may
    // load them.
    const FUrlCheck Check = CheckUrl(Url);
    if (Check.Kind != EUrlKind::Https && Check.Kind != EUrlKind::LocalHttp)
    {
        UILog(ELogLevel::Error, L"FWindowsCEFClient::OnBeforePopup: Requested URL is not loadable: " + LogText(Url));
        return;
    }
    if (!bUserGesture)
    {
        UILog(ELogLevel::Error, L"FWindowsCEFClient::OnBeforePopup: Requested URL was not opened by the user: " + LogText(Url));
        return;
    }
    const std::uint64_t Now = Deps.NowMs();
    // At most one pop-up per PopupIntervalMs. With one opened at 10000 ms, a request at 10500 ms
    // is dropped and one at 11000 ms opens. A dropped request does not move LastPopupAt.
    if (bHasPopup && Now - LastPopupAt < PopupIntervalMs)
    {
        UILog(ELogLevel::Error, L"FWindowsCEFClient::OnBeforePopup: Too many pop-ups, dropped: " + LogText(Url));
        return;
    }
    bHasPopup = true;
    LastPopupAt = Now;
    UILog(ELogLevel::Verbose, L"FWindowsCEFClient::OnBeforePopup: Opening requested URL in platform browser: " +
                                  LogText(Check.Canonical));
    if (Deps.OpenInSystemBrowser)
        Deps.OpenInSystemBrowser(Check.Canonical);
}

bool FUIHelperWindow::IsBridgeAllowed(const FBridgeContext& Context) const
{
    // Isolated worlds and any context whose origin differs from the initial page's (a foreign
    // frame, or a page navigated elsewhere) get no bridge.
    return Context.bDefaultWorld && !InitialOrigin.empty() && Context.Origin == InitialOrigin;
}

void FUIHelperWindow::OnBridgeCall(const FBridgeContext& Context, const std::string& Text)
{
    FBridgeCall Call;
    const EBridgeDecode Result = DecodeBridgeCall(Text, Call);
    // Size and form are checked before the origin, so oversized or malformed text is refused in
    // the same way from any context.
    if (Result == EBridgeDecode::TooLarge)
    {
        UILog(ELogLevel::Error, L"FGenericCEFV8Handler::Execute: A call of " + std::to_wstring(Text.size()) +
                                    L" bytes was refused (at most " + std::to_wstring(MaxBridgeText) + L")");
        return;
    }
    if (Result == EBridgeDecode::Malformed)
    {
        UILog(ELogLevel::Error, L"FGenericCEFV8Handler::Execute: A malformed call was refused");
        return;
    }
    // The name comes from the page, so it is cut to 64 characters for the log.
    const std::wstring Name = Widen(SanitizeForLog(Call.Name, 64));
    // A foreign context is refused before its call kind is looked at, so it can reach none of the
    // cases below.
    if (!IsBridgeAllowed(Context))
    {
        UILog(ELogLevel::Verbose, L"FGenericCEFV8Handler::Execute: Call from a context of origin '" +
                                      LogText(Context.Origin) + L"', not the application's");
        UILog(ELogLevel::Error, L"FGenericCEFV8Handler::Execute: " + Name + L" Not Handled");
        return;
    }
    if (Result == EBridgeDecode::NotHandled)
    {
        UILog(ELogLevel::Error, L"FGenericCEFV8Handler::Execute: " + Name + L" Not Handled");
        return;
    }
    UILog(ELogLevel::Verbose, L"FGenericCEFV8Handler::Execute: " + Name);
    switch (Call.Kind)
    {
    case EBridgeCallKind::SetExitCode:
        SetExitCode(Call.Code);
        break;
    case EBridgeCallKind::StartWindowDrag:
        StartDrag(Call.X, Call.Y);
        UILog(ELogLevel::Verbose, L"FGenericCEFClient::OnProcessMessageReceived: startWindowDrag: Handled - X=" +
                                      std::to_wstring(Call.X) + L"  y=" + std::to_wstring(Call.Y));
        break;
    case EBridgeCallKind::StopWindowDrag:
        StopDrag();
        break;
    case EBridgeCallKind::HideWindow:
        Host.SetWindowState(EWindowState::Minimized, nullptr);
        break;
    case EBridgeCallKind::MaximizeWindow:
        // Promise calls log their own result and return, skipping the common "Handled" line at the
        // end.
        PromiseCall(Context, Call.Name, Call.Id, EWindowState::Maximized);
        return;
    case EBridgeCallKind::RestoreWindow:
        PromiseCall(Context, Call.Name, Call.Id, EWindowState::Normal);
        return;
    case EBridgeCallKind::OnClosingResult:
        // Reports from frames are ignored, because the injected script runs onClosing only in the
        // top frame.
        if (!Context.bMainFrame)
            return;
        if (Call.Closing == EClosingResult::Missing)
            UILog(ELogLevel::Error, L"FGenericCEFApp::OnProcessMessageReceived: Unable to find V8 object: window.kv.ui.onClosing");
        else if (Call.Closing == EClosingResult::Threw)
            UILog(ELogLevel::Error, L"FGenericCEFApp::OnProcessMessageReceived: Failed to call V8 object: window.kv.ui.onClosing: " +
                                        Widen(SanitizeForLog(Call.ClosingError)));
        else
            UILog(ELogLevel::Verbose, L"FGenericCEFApp::OnProcessMessageReceived: Successfully called window.kv.ui.onClosing");
        return;
    case EBridgeCallKind::OnClosingHandled:
        if (!Context.bMainFrame)
        {
            UILog(ELogLevel::Error, L"FGenericCEFV8Handler::Execute: " + Name + L" Not Handled");
            return;
        }
        UILog(ELogLevel::Verbose, L"FGenericCEFClient::OnProcessMessageReceived: onClosingHandled: Handled");
        // A close the helper asked for ends here; a close by the user ends when the page is gone.
        if (bClosing)
            MarkClosed();
        return;
    }
    UILog(ELogLevel::Verbose, L"FGenericCEFV8Handler::Execute: " + Name + L": Handled");
}

void FUIHelperWindow::PromiseCall(const FBridgeContext& Context, const std::string& Name, const std::string& Id,
                                  EWindowState State)
{
    const std::wstring WName = Widen(Name);
    // operator[] creates a zero count for a context seen for the first time. The count is the
    // number of promises still unanswered in that context.
    size_t& Pending = PendingPerContext[Context.Id];
    // At most MaxPendingPerContext (32) unanswered promises per context. The 33rd is refused
    // without a state change, and its promise is not settled.
    if (Pending >= MaxPendingPerContext)
    {
        UILog(ELogLevel::Error, L"FGenericCEFV8Handler::Execute: " + WName + L" Not Handled");
        return;
    }
    ++Pending;
    UILog(ELogLevel::Verbose, L"FGenericCEFV8Handler::Execute: " + WName + L": Handled - Callback Guid - " + Widen(Id));
    const int ContextId = Context.Id;
    // Everything the callback needs is captured by value. The host may answer after this call has
    // returned and after the context has gone.
    const std::uint64_t CallGeneration = Generation;
    const std::string Reply = Host.ReplyFunction();
    Host.SetWindowState(State, [this, ContextId, Id, WName, CallGeneration, Reply](bool bOk) {
        auto It = PendingPerContext.find(ContextId);
        // OnContextDestroyed erases the entry, so a late answer for a vanished context finds
        // nothing and sends no script.
        if (It == PendingPerContext.end() || CallGeneration != Generation)
            return; // the context has gone; nobody waits for the answer
        if (It->second > 0)
            --It->second;
        UILog(ELogLevel::Verbose, L"FGenericCEFClient::OnProcessMessageReceived: " + WName + L": GUID - " + Widen(Id));
        // bOk settles the promise: resolved on success, rejected otherwise. The answer goes
        // through the reply function in the context that made the call.
        Host.Evaluate(ContextId, BuildReplyScript(Reply, Id, bOk, !bOk));
    });
    // Maximising or restoring shows the window, so neither the show timer nor the load restores it
    // again afterwards.
    if (State == EWindowState::Normal || State == EWindowState::Maximized)
        bShown = true;
    UILog(ELogLevel::Verbose, L"FGenericCEFV8Handler::Execute: " + WName + L": Handled");
}

void FUIHelperWindow::OnContextDestroyed(int ContextId)
{
    // Late SetWindowState callbacks for this context then find no entry and are dropped.
    PendingPerContext.erase(ContextId);
}

void FUIHelperWindow::OnMainFrameLoad(bool bSucceeded)
{
    UILog(ELogLevel::Verbose, bSucceeded ? L"FGenericCEFApp::OnLoadEnd" : L"FGenericCEFApp::OnLoadEnd: the page failed to load");
    // The window is shown even after a failed load, so the user sees the error page rather than a
    // minimised window.
    ShowIfHidden();
}

void FUIHelperWindow::OnClosed(ECloseReason Reason)
{
    // A close already finished, for example by OnClosingHandled, is not reported again, and
    // bBrowserLost is not set after it.
    if (bClosed)
        return;
    if (Reason == ECloseReason::BrowserLost)
    {
        UILog(ELogLevel::Error, L"FGenericUIHelper::OpenUI: The browser ended unexpectedly");
        // bBrowserLost makes RunMainLoop return 1.
        bBrowserLost = true;
    }
    else
    {
        UILog(ELogLevel::Verbose, L"FGenericCEFClient::OnBeforeClose");
    }
    MarkClosed();
}

int RunMainLoop(FUIHelperWindow& Window, IBrowserHost& Host, const FMainLoopDeps& Deps)
{
    bool bGraceStarted = false;
    std::uint64_t GraceStart = 0;
    while (!Window.IsClosed())
    {
        Window.Tick();
        // Idle, the loop sleeps until the browser or a window message wakes it; while the page drags
        // the window it runs at 60 passes per second to follow the pointer.
        unsigned Timeout = Window.IsDragging() ? 16u : 100u;
        // During the grace period the wait is shortened so the loop wakes in time to check the
        // limit. At 1950 ms into the 2000 ms grace, Left is 51 and the wait is 51 ms. The +1 lets
        // the next check see more than CloseGraceMs elapsed; once past the limit, the wait is 1
        // ms.
        if (bGraceStarted)
        {
            const std::uint64_t Elapsed = Deps.NowMs() - GraceStart;
            const std::uint64_t Left = Elapsed >= CloseGraceMs ? 1 : CloseGraceMs - Elapsed + 1;
            Timeout = static_cast<unsigned>(std::min<std::uint64_t>(Timeout, Left));
        }
        Host.Pump(Timeout);
        bool bQuit = false;
        int QuitCode = 0;
        // PumpMessages reports WM_QUIT through its out-parameters.
        Deps.PumpMessages(bQuit, QuitCode);
        if (bQuit)
        {
            // A non-zero WM_QUIT code ends the loop at once without a graceful close. Code 0 asks
            // the page to close instead.
            if (QuitCode != 0)
                return QuitCode;
            if (!Window.IsClosing() && !Window.IsClosed())
                Window.RequestClose();
        }
        // OnClosed or OnClosingHandled may have run during either pump.
        if (Window.IsClosed())
            break;
        if (Window.IsClosing())
        {
            // The grace clock starts on the first pass that sees the close, whether the page, the
            // user or a WM_QUIT asked for it.
            if (!bGraceStarted)
            {
                UILog(ELogLevel::Info, L"FGenericUIHelper::OpenUI: Graceful shutdown requested");
                bGraceStarted = true;
                GraceStart = Deps.NowMs();
            }
            else if (Deps.NowMs() - GraceStart > CloseGraceMs)
            {
                UILog(ELogLevel::Error, L"FGenericUIHelper::OpenUI: Graceful shutdown exceeded the allotted time limit, forcefully shutting down");
                // The loop is left while the window is still closing. The result is then 0 unless
                // the browser was lost.
                break;
            }
        }
    }
    // Returns 1 for a lost browser and 0 otherwise. FinalExitCode applies the page's own code.
    return Window.IsBrowserLost() ? 1 : 0;
}

int FinalExitCode(int LoopCode, const FUIHelperWindow& Window)
{
    // Examples: a loop code of 0 with a page code of 3 gives 3; a WM_QUIT code of 5 gives 5
    // whatever the page set; a lost browser gives 1; 0 with no page code gives 0.
    if (LoopCode == 0 && Window.HasExitCode())
        return Window.GetExitCode();
    return LoopCode;
}
