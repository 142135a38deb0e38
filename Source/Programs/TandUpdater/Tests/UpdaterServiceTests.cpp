// TandUpdater.exe against the real service manager of the prefix: each case copies the program into a
// fresh folder (as "...\Win64\TandUpdater.exe"), installs the service from there, points the launcher
// registration at a copy of the launcher stand-in, and reads what the stand-in recorded, the logs and the
// result file. The service and the registration are removed again after each case.

#include <gtest/gtest.h>

#include <windows.h>

#include <shlobj.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "UpdaterTestSupport.h"

using namespace UpdaterTest;

namespace
{
    // Registry path below HKLM of the launcher registration. Every access here adds
    // KEY_WOW64_32KEY, so from the 64-bit test build it lands under WOW6432Node.
    constexpr const wchar_t* RegistrationKey = L"SOFTWARE\\Tand\\Tand Updater";

    // One launch as the launcher copy writes it to its runs file: the whole command line, the
    // working directory and the arguments one by one.
    struct FLaunchRecord
    {
        std::string CommandLine;
        std::string WorkingDirectory;
        std::vector<std::string> Args;
    };

    // Parses the runs file as blocks. "run" starts a fresh record, "cmdline=", "cwd=" and "arg="
    // lines fill it, and "end" appends it. A block that never reached "end" is dropped, so counts
    // cover only finished launches. Other lines are ignored, and an empty text gives no records.
    std::vector<FLaunchRecord> ReadRecords(const std::wstring& Path)
    {
        std::vector<FLaunchRecord> Records;
        std::istringstream In(ReadFileText(Path));
        std::string Line;
        FLaunchRecord Current;
        while (std::getline(In, Line))
        {
            // rfind(prefix, 0) == 0 is a starts-with test, and the substr offsets are the prefix
            // lengths. For example, "arg=a b" stores "a b", and "cmdline=x" stores "x".
            if (Line == "run")
                Current = FLaunchRecord();
            else if (Line.rfind("cmdline=", 0) == 0)
                Current.CommandLine = Line.substr(8);
            else if (Line.rfind("cwd=", 0) == 0)
                Current.WorkingDirectory = Line.substr(4);
            else if (Line.rfind("arg=", 0) == 0)
                Current.Args.push_back(Line.substr(4));
            else if (Line == "end")
                Records.push_back(Current);
        }
        return Records;
    }

    // On failure the EXPECT records a non-fatal test failure and an empty path is returned, so
    // callers build paths from "". CoTaskMemFree accepts the null that a failed call leaves.
    std::wstring KnownFolder(REFKNOWNFOLDERID Id)
    {
        PWSTR Path = nullptr;
        EXPECT_EQ(SHGetKnownFolderPath(Id, 0, nullptr, &Path), S_OK);
        std::wstring Out = Path ? Path : L"";
        CoTaskMemFree(Path);
        return Out;
    }

    // The service writes its logs below ProgramData. The controller's logs and its result file
    // live below the user's LocalAppData, as the next helpers show.
    std::wstring ServiceLogDir() { return KnownFolder(FOLDERID_ProgramData) + L"\\Tand\\TandLauncher\\Logs"; }
    std::wstring UserRoot() { return KnownFolder(FOLDERID_LocalAppData) + L"\\TandLauncher\\Saved"; }
    std::wstring ControllerLogDir() { return UserRoot() + L"\\Logs"; }
    std::wstring ResultFilePath() { return UserRoot() + L"\\Updater.tdu"; }

    // Full paths of the folder's entries. The error_code overload makes a missing or unreadable
    // folder give an empty set instead of throwing, so snapshots of folders not yet made are just
    // empty.
    std::set<std::wstring> ListFiles(const std::wstring& Dir)
    {
        std::set<std::wstring> Names;
        std::error_code Ec;
        for (const auto& Entry : std::filesystem::directory_iterator(std::filesystem::path(Dir), Ec))
            Names.insert(Entry.path().wstring());
        return Names;
    }

    // Remembers a log folder's files; NewText is the text of the files written since.
    class FLogWatch
    {
    public:
        // Before is initialised from the member Dir. This works only because Dir is declared first
        // and members are initialised in declaration order; swapping the fields would list an
        // empty path.
        explicit FLogWatch(std::wstring InDir) : Dir(std::move(InDir)), Before(ListFiles(Dir)) {}
        // Only files missing from the snapshot are read, in path order. A file that existed before
        // and grew afterwards adds nothing, so a watch must be made before the run whose fresh log
        // it should see.
        std::string NewText() const
        {
            std::string Text;
            for (const std::wstring& File : ListFiles(Dir))
                if (!Before.count(File))
                    Text += ReadFileText(File);
            return Text;
        }
        // The new text once it holds Needle. The service reports SERVICE_STOPPED from its main function,
        // before its process has written its last lines, so a stopped service's log may still grow.
        std::string NewTextOnceItHolds(const std::string& Needle) const
        {
            // Polls every 50 ms for up to 30 s. On timeout it returns the last text anyway, so the
            // caller's EXPECT prints what was written.
            const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            std::string Text = NewText();
            while (Text.find(Needle) == std::string::npos && std::chrono::steady_clock::now() < End)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                Text = NewText();
            }
            return Text;
        }

