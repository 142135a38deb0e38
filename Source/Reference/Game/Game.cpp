// A stand-in game. It starts the user helper as a game does: without a mode word, with its client
// app token in the inherited "VYRA_SESSION_GUID", and learns the outcome from the exit code.
//
//   Game.exe <path of VyraUserHelper.exe> <client app token> [more helper arguments...]
//
// Prints "Game: <token>: VyraUserHelper exited with 0x<8 hex digits> (<meaning>)" and returns 0, or
// returns 1 when the helper could not be started or did not end within two minutes.
#include <windows.h>

#include <cstdio>
#include <string>

namespace
{
    const char* Meaning(DWORD Code)
    {
        if (Code == 0)
            return "ready";
        if (Code == 3)
            return "restart the helper";
        if ((Code & 0xFFFF0000) == 0x21000000)
            return "the main service's completion code";
        if ((Code >> 28) == 2)
            return "error";
        return "unexpected";
    }
} // namespace

int wmain(int Argc, wchar_t** Argv)
{
    if (Argc < 3)
    {
        std::fprintf(stderr, "usage: Game.exe <VyraUserHelper.exe> <client app token> [arguments...]\n");
        return 1;
    }
    std::wstring CommandLine = L"\"" + std::wstring(Argv[1]) + L"\"";
    for (int Index = 3; Index < Argc; ++Index)
        CommandLine += L" " + std::wstring(Argv[Index]);
    ::SetEnvironmentVariableW(L"VYRA_SESSION_GUID", Argv[2]);
    // The helper's log lines stay out of the game's console: no standard handles are handed down.
    STARTUPINFOW Startup{};
    Startup.cb = sizeof(Startup);
    Startup.dwFlags = STARTF_USESTDHANDLES;
    Startup.hStdInput = INVALID_HANDLE_VALUE;
    Startup.hStdOutput = INVALID_HANDLE_VALUE;
    Startup.hStdError = INVALID_HANDLE_VALUE;
    PROCESS_INFORMATION Info{};
    if (!::CreateProcessW(Argv[1], CommandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &Startup, &Info))
    {
        std::fprintf(stderr, "Game: could not start the helper (error %lu)\n", ::GetLastError());
        return 1;
    }
    ::CloseHandle(Info.hThread);
    const DWORD Waited = ::WaitForSingleObject(Info.hProcess, 120000);
    DWORD Code = 0;
    ::GetExitCodeProcess(Info.hProcess, &Code);
    ::CloseHandle(Info.hProcess);
    if (Waited != WAIT_OBJECT_0)
    {
        std::fprintf(stderr, "Game: the helper did not end within two minutes\n");
        return 1;
    }
    std::printf("Game: %ls: VyraUserHelper exited with 0x%08lx (%s)\n", Argv[2], static_cast<unsigned long>(Code),
                Meaning(Code));
    std::fflush(stdout);
    return 0;
}
