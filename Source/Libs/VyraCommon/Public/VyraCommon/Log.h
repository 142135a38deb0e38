#pragma once
// Log files of the service programs: the clock, the random source for file names, the logger with its
// outputs, the per-run file name and the two retention rules for old log files.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "VyraCommon/Fmt.h"
#include "VyraCommon/Platform.h"

// 100-ns ticks since 0001-01-01 00:00:00 UTC (proleptic Gregorian calendar).
class IClock
{
public:
    virtual ~IClock() = default;
    virtual uint64_t Now() = 0;
};

// A 64-bit Mersenne Twister (MT19937-64). Next is not locked; the ranged draws are.
class IRandom
{
public:
    virtual ~IRandom() = default;
    virtual uint64_t Next() = 0;
    // Uniform in [Min, Max).
    virtual double NextReal(double Min, double Max) = 0;
    // Uniform in [Min, Max].
    virtual int64_t NextInt(int64_t Min, int64_t Max) = 0;
};

struct FDateTime
{
    uint32_t Year = 1;
    uint32_t Month = 1; // 1-12
    uint32_t Day = 1;   // 1-31
    uint32_t Hour = 0;
    uint32_t Minute = 0;
    uint32_t Second = 0;
    uint32_t Millisecond = 0;

    bool operator==(const FDateTime&) const = default;
};

inline constexpr uint64_t TicksPerDay = 864000000000ull;
// The age from which a log file is old: 14 days.
inline constexpr uint64_t LogRetentionTicks = 14 * TicksPerDay;

// Civil UTC date and time of a tick count.
FDateTime BreakDownTicks(uint64_t Ticks);

namespace ELogLevel
{
    inline constexpr int32_t Info = 0;
    inline constexpr int32_t Error = 1; // lines begin with "!!! "
} // namespace ELogLevel

class ILogger
{
public:
    // Receives one finished line (prefix, message and "\n").
    using FOutput = std::function<void(std::string_view Line)>;

    virtual ~ILogger() = default;
    // Stores the sources (not owned); must come before any other call.
    virtual void SetSources(IRandom* Random, IClock* Clock) = 0;
    // Appends an output. Only during start-up, before other threads log: takes no lock.
    virtual void AddOutput(FOutput Output) = 0;
    // Formats one line outside the lock and delivers it to every output, in order, under one mutex.
    virtual void Log(const char* SourceFile, size_t SourceFileLength, int32_t Line, int32_t Level, const char* Fmt,
                     size_t FmtLen, const FFmtArg* Args, size_t ArgCount) = 0;
    // "{base}-{y}.{m}.{d}-{h}.{min}.{s}-{random}.log", numbers without zero padding; a name, no directory.
    virtual std::string MakeLogFileName(std::string_view BaseName) = 0;
    // Runs Fn while no line is being delivered: under the output lock of an implementation that has one.
    // Fn must not log.
    virtual void RunExclusive(const std::function<void()>& Fn) { Fn(); }
};

std::unique_ptr<ILogger> CreateLogger();
// Reads the system time (Windows file time) and moves it to the 0001-01-01 epoch.
std::unique_ptr<IClock> CreateWindowsClock();
// Seeded once with 32 bits from the system's non-deterministic source.
std::unique_ptr<IRandom> CreateRandom();
// Seeded with the given value, for reproducible sequences.
std::unique_ptr<IRandom> CreateRandom(uint32_t Seed);

// Output that hands the line to an attached debugger, and does nothing otherwise. Debug must outlive it.
ILogger::FOutput MakeDebuggerOutput(IDebug& Debug);
// Output that writes the line's bytes to File at its current position, ignoring write errors. Fs and the
// File record must outlive it; the file stays owned by the caller. The record is read at every line, so
// once it is closed (which resets it) later lines are dropped instead of reaching whatever object the
// system gives the old handle value next. Close it with CloseLogFile, never with Fs.Close directly while
// other threads may log: a line could pass the validity check just before the handle is closed.
ILogger::FOutput MakeFileOutput(IFileSystem& Fs, const FFileHandle& File);

// Closes a log file that a MakeFileOutput output of Logger writes to, under the logger's output lock: a
// line being written finishes first, and no later line reaches the file or its reused handle value.
void CloseLogFile(ILogger& Logger, IFileSystem& Fs, FFileHandle& File);

// Creates Directory with its missing parents (errors ignored), then creates Directory\FileName as a new
// file with write access, shared for reading.
TRes<FFileHandle> OpenLogFile(IFileSystem& Fs, std::string_view Directory, std::string_view FileName);

// Host rule: in Directory (not recursively) delete every file whose extension is ".log" (any case), whatever
// its name, when it is old (last write not later than Now - 14 days). Logs "Deleted old log file {}" per
// deletion; every failure is ignored.
void RemoveOldHostLogs(IFileSystem& Fs, ILogger& Logger, IClock& Clock, std::string_view Directory);

// Updater rule: only files whose name starts with "TandUpdater" (with case) and whose extension is ".log"
// (any case). Old ones are deleted; of the rest, the oldest are deleted until at most ten remain. Other
// files are never touched. Logs "Deleted old log file {}" per deletion; every failure is ignored.
void RemoveOldUpdaterLogs(IFileSystem& Fs, ILogger& Logger, IClock& Clock, std::string_view Directory);

namespace VyraLog
{
    template <class... A> void WriteStored(ILogger& Logger, const char* File, int32_t Line, int32_t Level,
                                           std::string_view Fmt, const A&... Args)
    {
        const FFmtArg List[sizeof...(A) + 1] = {VyraFmt::MakeArg(Args)..., FFmtArg{}};
        Logger.Log(File, std::char_traits<char>::length(File), Line, Level, Fmt.data(), Fmt.size(), List,
                   sizeof...(A));
    }
    template <class... A> void Write(ILogger& Logger, const char* File, int32_t Line, int32_t Level,
                                     std::string_view Fmt, const A&... Args)
    {
        WriteStored(Logger, File, Line, Level, Fmt, VyraFmt::Store(Args)...);
    }
} // namespace VyraLog

// VYRA_LOG(logger, level, format, arguments...): one line with this source file and line.
#define VYRA_LOG(Logger, Level, ...) ::VyraLog::Write((Logger), __FILE__, __LINE__, (Level), __VA_ARGS__)