    private:
        std::wstring Dir;
        std::set<std::wstring> Before;
    };

    // Opens fresh handles with query rights only. If that fails, it adds a non-fatal failure and
    // returns a zeroed status whose state 0 matches no SERVICE_* state, so a waiting caller just
    // times out.
    SERVICE_STATUS QueryUpdaterStatus()
    {
        SERVICE_STATUS Status{};
        SC_HANDLE Manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE Service = Manager ? OpenServiceW(Manager, L"TandUpdater", SERVICE_QUERY_STATUS) : nullptr;
        if (!Service || !QueryServiceStatus(Service, &Status))
            ADD_FAILURE() << "cannot query the service: " << GetLastError();
        if (Service)
            CloseServiceHandle(Service);
        if (Manager)
            CloseServiceHandle(Manager);
        return Status;
    }

    // Queries every 100 ms until the state matches or Limit passes, and returns false on timeout.
    // When the service cannot be opened, each poll adds one failure.
    bool WaitForServiceState(DWORD State, std::chrono::seconds Limit)
    {
        const auto End = std::chrono::steady_clock::now() + Limit;
        while (std::chrono::steady_clock::now() < End)
        {
            if (QueryUpdaterStatus().dwCurrentState == State)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // SERVICE_NO_CHANGE and nullptr leave a setting untouched, so each call changes only what it
    // passes: start type, binary path or display name. The ASSERT returns early from this void
    // helper if the manager cannot be opened.
    void ChangeService(DWORD StartType, const wchar_t* BinaryPath, const wchar_t* DisplayName)
    {
        SC_HANDLE Manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        ASSERT_NE(Manager, nullptr);
        SC_HANDLE Service = OpenServiceW(Manager, L"TandUpdater", SERVICE_CHANGE_CONFIG);
        EXPECT_NE(Service, nullptr);
        EXPECT_TRUE(ChangeServiceConfigW(Service, SERVICE_NO_CHANGE, StartType, SERVICE_NO_CHANGE, BinaryPath, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, DisplayName))
            << GetLastError();
        CloseServiceHandle(Service);
        CloseServiceHandle(Manager);
    }

    // Whether SOFTWARE\Tand was there before a test made it: only a folder key of our own is removed.
    bool bTandKeyMadeByTest = false;

    // Both deletions ignore their result, so this runs harmlessly when nothing is registered, as
    // in suite setup and in cases without a registration. RegDeleteKeyEx removes only keys without
    // subkeys. The flag is cleared so a later call never removes a parent key that someone else
    // made meanwhile.
    void DeleteRegistration()
    {
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, RegistrationKey, KEY_WOW64_32KEY, 0);
        if (bTandKeyMadeByTest)
            RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tand", KEY_WOW64_32KEY, 0); // fails unless empty
        bTandKeyMadeByTest = false;
    }

    // Writes the launcher registration where its installer puts it: the 32-bit view, which the shipped
    // 32-bit updater reads as its own and the 64-bit build of the tests reads explicitly.
    void RegisterLauncher(const std::wstring& Executable, const std::wstring& Arguments)
    {
        // The check for the parent key must come before RegCreateKeyEx, which would create it. The
        // check tells DeleteRegistration whether it may remove that key. Once set, the flag stays
        // true for later calls in the same case.
        HKEY Key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tand", 0, KEY_READ | KEY_WOW64_32KEY, &Key) == ERROR_SUCCESS)
            RegCloseKey(Key);
        else
            bTandKeyMadeByTest = true;
        // RegCreateKeyEx also opens an existing key, so registering twice overwrites the two
        // values.
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, RegistrationKey, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY,
                                  nullptr, &Key, nullptr),
                  ERROR_SUCCESS);
        // Sizes include the terminating null. "-FromRegistry" has 13 characters, giving (13 + 1) *
        // 2 = 28 bytes; an empty argument text stores 2 bytes, just the terminator.
        const std::pair<const wchar_t*, const std::wstring*> Values[] = {{L"TandLauncherExecutable", &Executable},
                                                                          {L"TandLauncherArguments", &Arguments}};
        for (const auto& [Name, Text] : Values)
            EXPECT_EQ(RegSetValueExW(Key, Name, 0, REG_SZ, reinterpret_cast<const BYTE*>(Text->c_str()),
                                     static_cast<DWORD>((Text->size() + 1) * sizeof(wchar_t))),
                      ERROR_SUCCESS);
        RegCloseKey(Key);
    }
} // namespace

// Each case gets its own FTempDir holding Win64 and Launcher subfolders with copies of both
// programs. The cases install, query and remove the service through the copied updater only.
class UpdaterService : public ::testing::Test
{
protected:
    // Runs once before all cases with the updater next to the test binary, ignoring its exit code.
    static void SetUpTestSuite()
    {
        // A service left behind by an interrupted run would make every case fail.
        RunProcess(OwnDirectory() + L"\\TandUpdater.exe", L"uninstall");
        DeleteRegistration();
    }

