// VyraUserHelper.exe as other processes see it: its exit code, its log file, the core-services
// library's log and the named mutexes.
#include <gtest/gtest.h>

#include <thread>

#include <shlobj.h>

#include <regex>

#include "TestSupport.h"

#include <shellapi.h>

using namespace UserHelperTest;

namespace
{
    // Builds the folder the helper logs into, under the user's local application data. The shell's
    // string is freed even when the lookup fails; the path then stays empty, so callers' directory
    // scans find nothing and their empty-log checks report the run.
    std::filesystem::path LogDirectory()
    {
        PWSTR Folder = nullptr;
        std::filesystem::path Path;
        if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &Folder)))
            Path = std::filesystem::path(Folder) / L"Tand" / L"Vyra" / L"UserHelper" / L"Logs";
        ::CoTaskMemFree(Folder);
        return Path;
    }

    // One helper run as seen from outside: its exit code, the log file matched by the marker, and
    // that file's bytes. An empty LogPath and Log mean that no process started or that no log
    // named the run.
    struct FRun
    {
        // Stays 0 when the process could not be started, so a zero here is only meaningful when
        // Log is not empty.
        DWORD ExitCode = 0;
        std::filesystem::path LogPath;
        std::string Log;

        // The core-services library's lines for this run: its log of the same second, from the
        // line that names this run's log file on.
        std::string KV4Log() const
        {
            // The first group takes the stamp part of the name, and the optional group drops a
            // counter. For example, UserHelper-12.34-56(2).log gives 12.34-56, so helper logs of
            // the same stamp share one library log name.
            static const std::wregex Stamp(L"UserHelper-([0-9.-]+)(\\([0-9]+\\))?\\.log");
            std::wsmatch Match;
            const std::wstring Name = LogPath.filename().wstring();
            // A name that does not fit the pattern, including the empty name of a run whose log
            // was not found, gives an empty result, which the tests read as the library not having
            // logged the run.
            if (!std::regex_match(Name, Match, Stamp))
                return {};
            // The library's log lies beside the helper's log and is named VyraKV4- followed by the
            // same stamp.
            const std::string All = ReadBytes(LogPath.parent_path() / (L"VyraKV4-" + Match[1].str() + L".log"));
            std::string Escaped;
            for (const char Char : LogPath.filename().string())
                Escaped += Char;
            // Walks each AddCrashFile call in turn. The first call whose own line holds this run's
            // log file name is where the result starts, so lines of other runs logged earlier in
            // that file are cut off.
            const size_t Start = All.find("IKVCrashReporter::AddCrashFile(");
            for (size_t At = Start; At != std::string::npos; At = All.find("IKVCrashReporter::AddCrashFile(", At + 1))
            {
                // On the last line End is npos, and substr then takes the rest of the text, so a
                // line without a newline is still checked.
                const size_t End = All.find('\n', At);
                if (All.substr(At, End - At).find(Escaped) != std::string::npos)
                    return All.substr(At);
            }
            // No AddCrashFile line names this run, which the callers treat like a missing library
            // log.
            return {};
        }
    };

    // Runs a program of the bin folder (or one at a full path) with a marker on its command line and
    // finds its log file by the marker.
    FRun RunHelper(const std::wstring& Arguments, const std::wstring& Program = L"VyraUserHelper.exe",
                   const std::wstring& WorkingDirectory = {})
    {
        // A fresh GUID per run makes the marker unique, so the log file that holds it belongs to
        // this run and not to an earlier one left in the shared log folder.
        const std::wstring Marker = L"--testMarker=" + NewGuidText();
        FRun Run;
        // The marker goes last on the command line, after the switches under test.
        FHandle Process = StartProgram(Program, Arguments + L" " + Marker, nullptr, 0, WorkingDirectory);
        EXPECT_TRUE(Process) << "could not start " << std::string(Program.begin(), Program.end());
        // Only the expectation above reports this case, because the empty-log check at the end is
        // not reached.
        if (!Process)
            return Run;
        // The logs are read only after the process has ended, so the file is complete down to its
        // closing line.
        Run.ExitCode = WaitForExit(Process);
        const std::string MarkerText(Marker.begin(), Marker.end());
        std::error_code Error;
        // The error_code form makes a missing or unreadable log folder yield no entries instead of
        // throwing, which leaves Log empty.
        for (const auto& Entry : std::filesystem::directory_iterator(LogDirectory(), Error))
        {
            if (Entry.path().filename().wstring().starts_with(L"UserHelper-"))
            {
                std::string Text = ReadBytes(Entry.path());
                // A Transient hands its line (marker included) to the analytics proxy it starts:
                // the proxy's log is not the run's.
                const bool bProxyOfTheRun = Contains(Text, "Starting Analytics Proxy Mode") &&
                                            Arguments.find(L"--analytics") == std::wstring::npos;
                // The proxy exclusion applies only when the run under test is not itself an
                // analytics run; otherwise the proxy log is the wanted one.
                if (Contains(Text, MarkerText) && !bProxyOfTheRun)
                {
                    Run.LogPath = Entry.path();
                    Run.Log = std::move(Text);
                    // The first matching file in directory order wins, and the rest are not read.
                    break;
                }
            }
        }
        EXPECT_FALSE(Run.Log.empty()) << "no log file names the run";
        return Run;
    }

    // The message part of every line, in order.
    std::vector<std::string> Messages(const std::string& Log)
    {
        // Splits on newlines. A trailing newline adds no empty last entry, because the loop stops
        // once Start reaches the size: "a\nb\n" gives {"a","b"}.
        std::vector<std::string> Out;
        size_t Start = 0;
        while (Start < Log.size())
        {
            const size_t End = Log.find('\n', Start);
            const std::string Line = Log.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
            // The 6 skipped below is the length of "][---]", so "[x][---]Hello" gives "Hello". A
            // line without that prefix is kept whole.
            const size_t Prefix = Line.find("][---]");
            Out.push_back(Prefix == std::string::npos ? Line : Line.substr(Prefix + 6));
            Start = End == std::string::npos ? Log.size() : End + 1;
        }
        return Out;
    }

    // Matches a whole message exactly, unlike Contains, so "Starting Transient Mode" does not
    // match a longer line that merely includes it.
    bool HasLine(const FRun& Run, const std::string& Message)
    {
        for (const std::string& Each : Messages(Run.Log))
        {
            if (Each == Message)
                return true;
        }
        return false;
    }

    // The exit code that every crash test below expects, whether the crash was forced or came from
    // an uncaught exception.
    constexpr DWORD Crashed = 0x2004FFFF;
} // namespace

