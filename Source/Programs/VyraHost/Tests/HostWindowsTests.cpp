// Pieces of the host that touch the system but not the service manager: the service access-list merge,
// the environment values and the log file's closing.
#include <gtest/gtest.h>

#include <windows.h>

#include <sddl.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "HostLogFile.h"
#include "HostTestSupport.h"
#include "VyraCommon/UTF.h"
#include "Windows/WinEnvironment.h"
#include "Windows/WinServiceOperations.h"

using VyraHostTest::FCapturedLog;

namespace
{
    // One access entry, reduced to the fields the tests compare. The defaulted == lets std::find
    // match a whole entry.
    struct FAce
    {
        BYTE Type;
        BYTE Flags;
        DWORD Mask;
        std::string Sid;
        bool operator==(const FAce&) const = default;
    };

    // Reads each entry of Acl in order and turns its SID into "S-1-..." text. A null Acl gives an
    // empty list.
    std::vector<FAce> ReadAces(PACL Acl)
    {
        std::vector<FAce> Out;
        for (DWORD I = 0; Acl && I < Acl->AceCount; ++I)
        {
            void* Raw = nullptr;
            EXPECT_TRUE(GetAce(Acl, I, &Raw));
            const auto* Header = static_cast<ACE_HEADER*>(Raw);
            // Allowed and denied entries share their layout.
            const auto* Allowed = static_cast<ACCESS_ALLOWED_ACE*>(Raw);
            wchar_t* SidText = nullptr;
            // SidStart is the first DWORD of the SID stored inside the entry, so its address is
            // the SID itself.
            ConvertSidToStringSidW(const_cast<DWORD*>(&Allowed->SidStart), &SidText);
            const int Len = WideCharToMultiByte(CP_UTF8, 0, SidText, -1, nullptr, 0, nullptr, nullptr);
            // Len includes the terminating NUL, so Len - 1 characters are kept.
            std::string Sid(static_cast<size_t>(Len > 0 ? Len - 1 : 0), '\0');
            WideCharToMultiByte(CP_UTF8, 0, SidText, -1, Sid.data(), Len, nullptr, nullptr);
            LocalFree(SidText);
            Out.push_back({Header->AceType, Header->AceFlags, Allowed->Mask, Sid});
        }
        return Out;
    }
} // namespace

// Each case parses an SDDL list, merges it, and checks equal counts plus the presence of each
// wanted entry, so entry order is not checked. 0x20070 is READ_CONTROL with the start, stop and
// pause-continue service rights. S-1-1-0 is Everyone (WD).
TEST(ServiceAccessList, EveryoneGetsStartStopPauseAndReadControlMergedIntoTheList)
{
    constexpr BYTE Allow = ACCESS_ALLOWED_ACE_TYPE;
    constexpr BYTE Deny = ACCESS_DENIED_ACE_TYPE;
    struct FCase
    {
        const wchar_t* Sddl;
        std::vector<FAce> Expected;
    };
    const FCase Cases[] = {
        // What Wine's service manager gives: an empty list.
        {L"D:", {{Allow, 0, 0x20070, "S-1-1-0"}}},
        // Entries of others stay; an earlier Everyone entry is replaced, not added to.
        {L"D:(A;;0xF01FF;;;SY)(A;;0x2008D;;;WD)(A;;0xF01FF;;;BA)",
         {{Allow, 0, 0xF01FF, "S-1-5-18"}, {Allow, 0, 0xF01FF, "S-1-5-32-544"}, {Allow, 0, 0x20070, "S-1-1-0"}}},
        // A deny entry of someone else stays in front.
        {L"D:(D;;0x20;;;BG)(A;;0xF01FF;;;SY)",
         {{Deny, 0, 0x20, "S-1-5-32-546"}, {Allow, 0, 0xF01FF, "S-1-5-18"}, {Allow, 0, 0x20070, "S-1-1-0"}}},
    };
    for (const FCase& Case : Cases)
    {
        PSECURITY_DESCRIPTOR Existing = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(Case.Sddl, SDDL_REVISION_1, &Existing, nullptr));
        FCapturedLog Log;
        // Existing is freed before Merged is read, so the merged list has to live in memory of its
        // own.
        FUniqueLocalMem Merged = MergeEveryoneServiceAccess(Log.Logger(), Existing);
        LocalFree(Existing);
        ASSERT_TRUE(Merged) << Log.Text();
        const std::vector<FAce> Aces = ReadAces(static_cast<PACL>(Merged.Get()));
        EXPECT_EQ(Aces.size(), Case.Expected.size());
        for (const FAce& Want : Case.Expected)
            EXPECT_NE(std::find(Aces.begin(), Aces.end(), Want), Aces.end()) << Want.Sid;
        // A merge that succeeds logs no "!!! " line.
        EXPECT_FALSE(Log.Contains("!!! "));
    }
}

