// The checked data folder of the service programs: levels opened and checked through handles, files reached
// only relative to the checked folder. Wine keeps no folder owners of other users and makes no junctions, so
// the owner and link checks are also driven through the facts seam.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "VyraCommon/Log.h"
#include "VyraCommon/UTF.h"
#include "VyraCommon/Windows/SecureDirectory.h"

namespace
{
    // Gathers a logger with a fixed clock and a seeded random source, and collects every logged
    // line in Text so tests can search the log.
    struct FLogRig
    {
        VyraTest::FFixedClock Clock{VyraTest::TicksOf(2026, 3, 1, 12, 0, 0, 0)};
        VyraTest::FFixedRandom Random{7};
        std::unique_ptr<ILogger> Logger = CreateLogger();
        std::string Text;
        FLogRig()
        {
            Logger->SetSources(&Random, &Clock);
            // The output lambda captures this, so the rig must stay where it was constructed and
            // must not be copied or moved.
            Logger->AddOutput([this](std::string_view Line) { Text.append(Line); });
        }
    };

    // Converts UTF-8 test paths to the UTF-16 the directory API takes.
    std::wstring W(const std::string& Text) { return Utf8ToUtf16(Text); }
} // namespace

TEST(SecureDirectory, OwnerAndLinkRules)
{
    // The SID handed in as the process's own user, so folders it owns are accepted.
    const std::string Me = "S-1-5-21-1-2-3-1000";
    struct FCase
    {
        uint32_t Attributes;
        const char* Owner;
        const char* Refusal; // a part of it; empty: accepted
    };
    // SYSTEM (S-1-5-18), Administrators (S-1-5-32-544) and the given user are accepted; another
    // user, Users, an unreadable owner, a reparse point or a non-directory is refused.
    const FCase Cases[] = {
        {FILE_ATTRIBUTE_DIRECTORY, "S-1-5-18", ""},
        {FILE_ATTRIBUTE_DIRECTORY, "S-1-5-32-544", ""},
        {FILE_ATTRIBUTE_DIRECTORY, "S-1-5-21-1-2-3-1000", ""},
        {FILE_ATTRIBUTE_DIRECTORY, "S-1-5-21-1-2-3-1001", "owned by S-1-5-21-1-2-3-1001"}, // another user made it
        {FILE_ATTRIBUTE_DIRECTORY, "S-1-5-32-545", "owned by S-1-5-32-545"},               // Users
        {FILE_ATTRIBUTE_DIRECTORY, "", "owner could not be read"},
        {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, "S-1-5-18", "reparse point"},
        {FILE_ATTRIBUTE_NORMAL, "S-1-5-18", "not a directory"},
    };
    for (const FCase& Case : Cases)
    {
        // An empty string means accepted; otherwise it is the refusal reason, and rows match on a
        // part of it.
        const std::string Refusal = CheckDirectoryFacts({Case.Attributes, Case.Owner}, Me);
        if (*Case.Refusal == '\0')
            EXPECT_EQ(Refusal, "") << Case.Owner;
        else
            EXPECT_NE(Refusal.find(Case.Refusal), std::string::npos) << Case.Owner << ": " << Refusal;
    }
    // Without a known user of its own, only SYSTEM and Administrators are trusted.
    EXPECT_NE(CheckDirectoryFacts({FILE_ATTRIBUTE_DIRECTORY, Me}, ""), "");
    // The process must resolve its own SID, since the check above refuses a user-owned folder
    // without it.
    EXPECT_FALSE(ProcessUserSid().empty());
}

