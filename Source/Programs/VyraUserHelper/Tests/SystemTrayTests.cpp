// The notification-area icon on a real display (Xvfb with Wine's own notification area).
//
// SystemTray.*: the tray object and the application's ShowTrayIcon in this process: resources,
// window, icon, menu position, the Exit command and its callback, failures.
// DevModeTray.*: a developer-mode program (the real Singleton, or a host built from its parts)
// against the reference main service: the icon is found on screenshots, hovered and clicked with
// xdotool, and the main service's log shows each developer-mode switch. Screenshots of every step
// are kept in the test's output folder (VYRA_TRAY_OUTPUT_DIR).
#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <array>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>

#include "Application/Application.h"
#include "Application/Log.h"
#include "Application/Windows/WinSystemTray.h"
#include "MainServiceProcess.h"
#include "StagedService.h"
#include "TestSupport.h"
#include "VyraIPC/VyraIPC.h"

using namespace UserHelperTest;
using MainServiceTest::FServiceProcess;
using UserHelperTest::FStagedService;

namespace
{
    // ---------------------------------------------------------------- this process's log

    // The log file of this test process, opened once in a folder of its own.
    class FTestLog
    {
    public:
        static FTestLog& Get()
        {
            static FTestLog Instance;
            return Instance;
        }
        // Everything logged since the previous call.
        std::string TakeNew()
        {
            const std::string All = ReadBytes(GetLogFilePath());
            const std::string New = All.size() > Taken ? All.substr(Taken) : std::string();
            Taken = All.size();
            return New;
        }

    private:
        FTestLog()
        {
            OpenLogFileIn(Folder.Path.wstring());
            TakeNew();
        }
        ~FTestLog() { CloseLogFile(); } // before its folder goes
        FScratchDir Folder;
        std::size_t Taken = 0;
    };

    // ---------------------------------------------------------------- windows and the shell

    std::vector<HWND> VisibleWindowsOfClass(const wchar_t* ClassName)
    {
        struct FSearch
        {
            const wchar_t* ClassName;
            std::vector<HWND> Found;
        } Search{ClassName, {}};
        struct FVisit
        {
            static BOOL CALLBACK Each(HWND Window, LPARAM Param)
            {
                auto* const S = reinterpret_cast<FSearch*>(Param);
                wchar_t Name[64] = {};
                ::GetClassNameW(Window, Name, 64);
                if (::IsWindowVisible(Window) && std::wstring(Name) == S->ClassName)
                    S->Found.push_back(Window);
                return TRUE;
            }
        };
        ::EnumWindows(&FVisit::Each, reinterpret_cast<LPARAM>(&Search));
        return Search.Found;
    }

    // The tray windows of one process (hidden ones included).
    std::vector<HWND> TrayWindowsOf(DWORD ProcessId)
    {
        std::vector<HWND> Found;
        HWND Window = nullptr;
        while ((Window = ::FindWindowExW(nullptr, Window, WinSystemTray::WindowClassName, nullptr)) != nullptr)
        {
            DWORD Owner = 0;
            ::GetWindowThreadProcessId(Window, &Owner);
            if (Owner == ProcessId)
                Found.push_back(Window);
        }
        return Found;
    }

    // The shell answers a modification only for an icon it shows.
    bool ShellHasIcon(HWND Window)
    {
        NOTIFYICONDATAW Data{};
        Data.cbSize = sizeof(Data);
        Data.hWnd = Window;
        Data.uID = WinSystemTray::IconUid;
        return Window != nullptr && ::Shell_NotifyIconW(NIM_MODIFY, &Data) != FALSE;
    }

    bool RemoveIconBehindItsBack(HWND Window)
    {
        NOTIFYICONDATAW Data{};
        Data.cbSize = sizeof(Data);
        Data.hWnd = Window;
        Data.uID = WinSystemTray::IconUid;
        return ::Shell_NotifyIconW(NIM_DELETE, &Data) != FALSE;
    }

    UINT TaskbarCreated() { return ::RegisterWindowMessageW(L"TaskbarCreated"); }

    // Removes and dispatches this thread's waiting messages.
    void PumpThisThread()
    {
        MSG Message;
        while (::PeekMessageW(&Message, nullptr, 0, 0, PM_REMOVE))
        {
            ::TranslateMessage(&Message);
            ::DispatchMessageW(&Message);
        }
    }

    bool WaitUntil(const std::function<bool()>& Condition, DWORD TimeoutMs)
    {
        const ULONGLONG Until = ::GetTickCount64() + TimeoutMs;
        while (!Condition())
        {
            if (::GetTickCount64() > Until)
                return Condition();
            ::Sleep(50);
        }
        return true;
    }

    std::string Narrow(const std::wstring& Text) { return MainServiceTest::Narrow(Text); }

