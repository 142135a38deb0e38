/*
 * Opens a chain of folders beneath a base folder one level at a time, each relative to the handle
 * of the level above. Any level that is not a plain directory owned by SYSTEM, Administrators or
 * the process user is refused. The resulting FSecureDirectory keeps the last handle and then
 * opens, deletes and lists files by single names relative to it, without following reparse points.
 * AccessOf adapts such a directory to the log-retention callbacks, so old logs are listed and
 * removed through that same handle. On a directory that failed to open, the other members return
 * an error code.
 */
#include "VyraCommon/Windows/SecureDirectory.h"

#include <winternl.h>

#include <aclapi.h>
#include <sddl.h>

#include "../LogRetentionInternal.h"
#include "VyraCommon/UTF.h"

// Converts NtCreateFile's NTSTATUS failures into the Win32 codes that this file's callers receive
// and log.
extern "C" NTSYSAPI ULONG NTAPI RtlNtStatusToDosError(NTSTATUS Status);

namespace
{
    constexpr ULONG ObjCaseInsensitive = 0x00000040L;
    constexpr ULONG FileOpenDisposition = 0x00000001;
    constexpr ULONG FileSynchronousIo = 0x00000020; // FILE_SYNCHRONOUS_IO_NONALERT
    constexpr ULONG FileNonDirectory = 0x00000040;  // FILE_NON_DIRECTORY_FILE
    constexpr ULONG FileOpenReparse = 0x00200000;   // FILE_OPEN_REPARSE_POINT
    constexpr ULONG FileDirectory = 0x00000001;     // FILE_DIRECTORY_FILE
    constexpr ULONG FileCreateDisposition = 0x00000002;
    constexpr ULONG FileOpenIfDisposition = 0x00000003;
    constexpr ULONG FileOverwriteIfDisposition = 0x00000005;

    // Returns an empty string for a null SID or a failed conversion, which CheckDirectoryFacts
    // then treats as an unreadable owner.
    std::string SidText(PSID Sid)
    {
        LPWSTR Text = nullptr;
        if (!Sid || !ConvertSidToStringSidW(Sid, &Text))
            return std::string();
        const std::string Out = Utf16ToUtf8(Text);
        LocalFree(Text);
        return Out;
    }

    // This is the default fact reader. It reads attributes and the owner through the already open
    // handle, so the facts describe the object actually opened rather than whatever the path names
    // later.
    bool ReadFactsThroughHandle(HANDLE Directory, FDirectoryFacts& Facts, uint32_t& ErrorCode)
    {
        BY_HANDLE_FILE_INFORMATION Info{};
        if (!GetFileInformationByHandle(Directory, &Info))
        {
            ErrorCode = GetLastError();
            return false;
        }
        Facts.Attributes = Info.dwFileAttributes;
        PSID Owner = nullptr;
        PSECURITY_DESCRIPTOR Descriptor = nullptr;
        const DWORD Status = GetSecurityInfo(Directory, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &Owner, nullptr,
                                             nullptr, nullptr, &Descriptor);
        if (Status != ERROR_SUCCESS)
        {
            ErrorCode = Status;
            return false;
        }
        // Owner points into Descriptor, so the SID is turned into text before the descriptor is
        // freed.
        Facts.OwnerSid = SidText(Owner);
        LocalFree(Descriptor);
        return true;
    }

