// The Windows platform layer against the real system (under Wine in CI).
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "VyraCommon/Check.h"
#include "VyraCommon/Path.h"
#include "VyraCommon/Platform.h"
#include "VyraCommon/UTF.h"

#include "TestSupport.h"
#include "WindowsPlatformInternal.h"

namespace
{
    std::string SystemText(uint32_t Code) { return GetSystemErrorText(Code); }

    // Each test gets a new file system object and its own temporary directory.
    class FileSystemTest : public ::testing::Test
    {
    protected:
        std::unique_ptr<IFileSystem> Fs = CreateWindowsFileSystem();
        VyraTest::FTempDir Temp;
    };

    std::string ThisExe()
    {
        // The buffer holds 32768 wide characters. Only the Len characters the call reports are
        // converted, so nothing past the name is read.
        wchar_t Buffer[32768];
        const DWORD Len = GetModuleFileNameW(nullptr, Buffer, 32768);
        return Utf16ToUtf8(Buffer, Len);
    }
} // namespace

TEST_F(FileSystemTest, CreateNewOnAnExistingFileIsAlreadyExists)
{
    const std::string Path = Temp.File("exists.txt");
    VyraTest::WriteFileText(Path, "x");
    // Opening with CreateNew on a file that already exists must fail.
    TRes<FFileHandle> Res = Fs->Open(Path, EOpenMode::CreateNew, EAccess::Write, EShare::Read);
    ASSERT_TRUE(Res.HasError());
    const FErr& E = Res.GetErr();
    // Entry 0 holds the system error and the function that failed. Entry 1 holds the platform code
    // and the arguments of the call. ToString prints the platform line first, then the system
    // line.
    ASSERT_EQ(E.Entries.size(), 2u);
    EXPECT_EQ(E.Entries[0].Code, 80u);
    EXPECT_EQ(E.ToString(),
              "plat7:win80\n  plat7: Object already exists: path=" + Path +
                  ", mode=1, accessflags=2, shareflags=1\n  win80: " + SystemText(80) + ": fn=CreateFileW");

    TRes<FFileHandle> Missing = Fs->Open(Temp.File("missing.txt"), EOpenMode::OpenExisting, EAccess::Read, 0);
    ASSERT_TRUE(Missing.HasError());
    // Opening a missing file with OpenExisting reports not found and must not create the file as a
    // side effect.
    EXPECT_TRUE(Missing.GetErr().ToString().starts_with("plat2:win2\n  plat2: Object not found: path="));
    EXPECT_FALSE(VyraTest::FileExists(Temp.File("missing.txt")));

    // Mode 3 opens or creates; a mode outside 1-4 reaches the system as 0 and fails there.
    FFileHandle File;
    ASSERT_TRUE(Fs->Open(Temp.File("created.txt"), EOpenMode::OpenAlways, EAccess::Read, 0).Take(File).IsOk());
    Fs->Close(File);
    EXPECT_TRUE(VyraTest::FileExists(Temp.File("created.txt")));
    TRes<FFileHandle> BadMode = Fs->Open(Path, 9, EAccess::Read, 0);
    ASSERT_TRUE(BadMode.HasError());
    // In the platform entry, context 0 is the path and context 1 is the mode. The mode is recorded
    // as the number the caller passed, even though the system received 0.
    EXPECT_EQ(BadMode.GetErr().Entries[1].Context[1], (std::pair<std::string, std::string>("mode", "9")));
}

TEST_F(FileSystemTest, WriteThenReadExactLengths)
{
    const std::string Path = Temp.File("data.bin");
    FFileHandle File;
    // CreateAlways with read and write access. The zero-length write with a null pointer below
    // must succeed.
    ASSERT_TRUE(Fs->Open(Path, EOpenMode::CreateAlways, EAccess::Read | EAccess::Write, 0).Take(File).IsOk());
    ASSERT_TRUE(Fs->Write(File, "hello world", 11).IsOk());
    ASSERT_TRUE(Fs->Write(File, nullptr, 0).IsOk());
    Fs->Close(File);
    // Close resets the handle, so ValidHandle fails on it afterwards.
    EXPECT_FALSE(ValidHandle(File));

    ASSERT_TRUE(Fs->Open(Path, EOpenMode::OpenExisting, EAccess::Read, EShare::Read).Take(File).IsOk());
    char Buffer[32] = {};
    ASSERT_TRUE(Fs->Read(File, Buffer, 5).IsOk());
    EXPECT_EQ(std::string(Buffer, 5), "hello");
    // The file holds 11 bytes and 5 were already read. A request for 10 therefore gets only 6, and
    // that counts as an error, not a short success.
    TRes<void> Short = Fs->Read(File, Buffer, 10);
    ASSERT_TRUE(Short.HasError());
    EXPECT_EQ(Short.GetErr().ToString(),
              "plat4\n  plat4: Unexpected read length: fn=ReadFile, expectedlen=10, actuallen=6");

    // Writing through a read-only handle fails in the system call.
    TRes<void> Denied = Fs->Write(File, "x", 1);
    ASSERT_TRUE(Denied.HasError());
    ASSERT_EQ(Denied.GetErr().Entries.size(), 2u);
    // The failed write carries its requested length in the platform entry.
    EXPECT_EQ(Denied.GetErr().Entries[0].Context[0].second, "WriteFile failed");
    EXPECT_EQ(Denied.GetErr().Entries[1].Context[0], (std::pair<std::string, std::string>("len", "1")));

    // A length beyond 32 bits is an unexpected length, never a truncated call.
    TRes<void> Huge = Fs->Read(File, Buffer, 0x100000000ull);
    ASSERT_TRUE(Huge.HasError());
    EXPECT_EQ(Huge.GetErr().ToString(),
              "plat4\n  plat4: Unexpected read length: fn=ReadFile, expectedlen=4294967296, actuallen=0");
    Fs->Close(File);
}

