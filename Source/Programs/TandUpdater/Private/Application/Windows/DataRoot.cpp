#include "DataRoot.h"

#include <windows.h>

#include <shlobj.h>

#include <initializer_list>

#include "../UpdaterCore.h"
#include "../UpdaterLog.h"
#include "UpdaterHandles.h"
#include "VyraCommon/Path.h"
#include "VyraCommon/UTF.h"

namespace
{
    // Creates each level below Base in turn and makes sure it is a real directory, not a link elsewhere.
    bool PrepareLevels(std::wstring& Path, std::initializer_list<const wchar_t*> Levels)
    {
        for (const wchar_t* Level : Levels)
        {
            Path += L'\\';
            Path += Level;
            CreateDirectoryW(Path.c_str(), nullptr);
            const DWORD Attributes = GetFileAttributesW(Path.c_str());
            if (Attributes == INVALID_FILE_ATTRIBUTES || !(Attributes & FILE_ATTRIBUTE_DIRECTORY) ||
                (Attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            {
                UPDATER_LOG(ELogLevel::Error, "Refusing data folder {}: not a plain directory (attributes {})", Path,
                            static_cast<uint32_t>(Attributes));
                return false;
            }
        }
        return true;
    }
} // namespace

std::string PrepareLauncherDataRoot(bool bService)
{
    PWSTR Folder = nullptr;
    const HRESULT Hr =
        SHGetKnownFolderPath(bService ? FOLDERID_ProgramData : FOLDERID_LocalAppData, 0, nullptr, &Folder);
    if (FAILED(Hr))
    {
        CoTaskMemFree(Folder);
        UPDATER_LOG(ELogLevel::Error, "Failed to get local AppData folder path. Error: {}", static_cast<uint32_t>(Hr));
        return std::string();
    }
    std::wstring Path = Folder;
    CoTaskMemFree(Folder);
    while (!Path.empty() && Path.back() == L'\\')
        Path.pop_back();
    const bool bOk = bService ? PrepareLevels(Path, {L"Tand", L"TandLauncher"})
                              : PrepareLevels(Path, {L"TandLauncher", L"Saved"});
    return bOk ? JoinPaths({Utf16ToUtf8(Path)}) : std::string();
}

std::string PrepareLogDirectory(const std::string& Root)
{
    if (Root.empty())
        return std::string();
    std::wstring Path = Utf8ToUtf16(Root);
    return PrepareLevels(Path, {L"Logs"}) ? Utf16ToUtf8(Path) : std::string();
}

bool WriteResultFile(const std::string& Root, int Code)
{
    if (Root.empty())
        return false;
    const std::string Path = JoinPaths({Root, "/Updater.tdu"});
    FFileHandleW File(CreateFileW(Utf8ToUtf16(Path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!File.Valid())
    {
        UPDATER_LOG(ELogLevel::Error, "Failed to open the result file {}. Error: {}", Path,
                    static_cast<uint32_t>(GetLastError()));
        return false;
    }
    BY_HANDLE_FILE_INFORMATION Info{};
    if (!GetFileInformationByHandle(File.Get(), &Info))
    {
        UPDATER_LOG(ELogLevel::Error, "Failed to examine the result file {}. Error: {}", Path,
                    static_cast<uint32_t>(GetLastError()));
        return false;
    }
    if ((Info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || Info.nNumberOfLinks > 1)
    {
        UPDATER_LOG(ELogLevel::Error, "Refusing to write the result file {}: it is a link ({} names, attributes {})",
                    Path, static_cast<uint32_t>(Info.nNumberOfLinks), static_cast<uint32_t>(Info.dwFileAttributes));
        return false;
    }
    const std::string Text = MakeResultFileText(Code);
    DWORD Written = 0;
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