    int CountOf(const std::string& Text, const std::string& Part)
    {
        int Count = 0;
        for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1))
            ++Count;
        return Count;
    }

    // ---------------------------------------------------------------- native tools on the display

    std::string UnixPath(const std::filesystem::path& Path)
    {
        using FConvert = char*(CDECL*)(LPCWSTR);
        static const auto Convert = reinterpret_cast<FConvert>(reinterpret_cast<void*>(
            ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
        if (Convert == nullptr)
            return {};
        char* const Unix = Convert(Path.wstring().c_str());
        if (Unix == nullptr)
            return {};
        std::string Out = Unix;
        ::HeapFree(::GetProcessHeap(), 0, Unix);
        return Out;
    }

    // Runs a shell script with the Linux /bin/sh, through Wine's start.exe /unix (which hands back no
    // process to wait for: the script reports its end through a file). Returns the exit status, or -1.
    int RunNative(const std::string& Script, std::string* Output = nullptr, DWORD TimeoutMs = 30000)
    {
        static int Counter = 0;
        static FScratchDir Folder;
        const std::string Name = "native" + std::to_string(++Counter);
        const std::filesystem::path ScriptFile = Folder.Path / (Name + ".sh");
        const std::filesystem::path OutFile = Folder.Path / (Name + ".out");
        const std::filesystem::path StatusFile = Folder.Path / (Name + ".status");
        const std::string Status = UnixPath(StatusFile);
        std::ofstream(ScriptFile, std::ios::binary)
            << "{\n" << Script << "\n} >'" << UnixPath(OutFile) << "' 2>&1\necho $? >'" << Status << ".tmp'\nmv '"
            << Status << ".tmp' '" << Status << "'\n";
        std::wstring CommandLine = L"start.exe /unix /bin/sh " + MainServiceTest::Widen(UnixPath(ScriptFile));
        STARTUPINFOW Startup{};
        Startup.cb = sizeof(Startup);
        PROCESS_INFORMATION Info{};
        if (!::CreateProcessW(nullptr, CommandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                              &Startup, &Info))
            return -1;
        if (Info.hThread != nullptr)
            ::CloseHandle(Info.hThread);
        if (Info.hProcess != nullptr)
            ::CloseHandle(Info.hProcess);
        if (!WaitUntil([&] { return std::filesystem::exists(StatusFile); }, TimeoutMs))
            return -1;
        if (Output != nullptr)
            *Output = ReadBytes(OutFile);
        return std::atoi(ReadBytes(StatusFile).c_str());
    }

    bool Xdotool(const std::string& Arguments) { return RunNative("xdotool " + Arguments) == 0; }

    // ---------------------------------------------------------------- screenshots

    struct FRgb
    {
        int R = 0, G = 0, B = 0;
        bool operator==(const FRgb&) const = default;
    };
    constexpr FRgb Magenta{255, 0, 255};
    constexpr FRgb Cyan{0, 255, 255};

    struct FBox
    {
        int Left = 0, Top = 0, Right = -1, Bottom = -1; // inclusive
        int Width() const { return Right - Left + 1; }
        int Height() const { return Bottom - Top + 1; }
        bool IsEmpty() const { return Right < Left; }
        POINT Center() const { return POINT{(Left + Right) / 2, (Top + Bottom) / 2}; }
    };

    struct FScreenshot
    {
        int Width = 0;
        int Height = 0;
        std::string Rgb; // 3 bytes a pixel, rows top-down
        std::filesystem::path Png;

        FRgb At(int X, int Y) const
        {
            const size_t I = (static_cast<size_t>(Y) * Width + X) * 3;
            return {static_cast<unsigned char>(Rgb[I]), static_cast<unsigned char>(Rgb[I + 1]),
                    static_cast<unsigned char>(Rgb[I + 2])};
        }

        // The bounding box of the pixels of the given colours inside Within.
        FBox BoxOf(std::initializer_list<FRgb> Colours, RECT Within) const
        {
            FBox Box{Width, Height, -1, -1};
            for (int Y = std::max<int>(0, Within.top); Y < std::min<int>(Height, Within.bottom); ++Y)
                for (int X = std::max<int>(0, Within.left); X < std::min<int>(Width, Within.right); ++X)
                    if (std::find(Colours.begin(), Colours.end(), At(X, Y)) != Colours.end())
                    {
                        Box.Left = std::min(Box.Left, X);
                        Box.Top = std::min(Box.Top, Y);
                        Box.Right = std::max(Box.Right, X);
                        Box.Bottom = std::max(Box.Bottom, Y);
                    }
            return Box;
        }

        // How many pixels inside Area differ from the same pixels of Other.
        int DifferingPixels(const FScreenshot& Other, RECT Area) const
        {
            int Count = 0;
            for (int Y = std::max<int>(0, Area.top); Y < std::min<int>(Height, Area.bottom); ++Y)
                for (int X = std::max<int>(0, Area.left); X < std::min<int>(Width, Area.right); ++X)
                    Count += At(X, Y) == Other.At(X, Y) ? 0 : 1;
            return Count;
        }

        RECT Whole() const { return RECT{0, 0, Width, Height}; }
    };

    std::filesystem::path OutputFolder()
    {
        std::wstring Folder = L"Z:" + MainServiceTest::Widen(VYRA_TRAY_OUTPUT_DIR);
        std::replace(Folder.begin(), Folder.end(), L'/', L'\\');
        return Folder;
    }

    // Takes a screenshot of the whole display with ImageMagick's import; kept as <Name>.png.
    std::optional<FScreenshot> TakeScreenshot(const std::string& Name)
    {
        const std::filesystem::path Png = OutputFolder() / (Name + ".png");
        const std::filesystem::path Ppm = OutputFolder() / (Name + ".ppm");
        const std::string Script = "import -window root 'png:" + UnixPath(Png) + "' && convert '" + UnixPath(Png) +
                                   "' -depth 8 'ppm:" + UnixPath(Ppm) + "'";
        std::string Output;
        if (RunNative(Script, &Output) != 0)
        {
            ADD_FAILURE() << "screenshot failed: " << Output;
            return std::nullopt;
        }
        const std::string Bytes = ReadBytes(Ppm);
        std::error_code Ignored;
        std::filesystem::remove(Ppm, Ignored);
        FScreenshot Shot;
        Shot.Png = Png;
        int MaxValue = 0;
        int Consumed = 0;
        if (std::sscanf(Bytes.c_str(), "P6 %d %d %d%n", &Shot.Width, &Shot.Height, &MaxValue, &Consumed) != 3 ||
            MaxValue != 255 || Shot.Width <= 0 || Shot.Height <= 0)
        {
            ADD_FAILURE() << "not a screenshot: " << Narrow(Ppm.wstring());
            return std::nullopt;
        }
        const size_t Start = static_cast<size_t>(Consumed) + 1; // one white-space character after the header
        const size_t Size = static_cast<size_t>(Shot.Width) * Shot.Height * 3;
        if (Bytes.size() < Start + Size)
        {
            ADD_FAILURE() << "short screenshot: " << Narrow(Ppm.wstring());
            return std::nullopt;
        }
        Shot.Rgb = Bytes.substr(Start, Size);
        return Shot;
    }

    // The helper's icon on a screenshot: a square of magenta and cyan quadrants, magenta at the top
    // left and bottom right. Empty when it is not there.
    FBox FindIcon(const FScreenshot& Shot)
    {
        const FBox Box = Shot.BoxOf({Magenta, Cyan}, Shot.Whole());
        if (Box.IsEmpty() || Box.Width() < 8 || Box.Width() > 64 || std::abs(Box.Width() - Box.Height()) > 2)
            return {};
        const int QX = Box.Width() / 4;
        const int QY = Box.Height() / 4;
        const bool bQuadrants = Shot.At(Box.Left + QX, Box.Top + QY) == Magenta &&
                                Shot.At(Box.Right - QX, Box.Top + QY) == Cyan &&
                                Shot.At(Box.Left + QX, Box.Bottom - QY) == Cyan &&
                                Shot.At(Box.Right - QX, Box.Bottom - QY) == Magenta;
        return bQuadrants ? Box : FBox{};
    }

    std::string Describe(const FScreenshot& Shot) { return "screenshot: " + Narrow(Shot.Png.wstring()); }
} // namespace

// ==================================================================== the tray in this process

class SystemTray : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (::GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) == 0)
            GTEST_SKIP() << "no display: the notification area needs one (run through CTest's display fixture)";
        FTestLog::Get().TakeNew();
    }

    static HINSTANCE Instance() { return ::GetModuleHandleW(nullptr); }
};