    // The updater sits in a folder named Win64 and the launcher in a sibling folder. The Win32
    // path check in the install test and the fallback beside the updater both depend on this
    // layout.
    void SetUp() override
    {
        const std::wstring Bin = OwnDirectory();
        ASSERT_TRUE(CreateDirectoryW((Dir.Path() + L"\\Win64").c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW((Dir.Path() + L"\\Launcher").c_str(), nullptr));
        UpdaterExe = Dir.Path() + L"\\Win64\\TandUpdater.exe";
        LauncherExe = Dir.Path() + L"\\Launcher\\TandLauncher.exe";
        // FALSE allows overwriting, though the folder is new for each case.
        ASSERT_TRUE(CopyFileW((Bin + L"\\TandUpdater.exe").c_str(), UpdaterExe.c_str(), FALSE));
        ASSERT_TRUE(CopyFileW((Bin + L"\\TandLauncher.exe").c_str(), LauncherExe.c_str(), FALSE));
    }

    // Uninstalling a missing service succeeds, so cases that never installed it also pass this
    // check.
    void TearDown() override
    {
        EXPECT_EQ(Run(L"uninstall"), 0u);
        DeleteRegistration();
    }

    // Exit code of the copied updater, which also rewrites the result file on each run.
    uint32_t Run(const std::wstring& Args) { return RunProcess(UpdaterExe, Args); }

    std::vector<FLaunchRecord> LauncherRecords() const
    {
        // The launcher copy records its runs in a file beside itself; the fallback case reads the
        // same name in Win64.
        return ReadRecords(Dir.File(L"Launcher\\TandLauncher.runs.txt"));
    }

    // The stand-in started by the controller runs on after it; wait until Count runs were recorded.
    std::vector<FLaunchRecord> WaitForLauncherRecords(size_t Count) const
    {
        // Polls up to 200 times at 100 ms, about 20 s. It then returns whatever was recorded, so
        // the caller's size check reports a shortfall.
        for (int I = 0; I < 200 && LauncherRecords().size() < Count; ++I)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return LauncherRecords();
    }

    FTempDir Dir;
    std::wstring UpdaterExe;
    std::wstring LauncherExe;
};

TEST_F(UpdaterService, InstallQueryRepairAndUninstall)
{
    // The binary path the service is installed with, quoted as ChangeService passes it back.
    const std::wstring Quoted = L"\"" + UpdaterExe + L"\"";
    // The same installation's Win32 build; the file need not exist, since only the configured path
    // is compared.
    const std::wstring OtherArchitecture = L"\"" + Dir.Path() + L"\\Win32\\TandUpdater.exe\"";

    // Exit codes seen here: 3 not installed, 0 success, 7 install failed and 4 not installed
    // properly. Each matches the ReturnCode and ReturnError pair in the result file.
    EXPECT_EQ(Run(L"queryinstallation"), 3u);
    EXPECT_EQ(ReadFileText(ResultFilePath()), "ReturnCode=3\nReturnError=ServiceNotInstalled\n");
    // Upper case "INSTALL" is accepted, so operation words are matched without regard to case.
    EXPECT_EQ(Run(L"INSTALL"), 0u);
    EXPECT_EQ(ReadFileText(ResultFilePath()), "ReturnCode=0\nReturnError=Success\n");
    EXPECT_EQ(Run(L"queryinstallation strict"), 0u);
    EXPECT_EQ(Run(L"install"), 7u) << "install on an existing service";
    EXPECT_EQ(ReadFileText(ResultFilePath()), "ReturnCode=7\nReturnError=InstallServiceFailed\n");

    // A changed display name is seen only by the strict query; fixconfig restores it.
    ChangeService(SERVICE_NO_CHANGE, nullptr, L"Someone Else");
    // Only the strict query compares the display name.
    EXPECT_EQ(Run(L"queryinstallation strict"), 4u);
    EXPECT_EQ(Run(L"queryinstallation"), 0u);
    EXPECT_EQ(Run(L"fixconfig"), 0u);
    EXPECT_EQ(Run(L"queryinstallation strict"), 0u);

    // The \Win32\ build of the same installation passes only the non-strict query.
    ChangeService(SERVICE_NO_CHANGE, OtherArchitecture.c_str(), nullptr);
    // The non-strict query accepts the Win32 sibling of its own path; the strict one accepts only
    // its own path.
    EXPECT_EQ(Run(L"queryinstallation"), 0u);
    EXPECT_EQ(Run(L"queryinstallation strict"), 4u);
    // A path in another folder fails even the non-strict query.
    ChangeService(SERVICE_NO_CHANGE, L"\"C:\\elsewhere\\TandUpdater.exe\"", nullptr);
    EXPECT_EQ(Run(L"queryinstallation"), 4u);
    // The path is back to its own, but the start type is now automatic, and that alone fails the
    // non-strict query.
    ChangeService(SERVICE_AUTO_START, Quoted.c_str(), nullptr);
    EXPECT_EQ(Run(L"queryinstallation"), 4u);
    EXPECT_EQ(ReadFileText(ResultFilePath()), "ReturnCode=4\nReturnError=ServiceNotInstalledProperly\n");
    // fixconfig resets both the start type and the path.
    EXPECT_EQ(Run(L"fixconfig"), 0u);
    EXPECT_EQ(Run(L"queryinstallation strict"), 0u);

    // reinstall replaces the existing service and leaves a strictly correct one.
    EXPECT_EQ(Run(L"reinstall"), 0u);
    EXPECT_EQ(Run(L"queryinstallation strict"), 0u);
    EXPECT_EQ(Run(L"uninstall"), 0u);
    EXPECT_EQ(Run(L"queryinstallation"), 3u);
    // uninstall and fixconfig both succeed on a missing service; fixconfig creates it.
    EXPECT_EQ(Run(L"uninstall"), 0u) << "uninstalling a missing service succeeds";
    EXPECT_EQ(Run(L"fixconfig"), 0u) << "fixconfig creates a missing service";
    EXPECT_EQ(Run(L"queryinstallation strict"), 0u);
}

TEST_F(UpdaterService, OperationSelectionAndServiceRole)
{
    // Neither word names an operation, giving 12. Since "foo stop" performs a stop, the operation
    // may be any word of the command line.
    EXPECT_EQ(Run(L"foo bar"), 12u);
    EXPECT_EQ(ReadFileText(ResultFilePath()), "ReturnCode=12\nReturnError=InvalidOperation\n");
    EXPECT_EQ(Run(L"foo stop"), 9u) << "stop without a service";
    ASSERT_EQ(Run(L"install"), 0u);
    // The stop succeeds on an already stopped service, again with the word in any case.
    EXPECT_EQ(Run(L"foo Stop"), 0u) << "stop of a stopped service";

    // "-Log" alone leaves an empty command line: the service role, here run by hand outside the service
    // manager. It is not the service, so it neither creates nor writes the service's folders (below
    // ProgramData, where a user could otherwise make them first): its dispatcher just fails.
    const std::wstring ServiceRoot = KnownFolder(FOLDERID_ProgramData) + L"\\Tand\\TandLauncher";
    // The folder's existence and contents are noted first, so the checks below can tell what this
    // run created.
    const bool bRootBefore = GetFileAttributesW(ServiceRoot.c_str()) != INVALID_FILE_ATTRIBUTES;
    const std::set<std::wstring> RootFilesBefore = ListFiles(ServiceRoot);
    FLogWatch ServiceLogs(ServiceLogDir());
    // Exit code 5 is what the service role returns when run by hand outside the service manager.
    EXPECT_EQ(Run(L"-Log"), 5u);
    EXPECT_EQ(ServiceLogs.NewText(), "");
    EXPECT_EQ(ListFiles(ServiceRoot), RootFilesBefore);
    // Absence can be asserted only if the folder was not there before.
    if (!bRootBefore)
    {
        EXPECT_EQ(GetFileAttributesW(ServiceRoot.c_str()), INVALID_FILE_ATTRIBUTES);
    }

    // "-Log" as a word switches the controller's file log on; "-LogCmds=..." is an ordinary argument.
    FLogWatch ControllerLogs(ControllerLogDir());
    EXPECT_EQ(Run(L"-LogCmds=x queryinstallation -Log"), 0u);
    const std::string Controller = ControllerLogs.NewText();
    // The logged command line has the word "-Log" removed but keeps "-LogCmds=x", and the newline
    // follows the last word directly.
    EXPECT_NE(Controller.find("Service controller started with command line: -LogCmds=x queryinstallation\n"),
              std::string::npos)
        << Controller;
    EXPECT_NE(Controller.find("Query service installation status"), std::string::npos) << Controller;
}

// An unhandled fault ends the process with the exception code as its exit code, and RunProcess
// returns it unchanged.
TEST_F(UpdaterService, ForceCrashEndsWithAnAccessViolation)
{
    // Wine's debugger writes a crash report to the console on the way; the exit code is the fault's.
    EXPECT_EQ(Run(L"ForceCrash"), static_cast<uint32_t>(EXCEPTION_ACCESS_VIOLATION));
}

TEST_F(UpdaterService, ShortUpdateRunsTheCommandletWithTheServiceArguments)
{
    // The registered argument "-FromRegistry" never appears in the commandlet's command line
    // below. It is appended only to a new instance launch, as a later case shows.
    RegisterLauncher(LauncherExe, L"-FromRegistry");
    // The 64-bit view sees the registration under WOW6432Node, the key the registration is documented at.
    HKEY Key = nullptr;
    // Opening the WOW6432Node path through the 64-bit view shows that the 32-bit view writes land
    // there.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Tand\\Tand Updater", 0,
                            KEY_READ | KEY_WOW64_64KEY, &Key),
              ERROR_SUCCESS);
    RegCloseKey(Key);

    ASSERT_EQ(Run(L"install"), 0u);
    FLogWatch ServiceLogs(ServiceLogDir());
    // The records are read right after the controller returns, without waiting, because start
    // returns only after the commandlet has run.
    EXPECT_EQ(Run(L"start -SleepMs=50 a b"), 0u);
    EXPECT_EQ(ReadFileText(ResultFilePath()), "ReturnCode=0\nReturnError=Success\n");

    const std::vector<FLaunchRecord> Records = LauncherRecords();
    ASSERT_EQ(Records.size(), 1u);
    // The command line is the quoted launcher path, the two fixed arguments, then start's
    // arguments without the operation word.
    EXPECT_EQ(Records[0].CommandLine,
              "\"" + Utf8(LauncherExe) + "\" -Commandlet=selfupdateinstall -RanAsService -SleepMs=50 a b");
    EXPECT_EQ(Records[0].Args, (std::vector<std::string>{Utf8(LauncherExe), "-Commandlet=selfupdateinstall",
                                                          "-RanAsService", "-SleepMs=50", "a", "b"}));

    // The service stops by itself once the commandlet is done, and reports NO_ERROR.
    ASSERT_TRUE(WaitForServiceState(SERVICE_STOPPED, std::chrono::seconds(30)));
    EXPECT_EQ(QueryUpdaterStatus().dwWin32ExitCode, static_cast<DWORD>(NO_ERROR));
    const std::string Log = ServiceLogs.NewTextOnceItHolds("Application finished with code 0 (Success)");
    EXPECT_NE(Log.find("ServiceMain. Service started with command line:  -SleepMs=50 a b\n"), std::string::npos) << Log;
    EXPECT_NE(Log.find("Self update install commandlet finished with exit code: 0"), std::string::npos) << Log;
    EXPECT_NE(Log.find("Application finished with code 0 (Success)"), std::string::npos) << Log;
}

