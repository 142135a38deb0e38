// The window logic above the browser: which contexts may use the bridge, each bridge function's
// argument rules and effect, pop-ups, showing the window, closing and the exit code, against a fake
// browser.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeBrowserHost.h"
#include "UIHelper/UIHelperWindow.h"

namespace
{
    // The application URL the window is built with; the data: navigation case expects the window
    // to load exactly this string again, and the served contexts use its scheme, host and port as
    // their origin.
    const std::string AppUrl = "http://localhost:8080/app/index.html";
    const char* const GoodId = "0123456789ABCDEF0123456789ABCDEF";

    // Window is declared last, so Host, Opened and the cursor fields already exist when its
    // constructor runs; the lambdas capture this and read those fields on every call, so a test
    // changes time or the pointer by writing Host.Now or CursorX/CursorY.
    struct FFixture
    {
        FFakeBrowserHost Host;
        std::vector<std::string> Opened;
        int CursorX = 500;
        int CursorY = 400;
        FUIHelperWindow Window;

        // The clock returns Host.Now, the cursor query always succeeds with the fixture's pointer,
        // and opening a URL only appends it to Opened, so pop-up tests can count what would have
        // been launched.
        FFixture()
            : Window(Host, AppUrl,
                     FUIHelperWindowDeps{[this] { return Host.Now; },
                                         [this](int& X, int& Y) {
                                             X = CursorX;
                                             Y = CursorY;
                                             return true;
                                         },
                                         [this](const std::string& Url) { Opened.push_back(Url); }})
        {
        }

        // Context 11 at the application's origin with both flags set; per the origin table the
        // third flag marks the top frame and the fourth separates the page's own script world from
        // an extension world.
        static FBridgeContext Main()
        {
            return FBridgeContext{11, "http://localhost:8080", true, true};
        }
    };
} // namespace

TEST(UIHelperWindow, BridgeOnlyForTheApplicationsOrigin)
{
    struct FCase
    {
        const char* What;
        FBridgeContext Context;
        bool bServed;
    };
    const FCase Cases[] = {
        {"main frame", {1, "http://localhost:8080", true, true}, true},
        {"same-origin iframe", {2, "http://localhost:8080", false, true}, true},
        {"data: iframe", {3, "://", false, true}, false},
        {"cross-origin iframe", {4, "http://127.0.0.1:8080", false, true}, false},
        {"other port", {5, "http://localhost:8081", false, true}, false},
        {"error page", {6, "chrome-error://chromewebdata", true, true}, false},
        {"extension world of the main frame", {7, "http://localhost:8080", true, false}, false},
        {"unknown context", {8, "", false, false}, false},
    };
    for (const FCase& C : Cases)
    {
        // A fresh fixture and log capture per row, so a served row's state request or log line
        // cannot be counted for the next row.
        FFixture F;
        FLogCapture Log;
        F.Window.OnBridgeCall(C.Context, "{\"m\":\"hideWindow\",\"a\":[]}");
        // A served hideWindow shows up as exactly one state request to the host; a refused one
        // reaches the host not at all and only leaves the error line.
        EXPECT_EQ(F.Host.States.size(), C.bServed ? 1u : 0u) << C.What;
        EXPECT_EQ(Log.Has(ELogLevel::Error, L"FGenericCEFV8Handler::Execute: hideWindow Not Handled"), !C.bServed) << C.What;
        if (C.bServed)
        {
            EXPECT_EQ(F.Host.States[0].State, EWindowState::Minimized);
        }
    }
}

