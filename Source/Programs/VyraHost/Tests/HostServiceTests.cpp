// VyraHost.exe and the service "Vyra" for real: a staged install directory (the reference main service as
// "Vyra.exe", the host one level below it with the core-services library), the service manager of the
// build tree's Wine prefix, and the files the service writes.
#include <gtest/gtest.h>

#include <windows.h>

#include <shlobj.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "HostCodes.h"
#include "HostController.h"
#include "HostTargetScenarios.h"
#include "HostTestSupport.h"
#include "ServiceStatus.h"
#include "VyraCommon/UTF.h"
#include "Windows/WinServiceOperations.h"

using namespace VyraHostTest;

namespace
{
    std::string InstallDir;
    std::string HostExe;
    std::string TargetExe;

    void CopyInto(const std::string& From, const std::string& ToDir)
    {
        // Both paths go through UTF-16 so that a staging directory whose name is not plain ASCII
        // is still created and copied into correctly; an existing file of the same name is
        // overwritten rather than failing the copy.
        std::filesystem::create_directories(std::filesystem::path(Utf8ToUtf16(ToDir)));
        const std::filesystem::path Source(Utf8ToUtf16(From));
        std::filesystem::copy_file(Source, std::filesystem::path(Utf8ToUtf16(ToDir)) / Source.filename(),
                                   std::filesystem::copy_options::overwrite_existing);
    }

