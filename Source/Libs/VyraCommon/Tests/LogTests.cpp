// Logger lines, time conversion, file names, the random source and both retention rules.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "VyraCommon/Log.h"
#include "VyraCommon/Path.h"
#include "VyraCommon/UTF.h"

#include "TestSupport.h"

using VyraTest::FFixedClock;
using VyraTest::FFixedRandom;
using VyraTest::TicksOf;

namespace
{
    // Keeps every line the logger hands to this output, in order. Output captures this, so the
    // collector must outlive the logger's use of it.
    struct FCollector
    {
        std::vector<std::string> Lines;
        ILogger::FOutput Output()
        {
            return [this](std::string_view Line) { Lines.emplace_back(Line); };
        }
    };
} // namespace

TEST(Time, BreakDownMatchesTheSystemCalendar)
{
    struct FCase
    {
        uint64_t Ticks;
        FDateTime Expected;
    };
    // Ticks are 100-ns units counted from 0001-01-01: 0 is that day, and 621355968000000000 is
    // 1970-01-01. Adding 9999 ticks, just under one millisecond, leaves the millisecond at 6. 2000
    // is a leap year, being divisible by 400. The tick before 2100-03-01 falls on 2100-02-28
    // because 2100 is not a leap year.
    const FCase Cases[] = {
        {0, {1, 1, 1, 0, 0, 0, 0}},
        {FileTimeEpochTicks, {1601, 1, 1, 0, 0, 0, 0}},
        {621355968000000000ull, {1970, 1, 1, 0, 0, 0, 0}},
        {TicksOf(2024, 1, 2, 3, 4, 5, 6) + 9999, {2024, 1, 2, 3, 4, 5, 6}},
        {TicksOf(2000, 2, 29, 23, 59, 59, 999), {2000, 2, 29, 23, 59, 59, 999}},
        {TicksOf(2100, 3, 1, 0, 0, 0, 0) - 1, {2100, 2, 28, 23, 59, 59, 999}},
        {TicksOf(9999, 12, 31, 23, 59, 59, 999), {9999, 12, 31, 23, 59, 59, 999}},
    };
    for (const FCase& Case : Cases)
        EXPECT_EQ(BreakDownTicks(Case.Ticks), Case.Expected) << Case.Ticks;

    // Random instants from 1601 to 9999 against FileTimeToSystemTime.
    std::mt19937_64 Engine(7);
    std::uniform_int_distribution<uint64_t> Pick(0, TicksOf(9999, 12, 31, 0, 0, 0, 0) - FileTimeEpochTicks);
    for (int I = 0; I < 20000; ++I)
    {
        const uint64_t FileTime = Pick(Engine);
        // FILETIME takes the low 32 bits first, then the high 32.
        const FILETIME Ft{static_cast<DWORD>(FileTime), static_cast<DWORD>(FileTime >> 32)};
        SYSTEMTIME St{};
        ASSERT_TRUE(FileTimeToSystemTime(&Ft, &St));
        const FDateTime Expected{St.wYear, St.wMonth, St.wDay, St.wHour, St.wMinute, St.wSecond, St.wMilliseconds};
        ASSERT_EQ(BreakDownTicks(FileTime + FileTimeEpochTicks), Expected) << FileTime;
    }
}

