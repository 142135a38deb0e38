#pragma once
// A data folder that a privileged program may trust. The service programs keep logs and results below
// ProgramData, where ordinary users may create folders: a folder made there first by a user, or a junction
// placed in the path, would let that user choose what the service writes or deletes. FSecureDirectory walks
// the path one level at a time, each opened relative to the level above without following a reparse point,
// checks each level through its handle (a directory, no reparse point, owned by SYSTEM, Administrators or
// this process's own user) and then opens, lists and deletes files only relative to the checked handle.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "VyraCommon/Log.h"
#include "VyraCommon/Windows/WindowsHandle.h"

// The access list a privileged program gives the folders it creates: SYSTEM and Administrators full
// control, Users read, inherited by what is created inside, and nothing inherited from above.
inline constexpr wchar_t HardenedFolderSddl[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FR;;;BU)";

// What is known of one opened level of the path.
struct FDirectoryFacts
{
    uint32_t Attributes = 0;
    // The owner as SID text ("S-1-5-18"); empty when it could not be read.
    std::string OwnerSid;
};

// Reads the facts of an opened level; the default reads them through the handle. A seam for tests: Wine
// neither stores folder owners of other users nor makes junctions.
using FReadDirectoryFacts = std::function<bool(HANDLE Directory, FDirectoryFacts& Facts, uint32_t& ErrorCode)>;

// Why a level may not be used, or empty text when it may. Trusted owners: SYSTEM (S-1-5-18), Administrators
// (S-1-5-32-544) and ThisUserSid (the process token's user).
std::string CheckDirectoryFacts(const FDirectoryFacts& Facts, std::string_view ThisUserSid);

// The SID text of the process token's user; empty when it cannot be read.
std::string ProcessUserSid();

struct FSecureDirectoryOptions
{
    // Create missing levels; when false a missing level fails the open.
    bool bCreate = true;
    // The access list (SDDL) of a created level; null: inherited from the level above.
    const wchar_t* CreateSddl = nullptr;
    FReadDirectoryFacts ReadFacts;
};

class FSecureDirectory
{
public:
    // One entry of a listing: its name (no directory) and what the listing says of it.
    struct FEntry
    {
        std::wstring Name;
        uint64_t Size = 0;
        uint64_t LastWriteTime = 0; // Windows file time (100-ns ticks since 1601)
        uint32_t Attributes = 0;
    };

    FSecureDirectory() = default;
    FSecureDirectory(FSecureDirectory&&) noexcept = default;
    FSecureDirectory& operator=(FSecureDirectory&&) noexcept = default;

    // Opens Base (trusted as it is: a known folder) and then each of Levels below it, as described above.
    // On failure logs (level 1) which level failed and why, and returns an object that is not Valid.
    static FSecureDirectory Open(ILogger& Logger, const std::wstring& Base, const std::vector<std::wstring>& Levels,
                                 const FSecureDirectoryOptions& Options = {});

    bool Valid() const { return Handle.Valid(); }
    HANDLE Get() const { return Handle.Get(); }
    // The full path of the checked folder (for log lines and crash reports; never used to reach files).
    const std::wstring& Path() const { return FullPath; }

    // Opens Name (one path component) in this folder without following a reparse point. Disposition is
    // that of CreateFileW (CREATE_NEW, OPEN_ALWAYS, CREATE_ALWAYS, OPEN_EXISTING). A file that turns out to
    // be a reparse point or to have more than one name (a hard link to a file elsewhere) is closed and
    // refused with ERROR_CANT_ACCESS_FILE. Returns an invalid handle with ErrorCode set on failure.
    FUniqueFileHandle OpenFile(std::wstring_view Name, DWORD Access, DWORD Share, DWORD Disposition,
                               uint32_t& ErrorCode) const;
    // Deletes the file Name of this folder (the link itself, when it is one).
    bool DeleteFile(std::wstring_view Name, uint32_t& ErrorCode) const;
    // Lists the folder's entries, "." and ".." excluded.
    bool List(std::vector<FEntry>& Entries, uint32_t& ErrorCode) const;

private:
    FUniqueFileHandle Handle;
    std::wstring FullPath;
};

// The log-retention rules of Log.h over a checked folder: every listing and deletion goes through its
// handle. Directory must be Valid.
void RemoveOldHostLogs(const FSecureDirectory& Directory, ILogger& Logger, IClock& Clock);
void RemoveOldUpdaterLogs(const FSecureDirectory& Directory, ILogger& Logger, IClock& Clock);
