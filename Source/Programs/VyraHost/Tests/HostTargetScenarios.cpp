/*
 * Helpers that steer the reference target "Vyra.exe" through plain-text scenario files and read
 * back what it logged. WriteScenario turns a scenario into line directives. UseScenario hands that
 * file, plus a log path, to targets this process starts, through environment variables, while
 * PlaceScenarioBeside drops it where a service-started target looks. After a run,
 * ParseTargetReport, BurstBytesIn and EndLeftBehindChildren scan the captured output; the last one
 * ends the processes whose ids follow "Child started: pid=".
 */
#include "HostTargetScenarios.h"

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "HostTestSupport.h"
#include "VyraCommon/UTF.h"

namespace VyraHostTest
{
    std::string TargetExecutable() { return ThisProgramDir() + "\\Vyra.exe"; }

    void WriteScenario(const std::string& Path, ETargetScenario Scenario, long Bytes)
    {
        // The public channel has one machine-wide name: the host's tests leave it to others.
        std::string Text = "public-channel never\n";
        // Each case appends its directives after the public-channel line, and WaitForCtrlC adds
        // none. Bytes matters only for Burst: Burst with 5000 writes "stdout-burst 5000".
        switch (Scenario)
        {
        case ETargetScenario::WaitForCtrlC:
            break;
        case ETargetScenario::ExitWith5:
            Text += "exit 5 after 1000\n";
            break;
        case ETargetScenario::IgnoreCtrlC:
            Text += "ctrl-c ignore\n";
            break;
        case ETargetScenario::LeaveChildBehind:
            Text += "child 60000\nexit 0 after 200\n";
            break;
        case ETargetScenario::IgnoreCtrlCAndLeaveChild:
            Text += "ctrl-c ignore\nchild 60000\n";
            break;
        case ETargetScenario::Burst:
            Text += "stdout-burst " + std::to_string(Bytes) + "\n";
            break;
        }
        // Binary mode keeps the "\n" line ends unchanged, and trunc replaces an earlier file of
        // the same name. The path goes through UTF-16 so non-ASCII folders still open.
        std::ofstream(std::filesystem::path(Utf8ToUtf16(Path)), std::ios::binary | std::ios::trunc) << Text;
    }

    void UseScenario(const std::string& Dir, ETargetScenario Scenario, long Bytes)
    {
        // The counter is shared by all calls and is atomic, so calls from several threads still
        // get distinct names: the first call writes scenario-1.txt and scenario-1.log, the next
        // scenario-2.
        static std::atomic<int> Counter{0};
        const std::string Name = Dir + "\\scenario-" + std::to_string(++Counter);
        WriteScenario(Name + ".txt", Scenario, Bytes);
        // The variables are set on this process, so only targets started after this call see them,
        // and each later call replaces them.
        SetEnvironmentVariableW(L"VYRA_MAIN_SCENARIO_FILE", Utf8ToUtf16(Name + ".txt").c_str());
        SetEnvironmentVariableW(L"VYRA_MAIN_LOG", Utf8ToUtf16(Name + ".log").c_str());
    }

    void PlaceScenarioBeside(const std::string& TargetDir, ETargetScenario Scenario)
    {
        WriteScenario(TargetDir + "\\VyraMainService.scenario", Scenario);
    }

    std::string TargetReadyText() { return "] Scenario: "; }

    namespace
    {
        // The text after "] " of each log line of the target.
        std::vector<std::string> LogLines(const std::string& Output)
        {
            std::vector<std::string> Lines;
            std::istringstream In(Output);
            std::string Line;
            while (std::getline(In, Line))
            {
                // Dropping a trailing CR makes CRLF lines compare the same as LF lines.
                if (!Line.empty() && Line.back() == '\r')
                    Line.pop_back();
                // A line counts only when it starts with '[' and holds "] ". The text after the
                // first "] " is kept, so "[t] Argument 1: x" yields "Argument 1: x".
                const size_t Close = Line.find("] ");
                if (!Line.empty() && Line[0] == '[' && Close != std::string::npos)
                    Lines.push_back(Line.substr(Close + 2));
            }
            return Lines;
        }
    } // namespace

    FTargetReport ParseTargetReport(const std::string& Output)
    {
        FTargetReport Report;
        for (const std::string& Line : LogLines(Output))
        {
            // rfind with position 0 is a starts-with test. Argument lines are kept in the order
            // they appear, each cut after its first ": ".
            if (Line.rfind("Argument ", 0) == 0)
                Report.Argv.push_back(Line.substr(Line.find(": ") + 2));
            else if (Line.rfind("Working directory: ", 0) == 0)
                Report.WorkingDirectory = Line.substr(19);
            else if (Line.rfind("NODE_SKIP_PLATFORM_CHECK: ", 0) == 0)
            {
                Report.SkipPlatformCheck = Line.substr(26);
                // A value that starts with a quote loses its first and last characters, so "\"1\""
                // becomes 1; a lone quote character is kept as it is.
                if (Report.SkipPlatformCheck.size() >= 2 && Report.SkipPlatformCheck.front() == '"')
                    Report.SkipPlatformCheck = Report.SkipPlatformCheck.substr(1, Report.SkipPlatformCheck.size() - 2);
            }
        }
        return Report;
    }

    size_t BurstBytesIn(const std::string& Output)
    {
        // The burst runs from its first line to the log line that reports it.
        const size_t Start = Output.find("burst 0000000000 ");
        // The search for the report line starts at Start, so a "] Wrote " earlier in the output is
        // never taken.
        const size_t Wrote = Output.find("] Wrote ", Start == std::string::npos ? 0 : Start);
        if (Start == std::string::npos || Wrote == std::string::npos)
            return 0;
        // End is the '[' that opens the reporting log line, so the count stops just before that
        // line. Example: Start 100 and that line at 5100 give 5000. With no '[' before it, or one
        // before Start, the result is 0.
        const size_t End = Output.rfind('[', Wrote);
        return End == std::string::npos || End < Start ? 0 : End - Start;
    }

    void EndLeftBehindChildren(const std::string& Output)
    {
        for (size_t Pos = Output.find("Child started: pid="); Pos != std::string::npos;
             Pos = Output.find("Child started: pid=", Pos + 1))
        {
            // Adding 19 skips "Child started: pid=", and stoul reads the digits that follow,
            // stopping at the first non-digit.
            const DWORD Pid = static_cast<DWORD>(std::stoul(Output.substr(Pos + 19)));
            // A process that has already ended, or that cannot be opened, is skipped.
            if (HANDLE Child = OpenProcess(PROCESS_TERMINATE, FALSE, Pid))
            {
                TerminateProcess(Child, 0);
                CloseHandle(Child);
            }
        }
    }
} // namespace VyraHostTest