TEST(Logger, LinePrefixIsExact)
{
    FFixedClock Clock(TicksOf(2024, 1, 2, 3, 4, 5, 6));
    FFixedRandom Random(1);
    auto Logger = CreateLogger();
    Logger->SetSources(&Random, &Clock);
    FCollector First, Second;
    Logger->AddOutput(First.Output());
    Logger->AddOutput(Second.Output());

    const char File[] = "D:\\build\\Source\\Programs\\VyraHost\\Private\\Application\\Windows\\WinMain.cpp";
    const FFmtArg Arg = VyraFmt::MakeArg(183);
    // The file name is passed with its length and cut to the part after the last backslash. Error
    // lines get the "!!! " marker.
    Logger->Log(File, sizeof(File) - 1, 93, ELogLevel::Error, "Failed with {}", 14, &Arg, 1);
    // With no arguments the text is copied as it is, so "{} stays" keeps its braces. A forward
    // slash also ends the directory part.
    Logger->Log("src/Private/WinServiceWrapper.cpp", 33, 7, ELogLevel::Info, "{} stays", 8, nullptr, 0);
    // A bare numeric level prints without a marker. The line number comes from the macro's call
    // site, hence the regex.
    VYRA_LOG(*Logger, 2, "level {} has no marker", 2);

    ASSERT_EQ(First.Lines.size(), 3u);
    EXPECT_EQ(First.Lines[0], "!!! [2024.01.02-03.04.05:006] WinMain.cpp(93): Failed with 183\n");
    EXPECT_EQ(First.Lines[1], "[2024.01.02-03.04.05:006] WinServiceWrapper.cpp(7): {} stays\n");
    EXPECT_TRUE(std::regex_match(First.Lines[2],
                                 std::regex(R"(\[2024\.01\.02-03\.04\.05:006\] LogTests\.cpp\(\d+\): level 2 has no marker\n)")))
        << First.Lines[2];
    // Each output receives the same lines in the same order.
    EXPECT_EQ(First.Lines, Second.Lines);

    // Ten years after the epoch (3,652 days): every field is padded, and a negative line stays signed.
    Clock.Value = 3652 * TicksPerDay;
    Logger->Log("x.cpp", 5, -1, ELogLevel::Info, "m", 1, nullptr, 0);
    EXPECT_EQ(First.Lines.back(), "[0011.01.01-00.00.00:000] x.cpp(-1): m\n");
}

TEST(Logger, ConcurrentLinesNeverInterleave)
{
    FFixedClock Clock(TicksOf(2024, 5, 6, 7, 8, 9, 10));
    FFixedRandom Random(1);
    auto Logger = CreateLogger();
    Logger->SetSources(&Random, &Clock);
    std::string All; // unguarded on purpose: the logger's lock is the only protection
    Logger->AddOutput([&All](std::string_view Line) { All.append(Line); });

    std::vector<std::thread> Threads;
    // Each of the four threads writes 300 lines whose 40-letter tail is its own letter. A line
    // mixed from two threads would fail the check on group 2.
    for (int T = 0; T < 4; ++T)
        Threads.emplace_back([&Logger, T] {
            for (int I = 0; I < 300; ++I)
                VYRA_LOG(*Logger, ELogLevel::Info, "thread {} line {} {}", T, I, std::string(40, char('a' + T)));
        });
    for (std::thread& Thread : Threads)
        Thread.join();

    size_t Count = 0;
    size_t Start = 0;
    const std::regex Pattern(R"(\[2024\.05\.06-07\.08\.09:010\] LogTests\.cpp\(\d+\): thread (\d) line \d+ ([a-d]{40}))");
    while (Start < All.size())
    {
        const size_t End = All.find('\n', Start);
        ASSERT_NE(End, std::string::npos);
        std::smatch Match;
        const std::string Line = All.substr(Start, End - Start);
        ASSERT_TRUE(std::regex_match(Line, Match, Pattern)) << Line;
        EXPECT_EQ(Match[2].str(), std::string(40, char('a' + (Match[1].str()[0] - '0'))));
        ++Count;
        Start = End + 1;
    }
    // 4 threads of 300 lines each: 1,200 lines, none lost or merged.
    EXPECT_EQ(Count, 1200u);
}

TEST(Logger, FileNamesNeverZeroPad)
{
    FFixedClock Clock(TicksOf(2024, 1, 2, 3, 4, 5, 600));
    FFixedRandom Random(42);
    auto Logger = CreateLogger();
    Logger->SetSources(&Random, &Clock);
    // Date and time fields go in without padding and without milliseconds, so the 600 ms are
    // dropped. The random part is the whole 64-bit value in decimal.
    EXPECT_EQ(Logger->MakeLogFileName("VyraHost"), "VyraHost-2024.1.2-3.4.5-42.log");
    Clock.Value = TicksOf(2024, 3, 5, 7, 4, 9, 0);
    Random.Value = ~0ull;
    EXPECT_EQ(Logger->MakeLogFileName("TandUpdaterService"), "TandUpdaterService-2024.3.5-7.4.9-18446744073709551615.log");
    Clock.Value = TicksOf(2024, 12, 31, 23, 59, 59, 999);
    Random.Value = 0;
    EXPECT_EQ(Logger->MakeLogFileName("TandUpdater"), "TandUpdater-2024.12.31-23.59.59-0.log");

    // Two runs in the same second differ through the random part.
    auto RealRandom = CreateRandom();
    auto Other = CreateRandom();
    // The clock stays fixed, so only the random part can make the two names differ. The test
    // expects two unseeded sources to give different values.
    Logger->SetSources(RealRandom.get(), &Clock);
    const std::string A = Logger->MakeLogFileName("VyraHost");
    Logger->SetSources(Other.get(), &Clock);
    EXPECT_NE(A, Logger->MakeLogFileName("VyraHost"));
}