TEST(UIHelperWindow, SetExitCodeArguments)
{
    struct FCase
    {
        const char* Args;
        bool bHandled;
        int Code;
    };
    const FCase Cases[] = {
        {"[3]", true, 3},        {"[0]", true, 0},           {"[2147483647]", true, 2147483647},
        {"[3.0]", true, 3},      {"[\"3\"]", false, 0},      {"[]", false, 0},
        {"[3,4]", false, 0},     {"[2147483648]", false, 0}, {"[259]", false, 0},
        {"[-1]", false, 0},      {"[null]", false, 0},       {"[3.5]", false, 0},
        {"[true]", false, 0},    {"[[3]]", false, 0},        {"[1e300]", false, 0},
    };
    for (const FCase& C : Cases)
    {
        FFixture F;
        FLogCapture Log;
        F.Window.OnBridgeCall(FFixture::Main(), std::string("{\"m\":\"setExitCode\",\"a\":") + C.Args + "}");
        EXPECT_EQ(F.Window.HasExitCode(), C.bHandled) << C.Args;
        if (C.bHandled)
        {
            EXPECT_EQ(F.Window.GetExitCode(), C.Code) << C.Args;
        }
        EXPECT_EQ(Log.Has(ELogLevel::Error, L"FGenericCEFV8Handler::Execute: setExitCode Not Handled"), !C.bHandled) << C.Args;
    }
}

// startWindowDrag needs two numbers and "p":true; each is cut toward zero (10.7 to 10, -3.9 to -3)
// and clamped to plus or minus 32767 (1e9 to 32767).
TEST(UIHelperWindow, DragArgumentsAndPointer)
{
    struct FCase
    {
        const char* Text;
        bool bDrags;
        int X;
        int Y;
    };
    const FCase Cases[] = {
        {R"({"m":"startWindowDrag","a":[10.7,20.2],"p":true})", true, 10, 20},
        {R"({"m":"startWindowDrag","a":[-3.9,0],"p":true})", true, -3, 0},
        {R"({"m":"startWindowDrag","a":[1e9,-1e9],"p":true})", true, 32767, -32767},
        {R"({"m":"startWindowDrag","a":[10,20],"p":false})", false, 0, 0},
        {R"({"m":"startWindowDrag","a":[10,20]})", false, 0, 0},
        {R"({"m":"startWindowDrag","a":[null,20],"p":true})", false, 0, 0},
        {R"({"m":"startWindowDrag","a":["10",20],"p":true})", false, 0, 0},
        {R"({"m":"startWindowDrag","a":[10],"p":true})", false, 0, 0},
    };
    for (const FCase& C : Cases)
    {
        FFixture F;
        F.Window.OnBridgeCall(FFixture::Main(), C.Text);
        EXPECT_EQ(F.Window.IsDragging(), C.bDrags) << C.Text;
        // The move happens on Tick, not in the bridge call, so a refused drag must still leave
        // Moves empty after a tick.
        F.Window.Tick();
        if (!C.bDrags)
        {
            EXPECT_TRUE(F.Host.Moves.empty()) << C.Text;
            continue;
        }
        ASSERT_EQ(F.Host.Moves.size(), 1u) << C.Text;
        // The window goes to the pointer minus the grab offset: for the first row 500 - 10 = 490
        // and 400 - 20 = 380.
        EXPECT_EQ(F.Host.Moves[0], std::make_pair(500 - C.X, 400 - C.Y)) << C.Text;
    }

    // The window follows the pointer, without repeating a move for a pointer that stands still, and
    // stops on stopWindowDrag.
    FFixture F;
    // Grab offset (5,6) with the pointer at (500,400) gives (495,394); the second tick sees the
    // same pointer and adds nothing, the pointer at 600 gives (595,394), and after stopWindowDrag
    // the pointer at 700 gives no move.
    F.Window.OnBridgeCall(FFixture::Main(), R"({"m":"startWindowDrag","a":[5,6],"p":true})");
    F.Window.Tick();
    F.Window.Tick();
    F.CursorX = 600;
    F.Window.Tick();
    F.Window.OnBridgeCall(FFixture::Main(), R"({"m":"stopWindowDrag","a":[]})");
    F.CursorX = 700;
    F.Window.Tick();
    const std::vector<std::pair<int, int>> Expected = {{495, 394}, {595, 394}};
    EXPECT_EQ(F.Host.Moves, Expected);
}

