#pragma once
// The user helper's icon in the notification area, with a one-item menu ("E&xit") that opens on a
// left or right click. Choosing Exit removes the icon, destroys the hidden message window and posts
// the owner's callback; the owner's message pump runs it (RunPostedCallback) once the window
// procedure has returned, so the callback may destroy this object.
//
// Everything runs on the thread that created the object; its window messages are dispatched by that
// thread's message pump. Failures are logged with the Windows error number and leave the object
// usable: a later AddNotificationIcon (or the "TaskbarCreated" message) tries again.

#include <windows.h>

#include <functional>

namespace SystemTrayResources
{
    inline constexpr int IconId = 123;    // the helper's icon, also the window class icon
    inline constexpr int MenuId = 211;    // one pop-up holding the single item below
    inline constexpr int ExitCommand = 1245;
    inline constexpr int TooltipId = 201; // "Vyra"
} // namespace SystemTrayResources

class WinSystemTray
{
public:
    static constexpr const wchar_t* WindowClassName = L"VyraUserHelperSystemTrayHandler";
    static constexpr const wchar_t* WindowTitle = L"VyraSystemTray";
    static constexpr UINT IconUid = 1;
    static constexpr UINT CallbackMessage = WM_APP + 1;

    // Keeps both and adds the icon (creating the hidden window first).
    WinSystemTray(HINSTANCE InInstance, std::function<void()> InCallback);
    // Removes the icon and the window if they are still there. A posted callback is dropped.
    ~WinSystemTray();
    WinSystemTray(const WinSystemTray&) = delete;
    WinSystemTray& operator=(const WinSystemTray&) = delete;

    // Creates the window if there is none, then adds the icon and asks for the version 4 notifications.
    void AddNotificationIcon();
    // Removes the icon and destroys the window; without a window it does nothing.
    void DeleteNotificationIcon();

    // Replaces the callback that a later Exit posts; one already posted stays as it was.
    void SetCallback(std::function<void()> InCallback) { Callback = std::move(InCallback); }
    // Runs the callback that the Exit command posted, once. Touches nothing of this object after the
    // callback has started, so the callback may destroy it.
    void RunPostedCallback();
    bool HasPostedCallback() const { return static_cast<bool>(PostedCallback); }

    // The hidden message window; null after Exit, after a failed creation, or once deleted.
    HWND GetWindow() const { return Window; }
    // True from a successful NIM_ADD until a successful NIM_DELETE.
    bool IsIconShown() const { return bIconShown; }

private:
    static LRESULT CALLBACK WindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam);
    void ShowMenu(POINT At);

    HINSTANCE Instance;
    std::function<void()> Callback;
    HWND Window = nullptr;
    bool bIconShown = false;
    // Set by the Exit command; a copy of the callback as it was then.
    std::function<void()> PostedCallback;
};