TEST(Random, IsMt19937_64)
{
    auto Random = CreateRandom(5489);
    uint64_t Value = 0;
    for (int I = 0; I < 10000; ++I)
        Value = Random->Next();
    EXPECT_EQ(Value, 9981545732273789042ull); // the standard's check value for the default seed

    for (int I = 0; I < 1000; ++I)
    {
        // NextInt includes both bounds.
        const int64_t N = Random->NextInt(-3, 3);
        EXPECT_TRUE(N >= -3 && N <= 3);
        // NextReal includes the lower bound and excludes the upper.
        const double R = Random->NextReal(1.0, 2.0);
        EXPECT_TRUE(R >= 1.0 && R < 2.0);
    }
}

TEST(LogFile, OpenedFileReceivesEveryLine)
{
    VyraTest::FTempDir Temp;
    auto Fs = CreateWindowsFileSystem();
    FFixedClock Clock(TicksOf(2024, 1, 2, 3, 4, 5, 6));
    FFixedRandom Random(9);
    auto Logger = CreateLogger();
    Logger->SetSources(&Random, &Clock);

    const std::string Dir = JoinPaths({Temp.Path(), "VyraHost", "Logs"});
    const std::string Name = Logger->MakeLogFileName("VyraHost");
    FFileHandle File;
    // Take moves the opened handle into File. The logger then writes through it and also to the
    // debugger output.
    ASSERT_TRUE(OpenLogFile(*Fs, Dir, Name).Take(File).IsOk());
    Logger->AddOutput(MakeFileOutput(*Fs, File));
    auto Debug = CreateWindowsDebug();
    Logger->AddOutput(MakeDebuggerOutput(*Debug));
    VYRA_LOG(*Logger, ELogLevel::Info, "Application started {}", "1.0.6");
    // The Error line's é is written as its UTF-8 bytes, unchanged.
    VYRA_LOG(*Logger, ELogLevel::Error, "Caf\xC3\xA9 {}", 5);

    // The file is shared for reading while it is open, and a second create-new of the name fails.
    const std::string Path = JoinPaths({Dir, Name});
    const std::string Text = VyraTest::ReadWholeFile(Path);
    EXPECT_TRUE(std::regex_match(Text, std::regex("\\[2024\\.01\\.02-03\\.04\\.05:006\\] LogTests\\.cpp\\(\\d+\\): "
                                                  "Application started 1\\.0\\.6\n!!! \\[2024\\.01\\.02-03\\.04\\.05:006\\] "
                                                  "LogTests\\.cpp\\(\\d+\\): Caf\xC3\xA9 5\n")))
        << Text;
    TRes<FFileHandle> Again = OpenLogFile(*Fs, Dir, Name);
    ASSERT_TRUE(Again.HasError());
    EXPECT_EQ(Again.GetErr().Entries[1].Code, 7u);
    // Closed only after the checks, because the file must still be open while the test reads it
    // and tries the second open.
    Fs->Close(File);
}

TEST(LogFile, ClosedFileReceivesNoFurtherLines)
{
    // The updater closes its log before the retention pass; later lines must not reach whatever object
    // the system hands the old handle value to next.
    VyraTest::FTempDir Temp;
    auto Fs = CreateWindowsFileSystem();
    FFixedClock Clock(TicksOf(2024, 1, 2, 3, 4, 5, 6));
    FFixedRandom Random(9);
    auto Logger = CreateLogger();
    Logger->SetSources(&Random, &Clock);

    FFileHandle File;
    ASSERT_TRUE(OpenLogFile(*Fs, Temp.Path(), "TandUpdater.log").Take(File).IsOk());
    Logger->AddOutput(MakeFileOutput(*Fs, File));
    VYRA_LOG(*Logger, ELogLevel::Info, "before close");
    // After this close the output must drop lines. The next open may reuse the handle value, and
    // other.bin staying empty shows that nothing went there.
    Fs->Close(File);

    FFileHandle Other;
    ASSERT_TRUE(Fs->Open(Temp.File("other.bin"), EOpenMode::CreateNew, EAccess::Write, 0).Take(Other).IsOk());
    VYRA_LOG(*Logger, ELogLevel::Info, "after close");
    Fs->Close(Other);

    EXPECT_EQ(VyraTest::ReadWholeFile(Temp.File("other.bin")), "");
    const std::string Text = VyraTest::ReadWholeFile(Temp.File("TandUpdater.log"));
    EXPECT_NE(Text.find("before close"), std::string::npos) << Text;
    EXPECT_EQ(Text.find("after close"), std::string::npos) << Text;
}