// Each switch combination must choose one mode, give its exit code, hold the launcher mutex or
// not, log its exit code and close the log last.
TEST(Program, ModeDecisionFromTheSwitches)
{
    struct FCase
    {
        const wchar_t* Arguments;
        DWORD ExitCode;
        const char* StartLine; // null: no "Starting" line
        // Both the mutex creation line and the CloseMutex line must appear, or neither may.
        bool bHoldsMutex;
    };
    // The fifth case spells the switch quoted, in plural and with a prefix. None of these counts
    // as --singleton, so that run behaves like the empty command line.
    const FCase Cases[] = {
        {L"--setup --singleton", 0, "Starting Setup Mode", false},
        {L"--teardown", 0, "Starting Teardown Mode", false},
        {L"--analytics", 0x24000000, "Starting Analytics Proxy Mode", false},
        // No client app token in the test's environment: the Transient starts nothing and says so.
        {L"", 0x21000001, "Starting Transient Mode", true},
        {L"\"--singleton\" --singletons x--singleton", 0x21000001, "Starting Transient Mode", true},
        {L"--singleton --runTests", 0, "Starting Singleton Mode", true},
    };
    // The cases run one after another, each in its own process with its own marker.
    for (const FCase& Case : Cases)
    {
        const std::string Name(Case.Arguments, Case.Arguments + wcslen(Case.Arguments));
        const FRun Run = RunHelper(Case.Arguments);
        EXPECT_EQ(Run.ExitCode, Case.ExitCode) << Name;
        EXPECT_TRUE(HasLine(Run, Case.StartLine)) << Name << "\n" << Run.Log;
        EXPECT_EQ(HasLine(Run, "Create mutex result: 0"), Case.bHoldsMutex) << Name;
        EXPECT_EQ(Contains(Run.Log, "CloseMutex - App Mode:"), Case.bHoldsMutex) << Name;
        // The code is printed as 0x and eight lowercase hex digits (0x24000000 stays
        // "0x24000000"). The "\n" after it pins the end of the line, so a longer value cannot
        // match.
        EXPECT_TRUE(Contains(Run.Log, "Exiting Application - Code: " + [&] {
                        char Text[16];
                        std::snprintf(Text, sizeof Text, "0x%08lx", Case.ExitCode);
                        return std::string(Text);
                    }() + "\n"))
            << Name;
        // The close line must be the very last line of the log.
        EXPECT_TRUE(Run.Log.ends_with("Log file closed.\n")) << Name;
    }
}

