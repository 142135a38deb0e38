// The logger: prefix, message and line break built outside the lock, delivered to the outputs under one
// mutex; per-run file names; the standard outputs and the log file's opening.
#include "VyraCommon/Log.h"

#include <mutex>
#include <vector>

#include "VyraCommon/Check.h"
#include "VyraCommon/Path.h"

// Ticks are 100-nanosecond units, as the divisors below show: 10,000,000 per second. Trace for
// Ticks 0: Z is 306, DayOfEra is 306, YearOfEra is 0, MonthIndex is 10, Day is 1, Month is 1 and
// Year is 1, which gives 0001-01-01.
FDateTime BreakDownTicks(uint64_t Ticks)
{
    const uint64_t Days = Ticks / TicksPerDay;
    const uint64_t InDay = Ticks % TicksPerDay;

    // Civil date from a day count (days since 0001-01-01 moved to the 0000-03-01 based era arithmetic).
    const int64_t Z = static_cast<int64_t>(Days) - 719162 + 719468; // days since 0000-03-01
    // Floor division, so a negative Z would still land in the era below zero.
    const int64_t Era = (Z >= 0 ? Z : Z - 146096) / 146097;
    const int64_t DayOfEra = Z - Era * 146097;
    const int64_t YearOfEra = (DayOfEra - DayOfEra / 1460 + DayOfEra / 36524 - DayOfEra / 146096) / 365;
    const int64_t DayOfYear = DayOfEra - (365 * YearOfEra + YearOfEra / 4 - YearOfEra / 100);
    const int64_t MonthIndex = (5 * DayOfYear + 2) / 153; // 0 = March
    const int64_t Day = DayOfYear - (153 * MonthIndex + 2) / 5 + 1;
    const int64_t Month = MonthIndex < 10 ? MonthIndex + 3 : MonthIndex - 9;
    // The computed year starts in March, so January and February belong to the following civil
    // year.
    const int64_t Year = YearOfEra + Era * 400 + (Month <= 2 ? 1 : 0);

    FDateTime T;
    T.Year = static_cast<uint32_t>(Year);
    T.Month = static_cast<uint32_t>(Month);
    T.Day = static_cast<uint32_t>(Day);
    T.Hour = static_cast<uint32_t>(InDay / 36000000000ull);
    T.Minute = static_cast<uint32_t>(InDay / 600000000ull % 60);
    T.Second = static_cast<uint32_t>(InDay / 10000000ull % 60);
    T.Millisecond = static_cast<uint32_t>(InDay / 10000ull % 1000);
    return T;
}

namespace
{
    class FLogger final : public ILogger
    {
    public:
        // The pointers are stored, not owned. Log and MakeLogFileName check them, so this call
        // must come first.
        void SetSources(IRandom* InRandom, IClock* InClock) override
        {
            Random = InRandom;
            Clock = InClock;
        }

        void AddOutput(FOutput Output) override { Outputs.push_back(std::move(Output)); }

        void Log(const char* SourceFile, size_t SourceFileLength, int32_t Line, int32_t Level, const char* Fmt,
                 size_t FmtLen, const FFmtArg* Args, size_t ArgCount) override
        {
            VYRA_CHECK(Clock != nullptr, "SetSources must be called before logging");
            const FDateTime T = BreakDownTicks(Clock->Now());

            // A null SourceFile becomes an empty name. Otherwise only the part after the last
            // slash or backslash is kept.
            std::string_view File(SourceFile ? SourceFile : "", SourceFile ? SourceFileLength : 0);
            const size_t Slash = File.find_last_of("/\\");
            if (Slash != std::string_view::npos)
                File.remove_prefix(Slash + 1);

            // Room for the prefix and a usual message, so the two appends below allocate once.
            std::string Text;
            Text.reserve(256 + FmtLen);
            // The whole line is formatted before the lock is taken, so threads contend only for
            // delivery. A "!!! " prefix marks error-level lines.
            FormatAppend(Text, "{}[{04}.{02}.{02}-{02}.{02}.{02}:{03}] {}({}): ",
                         Level == ELogLevel::Error ? "!!! " : "", T.Year, T.Month, T.Day, T.Hour, T.Minute, T.Second,
                         T.Millisecond, File, Line);
            FormatAppend(Text, Fmt, FmtLen, Args, ArgCount);
            Text.push_back('\n');

            // A single lock covers every output, so each line reaches all outputs before another
            // thread's line starts and lines never interleave.
            std::lock_guard<std::mutex> Lock(OutputLock);
            for (const FOutput& Output : Outputs)
                Output(Text);
        }

        std::string MakeLogFileName(std::string_view BaseName) override
        {
            VYRA_CHECK(Clock != nullptr && Random != nullptr, "SetSources must be called before naming a log file");
            const FDateTime T = BreakDownTicks(Clock->Now());
            // The random number separates names made within the same second, since the name
            // carries no milliseconds.
            const uint64_t Number = Random->Next();
            return Format("{}-{}.{}.{}-{}.{}.{}-{}.log", BaseName, T.Year, T.Month, T.Day, T.Hour, T.Minute, T.Second,
                          Number);
        }

        // Shares OutputLock with Log, so Fn never runs while a line is being delivered. Fn must
        // not log through this logger, because the std::mutex is already held by this thread.
        void RunExclusive(const std::function<void()>& Fn) override
        {
            std::lock_guard<std::mutex> Lock(OutputLock);
            Fn();
        }

    private:
        IRandom* Random = nullptr;
        IClock* Clock = nullptr;
        std::mutex OutputLock;
        std::vector<FOutput> Outputs;
    };
} // namespace

std::unique_ptr<ILogger> CreateLogger() { return std::make_unique<FLogger>(); }

ILogger::FOutput MakeDebuggerOutput(IDebug& Debug)
{
    return [&Debug](std::string_view Line) {
        // Checked on every line, so a debugger attached later starts receiving lines from then on.
        if (Debug.IsDebuggerAttached())
            Debug.OutputDebugText(Line);
    };
}

ILogger::FOutput MakeFileOutput(IFileSystem& Fs, const FFileHandle& File)
{
    // The handle is captured by reference and must outlive the output. Lines are skipped while it
    // is not valid, and write errors are dropped.
    return [&Fs, &File](std::string_view Line) {
        if (ValidHandle(File))
            Fs.Write(File, Line.data(), Line.size()).MarkChecked();
    };
}

void CloseLogFile(ILogger& Logger, IFileSystem& Fs, FFileHandle& File)
{
    // Closing under the logger's lock keeps the file from being closed in the middle of a write.
    Logger.RunExclusive([&] { Fs.Close(File); });
}

TRes<FFileHandle> OpenLogFile(IFileSystem& Fs, std::string_view Directory, std::string_view FileName)
{
    // A failure to create the directories is ignored here; Open then reports its own result.
    Fs.CreateDirectories(Directory).MarkChecked();
    return Fs.Open(JoinPaths({Directory, FileName}), EOpenMode::CreateNew, EAccess::Write, EShare::Read);
}