// Calls with an id run from a child frame; a served call issues its state request at once, but the
// promise answer is evaluated only when the host reports the result. An extra argument, a missing
// id, either of the two other ids, or showDevTools without one is refused.
TEST(UIHelperWindow, PromiseCallsSettleInTheirContext)
{
    struct FCase
    {
        std::string Text;
        bool bServed;
        EWindowState State;
    };
    const std::string Id = GoodId;
    const FCase Cases[] = {
        {R"({"m":"maximizeWindow","id":")" + Id + R"(","a":[]})", true, EWindowState::Maximized},
        {R"({"m":"restoreWindow","id":")" + Id + R"(","a":[]})", true, EWindowState::Normal},
        {R"({"m":"maximizeWindow","id":")" + Id + R"(","a":[1]})", false, EWindowState::Normal},
        {R"({"m":"maximizeWindow","a":[]})", false, EWindowState::Normal},
        {R"({"m":"maximizeWindow","id":"00000000ABCDEF0123456789ABCDEF01","a":[]})", false, EWindowState::Normal},
        {R"({"m":"maximizeWindow","id":"xyz","a":[]})", false, EWindowState::Normal},
        {R"({"m":"showDevTools","a":[]})", false, EWindowState::Normal},
    };
    for (const FCase& C : Cases)
    {
        FFixture F;
        FLogCapture Log;
        const FBridgeContext Child{42, "http://localhost:8080", false, true};
        F.Window.OnBridgeCall(Child, C.Text);
        ASSERT_EQ(F.Host.States.size(), C.bServed ? 1u : 0u) << C.Text;
        EXPECT_EQ(Log.Contains(L"Not Handled"), !C.bServed) << C.Text;
        if (!C.bServed)
            continue;
        EXPECT_EQ(F.Host.States[0].State, C.State);
        EXPECT_TRUE(F.Host.Evaluations.empty()) << "no answer before the browser has done it";
        F.Host.States[0].Done(true);
        ASSERT_EQ(F.Host.Evaluations.size(), 1u);
        EXPECT_EQ(F.Host.Evaluations[0].first, 42) << "the answer goes to the calling context";
        // The answer holds the quoted id, then the result array, then a flag that is false here
        // and true for the refused change below.
        EXPECT_NE(F.Host.Evaluations[0].second.find(std::string("\"") + GoodId + "\",[true],false"), std::string::npos)
            << F.Host.Evaluations[0].second;
    }

    // A refused state change rejects the promise; an answer for a context that went away is dropped.
    FFixture F;
    const std::string Call = R"({"m":"maximizeWindow","id":")" + Id + R"(","a":[]})";
    // Two pending calls from context 11: the second is refused by the host and rejected at once,
    // then the context is destroyed, so the first call's later success produces no second
    // evaluation.
    F.Window.OnBridgeCall(FFixture::Main(), Call);
    F.Window.OnBridgeCall(FFixture::Main(), Call);
    F.Host.States[1].Done(false);
    ASSERT_EQ(F.Host.Evaluations.size(), 1u);
    EXPECT_NE(F.Host.Evaluations[0].second.find(",[false],true"), std::string::npos);
    F.Window.OnContextDestroyed(FFixture::Main().Id);
    F.Host.States[0].Done(true);
    EXPECT_EQ(F.Host.Evaluations.size(), 1u);
}

