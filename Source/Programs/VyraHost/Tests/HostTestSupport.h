#pragma once
// Helpers of the host's tests: a captured logger, temporary folders, files and child programs.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "VyraCommon/Log.h"

namespace VyraHostTest
{
    // A logger whose lines are kept in memory (real clock and random source, no files).
    class FCapturedLog
    {
    public:
        FCapturedLog();
        ILogger& Logger() { return *Log; }
        std::string Text();
        bool Contains(const std::string& Needle) { return Text().find(Needle) != std::string::npos; }
        size_t Count(const std::string& Needle);

    private:
        std::unique_ptr<IClock> Clock;
        std::unique_ptr<IRandom> Random;
        std::unique_ptr<ILogger> Log;
        std::mutex Lock;
        std::string Lines;
    };

    // A folder with a fresh GUID name under the temp folder, removed with its contents on destruction.
    class FTempDir
    {
    public:
        FTempDir();
        ~FTempDir();
        const std::string& Path() const { return Dir; }
        std::string File(const std::string& Name) const { return Dir + "\\" + Name; }

    private:
        std::string Dir;
    };

    std::string NewGuidText();
    std::string ReadWholeFile(const std::string& Path);
    bool FileExists(const std::string& Path);
    // Full paths of the files in Dir whose names start with Prefix.
    std::vector<std::string> ListFiles(const std::string& Dir, const std::string& Prefix);
    // The folder of the running test program.
    std::string ThisProgramDir();

    struct FProgramRun
    {
        bool bRan = false;
        uint32_t ExitCode = 0;
        std::string Output; // standard output and error together
    };
    // Runs CommandLine (its first element naming the program) with the test's environment plus Env (an empty
    // value removes a variable), waits at most TimeoutMs, and collects its output.
    FProgramRun RunProgram(const std::string& CommandLine, const std::map<std::string, std::string>& Env = {},
                           uint32_t TimeoutMs = 120000);

    // Splits a command line by the system's rules.
    std::vector<std::string> SplitCommandLine(const std::string& CommandLine);
} // namespace VyraHostTest