TEST_F(FileSystemTest, EnumerateStatAndDirectories)
{
    // The brace list builds the path from parts. The same call is repeated below and must succeed
    // when every level already exists.
    const std::string Deep = JoinPaths({Temp.Path(), "a\\b\\c"});
    ASSERT_TRUE(Fs->CreateDirectories(Deep).IsOk());
    ASSERT_TRUE(Fs->CreateDirectories(Deep).IsOk()) << "existing levels are fine";
    VyraTest::WriteFileText(Temp.File("one.txt"), "12345");
    // A fixed write time lets the enumeration and Stat results be compared with a known tick
    // value.
    VyraTest::SetLastWriteTicks(Temp.File("one.txt"), VyraTest::TicksOf(2020, 6, 1, 12, 0, 0, 0));

    std::map<std::string, FFileInfo> Seen;
    ASSERT_TRUE(Fs->ForEachEntry(Temp.Path(), [&](const std::string& Path, const FFileInfo& Info) {
                      Seen[Path] = Info;
                      return true;
                  }).IsOk());
    // Only the direct children "a" and "one.txt" are reported, so the walk does not go into
    // "a\b\c". Paths arrive joined to the directory.
    ASSERT_EQ(Seen.size(), 2u);
    const FFileInfo& One = Seen.at(JoinPaths({Temp.Path(), "one.txt"}));
    EXPECT_EQ(One.Size, 5u);
    // A plain file has no flags set, and a directory has just EFileFlags::Directory.
    EXPECT_EQ(One.Flags, 0u);
    EXPECT_EQ(One.LastWriteTime, VyraTest::TicksOf(2020, 6, 1, 12, 0, 0, 0));
    EXPECT_EQ(Seen.at(JoinPaths({Temp.Path(), "a"})).Flags, EFileFlags::Directory);

    // A trailing separator on the directory is accepted; false stops the walk.
    int Calls = 0;
    ASSERT_TRUE(Fs->ForEachEntry(Temp.Path() + "\\", [&](const std::string&, const FFileInfo&) {
                      ++Calls;
                      return false;
                  }).IsOk());
    // The callback returns false on its first entry, so it runs exactly once.
    EXPECT_EQ(Calls, 1);

    FFileInfo Info;
    ASSERT_TRUE(Fs->Stat(Temp.File("one.txt")).Take(Info).IsOk());
    EXPECT_EQ(Info.Size, 5u);
    EXPECT_EQ(Info.LastWriteTime, One.LastWriteTime);
    ASSERT_TRUE(Fs->Stat(Deep).Take(Info).IsOk());
    EXPECT_EQ(Info.Flags, EFileFlags::Directory);

    TRes<FFileInfo> Missing = Fs->Stat(Temp.File("none"));
    ASSERT_TRUE(Missing.HasError());
    // A failed Stat names GetFileAttributesExW in the system entry.
    EXPECT_EQ(Missing.GetErr().Entries[0].Context[0].second, "GetFileAttributesExW");
    TRes<void> NoDir = Fs->ForEachEntry(Temp.File("none"), [](const std::string&, const FFileInfo&) { return true; });
    ASSERT_TRUE(NoDir.HasError());
    // In a failed walk of a missing directory, the entry with code 2 carries the directory path as
    // its first context value.
    EXPECT_EQ(NoDir.GetErr().Entries[1].Code, 2u);
    EXPECT_EQ(NoDir.GetErr().Entries[1].Context[0].second, Temp.File("none"));

    // A file where a directory should be is reported.
    TRes<void> Blocked = Fs->CreateDirectories(JoinPaths({Temp.Path(), "one.txt"}));
    EXPECT_TRUE(Blocked.HasError());
}