TEST(SecureDirectory, CreatesTheLevelsAndReachesFilesOnlyInsideThem)
{
    VyraTest::FTempDir Temp;
    FLogRig Log;
    FSecureDirectoryOptions Options;
    // HardenedFolderSddl becomes the security descriptor of each level that Open creates.
    Options.CreateSddl = HardenedFolderSddl;
    // The levels are opened one below another under the base and created when missing, giving
    // Temp\Tand\Vyra\Logs.
    const FSecureDirectory Dir = FSecureDirectory::Open(*Log.Logger, W(Temp.Path()), {L"Tand", L"Vyra", L"Logs"}, Options);
    ASSERT_TRUE(Dir.Valid()) << Log.Text;
    EXPECT_EQ(Utf16ToUtf8(Dir.Path()), Temp.Path() + "\\Tand\\Vyra\\Logs");

    uint32_t Error = 0;
    {
        // OpenFile takes a bare name relative to the checked folder and reports a Windows error
        // code through Error when it fails.
        FUniqueFileHandle File = Dir.OpenFile(L"a.log", GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, Error);
        ASSERT_TRUE(File.Valid()) << Error;
        DWORD Written = 0;
        ASSERT_TRUE(WriteFile(File.Get(), "abc", 3, &Written, nullptr));
    }
    EXPECT_EQ(VyraTest::ReadWholeFile(Temp.File("Tand\\Vyra\\Logs\\a.log")), "abc");
    // CREATE_NEW on an existing file fails, and its ERROR_FILE_EXISTS is passed through.
    EXPECT_FALSE(Dir.OpenFile(L"a.log", GENERIC_WRITE, 0, CREATE_NEW, Error).Valid()); // exists
    EXPECT_EQ(Error, static_cast<uint32_t>(ERROR_FILE_EXISTS));

    // Only a name in this folder: no way out of it.
    for (const wchar_t* Name : {L"..\\a.log", L"..", L".", L"x\\a.log", L"x/a.log", L"C:a.log", L""})
    {
        // Parent references, the folder itself, subpaths with either slash, a drive-relative name
        // and an empty name are all refused with ERROR_INVALID_NAME.
        EXPECT_FALSE(Dir.OpenFile(Name, GENERIC_WRITE, 0, OPEN_ALWAYS, Error).Valid()) << Utf16ToUtf8(Name);
        EXPECT_EQ(Error, static_cast<uint32_t>(ERROR_INVALID_NAME));
        EXPECT_FALSE(Dir.DeleteFile(Name, Error)) << Utf16ToUtf8(Name);
    }
    // The "..\\a.log" attempt with OPEN_ALWAYS created nothing in the parent.
    EXPECT_FALSE(VyraTest::FileExists(Temp.File("Tand\\Vyra\\a.log")));

    std::vector<FSecureDirectory::FEntry> Entries;
    // List reports the name and size of each entry; only the single file written is present.
    ASSERT_TRUE(Dir.List(Entries, Error)) << Error;
    ASSERT_EQ(Entries.size(), 1u);
    EXPECT_EQ(Entries[0].Name, L"a.log");
    EXPECT_EQ(Entries[0].Size, 3u);
    EXPECT_TRUE(Dir.DeleteFile(L"a.log", Error)) << Error;
    EXPECT_FALSE(VyraTest::FileExists(Temp.File("Tand\\Vyra\\Logs\\a.log")));

    // Opened again without creating: the same folder.
    EXPECT_TRUE(FSecureDirectory::Open(*Log.Logger, W(Temp.Path()), {L"Tand", L"Vyra", L"Logs"}, {false}).Valid());
    // With creation off, a missing level makes Open fail, and the next line shows nothing was
    // created.
    EXPECT_FALSE(FSecureDirectory::Open(*Log.Logger, W(Temp.Path()), {L"Tand", L"Other"}, {false}).Valid());
    EXPECT_FALSE(VyraTest::FileExists(Temp.File("Tand\\Other")));
}

TEST(SecureDirectory, AFileWithASecondNameIsNotWrittenThrough)
{
    VyraTest::FTempDir Temp;
    FLogRig Log;
    const FSecureDirectory Dir = FSecureDirectory::Open(*Log.Logger, W(Temp.Path()), {L"Logs"});
    ASSERT_TRUE(Dir.Valid()) << Log.Text;
    VyraTest::WriteFileText(Temp.File("precious.txt"), "precious");
    // The hard link gives the precious file a second name inside Logs; where links cannot be made,
    // the test is skipped.
    if (!CreateHardLinkW(W(Temp.File("Logs\\Updater.tdu")).c_str(), W(Temp.File("precious.txt")).c_str(), nullptr))
        GTEST_SKIP() << "hard links are not available here: " << GetLastError();
    uint32_t Error = 0;
    // Opening a file that has another name fails with ERROR_CANT_ACCESS_FILE, and the precious
    // content is left unchanged.
    EXPECT_FALSE(Dir.OpenFile(L"Updater.tdu", GENERIC_WRITE, 0, OPEN_ALWAYS, Error).Valid());
    EXPECT_EQ(Error, static_cast<uint32_t>(ERROR_CANT_ACCESS_FILE));
    EXPECT_EQ(VyraTest::ReadWholeFile(Temp.File("precious.txt")), "precious");
}