TEST(Program, SuccessfulRunLogsTheWholeEntry)
{
    const FRun Run = RunHelper(L"--setup");
    ASSERT_EQ(Run.ExitCode, 0u);
    const std::vector<std::string> Lines = Messages(Run.Log);
    const std::vector<std::string> Expected = {"Log file opened.",
                                               "Starting Setup Mode",
                                               "--------- Initializing Vyra User Helper ---------"};
    ASSERT_GE(Lines.size(), Expected.size());
    // The first three messages must be exactly these, in this order, before anything else is
    // logged.
    EXPECT_EQ(std::vector<std::string>(Lines.begin(), Lines.begin() + 3), Expected);
    EXPECT_TRUE(Contains(Run.Log, "FApplication: Version 1.4.10 ran with --setup --testMarker="));
    EXPECT_TRUE(Contains(Run.Log, "FApplication: VyraH version: 1.4.10-"));
    EXPECT_TRUE(HasLine(Run, "FApplication::RequestExit - ExitCode: 0x00000000"));
    EXPECT_TRUE(HasLine(Run, "Exiting Application - Code: 0x00000000"));

    const std::string KV4 = Run.KV4Log();
    ASSERT_FALSE(KV4.empty()) << "the core-services library did not log this run";
    EXPECT_TRUE(Contains(KV4, "IKVCrashReporter::SetCrashValue(\"UserHelperVersion\", \"1.4.10\")"));
    EXPECT_TRUE(Contains(KV4, "FKVEnsure::AddFileForEnsures("));
    // Delete(1) is searched for only after the teardown of output devices, which checks their
    // order and not only that both happen.
    const size_t TearDown = KV4.find("FKVCoreConfig::TearDownOutputDevices()");
    ASSERT_NE(TearDown, std::string::npos) << KV4;
    EXPECT_NE(KV4.find("IKVCrashReporter::Delete(1)", TearDown), std::string::npos) << KV4;
}

TEST(Program, LauncherMutexHeldElsewhereGivesRestartOnceItIsFree)
{
    // A Transient that runs for another second holds the launcher mutex.
    HANDLE Ready = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The thread creates the mutex as its owner, and the main thread waits on Ready, so the helper
    // starts only once the mutex is held. It is released after one second.
    std::thread Transient([Ready] {
        HANDLE Mutex = ::CreateMutexW(nullptr, TRUE, L"Global\\VyraUserHelperGameLauncher");
        ::SetEvent(Ready);
        ::Sleep(1000);
        ::ReleaseMutex(Mutex);
        ::CloseHandle(Mutex);
    });
    ::WaitForSingleObject(Ready, 10000);
    // The helper starts while the mutex is held elsewhere, and must wait instead of becoming a
    // Transient.
    const FRun Run = RunHelper(L"");
    // The join makes sure the mutex has been released and closed before the next test runs.
    Transient.join();
    ::CloseHandle(Ready);
    // An exit code of 3 is the restart result that this mode ends with.
    EXPECT_EQ(Run.ExitCode, 3u);
    EXPECT_TRUE(HasLine(Run, "Starting Restart Mode - waiting for Transient to exit"));
    EXPECT_FALSE(Contains(Run.Log, "Starting Transient Mode"));
    EXPECT_FALSE(Contains(Run.Log, "CloseMutex - App Mode:"));
    EXPECT_TRUE(HasLine(Run, "Exiting Application - Code: 0x00000003"));
}

