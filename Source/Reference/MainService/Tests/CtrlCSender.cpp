// Sends a console interrupt to every process of another process's console, as a service host does:
//   CtrlCSender <pid>
// Exit codes: 0 sent, 1 usage, 2 AttachConsole failed, 3 GenerateConsoleCtrlEvent failed.
// Tests run it as its own process so that attaching and ignoring the interrupt never touch their own
// console state.
#include <windows.h>

#include <cwchar>

int wmain(int Argc, wchar_t** Argv)
{
    if (Argc != 2)
    {
        return 1;
    }
    const DWORD ProcessId = static_cast<DWORD>(std::wcstoul(Argv[1], nullptr, 10));
    FreeConsole();
    if (!AttachConsole(ProcessId))
    {
        return 2;
    }
    SetConsoleCtrlHandler(nullptr, TRUE);
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0))
    {
        return 3;
    }
    // Stay until the event has been handed out: it reaches this process too, and is ignored here.
    Sleep(200);
    return 0;
}