TEST_F(SystemTray, ResourcesHoldTheIconTheMenuAndTheTooltip)
{
    const HICON Icon = ::LoadIconW(Instance(), MAKEINTRESOURCEW(SystemTrayResources::IconId));
    ASSERT_NE(Icon, nullptr);
    // Drawn into a bitmap: magenta at the top left, cyan at the top right.
    const HDC Screen = ::GetDC(nullptr);
    const HDC Memory = ::CreateCompatibleDC(Screen);
    const HBITMAP Bitmap = ::CreateCompatibleBitmap(Screen, 32, 32);
    const HGDIOBJ Old = ::SelectObject(Memory, Bitmap);
    ASSERT_TRUE(::DrawIconEx(Memory, 0, 0, Icon, 32, 32, 0, nullptr, DI_NORMAL));
    EXPECT_EQ(::GetPixel(Memory, 8, 8), RGB(255, 0, 255));
    EXPECT_EQ(::GetPixel(Memory, 24, 8), RGB(0, 255, 255));
    EXPECT_EQ(::GetPixel(Memory, 8, 24), RGB(0, 255, 255));
    ::SelectObject(Memory, Old);
    ::DeleteObject(Bitmap);
    ::DeleteDC(Memory);
    ::ReleaseDC(nullptr, Screen);

    const HMENU Menu = ::LoadMenuW(Instance(), MAKEINTRESOURCEW(SystemTrayResources::MenuId));
    ASSERT_NE(Menu, nullptr);
    ASSERT_EQ(::GetMenuItemCount(Menu), 1);
    const HMENU Popup = ::GetSubMenu(Menu, 0);
    ASSERT_NE(Popup, nullptr);
    ASSERT_EQ(::GetMenuItemCount(Popup), 1);
    EXPECT_EQ(::GetMenuItemID(Popup, 0), static_cast<UINT>(SystemTrayResources::ExitCommand));
    wchar_t Text[32] = {};
    ::GetMenuStringW(Popup, 0, Text, 32, MF_BYPOSITION);
    EXPECT_STREQ(Text, L"E&xit");
    ::DestroyMenu(Menu);

    wchar_t Tip[130] = {};
    EXPECT_EQ(::LoadStringW(Instance(), SystemTrayResources::TooltipId, Tip, 130), 4);
    EXPECT_STREQ(Tip, L"Vyra");
}

