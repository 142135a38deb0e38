// Second process of the log tests.
//   UserHelperLogTestPeer <directory> race <event> <marker>   wait for the event, open the log with the
//                                                             test clock, log the marker, exit 0
//   UserHelperLogTestPeer <directory> kill <event> <marker>   open, log the marker, set the event, wait
//                                                             to be terminated
//   UserHelperLogTestPeer <directory> crash - <marker>        open, log the marker, write through null
//   UserHelperLogTestPeer <directory> console - <marker>      detach from any console, open one for the
//                                                             log, log the marker; exit 4 when no console
//                                                             can be had, 5 when the output is not it
#include <windows.h>

#include <shellapi.h>

#include <string>

#include "Application/Log.h"
#include "Application/LogInternal.h"

namespace
{
    FLogTime FixedClock() { return {2023, 5, 1, 9, 5, 7, 4}; }
} // namespace

int main()
{
    int Count = 0;
    wchar_t** Args = ::CommandLineToArgvW(::GetCommandLineW(), &Count);
    if (Args == nullptr || Count != 5)
        return 2;
    const std::wstring Directory = Args[1];
    const std::wstring Mode = Args[2];
    const std::wstring EventName = Args[3];
    const std::wstring Marker = Args[4];

    if (Mode == L"race")
    {
        const HANDLE Go = ::OpenEventW(SYNCHRONIZE, FALSE, EventName.c_str());
        if (Go == nullptr || ::WaitForSingleObject(Go, 30000) != WAIT_OBJECT_0)
            return 3;
        LogTesting::SetClock(&FixedClock);
        OpenLogFileIn(Directory);
        Log(L"marker ", Marker);
        CloseLogFile();
        return 0;
    }
    if (Mode == L"kill")
    {
        const HANDLE Logged = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, EventName.c_str());
        if (Logged == nullptr)
            return 3;
        OpenLogFileIn(Directory);
        Log(L"last line ", Marker);
        ::SetEvent(Logged);
        ::Sleep(INFINITE);
    }
    if (Mode == L"crash")
    {
        // No debugger or error box: the exit code is the exception code.
        ::SetErrorMode(SEM_NOGPFAULTERRORBOX);
        OpenLogFileIn(Directory);
        Log(L"before crash ", Marker);
        ForceCrash();
    }
    if (Mode == L"console")
    {
        ::FreeConsole();
        OpenLogFileIn(Directory);
        if (!CreateLogConsole())
            return 4;
        Log(L"in console ", Marker);
        DWORD ConsoleMode = 0;
        return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &ConsoleMode) ? 0 : 5;
    }
    return 2;
}
