#include "Application/Windows/WinSystemTray.h"

#include <shellapi.h>

#include "Application/Log.h"

// The shipped 32-bit program hands the shell the full current structure.
static_assert(sizeof(void*) != 4 || sizeof(NOTIFYICONDATAW) == 956, "NOTIFYICONDATAW is not the current layout");

namespace
{
    // Process-wide: the window class is registered once; the shell's broadcast after it restarts
    // gets its number when the first tray window is created.
    ATOM ClassAtom = 0;
    UINT TaskbarCreatedMessage = 0;

    WinSystemTray* TrayOf(HWND Window) { return reinterpret_cast<WinSystemTray*>(::GetWindowLongPtrW(Window, 0)); }
} // namespace

WinSystemTray::WinSystemTray(HINSTANCE InInstance, std::function<void()> InCallback)
    : Instance(InInstance), Callback(std::move(InCallback))
{
    AddNotificationIcon();
}

WinSystemTray::~WinSystemTray()
{
    DeleteNotificationIcon();
    // A shell that lost the icon already refuses the removal, and DeleteNotificationIcon then keeps
    // the window; its procedure must not find this object once it is gone.
    if (Window != nullptr)
    {
        ::SetWindowLongPtrW(Window, 0, 0);
        const HWND Left = Window;
        Window = nullptr;
        ::DestroyWindow(Left);
    }
}

void WinSystemTray::AddNotificationIcon()
{
    if (Window == nullptr)
    {
        if (ClassAtom == 0)
        {
            WNDCLASSEXW Class{};
            Class.cbSize = sizeof(Class);
            Class.style = CS_HREDRAW | CS_VREDRAW;
            Class.lpfnWndProc = &WinSystemTray::WindowProc;
            // Room for the object's address (4 bytes in the 32-bit program).
            Class.cbWndExtra = sizeof(WinSystemTray*);
            Class.hInstance = Instance;
            Class.hIcon = ::LoadIconW(Instance, MAKEINTRESOURCEW(SystemTrayResources::IconId));
            Class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
            Class.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
            Class.lpszMenuName = MAKEINTRESOURCEW(SystemTrayResources::MenuId);
            Class.lpszClassName = WindowClassName;
            ClassAtom = ::RegisterClassExW(&Class);
        }
        ::CreateWindowExW(0, WindowClassName, WindowTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                          CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, Instance, this);
        if (Window == nullptr)
        {
            Log(L"WinSystemTray::AddNotificationIcon: CreateWindow failed with error: ", ::GetLastError());
            return;
        }
    }

    NOTIFYICONDATAW Data{};
    Data.cbSize = sizeof(Data);
    Data.hWnd = Window;
    Data.uID = IconUid;
    Data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    Data.uCallbackMessage = CallbackMessage;
    Data.hIcon = ::LoadIconW(Instance, MAKEINTRESOURCEW(SystemTrayResources::IconId));
    ::LoadStringW(Instance, SystemTrayResources::TooltipId, Data.szTip, ARRAYSIZE(Data.szTip));
    if (!::Shell_NotifyIconW(NIM_ADD, &Data))
    {
        Log(L"WinSystemTray::AddNotificationIcon: Shell_NotifyIcon NIM_ADD failed with error: ", ::GetLastError());
        return;
    }
    bIconShown = true;
    Data.uVersion = NOTIFYICON_VERSION_4;
    if (!::Shell_NotifyIconW(NIM_SETVERSION, &Data))
        Log(L"WinSystemTray::AddNotificationIcon: Shell_NotifyIcon NIM_SETVERSION failed with error: ", ::GetLastError());
}

void WinSystemTray::DeleteNotificationIcon()
{
    if (Window == nullptr)
        return;
    NOTIFYICONDATAW Data{};
    Data.cbSize = sizeof(Data);
    Data.hWnd = Window;
    Data.uID = IconUid;
    if (!::Shell_NotifyIconW(NIM_DELETE, &Data))
    {
        Log(L"WinSystemTray::DeleteNotificationIcon: Shell_NotifyIcon failed with error: ", ::GetLastError());
        return;
    }
    bIconShown = false;
    ::DestroyWindow(Window);
    if (Window != nullptr)
        Log(L"WinSystemTray::DeleteNotificationIcon: DestroyWindow failed with error: ", ::GetLastError());
}

void WinSystemTray::RunPostedCallback()
{
    if (!PostedCallback)
        return;
    // Moved out first: the callback may destroy this object.
    const std::function<void()> Posted = std::move(PostedCallback);
    PostedCallback = nullptr;
    Posted();
}

void WinSystemTray::ShowMenu(POINT At)
{
    const HMENU Menu = ::LoadMenuW(Instance, MAKEINTRESOURCEW(SystemTrayResources::MenuId));
    if (Menu == nullptr)
        return;
    if (const HMENU Popup = ::GetSubMenu(Menu, 0))
    {
        // The menu closes on a click elsewhere only while its owner is the foreground window.
        ::SetForegroundWindow(Window);
        ::TrackPopupMenuEx(Popup, TPM_BOTTOMALIGN, At.x, At.y, Window, nullptr);
        // Without a message after the menu, a menu opened from the icon the next time closes at once.
        ::PostMessageW(Window, WM_NULL, 0, 0);
    }
    ::DestroyMenu(Menu);
}

LRESULT CALLBACK WinSystemTray::WindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam)
{
    if (Message == WM_NCCREATE)
    {
        if (TrayOf(Window) == nullptr)
        {
            WinSystemTray* const Tray =
                static_cast<WinSystemTray*>(reinterpret_cast<const CREATESTRUCTW*>(LParam)->lpCreateParams);
            Tray->Window = Window;
            ::SetWindowLongPtrW(Window, 0, reinterpret_cast<LONG_PTR>(Tray));
            TaskbarCreatedMessage = ::RegisterWindowMessageW(L"TaskbarCreated");
        }
        // The default processing sets the title.
        return ::DefWindowProcW(Window, Message, WParam, LParam);
    }

    WinSystemTray* const Tray = TrayOf(Window);
    if (Tray == nullptr)
        return ::DefWindowProcW(Window, Message, WParam, LParam);

    switch (Message)
    {
    case WM_DESTROY:
        ::SetWindowLongPtrW(Window, 0, 0);
        Tray->Window = nullptr;
        return 0;
    case WM_COMMAND:
        if (LOWORD(WParam) == SystemTrayResources::ExitCommand)
        {
            // The owner's callback may end this object: it runs from the message pump, after this
            // procedure has returned.
            Tray->DeleteNotificationIcon();
            Tray->PostedCallback = Tray->Callback;
            return 0;
        }
        break;
    case CallbackMessage:
        if (LOWORD(LParam) == WM_CONTEXTMENU || LOWORD(LParam) == NIN_SELECT)
        {
            // Screen coordinates of the click, negative left of or above the primary monitor.
            Tray->ShowMenu(POINT{static_cast<short>(LOWORD(WParam)), static_cast<short>(HIWORD(WParam))});
        }
        break;
    default:
        if (TaskbarCreatedMessage != 0 && Message == TaskbarCreatedMessage)
            Tray->AddNotificationIcon(); // the shell restarted without our icon: add it to the same window
        break;
    }
    return ::DefWindowProcW(Window, Message, WParam, LParam);
}
