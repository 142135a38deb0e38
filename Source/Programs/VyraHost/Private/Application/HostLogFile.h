#pragma once
// The host's own log file. Every line is written and the file is closed under one lock, so a line logged
// by another thread while the file closes (at exit, or from the crash callback) is dropped rather than
// written to a closed or reused handle.

#include <mutex>
#include <string>
#include <string_view>

#include "VyraCommon/Log.h"
#include "VyraCommon/Platform.h"
#include "VyraCommon/Windows/SecureDirectory.h"

class FHostLogFile
{
public:
    explicit FHostLogFile(IFileSystem& InFs) : Fs(InFs) {}
    ~FHostLogFile() { Close(); }
    FHostLogFile(const FHostLogFile&) = delete;
    FHostLogFile& operator=(const FHostLogFile&) = delete;

    // Creates the file Name new in Folder, through the folder's handle (write access, others may read).
    // False when it cannot be created.
    bool Open(const FSecureDirectory& Folder, std::string_view Name);
    // The logger output writing to this file; the file object must outlive the logger's use of it.
    ILogger::FOutput MakeOutput();
    void Close();
    // The path given to a successful Open, or empty text.
    const std::string& Path() const { return FilePath; }

private:
    IFileSystem& Fs;
    std::mutex Lock;
    FFileHandle File;
    std::string FilePath;
};
