/*
 * Google Test cases for the user helper's application layer: exit-code packing, mode names, the
 * ticker, the built-in self-test suites, the application's lifecycle, executable-path handling and
 * GUID formatting. Application tests use the WithLog fixture, which resets logging and opens a
 * fresh log file in a scratch folder, so each test reads back only the lines it wrote. MakeApp
 * builds the program's FWinApplication over an FNoPathPlatform, whose default 600-character path
 * does not fit, so construction takes the branch that skips registration, and console requests are
 * counted instead of performed. Some tests change process-wide state (a registry key, the IPC
 * logging function, the library's output devices) and put it back before they end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Application/Application.h"
#include "Application/Log.h"
#include "Application/LogInternal.h"
#include "Test/TestSuite.h"
#include "VyraKV4/VyraKV4Binding.h"
#include "VyraIPC/IPCError.h"

#include "TestSupport.h"

using namespace UserHelperTest;

namespace
{
    // The log goes to a scratch folder for the test, so its lines can be read back.
    class WithLog : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Reset first so that the log opened next is the only one this test writes to.
            LogTesting::Reset();
            OpenLogFileIn(Dir.Path.wstring());
        }
        void TearDown() override { LogTesting::Reset(); }
        // Reads the whole current log file; tests pair it with Contains and match full lines,
        // trailing newline included.
        std::string LogText() const { return ReadBytes(GetLogFilePath()); }

        FScratchDir Dir;
    };

    // A platform whose program lies at a path of PathLength characters: the module-name call behaves as
    // Windows' does, cutting the path to the buffer and returning the buffer's size when it does not fit.
    class FNoPathPlatform : public FWinPlatform
    {
    public:
        std::size_t PathLength = 600;
        std::uint32_t ReadModuleFileName(wchar_t* Buffer, std::uint32_t Capacity) override
        {
            // "C:\" plus PathLength-3 letters gives a path of exactly PathLength characters;
            // PathLength below 3 would make the subtraction wrap.
            std::wstring Path = L"C:\\" + std::wstring(PathLength - 3, L'd');
            const std::size_t Copied = std::min<std::size_t>(Path.size(), Capacity);
            std::copy_n(Path.begin(), Copied, Buffer);
            // If the path fits with room left, it is terminated and its length returned. If it
            // fills the buffer, the last character becomes the terminator and Capacity is
            // returned, which is Windows' sign of truncation. For example, Capacity 260 and
            // PathLength 600 copy 260 characters and return 260.
            if (Copied < Capacity)
                Buffer[Copied] = L'\0';
            else
                Buffer[Capacity - 1] = L'\0';
            return static_cast<std::uint32_t>(Copied);
        }
        bool CreateConsole() override
        {
            ++ConsoleRequests;
            // Reports failure so no console really opens; the counter only records that
            // construction asked for one.
            return false;
        }
        int ConsoleRequests = 0;
    };

    std::unique_ptr<FApplication> MakeApp(const std::wstring& CommandLine, EAppMode Mode,
                                          FNoPathPlatform** OutPlatform = nullptr)
    {
        FApplicationParams Params;
        Params.CommandLine = CommandLine;
        Params.Mode = Mode;
        // The raw pointer is taken before the unique_ptr is moved into Params, because after the
        // move Platform is empty.
        auto Platform = std::make_unique<FNoPathPlatform>();
        if (OutPlatform)
            *OutPlatform = Platform.get();
        Params.Platform = std::move(Platform);
        // The program's own application class, so that what it adds to the base (teardown) is tested too.
        return std::make_unique<FWinApplication>(std::move(Params));
    }
} // namespace

using ExitCodeTest = WithLog;

TEST_F(ExitCodeTest, FieldsAreReducedAsUnsignedNumbers)
{
    struct FCase
    {
        std::int64_t Kind, Source, Reason, Detail;
        std::uint32_t Expected;
        bool bInvalidDetail;
    };
    // Expected values show the packing: Kind in the top 4 bits, Source in the next 4, Reason in 8
    // and Detail in the low 16. Each value is masked, so -1 as Detail gives 0xFFFF, -1 as Source
    // gives 0xF, and Reason 300 gives 300 & 0xFF = 0x2C. A Detail of 0xFFFF or more is logged as
    // invalid; 0x12345 keeps 0x2345.
    const FCase Cases[] = {
        {2, 1, 5, 0x12345, 0x21052345, true},
        {2, 0, 3, 7, 0x20030007, false},
        {2, 3, 0, 0, 0x23000000, false},
        {2, 1, 2, 0xFFFF, 0x2102FFFF, true},
        {2, 4, 1, 17, 0x24010011, false},
        // Negative values stay inside their own field.
        {2, 0, 0, -1, 0x2000FFFF, true},
        {2, 1, 0, -2, 0x2100FFFE, true},
        {2, 3, -1, 0, 0x23FF0000, false},
        {2, -1, 0, 0, 0x2F000000, false},
        {2, 0, 300, 0, 0x202C0000, false},
    };
    for (const FCase& Case : Cases)
    {
        // Each case gets its own log file, so a warning found below can only come from this case.
        LogTesting::Reset();
        FScratchDir CaseDir;
        OpenLogFileIn(CaseDir.Path.wstring());
        EXPECT_EQ(ExitCode::Error(Case.Kind, Case.Source, Case.Reason, Case.Detail).Get(), Case.Expected)
            << std::hex << Case.Expected;
        EXPECT_EQ(Contains(ReadBytes(GetLogFilePath()),
                           "ExitCode::Error received an invalid ErrorDetail. Needs to be less than 0xFFFF.\n"),
                  Case.bInvalidDetail)
            << std::hex << Case.Expected;
        LogTesting::Reset();
    }
    EXPECT_EQ(ExitCode::Success.Get(), 0u);
    EXPECT_EQ(ExitCode::Restart.Get(), 3u);
}

TEST(AppMode, TextForms)
{
    // Every value from 8 up, including the largest uint32, maps to the same InvalidOrMax text.
    const std::pair<std::uint32_t, const wchar_t*> Cases[] = {
        {0, L"Default"}, {1, L"Setup"},    {2, L"Transient"},      {3, L"Forward"},       {4, L"Singleton"},
        {5, L"Teardown"}, {6, L"Restart"}, {7, L"AnalyticsProxy"}, {8, L"InvalidOrMax"}, {0xFFFFFFFF, L"InvalidOrMax"},
    };
    for (const auto& [Value, Name] : Cases)
        EXPECT_STREQ(LexToString(static_cast<EAppMode>(Value)), Name);
}

TEST(Ticker, CallsDueEntriesInOrderOfRegistration)
{
    FTicker Ticker;
    std::vector<int> Calls;
    const std::uint64_t First = Ticker.AddTicker([&](float) { Calls.push_back(1); return true; }, 0);
    const std::uint64_t Second = Ticker.AddTicker([&](float) { Calls.push_back(2); return true; }, 0);
    const std::uint64_t Third = Ticker.AddTicker([&](float) { Calls.push_back(3); return false; }, 0);
    // Handles are nonzero and grow with registration order.
    EXPECT_NE(First, 0u);
    EXPECT_LT(First, Second);
    EXPECT_LT(Second, Third);

    Ticker.Tick(0.032f);
    Ticker.Tick(0.032f);
    // The third entry returns false, so it is removed after its first call; the second tick runs
    // only 1 and 2, leaving two entries.
    EXPECT_EQ(Calls, (std::vector<int>{1, 2, 3, 1, 2})) << "an entry that returns false is called once";
    EXPECT_EQ(Ticker.Num(), 2u);
}

TEST(Ticker, IntervalsAccumulateDeltasAndReportTheTimeSinceTheLastCall)
{
    FTicker Ticker;
    std::vector<float> Deltas;
    // The tick before registration must not count toward the new entry. Trace: 0.2 + 0.2 = 0.4 is
    // not over 0.5; another 0.2 makes 0.6, so it fires with 0.6 and restarts; 0.5 is not over 0.5;
    // adding 0.1 gives 0.6 again.
    Ticker.Tick(1.0f);
    Ticker.AddTicker([&](float Delta) { Deltas.push_back(Delta); return true; }, 0.5f);
    Ticker.Tick(0.2f);
    Ticker.Tick(0.2f);
    EXPECT_TRUE(Deltas.empty()) << "0.4 s is not more than 0.5 s";
    Ticker.Tick(0.2f);
    ASSERT_EQ(Deltas.size(), 1u);
    EXPECT_NEAR(Deltas[0], 0.6f, 1e-4);
    Ticker.Tick(0.5f);
    EXPECT_EQ(Deltas.size(), 1u) << "exactly the interval is not yet due";
    Ticker.Tick(0.1f);
    ASSERT_EQ(Deltas.size(), 2u);
    EXPECT_NEAR(Deltas[1], 0.6f, 1e-4);
}

TEST(Ticker, EntryAddedDuringATickWaitsForALaterTick)
{
    FTicker Ticker;
    std::vector<float> Added;
    bool bAdded = false;
    // The first tick registers a 0.5 s entry from inside a callback. It is not run in that tick,
    // and the 0.3 s of that tick is not counted: the second tick brings it to 0.3 and the third to
    // 0.6, when it fires.
    Ticker.AddTicker(
        [&](float) {
            if (!bAdded)
            {
                bAdded = true;
                Ticker.AddTicker([&](float Delta) { Added.push_back(Delta); return true; }, 0.5f);
            }
            return true;
        },
        0);
    Ticker.Tick(0.3f);
    Ticker.Tick(0.3f);
    EXPECT_TRUE(Added.empty());
    Ticker.Tick(0.3f);
    ASSERT_EQ(Added.size(), 1u);
    EXPECT_NEAR(Added[0], 0.6f, 1e-4) << "the time since it was added";
}

TEST(Ticker, RemovalInsideACallbackNeitherCrashesNorSkipsNorRepeats)
{
    struct FCase
    {
        const char* Name;
        int Remover;       // which entry removes
        int Removed;       // which entry it removes
        std::vector<int> Expected; // calls over two ticks
    };
    // Removing an entry not yet reached in the tick means it is never called. Removing an earlier
    // entry lets the current tick finish, and the entry is gone on the next. Removing itself still
    // runs the entries after it. Removing the stale handle again on the second tick has no effect.
    const FCase Cases[] = {
        {"a later entry", 1, 2, {0, 1, 3, 0, 1, 3}},
        {"an earlier entry", 2, 0, {0, 1, 2, 3, 1, 2, 3}},
        {"its own entry", 1, 1, {0, 1, 2, 3, 0, 2, 3}},
        {"the next entry after itself", 2, 3, {0, 1, 2, 0, 1, 2}},
    };
    for (const FCase& Case : Cases)
    {
        FTicker Ticker;
        std::vector<int> Calls;
        // Callbacks capture Handles by reference, and every handle is stored before the first
        // tick, so removals always see a valid handle.
        std::uint64_t Handles[4] = {};
        for (int Index = 0; Index < 4; ++Index)
        {
            Handles[Index] = Ticker.AddTicker(
                [&, Index](float) {
                    Calls.push_back(Index);
                    if (Index == Case.Remover)
                        Ticker.RemoveTicker(Handles[Case.Removed]);
                    return true;
                },
                0);
        }
        Ticker.Tick(0.032f);
        Ticker.Tick(0.032f);
        EXPECT_EQ(Calls, Case.Expected) << Case.Name;
    }
}

TEST(SelfTests, BuiltInSuitesPassAgainstTheRealUnits)
{
    std::vector<std::wstring> Messages;
    URIParser Parser;
    // Run returns true and adds no messages when every case in a suite passes.
    EXPECT_TRUE(CreateURIParserTestSuite(Parser)->Run(Messages));
    EXPECT_TRUE(CreateStrFindTestSuite()->Run(Messages));
    EXPECT_TRUE(Messages.empty());
}

TEST(SelfTests, EnsureSuitePassesAgainstTheCoreServicesLibraryAndEachEnsureReachesIt)
{
    // Without the library every ensure returns its condition by itself; with it, the suite proves that
    // each of the four calls reaches its own export and that the library's answers are read.
    const VyraKV4Binding::FLoadStatus Status = VyraKV4Binding::Load();
    // The library must load, or the checks below mean nothing; the path is narrowed one character
    // at a time for the failure message.
    ASSERT_TRUE(Status.bLoaded) << std::string(Status.Path.begin(), Status.Path.end());
    FScratchDir Dir;
    const std::wstring LibraryLog = (Dir.Path / L"VyraKV4.log").wstring();
    // The library's log is pointed into the scratch folder before its output devices start, and it
    // is read only after they are torn down.
    FKVCoreConfig::SetLogFilename(LibraryLog.c_str());
    FKVCoreConfig::SetupOutputDevices();
    std::vector<std::wstring> Messages;
    EXPECT_TRUE(CreateEnsureSpecSuite()->Run(Messages));
    EXPECT_TRUE(Messages.empty());
    FKVCoreConfig::TearDownOutputDevices();
    const std::string Text = ReadBytes(LibraryLog);
    // Each of the four ensure calls must appear exactly once with true and once with false. The
    // search restarts at At + 1, so overlapping matches are counted too.
    for (const char* Function : {"Ensure", "EnsureMsg", "EnsureAlways", "EnsureAlwaysMsg"})
    {
        for (const char* Condition : {"true", "false"})
        {
            const std::string Call = std::string("FKVEnsure::") + Function + "(" + Condition + ", ";
            std::size_t Count = 0;
            for (std::size_t At = Text.find(Call); At != std::string::npos; At = Text.find(Call, At + 1))
                ++Count;
            EXPECT_EQ(Count, 1u) << Call << "\n" << Text;
        }
    }
}

TEST(SelfTests, ParserThatKeepsTheEscapeFailsOnlyTheEncodedCase)
{
    class FUndecodedParser : public URIParser
    {
    public:
        // Keeps the last path segment as written, escapes included, so only the case with encoded
        // characters should produce a different file name.
        bool Parse(const std::wstring& Text, ParsedURI& Result) const override
        {
            // The file name as written in the path, escapes and all.
            URIParser::Parse(Text, Result);
            if (!Result.FileName.empty())
                Result.FileName = Result.Path.substr(Result.Path.rfind(L'/') + 1);
            return true;
        }
    };
    FUndecodedParser Parser;
    std::vector<std::wstring> Messages;
    EXPECT_FALSE(CreateURIParserTestSuite(Parser)->Run(Messages));
    EXPECT_EQ(Messages, (std::vector<std::wstring>{L"URIParser Test - Encoded Characters Test: Failed"}));
}

using ApplicationTest = WithLog;

TEST_F(ApplicationTest, RunReturnsAtOnceWhenExitWasRequestedDuringInitialize)
{
    // Setup mode requests a successful exit while initializing, so Run returns at once and the
    // ticker never runs.
    auto App = MakeApp(L"--setup", EAppMode::Setup);
    int Ticks = 0;
    App->GetTicker().AddTicker([&](float) { ++Ticks; return true; }, 0);
    App->Initialize();
    EXPECT_EQ(App->Run().Get(), 0u);
    EXPECT_EQ(Ticks, 0);
    EXPECT_TRUE(Contains(LogText(), "FApplication::RequestExit - ExitCode: 0x00000000\n"));
}

TEST_F(ApplicationTest, LoopTicksUntilAnExitIsRequestedAndTheLastCodeWins)
{
    auto App = MakeApp(L"", EAppMode::Default);
    int Ticks = 0;
    App->GetTicker().AddTicker(
        [&](float Delta) {
            EXPECT_GT(Delta, 0.0f);
            if (++Ticks == 3)
            {
                // Both requests are made in the same tick; Run returns the later one, Restart (3).
                App->RequestExit(ExitCode(0x21000001));
                App->RequestExit(ExitCode::Restart);
            }
            return true;
        },
        0);
    EXPECT_EQ(App->Run().Get(), 3u);
    EXPECT_EQ(Ticks, 3) << "the loop ends after the tick that asked";
}

TEST_F(ApplicationTest, ModesWithoutAnObjectExitWithSuccessAndTheOthersSayTheyAreMissing)
{
    struct FCase
    {
        EAppMode Mode;
        std::uint32_t Expected;
        const char* Line;
    };
    const FCase Cases[] = {
        {EAppMode::Default, 0, nullptr},
        {EAppMode::Setup, 0, nullptr},
        {EAppMode::Teardown, 0, "Unregistering the VyraH URI Handler.\n"},
        {EAppMode::AnalyticsProxy, 0x24000000,
         "Analytics Proxy Mode: Analytics communication channel is not specified in the command line arguments\n"},
    };
    // A registration for teardown to remove (the scheme's keys are locked for this test program).
    const wchar_t* const ClassKey = L"SOFTWARE\\classes\\com.tand.vyra";
    // The value size covers only the terminator of an empty string. Teardown is listed before
    // AnalyticsProxy, and bTornDown stays true after it, so the key must still be absent for the
    // cases that follow.
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, ClassKey, L"URL Protocol", REG_SZ, L"", sizeof(wchar_t)), ERROR_SUCCESS);
    bool bTornDown = false;
    // The proxy case with no channel exits with 0x24000000, which is Kind 2 and Source 4 under the
    // packing tested above.
    for (const FCase& Case : Cases)
    {
        auto App = MakeApp(L"", Case.Mode);
        App->Initialize();
        HKEY Key = nullptr;
        const bool bRegistered = ::RegOpenKeyExW(HKEY_CURRENT_USER, ClassKey, 0, KEY_READ, &Key) == ERROR_SUCCESS;
        if (Key != nullptr)
            ::RegCloseKey(Key);
        bTornDown = bTornDown || Case.Mode == EAppMode::Teardown;
        EXPECT_EQ(bRegistered, !bTornDown) << LexToString(Case.Mode) << ": only teardown removes it";
        EXPECT_TRUE(App->IsExitRequested());
        EXPECT_EQ(App->GetExitCode().Get(), Case.Expected) << LexToString(Case.Mode);
        if (Case.Line)
        {
            EXPECT_TRUE(Contains(LogText(), Case.Line)) << Case.Line;
        }
    }
    // Clears the IPC layer's logging function so it is not left set for later tests.
    FVyraIPCLogging::SetLoggingFunction(nullptr);
}

TEST_F(ApplicationTest, ConstructionAsksForAConsoleOnlyWithLogAndSkipsRegistrationWithoutAPath)
{
    struct FCase
    {
        const wchar_t* Line;
        int Expected;
    };
    // Matching is case-sensitive and needs two dashes, but it accepts quotes, a later position and
    // a longer word that starts with --log.
    const FCase Cases[] = {{L"--log", 1}, {L"x --logging", 1}, {L"\"--log\"", 1}, {L"--Log", 0}, {L"-log", 0}};
    for (const FCase& Case : Cases)
    {
        FNoPathPlatform* Platform = nullptr;
        auto App = MakeApp(Case.Line, EAppMode::Default, &Platform);
        EXPECT_EQ(Platform->ConsoleRequests, Case.Expected);
    }
    const std::string Text = LogText();
    EXPECT_TRUE(Contains(Text, "--------- Initializing Vyra User Helper ---------\n"));
    EXPECT_TRUE(Contains(Text, "the URI handler and the process location are not registered.\n"));
}

TEST(WinPlatform, AnExecutablePathThatDoesNotFitIsEmptyNotCut)
{
    // Capacity-1 characters still leave room for the terminator. At Capacity and above, the fake
    // returns Capacity, and the platform gives an empty path rather than a cut one.
    const std::pair<std::size_t, bool> Cases[] = {{20, true}, {FWinPlatform::ExecutablePathCapacity - 1, true},
                                                  {FWinPlatform::ExecutablePathCapacity, false},
                                                  {FWinPlatform::ExecutablePathCapacity + 1, false}, {4000, false}};
    for (const auto& [Length, bFits] : Cases)
    {
        FNoPathPlatform Platform;
        Platform.PathLength = Length;
        const std::wstring Path = Platform.GetExecutablePath();
        EXPECT_EQ(Path.size(), bFits ? Length : 0u) << Length;
    }
}

TEST_F(ApplicationTest, CloseMutexCallsTheCallbackOnlyWhenSet)
{
    auto App = MakeApp(L"", EAppMode::Default);
    // With no callback set, CloseMutex does nothing; once a callback is set, each call runs it.
    App->CloseMutex();
    int Calls = 0;
    App->SetCloseMutexCallback([&] { ++Calls; });
    App->CloseMutex();
    App->CloseMutex();
    EXPECT_EQ(Calls, 2);
}

TEST_F(ApplicationTest, RunTestsReportsTheSelfTestOutcome)
{
    // With --runTests, Initialize runs the self tests; an exit code of 0 and no "Failed" lines
    // mean every suite passed.
    auto App = MakeApp(L"--runTests --singleton", EAppMode::Singleton);
    App->Initialize();
    FVyraIPCLogging::SetLoggingFunction(nullptr);
    EXPECT_EQ(App->GetExitCode().Get(), 0u);
    EXPECT_FALSE(Contains(LogText(), "Not available")) << "no mode object with runTests";
    EXPECT_FALSE(Contains(LogText(), "Failed"));
}

TEST(SystemInfo, GuidBytesReadLikeTheGuidText)
{
    // StringFromGUID2 gives the reference text; converting to bytes and formatting must reproduce
    // it exactly, including Data1-Data3 and the last eight bytes.
    const GUID Guid = {0x01234567, 0x89AB, 0xCDEF, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xFF}};
    wchar_t Text[40] = {};
    ASSERT_GT(::StringFromGUID2(Guid, Text, 40), 0);
    EXPECT_EQ(FormatGuid(GuidToBytes(Guid), 3), Text);

    FSystemInfo Info;
    const FGuidBytes First = Info.NewGuid();
    // New GUIDs are never all zero and differ between calls; the temp directory is non-empty and
    // the same on each call.
    EXPECT_NE(First, FGuidBytes{});
    EXPECT_NE(First, Info.NewGuid());
    EXPECT_EQ(Info.GetPlatformName(), L"Windows");
    EXPECT_FALSE(Info.GetTempDirectory().empty());
    EXPECT_EQ(Info.GetTempDirectory(), Info.GetTempDirectory());
}
