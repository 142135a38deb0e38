#pragma once
// Helpers of the updater tests: a logger that keeps its lines, fresh folders, files and processes.

#include <windows.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "VyraCommon/Log.h"

namespace UpdaterTest
{
    // A logger whose lines are kept in memory, installed as the updater's logger while it lives.
    class FCapturedLog
    {
    public:
        FCapturedLog();
        ~FCapturedLog();
        std::string Text() const;
        bool Contains(const std::string& Needle) const { return Text().find(Needle) != std::string::npos; }

    private:
        std::unique_ptr<IClock> Clock;
        std::unique_ptr<IRandom> Random;
        std::unique_ptr<ILogger> Logger;
        mutable std::mutex Lock;
        std::string Lines;
    };

    std::wstring NewGuid();

    // A folder with a fresh name under the temporary folder, removed with its contents at the end.
    class FTempDir
    {
    public:
        FTempDir();
        ~FTempDir();
        const std::wstring& Path() const { return Dir; }
        std::wstring File(const std::wstring& Name) const { return Dir + L"\\" + Name; }

    private:
        std::wstring Dir;
    };

    std::string ReadFileText(const std::wstring& Path);
    void WriteFileText(const std::wstring& Path, const std::string& Text);
    bool FileExists(const std::wstring& Path);
    std::wstring Utf16(const std::string& Utf8);
    std::string Utf8(const std::wstring& Utf16);

    // The folder of the running test program (the build's bin folder).
    std::wstring OwnDirectory();

    // Runs "\"Exe\" Args", waits up to TimeoutMs and returns its exit code; a process that does not end in
    // time is terminated and reported as 0xFFFFFFFF.
    uint32_t RunProcess(const std::wstring& Exe, const std::wstring& Args, DWORD TimeoutMs = 180000);
} // namespace UpdaterTest