TEST_F(SystemTray, ExitRemovesIconAndWindowAndRunsTheCallbackOnceAfterTheWindowProcedure)
{
    int Calls = 0;
    std::unique_ptr<WinSystemTray> Tray;
    Tray = std::make_unique<WinSystemTray>(Instance(), [&] {
        ++Calls;
        Tray.reset(); // the owner ends the tray from its callback
    });
    const HWND Window = Tray->GetWindow();
    ASSERT_NE(Window, nullptr) << FTestLog::Get().TakeNew();
    wchar_t Title[64] = {};
    ::GetWindowTextW(Window, Title, 64);
    EXPECT_STREQ(Title, L"VyraSystemTray");
    EXPECT_FALSE(::IsWindowVisible(Window)) << "the message window is never shown";
    EXPECT_EQ(::GetWindowThreadProcessId(Window, nullptr), ::GetCurrentThreadId());
    EXPECT_TRUE(Tray->IsIconShown());
    EXPECT_TRUE(ShellHasIcon(Window));

    ::SendMessageW(Window, WM_COMMAND, MAKEWPARAM(SystemTrayResources::ExitCommand, 0), 0);
    EXPECT_EQ(Calls, 0) << "the callback must not run inside the tray's window procedure";
    EXPECT_FALSE(::IsWindow(Window));
    EXPECT_EQ(Tray->GetWindow(), nullptr);
    EXPECT_FALSE(ShellHasIcon(Window));
    ASSERT_TRUE(Tray->HasPostedCallback());

    Tray->RunPostedCallback(); // as the application's message pump does
    EXPECT_EQ(Calls, 1);
    EXPECT_EQ(Tray, nullptr);
    EXPECT_EQ(FTestLog::Get().TakeNew().find("WinSystemTray"), std::string::npos);
}

namespace
{
    // Where the menu was when the timer fired inside its modal loop.
    std::optional<RECT> Seen;

    void CALLBACK NoteAndCloseMenu(HWND, UINT, UINT_PTR, DWORD)
    {
        const std::vector<HWND> Menus = VisibleWindowsOfClass(L"#32768");
        if (Menus.empty())
            return;
        RECT Rect{};
        ::GetWindowRect(Menus.front(), &Rect);
        Seen = Rect;
        ::EndMenu();
    }
} // namespace

TEST_F(SystemTray, MenuOpensAtTheClickWithTheSignedCoordinatesAndIsFollowedByANullMessage)
{
    WinSystemTray Tray(Instance(), [] {});
    const HWND Window = Tray.GetWindow();
    ASSERT_NE(Window, nullptr);
    const int ScreenWidth = ::GetSystemMetrics(SM_CXSCREEN);

    struct FCase
    {
        const char* Name;
        short X, Y;
        WORD Notification;
        std::function<void(const RECT&)> Check;
    };
    const FCase Cases[] = {
        {"left click at (200, 300)", 200, 300, NIN_SELECT,
         [](const RECT& R) {
             EXPECT_EQ(R.left, 200);
             EXPECT_EQ(R.bottom, 300) << "the menu's bottom is at the click";
         }},
        {"right click at (400, 500)", 400, 500, WM_CONTEXTMENU,
         [](const RECT& R) {
             EXPECT_EQ(R.left, 400);
             EXPECT_EQ(R.bottom, 500);
         }},
        // Left of the primary monitor: read as unsigned, x would lie far right and the menu would be
        // moved against the right edge instead of the left one.
        {"click left of the screen", -40, 500, NIN_SELECT,
         [ScreenWidth](const RECT& R) { EXPECT_LT(R.left, ScreenWidth / 2) << R.left; }},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        Seen.reset();
        // The menu runs a modal loop: a timer inside it notes where the menu is and closes it.
        const UINT_PTR Timer = ::SetTimer(nullptr, 0, 300, &NoteAndCloseMenu);
        ::SendMessageW(Window, WinSystemTray::CallbackMessage,
                       MAKEWPARAM(static_cast<WORD>(Case.X), static_cast<WORD>(Case.Y)),
                       MAKELPARAM(Case.Notification, WinSystemTray::IconUid));
        ::KillTimer(nullptr, Timer);
        ASSERT_TRUE(Seen.has_value()) << "no menu was shown";
        Case.Check(*Seen);
        MSG Null{};
        EXPECT_TRUE(::PeekMessageW(&Null, Window, WM_NULL, WM_NULL, PM_REMOVE))
            << "a WM_NULL follows the menu, or the next one may close at once";
    }

    // Other notifications (a mouse move, a button press) open nothing.
    Seen.reset();
    const UINT_PTR Timer = ::SetTimer(nullptr, 0, 100, &NoteAndCloseMenu);
    for (const WORD Notification : {WORD(WM_MOUSEMOVE), WORD(WM_LBUTTONDOWN), WORD(WM_RBUTTONDOWN)})
        ::SendMessageW(Window, WinSystemTray::CallbackMessage, MAKEWPARAM(100, 100),
                       MAKELPARAM(Notification, WinSystemTray::IconUid));
    ::Sleep(150);
    PumpThisThread();
    ::KillTimer(nullptr, Timer);
    EXPECT_FALSE(Seen.has_value());
}