namespace
{
    // Forwards to the real file system; a write of a line containing "slow line" first signals InWrite
    // and then waits, holding the line in the middle of its delivery.
    class FSlowWriteFileSystem final : public IFileSystem
    {
    public:
        explicit FSlowWriteFileSystem(IFileSystem& InReal) : Real(InReal) {}
        // The event is created at member initialization and closed here with the wrapper.
        ~FSlowWriteFileSystem() override { CloseHandle(InWrite); }

        TRes<void> Write(const FFileHandle& Handle, const void* Ptr, uint64_t Len) override
        {
            // Only a write whose bytes include "slow line" is held; other threads' writes pass
            // straight through.
            if (std::string_view(static_cast<const char*>(Ptr), static_cast<size_t>(Len)).find("slow line") !=
                std::string_view::npos)
            {
                SetEvent(InWrite);
                // The 300 ms hold gives the test time to close the log and open another file while
                // this write is still under way.
                Sleep(300);
            }
            return Real.Write(Handle, Ptr, Len);
        }
        TRes<FFileHandle> Open(std::string_view Path, uint32_t Mode, uint32_t Access, uint32_t Share) override
        {
            return Real.Open(Path, Mode, Access, Share);
        }
        TRes<void> Read(const FFileHandle& Handle, void* Ptr, uint64_t Len) override { return Real.Read(Handle, Ptr, Len); }
        void Close(FFileHandle& Handle) override { Real.Close(Handle); }
        TRes<void> ForEachEntry(std::string_view Dir, const FEntryFn& Fn) override { return Real.ForEachEntry(Dir, Fn); }
        TRes<FFileInfo> Stat(std::string_view Path) override { return Real.Stat(Path); }
        TRes<std::string> CurrentDirectory() override { return Real.CurrentDirectory(); }
        TRes<void> CreateDirectories(std::string_view Path) override { return Real.CreateDirectories(Path); }
        TRes<void> Copy(std::string_view Src, std::string_view Dst) override { return Real.Copy(Src, Dst); }
        TRes<void> Move(std::string_view Src, std::string_view Dst) override { return Real.Move(Src, Dst); }
        TRes<void> Delete(std::string_view Path) override { return Real.Delete(Path); }
        TRes<void> RemoveDir(std::string_view Path) override { return Real.RemoveDir(Path); }

        // Manual reset and not signaled at first. Once set it stays set, so the waiting test sees
        // it even if the signal comes before the wait.
        HANDLE InWrite = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    private:
        IFileSystem& Real;
    };
} // namespace

