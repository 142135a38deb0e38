/*
 * Implements the shared test helpers. Death-test panic capture redirects standard output to a
 * per-test file, suppresses the crash handling and lets the parent read the file back. Temp-folder
 * and file helpers convert UTF-8 paths to UTF-16 for the wide Windows calls. Time helpers convert
 * between system FILETIMEs and ticks counted from year one.
 */
#include "TestSupport.h"

#include <windows.h>

#include <objbase.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <io.h>
#include <sstream>

#include "VyraCommon/UTF.h"

namespace VyraTest
{
    void RedirectStdoutTo(const std::string& Path)
    {
        // Flushing first sends any pending output to the old target before the stream is reopened
        // onto the capture file.
        std::fflush(stdout);
        if (!std::freopen(Path.c_str(), "wb", stdout))
            std::abort();
    }

    // Returning EXCEPTION_EXECUTE_HANDLER ends the process at once, so the parent sees an abnormal
    // exit without a debugger prompt.
    static LONG WINAPI EndAtOnce(EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }

    void EndQuietlyOnUnhandledException() { SetUnhandledExceptionFilter(&EndAtOnce); }

    std::string PanicCapturePath(int Line)
    {
        const ::testing::TestInfo* Info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string Name = std::string("vyra-panic-") + Info->test_suite_name() + "-" + Info->name() + "-" +
                           std::to_string(Line) + ".txt";
        // Parameterized test names such as "Suite/0" contain characters Windows forbids in file
        // names, so they become "Suite_0".
        for (char& C : Name)
            if (C == '/' || C == '\\' || C == ':' || C == '*' || C == '?' || C == '<' || C == '>' || C == '|')
                C = '_';
        wchar_t Temp[MAX_PATH + 1];
        const DWORD Len = GetTempPathW(MAX_PATH + 1, Temp);
        // Len excludes the terminator, and GetTempPathW's result ends in a backslash, so Name is
        // appended directly.
        return Utf16ToUtf8(Temp, Len) + Name;
    }

    std::string ReadWholeFile(const std::string& Path)
    {
        std::ifstream In(std::filesystem::path(Utf8ToUtf16(Path)), std::ios::binary);
        std::ostringstream Out;
        Out << In.rdbuf();
        return Out.str();
    }

    bool EndsWith(const std::string& Text, const std::string& Suffix)
    {
        return Text.size() >= Suffix.size() && Text.compare(Text.size() - Suffix.size(), Suffix.size(), Suffix) == 0;
    }

    std::string NewGuidText()
    {
        GUID Guid{};
        CoCreateGuid(&Guid);
        char Text[40];
        // Produces 32 hex digits with no braces or dashes: 8 for Data1, 4 each for Data2 and
        // Data3, and 2 per Data4 byte, so the text fits in 40 chars.
        std::snprintf(Text, sizeof(Text), "%08lX%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X",
                      static_cast<unsigned long>(Guid.Data1), Guid.Data2, Guid.Data3, Guid.Data4[0], Guid.Data4[1],
                      Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
        return Text;
    }

    FTempDir::FTempDir()
    {
        wchar_t Temp[MAX_PATH + 1];
        const DWORD Len = GetTempPathW(MAX_PATH + 1, Temp);
        Dir = Utf16ToUtf8(Temp, Len) + "VyraCommonTest-" + NewGuidText();
        // A failure is reported with the path, but the object is still built and the test goes on.
        EXPECT_TRUE(CreateDirectoryW(Utf8ToUtf16(Dir).c_str(), nullptr)) << Dir;
    }

    FTempDir::~FTempDir()
    {
        std::error_code Ec;
        // The error_code overload keeps the destructor from throwing, and a folder that cannot be
        // removed is left behind.
        std::filesystem::remove_all(std::filesystem::path(Utf8ToUtf16(Dir)), Ec);
    }

    void WriteFileText(const std::string& Path, const std::string& Text)
    {
        std::ofstream Out(std::filesystem::path(Utf8ToUtf16(Path)), std::ios::binary);
        Out << Text;
        // ASSERT returns only from this helper, so the calling test keeps running after the
        // failure is recorded.
        ASSERT_TRUE(Out.good()) << Path;
    }

    bool FileExists(const std::string& Path)
    {
        return GetFileAttributesW(Utf8ToUtf16(Path).c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    void SetLastWriteTicks(const std::string& Path, uint64_t Ticks)
    {
        const DWORD Attributes = GetFileAttributesW(Utf8ToUtf16(Path).c_str());
        // Opening a directory with CreateFileW needs FILE_FLAG_BACKUP_SEMANTICS, while plain files
        // need no flag.
        const DWORD Flags = (Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY))
                                ? FILE_FLAG_BACKUP_SEMANTICS
                                : 0;
        HANDLE File = CreateFileW(Utf8ToUtf16(Path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, Flags, nullptr);
        ASSERT_NE(File, INVALID_HANDLE_VALUE) << Path;
        // Shifts the ticks from the year-one origin to FILETIME's origin, then splits the value
        // into its low and high 32-bit halves.
        const uint64_t FileTime = Ticks - FileTimeEpochTicks;
        FILETIME Time{static_cast<DWORD>(FileTime), static_cast<DWORD>(FileTime >> 32)};
        EXPECT_TRUE(SetFileTime(File, nullptr, nullptr, &Time)) << Path;
        CloseHandle(File);
    }

    uint64_t TicksOf(int Year, int Month, int Day, int Hour, int Minute, int Second, int Millisecond)
    {
        SYSTEMTIME St{};
        St.wYear = static_cast<WORD>(Year);
        St.wMonth = static_cast<WORD>(Month);
        St.wDay = static_cast<WORD>(Day);
        St.wHour = static_cast<WORD>(Hour);
        St.wMinute = static_cast<WORD>(Minute);
        St.wSecond = static_cast<WORD>(Second);
        St.wMilliseconds = static_cast<WORD>(Millisecond);
        FILETIME Ft{};
        EXPECT_TRUE(SystemTimeToFileTime(&St, &Ft));
        // Does the reverse of SetLastWriteTicks. If the date is invalid, Ft stays zero and the
        // result is exactly FileTimeEpochTicks.
        return ((static_cast<uint64_t>(Ft.dwHighDateTime) << 32) | Ft.dwLowDateTime) + FileTimeEpochTicks;
    }

    std::string RawSystemMessage(uint32_t Code)
    {
        wchar_t* Buffer = nullptr;
        // The system allocates the buffer, hence the pointer-to-pointer cast. Inserts like %1 stay
        // literal, and an unknown code returns 0, giving an empty string.
        const DWORD Len = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                             FORMAT_MESSAGE_IGNORE_INSERTS,
                                         nullptr, Code, LANG_USER_DEFAULT, reinterpret_cast<wchar_t*>(&Buffer), 0,
                                         nullptr);
        std::string Text = Len ? Utf16ToUtf8(Buffer, Len) : std::string();
        if (Buffer)
            LocalFree(Buffer);
        return Text;
    }
} // namespace VyraTest
