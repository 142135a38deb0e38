/*
 * Opens the host's log file through a secure folder's handle and gives the logger a writer that
 * takes the same lock as Close, so each line sees either the open handle or none.
 */
#include "HostLogFile.h"

#include "VyraCommon/UTF.h"

bool FHostLogFile::Open(const FSecureDirectory& Folder, std::string_view Name)
{
    uint32_t Error = 0;
    FUniqueFileHandle Opened = Folder.OpenFile(Utf8ToUtf16(Name), GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, Error);
    if (!Opened.Valid())
        return false;
    std::lock_guard<std::mutex> Guard(Lock);
    File = FFileHandle{reinterpret_cast<uint64_t>(Opened.Release()), true};
    FilePath = Utf16ToUtf8(Folder.Path()) + "\\" + std::string(Name);
    return true;
}

ILogger::FOutput FHostLogFile::MakeOutput()
{
    return [this](std::string_view Line) {
        std::lock_guard<std::mutex> Guard(Lock);
        // Lines logged while no valid handle is held are dropped, not queued.
        if (ValidHandle(File))
            Fs.Write(File, Line.data(), Line.size()).MarkChecked();
    };
}

void FHostLogFile::Close()
{
    std::lock_guard<std::mutex> Guard(Lock);
    Fs.Close(File);
}