TEST(LogFile, ClosingWhileThreadsLogNeverWritesIntoAnotherFile)
{
    // One line is in the middle of its write when the log is closed and another file is opened, which the
    // system may give the old handle value; other threads keep logging throughout. The close waits for
    // that line, and no line reaches the other file. (Closed with Fs.Close instead, the held line's write
    // meets a reset handle record or a reused handle.)
    VyraTest::FTempDir Temp;
    auto Real = CreateWindowsFileSystem();
    FSlowWriteFileSystem Fs(*Real);
    FFixedClock Clock(TicksOf(2024, 1, 2, 3, 4, 5, 6));
    FFixedRandom Random(9);
    auto Logger = CreateLogger();
    Logger->SetSources(&Random, &Clock);
    FFileHandle File;
    ASSERT_TRUE(OpenLogFile(Fs, Temp.Path(), "TandUpdater.log").Take(File).IsOk());
    Logger->AddOutput(MakeFileOutput(Fs, File));

    std::atomic<bool> bStop{false};
    std::vector<std::thread> Threads;
    for (int T = 0; T < 3; ++T)
        Threads.emplace_back([&, T] {
            // Background threads log until bStop is set: before, during and after the close.
            for (int I = 0; !bStop; ++I)
                VYRA_LOG(*Logger, ELogLevel::Info, "background {} {}", T, I);
        });
    std::thread Slow([&] { VYRA_LOG(*Logger, ELogLevel::Info, "slow line"); });
    // Returns once the slow write is under way. The 30-second bound keeps a failure from hanging
    // the test.
    ASSERT_EQ(WaitForSingleObject(Fs.InWrite, 30000), WAIT_OBJECT_0);

    // Takes the logger as well as the file system and the handle, and leaves File invalid.
    CloseLogFile(*Logger, Fs, File);
    EXPECT_FALSE(ValidHandle(File));
    FFileHandle Other;
    // Opened through Real, around the slow layer, so its writes are never held.
    ASSERT_TRUE(Real->Open(Temp.File("other.bin"), EOpenMode::CreateNew, EAccess::Write, 0).Take(Other).IsOk());
    Slow.join();
    // Lets the background threads keep logging for a while after the close; their lines must reach
    // neither file.
    Sleep(50);
    bStop = true;
    for (std::thread& Thread : Threads)
        Thread.join();
    Real->Close(Other);

    EXPECT_EQ(VyraTest::ReadWholeFile(Temp.File("other.bin")), "");
    const std::string Text = VyraTest::ReadWholeFile(Temp.File("TandUpdater.log"));
    EXPECT_NE(Text.find("slow line\n"), std::string::npos);
    // Ending with a newline means every line is complete, so the loop below always finds a
    // terminator.
    ASSERT_TRUE(Text.empty() || Text.back() == '\n');
    const std::regex Line(R"(\[2024\.01\.02-03\.04\.05:006\] LogTests\.cpp\(\d+\): (background \d \d+|slow line))");
    for (size_t Start = 0, End; Start < Text.size(); Start = End + 1)
    {
        End = Text.find('\n', Start);
        // Each line must be a whole background or slow line: a cut or merged line fails the
        // pattern.
        ASSERT_TRUE(std::regex_match(Text.substr(Start, End - Start), Line)) << Text.substr(Start, End - Start);
    }
}

namespace
{
    class RetentionTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // The members are built before SetUp runs, so here the clock and random source are
            // joined to the logger and its lines are collected.
            Logger->SetSources(&Random, &Clock);
            Logger->AddOutput(Lines.Output());
        }

        // Creates a file in the temp folder whose last write lies Age ticks before now.
        std::string Make(const std::string& Name, uint64_t Age)
        {
            const std::string Path = Temp.File(Name);
            VyraTest::WriteFileText(Path, Name);
            // The last write is the clock's value minus Age, so ages are measured from the same
            // fixed instant the rules use.
            VyraTest::SetLastWriteTicks(Path, Clock.Value - Age);
            return Path;
        }

        std::set<std::string> Remaining()
        {
            std::set<std::string> Names;
            Fs->ForEachEntry(Temp.Path(), [&](const std::string& Path, const FFileInfo&) {
                  // Keeps the name after the temp path and its separator.
                  Names.insert(Path.substr(Temp.Path().size() + 1));
                  return true;
              }).MarkChecked();
            return Names;
        }

        std::set<std::string> DeletedLines() const
        {
            std::set<std::string> Out;
            for (const std::string& Line : Lines.Lines)
            {
                const size_t At = Line.find("Deleted old log file ");
                // Every collected line must be a deletion line; any other line fails here.
                EXPECT_NE(At, std::string::npos) << Line;
                if (At != std::string::npos)
                    Out.insert(Line.substr(At + 21, Line.size() - At - 22));
            }
            return Out;
        }

        // One day is 864,000,000,000 ticks of 100 ns.
        static constexpr uint64_t Day = TicksPerDay;
        VyraTest::FTempDir Temp;
        std::unique_ptr<IFileSystem> Fs = CreateWindowsFileSystem();
        FFixedClock Clock{TicksOf(2024, 6, 15, 12, 0, 0, 0)};
        FFixedRandom Random{1};
        std::unique_ptr<ILogger> Logger = CreateLogger();
        FCollector Lines;
    };
} // namespace