TEST_F(UpdaterService, LongUpdateIsWaitedForAndAFailingCommandletOnlyLogged)
{
    // An empty registered argument text adds nothing to any command line.
    RegisterLauncher(LauncherExe, L"");
    ASSERT_EQ(Run(L"install"), 0u);

    // Ten seconds of "running" with no progress reports: the controller must wait for the end of the update.
    FLogWatch ServiceLogs(ServiceLogDir());
    // The controller's return is checked at once, with no polling. Had it returned before the ten
    // second update finished, the commandlet's exit line would not be in the log yet.
    EXPECT_EQ(Run(L"start -SleepMs=10000"), 0u);
    EXPECT_NE(ServiceLogs.NewText().find("Self update install commandlet finished with exit code: 0"),
              std::string::npos)
        << "the controller returned before the update had finished";

    // The wait for a stop keeps the next start from taking the "already running" path. The new
    // watch leaves out the first run's log.
    ASSERT_TRUE(WaitForServiceState(SERVICE_STOPPED, std::chrono::seconds(30)));
    FLogWatch FailingLogs(ServiceLogDir());
    // The commandlet's exit code 7 is only logged: the controller still returns 0 and the service
    // stops with NO_ERROR.
    EXPECT_EQ(Run(L"start -ExitCode=7"), 0u);
    EXPECT_NE(FailingLogs.NewText().find("Self update install commandlet finished with exit code: 7"),
              std::string::npos);
    ASSERT_TRUE(WaitForServiceState(SERVICE_STOPPED, std::chrono::seconds(30)));
    EXPECT_EQ(QueryUpdaterStatus().dwWin32ExitCode, static_cast<DWORD>(NO_ERROR));
    // One record per start: the update and the failing one.
    EXPECT_EQ(LauncherRecords().size(), 2u);
}

