// What a game pays to learn that the online services are ready: a Transient given a token, with the
// service "Vyra" and the Singleton already running (warm), against the cheapest thing a game could
// do instead, starting a program that does nothing and waiting for it. Rounds are interleaved so
// that both see the same machine load; prints the median and p90 of the ratio.
//
//   bench_transient [rounds]     (default 30)
//
// It stages and installs the service "Vyra" (as the helper's tests do), points HKCU "Path" at it for
// the run, and puts everything back at the end.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "StagedService.h"
#include "TestSupport.h"

using namespace UserHelperTest;

namespace
{
    double Now()
    {
        LARGE_INTEGER Frequency{};
        LARGE_INTEGER Counter{};
        ::QueryPerformanceFrequency(&Frequency);
        ::QueryPerformanceCounter(&Counter);
        return static_cast<double>(Counter.QuadPart) / static_cast<double>(Frequency.QuadPart);
    }

    // Starts Program with Arguments (and Token in VYRA_SESSION_GUID), waits; seconds taken and exit code.
    double Timed(const wchar_t* Program, const std::wstring& Arguments, const std::wstring& Token, DWORD& OutCode)
    {
        ::SetEnvironmentVariableW(L"VYRA_SESSION_GUID", Token.empty() ? nullptr : Token.c_str());
        const double Start = Now();
        FHandle Process = StartProgram(Program, Arguments);
        OutCode = Process ? WaitForExit(Process, 120000) : 0xFFFFFFFF;
        const double Taken = Now() - Start;
        ::SetEnvironmentVariableW(L"VYRA_SESSION_GUID", nullptr);
        return Taken;
    }

    double Percentile(std::vector<double> Values, double Fraction)
    {
        std::sort(Values.begin(), Values.end());
        const std::size_t Index = std::min(Values.size() - 1, static_cast<std::size_t>(Fraction * (Values.size() - 1) + 0.5));
        return Values[Index];
    }
} // namespace

int wmain(int Argc, wchar_t** Argv)
{
    const int Rounds = Argc > 1 ? std::max(3, _wtoi(Argv[1])) : 30;
    FStagedService Service;
    if (!Service.IsInstalled())
    {
        std::printf("bench_transient: the service \"Vyra\" could not be installed\n");
        return 1;
    }
    Service.SetScenario("");
    DWORD Code = 0;
    // Warm: the first Transient starts the Singleton, which starts the service.
    Timed(L"VyraUserHelper.exe", L"", L"BENCH-WARM", Code);
    if (Code != 0)
    {
        std::printf("bench_transient: warm-up Transient exited with 0x%08lx\n", static_cast<unsigned long>(Code));
        return 1;
    }
    std::vector<double> Noop;
    std::vector<double> Transient;
    std::vector<double> Ratios;
    int Failures = 0;
    for (int Round = 0; Round < Rounds; ++Round)
    {
        DWORD NoopCode = 0;
        // Game.exe without arguments prints its usage and ends: a program start that does nothing.
        const double A = Timed(L"Game.exe", L"", L"", NoopCode);
        const double B = Timed(L"VyraUserHelper.exe", L"", L"BENCH-" + std::to_wstring(Round), Code);
        if (Code != 0)
        {
            ++Failures;
            continue;
        }
        Noop.push_back(A);
        Transient.push_back(B);
        Ratios.push_back(B / A);
    }
    Service.Stop();
    WaitForMutexFree(L"VyraUserHelperSingleton", 30000);
    if (Ratios.empty())
    {
        std::printf("bench_transient: no Transient succeeded\n");
        return 1;
    }
    std::printf("bench_transient: %zu rounds (%d failed); no-op median %.1f ms, Transient median %.1f ms (p90 %.1f ms)\n",
                Ratios.size(), Failures, Percentile(Noop, 0.5) * 1000, Percentile(Transient, 0.5) * 1000,
                Percentile(Transient, 0.9) * 1000);
    std::printf("transient/noop: %.1fx (p90 %.1fx)\n", Percentile(Ratios, 0.5), Percentile(Ratios, 0.9));
    return Failures == 0 ? 0 : 1;
}
