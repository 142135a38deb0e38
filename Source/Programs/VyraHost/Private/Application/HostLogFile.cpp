#include "HostLogFile.h"

bool FHostLogFile::Open(std::string_view Path)
{
    FFileHandle Opened;
    TRes<void> Res = Fs.Open(Path, EOpenMode::CreateNew, EAccess::Write, EShare::Read).Take(Opened);
    if (Res.HasError())
        return false;
    std::lock_guard<std::mutex> Guard(Lock);
    File = Opened;
    FilePath = Path;
    return true;
}

ILogger::FOutput FHostLogFile::MakeOutput()
{
    return [this](std::string_view Line) {
        std::lock_guard<std::mutex> Guard(Lock);
        if (ValidHandle(File))
            Fs.Write(File, Line.data(), Line.size()).MarkChecked();
    };
}

void FHostLogFile::Close()
{
    std::lock_guard<std::mutex> Guard(Lock);
    Fs.Close(File);
}