TEST(Program, MutexIsReleasedForTheNextHelper)
{
    // A helper that held the launcher mutex lets it go: the next one is a Transient again, and the
    // test can then create it itself.
    EXPECT_TRUE(HasLine(RunHelper(L""), "Starting Transient Mode"));
    // A second Transient can only start if the first one let the mutex go.
    EXPECT_TRUE(HasLine(RunHelper(L""), "Starting Transient Mode"));
    // The mutex is created without ownership. ERROR_ALREADY_EXISTS would mean that some process
    // still had it open.
    FHandle Launcher(::CreateMutexW(nullptr, FALSE, L"Global\\VyraUserHelperGameLauncher"));
    EXPECT_NE(::GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
}

TEST(Program, ForcedCrashGoesThroughTheCrashReporter)
{
    const std::pair<const wchar_t*, const char*> Cases[] = {
        {L"--singleton --forceCrash", "Singleton Mode: Force crash"},
        {L"--forceCrash", "Transient Mode: Force crash"},
        {L"--analytics --forceCrash", "Analytics Proxy Mode: Force crash"},
    };
    // Each mode's forced crash must end with the same exit code and log tail, and must be reported
    // through the library's exception filter.
    for (const auto& [Arguments, Line] : Cases)
    {
        const FRun Run = RunHelper(Arguments);
        EXPECT_EQ(Run.ExitCode, Crashed) << Line;
        EXPECT_TRUE(HasLine(Run, Line)) << Run.Log;
        const std::vector<std::string> Lines = Messages(Run.Log);
        ASSERT_GE(Lines.size(), 2u);
        // The last two messages are "CRASH!" and then the close line, so the log is still closed
        // on a crash.
        EXPECT_EQ(Lines[Lines.size() - 2], "CRASH!") << Run.Log;
        EXPECT_EQ(Lines.back(), "Log file closed.") << Run.Log;
        EXPECT_FALSE(Contains(Run.Log, "Exiting Application")) << "nothing runs after the crash";
        const std::string KV4 = Run.KV4Log();
        const size_t Filter = KV4.find("IKVCrashReporter::FilterException(0xC0000005)");
        ASSERT_NE(Filter, std::string::npos) << KV4;
        // The crash reporter must be deleted after the exception filter ran, so the search starts
        // at Filter.
        EXPECT_NE(KV4.find("IKVCrashReporter::Delete(1)", Filter), std::string::npos) << KV4;
    }
}

TEST(Program, SelfTestsReportTheNumberOfFailedSuites)
{
    // The plain program's own suites all pass, so no line says Failed.
    const FRun Passing = RunHelper(L"--runTests");
    EXPECT_EQ(Passing.ExitCode, 0u);
    EXPECT_FALSE(Contains(Passing.Log, "Failed"));
    // The false ensures were reported by the library, and the process went on.
    const std::string KV4 = Passing.KV4Log();
    EXPECT_TRUE(Contains(KV4, "ensureAlwaysMsg: One is not equal to two")) << KV4;
    EXPECT_TRUE(Contains(KV4, "ensureMsg: One is equal to one")) << KV4;

    ::SetEnvironmentVariableW(L"VYRA_TEST_FAILING_SUITES", L"3");
    const FRun Failing = RunHelper(L"--runTests", L"UserHelperSeamed.exe");
    ::SetEnvironmentVariableW(L"VYRA_TEST_FAILING_SUITES", nullptr);
    EXPECT_EQ(Failing.ExitCode, 0x20030003u);
    const std::vector<std::string> Lines = Messages(Failing.Log);
    // The failure lines for suites 1, 2 and 3 must follow one another.
    const auto First = std::find(Lines.begin(), Lines.end(), "Seam suite 1: Failed");
    ASSERT_NE(First, Lines.end()) << Failing.Log;
    // Checks that First + 2 is a valid element before the two dereferences below.
    ASSERT_LT(First + 2, Lines.end());
    EXPECT_EQ(*(First + 1), "Seam suite 2: Failed");
    EXPECT_EQ(*(First + 2), "Seam suite 3: Failed");
    EXPECT_TRUE(HasLine(Failing, "FApplication::RequestExit - ExitCode: 0x20030003"));
}

TEST(Program, RunsWithoutTheCoreServicesLibraryAndBindsVyraIPCLazily)
{
    // A copy of the program with VyraIPC beside it but no Engine folder: no crash reporting, but the
    // guard still ends a crash with the crash code.
    FScratchDir Alone;
    // Only the program and VyraIPC.dll are copied, so the core-services library cannot be found
    // beside the copy.
    std::filesystem::copy_file(ExeDirectory() / L"VyraUserHelper.exe", Alone.Path / L"VyraUserHelper.exe");
    std::filesystem::copy_file(ExeDirectory() / L"VyraIPC.dll", Alone.Path / L"VyraIPC.dll");
    const std::wstring Copy = (Alone.Path / L"VyraUserHelper.exe").wstring();

    const FRun Setup = RunHelper(L"--setup", Copy);
    EXPECT_EQ(Setup.ExitCode, 0u);
    // The "][---]" prefix makes sure the text starts a log message and is not quoted inside
    // another line.
    EXPECT_TRUE(Contains(Setup.Log, "][---]VyraKV4 not loaded from ")) << Setup.Log;
    EXPECT_TRUE(Contains(Setup.Log, "running without crash reporting.\n"));

    const FRun Crash = RunHelper(L"--singleton --forceCrash", Copy);
    EXPECT_EQ(Crash.ExitCode, Crashed);
    EXPECT_TRUE(HasLine(Crash, "Singleton Mode: Force crash"));

    // Without VyraIPC.dll the program still starts (a load-time import would stop it before its first
    // line); the first call into the library then fails and ends the run through the guard.
    std::filesystem::remove(Alone.Path / L"VyraIPC.dll");
    // The working directory is the scratch folder too, so no VyraIPC.dll can be found there
    // either.
    const FRun NoIpc = RunHelper(L"--setup", Copy, Alone.Path.wstring());
    EXPECT_EQ(NoIpc.ExitCode, Crashed);
    EXPECT_TRUE(HasLine(NoIpc, "--------- Initializing Vyra User Helper ---------")) << NoIpc.Log;
    // The version is cut from the Setup run's log: the text after "VyraH version: " (15
    // characters) up to the end of that line. Both runs must therefore report the same version.
    EXPECT_TRUE(HasLine(NoIpc, "FApplication: VyraH version: " + Setup.Log.substr(Setup.Log.find("VyraH version: ") + 15,
                                                                                   Setup.Log.find('\n', Setup.Log.find("VyraH version: ")) -
                                                                                       Setup.Log.find("VyraH version: ") - 15)));
    // No RequestExit line shows that the run ended in the guard before any normal exit.
    EXPECT_FALSE(Contains(NoIpc.Log, "RequestExit")) << "the first call into VyraIPC comes right after the version lines";
}

TEST(Program, UncaughtCppExceptionGoesThroughTheCrashReporter)
{
    ::SetEnvironmentVariableW(L"VYRA_TEST_THROWING_SUITE", L"1");
    // The variable makes the seamed program's suite throw, and it is cleared right after this run.
    const FRun Run = RunHelper(L"--runTests", L"UserHelperSeamed.exe");
    ::SetEnvironmentVariableW(L"VYRA_TEST_THROWING_SUITE", nullptr);
    // The exception must end the process with the crash code, not with a value of its own.
    EXPECT_EQ(Run.ExitCode, Crashed) << "not 3, which would read as a restart request";
    EXPECT_TRUE(HasLine(Run, "Uncaught C++ exception: seam suite threw")) << Run.Log;
    const std::vector<std::string> Lines = Messages(Run.Log);
    ASSERT_GE(Lines.size(), 2u);
    EXPECT_EQ(Lines[Lines.size() - 2], "CRASH!") << Run.Log;
    EXPECT_FALSE(Contains(Run.Log, "Exiting Application")) << "nothing runs after the crash";
    const std::string KV4 = Run.KV4Log();
    // The library's exception filter saw this exception code, so it went through the crash
    // reporter.
    EXPECT_TRUE(Contains(KV4, "IKVCrashReporter::FilterException(0xE0567943)")) << KV4;
}

TEST(Program, LateBoundVyraIPCComesOnlyFromTheProgramsFolder)
{
    // The program's folder lacks VyraIPC.dll; the working directory holds one that marks its loading.
    FScratchDir ProgramDir;
    FScratchDir WorkDir;
    std::filesystem::copy_file(ExeDirectory() / L"VyraUserHelper.exe", ProgramDir.Path / L"VyraUserHelper.exe");
    // The DLL copied into the working directory takes the name of the late-bound library.
    std::filesystem::copy_file(ExeDirectory() / L"PlantedVyraIPC.dll", WorkDir.Path / L"VyraIPC.dll");
    // This file appears only if the planted DLL's process-attach code ran with the variable below
    // set.
    const std::filesystem::path Marker = WorkDir.Path / L"planted-dll-loaded";
    ::SetEnvironmentVariableW(L"VYRA_PLANTED_DLL_MARKER", Marker.c_str());
    const FRun Run = RunHelper(L"--setup", (ProgramDir.Path / L"VyraUserHelper.exe").wstring(), WorkDir.Path.wstring());
    ::SetEnvironmentVariableW(L"VYRA_PLANTED_DLL_MARKER", nullptr);
    // If the marker file is absent, the working-directory copy was never attached to the process.
    EXPECT_FALSE(std::filesystem::exists(Marker)) << "the VyraIPC.dll of the working directory was loaded";
    // With neither folder supplying a usable VyraIPC.dll, the run ends in the crash guard.
    EXPECT_EQ(Run.ExitCode, Crashed) << "without its own VyraIPC.dll the first call into it fails";
}

namespace
{
    const wchar_t* const ClassKey = L"SOFTWARE\\classes\\com.tand.vyra";
    const wchar_t* const CommandKey = L"SOFTWARE\\classes\\com.tand.vyra\\shell\\open\\command";
    const wchar_t* const LocationKey = L"SOFTWARE\\Tand\\Vyra\\UserHelper";

    // Reports only whether the key opens for reading. The key is closed again at once.
    bool KeyExists(HKEY Root, const wchar_t* Path)
    {
        HKEY Key = nullptr;
        if (::RegOpenKeyExW(Root, Path, 0, KEY_READ, &Key) != ERROR_SUCCESS)
            return false;
        ::RegCloseKey(Key);
        return true;
    }

    // A string value, or "(absent)".
    std::wstring ReadString(HKEY Root, const wchar_t* Path, const wchar_t* Name)
    {
        // Holds up to 2048 wide characters, and Size is given in bytes. A missing key or value, a
        // non-string type, or a value that does not fit all give "(absent)". A null Name reads the
        // key's default value.
        wchar_t Buffer[2048] = {};
        DWORD Size = sizeof(Buffer);
        if (::RegGetValueW(Root, Path, Name, RRF_RT_REG_SZ, nullptr, Buffer, &Size) != ERROR_SUCCESS)
            return L"(absent)";
        return Buffer;
    }

    // The three presence flags are compared as a whole with the defaulted ==, so one assertion
    // checks all three.
    struct FSchemeKeys
    {
        bool bMachineClass;
        bool bUserClass;
        bool bUserLocation;
        bool operator==(const FSchemeKeys&) const = default;
    };

    FSchemeKeys SchemeKeys()
    {
        return {KeyExists(HKEY_LOCAL_MACHINE, ClassKey), KeyExists(HKEY_CURRENT_USER, ClassKey),
                KeyExists(HKEY_CURRENT_USER, LocationKey)};
    }

    // Every helper run registers the current user; teardown removes all of it again.
    void RemoveRegistrations()
    {
        // Teardown must succeed and must leave none of the three keys behind, so each registry
        // test starts from a clean state.
        ASSERT_EQ(RunHelper(L"--teardown").ExitCode, 0u);
        ASSERT_EQ(SchemeKeys(), (FSchemeKeys{false, false, false}));
    }
} // namespace

TEST(ProgramRegistry, SetupThenTeardownLeavesTheRegistryAsItWas)
{
    RemoveRegistrations();
    // A neighbour of the helper's key, which teardown must not touch.
    const std::wstring Sibling = L"SOFTWARE\\Tand\\Vyra\\TestSibling_" + NewGuidText();
    // The size is in bytes: "me" plus its terminator is 3 wide characters, which is 6 bytes.
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, Sibling.c_str(), L"Keep", REG_SZ, L"me", 6), ERROR_SUCCESS);

    const std::wstring Exe = (ExeDirectory() / L"VyraUserHelper.exe").wstring();
    const FRun Setup = RunHelper(L"--setup");
    EXPECT_EQ(Setup.ExitCode, 0u);
    // Setup writes only the machine class, with no per-user class and no location key.
    EXPECT_EQ(SchemeKeys(), (FSchemeKeys{true, false, false})) << "setup registers for the machine only";
    // The command is the quoted program path followed by a quoted "%1", so a link arrives as one
    // argument.
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, CommandKey, nullptr), L"\"" + Exe + L"\" \"%1\"");
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, ClassKey, nullptr), L"Vyra Link");
    EXPECT_FALSE(Contains(Setup.Log, "Unable to register"));

    const FRun Teardown = RunHelper(L"--teardown");
    EXPECT_EQ(Teardown.ExitCode, 0u);
    EXPECT_EQ(SchemeKeys(), (FSchemeKeys{false, false, false}));
    EXPECT_TRUE(HasLine(Teardown, "Unregistering the VyraH URI Handler.")) << Teardown.Log;
    // Teardown removes the per-user keys through HKEY_USERS.
    EXPECT_TRUE(Contains(Teardown.Log, "][---]Remove Attempt Successful: Path: HKEY_USERS\\")) << Teardown.Log;
    EXPECT_FALSE(Contains(Teardown.Log, "Remove Attempt Failed")) << Teardown.Log;
    // The neighbouring value must survive teardown, which shows the removal stayed inside the
    // helper's own keys.
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, Sibling.c_str(), L"Keep"), L"me");
    ::RegDeleteTreeW(HKEY_CURRENT_USER, Sibling.c_str());
}

