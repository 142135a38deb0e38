/*
 * Finds and starts the launcher. GetOwnExePath and GetOwnDirectory locate the updater's own
 * executable. GetTandLauncherCommand first reads the launcher's executable and arguments from HKLM
 * through GetTandLauncherExeName and ReadTextValue. It falls back to TandLauncher.exe in the
 * updater's directory when the registration cannot be read or names a missing file.
 * CreateLauncherProcess then joins the two parts into a command line and starts it.
 */
#include "Launcher.h"

#include <vector>

#include "../UpdaterLog.h"

bool GetOwnExePath(std::wstring& Path)
{
    // Buffer sizes double from MAX_PATH: 260, 520, and so on up to 33280 units, eight tries in
    // all. The next size, 66560, exceeds 65536 and ends the loop.
    for (DWORD Room = MAX_PATH; Room <= 65536; Room *= 2)
    {
        std::vector<wchar_t> Buffer(Room);
        // The error is cleared first, so a stale code from an earlier call is not taken for this
        // call's result.
        SetLastError(ERROR_SUCCESS);
        const DWORD Len = GetModuleFileNameW(nullptr, Buffer.data(), Room);
        const DWORD Error = GetLastError();
        // A path that fits comes back with Len below Room. A truncated one fills the buffer (Len
        // == Room) and sets ERROR_INSUFFICIENT_BUFFER, which sends the loop on to the next size.
        if (Len != 0 && Len < Room && Error != ERROR_INSUFFICIENT_BUFFER)
        {
            Path.assign(Buffer.data(), Len);
            return true;
        }
        // Len 0, or any error code other than these two, is a real failure and stops the retries.
        if (Len == 0 || (Error != ERROR_INSUFFICIENT_BUFFER && Error != ERROR_SUCCESS))
        {
            UPDATER_LOG(ELogLevel::Error, "Failed to get the current exe path. Error: {}", Error);
            return false;
        }
    }
    UPDATER_LOG(ELogLevel::Error, "Exhausted all attempts to get the current exe path. Error: {}",
                static_cast<uint32_t>(GetLastError()));
    return false;
}

bool GetOwnDirectory(std::wstring& Directory)
{
    std::wstring Path;
    if (!GetOwnExePath(Path))
        return false;
    // Example: C:\T\Updater.exe gives C:\T\. The slash is kept so that a file name can be appended
    // directly, as GetTandLauncherCommand does.
    const size_t Slash = Path.rfind(L'\\');
    if (Slash == std::wstring::npos)
    {
        UPDATER_LOG(ELogLevel::Error, "Failed to get root directory from exe path: {}", Path);
        return false;
    }
    Directory = Path.substr(0, Slash + 1);
    return true;
}

namespace
{
    // Reads the value twice: the first call learns only its type and byte size, the second fills
    // the buffer. Only REG_SZ is accepted; any other type is refused rather than read as text.
    bool ReadTextValue(HKEY Key, const wchar_t* Name, std::wstring& Value)
    {
        DWORD Type = 0;
        DWORD Size = 0;
        LSTATUS Status = RegQueryValueExW(Key, Name, nullptr, &Type, nullptr, &Size);
        if (Status != ERROR_SUCCESS)
        {
            UPDATER_LOG(ELogLevel::Error, "Read: Failed to read registry value {}, Status={}", Name, Status);
            return false;
        }
        if (Type != REG_SZ)
        {
            UPDATER_LOG(ELogLevel::Error, "Read: Failed to read registry value {}, expected REG_SZ but found type: {}",
                        Name, static_cast<uint32_t>(Type));
            return false;
        }
        // Zeroed and one unit longer than reported, so data without its NUL still ends.
        std::vector<wchar_t> Buffer(Size / sizeof(wchar_t) + 1, L'\0');
        Status = RegQueryValueExW(Key, Name, nullptr, &Type, reinterpret_cast<BYTE*>(Buffer.data()), &Size);
        if (Status != ERROR_SUCCESS)
        {
            UPDATER_LOG(ELogLevel::Error, "Read: Failed to read registry value {}, Status={}", Name, Status);
            return false;
        }
        // assign stops at the first NUL, so data with embedded NULs keeps only its first string.
        Value.assign(Buffer.data());
        return true;
    }

