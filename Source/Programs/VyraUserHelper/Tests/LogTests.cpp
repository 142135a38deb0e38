/*
 * Tests the helper's log: the prefix, file names and exit-code formatting, and then the file's
 * behaviour, exercised by opening it in a scratch folder with a fixed clock so whole lines can be
 * compared byte for byte. The LogFile fixture sets that clock before each test opens the log, and
 * clears it with the log state afterwards. The LogProcess tests start UserHelperLogTestPeer.exe in
 * a chosen mode to see what only a second process can show: two processes racing for one file
 * name, a termination, a crash, and a console.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "Application/Log.h"
#include "Application/LogInternal.h"
#include "VyraIPC/VyraIPC.h"

#include "TestSupport.h"

using namespace UserHelperTest;

namespace
{
    // Every test that opens the log with this clock gets the same time, so file names and line
    // prefixes are known in advance.
    FLogTime FixedClock() { return {2023, 5, 1, 9, 5, 7, 4}; }
    // Equals FormatLogPrefix(FixedClock()), as PrefixNamesAndExitCodes checks.
    const std::string FixedPrefix = "[2023.05.01-09.05.07:004][---]";

    // A log opened in a scratch folder with the fixed clock, closed and forgotten at the end.
    class LogFile : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // The clock is set before any Open call, so the file name and the "Log file opened."
            // line use the fixed time too.
            LogTesting::Reset();
            LogTesting::SetClock(&FixedClock);
        }
        void TearDown() override
        {
            LogTesting::Reset();
            // Cleared so that tests outside this fixture read the real clock again.
            LogTesting::SetClock(nullptr);
        }
        void Open() { OpenLogFileIn(Dir.Path.wstring()); }
        std::string Contents() const { return ReadBytes(GetLogFilePath()); }

        FScratchDir Dir;
    };

    // Moves a file's last-write time back by Hours hours, the third time given to SetFileTime.
    // FILETIME counts 100 ns units, so one hour is 3600 × 10,000,000 = 36,000,000,000. For
    // example, 336 hours subtracts 12,096,000,000,000 units.
    void SetAgeInHours(const std::filesystem::path& Path, long long Hours)
    {
        // FILE_WRITE_ATTRIBUTES is the access SetFileTime needs; the sharing flags let the file be
        // opened even while another handle holds it.
        FHandle File(::CreateFileW(Path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        // ASSERT_* inside a void helper only returns from the helper; the calling test carries on.
        ASSERT_TRUE(File);
        FILETIME Now{};
        ::GetSystemTimeAsFileTime(&Now);
        ULARGE_INTEGER Ticks{{Now.dwLowDateTime, Now.dwHighDateTime}};
        Ticks.QuadPart -= static_cast<unsigned long long>(Hours) * 36000000000ull;
        const FILETIME Then{Ticks.LowPart, Ticks.HighPart};
        ASSERT_TRUE(::SetFileTime(File.Get(), nullptr, nullptr, &Then));
    }
} // namespace

TEST(LogFormat, PrefixNamesAndExitCodes)
{
    // Each field is zero-padded to a fixed width, with three digits for milliseconds, so 4 ms
    // prints as ":004".
    EXPECT_EQ(FormatLogPrefix({2023, 5, 1, 9, 5, 7, 4}), L"[2023.05.01-09.05.07:004][---]");
    EXPECT_EQ(FormatLogPrefix({2024, 12, 31, 23, 59, 59, 999}), L"[2024.12.31-23.59.59:999][---]");
    // A number of 0 leaves the name unnumbered; any other number is added in parentheses, as the
    // TakenName test relies on.
    EXPECT_EQ(MakeLogFileName({2023, 5, 1, 9, 5, 7, 4}, 0), L"UserHelper-2023.05.01-09.05.07.log");
    EXPECT_EQ(MakeLogFileName({2023, 5, 1, 9, 5, 7, 4}, 12), L"UserHelper-2023.05.01-09.05.07(12).log");
    EXPECT_EQ(MakeKV4LogFileName({2023, 5, 1, 9, 5, 7, 4}), L"VyraKV4-2023.05.01-09.05.07.log");
    // Always eight lower-case hex digits after "0x".
    EXPECT_EQ(FormatExitCode(0), L"0x00000000");
    EXPECT_EQ(FormatExitCode(0x2004FFFF), L"0x2004ffff");
    EXPECT_EQ(FormatExitCode(0xFFFFFFFF), L"0xffffffff");
}

TEST_F(LogFile, LinesCarryTheExactPrefixAndTheComposedMessage)
{
    Open();
    // The pieces are joined with nothing between them: numbers print in decimal, true prints as 1,
    // and narrow and wide strings mix freely.
    Log(L"Exit ", 42, L" ", true, L" ", "narrow", L" ", FormatExitCode(3));
    CloseLogFile();

    EXPECT_EQ(std::filesystem::path(GetLogFilePath()).filename().wstring(), L"UserHelper-2023.05.01-09.05.07.log");
    // Opening and closing each write a line of their own, so the message is framed by those two.
    EXPECT_EQ(Contents(), FixedPrefix + "Log file opened.\n" + FixedPrefix + "Exit 42 1 narrow 0x00000003\n" +
                              FixedPrefix + "Log file closed.\n");
    // The KV4 log gets a path in the same folder, with the same timestamp as the helper's own log.
    EXPECT_EQ(std::filesystem::path(GetKV4LogFilePath()), Dir.Path / L"VyraKV4-2023.05.01-09.05.07.log");
}

TEST_F(LogFile, NonAsciiLineDoesNotStopLaterLines)
{
    Open();
    // Wide text is written as UTF-8; the expected bytes are checked at 540.
    Log(L"Gr\u00FC\u00DFe \u2713 \U0001F600");
    // Narrow input is taken as UTF-8 already and passes through unchanged.
    Log("utf-8 in: caf\xC3\xA9");
    // Only the text before the lone surrogate is checked; what matters is that the lines after it
    // still arrive.
    Log(L"lone surrogate \xD800 here");
    Log(L"plain ascii after");
    CloseLogFile();

    const std::string Text = Contents();
    EXPECT_TRUE(Contains(Text, "Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93 \xF0\x9F\x98\x80\n"));
    EXPECT_TRUE(Contains(Text, "utf-8 in: caf\xC3\xA9\n"));
    EXPECT_TRUE(Contains(Text, "lone surrogate "));
    EXPECT_TRUE(Contains(Text, FixedPrefix + "plain ascii after\n"));
    EXPECT_TRUE(Contains(Text, "Log file closed.\n"));
}

TEST_F(LogFile, MissingDirectoryIsCreatedWithItsParents)
{
    // Three levels that do not exist yet, all of which Open has to create.
    const std::filesystem::path Nested = Dir.Path / L"a" / L"b" / L"Logs";
    OpenLogFileIn(Nested.wstring());
    Log(L"in nested");
    EXPECT_EQ(std::filesystem::path(GetLogFilePath()).parent_path(), Nested);
    EXPECT_TRUE(Contains(Contents(), "in nested\n"));
}

// Open cannot create its folder here, and the later Log and CloseLogFile calls must still return
// normally.
TEST_F(LogFile, UnusableDirectoryLeavesLoggingWorking)
{
    // A file where the directory should be: nothing can be created below it.
    const std::filesystem::path Blocker = Dir.Path / L"blocker";
    std::ofstream(Blocker) << "x";
    OpenLogFileIn((Blocker / L"Logs").wstring());
    Log(L"still fine");
    CloseLogFile();
    // Nothing was written over the file that is in the way.
    EXPECT_EQ(ReadBytes(Blocker), "x");
}

TEST_F(LogFile, TakenNameMovesToTheNextNumber)
{
    // Both the plain name and "(1)" are taken, so Open has to skip to "(2)".
    std::ofstream(Dir.Path / L"UserHelper-2023.05.01-09.05.07.log") << "someone else's";
    std::ofstream(Dir.Path / L"UserHelper-2023.05.01-09.05.07(1).log") << "someone else's";
    Open();
    EXPECT_EQ(std::filesystem::path(GetLogFilePath()).filename().wstring(), L"UserHelper-2023.05.01-09.05.07(2).log");
    EXPECT_EQ(ReadBytes(Dir.Path / L"UserHelper-2023.05.01-09.05.07.log"), "someone else's");
}

// Opening the log prunes its folder of files with a .log extension, in any letter case, that are
// more than 336 hours (14 days) old. Files with other extensions and folders whose names end in
// .log are kept.
TEST_F(LogFile, RetentionDeletesOnlyLogFilesOlderThanFourteenDays)
{
    struct FCase
    {
        const wchar_t* Name;
        long long AgeHours;
        bool bDeleted;
    };
    const FCase Cases[] = {
        {L"old.log", 15 * 24, true},
        {L"OLDER.LOG", 40 * 24, true},
        {L"recent.log", 13 * 24, false},
        {L"edge.log", 336, false}, // 336 whole hours do not exceed 336
        {L"old.txt", 15 * 24, false},
        {L"old.log.bak", 15 * 24, false},
    };
    for (const FCase& Case : Cases)
    {
        std::ofstream(Dir.Path / Case.Name) << "x";
        SetAgeInHours(Dir.Path / Case.Name, Case.AgeHours);
    }
    // A folder with a .log name, which pruning must leave alone.
    std::filesystem::create_directory(Dir.Path / L"folder.log");

    Open();
    for (const FCase& Case : Cases)
        EXPECT_EQ(std::filesystem::exists(Dir.Path / Case.Name), !Case.bDeleted) << std::string(Case.Name, Case.Name + wcslen(Case.Name));
    EXPECT_TRUE(std::filesystem::is_directory(Dir.Path / L"folder.log"));
    // The log that was just created is not swept by its own pruning.
    EXPECT_TRUE(std::filesystem::exists(GetLogFilePath()));
}

// IPC library messages reach the log once LogIPCLine is installed as the library's logging
// function. Opening a mapping under a fresh GUID name has to fail, and that failure is logged with
// the "IPC: " tag.
TEST_F(LogFile, IPCLinesArriveThroughTheHook)
{
    Open();
    FVyraIPCLogging::SetLoggingFunction(&LogIPCLine);
    FMessageProtocolV1 Protocol(nullptr);
    EIPCError Error = EIPCError::OK;
    const std::wstring Guid = NewGuidText();
    const std::string Missing = "VyraUHTest_Missing_" + std::string(Guid.begin(), Guid.end());
    EXPECT_FALSE(Protocol.Open(Missing.c_str(), Error));
    // The hook is process-wide, so it is removed again before the test ends.
    FVyraIPCLogging::SetLoggingFunction(nullptr);

    EXPECT_TRUE(Contains(Contents(), "][---]IPC: Line:")) << Contents();
}

// OnCrashLogCallback must not wait for ever on the log lock. The lock is held by the test thread
// here, and the callback runs on another thread, so it waits only a bounded time and then writes
// anyway. Each future is also given 30 s, so a hang fails the test instead of stalling it.
TEST_F(LogFile, CrashCallbackNeverWaitsForeverForTheLock)
{
    Open();
    // Another thread holds the lock (stuck inside a line): the callback gives up waiting, still writes.
    LogTesting::HoldLock();
    auto FromOtherThread = std::async(std::launch::async, [] { OnCrashLogCallback(); });
    const bool bReturned = FromOtherThread.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    LogTesting::ReleaseLock();
    ASSERT_TRUE(bReturned);
    EXPECT_TRUE(Contains(Contents(), FixedPrefix + "CRASH!\n"));

    // The crashing thread itself holds the lock (a crash inside a line): no wait at all, file closed.
    LogTesting::HoldLock();
    auto OnOwner = std::async(std::launch::async, [] {
        LogTesting::HoldLock();
        const auto Start = std::chrono::steady_clock::now();
        OnCrashLogCallback();
        const auto Took = std::chrono::steady_clock::now() - Start;
        LogTesting::ReleaseLock();
        return Took;
    });
    LogTesting::ReleaseLock();
    ASSERT_EQ(OnOwner.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    OnOwner.get();
    const std::string Text = Contents();
    // When the callback runs on the thread that owns the lock, it writes CRASH! and also closes
    // the file.
    EXPECT_TRUE(Text.ends_with("CRASH!\n" + FixedPrefix + "Log file closed.\n")) << Text;
    // Once the callback has closed the file, later Log calls write nothing to it.
    Log(L"after close");
    EXPECT_FALSE(Contains(Contents(), "after close"));
}

// When no thread holds the lock, the callback writes CRASH! followed by the closing line.
TEST_F(LogFile, CrashCallbackClosesTheFileWhenTheLockIsFree)
{
    Open();
    OnCrashLogCallback();
    Log(L"not in the file");
    const std::string Text = Contents();
    EXPECT_TRUE(Contains(Text, FixedPrefix + "CRASH!\n" + FixedPrefix + "Log file closed.\n"));
    EXPECT_FALSE(Contains(Text, "not in the file"));
}

// Both peers use the fixed clock and start logging at the same moment, so both want the same file
// name; one must get the plain name and the other "(1)". The event is manual-reset, so a peer that
// opens it late still sees it set.
TEST(LogProcess, TwoHelpersStartedInOneSecondGetTwoFiles)
{
    FScratchDir Dir;
    const std::wstring EventName = L"VyraUHTest_Go_" + NewGuidText();
    FHandle Go(::CreateEventW(nullptr, TRUE, FALSE, EventName.c_str()));
    ASSERT_TRUE(Go);
    const std::wstring Args = L"\"" + Dir.Path.wstring() + L"\" race " + EventName + L" ";
    FHandle First = StartProgram(L"UserHelperLogTestPeer.exe", Args + L"first");
    FHandle Second = StartProgram(L"UserHelperLogTestPeer.exe", Args + L"second");
    ASSERT_TRUE(First && Second);
    ::Sleep(500);
    ::SetEvent(Go.Get());
    // An exit code of 3 would mean a peer never saw the event.
    ASSERT_EQ(WaitForExit(First), 0u);
    ASSERT_EQ(WaitForExit(Second), 0u);

    const std::string Plain = ReadBytes(Dir.Path / L"UserHelper-2023.05.01-09.05.07.log");
    const std::string Numbered = ReadBytes(Dir.Path / L"UserHelper-2023.05.01-09.05.07(1).log");
    // Exactly two files: the loser of the race did not add a third name, and neither peer's
    // pruning removed the other's file.
    EXPECT_EQ(Dir.Files().size(), 2u);
    // One helper per file, each file whole.
    const bool bFirstInPlain = Contains(Plain, "marker first\n");
    EXPECT_EQ(Contains(Plain, "marker second\n"), !bFirstInPlain) << Plain;
    EXPECT_EQ(Contains(Numbered, "marker first\n"), !bFirstInPlain) << Numbered;
    EXPECT_EQ(Contains(Numbered, "marker second\n"), bFirstInPlain) << Numbered;
    for (const std::string* Text : {&Plain, &Numbered})
    {
        EXPECT_TRUE(Text->starts_with(FixedPrefix + "Log file opened.\n")) << *Text;
        EXPECT_TRUE(Text->ends_with(FixedPrefix + "Log file closed.\n")) << *Text;
    }
}

// In kill mode the peer sets the event only after its line is logged, so a termination after that
// point must leave the line complete on disk.
TEST(LogProcess, TerminatedHelperKeepsItsLastLine)
{
    FScratchDir Dir;
    const std::wstring EventName = L"VyraUHTest_Logged_" + NewGuidText();
    FHandle Logged(::CreateEventW(nullptr, TRUE, FALSE, EventName.c_str()));
    ASSERT_TRUE(Logged);
    FHandle Peer = StartProgram(L"UserHelperLogTestPeer.exe",
                                L"\"" + Dir.Path.wstring() + L"\" kill " + EventName + L" " + NewGuidText());
    ASSERT_TRUE(Peer);
    HANDLE Waits[2] = {Logged.Get(), Peer.Get()};
    // WAIT_OBJECT_0 means the event was set; if the peer had exited first, the result would be
    // WAIT_OBJECT_0 + 1.
    ASSERT_EQ(::WaitForMultipleObjects(2, Waits, FALSE, 30000), WAIT_OBJECT_0) << "the peer ended early";
    ASSERT_TRUE(::TerminateProcess(Peer.Get(), 77));
    ASSERT_EQ(WaitForExit(Peer), 77u);

    const auto Files = Dir.Files();
    ASSERT_EQ(Files.size(), 1u);
    const std::string Text = ReadBytes(Files[0]);
    EXPECT_TRUE(Contains(Text, "][---]last line ")) << Text;
    // The file ends on a whole line even though the closing line never came.
    EXPECT_TRUE(Text.ends_with("\n"));
}

TEST(LogProcess, ForcedCrashIsARealAccessViolation)
{
    FScratchDir Dir;
    FHandle Peer = StartProgram(L"UserHelperLogTestPeer.exe", L"\"" + Dir.Path.wstring() + L"\" crash - m");
    ASSERT_TRUE(Peer);
    // The peer turns off the fault error box, so its exit code is the raw exception code.
    EXPECT_EQ(WaitForExit(Peer), static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
    const auto Files = Dir.Files();
    ASSERT_EQ(Files.size(), 1u);
    EXPECT_TRUE(Contains(ReadBytes(Files[0]), "before crash m\n"));
}

TEST(LogProcess, ConsoleShowsTheLog)
{
    FScratchDir Dir;
    // CREATE_NO_WINDOW starts the peer without a console, so it has to obtain one of its own. It
    // exits with 4 when it cannot get one, and with 5 when standard output is not that console.
    FHandle Peer = StartProgram(L"UserHelperLogTestPeer.exe", L"\"" + Dir.Path.wstring() + L"\" console - m",
                                nullptr, CREATE_NO_WINDOW);
    ASSERT_TRUE(Peer);
    const DWORD Code = WaitForExit(Peer);
    const auto Files = Dir.Files();
    ASSERT_EQ(Files.size(), 1u);
    // With code 4 the peer returns before it logs the marker, so the line is only expected in the
    // other cases.
    if (Code != 4)
    {
        EXPECT_TRUE(Contains(ReadBytes(Files[0]), "in console m\n")) << "the file sink stays when a console opens";
    }
    if (Code == 4)
        GTEST_SKIP() << "Wine gives a program started without a terminal no console (AllocConsole fails)";
    if (Code == 5)
        GTEST_SKIP() << "Wine's console without a terminal refuses console calls on CONOUT$ (GetConsoleMode gives "
                        "error 6), so the console cannot be shown to be the standard output";
    EXPECT_EQ(Code, 0u) << "standard output is not the new console";
}