TEST_F(FileSystemTest, CopyMoveDeleteAndRemoveDir)
{
    const std::string Src = Temp.File("src.txt");
    const std::string Dst = Temp.File("dst.txt");
    VyraTest::WriteFileText(Src, "new");
    VyraTest::WriteFileText(Dst, "old");
    // Copy replaces the existing destination, and Move replaces an existing target as well.
    ASSERT_TRUE(Fs->Copy(Src, Dst).IsOk());
    EXPECT_EQ(VyraTest::ReadWholeFile(Dst), "new");
    const std::string Moved = Temp.File("moved.txt");
    VyraTest::WriteFileText(Moved, "replaced");
    ASSERT_TRUE(Fs->Move(Src, Moved).IsOk());
    EXPECT_FALSE(VyraTest::FileExists(Src));
    EXPECT_EQ(VyraTest::ReadWholeFile(Moved), "new");
    ASSERT_TRUE(Fs->Delete(Moved).IsOk());

    TRes<void> Gone = Fs->Delete(Moved);
    ASSERT_TRUE(Gone.HasError());
    // Deleting a file that is already gone gives the not-found pair plat2:win2 with DeleteFileW as
    // the failing call.
    EXPECT_EQ(Gone.GetErr().ToString(), "plat2:win2\n  plat2: Object not found: path=" + Moved + "\n  win2: " +
                                            SystemText(2) + ": fn=DeleteFileW");
    TRes<void> CopyMissing = Fs->Copy(Src, Dst);
    ASSERT_TRUE(CopyMissing.HasError());
    // A failed copy records both paths, source first.
    EXPECT_EQ(CopyMissing.GetErr().Entries[1].Context,
              (std::vector<std::pair<std::string, std::string>>{{"src", Src}, {"dst", Dst}}));

    const std::string Dir = Temp.File("dir");
    ASSERT_TRUE(Fs->CreateDirectories(Dir).IsOk());
    VyraTest::WriteFileText(Dir + "\\f", "x");
    // RemoveDir fails while the directory still holds a file and succeeds once it is empty.
    EXPECT_TRUE(Fs->RemoveDir(Dir).HasError()) << "not empty";
    ASSERT_TRUE(Fs->Delete(Dir + "\\f").IsOk());
    EXPECT_TRUE(Fs->RemoveDir(Dir).IsOk());
}

TEST_F(FileSystemTest, CurrentDirectoryIsNormalised)
{
    std::string Dir;
    ASSERT_TRUE(Fs->CurrentDirectory().Take(Dir).IsOk());
    wchar_t Buffer[MAX_PATH * 4];
    const DWORD Len = GetCurrentDirectoryW(MAX_PATH * 4, Buffer);
    // The system's current directory passed through JoinPaths must equal the result, so
    // CurrentDirectory returns the normalised form.
    EXPECT_EQ(Dir, JoinPaths({Utf16ToUtf8(Buffer, Len)}));
}

TEST(FileSystemDeathTest, MisuseIsFatal)
{
    auto Fs = CreateWindowsFileSystem();
    char Buffer[4];
    std::string Text;
    // A default FFileHandle is invalid and reading from it is fatal. MarkChecked keeps the
    // unchecked result from being the reason for the panic.
    VYRA_CAPTURE_PANIC(Text, Fs->Read(FFileHandle{}, Buffer, 4).MarkChecked());
    EXPECT_TRUE(VyraTest::EndsWith(Text, "Assert Failed: ValidHandle(Handle)\n")) << Text;
    const FFileHandle Fake{0x1234, false};
    VYRA_CAPTURE_PANIC(Text, Fs->Write(Fake, nullptr, 4).MarkChecked());
    // A null pointer with a nonzero length is fatal even before the handle is used.
    EXPECT_TRUE(VyraTest::EndsWith(Text, "Assert Failed: Ptr != nullptr || Len == 0\n")) << Text;
    VYRA_CAPTURE_PANIC(Text, Fs->CreateDirectories("\\rooted").MarkChecked());
    // CreateDirectories accepts only paths without a leading or doubled separator, as JoinPaths
    // would produce them.
    EXPECT_TRUE(VyraTest::EndsWith(Text, "Assert Failed: *Iter != '\\\\'\n")) << Text;
    VYRA_CAPTURE_PANIC(Text, Fs->CreateDirectories("C:\\a\\\\b").MarkChecked());
    EXPECT_TRUE(VyraTest::EndsWith(Text, "Assert Failed: *Iter != '\\\\'\n")) << Text;
    VYRA_CAPTURE_PANIC(Text, Fs->ForEachEntry("C:\\", nullptr).MarkChecked());
    // A null callback for the walk is fatal.
    EXPECT_TRUE(VyraTest::EndsWith(Text, "Assert Failed: Fn\n")) << Text;
}

