// The Windows application's notification-area icon and the window-message pump that serves it.
#include "Application/Application.h"
#include "Application/Windows/WinSystemTray.h"

FWinApplication::FWinApplication(FApplicationParams&& Params) : FApplication(std::move(Params)) {}

FWinApplication::~FWinApplication()
{
    if (MessagePumpHandle != 0)
        Ticker.RemoveTicker(MessagePumpHandle);
    Tray.reset();
}

void FWinApplication::ShowTrayIcon(std::function<void()> Callback)
{
    if (!Tray)
    {
        Tray = std::make_unique<WinSystemTray>(Instance, std::move(Callback));
    }
    else
    {
        // After Exit the window and icon are gone but the object stays: show it again.
        Tray->SetCallback(std::move(Callback));
        if (!Tray->IsIconShown())
            Tray->AddNotificationIcon();
    }

    if (MessagePumpHandle == 0)
    {
        MessagePumpHandle = Ticker.AddTicker(
            [this](float) {
                MSG Message;
                while (::PeekMessageW(&Message, nullptr, 0, 0, PM_REMOVE))
                {
                    ::TranslateMessage(&Message);
                    ::DispatchMessageW(&Message);
                }
                // Outside every window procedure now: the Exit command's callback may end the tray.
                if (Tray)
                    Tray->RunPostedCallback();
                return true;
            },
            0.0f);
    }
}