TEST_F(RetentionTest, HostDeletesOldLogFilesOfAnyName)
{
    const std::string Old = Make("VyraHost-2024.5.1-1.2.3-5.log", 15 * Day);
    const std::string Other = Make("other.LOG", 15 * Day);
    const std::string Boundary = Make("boundary.log", 14 * Day); // exactly 14 days is old
    Make("recent.log", 14 * Day - 10000000);                      // one second younger stays
    Make("old.txt", 30 * Day);
    Make("old.log.bak", 30 * Day);
    // A folder named like a log and old enough must still be left alone.
    ASSERT_TRUE(Fs->CreateDirectories(Temp.File("dir.log")).IsOk());
    VyraTest::SetLastWriteTicks(Temp.File("dir.log"), Clock.Value - 30 * Day);

    // Any name ending in .log, of any case, counts as a host log; .txt and .log.bak names do not.
    RemoveOldHostLogs(*Fs, *Logger, Clock, Temp.Path());

    EXPECT_EQ(Remaining(), (std::set<std::string>{"recent.log", "old.txt", "old.log.bak", "dir.log"}));
    EXPECT_EQ(DeletedLines(), (std::set<std::string>{Old, Other, Boundary}));

    // A missing folder is ignored silently.
    RemoveOldHostLogs(*Fs, *Logger, Clock, Temp.File("missing"));
    // Still only the three lines of the first pass.
    EXPECT_EQ(Lines.Lines.size(), 3u);
}

TEST_F(RetentionTest, UpdaterKeepsTenRecentLogsAndNeverTouchesOtherNames)
{
    // The extension may differ in case, since TandUpdater.LOG is removed, but the TandUpdater
    // prefix must match exactly.
    const std::string OldUpper = Make("TandUpdater.LOG", 15 * Day);
    Make("other.log", 15 * Day);
    Make("tandupdater-lower.log", 15 * Day); // the name compares with case
    Make("TandUpdater-notes.txt", 15 * Day);
    std::vector<std::string> Recent;
    for (int I = 0; I < 12; ++I) // ages 1..12 hours; service and command-line logs alike
        Recent.push_back(Make((I % 2 ? "TandUpdaterService-" : "TandUpdater-") + std::to_string(I) + ".log",
                              static_cast<uint64_t>(I + 1) * (Day / 24)));

    // Thirteen files match. The ten newest, 1 to 10 hours old, stay; the 11- and 12-hour ones and
    // the 15-day one go.
    RemoveOldUpdaterLogs(*Fs, *Logger, Clock, Temp.Path());

    std::set<std::string> Expected = {"other.log", "tandupdater-lower.log", "TandUpdater-notes.txt"};
    // Recent[0] to Recent[9] are the ten youngest.
    for (int I = 0; I < 10; ++I)
        Expected.insert(Recent[static_cast<size_t>(I)].substr(Temp.Path().size() + 1));
    EXPECT_EQ(Remaining(), Expected);
    EXPECT_EQ(DeletedLines(), (std::set<std::string>{OldUpper, Recent[10], Recent[11]}));
}

TEST_F(RetentionTest, UpdaterSkipsFilesItCannotDelete)
{
    std::vector<std::string> Recent;
    for (int I = 0; I < 12; ++I)
        Recent.push_back(Make("TandUpdater-" + std::to_string(I) + ".log", static_cast<uint64_t>(I + 1) * (Day / 24)));
    // The oldest file is held open without delete sharing: the walk moves on to the next newer one.
    HANDLE Held = CreateFileW(Utf8ToUtf16(Recent[11]).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(Held, INVALID_HANDLE_VALUE);

    RemoveOldUpdaterLogs(*Fs, *Logger, Clock, Temp.Path());
    CloseHandle(Held);

    if (VyraTest::FileExists(Recent[11]))
    {
        // With the oldest file kept, the next two oldest go instead. The ten left include the held
        // one.
        EXPECT_EQ(DeletedLines(), (std::set<std::string>{Recent[10], Recent[9]}));
        EXPECT_EQ(Remaining().size(), 10u);
    }
    else
    {
        // Where the delete succeeded despite the open handle, the expected sets do not apply, so
        // the test is skipped.
        GTEST_SKIP() << "the system deleted a file that was open without delete sharing";
    }
}
