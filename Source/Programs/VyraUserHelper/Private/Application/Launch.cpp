/*
 * Starts a child process whose environment is the helper's own with extra variables added.
 * AddExtraVariable gathers the extras and rejects empty names, names containing '=' and
 * case-insensitive duplicates. BuildEnvironmentBlock copies the inherited block, leaves out
 * entries an extra overrides, and appends the extras. LaunchApplication quotes the exe path,
 * builds that block, calls CreateProcessW, and returns either the process id or the Win32 error.
 */
#include "Application/Launch.h"

#include <windows.h>

#include <cwctype>
#include <memory>

bool IsSameVariableName(std::wstring_view A, std::wstring_view B)
{
    if (A.size() != B.size())
        return false;
    for (std::size_t Index = 0; Index < A.size(); ++Index)
    {
        // Names are compared case-insensitively, using towupper in the current C locale.
        if (std::towupper(A[Index]) != std::towupper(B[Index]))
            return false;
    }
    return true;
}

bool AddExtraVariable(FExtraEnvironment& Extra, const std::wstring& Name, const std::wstring& Value)
{
    // A '=' in a name would move the split between name and value in the block.
    if (Name.empty() || Name.find(L'=') != std::wstring::npos)
        return false;
    for (const auto& [Existing, Unused] : Extra)
    {
        if (IsSameVariableName(Existing, Name))
            return false;
    }
    Extra.emplace(Name, Value);
    return true;
}

std::wstring BuildEnvironmentBlock(const wchar_t* Inherited, const FExtraEnvironment& Extra)
{
    std::wstring Block;
    // The inherited block is a series of null-terminated strings ended by an empty one; a null
    // pointer yields a block holding only the extras.
    for (const wchar_t* Entry = Inherited; Entry != nullptr && *Entry != L'\0';)
    {
        const std::wstring_view Text(Entry);
        // The name ends at the first '=' after the first character ("=C:=C:\x" names "=C:").
        const std::size_t Equals = Text.find(L'=', 1);
        const std::wstring_view Name = Text.substr(0, Equals);
        bool bReplaced = false;
        for (const auto& [ExtraName, Unused] : Extra)
        {
            if (IsSameVariableName(ExtraName, Name))
            {
                bReplaced = true;
                break;
            }
        }
        if (!bReplaced)
        {
            Block.append(Text);
            Block.push_back(L'\0');
        }
        // Skips the entry and its terminating null.
        Entry += Text.size() + 1;
    }
    for (const auto& [Name, Value] : Extra)
    {
        Block.append(Name).append(L"=").append(Value);
        Block.push_back(L'\0');
    }
    // The extra null ends the block, which CreateProcessW requires.
    Block.push_back(L'\0');
    return Block;
}

std::wstring BuildLaunchCommandLine(std::wstring_view ExePath, std::wstring_view Arguments)
{
    std::wstring Line;
    Line.reserve(ExePath.size() + Arguments.size() + 3);
    // Quoting keeps a path with spaces as one token; for example, C:\My App\x.exe with -y gives
    // "C:\My App\x.exe" -y.
    Line.append(L"\"").append(ExePath).append(L"\" ").append(Arguments);
    return Line;
}

bool LaunchApplication(const std::wstring& ExePath, const std::wstring& Arguments, const FExtraEnvironment& Extra,
                       std::uint32_t& OutProcessId, std::uint32_t& OutError)
{
    STARTUPINFOW Startup{};
    Startup.cb = sizeof(Startup);
    Startup.dwFlags = STARTF_USESHOWWINDOW;
    Startup.wShowWindow = SW_SHOWNORMAL;

    std::wstring CommandLine = BuildLaunchCommandLine(ExePath, Arguments);
    // The unique_ptr frees the inherited block on every return path.
    const std::unique_ptr<wchar_t, decltype(&::FreeEnvironmentStringsW)> Inherited(::GetEnvironmentStringsW(),
                                                                                    &::FreeEnvironmentStringsW);
    std::wstring Block = BuildEnvironmentBlock(Inherited.get(), Extra);

    PROCESS_INFORMATION Process{};
    // With no application name, Windows takes the exe from the quoted first token. CreateProcessW
    // needs the command line to be writable, which is why data() is passed.
    // CREATE_UNICODE_ENVIRONMENT marks the block as wide characters.
    if (!::CreateProcessW(nullptr, CommandLine.data(), nullptr, nullptr, TRUE,
                          CREATE_UNICODE_ENVIRONMENT | NORMAL_PRIORITY_CLASS | CREATE_NEW_CONSOLE, Block.data(), nullptr,
                          &Startup, &Process))
    {
        OutError = ::GetLastError();
        return false;
    }
    ::CloseHandle(Process.hThread);
    ::CloseHandle(Process.hProcess);
    OutProcessId = Process.dwProcessId;
    OutError = 0;
    return true;
}