// MaxPendingPerContext + 1 calls from one context: the last is refused and logged, and only
// MaxPendingPerContext state requests reach the host.
TEST(UIHelperWindow, PendingPromisesAreBoundedPerContext)
{
    FFixture F;
    FLogCapture Log;
    const std::string Call = std::string(R"({"m":"restoreWindow","id":")") + GoodId + R"(","a":[]})";
    for (size_t i = 0; i < FUIHelperWindow::MaxPendingPerContext + 1; ++i)
        F.Window.OnBridgeCall(FFixture::Main(), Call);
    EXPECT_EQ(F.Host.States.size(), FUIHelperWindow::MaxPendingPerContext);
    EXPECT_TRUE(Log.Has(ELogLevel::Error, L"FGenericCEFV8Handler::Execute: restoreWindow Not Handled"));
    // Another context has its own allowance; an answered call frees a place.
    F.Window.OnBridgeCall(FBridgeContext{12, "http://localhost:8080", false, true}, Call);
    EXPECT_EQ(F.Host.States.size(), FUIHelperWindow::MaxPendingPerContext + 1);
    F.Host.States[0].Done(true);
    F.Window.OnBridgeCall(FFixture::Main(), Call);
    EXPECT_EQ(F.Host.States.size(), FUIHelperWindow::MaxPendingPerContext + 2);
}

TEST(UIHelperWindow, OutsizedOrBrokenCallsAreRefused)
{
    FFixture F;
    FLogCapture Log;
    // About 5 KB of padding takes the text over the 4096-byte limit, so even a valid setExitCode
    // in it is refused and no exit code is set.
    std::string Big = R"({"m":"setExitCode","a":[3],"pad":")" + std::string(5000, 'x') + "\"}";
    F.Window.OnBridgeCall(FFixture::Main(), Big);
    F.Window.OnBridgeCall(FFixture::Main(), "{\"m\":\"setExitCode\",\"a\":[3]");
    // The JSON escapes become a real CR and LF in the method name; the expected log line shows
    // each as "?", so the name cannot end the line and forge a new one.
    F.Window.OnBridgeCall(FFixture::Main(), "{\"m\":\"evil\\r\\n[x] [Main] [Info] forged\",\"a\":[]}");
    EXPECT_FALSE(F.Window.HasExitCode());
    EXPECT_TRUE(Log.Contains(L"bytes was refused (at most 4096)"));
    EXPECT_TRUE(Log.Has(ELogLevel::Error, L"FGenericCEFV8Handler::Execute: A malformed call was refused"));
    EXPECT_TRUE(Log.Has(ELogLevel::Error, L"FGenericCEFV8Handler::Execute: evil??[x] [Main] [Info] forged Not Handled"))
        << "a name from the page cannot start a log line of its own\n"
        << std::string(Log.All().begin(), Log.All().end());
}

TEST(UIHelperWindow, NavigationPolicy)
{
    FFixture F;
    FLogCapture Log;
    // A top-frame navigation within the application's origin is allowed and announced to the page
    // as a navigation through context 0.
    EXPECT_TRUE(F.Window.OnNavigationRequest("http://localhost:8080/next", true, false));
    ASSERT_EQ(F.Host.Evaluations.size(), 1u) << "the page is told it is navigating, not closing";
    EXPECT_EQ(F.Host.Evaluations[0].first, 0);
    EXPECT_TRUE(F.Window.OnNavigationRequest("http://127.0.0.1:9000/", false, false));
    EXPECT_EQ(F.Host.Evaluations.size(), 1u) << "frames do not unload the page";
    // This request is refused and a second evaluation containing "staying" withdraws the earlier
    // announcement; the refused URL is also logged as not loadable.
    EXPECT_FALSE(F.Window.OnNavigationRequest("http://localhost:80/", true, true));
    ASSERT_EQ(F.Host.Evaluations.size(), 2u) << "a refused hop takes the announcement back";
    EXPECT_NE(F.Host.Evaluations[1].second.find("\"staying\""), std::string::npos);
    EXPECT_FALSE(F.Window.OnNavigationRequest("http://intranet:8080/", false, false));
    EXPECT_TRUE(Log.Has(ELogLevel::Error, L"FWindowsCEFClient::OnBeforeBrowse: Requested URL is not loadable: http://localhost:80/"));

    // A main frame taken to a data: URL (no request to refuse) goes back to the application.
    F.Window.OnLocalNavigation("data:text/html,<h1>x</h1>", false);
    EXPECT_TRUE(F.Host.Navigations.empty());
    F.Window.OnLocalNavigation("data:text/html,<h1>x</h1>", true);
    EXPECT_EQ(F.Host.Navigations, std::vector<std::string>{AppUrl});
}

