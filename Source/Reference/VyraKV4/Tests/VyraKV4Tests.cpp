// The reference core-services library as programs meet it: a copy of VyraKV4Probe.exe runs in a
// folder of its own, with or without the library below it, from a current directory that may hold a
// planted library of its own.
#include <gtest/gtest.h>

#include <windows.h>

#include <objbase.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
    // Folder of the running test executable, with its trailing separator kept so names can be
    // appended directly; the built probe and libraries are copied from here. A path with no
    // separator gives an empty folder, since npos plus one is zero.
    std::wstring ProgramFolder()
    {
        wchar_t Path[MAX_PATH];
        const DWORD Length = GetModuleFileNameW(nullptr, Path, MAX_PATH);
        const std::wstring Program(Path, Length);
        return Program.substr(0, Program.find_last_of(L"\\/") + 1);
    }

    // A braced GUID text, so each test's root folder under the temp directory has a name no other
    // run uses.
    std::wstring NewGuid()
    {
        GUID Guid{};
        CoCreateGuid(&Guid);
        wchar_t Text[64];
        StringFromGUID2(Guid, Text, 64);
        return Text;
    }

    // UTF-8 form of a wide text. With a length of -1 the first call counts the terminating zero
    // too, so the buffer is sized with it and the zero is cut off afterwards; an empty text gives
    // a size of 1 and an empty result.
    std::string Narrow(const std::wstring& Text)
    {
        const int Size = WideCharToMultiByte(CP_UTF8, 0, Text.c_str(), -1, nullptr, 0, nullptr, nullptr);
        std::string Result(static_cast<size_t>(Size), '\0');
        WideCharToMultiByte(CP_UTF8, 0, Text.c_str(), -1, Result.data(), Size, nullptr, nullptr);
        Result.resize(static_cast<size_t>(Size) - 1);
        return Result;
    }

    // Any result but INVALID_FILE_ATTRIBUTES counts, so a folder at Path also counts as existing.
    bool Exists(const std::wstring& Path)
    {
        return GetFileAttributesW(Path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    // Lines of a file, opened in binary so no CR is translated; a CR ending a line is then
    // stripped so CRLF and LF files compare alike. A missing file gives an empty list, as the
    // first getline already fails.
    std::vector<std::string> ReadLines(const std::wstring& Path)
    {
        std::ifstream File(Narrow(Path), std::ios::binary);
        std::vector<std::string> Lines;
        std::string Line;
        while (std::getline(File, Line))
        {
            if (!Line.empty() && Line.back() == '\r')
            {
                Line.pop_back();
            }
            Lines.push_back(Line);
        }
        return Lines;
    }

    // Full paths of the .txt files directly in Folder; a missing folder or one without such files
    // gives an empty list.
    std::vector<std::wstring> FilesIn(const std::wstring& Folder)
    {
        std::vector<std::wstring> Names;
        WIN32_FIND_DATAW Found;
        HANDLE Find = FindFirstFileW((Folder + L"\\*.txt").c_str(), &Found);
        if (Find == INVALID_HANDLE_VALUE)
        {
            return Names;
        }
        do
        {
            Names.push_back(Folder + L"\\" + Found.cFileName);
        } while (FindNextFileW(Find, &Found));
        FindClose(Find);
        return Names;
    }

    // A fresh folder tree per test: <root>\app holds the probe, <root>\cwd is the current directory.
    class VyraKV4Test : public testing::Test
    {
    protected:
        // Each test gets a root named with a new GUID holding app and cwd, and its own copy of the
        // probe, so a library placed beside one test's probe is never seen by another. An ASSERT
        // failing here ends the test before its body runs.
        void SetUp() override
        {
            wchar_t Temp[MAX_PATH];
            GetTempPathW(MAX_PATH, Temp);
            Root = std::wstring(Temp) + L"VyraKV4Test" + NewGuid();
            ASSERT_TRUE(CreateDirectoryW(Root.c_str(), nullptr));
            ASSERT_TRUE(CreateDirectoryW((Root + L"\\app").c_str(), nullptr));
            ASSERT_TRUE(CreateDirectoryW((Root + L"\\cwd").c_str(), nullptr));
            ASSERT_TRUE(CopyFileW((ProgramFolder() + L"VyraKV4Probe.exe").c_str(), (Root + L"\\app\\VyraKV4Probe.exe").c_str(), FALSE));
            // The log sits in the root, outside both the program folder and the current directory.
            LogPath = Root + L"\\kv4.log";
        }

        void TearDown() override
        {
            // Leaves nothing behind; a failed test keeps its folder for a look.
            if (!HasFailure())
            {
                std::error_code Ignored;
                // The error_code form reports failures instead of throwing, so a file still held
                // open cannot make the teardown throw.
                std::filesystem::remove_all(Root, Ignored);
            }
        }

        // Puts a library (from the build folder) at <Folder>\Engine\Binaries\Win32\VyraKV4.dll.
        void PlaceLibrary(const std::wstring& Folder, const wchar_t* BuiltName)
        {
            // CreateDirectoryW makes one level at a time, so each level is made in turn; a level
            // that already exists fails quietly and is used as is.
            std::wstring Path = Folder;
            for (const wchar_t* Part : {L"\\Engine", L"\\Binaries", L"\\Win32"})
            {
                Path += Part;
                CreateDirectoryW(Path.c_str(), nullptr);
            }
            ASSERT_TRUE(CopyFileW((ProgramFolder() + BuiltName).c_str(), (Path + L"\\VyraKV4.dll").c_str(), FALSE));
        }

        // Runs the probe from <root>\cwd; returns its exit code and fills Output.
        DWORD RunProbe(const std::wstring& Mode = L"")
        {
            // Inheritable, so the probe can write to the pipe given as its standard handles.
            SECURITY_ATTRIBUTES Inherit{sizeof(Inherit), nullptr, TRUE};
            HANDLE ReadEnd = nullptr;
            HANDLE WriteEnd = nullptr;
            if (!CreatePipe(&ReadEnd, &WriteEnd, &Inherit, 0))
            {
                // Distinct sentinels tell the failures apart: 0xFFFFFFFF no pipe, 0xFFFFFFFE no
                // process, 0xFFFFFFFD no exit within 30 seconds.
                return 0xFFFFFFFF;
            }
            // Only the write end is handed to the probe.
            SetHandleInformation(ReadEnd, HANDLE_FLAG_INHERIT, 0);
            STARTUPINFOW Startup{};
            Startup.cb = sizeof(Startup);
            Startup.dwFlags = STARTF_USESTDHANDLES;
            Startup.hStdOutput = WriteEnd;
            Startup.hStdError = WriteEnd;
            const std::wstring Program = Root + L"\\app\\VyraKV4Probe.exe";
            // With an empty Mode the line ends in a space and the probe sees just the log path
            // (Argc 2); "crash" becomes its second argument.
            std::wstring CommandLine = L"\"" + Program + L"\" \"" + LogPath + L"\" " + Mode;
            PROCESS_INFORMATION Process{};
            const std::wstring Cwd = Root + L"\\cwd";
            // bInheritHandles TRUE passes the pipe's write end; the command line is given as a
            // writable buffer because CreateProcessW may change it in place.
            const BOOL bStarted = CreateProcessW(Program.c_str(), CommandLine.data(), nullptr, nullptr, TRUE,
                                                 CREATE_NO_WINDOW, nullptr, Cwd.c_str(), &Startup, &Process);
            // The parent's copy of the write end is closed right away, so ReadFile sees end of
            // file once the probe's copies are gone; kept open, it would block the reads below
            // forever.
            CloseHandle(WriteEnd);
            if (!bStarted)
            {
                CloseHandle(ReadEnd);
                return 0xFFFFFFFE;
            }
            Output.clear();
            char Buffer[4096];
            DWORD Read = 0;
            // The pipe is drained before waiting: a probe that filled the pipe buffer would
            // otherwise block in its writes while this waits for it to exit.
            while (ReadFile(ReadEnd, Buffer, sizeof Buffer, &Read, nullptr) && Read > 0)
            {
                Output.append(Buffer, Read);
            }
            CloseHandle(ReadEnd);
            // Dropping every CR lets the expected texts use plain \n whatever line endings the
            // probe's output has.
            std::erase(Output, '\r');
            DWORD Code = 0xFFFFFFFD;
            if (WaitForSingleObject(Process.hProcess, 30000) == WAIT_OBJECT_0)
            {
                GetExitCodeProcess(Process.hProcess, &Code);
            }
            else
            {
                // The sentinel is kept, so the caller sees 0xFFFFFFFD rather than the kill code
                // 99.
                TerminateProcess(Process.hProcess, 99);
            }
            CloseHandle(Process.hThread);
            CloseHandle(Process.hProcess);
            return Code;
        }

        std::wstring Root;
        std::wstring LogPath;
        std::string Output;
    };

    // The log lines expected from one probe run without the crash, one per entry and in order.
    // Null entries mark the two lines that vary per run: index 2, SetLogFilename with this test's
    // log path, and index 22, the written report with its path. Texts are logged quoted, with
    // backslash, quote and newline escaped.
    const char* const CallsInOrder[] = {
        R"(FKVCoreConfig::SetProjectName("VyraHost"))",
        R"(FKVCoreConfig::SetUserDir("C:\\Users\\Public\\Vyra"))",
        nullptr, // SetLogFilename with this test's path
        R"(FKVCoreConfig::SetupOutputDevices())",
        R"(FKVCrashReporterFactory::Create(false, true))",
        R"(IKVCrashReporter::SetCrashCallback(function))",
        R"(IKVCrashReporter::AddCrashFile("C:\\logs\\helper.log"))",
        R"(IKVCrashReporter::SetCrashValue("VyraHVersion", "1.0.0-1+++main+Main-abcdef"))",
        R"(IKVCrashReporter::SetCrashValue("HostVersion", "1.0.6"))",
        R"(FKVEnsure::AddFileForEnsures("C:\\logs\\helper.log"))",
        R"(FKVEnsure::Ensure(true, "Ready", "Probe.cpp", 10) = true)",
        R"(FKVEnsure::Ensure(false, "Count > 0", "Probe.cpp", 20) = false)",
        R"(Ensure failed: Count > 0 [Probe.cpp:20] file="C:\\logs\\helper.log")",
        R"(FKVEnsure::EnsureAlways(false, "Size == 2", "Probe.cpp", 30) = false)",
        R"(Ensure failed: Size == 2 [Probe.cpp:30] file="C:\\logs\\helper.log")",
        // The second failure at line 20 is logged as a call but reported only once.
        R"(FKVEnsure::Ensure(false, "Count > 0", "Probe.cpp", 20) = false)",
        R"(FKVEnsure::EnsureAlways(false, "Size == 2", "Probe.cpp", 30) = false)",
        R"(Ensure failed: Size == 2 [Probe.cpp:30] file="C:\\logs\\helper.log")",
        R"(FKVEnsure::EnsureMsg(false, "bOpen", "Probe.cpp", 40, "channel \"main\" closed") = false)",
        R"(Ensure failed: bOpen [Probe.cpp:40] "channel \"main\" closed" file="C:\\logs\\helper.log")",
        R"(FKVEnsure::EnsureAlwaysMsg(true, "bOpen", "Probe.cpp", 50, "fine") = true)",
        "IKVCrashReporter::SubmitCrashReport(\"..\\\\..\\\\Windows\", \"Game\xC3\xA9\xE6\x97\xA5\", \"C:\\\\crash\\nfolder\")",
        nullptr, // Report written: <path>
        R"(FKVCoreConfig::TearDownOutputDevices())",
        R"(IKVCrashReporter::Delete(1))",
    };

    // The log's quoting of a path: UTF-8 with every backslash doubled, inside double quotes, so
    // C:\a\b becomes "C:\\a\\b".
    std::string QuotedPath(const std::wstring& Path)
    {
        std::string Result;
        for (const char Char : Narrow(Path))
        {
            Result += Char == '\\' ? std::string("\\\\") : std::string(1, Char);
        }
        return "\"" + Result + "\"";
    }

    TEST_F(VyraKV4Test, LoadedFromTheProgramFolderLogsEveryCallInOrder)
    {
        // The library goes below the probe's own folder, where the binding loads it from.
        PlaceLibrary(Root + L"\\app", L"VyraKV4.dll");
        ASSERT_EQ(RunProbe(), 0u) << Output;
        // error=0 and no missing export: the binding found every function.
        EXPECT_EQ(Output, "loaded=1 error=0 missing=-\n");

        const std::vector<std::string> Lines = ReadLines(LogPath);
        // Counts are compared first, so every index below is valid in CallsInOrder too.
        ASSERT_EQ(Lines.size(), std::size(CallsInOrder)) << testing::PrintToString(Lines);
        for (size_t Index = 0; Index < Lines.size(); ++Index)
        {
            if (Index == 2)
            {
                EXPECT_EQ(Lines[Index], "FKVCoreConfig::SetLogFilename(" + QuotedPath(LogPath) + ")");
            }
            else if (CallsInOrder[Index] == nullptr)
            {
                // A starts-with test: only the prefix is fixed, the rest is a path chosen by the
                // library.
                EXPECT_EQ(Lines[Index].rfind("Report written: \"", 0), 0u) << Lines[Index];
            }
            else
            {
                EXPECT_EQ(Lines[Index], CallsInOrder[Index]) << "line " << Index;
            }
        }
    }

    TEST_F(VyraKV4Test, CrashReportIsARecordOfTheTextsNeverAPath)
    {
        PlaceLibrary(Root + L"\\app", L"VyraKV4.dll");
        ASSERT_EQ(RunProbe(), 0u) << Output;
        // Reports land in a VyraKV4Reports folder in the root, beside the log file; exactly one
        // record is expected there, although the texts look like a relative path and a folder.
        const std::vector<std::wstring> Reports = FilesIn(Root + L"\\VyraKV4Reports");
        ASSERT_EQ(Reports.size(), 1u);
        // The three texts come back as given, escaped as in the log, followed by the project name,
        // the two settings flags, both crash values and the attached file, so the record gathers
        // what earlier calls set.
        const std::vector<std::string> Expected = {
            "Kind=SubmitCrashReport",
            R"(ReportDirectory="..\\..\\Windows")",
            "AppKey=\"Game\xC3\xA9\xE6\x97\xA5\"",
            R"(CrashFolder="C:\\crash\nfolder")",
            R"(Project="VyraHost")",
            "Settings=false,true",
            R"(Value.VyraHVersion="1.0.0-1+++main+Main-abcdef")",
            R"(Value.HostVersion="1.0.6")",
            R"(File="C:\\logs\\helper.log")",
        };
        EXPECT_EQ(ReadLines(Reports[0]), Expected);
    }

    struct FAbsentCase
    {
        // Test name suffix and the text gtest prints for the case.
        const char* Name;
        const wchar_t* InProgramFolder; // built library copied below the program, or null
        bool bPlantedInCurrentDirectory;
        // The probe's whole standard output.
        const char* ExpectedStatus;

        // Lets gtest print a case by its name instead of its raw bytes.
        friend void PrintTo(const FAbsentCase& Case, std::ostream* Out) { *Out << Case.Name; }
    };

    class VyraKV4AbsentTest : public VyraKV4Test, public testing::WithParamInterface<FAbsentCase>
    {
    };

    // Without a usable library below the program every call is a no-op that keeps its promise (the
    // probe exits 0), and a library in the current directory is never loaded: it would have written
    // the log file.
    TEST_P(VyraKV4AbsentTest, RunsWithoutTheLibrary)
    {
        const FAbsentCase& Case = GetParam();
        if (Case.InProgramFolder)
        {
            PlaceLibrary(Root + L"\\app", Case.InProgramFolder);
        }
        if (Case.bPlantedInCurrentDirectory)
        {
            PlaceLibrary(Root + L"\\cwd", L"VyraKV4.dll");
        }
        // 0 means every ensure still returned its condition and Create returned null, as promised
        // for an unloaded library.
        EXPECT_EQ(RunProbe(), 0u) << Output;
        EXPECT_EQ(Output, Case.ExpectedStatus);
        // The probe never writes the log itself, so its absence shows no library code ran, a
        // planted one included.
        EXPECT_FALSE(Exists(LogPath));
    }

    // Missing and PlantedInCurrentDirectory expect the same status, so a library in the current
    // directory changes nothing; the incomplete library is found but refused, with a different
    // error and the absent export named.
    INSTANTIATE_TEST_SUITE_P(
        Cases, VyraKV4AbsentTest,
        testing::Values(FAbsentCase{"Missing", nullptr, false, "loaded=0 error=126 missing=-\n"},
                        FAbsentCase{"PlantedInCurrentDirectory", nullptr, true, "loaded=0 error=126 missing=-\n"},
                        FAbsentCase{"LacksFunctions", L"VyraKV4Incomplete.dll", false,
                                    "loaded=0 error=127 missing=_ZN13FKVCoreConfig10SetUserDirEPKw\n"}),
        [](const testing::TestParamInfo<FAbsentCase>& Info) { return std::string(Info.param.Name); });

    TEST_F(VyraKV4Test, FilterExceptionCallsTheCallbackThenTheDefaultHandlingEndsTheProcess)
    {
        PlaceLibrary(Root + L"\\app", L"VyraKV4.dll");
        // The default handling after FilterException ends the process with the exception's code as
        // its exit code.
        EXPECT_EQ(RunProbe(L"crash"), static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
        // The probe's OnCrash printed this, so the callback ran.
        EXPECT_NE(Output.find("crash callback\n"), std::string::npos) << Output;

        const std::vector<std::string> Lines = ReadLines(LogPath);
        ASSERT_GE(Lines.size(), 2u);
        // FilterException and its report are the last lines logged: the crash comes after
        // SubmitCrashReport, and nothing after it runs.
        EXPECT_EQ(Lines[Lines.size() - 2], "IKVCrashReporter::FilterException(0xC0000005)");
        EXPECT_EQ(Lines.back().rfind("Report written: ", 0), 0u);
        // The process never got to its teardown.
        for (const std::string& Line : Lines)
        {
            EXPECT_NE(Line, "FKVCoreConfig::TearDownOutputDevices()");
        }
        // The SubmitCrashReport record is in the same folder, so every record is checked for the
        // one of kind Crash.
        bool bCrashRecord = false;
        for (const std::wstring& Report : FilesIn(Root + L"\\VyraKV4Reports"))
        {
            const std::vector<std::string> Record = ReadLines(Report);
            if (!Record.empty() && Record[0] == "Kind=Crash")
            {
                bCrashRecord = true;
                EXPECT_EQ(Record[1], "ExceptionCode=0xC0000005");
            }
        }
        EXPECT_TRUE(bCrashRecord);
    }
} // namespace