TEST(SystemInfo, PathsAndFlags)
{
    auto Info = CreateWindowsSystemInfo();

    std::string Exe;
    ASSERT_TRUE(Info->ExePath().Take(Exe).IsOk());
    // ExePath is compared with the module name after JoinPaths, so it comes back normalised.
    EXPECT_EQ(Exe, JoinPaths({ThisExe()}));

    BOOL bWow64 = FALSE;
    IsWow64Process(GetCurrentProcess(), &bWow64);
    // The expected name depends on whether this process runs under WOW64. The second check
    // requires the same value on every call.
    EXPECT_EQ(Info->PlatformName(), bWow64 ? "Windows" : "Win32");
    EXPECT_EQ(Info->PlatformName(), Info->PlatformName());

    uint32_t Flags = 0;
    ASSERT_TRUE(Info->TokenFlags().Take(Flags).IsOk());
    // Only the two lowest bits may be set in the token flags.
    EXPECT_EQ(Flags & ~3u, 0u);

    std::string Root;
    ASSERT_TRUE(Info->UserDataRoot().Take(Root).IsOk());
    EXPECT_TRUE(VyraTest::EndsWith(Root, "\\Tand\\Vyra")) << Root;
    // The elevated flag decides which directory the data root sits under. When that variable is
    // unset, the exact path is not compared.
    const char* Variable = (Flags & ETokenFlags::Elevated) ? "ProgramData" : "LOCALAPPDATA";
    wchar_t Expected[MAX_PATH * 2];
    const DWORD Len = GetEnvironmentVariableW(Utf8ToUtf16(Variable).c_str(), Expected, MAX_PATH * 2);
    if (Len > 0)
    {
        EXPECT_EQ(Root, JoinPaths({Utf16ToUtf8(Expected, Len), "Tand", "Vyra"}));
    }
}

TEST(SystemInfo, ExePathOfALongPathNeedsASecondAttempt)
{
    // Copy this program into a folder deep enough for a path of about 300 characters and let the copy
    // report its own ExePath through DISABLED_ReportExePath below.
    VyraTest::FTempDir Temp;
    std::string Dir = Temp.Path();
    // Each step adds 41 characters until the folder path reaches 270. The program name then adds
    // 12 more, so the assertion below holds.
    while (Dir.size() < 270)
        Dir += "\\" + std::string(40, 'd');
    auto Fs = CreateWindowsFileSystem();
    if (Fs->CreateDirectories(Dir).HasError())
        GTEST_SKIP() << "the system refuses directories beyond MAX_PATH here";
    const std::string Copy = Dir + "\\exepath.exe";
    ASSERT_GE(Copy.size(), 280u);
    if (Fs->Copy(ThisExe(), Copy).HasError())
        GTEST_SKIP() << "the system refuses to copy to a path beyond MAX_PATH here";

    const std::string Report = Temp.File("exepath.txt");
    // The variable is set only around Create so the child inherits it. It is removed right after,
    // so that this process's environment is left as before.
    SetEnvironmentVariableW(L"VYRA_EXEPATH_REPORT", Utf8ToUtf16(Report).c_str());
    auto Processes = CreateWindowsProcesses();
    FProcessHandle Child;
    TRes<FProcessHandle> Started =
        Processes->Create(Copy, "exepath.exe --gtest_also_run_disabled_tests --gtest_filter=SystemInfo.DISABLED_ReportExePath");
    SetEnvironmentVariableW(L"VYRA_EXEPATH_REPORT", nullptr);
    if (Started.HasError())
        GTEST_SKIP() << "Wine's CreateProcessW cannot start a program from a path beyond MAX_PATH: "
                     << Started.GetErr().ToString();
    ASSERT_TRUE(Started.Take(Child).IsOk());
    uint32_t Code = 99;
    // The timeout is in units of 100 ns, so 60 * 10000000 is 60 seconds.
    ASSERT_TRUE(Processes->WaitForExit(Child, 60 * 10000000ull).Take(Code).IsOk());
    Processes->Close(Child);
    EXPECT_EQ(Code, 0u);
    // The child must report its own full long path, so ExePath has to retry past its first buffer.
    EXPECT_EQ(VyraTest::ReadWholeFile(Report), Copy);
}

TEST(SystemInfo, DISABLED_ReportExePath)
{
    // The parent test above supplies this path, and it is absent in a normal run.
    const char* Report = std::getenv("VYRA_EXEPATH_REPORT");
    ASSERT_NE(Report, nullptr);
    std::string Exe;
    ASSERT_TRUE(CreateWindowsSystemInfo()->ExePath().Take(Exe).IsOk());
    VyraTest::WriteFileText(Report, Exe);
}

// This gives the termination test a child that stays alive long enough to time out a wait and be
// ended.
TEST(SystemInfo, DISABLED_SleepForAMinute) { Sleep(60000); }

