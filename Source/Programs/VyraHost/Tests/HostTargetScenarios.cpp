#include "HostTargetScenarios.h"

#include <windows.h>

#include <algorithm>
#include <sstream>

#include "HostTestSupport.h"

namespace VyraHostTest
{
    std::string TargetExecutable() { return ThisProgramDir() + "\\HostTestTarget.exe"; }

    std::vector<std::string> ScenarioArguments(ETargetScenario Scenario, long Bytes, const std::string& Extra)
    {
        std::vector<std::string> Args;
        switch (Scenario)
        {
        case ETargetScenario::WaitForCtrlC:
            break;
        case ETargetScenario::ExitWith5:
            Args.push_back("--exit=5");
            break;
        case ETargetScenario::IgnoreCtrlC:
            Args.push_back("--ignore-ctrl-c");
            break;
        case ETargetScenario::LeaveChildBehind:
            Args.push_back("--grandchild");
            break;
        case ETargetScenario::Burst:
            Args.push_back("--burst=" + std::to_string(Bytes));
            break;
        }
        if (!Extra.empty())
            Args.push_back(Extra);
        return Args;
    }

    std::string TargetReadyText() { return "ready\n"; }

    FTargetReport ParseTargetReport(const std::string& Output)
    {
        FTargetReport Report;
        std::istringstream In(Output);
        std::string Line;
        while (std::getline(In, Line))
        {
            if (!Line.empty() && Line.back() == '\r')
                Line.pop_back();
            if (Line.rfind("argv[", 0) == 0)
                Report.Argv.push_back(Line.substr(Line.find("]: ") + 3));
            else if (Line.rfind("cwd: ", 0) == 0)
                Report.WorkingDirectory = Line.substr(5);
            else if (Line.rfind("NODE_SKIP_PLATFORM_CHECK: ", 0) == 0)
                Report.SkipPlatformCheck = Line.substr(26);
        }
        return Report;
    }

    size_t BurstBytesIn(const std::string& Output)
    {
        // The burst is the longest run of 'x'.
        size_t Longest = 0;
        size_t Run = 0;
        for (const char C : Output)
        {
            Run = C == 'x' ? Run + 1 : 0;
            Longest = std::max(Longest, Run);
        }
        return Longest;
    }

    void EndLeftBehindChildren(const std::string& Output)
    {
        const size_t Pos = Output.find("grandchild: ");
        if (Pos == std::string::npos)
            return;
        const DWORD Pid = static_cast<DWORD>(std::stoul(Output.substr(Pos + 12)));
        if (HANDLE Child = OpenProcess(PROCESS_TERMINATE, FALSE, Pid))
        {
            TerminateProcess(Child, 0);
            CloseHandle(Child);
        }
    }
} // namespace VyraHostTest
