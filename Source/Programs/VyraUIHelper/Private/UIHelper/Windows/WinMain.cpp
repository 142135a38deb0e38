/*
 * Starts the helper with the process's full command line and returns Run's exit code.
 */
#include <windows.h>

#include "UIHelper/Windows/UIHelperApp.h"

int WINAPI wWinMain(HINSTANCE Instance, HINSTANCE, PWSTR, int)
{
    FGenericUIHelper App(Instance, ::GetCommandLineW());
    return App.Run();
}