TEST_F(SystemTray, TaskbarCreatedAddsTheIconAgainToTheSameWindow)
{
    WinSystemTray Tray(Instance(), [] {});
    const HWND Window = Tray.GetWindow();
    ASSERT_TRUE(ShellHasIcon(Window));
    ASSERT_TRUE(RemoveIconBehindItsBack(Window)) << "as a restarted shell forgets it";
    ASSERT_FALSE(ShellHasIcon(Window));

    ::PostMessageW(Window, TaskbarCreated(), 0, 0);
    PumpThisThread();
    EXPECT_EQ(Tray.GetWindow(), Window);
    EXPECT_TRUE(ShellHasIcon(Window));
    EXPECT_EQ(FTestLog::Get().TakeNew().find("WinSystemTray"), std::string::npos);
}

TEST_F(SystemTray, FailuresAreLoggedWithTheErrorAndLeaveNoWindowBehind)
{
    auto Tray = std::make_unique<WinSystemTray>(Instance(), [] {});
    const HWND Window = Tray->GetWindow();
    ASSERT_TRUE(ShellHasIcon(Window));

    // The shell refuses a second icon of the same window and id; the first one stays.
    Tray->AddNotificationIcon();
    std::string Logged = FTestLog::Get().TakeNew();
    EXPECT_NE(Logged.find("WinSystemTray::AddNotificationIcon: Shell_NotifyIcon NIM_ADD failed with error: "),
              std::string::npos)
        << Logged;
    EXPECT_TRUE(ShellHasIcon(Window));

    // A shell that lost the icon refuses its removal: logged, and the window goes all the same, so
    // that no message reaches a procedure whose object is gone.
    ASSERT_TRUE(RemoveIconBehindItsBack(Window));
    Tray.reset();
    Logged = FTestLog::Get().TakeNew();
    EXPECT_NE(Logged.find("WinSystemTray::DeleteNotificationIcon: Shell_NotifyIcon failed with error: "),
              std::string::npos)
        << Logged;
    EXPECT_FALSE(::IsWindow(Window));
    EXPECT_TRUE(TrayWindowsOf(::GetCurrentProcessId()).empty());
    ::PostMessageW(HWND_BROADCAST, TaskbarCreated(), 0, 0);
    PumpThisThread();
}

// The application's ShowTrayIcon, with its ticker pumping the window messages.
TEST_F(SystemTray, ApplicationKeepsOneTrayAndShowsItAgainAfterExitWithTheNewCallback)
{
    FApplicationParams Params;
    Params.CommandLine = L"--singleton --dev";
    Params.Instance = Instance();
    Params.Mode = EAppMode::Singleton;
    auto App = std::make_unique<FWinApplication>(std::move(Params));
    FTestLog::Get().TakeNew();
    std::vector<char> Calls;
    const auto Tick = [&] { App->GetTicker().Tick(0.032f); };
    const auto OnlyWindow = [] {
        const std::vector<HWND> Windows = TrayWindowsOf(::GetCurrentProcessId());
        return Windows.size() == 1 ? Windows.front() : nullptr;
    };
    const auto ChooseExit = [&](HWND Window) {
        // As the menu does: the command is posted, the pump dispatches it.
        ::PostMessageW(Window, WM_COMMAND, MAKEWPARAM(SystemTrayResources::ExitCommand, 0), 0);
        Tick();
    };

    App->ShowTrayIcon([&] { Calls.push_back('A'); });
    const HWND First = OnlyWindow();
    ASSERT_NE(First, nullptr);
    EXPECT_TRUE(ShellHasIcon(First));
    // While the icon shows, a second call only replaces the callback.
    App->ShowTrayIcon([&] { Calls.push_back('B'); });
    EXPECT_EQ(OnlyWindow(), First);
    const size_t Tickers = App->GetTicker().Num();
    App->ShowTrayIcon([&] { Calls.push_back('B'); });
    EXPECT_EQ(App->GetTicker().Num(), Tickers) << "one message pump";

    ChooseExit(First);
    EXPECT_EQ(Calls, std::vector<char>{'B'});
    EXPECT_TRUE(TrayWindowsOf(::GetCurrentProcessId()).empty());
    EXPECT_FALSE(ShellHasIcon(First));
    Tick();
    EXPECT_EQ(Calls, std::vector<char>{'B'}) << "once";

    // Developer mode switched on again: the icon comes back, and Exit switches it off again.
    App->ShowTrayIcon([&] { Calls.push_back('C'); });
    const HWND Second = OnlyWindow();
    ASSERT_NE(Second, nullptr);
    EXPECT_TRUE(ShellHasIcon(Second));
    ChooseExit(Second);
    EXPECT_EQ(Calls, (std::vector<char>{'B', 'C'}));

    // Destroying the application after Exit has nothing to remove and logs nothing about it.
    App.reset();
    const std::string Logged = FTestLog::Get().TakeNew();
    EXPECT_EQ(Logged.find("WinSystemTray"), std::string::npos) << Logged;
}