TEST(Processes, CreateWaitAndIdentify)
{
    auto Processes = CreateWindowsProcesses();
    wchar_t System[MAX_PATH];
    const UINT Len = GetSystemDirectoryW(System, MAX_PATH);
    const std::string Cmd = Utf16ToUtf8(System, Len) + "\\cmd.exe";

    FProcessHandle Child;
    // Create takes a full command line whose first word is the program name.
    ASSERT_TRUE(Processes->Create(Cmd, "cmd.exe /c exit 7").Take(Child).IsOk());
    EXPECT_TRUE(Child.bOwned);
    uint32_t Pid = 0;
    ASSERT_TRUE(Processes->ProcessId(Child).Take(Pid).IsOk());
    EXPECT_NE(Pid, 0u);
    uint32_t Code = 0;
    ASSERT_TRUE(Processes->WaitForExit(Child, WaitForever).Take(Code).IsOk());
    EXPECT_EQ(Code, 7u);
    Processes->Close(Child);
    // Close resets the process handle to 0.
    EXPECT_EQ(Child.Handle, 0u);

    // A handle that is not owned is not waited for.
    ASSERT_TRUE(Processes->WaitForExit(FProcessHandle{}, WaitForever).Take(Code).IsOk());
    EXPECT_EQ(Code, 0u);

    TRes<FProcessHandle> Missing = Processes->Create("C:\\no\\such.exe", "such.exe -x");
    ASSERT_TRUE(Missing.HasError());
    const FErr& E = Missing.GetErr();
    EXPECT_EQ(E.Entries[0].Context[0].second, "CreateProcessW");
    // A failed start records both the path and the command line in the platform entry.
    EXPECT_EQ(E.Entries[1].Context,
              (std::vector<std::pair<std::string, std::string>>{{"path", "C:\\no\\such.exe"}, {"cmdline", "such.exe -x"}}));
}

TEST(Processes, ElevatedStartRunsTheProgram)
{
    auto Processes = CreateWindowsProcesses();
    wchar_t System[MAX_PATH];
    const UINT Len = GetSystemDirectoryW(System, MAX_PATH);
    FProcessHandle Child;
    // Unlike Create, this call gets only the arguments.
    TRes<FProcessHandle> Started = Processes->CreateElevated(Utf16ToUtf8(System, Len) + "\\cmd.exe", "/c exit 5");
    ASSERT_TRUE(Started.Take(Child).IsOk()) << Started.GetErr().ToString();
    // A start that succeeds can still come back without an owned handle. In that case there is
    // nothing to wait for.
    if (!Child.bOwned)
        GTEST_SKIP() << "the shell gave no process handle for the runas start";
    uint32_t Code = 0;
    ASSERT_TRUE(Processes->WaitForExit(Child, 60 * 10000000ull).Take(Code).IsOk());
    EXPECT_EQ(Code, 5u);
    Processes->Close(Child);
}

TEST(Processes, TimeOutAndTerminateByName)
{
    // A copy of this program under a unique name, so that only it can match the name.
    VyraTest::FTempDir Temp;
    // A fresh GUID in the name keeps other processes from matching.
    const std::string Name = "vyra-sleeper-" + VyraTest::NewGuidText() + ".exe";
    const std::string Copy = Temp.File(Name);
    auto Fs = CreateWindowsFileSystem();
    ASSERT_TRUE(Fs->Copy(ThisExe(), Copy).IsOk());
    auto Processes = CreateWindowsProcesses();

    // Before the copy starts, no process has the name, so termination reports not running.
    TRes<void> None = Processes->TerminateByName(Name);
    ASSERT_TRUE(None.HasError());
    EXPECT_EQ(None.GetErr().ToString(), "proc1\n  proc1: Process not running / already terminated");

    FProcessHandle Child;
    ASSERT_TRUE(Processes
                    ->Create(Copy, Name + " --gtest_also_run_disabled_tests --gtest_filter=SystemInfo.DISABLED_SleepForAMinute")
                    .Take(Child)
                    .IsOk());
    // With 10,000,000 units per second, 2000000 is 0.2 s, which the error shows as timeoutms=200.
    // The child sleeps for a minute, so the wait must time out.
    TRes<uint32_t> TimedOut = Processes->WaitForExit(Child, 2000000); // 0.2 s
    ASSERT_TRUE(TimedOut.HasError());
    EXPECT_EQ(TimedOut.GetErr().ToString(), "plat1:win258\n  plat1: Generic platform error, see underlying system error: "
                                            "timeoutms=200\n  win258: " +
                                                SystemText(258) + ": fn=WaitForSingleObject");

    // Only the name matters; the first match is ended with exit code 1.
    ASSERT_TRUE(Processes->TerminateByName(Name).IsOk());
    uint32_t Code = 0;
    ASSERT_TRUE(Processes->WaitForExit(Child, 30 * 10000000ull).Take(Code).IsOk());
    EXPECT_EQ(Code, 1u);
    Processes->Close(Child);
    TRes<void> Again = Processes->TerminateByName(Name);
    // Once the only match has exited, a second attempt finds nothing.
    EXPECT_TRUE(Again.HasError());
}