// A pop-up needs a user gesture and at least one second since the last pop-up that was opened, and
// only https URLs or http ones on the application's origin are opened. The scheme and host come
// out lower-cased, while the path keeps its case.
TEST(UIHelperWindow, PopupsOnlyWithGestureAndPaced)
{
    struct FCase
    {
        const char* Url;
        bool bGesture;
        std::uint64_t AdvanceMs;
        const char* Opened; // nullptr: nothing opened
    };
    // One fixture for the whole table: the pacing carries over from row to row.
    const FCase Cases[] = {
        {"HTTPS://Example.com/Docs", true, 0, "https://example.com/Docs"},
        {"https://example.com/again", true, 400, nullptr}, // within a second of the last
        {"https://example.com/later", true, 700, "https://example.com/later"},
        {"https://example.com/nogesture", false, 2000, nullptr},
        {"http://localhost:8080/help", true, 0, "http://localhost:8080/help"},
        {"file:///C:/Windows/system32/calc.exe", true, 2000, nullptr},
        {"http://example.com/", true, 2000, nullptr},
        {"http://localhost:80/", true, 2000, nullptr},
        {"javascript:alert(1)", true, 2000, nullptr},
    };
    FFixture F;
    for (const FCase& C : Cases)
    {
        // Time only moves forward here, so for the third row the last opened pop-up is 400 + 700 =
        // 1100 ms back and the row opens, although the refused attempt was only 700 ms earlier.
        F.Host.Now += C.AdvanceMs;
        const size_t Before = F.Opened.size();
        F.Window.OnNewWindow(C.Url, C.bGesture);
        if (C.Opened)
        {
            ASSERT_EQ(F.Opened.size(), Before + 1) << C.Url;
            EXPECT_EQ(F.Opened.back(), C.Opened);
        }
        else
        {
            EXPECT_EQ(F.Opened.size(), Before) << C.Url;
        }
    }
}

// After OnStarted the window is shown once the main frame finishes loading, whether it succeeds or
// fails, or once 5000 ms have passed; at 4999 ms it stays hidden.
TEST(UIHelperWindow, ShownOnceTheMainFrameLoadsOrAfterFiveSeconds)
{
    struct FCase
    {
        const char* What;
        std::uint64_t WaitMs;
        int Load; // 0 none, 1 loaded, 2 failed
        bool bShown;
    };
    const FCase Cases[] = {
        {"nothing yet", 4999, 0, false},
        {"never loads", 5000, 0, true},
        {"loaded", 10, 1, true},
        {"error page", 10, 2, true},
    };
    for (const FCase& C : Cases)
    {
        FFixture F;
        F.Window.OnStarted();
        F.Host.Now += C.WaitMs;
        if (C.Load)
            F.Window.OnMainFrameLoad(C.Load == 1);
        // Two ticks: showing must issue exactly one Normal state request, not one per tick.
        F.Window.Tick();
        F.Window.Tick();
        EXPECT_EQ(F.Window.IsShown(), C.bShown) << C.What;
        EXPECT_EQ(F.Host.States.size(), C.bShown ? 1u : 0u) << C.What;
        if (C.bShown)
        {
            EXPECT_EQ(F.Host.States[0].State, EWindowState::Normal) << C.What;
        }
    }
}