// ==================================================================== the real programs on the display

namespace
{
    std::string CurrentSid()
    {
        char Sid[256] = {};
        return SecurityHelpers::GetCurrentProcessUserStringId(Sid, sizeof Sid) ? Sid : "";
    }

    std::filesystem::path HelperLogDirectory()
    {
        return std::filesystem::path(GetDefaultLogDirectory());
    }

    // A developer-mode program started by the test, its log found by a marker on its command line.
    class FDevProgram
    {
    public:
        ~FDevProgram()
        {
            if (Process && ::WaitForSingleObject(Process.Get(), 0) == WAIT_TIMEOUT)
            {
                ::TerminateProcess(Process.Get(), 0xDEAD);
                ::WaitForSingleObject(Process.Get(), 10000);
            }
        }

        bool Start(const std::wstring& Program, const std::wstring& Arguments)
        {
            Marker = L"--testMarker=" + NewGuidText();
            Process = StartProgram(Program, Arguments + L" " + Marker);
            return static_cast<bool>(Process);
        }

        DWORD Id() const { return ::GetProcessId(Process.Get()); }

        std::string Log()
        {
            if (LogPath.empty())
                LogPath = FindHelperLog(HelperLogDirectory(), Narrow(Marker));
            return LogPath.empty() ? std::string() : ReadBytes(LogPath);
        }

        HWND TrayWindow() const
        {
            const std::vector<HWND> Windows = TrayWindowsOf(Id());
            return Windows.empty() ? nullptr : Windows.front();
        }

        FHandle Process;
        std::wstring Marker;
        std::filesystem::path LogPath;
    };

    // The side of a later helper start that hands its command line to the running Singleton.
    class FForwarder : public IMessageHandler
    {
    public:
        FMessageProtocolV1 Protocol{this};
        std::set<unsigned long long> Confirmed;

        using IMessageHandler::OnMessageReceived;
        void OnMessageReceived(const FCommandLineFwdResultMessage& Message) override
        {
            if (Message.GetSuccess())
                Confirmed.insert(Message.GetId());
        }

        bool Forward(unsigned long long Id, const std::wstring& Line)
        {
            EIPCError Error = EIPCError::OK;
            const std::string Name = "VyraUserHelperMain_" + CurrentSid();
            if (!WaitUntil([&] { return Protocol.Open(Name.c_str(), Error); }, 20000))
                return false;
            FCommandLineFwdMessage Message;
            Message.SetId(Id);
            Message.SetCommand(Line.c_str());
            if (!WaitUntil([&] { return Protocol.WriteMessage(Message, Error); }, 20000))
                return false;
            return WaitUntil(
                [&] {
                    Protocol.PumpAllMessages(Error);
                    return Confirmed.count(Id) > 0;
                },
                20000);
        }
    };

    struct FDevCase
    {
        const wchar_t* Program;
        const wchar_t* Arguments;
        const char* Name;
    };
    void PrintTo(const FDevCase& Case, std::ostream* Out) { *Out << Case.Name; }

    class DevModeTray : public ::testing::TestWithParam<FDevCase>
    {
    protected:
        void SetUp() override
        {
            if (::GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) == 0)
                GTEST_SKIP() << "no display (run through CTest's display fixture)";
            // This case's screenshots of an earlier run go; the others' stay.
            std::filesystem::create_directories(OutputFolder());
            std::error_code Ignored;
            for (const auto& Entry : std::filesystem::directory_iterator(OutputFolder(), Ignored))
                if (Entry.path().filename().string().starts_with(std::string(GetParam().Name) + "-"))
                    std::filesystem::remove(Entry.path(), Ignored);
            ASSERT_EQ(RunNative("command -v xdotool && command -v import && command -v convert"), 0)
                << "xdotool and ImageMagick are needed (tools/setup.sh installs them)";
        }

        // A screenshot named after the case and the step.
        std::optional<FScreenshot> Shot(const std::string& Step)
        {
            return TakeScreenshot(std::string(GetParam().Name) + "-" + std::to_string(++Steps) + "-" + Step);
        }

        // Waits for the icon to be (or not be) on screen; the last screenshot is kept.
        std::optional<FScreenshot> WaitForIcon(const std::string& Step, bool bShown, FBox* Icon = nullptr)
        {
            std::optional<FScreenshot> Last;
            for (int Attempt = 0; Attempt < 20; ++Attempt)
            {
                Last = Shot(Step);
                if (!Last)
                    return Last;
                const FBox Found = FindIcon(*Last);
                if (Found.IsEmpty() != bShown)
                {
                    if (Icon != nullptr)
                        *Icon = Found;
                    return Last;
                }
                std::error_code Ignored;
                std::filesystem::remove(Last->Png, Ignored);
                --Steps;
                ::Sleep(250);
            }
            ++Steps; // keep the failing state
            ADD_FAILURE() << "the icon is " << (bShown ? "not" : "still") << " on screen; " << Describe(*Last);
            return Last;
        }

        // The visible pop-up menu, if one is shown.
        static std::optional<RECT> ShownMenu()
        {
            const std::vector<HWND> Menus = VisibleWindowsOfClass(L"#32768");
            if (Menus.empty())
                return std::nullopt;
            RECT Rect{};
            ::GetWindowRect(Menus.front(), &Rect);
            return Rect;
        }