// A level that another user created first, or that is a junction, is not used, and nothing is created
// below it. Driven through the facts seam: Wine has neither.
TEST(SecureDirectory, ALevelFailingItsCheckIsNotUsedAndNothingIsCreatedBelowIt)
{
    struct FCase
    {
        FDirectoryFacts Facts;
        const char* Logged;
    };
    const FCase Cases[] = {
        {{FILE_ATTRIBUTE_DIRECTORY, "S-1-5-21-1-2-3-1001"}, "is owned by S-1-5-21-1-2-3-1001"},
        {{FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, "S-1-5-18"}, "is a reparse point"},
    };
    for (const FCase& Case : Cases)
    {
        VyraTest::FTempDir Temp;
        FLogRig Log;
        FSecureDirectoryOptions Options;
        int Level = 0;
        // The hook stands in for reading real facts: every level reports a SYSTEM-owned directory
        // except the second, which gets the row's refused facts.
        Options.ReadFacts = [&](HANDLE, FDirectoryFacts& Facts, uint32_t&) {
            // Level counts the calls, so call 2 is the "Vyra" level under "Tand".
            Facts = ++Level == 2 ? Case.Facts : FDirectoryFacts{FILE_ATTRIBUTE_DIRECTORY, "S-1-5-18"};
            return true;
        };
        const FSecureDirectory Dir =
            FSecureDirectory::Open(*Log.Logger, W(Temp.Path()), {L"Tand", L"Vyra", L"Logs"}, Options);
        EXPECT_FALSE(Dir.Valid()) << Case.Logged;
        // Level stays at 2: once Vyra is refused, Logs below it is never checked.
        EXPECT_EQ(Level, 2) << Case.Logged;
        // The refusal is logged with the "!!! " marker and names the refused level.
        EXPECT_NE(Log.Text.find("!!! "), std::string::npos) << Log.Text;
        EXPECT_NE(Log.Text.find("Tand\\Vyra is not used: it " + std::string(Case.Logged)), std::string::npos)
            << Log.Text;
        EXPECT_FALSE(VyraTest::FileExists(Temp.File("Tand\\Vyra\\Logs"))) << Case.Logged;
    }
}

// A level that is a link is refused through its handle, not followed. Wine 8.0 makes no directory link that
// reads back as a reparse point; there the case is skipped (the seam test above covers the rule).
TEST(SecureDirectory, ALinkedLevelIsRefused)
{
    VyraTest::FTempDir Temp;
    VyraTest::FTempDir Elsewhere;
    const std::wstring Link = W(Temp.File("Logs"));
    // A directory symbolic link in Temp that points to Elsewhere.
    const bool bLinked = CreateSymbolicLinkW(Link.c_str(), W(Elsewhere.Path()).c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY);
    const DWORD Attributes = GetFileAttributesW(Link.c_str());
    if (!bLinked || Attributes == INVALID_FILE_ATTRIBUTES || !(Attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    {
        // Removes only the link, not the folder it points to.
        RemoveDirectoryW(Link.c_str());
        GTEST_SKIP() << "Wine 8.0 has no directory link that reads back as a reparse point";
    }
    FLogRig Log;
    EXPECT_FALSE(FSecureDirectory::Open(*Log.Logger, W(Temp.Path()), {L"Logs"}).Valid());
    EXPECT_NE(Log.Text.find("reparse point"), std::string::npos) << Log.Text;
    RemoveDirectoryW(Link.c_str());
}

TEST(SecureDirectory, LogRetentionListsAndDeletesThroughTheFolder)
{
    VyraTest::FTempDir Temp;
    FLogRig Log;
    const FSecureDirectory Dir = FSecureDirectory::Open(*Log.Logger, W(Temp.Path()), {L"Logs"});
    ASSERT_TRUE(Dir.Valid()) << Log.Text;
    // Now is the fixed clock's time; each file's age is set back from it in whole days.
    const uint64_t Now = Log.Clock.Value;
    // Two 15-day-old files and one 1-day-old file: the updater sweep removes only the old
    // TandUpdater file, the host sweep removes the other old file, and the new file survives both.
    for (const auto& [Name, AgeDays] : {std::pair<const char*, uint64_t>{"TandUpdater-old.log", 15},
                                        {"TandUpdater-new.log", 1}, {"Other-old.log", 15}})
    {
        VyraTest::WriteFileText(Temp.File(std::string("Logs\\") + Name), "x");
        VyraTest::SetLastWriteTicks(Temp.File(std::string("Logs\\") + Name), Now - AgeDays * TicksPerDay);
    }
    RemoveOldUpdaterLogs(Dir, *Log.Logger, Log.Clock);
    EXPECT_FALSE(VyraTest::FileExists(Temp.File("Logs\\TandUpdater-old.log")));
    EXPECT_TRUE(VyraTest::FileExists(Temp.File("Logs\\TandUpdater-new.log")));
    EXPECT_TRUE(VyraTest::FileExists(Temp.File("Logs\\Other-old.log")));
    // Each deletion is logged with the file's full path.
    EXPECT_NE(Log.Text.find("Deleted old log file " + Temp.Path() + "\\Logs\\TandUpdater-old.log"), std::string::npos)
        << Log.Text;
    RemoveOldHostLogs(Dir, *Log.Logger, Log.Clock);
    EXPECT_FALSE(VyraTest::FileExists(Temp.File("Logs\\Other-old.log")));
    EXPECT_TRUE(VyraTest::FileExists(Temp.File("Logs\\TandUpdater-new.log")));
}