// A WM_QUIT with code 0 starts a graceful close: one close request to the host and an info line;
// the loop then waits for the page's onClosingHandled or gives up after CloseGraceMs. A nonzero
// loop result is the final code; with 0, a code set by the page wins.
TEST(UIHelperWindow, CloseHandshakeAndExitCodes)
{
    struct FCase
    {
        const char* What;
        int QuitCode;       // WM_QUIT seen on the first pump, or -1 for none
        int PageCode;       // set before the loop, or -1
        int PageAnswersAt;  // pump at which the page confirms the close, or -1
        int ClosedBy;       // 0 none, 1 page closed by the user, 2 browser lost (on pump 2)
        int ExpectedLoop;
        int ExpectedFinal;
        bool bGraceExceeded;
    };
    const FCase Cases[] = {
        {"page answers the close", 0, -1, 3, 0, 0, 0, false},
        {"page never answers", 0, -1, -1, 0, 0, 0, true},
        {"page code after a close", 0, 7, 3, 0, 0, 7, false},
        {"WM_QUIT 5 wins over the page", 5, 7, -1, 0, 5, 5, false},
        {"user closed the page", -1, 7, -1, 1, 0, 7, false},
        {"browser lost", -1, 7, -1, 2, 1, 1, false},
    };
    for (const FCase& C : Cases)
    {
        FFixture F;
        FLogCapture Log;
        if (C.PageCode >= 0)
            F.Window.SetExitCode(C.PageCode);
        int Quit = C.QuitCode;
        // The host calls this with the pump count, so the page's answer or a closing of the
        // browser can be placed on a given pump.
        F.Host.OnPump = [&](int Pump) {
            if (Pump == C.PageAnswersAt)
                F.Window.OnBridgeCall(FFixture::Main(), R"({"m":"onClosingHandled","a":[]})");
            if (Pump == 2 && C.ClosedBy)
                F.Window.OnClosed(C.ClosedBy == 1 ? ECloseReason::PageClosed : ECloseReason::BrowserLost);
        };
        FMainLoopDeps Deps;
        Deps.NowMs = [&] { return F.Host.Now; };
        // The quit is reported on the first pump only; clearing Quit keeps later pumps from
        // reporting it again.
        Deps.PumpMessages = [&](bool& bQuit, int& Code) {
            if (Quit >= 0)
            {
                bQuit = true;
                Code = Quit;
                Quit = -1;
            }
        };
        const std::uint64_t Start = F.Host.Now;
        const int Loop = RunMainLoop(F.Window, F.Host, Deps);
        EXPECT_EQ(Loop, C.ExpectedLoop) << C.What;
        EXPECT_EQ(FinalExitCode(Loop, F.Window), C.ExpectedFinal) << C.What;
        EXPECT_EQ(Log.Has(ELogLevel::Error, L"FGenericUIHelper::OpenUI: Graceful shutdown exceeded the allotted time limit, forcefully shutting down"),
                  C.bGraceExceeded)
            << C.What;
        if (C.QuitCode == 0)
        {
            EXPECT_EQ(F.Host.CloseRequests, 1) << C.What;
            EXPECT_TRUE(Log.Has(ELogLevel::Info, L"FGenericUIHelper::OpenUI: Graceful shutdown requested")) << C.What;
        }
        if (C.bGraceExceeded)
        {
            // The fake host's clock must move while the loop waits, and the forced shutdown has to
            // land after CloseGraceMs but less than 300 ms later.
            EXPECT_GT(F.Host.Now - Start, CloseGraceMs) << C.What;
            EXPECT_LT(F.Host.Now - Start, CloseGraceMs + 300) << C.What;
        }
    }
}

TEST(UIHelperWindow, AnswerFromAFrameDoesNotCloseAndUserCloseNeedsNoRequest)
{
    FFixture F;
    F.Window.RequestClose();
    F.Window.OnBridgeCall(FBridgeContext{2, "http://localhost:8080", false, true}, R"({"m":"onClosingHandled","a":[]})");
    // After RequestClose the answer from context 2, which is not the top frame, leaves the window
    // open; the same answer from the main context closes it.
    EXPECT_FALSE(F.Window.IsClosed()) << "only the top frame confirms a close";
    F.Window.OnBridgeCall(FFixture::Main(), R"({"m":"onClosingHandled","a":[]})");
    EXPECT_TRUE(F.Window.IsClosed());

    // Unasked, the page's answer is only logged: a navigation also unloads the page.
    FFixture G;
    // Without a close request onClosingHandled does not close, while OnClosed with PageClosed
    // closes the window without marking the browser as lost.
    G.Window.OnBridgeCall(FFixture::Main(), R"({"m":"onClosingHandled","a":[]})");
    EXPECT_FALSE(G.Window.IsClosed());
    G.Window.OnClosed(ECloseReason::PageClosed);
    EXPECT_TRUE(G.Window.IsClosed());
    EXPECT_FALSE(G.Window.IsBrowserLost());
}
