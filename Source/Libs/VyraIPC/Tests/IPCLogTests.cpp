/*
 * Tests the helpers in VyraIPC::Log. Composed lines must match exact text, and narrow text must
 * widen byte for byte. Nothing may be allocated while no hook is set, and a hook only sees lines
 * logged while it is installed. Win32 error codes must map to EIPCError values. Lines reach a
 * file-level vector through Collect; the fixture clears it before each test and removes the hook
 * after.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IPCLog.h"

#include "CountingAllocator.h"

namespace
{
    // Filled only through Collect. SetUp clears it, so each fixture test starts with no lines.
    std::vector<std::wstring> GLines;
    void Collect(const wchar_t* Line) { GLines.emplace_back(Line); }

    class IPCLogTest : public ::testing::Test
    {
    protected:
        void SetUp() override { GLines.clear(); }
        void TearDown() override { FVyraIPCLogging::SetLoggingFunction(nullptr); }
    };

    // A name long enough that any string holding it must allocate.
    const std::string GLongName(300, 'N');
} // namespace

TEST_F(IPCLogTest, ComposedLinesMatchTheExactText)
{
    FVyraIPCLogging::SetLoggingFunction(&Collect);

    // A trailing argument is appended as " Channel Name: " followed by its text, as the first
    // expected line shows.
    VyraIPC::Log::OsError(164, " FWindowsSharedMemoryPolicy CreateMutexA ErrorCode: ", 183, "Global\\Chan_1_Mtx");
    VyraIPC::Log::OsError(109, " FWindowsSharedMemoryPolicy MapViewOfFile ErrorCode: ", 8);
    VyraIPC::Log::OsNote(174, " FWindowsSecurityAttributes GetTokenInformation to get size was expected to return false");
    VyraIPC::Log::Line("Channel create failed: ", "Chan", " Error: ", EIPCError::MutexCollision);
    // An empty channel name still adds the " Channel Name: " suffix, and the largest 32-bit code
    // prints as 4294967295, not as a negative number.
    VyraIPC::Log::OsError(41, " FWindowsSharedMemoryPolicy OpenFileMappingA ErrorCode: ", 4294967295u, "");

    const std::vector<std::wstring> Expected = {
        L"Line:164 FWindowsSharedMemoryPolicy CreateMutexA ErrorCode: 183 Channel Name: Global\\Chan_1_Mtx",
        L"Line:109 FWindowsSharedMemoryPolicy MapViewOfFile ErrorCode: 8",
        L"Line:174 FWindowsSecurityAttributes GetTokenInformation to get size was expected to return false",
        L"Channel create failed: Chan Error: MutexCollision",
        L"Line:41 FWindowsSharedMemoryPolicy OpenFileMappingA ErrorCode: 4294967295 Channel Name: ",
    };
    EXPECT_EQ(GLines, Expected);
}

TEST_F(IPCLogTest, NarrowTextIsWidenedByteForByte)
{
    FVyraIPCLogging::SetLoggingFunction(&Collect);
    // High bytes become the code points of the same value, whatever the process code page is.
    VyraIPC::Log::Line("Channel opened : ", "Caf\xE9\xFF");
    ASSERT_EQ(GLines.size(), 1u);
    EXPECT_EQ(GLines[0], std::wstring(L"Channel opened : Caf\u00E9\u00FF"));
}

TEST_F(IPCLogTest, NothingIsComposedWithoutAHook)
{
    FVyraIPCLogging::SetLoggingFunction(nullptr);
    // Measured with no hook installed, so the three calls must not build any string. GLongName is
    // 300 characters, so composing a line around it would allocate and show up here.
    const std::size_t Before = VyraTest::AllocationCount();
    VyraIPC::Log::OsError(66, " FWindowsSharedMemoryPolicy CreateFileMappingA ErrorCode: ", 5, GLongName.c_str());
    VyraIPC::Log::OsNote(174, " FWindowsSecurityAttributes GetTokenInformation to get size was expected to return false");
    VyraIPC::Log::Line("Channel open failed: ", GLongName.c_str(), " Error: ", EIPCError::MutexNotFound);
    EXPECT_EQ(VyraTest::AllocationCount(), Before);

    // The counter does see a composed line, so the equality above means something.
    FVyraIPCLogging::SetLoggingFunction(&Collect);
    // Reserving first means the push into GLines does not allocate during the measured call. The
    // increase checked below must then come from composing the line.
    GLines.reserve(4);
    const std::size_t BeforeComposed = VyraTest::AllocationCount();
    VyraIPC::Log::OsError(66, " FWindowsSharedMemoryPolicy CreateFileMappingA ErrorCode: ", 5, GLongName.c_str());
    EXPECT_GT(VyraTest::AllocationCount(), BeforeComposed);
    ASSERT_EQ(GLines.size(), 1u);
}

TEST_F(IPCLogTest, AHookSetLaterSeesOnlyLaterLines)
{
    // Logged before this test installs a hook, so it must not reach GLines. The single expected
    // line shows nothing earlier is replayed when a hook is set.
    VyraIPC::Log::Line("Channel created: ", "Early");
    FVyraIPCLogging::SetLoggingFunction(&Collect);
    VyraIPC::Log::Line("Channel created: ", "Late");
    FVyraIPCLogging::SetLoggingFunction(nullptr);
    VyraIPC::Log::Line("Channel created: ", "AfterOff");
    ASSERT_EQ(GLines.size(), 1u);
    EXPECT_EQ(GLines[0], L"Channel created: Late");
}

TEST(IPCLogMapping, Win32CodesMapToErrors)
{
    struct FCase
    {
        std::uint32_t Code;
        EIPCError Expected;
    };
    // Only 2, 5, 123 and 183 have errors of their own. Every other code checked here, 0 included,
    // must map to Unknown.
    const FCase Cases[] = {
        {2, EIPCError::MutexNotFound},  {5, EIPCError::AccessDenied}, {123, EIPCError::NameInvalid},
        {183, EIPCError::MutexCollision}, {0, EIPCError::Unknown},    {3, EIPCError::Unknown},
        {87, EIPCError::Unknown},       {258, EIPCError::Unknown},
    };
    for (const FCase& Case : Cases)
    {
        EXPECT_EQ(VyraIPC::Log::FromWin32(Case.Code), Case.Expected) << Case.Code;
    }
}