TEST_F(UpdaterService, ArgumentsWithBlanksReachTheCommandletWhole)
{
    RegisterLauncher(LauncherExe, L"");
    ASSERT_EQ(Run(L"install"), 0u);
    // The controller sees start, C:\Program Files\Tand Games, plain and say "hi". \" is a literal
    // quote, so each argument must be quoted again on its way to the launcher to arrive whole.
    EXPECT_EQ(Run(L"start \"C:\\Program Files\\Tand Games\" plain \"say \\\"hi\\\"\""), 0u);
    const std::vector<FLaunchRecord> Records = LauncherRecords();
    ASSERT_EQ(Records.size(), 1u);
    EXPECT_EQ(Records[0].Args,
              (std::vector<std::string>{Utf8(LauncherExe), "-Commandlet=selfupdateinstall", "-RanAsService",
                                        "C:\\Program Files\\Tand Games", "plain", "say \"hi\""}));
}

// The commandlet runs as LocalSystem and any user may start the service: a control character is refused by
// the controller and, for a start that does not go through it, by the service itself.
TEST_F(UpdaterService, ArgumentsWithControlCharactersNeverReachTheCommandlet)
{
    // Every case of this kind needs a registration before install and start.
    RegisterLauncher(LauncherExe, L"");
    ASSERT_EQ(Run(L"install"), 0u);
    // A tab inside an argument makes the controller fail the start with 8, StartServiceFailed.
    EXPECT_EQ(Run(L"start \"a\tb\""), 8u);

    FLogWatch ServiceLogs(ServiceLogDir());
    // Starts the service straight through the service manager, bypassing the controller's check.
    SC_HANDLE Manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_NE(Manager, nullptr);
    SC_HANDLE Service = OpenServiceW(Manager, L"TandUpdater", SERVICE_START);
    ASSERT_NE(Service, nullptr);
    // The second argument holds a carriage return and a line feed; "ok" is clean.
    const wchar_t* Args[] = {L"ok", L"-x\r\n-Commandlet=other"};
    EXPECT_TRUE(StartServiceW(Service, 2, Args)) << GetLastError();
    CloseServiceHandle(Service);
    CloseServiceHandle(Manager);
    // The service stops by itself; 60 s leaves room for a slow service manager.
    ASSERT_TRUE(WaitForServiceState(SERVICE_STOPPED, std::chrono::seconds(60)));
    const SERVICE_STATUS Status = QueryUpdaterStatus();
    // The refusal appears as service-specific code 3 behind ERROR_SERVICE_SPECIFIC_ERROR.
    EXPECT_EQ(Status.dwWin32ExitCode, static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR));
    EXPECT_EQ(Status.dwServiceSpecificExitCode, 3u);
    // The log names the second argument and code 13, the carriage return, which is the first
    // control character in it.
    EXPECT_NE(ServiceLogs.NewTextOnceItHolds("refused").find("argument 2 holds the control character 13"),
              std::string::npos);
    // The refused start never runs the launcher.
    EXPECT_TRUE(LauncherRecords().empty());
}

