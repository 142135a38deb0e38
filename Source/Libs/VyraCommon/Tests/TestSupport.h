#pragma once
// Helpers shared by the VyraCommon tests: panic capture in death tests, a fresh temporary folder per test,
// file times and Windows-side references.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "VyraCommon/Log.h"

namespace VyraTest
{
    // Sends the process's standard output (where the panic text goes) to Path. Used inside death tests.
    void RedirectStdoutTo(const std::string& Path);
    // Installs an unhandled-exception filter that ends the process at once, as a crash reporter would, so
    // a death test's panic does not start the system's post-mortem debugger. Used inside death tests.
    void EndQuietlyOnUnhandledException();
    // A file name for the panic text of one death test, the same in the parent and in the re-run child.
    std::string PanicCapturePath(int Line);
    std::string ReadWholeFile(const std::string& Path);
    bool EndsWith(const std::string& Text, const std::string& Suffix);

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

    void WriteFileText(const std::string& Path, const std::string& Text);
    bool FileExists(const std::string& Path);
    // Sets the last-write time in 100-ns ticks since 0001-01-01 UTC.
    void SetLastWriteTicks(const std::string& Path, uint64_t Ticks);
    // Ticks of a UTC date and time, computed by the system (independent of the library's conversion).
    uint64_t TicksOf(int Year, int Month, int Day, int Hour, int Minute, int Second, int Millisecond);
    // The system's message text for a code, as FormatMessageW returns it (untrimmed), in UTF-8.
    std::string RawSystemMessage(uint32_t Code);
    std::string NewGuidText();

    class FFixedClock final : public IClock
    {
    public:
        explicit FFixedClock(uint64_t InNow) : Value(InNow) {}
        uint64_t Now() override { return Value; }
        uint64_t Value;
    };

    class FFixedRandom final : public IRandom
    {
    public:
        explicit FFixedRandom(uint64_t InValue) : Value(InValue) {}
        uint64_t Next() override { return Value; }
        double NextReal(double Min, double) override { return Min; }
        int64_t NextInt(int64_t Min, int64_t) override { return Min; }
        uint64_t Value;
    };
} // namespace VyraTest

// Runs Stmt in a death-test child whose standard output goes to a file, expects the process to end, and
// stores the text written (the panic text) in Out.
#define VYRA_CAPTURE_PANIC(Out, Stmt)                                                                           \
    do                                                                                                          \
    {                                                                                                           \
        const std::string PanicFile_ = ::VyraTest::PanicCapturePath(__LINE__);                                  \
        std::remove(PanicFile_.c_str());                                                                        \
        EXPECT_DEATH(                                                                                           \
            {                                                                                                   \
                ::VyraTest::RedirectStdoutTo(PanicFile_);                                                       \
                ::VyraTest::EndQuietlyOnUnhandledException();                                                   \
                Stmt;                                                                                           \
            },                                                                                                  \
            "");                                                                                                \
        (Out) = ::VyraTest::ReadWholeFile(PanicFile_);                                                          \
        std::remove(PanicFile_.c_str());                                                                        \
    } while (0)