TEST(SystemInfoDeathTest, UnhandledExceptionReachesTheCallback)
{
    std::string Text;
    // RaiseException with a code no handler knows reaches the unhandled exception filter, which
    // must call the installed callback with the exception record.
    VYRA_CAPTURE_PANIC(Text, {
        auto Info = CreateWindowsSystemInfo();
        Info->SetUnhandledExceptionCallback([](_EXCEPTION_POINTERS* Exception) {
            std::printf("callback 0x%08lX\n",
                        static_cast<unsigned long>(Exception->ExceptionRecord->ExceptionCode));
            std::fflush(stdout);
        });
        RaiseException(0xE0000001u, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    });
    // The system's own crash handling may write after the callback: the search went on.
    EXPECT_TRUE(Text.starts_with("callback 0xE0000001\n")) << Text;
}

// A program clears the callback before the object it reaches is destroyed; the filter stays installed and
// must then call nothing (a dangling callable here crashed in the crash path).
TEST(SystemInfo, AClearedExceptionCallbackIsNotCalled)
{
    // A real SystemInfo installs its filter.
    auto Info = CreateWindowsSystemInfo();
    int Calls = 0;
    Info->SetUnhandledExceptionCallback([&Calls](_EXCEPTION_POINTERS*) { ++Calls; });
    // Setting a null filter returns the installed one, which is then put back so it can be called
    // directly with a made-up record.
    const LPTOP_LEVEL_EXCEPTION_FILTER Filter = SetUnhandledExceptionFilter(nullptr);
    ASSERT_NE(Filter, nullptr);
    SetUnhandledExceptionFilter(Filter);
    EXCEPTION_RECORD Record{};
    Record.ExceptionCode = 0xE0000002u;
    CONTEXT Context{};
    EXCEPTION_POINTERS Pointers{&Record, &Context};
    // With a callback set, the filter calls it once and still lets the search go on.
    EXPECT_EQ(Filter(&Pointers), EXCEPTION_CONTINUE_SEARCH);
    EXPECT_EQ(Calls, 1);
    Info->SetUnhandledExceptionCallback(nullptr);
    EXPECT_EQ(Filter(&Pointers), EXCEPTION_CONTINUE_SEARCH);
    EXPECT_EQ(Calls, 1);
}

TEST(SystemInfo, ModuleNameGrowsUntilItFits)
{
    // A name of 300 characters: the first attempt (260) is cut, the second (520) fits.
    const std::wstring LongName = L"C:\\" + std::wstring(290, L'n') + L"\\a.exe";
    // The path has 3 + 290 + 6 = 299 characters, more than the first attempt of 260 holds.
    ASSERT_GT(LongName.size(), 260u);
    std::vector<DWORD> Rooms;
    const auto Query = [&](const std::wstring& Name) {
        return [&Rooms, Name](wchar_t* Buffer, DWORD Room) -> DWORD {
            Rooms.push_back(Room);
            // The fake copies at most Room characters. When it fills the buffer, it sets
            // ERROR_INSUFFICIENT_BUFFER, as a cut-off module name would.
            const DWORD Copied = static_cast<DWORD>(std::min<size_t>(Name.size(), Room));
            std::copy_n(Name.data(), Copied, Buffer);
            if (Copied == Room)
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return Copied;
        };
    };
    std::string Path;
    ASSERT_TRUE(ReadModuleFileName(Query(LongName)).Take(Path).IsOk());
    EXPECT_EQ(Path, Utf16ToUtf8(LongName));
    EXPECT_EQ(Rooms, (std::vector<DWORD>{260, 520}));

    Rooms.clear();
    // A name of 70000 characters never fits. The room doubles from 260 up to 33280, eight attempts
    // in all, and then the call reports the path as too long.
    TRes<std::string> TooLong = ReadModuleFileName(Query(std::wstring(70000, L'x')));
    ASSERT_TRUE(TooLong.HasError());
    EXPECT_EQ(TooLong.GetErr().ToString(), "plat6\n  plat6: Path too long: fn=GetModuleFileNameW");
    EXPECT_EQ(Rooms, (std::vector<DWORD>{260, 520, 1040, 2080, 4160, 8320, 16640, 33280}));

    // A zero return with an access-denied error is passed on as a generic platform error with
    // system code 5.
    TRes<std::string> Failed = ReadModuleFileName([](wchar_t*, DWORD) -> DWORD {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    });
    ASSERT_TRUE(Failed.HasError());
    EXPECT_TRUE(Failed.GetErr().ToString().starts_with("plat1:win5\n")) << Failed.GetErr().ToString();
}

namespace
{
    // A process table and scripted failures for TerminateProcessByName's system calls. Handles handed out
    // are real events, so the code under test can close them as it would close the system's.
    struct FFakeProcessTable
    {
        std::vector<std::pair<std::wstring, DWORD>> Processes;
        // Each error field, when nonzero, makes its step fail with that code as the last error.
        DWORD SnapshotError = 0;
        DWORD FirstError = 0; // with an empty table: ERROR_NO_MORE_FILES
        DWORD OpenError = 0;
        DWORD TerminateError = 0;
        // This is the next table row that Fill hands out. The first-entry call resets it to 0.
        size_t Cursor = 0;
        // These record the process ids opened and the exit codes used for termination, so a case
        // can check how far the code got.
        std::vector<DWORD> Opened;
        std::vector<UINT> TerminatedWith;

        static HANDLE NewHandle() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }

        BOOL Fill(PROCESSENTRY32W* Entry)
        {
            if (Cursor >= Processes.size())
            {
                SetLastError(ERROR_NO_MORE_FILES);
                return FALSE;
            }
            // wcscpy_s with an array destination takes its size from the array, so a long test
            // name cannot overrun szExeFile.
            wcscpy_s(Entry->szExeFile, Processes[Cursor].first.c_str());
            Entry->th32ProcessID = Processes[Cursor].second;
            ++Cursor;
            return TRUE;
        }

        FTerminateByNameCalls Calls()
        {
            // The five callables stand in, in order, for the snapshot, the first entry, the next
            // entry, the open and the termination calls.
            return {
                [this]() -> HANDLE {
                    if (SnapshotError)
                    {
                        SetLastError(SnapshotError);
                        return INVALID_HANDLE_VALUE;
                    }
                    return NewHandle();
                },
                [this](HANDLE, PROCESSENTRY32W* Entry) -> BOOL {
                    if (FirstError)
                    {
                        SetLastError(FirstError);
                        return FALSE;
                    }
                    Cursor = 0;
                    return Fill(Entry);
                },
                [this](HANDLE, PROCESSENTRY32W* Entry) { return Fill(Entry); },
                [this](DWORD Pid) -> HANDLE {
                    Opened.push_back(Pid);
                    if (OpenError)
                    {
                        SetLastError(OpenError);
                        return nullptr;
                    }
                    return NewHandle();
                },
                [this](HANDLE, UINT ExitCode) -> BOOL {
                    TerminatedWith.push_back(ExitCode);
                    if (TerminateError)
                    {
                        SetLastError(TerminateError);
                        return FALSE;
                    }
                    return TRUE;
                },
            };
        }
    };

    std::string PlatformErrorText(uint32_t Code, const std::string& Context, const std::string& Fn)
    {
        const std::string Plat = "plat1: Generic platform error, see underlying system error";
        // The expected text builds the chained error: a header line with both codes, the plat1
        // line with an optional context, then the system line with its text and function name.
        return "plat1:win" + std::to_string(Code) + "\n  " + Plat + (Context.empty() ? "" : ": " + Context) +
               "\n  win" + std::to_string(Code) + ": " + SystemText(Code) + ": fn=" + Fn;
    }
} // namespace

