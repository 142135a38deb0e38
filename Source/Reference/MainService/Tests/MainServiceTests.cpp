// The reference main service as a real process: how it starts and stops.
#include "MainServiceProcess.h"

#include <gtest/gtest.h>

#include <string>

using namespace MainServiceTest;

namespace
{
    // Upper bound, in milliseconds, passed to WaitForExit after each interrupt; a longer wait
    // returns -1, which fails the comparison with the expected code.
    constexpr DWORD InterruptLimitMs = 25000;

    // Counts only matches that begin the text or follow a newline: for "burst a\nxburst b\nburst
    // c" and the prefix "burst " it gives 2. Each search resumes after the whole match, so matches
    // never overlap.
    size_t CountLinesStartingWith(const std::string& Text, const std::string& Prefix)
    {
        size_t Count = 0;
        size_t Pos = 0;
        while ((Pos = Text.find(Prefix, Pos)) != std::string::npos)
        {
            if (Pos == 0 || Text[Pos - 1] == '\n')
            {
                ++Count;
            }
            Pos += Prefix.size();
        }
        return Count;
    }

    TEST(MainServiceStartStop, PrintsItsStartAndEndsWithZeroOnCtrlC)
    {
        FServiceProcess Service;
        // An empty scenario leaves the defaults. The quoted words reach the service as single
        // arguments without their quotes, so "--tandEnv=a b" keeps its space as argument 4.
        ASSERT_TRUE(Service.Start("", L"\"--lite-mode\" \"--optimize_for_size\" \"--max_old_space_size=128\" "
                                      L"\"--tandEnv=a b\" --noSelfUpdate"));
        // The log is read only after this line appears, so the startup lines checked below must
        // already be written by then.
        ASSERT_TRUE(Service.WaitForLog("Public channel Global\\VyraMainServiceMain created")) << Service.Log();

        const std::string Log = Service.Log();
        const std::string Folder = Narrow(Service.Folder);
        // The command line starts with the quoted program path that Start builds, and the working
        // directory is this object's folder, which Start passes to CreateProcessW.
        for (const std::string& Expected :
             {std::string("Command line: \"") + Narrow(ProgramFolder()) + "Vyra.exe\" \"--lite-mode\"",
              std::string("Argument 1: --lite-mode\r\n"), std::string("Argument 4: --tandEnv=a b\r\n"),
              std::string("Argument 5: --noSelfUpdate\r\n"), "Working directory: " + Folder + "\r\n",
              std::string("NODE_SKIP_PLATFORM_CHECK: \"1\"\r\n"), std::string("V8 option accepted: --lite-mode\r\n"),
              std::string("V8 option accepted: --optimize_for_size\r\n"),
              std::string("V8 option accepted: --max_old_space_size=128\r\n")})
        {
            EXPECT_NE(Log.find(Expected), std::string::npos) << Expected << "\n" << Log;
        }
        // Every log line also goes to standard output, where a service host captures it.
        EXPECT_NE(Service.StdOutput().find("NODE_SKIP_PLATFORM_CHECK: \"1\""), std::string::npos);

        // SendCtrlC is true only when the sender exits with 0 within 15 s; the service must then
        // end with 0 and name the interrupt as the reason.
        ASSERT_TRUE(Service.SendCtrlC());
        EXPECT_EQ(Service.WaitForExit(InterruptLimitMs), 0);
        EXPECT_TRUE(Service.WaitForLog("Exiting with code 0 (console interrupt)"));
    }

    // One case of the interrupt suite: a test-name suffix, the scenario text passed through the
    // environment, and the exit code expected after the interrupt.
    struct FInterruptCase
    {
        const char* Name;
        const char* Scenario;
        long ExpectedCode; // -1: still running well after the interrupt
    };

    class MainServiceInterrupt : public testing::TestWithParam<FInterruptCase>
    {
    };