TEST(ProgramRegistry, AGameStartRegistersTheCurrentUser)
{
    RemoveRegistrations();
    {
        // The scope ends the run before the registry is read.
        const FRun Game = RunHelper(L"");
        EXPECT_EQ(Game.ExitCode, 0x21000001u) << "no client app token in the test's environment";
    }
    const std::wstring Exe = (ExeDirectory() / L"VyraUserHelper.exe").wstring();
    // A game start registers the class and the location for the current user only.
    EXPECT_EQ(SchemeKeys(), (FSchemeKeys{false, true, true}));
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, CommandKey, nullptr), L"\"" + Exe + L"\" \"%1\"");
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, LocationKey, L"Path"), Exe);
    RemoveRegistrations();
}

// A program whose full path is too long must register nothing, and not a cut path.
TEST(ProgramRegistry, ProgramPathLongerThanTheBufferRegistersNothing)
{
    RemoveRegistrations();
    FScratchDir Dir;
    std::filesystem::path Deep = Dir.Path;
    // Appends 100-character folders until the path has at least 560 characters. Starting from 40
    // characters it goes 141, 242, 343, 444, 545 and then 646.
    while (Deep.wstring().size() < 560)
        Deep /= std::wstring(100, L'd');
    std::error_code Error;
    std::filesystem::create_directories(Deep, Error);
    // Skips the test when the file system refuses a folder this deep.
    if (Error)
        GTEST_SKIP() << "cannot make a folder of " << Deep.wstring().size() << " characters: " << Error.message();
    std::filesystem::copy_file(ExeDirectory() / L"VyraUserHelper.exe", Deep / L"VyraUserHelper.exe");
    std::filesystem::copy_file(ExeDirectory() / L"VyraIPC.dll", Deep / L"VyraIPC.dll");

    // Windows starts such a program only by its extended-length name.
    const std::wstring Program = L"\\\\?\\" + (Deep / L"VyraUserHelper.exe").wstring();
    {
        // A direct start checks that the system can run a program from this path at all, and skips
        // the test if it cannot.
        STARTUPINFOW Startup{};
        Startup.cb = sizeof(Startup);
        PROCESS_INFORMATION Info{};
        // "x" fills the program-name slot of the command line, so the switch is --setup.
        std::wstring Line = L"x --setup";
        if (!::CreateProcessW(Program.c_str(), Line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &Startup, &Info))
            GTEST_SKIP() << "this system cannot start a program from a path of " << Program.size()
                         << " characters (error " << ::GetLastError() << ")";
        ::WaitForSingleObject(Info.hProcess, 60000);
        ::CloseHandle(Info.hThread);
        ::CloseHandle(Info.hProcess);
    }
    // The probe above was itself a --setup run, so whatever it registered is removed before the
    // run under test.
    RemoveRegistrations();
    // RunHelper is given the extended-length name, which is the only form that starts this
    // program.
    const FRun Setup = RunHelper(L"--setup", Program);
    EXPECT_EQ(Setup.ExitCode, 0u);
    EXPECT_TRUE(Contains(Setup.Log, "the URI handler and the process location are not registered.\n")) << Setup.Log;
    // None of the three keys may exist after setup from the long path.
    EXPECT_EQ(SchemeKeys(), (FSchemeKeys{false, false, false})) << "a cut path was registered";
}