        // Clicks the icon with Button (1 left, 3 right) and checks that the menu opens at the pointer.
        std::optional<RECT> OpenMenu(const FBox& Icon, int Button)
        {
            const POINT At = Icon.Center();
            EXPECT_TRUE(Xdotool("mousemove " + std::to_string(At.x) + " " + std::to_string(At.y) + " click " +
                                std::to_string(Button)));
            std::optional<RECT> Menu;
            WaitUntil([&] { return (Menu = ShownMenu()).has_value(); }, 5000);
            const auto Screen = Shot(Button == 1 ? "menu-left-click" : "menu-right-click");
            if (!Menu)
            {
                ADD_FAILURE() << "no menu after clicking button " << Button << (Screen ? "; " + Describe(*Screen) : "");
                return std::nullopt;
            }
            // At the pointer: its left edge at the click, the click on its bottom edge unless the screen's top
            // edge pushed it down.
            EXPECT_LE(std::abs(Menu->left - At.x), 2) << "menu left " << Menu->left << ", click x " << At.x;
            EXPECT_TRUE(std::abs(Menu->bottom - At.y) <= 2 || (Menu->top == 0 && Menu->bottom >= At.y))
                << "menu " << Menu->top << ".." << Menu->bottom << ", click y " << At.y;
            if (Screen)
            {
                EXPECT_GT(Screen->DifferingPixels(*Baseline, *Menu), (Menu->right - Menu->left) * 2)
                    << "the menu is drawn; " << Describe(*Screen);
            }
            return Menu;
        }

        int Steps = 0;
        std::optional<FScreenshot> Baseline;
    };
} // namespace

namespace
{
    // The main service the program under test talks to. The test host links to a plain main service
    // process; the real Singleton supervises the service "Vyra" and gives up after its launches without
    // one, so it gets the service, staged in this prefix, which it starts itself.
    class FTrayMainService
    {
    public:
        explicit FTrayMainService(bool bAsService)
        {
            if (bAsService)
                Staged.emplace();
        }
        bool Start() { return Staged ? Staged->IsInstalled() : Process.Start(""); }
        std::string Log() const { return Staged ? Staged->Log() : Process.Log(); }
        bool WaitForLog(const std::string& Text, DWORD TimeoutMs) const
        {
            return Staged ? Staged->WaitForLog(Text, TimeoutMs) : Process.WaitForLog(Text, TimeoutMs);
        }
        // Ends the main service: a console Ctrl+C, or the service stopped.
        bool End() { return Staged ? Staged->Stop() : Process.SendCtrlC(); }

    private:
        FServiceProcess Process;
        std::optional<FStagedService> Staged;
    };
} // namespace