    bool PathExists(const std::wstring& Path)
    {
        // Any failure (not found, access, a malformed name) counts as missing: the fallback is tried next.
        return GetFileAttributesW(Path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }
} // namespace

bool GetTandLauncherExeName(std::wstring& Executable, std::wstring& Arguments)
{
    HKEY Raw = nullptr;
    const LSTATUS Status =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, LauncherRegistryKey, 0, KEY_READ | LauncherRegistryView, &Raw);
    if (Status != ERROR_SUCCESS)
    {
        UPDATER_LOG(ELogLevel::Error, "GetTandLauncherExeName failed, could not open registry key HKLM\\{}, Err={}",
                    LauncherRegistryKeyText, Status);
        return false;
    }
    FRegKey Key(Raw);
    static constexpr const wchar_t* Names[] = {L"TandLauncherExecutable", L"TandLauncherArguments"};
    std::wstring* const Targets[] = {&Executable, &Arguments};
    // Both values are read in order. A failure on either clears Executable and stops, so a caller
    // never gets an executable path from a half-read registration.
    for (size_t I = 0; I < 2; ++I)
    {
        if (!ReadTextValue(Key.Get(), Names[I], *Targets[I]))
        {
            Executable.clear();
            UPDATER_LOG(ELogLevel::Error, "GetTandLauncherExeName failed, could not read registry value HKLM\\{}/{}",
                        LauncherRegistryKeyText, Names[I]);
            return false;
        }
    }
    return true;
}

bool GetTandLauncherCommand(std::wstring& Executable, std::wstring& Arguments)
{
    // The registered command is used only when its executable exists. Otherwise, and when the
    // registration cannot be read, the fallback below applies.
    if (GetTandLauncherExeName(Executable, Arguments))
    {
        UPDATER_LOG(ELogLevel::Info,
                    "GetTandLauncherCommand: Successfully read launcher command from registry. Command: \"{}\" {}",
                    Executable, Arguments);
        if (PathExists(Executable))
            return true;
        UPDATER_LOG(ELogLevel::Error, "GetTandLauncherCommand: The launcher executable did not found: {}.", Executable);
    }
    std::wstring Directory;
    if (!GetOwnDirectory(Directory))
    {
        UPDATER_LOG(ELogLevel::Error,
                    "GetTandLauncherCommand: Failed to retrieve the root directory of the current executable.");
        return false;
    }
    // The fallback drops any registered arguments.
    Executable = Directory + L"TandLauncher.exe";
    Arguments.clear();
    UPDATER_LOG(ELogLevel::Info,
                "GetTandLauncherCommand: Launcher command constructed based on the current executable location. "
                "Command: {}",
                Executable);
    return true;
}

bool CreateLauncherProcess(const std::wstring& Executable, const std::wstring& Arguments, DWORD& ProcessId,
                           DWORD& Error, FKernelHandle* OutProcess)
{
    // Example: Executable C:\T\L.exe and Arguments -x give "C:\T\L.exe" -x. With empty arguments a
    // trailing blank remains.
    std::wstring CommandLine = L"\"" + Executable + L"\" " + Arguments;
    // The +1 counts the terminating NUL: a 4999-unit line fits MaxCommandLineUnits of 5000, while
    // a 5000-unit line is refused.
    if (CommandLine.size() + 1 > MaxCommandLineUnits)
    {
        UPDATER_LOG(ELogLevel::Error,
                    "Process creation refused: the command line has {} characters, more than the {} allowed: {}",
                    CommandLine.size(), MaxCommandLineUnits - 1, CommandLine);
        Error = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    UPDATER_LOG(ELogLevel::Info, "Creating process: {}", CommandLine);

    STARTUPINFOW StartupInfo{};
    StartupInfo.cb = sizeof(StartupInfo);
    StartupInfo.dwFlags = STARTF_USESHOWWINDOW;
    StartupInfo.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION Info{};
    // CommandLine.data() passes a writable buffer, because CreateProcessW may modify it. TRUE lets
    // the child inherit the updater's inheritable handles.
    if (!CreateProcessW(nullptr, CommandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_NEW_CONSOLE | NORMAL_PRIORITY_CLASS, nullptr, nullptr,
                        &StartupInfo, &Info))
    {
        Error = GetLastError();
        UPDATER_LOG(ELogLevel::Error, "Process creation failed: {}", static_cast<uint32_t>(Error));
        return false;
    }
    // The thread handle is not needed and is closed at once; the process handle is kept only when
    // the caller asked for it.
    CloseHandle(Info.hThread);
    ProcessId = Info.dwProcessId;
    Error = ERROR_SUCCESS;
    if (OutProcess)
        OutProcess->Reset(Info.hProcess);
    else
        CloseHandle(Info.hProcess);
    return true;
}
