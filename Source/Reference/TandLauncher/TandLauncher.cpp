// Launcher stand-in. Every run appends one record to "<own name>.runs.txt" beside its executable:
//
//   run
//   pid=<process id>
//   cmdline=<the whole command line>
//   cwd=<working directory>
//   argc=<n>
//   arg=<argument>        (n lines, in order, as the system splits the command line)
//   end
//
// Text is UTF-8; a CR or LF inside a value is written as "\r" or "\n" so that a record stays line-based.
// Behaviour switches, anywhere among the arguments, compared without case:
//   -SleepMs=<n>    sleep n milliseconds before exiting (default 0)
//   -ExitCode=<n>   exit with n (default 0)

#include <windows.h>

#include <shellapi.h>

#include <cwchar>
#include <cwctype>
#include <string>

namespace
{
    std::string ToUtf8(const std::wstring& Text)
    {
        std::string Escaped;
        std::wstring Clean;
        for (wchar_t C : Text)
        {
            if (C == L'\r')
                Clean += L"\\r";
            else if (C == L'\n')
                Clean += L"\\n";
            else
                Clean += C;
        }
        if (Clean.empty())
            return Escaped;
        const int Len = WideCharToMultiByte(CP_UTF8, 0, Clean.data(), static_cast<int>(Clean.size()), nullptr, 0,
                                            nullptr, nullptr);
        Escaped.resize(static_cast<size_t>(Len));
        WideCharToMultiByte(CP_UTF8, 0, Clean.data(), static_cast<int>(Clean.size()), Escaped.data(), Len, nullptr,
                            nullptr);
        return Escaped;
    }

    std::wstring OwnPath()
    {
        std::wstring Path(MAX_PATH, L'\0');
        for (;;)
        {
            const DWORD Len = GetModuleFileNameW(nullptr, Path.data(), static_cast<DWORD>(Path.size()));
            if (Len == 0)
                return std::wstring();
            if (Len < Path.size())
            {
                Path.resize(Len);
                return Path;
            }
            Path.resize(Path.size() * 2);
        }
    }

    std::wstring CurrentDir()
    {
        const DWORD Need = GetCurrentDirectoryW(0, nullptr);
        std::wstring Dir(Need, L'\0');
        const DWORD Len = GetCurrentDirectoryW(Need, Dir.data());
        Dir.resize(Len < Need ? Len : 0);
        return Dir;
    }

    // The number after Prefix when Arg starts with it (without case); Value stays untouched otherwise.
    void ReadSwitch(const wchar_t* Arg, const wchar_t* Prefix, DWORD& Value)
    {
        const size_t Len = std::wcslen(Prefix);
        if (_wcsnicmp(Arg, Prefix, Len) == 0)
            Value = static_cast<DWORD>(std::wcstoul(Arg + Len, nullptr, 10));
    }

    void AppendRecord(const std::wstring& RecordPath, const std::string& Record)
    {
        HANDLE File = CreateFileW(RecordPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (File == INVALID_HANDLE_VALUE)
            return;
        DWORD Written = 0;
        WriteFile(File, Record.data(), static_cast<DWORD>(Record.size()), &Written, nullptr);
        CloseHandle(File);
    }
} // namespace

int main()
{
    const wchar_t* CommandLine = GetCommandLineW();
    int Argc = 0;
    wchar_t** Argv = CommandLineToArgvW(CommandLine, &Argc);

    std::string Record = "run\n";
    Record += "pid=" + std::to_string(GetCurrentProcessId()) + "\n";
    Record += "cmdline=" + ToUtf8(CommandLine) + "\n";
    Record += "cwd=" + ToUtf8(CurrentDir()) + "\n";
    Record += "argc=" + std::to_string(Argv ? Argc : 0) + "\n";
    DWORD SleepMs = 0;
    DWORD ExitCode = 0;
    for (int I = 0; Argv && I < Argc; ++I)
    {
        Record += "arg=" + ToUtf8(Argv[I]) + "\n";
        ReadSwitch(Argv[I], L"-SleepMs=", SleepMs);
        ReadSwitch(Argv[I], L"-ExitCode=", ExitCode);
    }
    Record += "end\n";
    if (Argv)
        LocalFree(Argv);

    std::wstring RecordPath = OwnPath();
    const size_t Dot = RecordPath.rfind(L'.');
    const size_t Slash = RecordPath.rfind(L'\\');
    if (Dot != std::wstring::npos && (Slash == std::wstring::npos || Dot > Slash))
        RecordPath.resize(Dot);
    AppendRecord(RecordPath + L".runs.txt", Record);

    if (SleepMs)
        Sleep(SleepMs);
    return static_cast<int>(ExitCode);
}