TEST(Processes, TerminateByNameReportsEachStepsFailure)
{
    const std::string NotRunning = "proc1\n  proc1: Process not running / already terminated";
    struct FCase
    {
        const char* Label;
        FFakeProcessTable Table;
        std::string Expected; // empty: success
        std::vector<DWORD> Opened;
    };
    // "Game.exe" differs from the target only in case. The two "game.exe" rows show which match is
    // opened first.
    const std::vector<std::pair<std::wstring, DWORD>> Running = {
        {L"other.exe", 7}, {L"Game.exe", 8}, {L"game.exe", 42}, {L"game.exe", 43}};
    const auto With = [&](auto Change) {
        FFakeProcessTable Table;
        Table.Processes = Running;
        Change(Table);
        return Table;
    };
    std::vector<FCase> Cases;
    Cases.push_back({"snapshot fails", With([](FFakeProcessTable& T) { T.SnapshotError = ERROR_NOT_ENOUGH_MEMORY; }),
                     PlatformErrorText(ERROR_NOT_ENOUGH_MEMORY, "", "CreateToolhelp32Snapshot"), {}});
    // An empty table ends the walk at once with ERROR_NO_MORE_FILES, which counts as not running.
    Cases.push_back({"empty snapshot", With([](FFakeProcessTable& T) { T.Processes.clear(); }),
                     NotRunning + ": exename=game.exe", {}});
    Cases.push_back({"walk fails", With([](FFakeProcessTable& T) { T.FirstError = ERROR_ACCESS_DENIED; }),
                     PlatformErrorText(ERROR_ACCESS_DENIED, "", "Process32FirstW"), {}});
    Cases.push_back({"no match (the name compares with case)",
                     With([](FFakeProcessTable& T) { T.Processes.resize(2); }), NotRunning, {}});
    Cases.push_back({"identifier gone before the open",
                     With([](FFakeProcessTable& T) { T.OpenError = ERROR_INVALID_PARAMETER; }),
                     NotRunning + ": exename=game.exe", {42}});
    Cases.push_back({"open refused", With([](FFakeProcessTable& T) { T.OpenError = ERROR_ACCESS_DENIED; }),
                     PlatformErrorText(ERROR_ACCESS_DENIED, "exename=game.exe, pid=42", "OpenProcess"), {42}});
    Cases.push_back({"access denied while terminating: already ending",
                     With([](FFakeProcessTable& T) { T.TerminateError = ERROR_ACCESS_DENIED; }),
                     NotRunning + ": exename=game.exe", {42}});
    // Reported, not counted as success: the process may still be running.
    Cases.push_back({"any other termination failure",
                     With([](FFakeProcessTable& T) { T.TerminateError = ERROR_INVALID_HANDLE; }),
                     PlatformErrorText(ERROR_INVALID_HANDLE, "exename=game.exe, pid=42", "TerminateProcess"), {42}});
    // With no scripted failures, only pid 42 is opened and ended with exit code 1, and 43 is left
    // alone.
    Cases.push_back({"first match ended", With([](FFakeProcessTable&) {}), "", {42}});

    for (FCase& Case : Cases)
    {
        // Each case gets the callables of its own table, so the recorded calls do not mix between
        // cases.
        TRes<void> Res = TerminateProcessByName(Case.Table.Calls(), "game.exe");
        if (Case.Expected.empty())
        {
            EXPECT_TRUE(Res.IsOk()) << Case.Label << "\n" << Res.GetErr().ToString();
            EXPECT_EQ(Case.Table.TerminatedWith, std::vector<UINT>{1u}) << Case.Label;
        }
        else
        {
            ASSERT_TRUE(Res.HasError()) << Case.Label;
            EXPECT_EQ(Res.GetErr().ToString(), Case.Expected) << Case.Label;
        }
        EXPECT_EQ(Case.Table.Opened, Case.Opened) << Case.Label;
    }
}