namespace
{
    // Opens a link through the shell, as a browser or the Run box would, and waits for the helper it
    // starts. The marker in the link finds the run's log file: the one of the process the link started
    // ("Started for a link"); the logs of the helpers that process starts in turn (its Singleton and
    // analytics proxy, which get the link as one encoded argument) are gathered in Others.
    FRun OpenLink(const std::wstring& Link, const std::wstring& Marker, std::string& Others)
    {
        FRun Run;
        SHELLEXECUTEINFOW Info{};
        Info.cbSize = sizeof(Info);
        // NOCLOSEPROCESS returns the process handle, NOASYNC waits until the launch has finished,
        // and FLAG_NO_UI keeps error dialogs from blocking the test.
        Info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
        Info.lpVerb = L"open";
        Info.lpFile = Link.c_str();
        Info.nShow = SW_HIDE;
        // The handle can be null even on success when no new process was started, so that case is
        // a failure too.
        if (!::ShellExecuteExW(&Info) || Info.hProcess == nullptr)
        {
            ADD_FAILURE() << "the shell did not start the link's handler (error " << ::GetLastError() << ")";
            return Run;
        }
        FHandle Process(Info.hProcess);
        Run.ExitCode = WaitForExit(Process);
        const std::string MarkerText(Marker.begin(), Marker.end());
        std::error_code Error;
        for (const auto& Entry : std::filesystem::directory_iterator(LogDirectory(), Error))
        {
            if (!Entry.path().filename().wstring().starts_with(L"UserHelper-"))
                continue;
            std::string Text = ReadBytes(Entry.path());
            if (!Contains(Text, MarkerText))
                continue;
            // The first file that has both the marker and the link line is the run's log. Every
            // other file with the marker goes to Others.
            if (Run.Log.empty() && Contains(Text, "Started for a link; "))
            {
                Run.LogPath = Entry.path();
                Run.Log = std::move(Text);
            }
            else
                Others += Text;
        }
        EXPECT_FALSE(Run.Log.empty()) << "no log file names the link's run";
        return Run;
    }
} // namespace

