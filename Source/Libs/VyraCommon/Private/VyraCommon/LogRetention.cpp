// Removal of old log files when a program exits: the host's rule and the updater's rule. Both ignore
// every failure; the outcome is only visible in the log lines of the deletions that succeeded.
#include <algorithm>
#include <vector>

#include "VyraCommon/Log.h"
#include "VyraCommon/Path.h"

#include "LogRetentionInternal.h"

namespace
{
    // A log file as listed: its path and the last write time read during the listing, which the
    // age check and the newest-first sort both use.
    struct FLogFile
    {
        std::string Path;
        uint64_t LastWriteTime;
    };

    bool IsLogExtension(std::string_view Path)
    {
        const std::string Ext = Extension(Path);
        // Only a four-character extension of a dot plus l, o, g in any ASCII case passes, so
        // "a.LOG" and "a.Log" qualify while "a.logs" does not.
        if (Ext.size() != 4)
            return false;
        const auto Lower = [](char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C + 32) : C; };
        return Ext[0] == '.' && Lower(Ext[1]) == 'l' && Lower(Ext[2]) == 'o' && Lower(Ext[3]) == 'g';
    }

    std::string_view FileName(std::string_view Path)
    {
        const size_t Slash = Path.find_last_of("/\\");
        return Slash == std::string_view::npos ? Path : Path.substr(Slash + 1);
    }

    // Collects first and deletes afterwards, so the enumeration never sees its own deletions.
    template <class TFilter> std::vector<FLogFile> ListLogs(const FLogDirectoryAccess& Access, const TFilter& Filter)
    {
        std::vector<FLogFile> Files;
        Access.List([&](const std::string& Path, const FFileInfo& Info) {
            // Directories are skipped even when their name ends in .log, and returning true keeps
            // the listing going.
            if ((Info.Flags & EFileFlags::Directory) == 0 && IsLogExtension(Path) && Filter(Path))
                Files.push_back({Path, Info.LastWriteTime});
            return true;
        });
        return Files;
    }

    FLogDirectoryAccess AccessByPath(IFileSystem& Fs, std::string_view Directory)
    {
        FLogDirectoryAccess Access;
        // Listing errors are marked checked and dropped. Directory is captured as a string_view,
        // so the text it points to must outlive every call to Access.
        Access.List = [&Fs, Directory](const IFileSystem::FEntryFn& Fn) { Fs.ForEachEntry(Directory, Fn).MarkChecked(); };
        Access.Delete = [&Fs](const std::string& Path) { return Fs.Delete(Path).IsOk(); };
        return Access;
    }

    bool IsOld(uint64_t LastWriteTime, uint64_t Now)
    {
        // The first test keeps the unsigned subtraction from wrapping: while Now is below
        // LogRetentionTicks, nothing counts as old. With a retention of 100 and Now 250, a file
        // written at 150 or earlier is old.
        return Now >= LogRetentionTicks && LastWriteTime <= Now - LogRetentionTicks;
    }

    // Returns whether the file is gone. Only success is logged, and a failure leaves no trace.
    bool DeleteLogged(const FLogDirectoryAccess& Access, ILogger& Logger, const std::string& Path)
    {
        if (!Access.Delete(Path))
            return false;
        VYRA_LOG(Logger, ELogLevel::Info, "Deleted old log file {}", Path);
        return true;
    }
} // namespace

void RemoveOldHostLogs(IFileSystem& Fs, ILogger& Logger, IClock& Clock, std::string_view Directory)
{
    RemoveOldHostLogsIn(AccessByPath(Fs, Directory), Logger, Clock);
}

void RemoveOldUpdaterLogs(IFileSystem& Fs, ILogger& Logger, IClock& Clock, std::string_view Directory)
{
    RemoveOldUpdaterLogsIn(AccessByPath(Fs, Directory), Logger, Clock);
}

void RemoveOldHostLogsIn(const FLogDirectoryAccess& Access, ILogger& Logger, IClock& Clock)
{
    const uint64_t Now = Clock.Now();
    // Host rule: every old .log file in the folder is deleted, with no limit on how many remain.
    for (const FLogFile& File : ListLogs(Access, [](std::string_view) { return true; }))
    {
        if (IsOld(File.LastWriteTime, Now))
            DeleteLogged(Access, Logger, File.Path);
    }
}

void RemoveOldUpdaterLogsIn(const FLogDirectoryAccess& Access, ILogger& Logger, IClock& Clock)
{
    const uint64_t Now = Clock.Now();
    std::vector<FLogFile> Recent;
    // The prefix test is case-sensitive and applies to the name after the last separator only.
    const auto IsUpdaterLog = [](std::string_view Path) { return FileName(Path).starts_with("TandUpdater"); };
    for (FLogFile& File : ListLogs(Access, IsUpdaterLog))
    {
        // An old file that fails to delete is not kept in Recent, so it does not count towards the
        // ten.
        if (IsOld(File.LastWriteTime, Now))
            DeleteLogged(Access, Logger, File.Path);
        else
            Recent.push_back(std::move(File));
    }

    // Newest first; then from the oldest towards the newest while more than ten remain.
    std::stable_sort(Recent.begin(), Recent.end(),
                     [](const FLogFile& A, const FLogFile& B) { return A.LastWriteTime > B.LastWriteTime; });
    // After the sort, the highest index is the oldest. Erasing at Cursor shifts only later
    // entries, so lower indexes stay valid. With 13 recent files, indexes 12, 11 and 10 go and the
    // loop stops at ten. If index 12 fails, it stays, and 11, 10 and 9 are deleted instead.
    for (size_t Cursor = Recent.size(); Cursor-- > 0 && Recent.size() >= 11;)
    {
        if (DeleteLogged(Access, Logger, Recent[Cursor].Path))
            Recent.erase(Recent.begin() + static_cast<std::ptrdiff_t>(Cursor));
    }
}