TEST_F(UpdaterService, NewInstanceStartsFromItsLatin1EncodedCommand)
{
    // "-FromRegistry" should reappear only on the new instance's command line.
    RegisterLauncher(LauncherExe, L"-FromRegistry");
    ASSERT_EQ(Run(L"install"), 0u);
    // -Open "C:\Spiele\Café Straße" -Mode=x, one byte per character.
    EXPECT_EQ(Run(L"start a -newinstancecommand=LU9wZW4gIkM6XFNwaWVsZVxDYWbpIFN0cmHfZSIgLU1vZGU9eA$$"), 0u);
    // The new instance is started after the update and runs on, so both records must be waited
    // for.
    const std::vector<FLaunchRecord> Records = WaitForLauncherRecords(2);
    ASSERT_EQ(Records.size(), 2u);
    // The -newinstancecommand argument is consumed and does not reach the commandlet, which gets
    // only "a".
    EXPECT_EQ(Records[0].Args, (std::vector<std::string>{Utf8(LauncherExe), "-Commandlet=selfupdateinstall",
                                                          "-RanAsService", "a"}));
    // The expected text is UTF-8: é as C3 A9 and ß as C3 9F. The literal is split before "e"
    // because a \x escape would otherwise take the hex digit e as well. The registered argument
    // follows the decoded command.
    EXPECT_EQ(Records[1].CommandLine,
              "\"" + Utf8(LauncherExe) + "\" -Open \"C:\\Spiele\\Caf\xC3\xA9 Stra\xC3\x9F" "e\" -Mode=x -FromRegistry");
    EXPECT_EQ(Records[1].Args, (std::vector<std::string>{Utf8(LauncherExe), "-Open",
                                                          "C:\\Spiele\\Caf\xC3\xA9 Stra\xC3\x9F" "e", "-Mode=x",
                                                          "-FromRegistry"}));
}

TEST_F(UpdaterService, CorruptedNewInstanceCommandStartsNothing)
{
    RegisterLauncher(LauncherExe, L"");
    ASSERT_EQ(Run(L"install"), 0u);
    FLogWatch ControllerLogs(ControllerLogDir());
    // A '$' inside the text: the first group would decode, the second does not.
    EXPECT_EQ(Run(L"-Log start -newinstancecommand=LU9w$W4gIkM6"), 0u);
    // The controller log marks the decoding failure with "!!! " and logs no process creation.
    const std::string Log = ControllerLogs.NewText();
    EXPECT_NE(Log.find("!!! "), std::string::npos) << Log;
    EXPECT_NE(Log.find("NewInstanceDecode. Decoded value is invalid"), std::string::npos) << Log;
    EXPECT_NE(Log.find("nothing is started"), std::string::npos) << Log;
    EXPECT_EQ(Log.find("Creating process"), std::string::npos) << Log;
    // The controller has ended; a new instance it had started would have recorded itself by now.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // The single record is the commandlet's, so the update itself still ran.
    EXPECT_EQ(LauncherRecords().size(), 1u);
}

