/*
 * Finds, creates and checks the launcher's data folder, and writes the result file into it.
 * PrepareLauncherFolder picks ProgramData or LocalAppData by mode and opens each level through
 * FSecureDirectory. WriteResultFile then opens Updater.tdu only relative to that opened folder and
 * replaces its contents with MakeResultFileText's text.
 */
#include "DataRoot.h"

#include <windows.h>

#include <shlobj.h>

#include "../UpdaterCore.h"
#include "../UpdaterLog.h"
#include "UpdateService.h"
#include "VyraCommon/Windows/ServiceToolkit.h"

FSecureDirectory PrepareLauncherFolder(bool bService, const wchar_t* SubLevel)
{
    // The check comes first, so a process that is not the service does nothing at all, not even
    // the known-folder lookup.
    if (bService && !IsServiceProcess(UpdaterServiceName))
    {
        UPDATER_LOG(ELogLevel::Error, "Not started as the service {} by the service manager: its folders are not used",
                    UpdaterServiceName);
        return FSecureDirectory();
    }
    PWSTR Folder = nullptr;
    const HRESULT Hr =
        SHGetKnownFolderPath(bService ? FOLDERID_ProgramData : FOLDERID_LocalAppData, 0, nullptr, &Folder);
    if (FAILED(Hr))
    {
        // The known-folder buffer is freed on failure too; CoTaskMemFree accepts null.
        CoTaskMemFree(Folder);
        UPDATER_LOG(ELogLevel::Error, "Failed to get local AppData folder path. Error: {}", static_cast<uint32_t>(Hr));
        return FSecureDirectory();
    }
    const std::wstring Base = Folder;
    CoTaskMemFree(Folder);
    std::vector<std::wstring> Levels =
        bService ? std::vector<std::wstring>{L"Tand", L"TandLauncher"} : std::vector<std::wstring>{L"TandLauncher", L"Saved"};
    if (SubLevel)
        Levels.emplace_back(SubLevel);
    FSecureDirectoryOptions Options;
    // A null SDDL leaves newly created user levels with the rights they inherit; only the service
    // levels get HardenedFolderSddl.
    Options.CreateSddl = bService ? HardenedFolderSddl : nullptr;
    return FSecureDirectory::Open(UpdaterLogger(), Base, Levels, Options);
}

bool WriteResultFile(const FSecureDirectory& Root, int Code)
{
    if (!Root.Valid())
        return false;
    const std::wstring Path = Root.Path() + L"\\Updater.tdu";
    uint32_t Error = 0;
    // OPEN_ALWAYS keeps an existing file instead of failing, and FILE_SHARE_READ lets others read
    // it during the write but not write it.
    FUniqueFileHandle File = Root.OpenFile(L"Updater.tdu", GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS, Error);
    if (!File.Valid())
    {
        if (Error == ERROR_CANT_ACCESS_FILE)
            UPDATER_LOG(ELogLevel::Error, "Refusing to write the result file {}: it is a link", Path);
        else
            UPDATER_LOG(ELogLevel::Error, "Failed to open the result file {}. Error: {}", Path, Error);
        return false;
    }
    const std::string Text = MakeResultFileText(Code);
    DWORD Written = 0;
    // The new handle sits at offset 0, so SetEndOfFile empties the file before the write. Without
    // it, an old 40-byte file under a new 30-byte text would keep its last 10 bytes. A short write
    // also counts as a failure.
    if (!SetEndOfFile(File.Get()) ||
        !WriteFile(File.Get(), Text.data(), static_cast<DWORD>(Text.size()), &Written, nullptr) ||
        Written != Text.size())
    {
        UPDATER_LOG(ELogLevel::Error, "Failed to write the result file {}. Error: {}", Path,
                    static_cast<uint32_t>(GetLastError()));
        return false;
    }
    return true;
}