    TEST_P(MainServiceInterrupt, FollowsTheScenario)
    {
        const FInterruptCase& Case = GetParam();
        FServiceProcess Service;
        // The interrupt is sent only after the service logs that it read VYRA_MAIN_SCENARIO, so
        // the scenario's ctrl-c rule is in force when the interrupt arrives.
        ASSERT_TRUE(Service.Start(Case.Scenario));
        ASSERT_TRUE(Service.WaitForLog("Scenario: VYRA_MAIN_SCENARIO")) << Service.Log();
        ASSERT_TRUE(Service.SendCtrlC());
        // For an ignored interrupt, WaitForExit(1000) must time out with -1 and IsRunning confirm
        // it; the destructor ends the process afterwards.
        if (Case.ExpectedCode == -1)
        {
            ASSERT_TRUE(Service.WaitForLog("Console interrupt ignored (scenario)")) << Service.Log();
            EXPECT_EQ(Service.WaitForExit(1000), -1);
            EXPECT_TRUE(Service.IsRunning());
        }
        else
        {
            EXPECT_EQ(Service.WaitForExit(InterruptLimitMs), Case.ExpectedCode) << Service.Log();
        }
    }

    // Name becomes the test-name suffix. Even with "public-channel never", the service is expected
    // to end with 0 on the interrupt.
    INSTANTIATE_TEST_SUITE_P(Cases, MainServiceInterrupt,
                             testing::Values(FInterruptCase{"Ignored", "ctrl-c ignore", -1},
                                             FInterruptCase{"OtherCodeAfterDelay", "ctrl-c exit 7 after 300", 7},
                                             FInterruptCase{"ZeroWithoutChannel", "public-channel never", 0}),
                             [](const testing::TestParamInfo<FInterruptCase>& Info) { return std::string(Info.param.Name); });

    TEST(MainServiceStartStop, ExitsOnItsOwnWithTheChosenCode)
    {
        FServiceProcess Service;
        ASSERT_TRUE(Service.Start("exit 3 after 200"));
        EXPECT_EQ(Service.WaitForExit(15000), 3);
        EXPECT_NE(Service.Log().find("Exiting with code 3 (scenario)"), std::string::npos) << Service.Log();
    }

    // A service host passes its own arguments on: a scenario file named there wins over the environment.
    TEST(MainServiceStartStop, TakesItsScenarioFromAFileNamedOnTheCommandLine)
    {
        FServiceProcess Service;
        const std::wstring ScenarioPath = Service.Folder + L"\\scenario.txt";
        {
            std::ofstream File(Narrow(ScenarioPath), std::ios::binary);
            File << "# from a file\r\nexit 6\r\n";
        }
        // The environment says exit 9 and the file says exit 6; code 6 and the "Scenario: file"
        // log line show that the file was used.
        ASSERT_TRUE(Service.Start("exit 9", L"--lite-mode \"--scenario=" + ScenarioPath + L"\""));
        EXPECT_EQ(Service.WaitForExit(15000), 6) << Service.Log();
        EXPECT_NE(Service.Log().find("Scenario: file " + Narrow(ScenarioPath)), std::string::npos) << Service.Log();
    }

    TEST(MainServiceStartStop, BadScenarioEndsWithCodeTwoAndSaysWhere)
    {
        FServiceProcess Service;
        ASSERT_TRUE(Service.Start("exit 0\ntoken only-a-token"));
        EXPECT_EQ(Service.WaitForExit(15000), 2);
        EXPECT_NE(Service.Log().find("Scenario error (VYRA_MAIN_SCENARIO): line 2: token: expected a number for code (or none)"),
                  std::string::npos)
            << Service.Log();
    }

