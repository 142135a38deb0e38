// The Windows application's notification-area icon.
#include "Application/Application.h"
#include "Application/Log.h"

void FWinApplication::ShowTrayIcon(std::function<void()> Callback)
{
    (void)Callback;
    Log(L"FWinApplication::ShowTrayIcon - the tray icon is not available in this build");
}
