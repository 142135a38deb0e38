/*
 * Test helpers for the updater tests. FCapturedLog builds a logger from a Windows clock and a
 * random source seeded with 7. It appends every output line to one string under a mutex and is the
 * updater's logger until it is destroyed. FTempDir creates a freshly named folder under the
 * temporary path and removes it with its contents on destruction, ignoring errors. The free
 * functions read and write whole files in binary, test existence, convert between UTF-8 and
 * UTF-16, find the test program's folder and run a child process with a timeout, reporting
 * problems as gtest failures.
 */
#include "UpdaterTestSupport.h"

#include <gtest/gtest.h>

#include <objbase.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "UpdaterLog.h"
#include "VyraCommon/UTF.h"

namespace UpdaterTest
{
    // Members start in declaration order, so the clock and random source exist before the logger
    // gets raw pointers to them, and they are destroyed after it.
    FCapturedLog::FCapturedLog() : Clock(CreateWindowsClock()), Random(CreateRandom(7)), Logger(CreateLogger())
    {
        Logger->SetSources(Random.get(), Clock.get());
        Logger->AddOutput([this](std::string_view Line) {
            std::lock_guard<std::mutex> Guard(Lock);
            // Lines are appended exactly as the logger gives them, with no separator added; the
            // lock keeps concurrent output calls and Text() from racing.
            Lines.append(Line);
        });
        SetUpdaterLogger(Logger.get());
    }

    // Sets the updater logger to null rather than restoring an earlier one, so an outer
    // FCapturedLog is left uninstalled when an inner one ends.
    FCapturedLog::~FCapturedLog() { SetUpdaterLogger(nullptr); }

    std::string FCapturedLog::Text() const
    {
        std::lock_guard<std::mutex> Guard(Lock);
        return Lines;
    }

    std::wstring NewGuid()
    {
        GUID Guid{};
        CoCreateGuid(&Guid);
        wchar_t Text[40];
        // Gives 32 uppercase hex digits with no braces or dashes (8+4+4+16), which fits the
        // 40-character buffer with its terminator.
        swprintf(Text, 40, L"%08lX%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X", static_cast<unsigned long>(Guid.Data1),
                 Guid.Data2, Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4],
                 Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
        return Text;
    }

    FTempDir::FTempDir()
    {
        wchar_t Temp[MAX_PATH + 1];
        const DWORD Len = GetTempPathW(MAX_PATH + 1, Temp);
        // GetTempPathW returns a path ending in a backslash, so the prefix is appended directly;
        // Len excludes the terminator.
        Dir = std::wstring(Temp, Len) + L"TandUpdaterTest-" + NewGuid();
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
        // returning void, which excludes constructors.
        EXPECT_TRUE(CreateDirectoryW(Dir.c_str(), nullptr));
    }

    FTempDir::~FTempDir()
    {
        std::error_code Ec;
        // The error_code overload keeps a folder still in use from throwing out of the destructor;
        // it is simply left behind.
        std::filesystem::remove_all(std::filesystem::path(Dir), Ec);
    }

    std::string ReadFileText(const std::wstring& Path)
    {
        // A file that cannot be opened gives an empty string rather than an error.
        std::ifstream In(std::filesystem::path(Path), std::ios::binary);
        std::ostringstream Out;
        Out << In.rdbuf();
        return Out.str();
    }

    void WriteFileText(const std::wstring& Path, const std::string& Text)
    {
        std::ofstream Out(std::filesystem::path(Path), std::ios::binary | std::ios::trunc);
        Out << Text;
        // ASSERT_TRUE returns only from this helper on failure, not from the calling test.
        ASSERT_TRUE(Out.good());
    }

    bool FileExists(const std::wstring& Path) { return GetFileAttributesW(Path.c_str()) != INVALID_FILE_ATTRIBUTES; }

    std::wstring Utf16(const std::string& Text) { return Utf8ToUtf16(Text); }
    std::string Utf8(const std::wstring& Text) { return Utf16ToUtf8(Text); }

    std::wstring OwnDirectory()
    {
        wchar_t Path[MAX_PATH * 4];
        const DWORD Len = GetModuleFileNameW(nullptr, Path, MAX_PATH * 4);
        std::wstring Dir(Path, Len);
        // Cuts at the last backslash, e.g. "C:\b\t.exe" gives "C:\b".
        return Dir.substr(0, Dir.rfind(L'\\'));
    }

    uint32_t RunProcess(const std::wstring& Exe, const std::wstring& Args, DWORD TimeoutMs)
    {
        // Only Exe is quoted, so a path with spaces stays one name; Args go in as written, and the
        // caller does its own quoting.
        std::wstring CommandLine = L"\"" + Exe + L"\" " + Args;
        STARTUPINFOW Startup{};
        Startup.cb = sizeof(Startup);
        PROCESS_INFORMATION Info{};
        // CommandLine.data() because CreateProcessW may write into the command-line buffer.
        if (!CreateProcessW(nullptr, CommandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &Startup, &Info))
        {
            ADD_FAILURE() << "CreateProcessW failed: " << GetLastError() << " for " << Utf8(CommandLine);
            return 0xFFFFFFFF;
        }
        CloseHandle(Info.hThread);
        DWORD Code = 0xFFFFFFFF;
        // A failed wait takes the same path as a timeout, and the code stays 0xFFFFFFFF.
        if (WaitForSingleObject(Info.hProcess, TimeoutMs) == WAIT_OBJECT_0)
        {
            GetExitCodeProcess(Info.hProcess, &Code);
        }
        else
        {
            ADD_FAILURE() << "process did not end in time: " << Utf8(CommandLine);
            TerminateProcess(Info.hProcess, 0xFFFFFFFF);
        }
        CloseHandle(Info.hProcess);
        return Code;
    }
} // namespace UpdaterTest