TEST(Panic, DISABLED_PanicWithCrashReporter)
{
    // Run by the test below in a child process: installs a crash reporter and panics.
    static const std::string Report = std::getenv("VYRA_PANIC_REPORT");
    VyraTest::RedirectStdoutTo(Report + ".out");
    // The static keeps the system info object alive until the process ends.
    static std::unique_ptr<ISystemInfo> Info = CreateWindowsSystemInfo();
    Info->SetUnhandledExceptionCallback([](_EXCEPTION_POINTERS* Exception) {
        char Line[64];
        std::snprintf(Line, sizeof(Line), "code=0x%08lX flags=%lu\n",
                      static_cast<unsigned long>(Exception->ExceptionRecord->ExceptionCode),
                      static_cast<unsigned long>(Exception->ExceptionRecord->ExceptionFlags));
        VyraTest::WriteFileText(Report, Line);
    });
    const int Answer = 41;
    // 41 fails the check, so the process panics with the message "answer was 41".
    VYRA_CHECK(Answer == 42, "answer was {}", Answer);
}

TEST(Panic, ReachesTheInstalledCrashReporterAndFailsTheProcess)
{
    VyraTest::FTempDir Temp;
    const std::string Report = Temp.File("report.txt");
    SetEnvironmentVariableW(L"VYRA_PANIC_REPORT", Utf8ToUtf16(Report).c_str());
    auto Processes = CreateWindowsProcesses();
    FProcessHandle Child;
    TRes<FProcessHandle> Started =
        Processes->Create(ThisExe(), "child --gtest_also_run_disabled_tests --gtest_filter=Panic.DISABLED_PanicWithCrashReporter");
    // The variable is removed once the child has inherited it.
    SetEnvironmentVariableW(L"VYRA_PANIC_REPORT", nullptr);
    ASSERT_TRUE(Started.Take(Child).IsOk());
    uint32_t Code = 0;
    ASSERT_TRUE(Processes->WaitForExit(Child, 120 * 10000000ull).Take(Code).IsOk());
    Processes->Close(Child);

    // The child's exit code is the panic exception code itself.
    EXPECT_EQ(Code, PanicExceptionCode);
    char Expected[64];
    std::snprintf(Expected, sizeof(Expected), "code=0x%08lX flags=%lu\n", static_cast<unsigned long>(PanicExceptionCode),
                  static_cast<unsigned long>(EXCEPTION_NONCONTINUABLE));
    EXPECT_EQ(VyraTest::ReadWholeFile(Report), Expected);
    // The panic text was written before the crash reporter ran. The system's default handling after the
    // reporter (Wine's post-mortem debugger) may add its own output to the same file.
    const std::string Text = VyraTest::ReadWholeFile(Report + ".out");
    EXPECT_TRUE(Text.starts_with("***PANIC***\n")) << Text;
    // The panic output carries the failed condition and the formatted message on consecutive
    // lines, right after a line ending in ')'.
    EXPECT_NE(Text.find(")\nAssert Failed: Answer == 42\nanswer was 41\n"), std::string::npos) << Text;
}