    std::string HostLogDir()
    {
        wchar_t* Folder = nullptr;
        EXPECT_EQ(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &Folder), S_OK);
        const std::string Root = Utf16ToUtf8(Folder);
        // SHGetKnownFolderPath allocates the string with the COM allocator, so it must be released
        // with CoTaskMemFree after it has been converted.
        CoTaskMemFree(Folder);
        return Root + "\\Tand\\Vyra\\VyraHost\\Logs";
    }

    FProgramRun Host(const std::string& Arguments, const std::map<std::string, std::string>& Env = {})
    {
        // The executable path is quoted so an install directory containing spaces stays one token;
        // with no arguments nothing is appended, so Host("") gives exactly the quoted path and no
        // trailing blank.
        return RunProgram("\"" + HostExe + "\"" + (Arguments.empty() ? "" : " " + Arguments), Env);
    }

    SERVICE_STATUS_PROCESS QueryService(bool& bExists)
    {
        // bExists is false, and the zeroed status is returned, when the manager cannot be opened,
        // the service does not exist or the status query fails.
        SERVICE_STATUS_PROCESS Status{};
        bExists = false;
        SC_HANDLE Manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        if (!Manager)
            return Status;
        if (SC_HANDLE Service = OpenServiceW(Manager, L"Vyra", SERVICE_QUERY_STATUS))
        {
            DWORD Needed = 0;
            bExists = QueryServiceStatusEx(Service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&Status),
                                           sizeof(Status), &Needed) != FALSE;
            CloseServiceHandle(Service);
        }
        CloseServiceHandle(Manager);
        return Status;
    }

    SERVICE_STATUS_PROCESS WaitForServiceState(DWORD State, int TimeoutMs = 40000)
    {
        bool bExists = false;
        SERVICE_STATUS_PROCESS Status{};
        // Polls every 100 ms; because the loop uses <=, the default 40000 ms gives 401 queries
        // before giving up.
        for (int Waited = 0; Waited <= TimeoutMs; Waited += 100)
        {
            Status = QueryService(bExists);
            if (bExists && Status.dwCurrentState == State)
                return Status;
            Sleep(100);
        }
        // A timeout records a failure but still returns the last status seen, so callers go on and
        // report their own expectations as well.
        ADD_FAILURE() << "the service did not reach state " << State << "; it is in " << Status.dwCurrentState;
        return Status;
    }

    // The files of the host's log directory that appear after it is made.
    class FNewLogs
    {
    public:
        // The log directory is shared by every test and earlier runs, so the names present now are
        // remembered and later excluded; only files created after construction count.
        FNewLogs()
        {
            for (const std::string& Path : ListFiles(HostLogDir(), ""))
                Before.insert(Path);
        }
        std::vector<std::string> Files(const std::string& Prefix) const
        {
            std::vector<std::string> Out;
            for (const std::string& Path : ListFiles(HostLogDir(), Prefix))
                if (!Before.count(Path))
                    Out.push_back(Path);
            return Out;
        }
        // The new host log files' text, all together.
        std::string HostText() const
        {
            std::string Text;
            for (const std::string& Path : Files("VyraHost-"))
                Text += ReadWholeFile(Path);
            return Text;
        }
        // The target's standard output, once it holds Needle.
        std::string TargetOutput(const std::string& Needle, int TimeoutMs = 30000) const
        {
            std::string Text;
            // Only a single new standard output file is read; none or several give empty text and
            // the wait continues until the timeout.
            for (int Waited = 0; Waited <= TimeoutMs; Waited += 100)
            {
                const std::vector<std::string> Out = Files("TargetAppStdOut-");
                Text = Out.size() == 1 ? ReadWholeFile(Out[0]) : std::string();
                if (Text.find(Needle) != std::string::npos)
                    return Text;
                Sleep(100);
            }
            ADD_FAILURE() << "no target output with \"" << Needle << "\":\n" << Text;
            return Text;
        }

    private:
        std::set<std::string> Before;
    };

    // Each test installs the service in SetUp and stops it in TearDown, while the staged install
    // directory and the HostExe and TargetExe paths are made once for the suite and shared through
    // the namespace-level strings.
    class HostService : public ::testing::Test
    {
    public:
        static void SetUpTestSuite()
        {
            const std::string Bin = ThisProgramDir();
            // A fresh GUID names the staging directory, so files left by an earlier run, or by a
            // run still being removed, never collide with this one.
            InstallDir = Bin + "\\HostServiceTest-" + NewGuidText();
            CopyInto(Bin + "\\Vyra.exe", InstallDir);
            CopyInto(Bin + "\\VyraIPC.dll", InstallDir);
            // The layout puts Vyra.exe and VyraIPC.dll in the install directory and the host in
            // its VyraHost subdirectory with the library under Engine\Binaries\Win32; the target
            // tests expect InstallDir as the target's working directory.
            CopyInto(Bin + "\\VyraHost.exe", InstallDir + "\\VyraHost");
            CopyInto(Bin + "\\Engine\\Binaries\\Win32\\VyraKV4.dll", InstallDir + "\\VyraHost\\Engine\\Binaries\\Win32");
            HostExe = InstallDir + "\\VyraHost\\VyraHost.exe";
            TargetExe = InstallDir + "\\Vyra.exe";
            // A service left by an earlier, interrupted run goes first.
            Host("uninstall");
        }

        static void TearDownTestSuite()
        {
            Host("uninstall");
            // remove_all with an error code does not throw; it is retried up to 50 times, 100 ms
            // apart (about 5 s), because files may still be held by processes that are just
            // exiting after the uninstall.
            std::error_code Ec;
            for (int Try = 0; Try < 50; ++Try)
            {
                std::filesystem::remove_all(std::filesystem::path(Utf8ToUtf16(InstallDir)), Ec);
                if (!Ec)
                    break;
                Sleep(100);
            }
        }

    protected:
        void SetUp() override
        {
            // Install also removes any existing service first (its log shows the attempt), so each
            // test begins from a newly created, stopped service.
            const FProgramRun Install = Host("install");
            ASSERT_EQ(Install.ExitCode, EHostExitCode::Success) << Install.Output;
        }
        void TearDown() override { Host("stop"); }

        // The target's scenario, in the file beside it; nothing is added to the start line.
        static std::string Scenario(ETargetScenario Which)
        {
            // Called for its side effect of writing the scenario file; the empty result lets a
            // test write Host("start" + Scenario(...)) without changing the start line.
            PlaceScenarioBeside(InstallDir, Which);
            return std::string();
        }
    };
} // namespace

