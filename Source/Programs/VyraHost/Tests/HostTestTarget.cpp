// A small target program for the host's tests: reports what it received, then waits for Ctrl+C (ending with
// 0) unless a switch says otherwise:
//   --exit=N        end with N right away          --ignore-ctrl-c   ignore Ctrl+C (wait to be terminated)
//   --burst=N       write N bytes to stdout first   --stderr          write one line to stderr
//   --grandchild    start a copy that sleeps 60 s holding the output pipes, then end with 0
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
    HANDLE GCtrlC = nullptr;

    BOOL WINAPI OnConsoleControl(DWORD Control)
    {
        if (Control != CTRL_C_EVENT)
            return FALSE;
        SetEvent(GCtrlC);
        return TRUE;
    }

    void Print(const std::wstring& Text)
    {
        const int Len = WideCharToMultiByte(CP_UTF8, 0, Text.c_str(), static_cast<int>(Text.size()), nullptr, 0,
                                            nullptr, nullptr);
        std::string Utf8(static_cast<size_t>(Len), '\0');
        WideCharToMultiByte(CP_UTF8, 0, Text.c_str(), static_cast<int>(Text.size()), Utf8.data(), Len, nullptr, nullptr);
        DWORD Put = 0;
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), Utf8.data(), static_cast<DWORD>(Utf8.size()), &Put, nullptr);
    }
} // namespace

int wmain()
{
    int Argc = 0;
    LPWSTR* Argv = CommandLineToArgvW(GetCommandLineW(), &Argc);
    Print(L"cmdline: " + std::wstring(GetCommandLineW()) + L"\n");
    for (int I = 0; I < Argc; ++I)
        Print(L"argv[" + std::to_wstring(I) + L"]: " + Argv[I] + L"\n");
    wchar_t Dir[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, Dir);
    Print(L"cwd: " + std::wstring(Dir) + L"\n");
    wchar_t Skip[64] = L"(unset)";
    GetEnvironmentVariableW(L"NODE_SKIP_PLATFORM_CHECK", Skip, 64);
    Print(L"NODE_SKIP_PLATFORM_CHECK: " + std::wstring(Skip) + L"\n");

    bool bIgnore = false;
    for (int I = 1; I < Argc; ++I)
    {
        const std::wstring Arg = Argv[I];
        if (Arg.rfind(L"--exit=", 0) == 0)
            return _wtoi(Arg.c_str() + 7);
        if (Arg == L"--ignore-ctrl-c")
            bIgnore = true;
        if (Arg.rfind(L"--burst=", 0) == 0)
        {
            const std::string Block(4096, 'x');
            long Left = _wtol(Arg.c_str() + 8);
            while (Left > 0)
            {
                const DWORD Chunk = static_cast<DWORD>(Left < 4096 ? Left : 4096);
                DWORD Put = 0;
                if (!WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), Block.data(), Chunk, &Put, nullptr))
                    return 3;
                Left -= static_cast<long>(Put);
            }
        }
        if (Arg == L"--stderr")
        {
            DWORD Put = 0;
            WriteFile(GetStdHandle(STD_ERROR_HANDLE), "to stderr\n", 10, &Put, nullptr);
        }
        if (Arg == L"--sleep")
        {
            Sleep(60000);
            return 0;
        }
        if (Arg == L"--grandchild")
        {
            wchar_t Self[MAX_PATH];
            GetModuleFileNameW(nullptr, Self, MAX_PATH);
            std::wstring Line = L"\"" + std::wstring(Self) + L"\" --sleep";
            STARTUPINFOW Startup{};
            Startup.cb = sizeof(Startup);
            PROCESS_INFORMATION Info{};
            // Inherits this program's standard handles, the host's pipes among them.
            if (!CreateProcessW(Self, Line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &Startup, &Info))
                return 4;
            Print(L"grandchild: " + std::to_wstring(Info.dwProcessId) + L"\n");
            CloseHandle(Info.hThread);
            CloseHandle(Info.hProcess);
            return 0;
        }
    }

    GCtrlC = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (bIgnore)
        SetConsoleCtrlHandler(nullptr, TRUE);
    else
    {
        SetConsoleCtrlHandler(nullptr, FALSE);
        SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
    }
    Print(L"ready\n");
    WaitForSingleObject(GCtrlC, INFINITE);
    Print(L"ctrl-c\n");
    return 0;
}