TEST_F(UpdaterService, LauncherFallsBackBesideTheUpdaterAndAMissingOneFailsTheStart)
{
    // A launcher beside the updater is the fallback, and it records into Win64 beside itself.
    const std::wstring Beside = Dir.Path() + L"\\Win64\\TandLauncher.exe";
    const std::wstring BesideRecords = Dir.Path() + L"\\Win64\\TandLauncher.runs.txt";
    ASSERT_TRUE(CopyFileW(LauncherExe.c_str(), Beside.c_str(), FALSE));
    ASSERT_EQ(Run(L"install"), 0u);

    // No registration at all.
    EXPECT_EQ(Run(L"start x"), 0u);
    // Each start must end before the next, or it would take the "already running" path.
    ASSERT_TRUE(WaitForServiceState(SERVICE_STOPPED, std::chrono::seconds(30)));
    // A registration whose executable is missing.
    RegisterLauncher(Dir.Path() + L"\\Launcher\\Missing.exe", L"-FromRegistry");
    // A registered but missing executable is logged by the service with this exact wording, then
    // the fallback runs.
    FLogWatch ServiceLogs(ServiceLogDir());
    // Start still returns 0, since the fallback launcher runs.
    EXPECT_EQ(Run(L"start y"), 0u);
    EXPECT_NE(ServiceLogs.NewText().find("GetTandLauncherCommand: The launcher executable did not found: "),
              std::string::npos);

    // Both starts ran the fallback, and the registered "-FromRegistry" is not added to the
    // commandlet.
    const std::vector<FLaunchRecord> Records = ReadRecords(BesideRecords);
    ASSERT_EQ(Records.size(), 2u);
    for (size_t I = 0; I < 2; ++I)
        EXPECT_EQ(Records[I].Args, (std::vector<std::string>{Utf8(Beside), "-Commandlet=selfupdateinstall",
                                                              "-RanAsService", I == 0 ? "x" : "y"}));
    // The registered Launcher folder was never used.
    EXPECT_TRUE(LauncherRecords().empty());

    // No launcher anywhere: the service stops with its own error and the start reports failure.
    ASSERT_TRUE(WaitForServiceState(SERVICE_STOPPED, std::chrono::seconds(30)));
    // Deleting the fallback leaves no launcher at all.
    ASSERT_TRUE(DeleteFileW(Beside.c_str()));
    FLogWatch ControllerLogs(ControllerLogDir());
    // "-Log" only turns logging on, so this is a start with no arguments. It fails with 8.
    EXPECT_EQ(Run(L"start -Log"), 8u);
    EXPECT_EQ(ReadFileText(ResultFilePath()), "ReturnCode=8\nReturnError=StartServiceFailed\n");
    const SERVICE_STATUS Status = QueryUpdaterStatus();
    EXPECT_EQ(Status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(Status.dwWin32ExitCode, static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR));
    // Service-specific code 1 marks a missing launcher, while code 3 marked a refused argument.
    EXPECT_EQ(Status.dwServiceSpecificExitCode, 1u);
    EXPECT_NE(ControllerLogs.NewText().find("Start. Service stopped without running the update"), std::string::npos);
}

TEST_F(UpdaterService, StartWhileRunningSucceedsAndStopWhileRunningFails)
{
    RegisterLauncher(LauncherExe, L"");
    ASSERT_EQ(Run(L"install"), 0u);
    // The sentinel stays in FirstCode if the thread never stores a result, so the check below
    // fails.
    uint32_t FirstCode = 0xFFFFFFFF;
    // The first start blocks for the whole 8 s update, so it runs on its own thread.
    std::thread First([&] { FirstCode = Run(L"start -SleepMs=8000"); });
    const bool bRunning = WaitForServiceState(SERVICE_RUNNING, std::chrono::seconds(60));
    EXPECT_TRUE(bRunning);
    // The second start and the stop make sense only while the update is running.
    if (bRunning)
    {
        FLogWatch ControllerLogs(ControllerLogDir());
        // A start on a running service returns 0 and starts no second commandlet; the single
        // record below shows this.
        EXPECT_EQ(Run(L"start -Log"), 0u);
        EXPECT_NE(ControllerLogs.NewText().find("Start. Service is already running"), std::string::npos);
        // The running update accepts no controls.
        EXPECT_EQ(Run(L"stop"), 9u);
    }
    // join orders the thread's write of FirstCode before it is read here.
    First.join();
    EXPECT_EQ(FirstCode, 0u);
    EXPECT_EQ(LauncherRecords().size(), 1u);
}

TEST_F(UpdaterService, ResultFileIsNotWrittenThroughALink)
{
    // This invalid run creates the result file and its folder.
    ASSERT_EQ(Run(L"foo bar"), 12u); // creates the data root
    const std::wstring Result = ResultFilePath();
    const std::wstring Target = Dir.File(L"precious.txt");
    WriteFileText(Target, "precious");
    // The result file is replaced by a hard link to a file with known text.
    ASSERT_TRUE(DeleteFileW(Result.c_str()));
    if (!CreateHardLinkW(Result.c_str(), Target.c_str(), nullptr))
        GTEST_SKIP() << "hard links are not available here: " << GetLastError();

    FLogWatch ControllerLogs(ControllerLogDir());
    // The exit code is unchanged; only the write of the result file is refused and logged.
    EXPECT_EQ(Run(L"-Log queryinstallation"), 3u);
    EXPECT_EQ(ReadFileText(Target), "precious");
    EXPECT_NE(ControllerLogs.NewText().find("Refusing to write the result file"), std::string::npos);

    // Once the link is gone, the result file is written as usual.
    ASSERT_TRUE(DeleteFileW(Result.c_str()));
    EXPECT_EQ(Run(L"queryinstallation"), 3u);
    EXPECT_EQ(ReadFileText(Result), "ReturnCode=3\nReturnError=ServiceNotInstalled\n");
}