    // NtCreateFile relative to Root (or on the absolute NT path when Root is null).
    HANDLE NtOpenRelative(HANDLE Root, std::wstring_view Name, ACCESS_MASK Access, ULONG Share, ULONG Disposition,
                          ULONG Options, PSECURITY_DESCRIPTOR Security, uint32_t& ErrorCode)
    {
        UNICODE_STRING Text;
        Text.Buffer = const_cast<PWSTR>(Name.data());
        // UNICODE_STRING lengths are in bytes, and the name needs no terminator because the length
        // bounds it.
        Text.Length = static_cast<USHORT>(Name.size() * sizeof(wchar_t));
        Text.MaximumLength = Text.Length;
        OBJECT_ATTRIBUTES Attributes;
        // A non-null Root makes Name resolve relative to that open directory; the lookup ignores
        // case.
        InitializeObjectAttributes(&Attributes, &Text, ObjCaseInsensitive, Root, Security);
        IO_STATUS_BLOCK Io{};
        HANDLE Out = nullptr;
        // SYNCHRONIZE is always added because synchronous non-alert I/O requires it on the handle.
        const NTSTATUS Status = NtCreateFile(&Out, Access | SYNCHRONIZE, &Attributes, &Io, nullptr,
                                             FILE_ATTRIBUTE_NORMAL, Share, Disposition, Options | FileSynchronousIo,
                                             nullptr, 0);
        // Only negative NTSTATUS values are failures; warnings and informational statuses yield a
        // handle.
        if (Status < 0)
        {
            ErrorCode = RtlNtStatusToDosError(Status);
            return INVALID_HANDLE_VALUE;
        }
        return Out;
    }

    // Accepts exactly one name: empty, ".", "..", and anything containing a backslash, slash or
    // colon are refused, so no subpath, drive or stream syntax passes.
    bool IsOneComponent(std::wstring_view Name)
    {
        return !Name.empty() && Name != L"." && Name != L".." && Name.find_first_of(L"\\/:") == std::wstring_view::npos;
    }
} // namespace

// Returns an empty string when the level is acceptable, otherwise a reason for the log. The checks
// run in order: directory, not a reparse point, owner readable, owner allowed.
std::string CheckDirectoryFacts(const FDirectoryFacts& Facts, std::string_view ThisUserSid)
{
    if (!(Facts.Attributes & FILE_ATTRIBUTE_DIRECTORY))
        return "it is not a directory";
    if (Facts.Attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return "it is a reparse point (a junction or link)";
    if (Facts.OwnerSid.empty())
        return "its owner could not be read";
    // An empty ThisUserSid matches nothing, so a failed user lookup leaves only SYSTEM and
    // Administrators as accepted owners.
    if (Facts.OwnerSid == "S-1-5-18" || Facts.OwnerSid == "S-1-5-32-544" ||
        (!ThisUserSid.empty() && Facts.OwnerSid == ThisUserSid))
        return std::string();
    return "it is owned by " + Facts.OwnerSid + ", not by SYSTEM, Administrators or this program's user";
}

std::string ProcessUserSid()
{
    HANDLE RawToken = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &RawToken))
        return std::string();
    FUniqueKernelHandle Token(RawToken);
    DWORD Needed = 0;
    // The first call only reports the needed buffer size. A zero size yields a one-byte buffer, on
    // which the second call fails and an empty string is returned.
    GetTokenInformation(Token.Get(), TokenUser, nullptr, 0, &Needed);
    std::vector<BYTE> Buffer(Needed ? Needed : 1);
    if (!GetTokenInformation(Token.Get(), TokenUser, Buffer.data(), Needed, &Needed))
        return std::string();
    return SidText(reinterpret_cast<TOKEN_USER*>(Buffer.data())->User.Sid);
}