TEST(ServiceAccessList, ADescriptorThatIsNotOneFailsWithItsLogLine)
{
    // A self-relative descriptor of the wrong revision is refused by GetSecurityDescriptorDacl.
    BYTE Bogus[64] = {};
    Bogus[0] = 7;
    FCapturedLog Log;
    // Failure shows as an empty result, plus a "!!! " line naming the failed call and its error.
    EXPECT_FALSE(MergeEveryoneServiceAccess(Log.Logger(), Bogus));
    EXPECT_TRUE(Log.Contains("!!! ")) << Log.Text();
    EXPECT_TRUE(Log.Contains("GetSecurityDescriptorDacl failed with error")) << Log.Text();
}

TEST(HostEnvironment, ValuesThatDoNotFitTheRoomAreNotUsed)
{
    const std::wstring Name = L"VyraHostTest_" + std::to_wstring(GetCurrentProcessId());
    struct FCase
    {
        size_t Length; // of the value set; SIZE_MAX leaves the variable unset
        bool bUsed;
    };
    // Lengths 1023 and 1024 bracket the limit: up to 1023 characters are read, and 1024 or more
    // are refused. An unset variable gives no value and no log line.
    const FCase Cases[] = {{SIZE_MAX, false}, {0, true}, {5, true}, {1023, true}, {1024, false}, {5000, false}};
    for (const FCase& Case : Cases)
    {
        FCapturedLog Log;
        std::wstring Value;
        if (Case.Length == SIZE_MAX)
            SetEnvironmentVariableW(Name.c_str(), nullptr);
        else
        {
            // The letters cycle from a to z, so the value has exactly Length characters.
            for (size_t I = 0; I < Case.Length; ++I)
                Value.push_back(static_cast<wchar_t>(L'a' + I % 26));
            SetEnvironmentVariableW(Name.c_str(), Value.c_str());
        }
        const std::optional<std::string> Read = ReadEnvironmentValue(Log.Logger(), Name.c_str());
        EXPECT_EQ(Read.has_value(), Case.bUsed) << Case.Length;
        if (Read)
        {
            EXPECT_EQ(Read->size(), Case.Length);
        }
        // "is ignored" is expected only for a variable that is set but refused.
        EXPECT_EQ(Log.Contains("is ignored"), !Case.bUsed && Case.Length != SIZE_MAX) << Log.Text();
    }
    // Unsets the variable so later tests in this process do not see it.
    SetEnvironmentVariableW(Name.c_str(), nullptr);
}