TEST_F(UpdaterService, LogFolderThatIsALinkIsNotUsed)
{
    ASSERT_EQ(Run(L"foo bar"), 12u); // creates the data root
    const std::wstring Logs = ControllerLogDir();
    // A GUID suffix gives a parking name that clashes with nothing left by earlier runs.
    const std::wstring Moved = Logs + L"-" + NewGuid();
    // The real log folder is moved aside, so a link can take its name.
    ASSERT_TRUE(MoveFileW(Logs.c_str(), Moved.c_str())) << GetLastError();
    FTempDir Elsewhere;
    const bool bLinked = CreateSymbolicLinkW(Logs.c_str(), Elsewhere.Path().c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY);
    const DWORD LinkError = bLinked ? 0 : GetLastError();
    const DWORD Attributes = GetFileAttributesW(Logs.c_str());
    // The check runs only where the link exists and reads back as a reparse point.
    if (bLinked && Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    {
        EXPECT_EQ(Run(L"-Log foo bar"), 12u);
        EXPECT_TRUE(ListFiles(Elsewhere.Path()).empty()) << "a log file was written through the link";
    }
    // The link is removed as either a folder or a file, ignoring which call fails, before the real
    // folder is moved back.
    RemoveDirectoryW(Logs.c_str());
    DeleteFileW(Logs.c_str());
    ASSERT_TRUE(MoveFileW(Moved.c_str(), Logs.c_str())) << GetLastError();
    // The skip comes after the restore, so the log folder is back in every case.
    if (!bLinked || Attributes == INVALID_FILE_ATTRIBUTES || !(Attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        GTEST_SKIP() << "Wine 8.0 has no directory symbolic link that resolves and reads back as a reparse point "
                        "(link error "
                     << LinkError << ", attributes of the link " << Attributes << ")";
}

namespace
{
    // FILETIME counts 100 ns ticks, 10,000,000 per second. Fifteen days are 1,296,000 s, or
    // 12,960,000,000,000 ticks. Only the last-write time is set back; FILE_WRITE_ATTRIBUTES
    // suffices for SetFileTime.
    void WriteAgedFile(const std::wstring& Path, uint64_t AgeSeconds)
    {
        WriteFileText(Path, "old run\n");
        FILETIME Now{};
        GetSystemTimeAsFileTime(&Now);
        ULARGE_INTEGER Ticks{};
        Ticks.LowPart = Now.dwLowDateTime;
        Ticks.HighPart = Now.dwHighDateTime;
        Ticks.QuadPart -= AgeSeconds * 10000000ull;
        const FILETIME Then{Ticks.LowPart, Ticks.HighPart};
        HANDLE File =
            CreateFileW(Path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(File, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(SetFileTime(File, nullptr, nullptr, &Then));
        CloseHandle(File);
    }

    // Keeps names that start with the updater's name, compared with case, and end in ".log",
    // compared without case. The size check keeps the suffix compare inside short names:
    // "TandUpdater.LOG" matches, "other.log" does not.
    std::vector<std::wstring> UpdaterLogs(const std::wstring& Dir)
    {
        std::vector<std::wstring> Logs;
        for (const std::wstring& Path : ListFiles(Dir))
        {
            const std::wstring Name = Path.substr(Path.rfind(L'\\') + 1);
            const bool bLogExtension = Name.size() > 4 && _wcsicmp(Name.c_str() + Name.size() - 4, L".log") == 0;
            if (Name.rfind(L"TandUpdater", 0) == 0 && bLogExtension)
                Logs.push_back(Path);
        }
        return Logs;
    }
} // namespace

TEST_F(UpdaterService, OldAndSurplusUpdaterLogsAreRemovedOnExit)
{
    // The first run makes the log folder and leaves one updater log of its own.
    ASSERT_EQ(Run(L"-Log foo bar"), 12u); // makes the log folder
    const std::wstring Logs = ControllerLogDir();
    const std::wstring Fortnight = Logs + L"\\TandUpdater.LOG";
    const std::wstring Other = Logs + L"\\other.log";
    // Fifteen days old. The name differs from the updater's fixtures only in the case of its
    // extension.
    WriteAgedFile(Fortnight, 15 * 86400);
    WriteAgedFile(Other, 15 * 86400);
    // Twelve fixtures aged one to twelve hours, so fixture 11, at twelve hours, is the oldest.
    for (int I = 0; I < 12; ++I)
        WriteAgedFile(Logs + L"\\TandUpdater-fixture-" + std::to_wstring(I) + L".log", 3600 * (I + 1));

    FLogWatch Watch(Logs);
    // The cleanup happens when this run exits, so the files are checked after Run returns.
    EXPECT_EQ(Run(L"-Log foo bar"), 12u);
    EXPECT_FALSE(Watch.NewText().empty()) << "the run wrote no log of its own";
    EXPECT_FALSE(FileExists(Fortnight));
    EXPECT_TRUE(FileExists(Other)) << "a file that is no updater log is never touched";
    EXPECT_FALSE(FileExists(Logs + L"\\TandUpdater-fixture-11.log")) << "the oldest recent log goes first";
    // The first run's log, the remaining fixtures and this run's own log exceed ten. Surplus logs
    // are removed, leaving exactly ten.
    EXPECT_EQ(UpdaterLogs(Logs).size(), 10u);
    // The updater leaves this file, so the test removes it itself.
    DeleteFileW(Other.c_str());
}