TEST(ProgramRegistry, LinksOpenedThroughTheShellCarryNoSwitches)
{
    RemoveRegistrations();
    // The machine registration that the shell uses must be in place before any link is opened.
    ASSERT_EQ(RunHelper(L"--setup").ExitCode, 0u);
    const std::wstring Exe = (ExeDirectory() / L"VyraUserHelper.exe").wstring();
    // The command is checked first, so a failure below cannot come from a different registration.
    ASSERT_EQ(ReadString(HKEY_LOCAL_MACHINE, CommandKey, nullptr), L"\"" + Exe + L"\" \"%1\"");

    // Each link tries to take the helper somewhere else: a mode word, the self tests, a forced crash,
    // the console, a value, with blanks, quotes and backslashes to get out of the registration's quotes.
    const wchar_t* const Tails[] = {
        L" --teardown",
        L"\" --teardown",
        L"\" --setup --runTests \"",
        L" --singleton --forceCrash",
        L"\"\t--analytics --forceCrash --log",
        L"\\\" --runTests --clientAppToken=EVIL",
        L"?a=b%20c --forceCrash\" \"--teardown",
    };
    // Each tail runs as its own link with its own marker.
    for (const wchar_t* Tail : Tails)
    {
        // The marker sits in the link's path, so it appears in every log that records the link.
        const std::wstring Marker = L"M" + NewGuidText();
        const std::wstring Link = L"com.tand.vyra://host/" + Marker + Tail;
        std::string Others;
        const FRun Run = OpenLink(Link, Marker, Others);
        const std::string Shown(Link.begin(), Link.end());
        // What the Transient starts may run its own modes, but none takes a switch from the link.
        for (const char* Never : {"Starting Setup Mode", "Starting Teardown Mode", "Unregistering the VyraH URI Handler.",
                                  "Force crash"})
            EXPECT_FALSE(Contains(Others, Never)) << Shown << ": " << Never << "\n" << Others;
        // None of the switches that force a crash was obeyed.
        EXPECT_NE(Run.ExitCode, Crashed) << Shown;
        EXPECT_TRUE(HasLine(Run, "Starting Transient Mode")) << Shown << "\n" << Run.Log;
        // The link's own process is a Transient, and no other mode's start line may appear in its
        // log.
        for (const char* Other : {"Starting Setup Mode", "Starting Teardown Mode", "Starting Singleton Mode",
                                  "Starting Forward Mode", "Starting Analytics Proxy Mode", "Unregistering the VyraH URI Handler."})
            EXPECT_FALSE(HasLine(Run, Other)) << Shown << ": " << Other;
        EXPECT_FALSE(Contains(Run.Log, "Force crash")) << Shown;
        // The self tests would log the ensureAlwaysMsg line, so its absence shows that --runTests
        // was not taken from the link.
        EXPECT_FALSE(Contains(Run.KV4Log(), "ensureAlwaysMsg")) << "the self tests ran: " << Shown;
        EXPECT_TRUE(Contains(Run.Log, "Started for a link; its text is not read for switches: ")) << Shown;
        // The machine registration is still there after every link, which shows that no tail
        // reached teardown.
        EXPECT_EQ(SchemeKeys().bMachineClass, true) << "the registration is gone after " << Shown;
    }
    // Leaves the registry clean for the tests that follow.
    RemoveRegistrations();
}