    TEST(MainServiceStartStop, WritesABurstOfOverOneMebibyteToStandardOutput)
    {
        constexpr size_t Burst = 1200000; // 18750 lines of 64 bytes
        FServiceProcess Service;
        ASSERT_TRUE(Service.Start("stdout-burst 1200000; exit 0"));
        EXPECT_EQ(Service.WaitForExit(30000), 0);
        // The reader thread may still be appending after the process exits, so the output is read
        // only once every writer has closed the pipe.
        ASSERT_TRUE(Service.WaitForOutputEnd());
        const std::string Output = Service.StdOutput();
        // Log lines also go to standard output, so the burst starts after them, at First, rather
        // than at offset 0.
        const size_t First = Output.find("burst 0000000000 ");
        ASSERT_NE(First, std::string::npos);
        EXPECT_EQ(CountLinesStartingWith(Output, "burst "), Burst / 64);
        // The last burst line starts 64 bytes before the burst's end and carries index 18749, the
        // 18750th line counted from 0.
        EXPECT_EQ(Output.substr(First + Burst - 64, 64),
                  "burst 0000018749 0123456789abcdef0123456789abcdef0123456789abcd\n");
        EXPECT_NE(Service.Log().find("Wrote 1200000 bytes to standard output"), std::string::npos);
    }

    TEST(MainServiceStartStop, ChildInheritsTheOutputAndOutlivesTheService)
    {
        FServiceProcess Service;
        ASSERT_TRUE(Service.Start("child 3000"));
        ASSERT_TRUE(Service.WaitForLog("Child started: pid=")) << Service.Log();
        const std::string Log = Service.Log();
        // 19 is the length of "Child started: pid="; std::stoul reads the digits after it and
        // stops at the first non-digit.
        const size_t At = Log.find("Child started: pid=") + 19;
        const DWORD ChildId = std::stoul(Log.substr(At));
        // SYNCHRONIZE allows the waits and PROCESS_QUERY_LIMITED_INFORMATION allows
        // GetProcessTimes, which still work after the child ends.
        HANDLE Child = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, ChildId);
        ASSERT_NE(Child, nullptr);

        // The interrupt reaches the child too; it stays. The child lives 3 s from its start, so it must
        // still run when the service has gone within that time. On a machine so slow that the interrupt
        // took longer, the "finished" line below still shows that the interrupt did not end it.
        ASSERT_TRUE(Service.SendCtrlC());
        EXPECT_EQ(Service.WaitForExit(InterruptLimitMs), 0);
        const bool bChildRunning = WaitForSingleObject(Child, 0) == WAIT_TIMEOUT;
        FILETIME Created{}, Exited{}, Kernel{}, User{}, Now{};
        ASSERT_TRUE(GetProcessTimes(Child, &Created, &Exited, &Kernel, &User));
        GetSystemTimeAsFileTime(&Now);
        const auto Ticks = [](const FILETIME& Time) {
            return (static_cast<ULONGLONG>(Time.dwHighDateTime) << 32) | Time.dwLowDateTime;
        };
        // FILETIME counts 100-nanosecond units, so dividing by 10000 gives milliseconds; the child
        // is required to be running only while it is younger than its 3000 ms lifetime.
        const ULONGLONG ChildAgeMs = (Ticks(Now) - Ticks(Created)) / 10000;
        if (ChildAgeMs < 3000)
        {
            EXPECT_TRUE(bChildRunning) << "the child ended " << ChildAgeMs << " ms after its start";
        }
        EXPECT_EQ(WaitForSingleObject(Child, 30000), static_cast<DWORD>(WAIT_OBJECT_0));
        CloseHandle(Child);

        // The pipe closes only when the child, which holds it too, has ended.
        ASSERT_TRUE(Service.WaitForOutputEnd());
        const std::string Output = Service.StdOutput();
        // Both lines reach the pipe only from the child; "finished" shows that it ran to its end
        // despite the interrupt.
        EXPECT_NE(Output.find("Child " + std::to_string(ChildId) + " started"), std::string::npos) << Output;
        EXPECT_NE(Output.find("Child " + std::to_string(ChildId) + " finished"), std::string::npos) << Output;
    }
} // namespace