// Four writers each send 500 lines of 201 bytes, and Close runs about 5 ms after they start. The
// file must hold whole lines only, and nothing written after Close may reach it.
TEST(HostLogFile, LinesRacingTheCloseAreWholeOrDropped)
{
    VyraHostTest::FTempDir Temp;
    const std::unique_ptr<IFileSystem> Fs = CreateWindowsFileSystem();
    FCapturedLog Captured;
    FHostLogFile File(*Fs);
    const FSecureDirectory Folder = FSecureDirectory::Open(Captured.Logger(), Utf8ToUtf16(Temp.Path()), {L"Logs"});
    ASSERT_TRUE(Folder.Valid()) << Captured.Text();
    const std::string Path = Temp.File("Logs\\VyraHost-test.log");
    ASSERT_TRUE(File.Open(Folder, "VyraHost-test.log"));
    EXPECT_EQ(File.Path(), Path);
    EXPECT_FALSE(FHostLogFile(*Fs).Open(Folder, "VyraHost-test.log")); // created new: an existing file is not reused
    // The output function stays callable after Close. The final "after close" write checks that it
    // is then dropped.
    const ILogger::FOutput Output = File.MakeOutput();

    const std::string Line(200, 'L');
    std::atomic<bool> bGo{false};
    std::vector<std::thread> Writers;
    for (int T = 0; T < 4; ++T)
        Writers.emplace_back([&] {
            // Each writer spins until bGo, so all four start together and overlap the close.
            while (!bGo)
                std::this_thread::yield();
            for (int I = 0; I < 500; ++I)
                Output(Line + "\n");
        });
    bGo = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    File.Close();
    for (std::thread& W : Writers)
        W.join();
    Output("after close\n");

    const std::string Text = VyraHostTest::ReadWholeFile(Path);
    // The size must be a multiple of 201, and each 201-byte block must equal a full line. A torn
    // or interleaved line fails at its offset.
    EXPECT_EQ(Text.size() % (Line.size() + 1), 0u);
    EXPECT_EQ(Text.find("after close"), std::string::npos);
    for (size_t Pos = 0; Pos < Text.size(); Pos += Line.size() + 1)
        ASSERT_EQ(Text.compare(Pos, Line.size() + 1, Line + "\n"), 0) << Pos;
}

namespace
{
    // Holds what RecordChange saw. Actions accumulate across calls as (type, delay in ms) pairs.
    struct FRecordedChange
    {
        int Calls = 0;
        DWORD Level = 0;
        DWORD ResetPeriod = 0;
        std::vector<std::pair<int, DWORD>> Actions;
    };
    // This is global because the seam is a plain function pointer with no context. It is reset
    // before each use.
    FRecordedChange GRecorded;

    // Stands in for the service-config change call: it counts calls and copies the failure-actions
    // structure it is handed.
    BOOL RecordChange(SC_HANDLE, DWORD Level, void* Info)
    {
        ++GRecorded.Calls;
        GRecorded.Level = Level;
        const auto* Failure = static_cast<const SERVICE_FAILURE_ACTIONSW*>(Info);
        GRecorded.ResetPeriod = Failure->dwResetPeriod;
        for (DWORD I = 0; I < Failure->cActions; ++I)
            GRecorded.Actions.emplace_back(static_cast<int>(Failure->lpsaActions[I].Type), Failure->lpsaActions[I].Delay);
        return TRUE;
    }

    // Fails the way a denied call does. ERROR_ACCESS_DENIED is error 5, which the log check
    // expects.
    BOOL RefuseChange(SC_HANDLE, DWORD, void*)
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
} // namespace

// install keeps restart actions for a host that dies without reporting "stopped". Wine's service manager
// stores no failure actions, so what install hands it is checked through the seam.
TEST(ServiceRecovery, InstallAsksForThreeRestartsResetAfterADay)
{
    FCapturedLog Log;
    GRecorded = {};
    // A null service handle is enough here, because RecordChange never uses it.
    SetRecoveryActions(Log.Logger(), nullptr, &RecordChange);
    EXPECT_EQ(GRecorded.Calls, 1);
    EXPECT_EQ(GRecorded.Level, static_cast<DWORD>(SERVICE_CONFIG_FAILURE_ACTIONS));
    // 86400 seconds is one day. The delays of 5000, 10000 and 60000 ms match the 5, 10 and 60
    // seconds in the log line.
    EXPECT_EQ(GRecorded.ResetPeriod, 86400u);
    EXPECT_EQ(GRecorded.Actions, (std::vector<std::pair<int, DWORD>>{
                                     {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 10000}, {SC_ACTION_RESTART, 60000}}));
    EXPECT_TRUE(Log.Contains("Service recovery actions set: restart after 5, 10 and 60 seconds")) << Log.Text();

    FCapturedLog Refused;
    SetRecoveryActions(Refused.Logger(), nullptr, &RefuseChange);
    EXPECT_TRUE(Refused.Contains("!!! ")) << Refused.Text();
    EXPECT_TRUE(Refused.Contains("failed to set the recovery actions with error 5")) << Refused.Text();
}