// On any failure this logs and returns an FSecureDirectory with no handle. Only the levels, not
// the base, go through ReadFacts and CheckDirectoryFacts.
FSecureDirectory FSecureDirectory::Open(ILogger& Logger, const std::wstring& Base, const std::vector<std::wstring>& Levels,
                                        const FSecureDirectoryOptions& Options)
{
    FSecureDirectory Out;
    std::wstring Path = Base;
    // Trailing separators are trimmed so each join adds exactly one: "C:\Data\" with level "Vyra"
    // becomes "C:\Data\Vyra".
    while (!Path.empty() && (Path.back() == L'\\' || Path.back() == L'/'))
        Path.pop_back();
    const DWORD Share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // The base is a known folder: opened by its path, but, as every level, never through a reparse point.
    FUniqueFileHandle Current(CreateFileW(Path.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES |
                                                            READ_CONTROL | SYNCHRONIZE,
                                          Share, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!Current.Valid())
    {
        VYRA_LOG(Logger, ELogLevel::Error, "the folder {} cannot be opened (error {}); it is not used", Path,
                 static_cast<uint32_t>(GetLastError()));
        return Out;
    }

    // The descriptor is built only when creating with a CreateSddl. It is applied only to levels
    // the open actually creates; existing levels keep their own.
    PSECURITY_DESCRIPTOR Security = nullptr;
    if (Options.bCreate && Options.CreateSddl &&
        !ConvertStringSecurityDescriptorToSecurityDescriptorW(Options.CreateSddl, SDDL_REVISION_1, &Security, nullptr))
    {
        VYRA_LOG(Logger, ELogLevel::Error, "the access list for new folders cannot be built (error {})",
                 static_cast<uint32_t>(GetLastError()));
        return Out;
    }
    // SecurityHolder owns the descriptor for the rest of the call, so each early return releases
    // it.
    FUniqueLocalMem SecurityHolder(Security);
    // Looked up once, before the loop, because every level is checked against the same user.
    const std::string ThisUser = ProcessUserSid();
    // Options.ReadFacts, when set, replaces reading through the handle, for example with facts a
    // test supplies.
    const FReadDirectoryFacts ReadFacts = Options.ReadFacts ? Options.ReadFacts : FReadDirectoryFacts(&ReadFactsThroughHandle);

    for (const std::wstring& Level : Levels)
    {
        // The path is extended before the name check so the log names the rejected level.
        Path += L'\\';
        Path += Level;
        if (!IsOneComponent(Level))
        {
            VYRA_LOG(Logger, ELogLevel::Error, "the folder {} is not one level below the one above; it is not used",
                     Path);
            return Out;
        }
        uint32_t Error = 0;
        const ACCESS_MASK Access = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY |
                                   FILE_READ_ATTRIBUTES | READ_CONTROL;
        // Opened relative to the parent handle with FILE_OPEN_REPARSE_POINT, so a junction here is
        // opened itself and then refused rather than followed. FILE_DIRECTORY_FILE makes a plain
        // file fail to open. bCreate chooses open-if (create when missing) over open.
        const HANDLE Raw = NtOpenRelative(Current.Get(), Level, Access, Share,
                                          Options.bCreate ? FileOpenIfDisposition : FileOpenDisposition,
                                          FileDirectory | FileOpenReparse, Security, Error);
        if (Raw == INVALID_HANDLE_VALUE)
        {
            VYRA_LOG(Logger, ELogLevel::Error, "the folder {} cannot be {} (error {}); it is not used", Path,
                     Options.bCreate ? "opened or created" : "opened", Error);
            return Out;
        }
        FUniqueFileHandle Next(Raw);
        FDirectoryFacts Facts;
        if (!ReadFacts(Next.Get(), Facts, Error))
        {
            VYRA_LOG(Logger, ELogLevel::Error, "the folder {} cannot be examined (error {}); it is not used", Path,
                     Error);
            return Out;
        }
        const std::string Refusal = CheckDirectoryFacts(Facts, ThisUser);
        if (!Refusal.empty())
        {
            VYRA_LOG(Logger, ELogLevel::Error, "the folder {} is not used: {}", Path, Refusal);
            return Out;
        }
        // The checked handle becomes the parent for the next level, and the old parent is released
        // only now. The chain therefore stays held until each child passes.
        Current = std::move(Next);
    }
    // Handle and FullPath are set only after every level passes; with no Levels, the base itself
    // is returned.
    Out.Handle = std::move(Current);
    Out.FullPath = std::move(Path);
    return Out;
}

// Win32 dispositions are mapped to NT ones, and any other value fails with
// ERROR_INVALID_PARAMETER. The file is opened relative to the directory handle as a non-directory,
// without following a reparse point.
FUniqueFileHandle FSecureDirectory::OpenFile(std::wstring_view Name, DWORD Access, DWORD Share, DWORD Disposition,
                                             uint32_t& ErrorCode) const
{
    if (!Valid() || !IsOneComponent(Name))
    {
        ErrorCode = ERROR_INVALID_NAME;
        return FUniqueFileHandle();
    }
    ULONG NtDisposition = 0;
    switch (Disposition)
    {
    case CREATE_NEW:
        NtDisposition = FileCreateDisposition;
        break;
    case CREATE_ALWAYS:
        NtDisposition = FileOverwriteIfDisposition;
        break;
    case OPEN_ALWAYS:
        NtDisposition = FileOpenIfDisposition;
        break;
    case OPEN_EXISTING:
        NtDisposition = FileOpenDisposition;
        break;
    default:
        ErrorCode = ERROR_INVALID_PARAMETER;
        return FUniqueFileHandle();
    }
    // FILE_READ_ATTRIBUTES is added so the link and reparse check below can query the handle
    // whatever access the caller asked for.
    const HANDLE Raw = NtOpenRelative(Handle.Get(), Name, Access | FILE_READ_ATTRIBUTES, Share, NtDisposition,
                                      FileNonDirectory | FileOpenReparse, nullptr, ErrorCode);
    FUniqueFileHandle File(Raw);
    if (!File.Valid())
    {
        // As CreateFileW reports it.
        if (Disposition == CREATE_NEW && ErrorCode == ERROR_ALREADY_EXISTS)
            ErrorCode = ERROR_FILE_EXISTS;
        return File;
    }
    BY_HANDLE_FILE_INFORMATION Info{};
    if (!GetFileInformationByHandle(File.Get(), &Info))
    {
        ErrorCode = GetLastError();
        return FUniqueFileHandle();
    }
    // A file with a second hard link elsewhere has nNumberOfLinks 2 and is refused with
    // ERROR_CANT_ACCESS_FILE, as is a reparse point.
    if ((Info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || Info.nNumberOfLinks > 1)
    {
        ErrorCode = ERROR_CANT_ACCESS_FILE;
        return FUniqueFileHandle();
    }
    return File;
}

// Opens the name with DELETE access only and marks it delete-on-close. Because the open does not
// follow reparse points, a link is removed itself rather than its target.
bool FSecureDirectory::DeleteFile(std::wstring_view Name, uint32_t& ErrorCode) const
{
    if (!Valid() || !IsOneComponent(Name))
    {
        ErrorCode = ERROR_INVALID_NAME;
        return false;
    }
    FUniqueFileHandle File(NtOpenRelative(Handle.Get(), Name, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          FileOpenDisposition, FileNonDirectory | FileOpenReparse, nullptr, ErrorCode));
    if (!File.Valid())
        return false;
    // The file disappears when the last handle to it closes; here that happens when File goes out
    // of scope, unless another holder keeps it open.
    FILE_DISPOSITION_INFO Disposition{TRUE};
    if (!SetFileInformationByHandle(File.Get(), FileDispositionInfo, &Disposition, sizeof(Disposition)))
    {
        ErrorCode = GetLastError();
        return false;
    }
    return true;
}

// Entries is cleared first. A failure midway leaves the entries gathered so far, and
// ERROR_NO_MORE_FILES ends the listing successfully.
bool FSecureDirectory::List(std::vector<FEntry>& Entries, uint32_t& ErrorCode) const
{
    Entries.clear();
    if (!Valid())
    {
        ErrorCode = ERROR_INVALID_HANDLE;
        return false;
    }
    // 8-byte aligned room for many entries per call.
    std::vector<uint64_t> Buffer(8192);
    // The restart class rewinds enumeration to the first entry, since the handle's position would
    // otherwise persist from an earlier List call. Later batches use the continuing class.
    FILE_INFO_BY_HANDLE_CLASS Class = FileIdBothDirectoryRestartInfo;
    for (;;)
    {
        if (!GetFileInformationByHandleEx(Handle.Get(), Class, Buffer.data(),
                                          static_cast<DWORD>(Buffer.size() * sizeof(uint64_t))))
        {
            const DWORD Error = GetLastError();
            if (Error == ERROR_NO_MORE_FILES)
                return true;
            ErrorCode = Error;
            return false;
        }
        Class = FileIdBothDirectoryInfo;
        const BYTE* At = reinterpret_cast<const BYTE*>(Buffer.data());
        for (;;)
        {
            const auto* Info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(At);
            // FileNameLength is in bytes, and the name carries no terminator.
            const std::wstring_view Name(Info->FileName, Info->FileNameLength / sizeof(wchar_t));
            if (Name != L"." && Name != L"..")
            {
                FEntry Entry;
                Entry.Name.assign(Name);
                Entry.Size = static_cast<uint64_t>(Info->EndOfFile.QuadPart);
                // LastWriteTime is kept as the raw FILETIME count of 100-ns ticks since 1601.
                Entry.LastWriteTime = static_cast<uint64_t>(Info->LastWriteTime.QuadPart);
                Entry.Attributes = Info->FileAttributes;
                Entries.push_back(std::move(Entry));
            }
            // A zero NextEntryOffset marks the last record in this batch; otherwise it is the byte
            // distance to the next record.
            if (Info->NextEntryOffset == 0)
                break;
            At += Info->NextEntryOffset;
        }
    }
}

namespace
{
    // The lambdas capture Directory by reference, so the returned access must not outlive it.
    // Paths are UTF-8 with the directory path plus a backslash as prefix.
    FLogDirectoryAccess AccessOf(const FSecureDirectory& Directory)
    {
        const std::string Prefix = Utf16ToUtf8(Directory.Path()) + "\\";
        FLogDirectoryAccess Access;
        Access.List = [&Directory, Prefix](const IFileSystem::FEntryFn& Fn) {
            std::vector<FSecureDirectory::FEntry> Entries;
            uint32_t Error = 0;
            // A listing failure ends the walk silently, and a false return from Fn stops it early.
            if (!Directory.List(Entries, Error))
                return;
            for (const FSecureDirectory::FEntry& Entry : Entries)
            {
                FFileInfo Info;
                Info.Size = Entry.Size;
                // Shifts the raw FILETIME count by FileTimeEpochTicks into the time base FFileInfo
                // carries.
                Info.LastWriteTime = Entry.LastWriteTime + FileTimeEpochTicks;
                Info.Flags = (Entry.Attributes & FILE_ATTRIBUTE_DIRECTORY) ? EFileFlags::Directory : 0;
                if (Entry.Attributes & FILE_ATTRIBUTE_REPARSE_POINT)
                    Info.Flags |= EFileFlags::SymLink;
                if (!Fn(Prefix + Utf16ToUtf8(Entry.Name), Info))
                    return;
            }
        };
        Access.Delete = [&Directory, Prefix](const std::string& Path) {
            // Only paths strictly longer than the prefix and starting with it are accepted. Prefix
            // "C:\Logs\" with "C:\Logs\host.log" deletes "host.log", while "C:\Other\x" returns
            // false. DeleteFile still refuses any remainder with a separator.
            if (Path.size() <= Prefix.size() || Path.compare(0, Prefix.size(), Prefix) != 0)
                return false;
            uint32_t Error = 0;
            return Directory.DeleteFile(Utf8ToUtf16(Path.substr(Prefix.size())), Error);
        };
        return Access;
    }
} // namespace

// Both wrappers run the shared retention rules, with listing and deletion done relative to the
// directory handle rather than by full path.
void RemoveOldHostLogs(const FSecureDirectory& Directory, ILogger& Logger, IClock& Clock)
{
    RemoveOldHostLogsIn(AccessOf(Directory), Logger, Clock);
}

void RemoveOldUpdaterLogs(const FSecureDirectory& Directory, ILogger& Logger, IClock& Clock)
{
    RemoveOldUpdaterLogsIn(AccessOf(Directory), Logger, Clock);
}