TEST_F(HostService, InstallCreatesTheServiceAsConfiguredAndSaysWhereItsLogIs)
{
    FNewLogs Logs;
    const FProgramRun Install = Host("install");
    ASSERT_EQ(Install.ExitCode, EHostExitCode::Success) << Install.Output;
    // The console line names the log file, which holds the operation's lines.
    const size_t At = Install.Output.find("Log: ");
    ASSERT_NE(At, std::string::npos) << Install.Output;
    // The offset 5 skips the five characters of "Log: "; the path then ends at the first CR or LF,
    // or at the end of the output if neither follows.
    std::string LogPath = Install.Output.substr(At + 5);
    LogPath = LogPath.substr(0, LogPath.find_first_of("\r\n"));
    const std::string LogText = ReadWholeFile(LogPath);
    for (const char* Line : {"Application version 1.0.6 started with command line: install",
                             "running as the service controller", "Attempting to uninstall existing service before installation",
                             "Creating service Vyra with path ", "Service DACL updated successfully",
                             "Application finished with code 0 (Success)"})
        EXPECT_NE(LogText.find(Line), std::string::npos) << Line << "\n" << LogText;
    // One install run produces exactly one new VyraKV4- log beside the host's own log.
    EXPECT_EQ(Logs.Files("VyraKV4-").size(), 1u);

    SC_HANDLE Manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_TRUE(Manager);
    SC_HANDLE Service = OpenServiceW(Manager, L"Vyra", SERVICE_QUERY_CONFIG);
    ASSERT_TRUE(Service) << GetLastError();
    // 8192 bytes holds the configuration with its strings; a call needing more fails and so fails
    // the assertion.
    std::vector<BYTE> Buffer(8192);
    DWORD Needed = 0;
    ASSERT_TRUE(QueryServiceConfigW(Service, reinterpret_cast<QUERY_SERVICE_CONFIGW*>(Buffer.data()),
                                    static_cast<DWORD>(Buffer.size()), &Needed));
    const auto* Config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(Buffer.data());
    EXPECT_EQ(Config->dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(Config->dwStartType, static_cast<DWORD>(SERVICE_DEMAND_START));
    EXPECT_EQ(Config->dwErrorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
    // The registered binary path is the quoted host path with no arguments, so start arguments
    // come only from the start request.
    EXPECT_EQ(Utf16ToUtf8(Config->lpBinaryPathName), "\"" + HostExe + "\"");
    EXPECT_EQ(Utf16ToUtf8(Config->lpDisplayName), "Vyra");

    ASSERT_TRUE(QueryServiceConfig2W(Service, SERVICE_CONFIG_DESCRIPTION, Buffer.data(),
                                     static_cast<DWORD>(Buffer.size()), &Needed));
    EXPECT_EQ(Utf16ToUtf8(reinterpret_cast<SERVICE_DESCRIPTIONW*>(Buffer.data())->lpDescription),
              "Runs background processes for applications using Tand services");
    CloseServiceHandle(Service);
    CloseServiceHandle(Manager);
}

TEST_F(HostService, RecoveryAndAccessListAsFarAsTheServiceManagerKeepsThem)
{
    SC_HANDLE Manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_TRUE(Manager);
    SC_HANDLE Service = OpenServiceW(Manager, L"Vyra", SERVICE_QUERY_CONFIG | READ_CONTROL);
    ASSERT_TRUE(Service) << GetLastError();
    std::vector<BYTE> Buffer(8192);
    DWORD Needed = 0;
    // The failure actions are read first and checked immediately, because the same buffer is
    // reused below for the security descriptor and Failure then no longer points at valid data.
    const BOOL bFailureRead = QueryServiceConfig2W(Service, SERVICE_CONFIG_FAILURE_ACTIONS, Buffer.data(),
                                                   static_cast<DWORD>(Buffer.size()), &Needed);
    const auto* Failure = reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(Buffer.data());
    const bool bStored = bFailureRead && Failure->cActions > 0;
    if (bStored)
    {
        ASSERT_EQ(Failure->cActions, 3u);
        // The reset period is in seconds, so 86400 is one day; the first restart delay is in
        // milliseconds, so 5000 is 5 s.
        EXPECT_EQ(Failure->dwResetPeriod, 86400u);
        for (DWORD I = 0; I < 3; ++I)
            EXPECT_EQ(Failure->lpsaActions[I].Type, SC_ACTION_RESTART);
        EXPECT_EQ(Failure->lpsaActions[0].Delay, 5000u);
    }
    PSECURITY_DESCRIPTOR Descriptor = Buffer.data();
    const BOOL bSecurityRead = QueryServiceObjectSecurity(Service, DACL_SECURITY_INFORMATION, Descriptor,
                                                          static_cast<DWORD>(Buffer.size()), &Needed);
    BOOL bPresent = FALSE, bDefaulted = FALSE;
    PACL Dacl = nullptr;
    // The access list counts as present only when the read succeeded, a DACL is present and
    // non-null and it holds at least one entry.
    const bool bAcl = bSecurityRead && GetSecurityDescriptorDacl(Descriptor, &bPresent, &Dacl, &bDefaulted) &&
                      bPresent && Dacl && Dacl->AceCount > 0;
    CloseServiceHandle(Service);
    CloseServiceHandle(Manager);
    if (!bStored || !bAcl)
        GTEST_SKIP() << "Wine's service manager stores no failure actions and keeps no service access list "
                        "(its security calls are stubs); the list merge is checked as a function";
}

TEST_F(HostService, StartRunsTheTargetWithItsArgumentsAndStopEndsItWithCtrlC)
{
    FNewLogs Logs;
    // The target arguments variable supplies --tandEnv=qa and --dev2; the expected vector below
    // holds the defaults, then --tandEnv=qa, then --noSelfUpdate, while --dev2 and "a b" do not
    // reach the target.
    const FProgramRun Start = Host("start --noSelfUpdate \"a b\"" + Scenario(ETargetScenario::WaitForCtrlC),
                                   {{"VyraH_DEV_TARGET_ARGUMENTS", "--tandEnv=qa  --dev2"}});
    ASSERT_EQ(Start.ExitCode, EHostExitCode::Success) << Start.Output;
    EXPECT_NE(Start.Output.find("The service \"Vyra\" is running."), std::string::npos) << Start.Output;
    // The temporary bool receives the existence flag and is discarded; it lives until the end of
    // the full expression, so the reference passed stays valid for the call.
    EXPECT_EQ(QueryService(*std::make_unique<bool>()).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));

    const std::string Out = Logs.TargetOutput(TargetReadyText());
    const FTargetReport Report = ParseTargetReport(Out);
    EXPECT_EQ(Report.Argv, (std::vector<std::string>{TargetExe, "--lite-mode", "--optimize_for_size",
                                                     "--max_old_space_size=128", "--tandEnv=qa", "--noSelfUpdate"}))
        << Out;
    EXPECT_EQ(Report.SkipPlatformCheck, "1");
    EXPECT_EQ(Report.WorkingDirectory, InstallDir);

    // Starting a running service still succeeds; the host log records that it cannot start because
    // it is not stopped.
    const FProgramRun Again = Host("start");
    EXPECT_EQ(Again.ExitCode, EHostExitCode::Success) << Again.Output;

    const FProgramRun Stop = Host("stop");
    ASSERT_EQ(Stop.ExitCode, EHostExitCode::Success) << Stop.Output;
    const SERVICE_STATUS_PROCESS Stopped = WaitForServiceState(SERVICE_STOPPED);
    EXPECT_EQ(Stopped.dwWin32ExitCode, 0u);
    EXPECT_EQ(Stopped.dwServiceSpecificExitCode, 0u);
    EXPECT_NE(ReadWholeFile(Logs.Files("TargetAppStdOut-")[0]).find("Console interrupt: stopping"), std::string::npos);
    EXPECT_TRUE(Logs.Files("TargetAppStdErr-").empty()); // the target wrote nothing there

    // Stopping a stopped service likewise succeeds, logging that it isn't running.
    const FProgramRun StopAgain = Host("stop");
    EXPECT_EQ(StopAgain.ExitCode, EHostExitCode::Success) << StopAgain.Output;

    const std::string HostText = Logs.HostText();
    for (const char* Line : {"No command line arguments specified - running as the service wrapper",
                             "Starting Service Control Dispatcher", "Service start pending...",
                             "Service started successfully",
                             "Cannot start the service because it is not currently stopped",
                             "the service has been requested to stop", "graceful shutdown succeeded",
                             "target process has exited with code 0", "executing cleanup handler...",
                             "Service stopped successfully.", "Service can't be stopped as it isn't running"})
        EXPECT_NE(HostText.find(Line), std::string::npos) << Line << "\n" << HostText;
}

TEST_F(HostService, TargetEndingWith5StopsTheServiceWithServiceSpecificCode2)
{
    FNewLogs Logs;
    // A value too long for its room is not used at all.
    const FProgramRun Start = Host("start" + Scenario(ETargetScenario::ExitWith5),
                                   {{"VyraH_DEV_TARGET_ARGUMENTS", "--dev " + std::string(1100, 'd')}});
    EXPECT_EQ(Start.ExitCode, EHostExitCode::Success) << Start.Output;
    const SERVICE_STATUS_PROCESS Stopped = WaitForServiceState(SERVICE_STOPPED);
    // 1066 is the Win32 code that tells readers to look at the service-specific code, here 2 for
    // the target's error exit.
    EXPECT_EQ(Stopped.dwWin32ExitCode, 1066u);
    EXPECT_EQ(Stopped.dwServiceSpecificExitCode, 2u);

    const FTargetReport Report = ParseTargetReport(Logs.TargetOutput("Exiting with code 5"));
    EXPECT_EQ(Report.Argv.size(), 4u);
    const std::string HostText = Logs.HostText();
    for (const char* Line : {"is ignored", "target process has exited with code 5", "executing cleanup handler...",
                             "the service status will be set to state 1 with exit code 2 (TargetApplicationError)"})
        EXPECT_NE(HostText.find(Line), std::string::npos) << Line << "\n" << HostText;
}

// Anyone may start the service, directly or through the controller, and a recovery restart passes no
// arguments: whichever way, the target (LocalSystem on Windows) gets the defaults first and, of the start
// arguments, only the documented switches.
TEST_F(HostService, EveryStartLineGivesTheTargetTheDefaultsAndOnlyDocumentedSwitches)
{
    // The GUID keeps the name unique; the file must never be created, since no --log argument may
    // reach the target.
    const std::string Chosen = InstallDir + "\\chosen-" + NewGuidText() + ".log";
    const std::vector<std::string> Defaults = {TargetExe, "--lite-mode", "--optimize_for_size",
                                               "--max_old_space_size=128"};
    const auto With = [&Defaults](std::vector<std::string> More) {
        std::vector<std::string> Out = Defaults;
        Out.insert(Out.end(), More.begin(), More.end());
        return Out;
    };
    struct FCase
    {
        const char* What;
        bool bController;
        std::vector<std::string> Args; // the controller's words after "start", or the StartService vector
        std::vector<std::string> Argv; // the target's argument vector
    };
    // A direct start with no arguments yields only the defaults; --log, --scenario and --inspect
    // are dropped and --forceCrash kept; the controller keeps --noAutoShutdown and drops --log.
    const FCase Cases[] = {
        {"direct start without arguments (as a recovery restart)", false, {}, Defaults},
        {"direct start naming a log file and a scenario", false,
         {"--log=" + Chosen, "--scenario=" + Chosen, "--inspect", "--forceCrash"}, With({"--forceCrash"})},
        {"controller start", true, {"--noAutoShutdown", "--log=" + Chosen}, With({"--noAutoShutdown"})},
    };
    for (const FCase& Case : Cases)
    {
        FNewLogs Logs;
        Scenario(ETargetScenario::WaitForCtrlC);
        if (Case.bController)
        {
            std::string Line = "start";
            for (const std::string& Arg : Case.Args)
                Line += " \"" + Arg + "\"";
            ASSERT_EQ(Host(Line).ExitCode, EHostExitCode::Success) << Case.What;
        }
        else
        {
            // All wide strings are built before any c_str pointer is taken, so later growth of
            // Wide cannot move strings whose pointers are already in Vector.
            std::vector<std::wstring> Wide;
            for (const std::string& Arg : Case.Args)
                Wide.push_back(Utf8ToUtf16(Arg));
            std::vector<LPCWSTR> Vector;
            for (const std::wstring& Arg : Wide)
                Vector.push_back(Arg.c_str());
            SC_HANDLE Manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
            ASSERT_TRUE(Manager);
            SC_HANDLE Service = OpenServiceW(Manager, L"Vyra", SERVICE_START);
            ASSERT_TRUE(Service);
            // An empty case passes a count of zero with a null vector, like a start that carries
            // no arguments.
            EXPECT_TRUE(StartServiceW(Service, static_cast<DWORD>(Vector.size()), Vector.empty() ? nullptr : Vector.data()))
                << Case.What << ": " << GetLastError();
            CloseServiceHandle(Service);
            CloseServiceHandle(Manager);
            WaitForServiceState(SERVICE_RUNNING);
        }
        const FTargetReport Report = ParseTargetReport(Logs.TargetOutput(TargetReadyText()));
        EXPECT_EQ(Report.Argv, Case.Argv) << Case.What;
        EXPECT_EQ(Host("stop").ExitCode, EHostExitCode::Success) << Case.What;
        WaitForServiceState(SERVICE_STOPPED);
        EXPECT_FALSE(FileExists(Chosen)) << Case.What;
        // Only starts that carried something to drop expect the "not passed" log line: the
        // four-argument direct case and the controller case, whose start line includes the service
        // name.
        if (Case.Args.size() > 1 || Case.bController)
        {
            EXPECT_NE(Logs.HostText().find("is not passed to the target"), std::string::npos) << Case.What;
        }
    }
}

// The slow stop: a target that ignores Ctrl+C and leaves a process holding its output (25 s of grace, then
// termination and 5 s of draining), and then a clean-up with old logs to remove. The service reports each
// phase with a new check point, so "stop" waits it out and reports success instead of giving up after one
// 30 s wait hint.
TEST_F(HostService, StopOfATargetUsingTheWholeStopBudgetSucceeds)
{
    FNewLogs Logs;
    ASSERT_EQ(Host("start" + Scenario(ETargetScenario::IgnoreCtrlCAndLeaveChild)).ExitCode, EHostExitCode::Success);
    const std::string Out = Logs.TargetOutput("Child started: pid=");
    // The old files are made while the service runs, so the clean-up at stop finds them and
    // deletes them, which lengthens the stop.
    FILETIME Now{};
    GetSystemTimeAsFileTime(&Now);
    ULARGE_INTEGER Old{};
    Old.LowPart = Now.dwLowDateTime;
    Old.HighPart = Now.dwHighDateTime;
    // FILETIME counts 100 ns units, so 15 days is 15 × 86400 s × 10^7, that is 1.296 × 10^13
    // units, subtracted from now.
    Old.QuadPart -= 15ull * 24 * 3600 * 10000000;
    const FILETIME OldTime{Old.LowPart, Old.HighPart};
    const std::string Prefix = HostLogDir() + "\\Old-" + NewGuidText() + "-";
    for (int I = 0; I < 300; ++I)
    {
        // CREATE_NEW fails if the name exists, which the GUID prefix prevents; GENERIC_WRITE gives
        // the access SetFileTime needs to change the last write time.
        HANDLE File = CreateFileW(Utf8ToUtf16(Prefix + std::to_string(I) + ".log").c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_NEW, 0, nullptr);
        ASSERT_NE(File, INVALID_HANDLE_VALUE);
        SetFileTime(File, nullptr, nullptr, &OldTime);
        CloseHandle(File);
    }

    const FProgramRun Stop = Host("stop");
    EXPECT_EQ(Stop.ExitCode, EHostExitCode::Success) << Stop.Output << Logs.HostText();
    EXPECT_EQ(WaitForServiceState(SERVICE_STOPPED).dwServiceSpecificExitCode, 0u);
    const std::string HostText = Logs.HostText();
    for (const char* Line : {"graceful shutdown timed out after 25 seconds", "terminating process...",
                             "output capture stops now", "Deleted old log file ", "Service stopped successfully."})
        EXPECT_NE(HostText.find(Line), std::string::npos) << Line << "\n" << HostText;
    // The left-behind child named in the target's output would otherwise outlive the test.
    EndLeftBehindChildren(Out);
}

TEST_F(HostService, ReinstallOverARunningServiceStopsItAndCreatesItAgain)
{
    FNewLogs Logs;
    ASSERT_EQ(Host("start" + Scenario(ETargetScenario::WaitForCtrlC)).ExitCode, EHostExitCode::Success);
    Logs.TargetOutput(TargetReadyText());
    // Installing over the running service stops it first, so the target receives Ctrl+C and exits
    // 0, and the recreated service is left stopped but present.
    const FProgramRun Install = Host("install");
    ASSERT_EQ(Install.ExitCode, EHostExitCode::Success) << Install.Output;
    bool bExists = false;
    EXPECT_EQ(QueryService(bExists).dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_TRUE(bExists);
    EXPECT_NE(Logs.TargetOutput("Console interrupt: stopping").find("Exiting with code 0"), std::string::npos);
    // And it runs again.
    EXPECT_EQ(Host("start" + Scenario(ETargetScenario::WaitForCtrlC)).ExitCode, EHostExitCode::Success);
}

TEST_F(HostService, UninstallRemovesTheServiceAndIsDoneWhenItIsGone)
{
    ASSERT_EQ(Host("start" + Scenario(ETargetScenario::WaitForCtrlC)).ExitCode, EHostExitCode::Success);
    FNewLogs Logs;
    const FProgramRun Uninstall = Host("uninstall");
    ASSERT_EQ(Uninstall.ExitCode, EHostExitCode::Success) << Uninstall.Output;
    bool bExists = true;
    QueryService(bExists);
    EXPECT_FALSE(bExists);
    // A second uninstall finds no service and still reports success.
    const FProgramRun Again = Host("uninstall");
    EXPECT_EQ(Again.ExitCode, EHostExitCode::Success) << Again.Output;
    EXPECT_NE(Logs.HostText().find("Service not installed, no need to continue."), std::string::npos);
}

TEST_F(HostService, ElevationRunsARealElevatedCopyAndTakesItsExitCode)
{
    // This process plays an unelevated controller; the copy it starts is elevated (as everything under Wine).
    FCapturedLog Log;
    // The service operations given here use a name other than Vyra; the checks of Vyra below
    // follow what the elevated copy did.
    const std::unique_ptr<IProcesses> Processes = CreateWindowsProcesses();
    FWinServiceOperations Untouched(Log.Logger(), L"VyraNotUsed", HostExe);
    const auto Run = [&](const std::string& Text) {
        FControllerContext Context{Log.Logger(), *Processes, Untouched, HostExe, Text, ETokenElevation::NotElevated,
                                   std::nullopt, [] {}};
        // The arguments read by this process are always "uninstall", while Text is the command
        // text handed to the elevated copy, so only the copy sees the capitalised spelling.
        return RunController(Context, ReadHostArguments(SplitCommandLine("VyraHost.exe uninstall")));
    };
    // The copy gets the same text: a copy that fails (unknown operation, 9) makes the controller fail with 8.
    EXPECT_EQ(Run("Uninstall"), EHostExitCode::ElevationFailed);
    bool bExists = false;
    QueryService(bExists);
    EXPECT_TRUE(bExists);
    EXPECT_EQ(Run("uninstall"), EHostExitCode::Success) << Log.Text();
    QueryService(bExists);
    EXPECT_FALSE(bExists);
    // One elevation attempt per Run call.
    EXPECT_EQ(Log.Count("Attempting to elevate"), 2u);
}

TEST_F(HostService, ControllerCommandLinesWithoutAnOperation)
{
    FNewLogs Logs;
    struct FCase
    {
        std::string CommandLine;
        uint32_t ExitCode;
        const char* Console;
    };
    // "Start" is not an operation in that spelling; whitespace after the path gives "No operation
    // given.", while the bare path is taken as a service start and fails because no service
    // manager started it.
    const FCase Cases[] = {
        {"\"" + HostExe + "\" Start", EHostExitCode::InvalidOperation, "usage: VyraHost"},
        {"\"" + HostExe + "\"    ", EHostExitCode::InvalidOperation, "No operation given."},
        {"\"" + HostExe + "\"", EHostExitCode::ServiceDispatchFailed, "runs only as the service"},
    };
    for (const FCase& Case : Cases)
    {
        const FProgramRun Run = RunProgram(Case.CommandLine);
        EXPECT_EQ(Run.ExitCode, Case.ExitCode) << Case.CommandLine << "\n" << Run.Output;
        EXPECT_NE(Run.Output.find(Case.Console), std::string::npos) << Run.Output;
    }
    const std::string HostText = Logs.HostText();
    EXPECT_NE(HostText.find("unknown operation argument Start"), std::string::npos) << HostText;
    EXPECT_NE(HostText.find("StartServiceCtrlDispatcher failed with error "), std::string::npos);
    EXPECT_NE(HostText.find("Application finished with code 3 (ServiceDispatchFailed)"), std::string::npos);
}

TEST_F(HostService, ForceCrashEndsWithAnAccessFaultAfterLoggingIt)
{
    FNewLogs Logs;
    const FProgramRun Crash = Host("forcecrash");
    // The process exit code is the access-violation status itself, and the host logs before the
    // fault and from its crash handler.
    EXPECT_EQ(Crash.ExitCode, static_cast<uint32_t>(EXCEPTION_ACCESS_VIOLATION));
    const std::string HostText = Logs.HostText();
    EXPECT_NE(HostText.find("forcing a crash"), std::string::npos) << HostText;
    EXPECT_NE(HostText.find("Application has crashed!"), std::string::npos) << HostText;
}