TEST_P(DevModeTray, IconTooltipMenusExitAndTaskbarRestart)
{
    const std::string Enabled = "Received FDevModeToggleMsg on Global\\";
    FTrayMainService Service(std::wstring(GetParam().Program) == L"VyraUserHelper.exe");
    ASSERT_TRUE(Service.Start());
    FDevProgram Program;
    ASSERT_TRUE(Program.Start(GetParam().Program, GetParam().Arguments));
    if (!Service.WaitForLog("Enabled=1", 20000))
        FAIL() << "developer mode was not switched on\n" << Service.Log() << Program.Log();

    // The icon in the notification area.
    FBox Icon;
    Baseline = WaitForIcon("icon-shown", true, &Icon);
    ASSERT_TRUE(Baseline && !Icon.IsEmpty()) << Program.Log();
    const HWND TrayWindow = Program.TrayWindow();
    ASSERT_NE(TrayWindow, nullptr);

    // The tooltip, on hover.
    ASSERT_TRUE(Xdotool("mousemove " + std::to_string(Icon.Center().x) + " " + std::to_string(Icon.Center().y) +
                        " sleep 0.2 mousemove_relative 1 1"));
    // The tooltip belongs to the shell's process: its text is asked for with WM_GETTEXT, which the
    // tooltip answers with the tip it shows (GetWindowText would read only the window's own title).
    std::wstring TipText;
    RECT TipRect{};
    std::optional<FScreenshot> Hover;
    const bool bTip = WaitUntil(
        [&] {
            for (const HWND Tip : VisibleWindowsOfClass(L"tooltips_class32"))
            {
                wchar_t Text[256] = {};
                DWORD_PTR Length = 0;
                ::SendMessageTimeoutW(Tip, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(Text), SMTO_ABORTIFHUNG, 2000,
                                      &Length);
                if (Text[0] == L'\0')
                    continue;
                TipText = Text;
                ::GetWindowRect(Tip, &TipRect);
                // Soon, as the tooltip hides again after a few seconds, but once it is painted.
                for (int Attempt = 0; Attempt < 5; ++Attempt)
                {
                    ::Sleep(100);
                    Hover = Shot("tooltip");
                    if (!Hover || Hover->DifferingPixels(*Baseline, TipRect) > 20)
                        break;
                    --Steps;
                }
                return true;
            }
            return false;
        },
        8000);
    if (!Hover)
        Hover = Shot("no-tooltip");
    ASSERT_TRUE(bTip) << "no tooltip on hover" << (Hover ? "; " + Describe(*Hover) : "");
    EXPECT_EQ(TipText, L"Vyra");
    if (Hover)
    {
        EXPECT_GT(Hover->DifferingPixels(*Baseline, TipRect), 20)
            << "the tooltip is drawn at " << TipRect.left << "," << TipRect.top << ".." << TipRect.right << ","
            << TipRect.bottom << "; " << Describe(*Hover);
    }
    ASSERT_TRUE(Xdotool("mousemove 700 700"));
    WaitUntil([] { return VisibleWindowsOfClass(L"tooltips_class32").empty(); }, 5000);

    // Right click: the menu; a click elsewhere closes it. Left click: the menu again, and it stays.
    ASSERT_TRUE(OpenMenu(Icon, 3).has_value());
    ASSERT_TRUE(Xdotool("mousemove 700 700 click 1"));
    const bool bClosed = WaitUntil([] { return !ShownMenu().has_value(); }, 5000);
    const auto AfterDismiss = Shot("menu-dismissed");
    EXPECT_TRUE(bClosed) << "a click elsewhere closes the menu" << (AfterDismiss ? "; " + Describe(*AfterDismiss) : "");
    const std::optional<RECT> Menu = OpenMenu(Icon, 1);
    ASSERT_TRUE(Menu.has_value());
    ::Sleep(700);
    EXPECT_TRUE(ShownMenu().has_value()) << "the menu opened a second time stays open";
    EXPECT_EQ(CountOf(Service.Log(), "Enabled=0"), 0) << "nothing is switched off before Exit";

    // "Exit": the icon goes and developer mode is switched off, once.
    const POINT Item{(Menu->left + Menu->right) / 2, (Menu->top + Menu->bottom) / 2};
    ASSERT_TRUE(Xdotool("mousemove " + std::to_string(Item.x) + " " + std::to_string(Item.y) + " click 1"));
    ASSERT_TRUE(Service.WaitForLog("Enabled=0", 10000)) << Service.Log() << Program.Log();
    WaitForIcon("after-exit", false);
    EXPECT_TRUE(WaitUntil([&] { return Program.TrayWindow() == nullptr; }, 5000)) << "the message window goes too";
    ::Sleep(500);
    EXPECT_EQ(CountOf(Service.Log(), Enabled), 2) << Service.Log();
    EXPECT_EQ(CountOf(Service.Log(), "Enabled=0"), 1) << Service.Log();

    // A later "dev" line forwarded to the running program shows the icon again.
    FForwarder Forwarder;
    ASSERT_TRUE(Forwarder.Forward(1, L"\"C:\\Game\\VyraUserHelper.exe\" --singleton --dev")) << Program.Log();
    ASSERT_TRUE(WaitUntil([&] { return CountOf(Service.Log(), "Enabled=1") == 2; }, 10000)) << Service.Log();
    FBox Again;
    WaitForIcon("icon-shown-again", true, &Again);
    ASSERT_FALSE(Again.IsEmpty());
    const HWND AgainWindow = Program.TrayWindow();
    ASSERT_NE(AgainWindow, nullptr);

    // The shell forgets the icon and restarts: "TaskbarCreated" brings it back, in the same window.
    ASSERT_TRUE(RemoveIconBehindItsBack(AgainWindow));
    WaitForIcon("icon-removed-by-shell", false);
    ::PostMessageW(AgainWindow, TaskbarCreated(), 0, 0);
    FBox Restored;
    WaitForIcon("icon-after-taskbar-created", true, &Restored);
    EXPECT_FALSE(Restored.IsEmpty());
    EXPECT_EQ(Program.TrayWindow(), AgainWindow);

    // Exit again through the menu, then the main service ends and the program with it.
    const std::optional<RECT> Second = OpenMenu(Restored.IsEmpty() ? Again : Restored, 3);
    ASSERT_TRUE(Second.has_value());
    ASSERT_TRUE(Xdotool("mousemove " + std::to_string((Second->left + Second->right) / 2) + " " +
                        std::to_string((Second->top + Second->bottom) / 2) + " click 1"));
    ASSERT_TRUE(WaitUntil([&] { return CountOf(Service.Log(), "Enabled=0") == 2; }, 10000)) << Service.Log();
    WaitForIcon("after-second-exit", false);

    ASSERT_TRUE(Service.End());
    EXPECT_EQ(WaitForExit(Program.Process, 20000), 0u) << Program.Log();
    const std::string Log = Program.Log();
    EXPECT_NE(Log.find("Exiting Application - Code: 0x00000000"), std::string::npos) << Log;
    EXPECT_EQ(Log.find("WinSystemTray::"), std::string::npos) << "no tray failure, none at the end\n" << Log;
}

INSTANTIATE_TEST_SUITE_P(Programs, DevModeTray,
                         ::testing::Values(FDevCase{L"DevModeTrayHost.exe", L"--dev", "host"},
                                           FDevCase{L"VyraUserHelper.exe", L"--singleton --dev", "singleton"}),
                         [](const ::testing::TestParamInfo<FDevCase>& Info) { return std::string(Info.param.Name); });
