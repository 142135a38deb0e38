// bench_common: the cost of one log line (prefix + message) through the library's formatter and the usual
// alternatives, and of UTF-8/UTF-16 conversion against the system's converters. Not a test: it only prints.
//
// Fairness: every contender produces the same bytes (checked before timing) into the same kind of
// output - a reused string or buffer, a stack buffer, or a new string reserved once - and {fmt} is
// measured through its own memory_buffer. Each figure is the median of interleaved rounds, so a burst of
// load on the shared machine hits every contender alike. The last line is the ratio of the library's
// reused-string row to snprintf into a stack buffer.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#ifdef VYRA_BENCH_WITH_FMT
#include <fmt/format.h>
#endif

#include "VyraCommon/Fmt.h"
#include "VyraCommon/UTF.h"

namespace
{
    // Every Run result is added here so the optimizer cannot drop the formatting as unused work.
    // The plain form GSink = GSink + x avoids compound assignment on a volatile, which C++20
    // deprecates.
    volatile size_t GSink = 0; // keeps results alive

    // One timed row: a label, the work of one operation, and the per-round timings that
    // RunInterleaved fills and Median reads.
    struct FContender
    {
        const char* Name;
        std::function<size_t()> Run;
        std::vector<double> Rounds; // ns per operation
    };

    // Takes a copy, so sorting leaves the rounds in run order; Values must not be empty. {3, 1, 4,
    // 2} sorts to {1, 2, 3, 4} and gives (2 + 3) / 2 = 2.5; an odd count gives the middle value.
    double Median(std::vector<double> Values)
    {
        std::sort(Values.begin(), Values.end());
        const size_t N = Values.size();
        return N % 2 ? Values[N / 2] : (Values[N / 2 - 1] + Values[N / 2]) / 2;
    }

    // Runs every contender Iterations times per round, Rounds rounds, in an order that rotates each round,
    // and prints the median of each contender's rounds.
    void RunInterleaved(std::vector<FContender>& Contenders, int Rounds, int Iterations)
    {
        // Runs a tenth of Iterations per contender and records nothing, so first allocations and
        // cold caches stay out of the timed rounds.
        for (FContender& C : Contenders) // warm-up: caches, branch predictors, first allocations
            for (int I = 0; I < Iterations / 10; ++I)
                GSink = GSink + C.Run();
        for (int R = 0; R < Rounds; ++R)
            for (size_t K = 0; K < Contenders.size(); ++K)
            {
                // The starting contender moves by one each round. With three contenders, round 0
                // runs 0, 1, 2; round 1 runs 1, 2, 0; round 2 runs 2, 0, 1. No row is always first
                // or always after the same neighbour.
                FContender& C = Contenders[(K + static_cast<size_t>(R)) % Contenders.size()];
                const auto Start = std::chrono::steady_clock::now();
                for (int I = 0; I < Iterations; ++I)
                    GSink = GSink + C.Run();
                const std::chrono::duration<double, std::nano> Took = std::chrono::steady_clock::now() - Start;
                C.Rounds.push_back(Took.count() / Iterations);
            }
        for (const FContender& C : Contenders)
            std::printf("  %-52s %9.1f ns/op\n", C.Name, Median(C.Rounds));
        std::fflush(stdout);
    }

    // Matches the label as exact text, so the names passed from main must equal the row names
    // character for character; an unknown name gives 0.
    double MedianOf(const std::vector<FContender>& Contenders, const char* Name)
    {
        for (const FContender& C : Contenders)
            if (std::strcmp(C.Name, Name) == 0)
                return Median(C.Rounds);
        return 0;
    }

    // One typical line: the prefix of a level-1 line and a message with a text, a number and a path.
    const char* const Marker = "!!! ";
    const uint32_t Year = 2024, Month = 3, Day = 5, Hour = 7, Minute = 4, Second = 9, Millisecond = 42;
    const char* const File = "WinServiceWrapper.cpp";
    const int32_t Line = 312;
    const char* const Path = "C:\\Program Files\\Tand\\Vyra\\Vyra.exe";
    const uint32_t Pid = 4711;
    const int32_t Ms = 125;

    // The library takes the width right after the brace, "{04}", where {fmt} uses "{:04}".
    // VyraMessage has no trailing newline, unlike FmtMessage, so AppendLine adds it.
    constexpr const char* VyraPrefix = "{}[{04}.{02}.{02}-{02}.{02}.{02}:{03}] {}({}): ";
    constexpr const char* VyraMessage = "Target {} started with pid {} after {} ms";

    // Two appends, prefix then message, and then the newline. This matches the two calls the other
    // contenders make, so the lines agree byte for byte.
    void AppendLine(std::string& Text)
    {
        FormatAppend(Text, VyraPrefix, Marker, Year, Month, Day, Hour, Minute, Second, Millisecond, File, Line);
        FormatAppend(Text, VyraMessage, Path, Pid, Ms);
        Text.push_back('\n');
    }

    // Shared across calls and cleared each time, so this row measures appending into a string that
    // already has room from earlier lines.
    std::string GReused;
    size_t VyraReused()
    {
        GReused.clear();
        AppendLine(GReused);
        return GReused.size();
    }

    size_t VyraNewString()
    {
        std::string Text;
        // 256 bytes is more than the line needs, so each call allocates once and never grows
        // during the appends.
        Text.reserve(256);
        AppendLine(Text);
        return Text.size();
    }

    // Last line written by a stack-buffer row. Copying into it keeps the buffer's bytes observable
    // and lets SameOutputs read them back.
    char GLast[256];
    size_t VyraBuffer()
    {
        char Text[256];
        char* const End = Text + sizeof(Text);
        // The second call starts at the Pos the first returned, so the message continues where the
        // prefix stopped; anything past End is cut.
        char* Pos = FormatToBuffer(Text, End, VyraPrefix, Marker, Year, Month, Day, Hour, Minute, Second,
                                   Millisecond, File, Line);
        Pos = FormatToBuffer(Pos, End, VyraMessage, Path, Pid, Ms);
        if (Pos < End)
            *Pos++ = '\n';
        const size_t Len = static_cast<size_t>(Pos - Text);
        std::memcpy(GLast, Text, Len); // read back like the other rows; also used by the output check
        return Len;
    }

    size_t Snprintf()
    {
        char Text[256];
        // Len counts what the first call wrote, and the second writes at Text + Len into the
        // remaining room. Because the whole line is shorter than 256 bytes, neither call
        // truncates.
        int Len = std::snprintf(Text, sizeof(Text), "%s[%04u.%02u.%02u-%02u.%02u.%02u:%03u] %s(%d): ", Marker, Year,
                                Month, Day, Hour, Minute, Second, Millisecond, File, Line);
        Len += std::snprintf(Text + Len, sizeof(Text) - static_cast<size_t>(Len),
                             "Target %s started with pid %u after %d ms\n", Path, Pid, Ms);
        std::memcpy(GLast, Text, static_cast<size_t>(Len));
        return static_cast<size_t>(Len);
    }

    std::string StreamText()
    {
        std::ostringstream Out;
        // setfill('0') stays in force on the stream while setw applies only to the next insertion.
        // Each padded field therefore needs its own setw, and the later strings and numbers get no
        // padding.
        Out << Marker << '[' << std::setfill('0') << std::setw(4) << Year << '.' << std::setw(2) << Month << '.'
            << std::setw(2) << Day << '-' << std::setw(2) << Hour << '.' << std::setw(2) << Minute << '.'
            << std::setw(2) << Second << ':' << std::setw(3) << Millisecond << "] " << File << '(' << Line
            << "): " << "Target " << Path << " started with pid " << Pid << " after " << Ms << " ms\n";
        return Out.str();
    }
    size_t Stream() { return StreamText().size(); }

#ifdef VYRA_BENCH_WITH_FMT
    constexpr const char* FmtPrefix = "{}[{:04}.{:02}.{:02}-{:02}.{:02}.{:02}:{:03}] {}({}): ";
    constexpr const char* FmtMessage = "Target {} started with pid {} after {} ms\n";

    // {fmt}'s own fast path: its memory_buffer, reused.
    fmt::memory_buffer GFmtBuffer;
    size_t FmtMemoryBuffer()
    {
        GFmtBuffer.clear();
        fmt::format_to(fmt::appender(GFmtBuffer), FmtPrefix, Marker, Year, Month, Day, Hour, Minute, Second,
                       Millisecond, File, Line);
        fmt::format_to(fmt::appender(GFmtBuffer), FmtMessage, Path, Pid, Ms);
        return GFmtBuffer.size();
    }

    size_t FmtStackBuffer()
    {
        char Text[256];
        char* Pos = fmt::format_to_n(Text, sizeof(Text), FmtPrefix, Marker, Year, Month, Day, Hour, Minute, Second,
                                     Millisecond, File, Line)
                        .out;
        // The room left is the buffer's end minus Pos. format_to_n writes at most that many
        // characters, and its .out points past the last one written.
        Pos = fmt::format_to_n(Pos, static_cast<size_t>(Text + sizeof(Text) - Pos), FmtMessage, Path, Pid, Ms).out;
        const size_t Len = static_cast<size_t>(Pos - Text);
        std::memcpy(GLast, Text, Len);
        return Len;
    }

    size_t FmtNewString()
    {
        fmt::memory_buffer Buffer;
        fmt::format_to(fmt::appender(Buffer), FmtPrefix, Marker, Year, Month, Day, Hour, Minute, Second,
                       Millisecond, File, Line);
        fmt::format_to(fmt::appender(Buffer), FmtMessage, Path, Pid, Ms);
        std::string Text(Buffer.data(), Buffer.size());
        return Text.size();
    }
#endif

    // Every contender must produce the same line, or the comparison means nothing.
    bool SameOutputs(const std::string& Expected)
    {
        bool bSame = true;
        const auto Compare = [&](const char* Name, const std::string& Got) {
            if (Got != Expected)
            {
                std::printf("output of %s differs:\n  %s  %s", Name, Expected.c_str(), Got.c_str());
                bSame = false;
            }
        };
        std::string Text;
        AppendLine(Text);
        Compare("FormatAppend", Text);
        // A stack-buffer row returns its length and leaves its bytes in GLast. The call runs as an
        // argument of the string constructor, so it finishes before the bytes are read.
        Compare("FormatToBuffer", std::string(GLast, VyraBuffer()));
        Compare("snprintf", std::string(GLast, Snprintf()));
        Compare("ostringstream", StreamText());
#ifdef VYRA_BENCH_WITH_FMT
        FmtMemoryBuffer();
        Compare("{fmt} memory_buffer", std::string(GFmtBuffer.data(), GFmtBuffer.size()));
        Compare("{fmt} format_to_n", std::string(GLast, FmtStackBuffer()));
#endif
        return bSame;
    }

    // Appends whole pieces until there are at least Bytes bytes. The result is the smallest
    // multiple of Piece's length not below Bytes, so it can exceed Bytes by up to one piece; Piece
    // must not be empty.
    std::string Repeat(const std::string& Piece, size_t Bytes)
    {
        std::string Out;
        while (Out.size() < Bytes)
            Out += Piece;
        return Out;
    }

    void ConversionPair(const char* Label, const std::string& Utf8)
    {
        // Converted once, outside the timing, so the UTF-16 rows start from the same text the
        // UTF-8 rows read.
        const std::wstring Utf16 = Utf8ToUtf16(Utf8);
        std::printf(" %s: %zu bytes UTF-8, %zu UTF-16 units\n", Label, Utf8.size(), Utf16.size());
        std::vector<FContender> Contenders = {
            {"Utf8ToUtf16", [&] { return Utf8ToUtf16(Utf8).size(); }, {}},
            {"MultiByteToWideChar (CP_UTF8)",
             [&] {
                 // The first call, with no output buffer, returns the number of units needed; the
                 // second writes exactly that many into a string sized to match.
                 const int Len =
                     MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), static_cast<int>(Utf8.size()), nullptr, 0);
                 std::wstring Out(static_cast<size_t>(Len), L'\0');
                 MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), static_cast<int>(Utf8.size()), Out.data(), Len);
                 return Out.size();
             },
             {}},
            {"Utf16ToUtf8", [&] { return Utf16ToUtf8(Utf16).size(); }, {}},
            {"WideCharToMultiByte (CP_UTF8)",
             [&] {
                 const int Len = WideCharToMultiByte(CP_UTF8, 0, Utf16.data(), static_cast<int>(Utf16.size()), nullptr,
                                                     0, nullptr, nullptr);
                 std::string Out(static_cast<size_t>(Len), '\0');
                 WideCharToMultiByte(CP_UTF8, 0, Utf16.data(), static_cast<int>(Utf16.size()), Out.data(), Len,
                                     nullptr, nullptr);
                 return Out.size();
             },
             {}},
        };
        RunInterleaved(Contenders, 9, 2000);
    }
} // namespace

int main()
{
    std::string Expected;
    AppendLine(Expected);
    // Exits with code 1 before any timing when a line differs, since the figures would then
    // compare different work.
    if (!SameOutputs(Expected))
        return 1;

    const int Rounds = 31, Iterations = 10000;
    std::printf("Log line (prefix + message, %zu bytes): median of %d interleaved rounds of %d\n", Expected.size(),
                Rounds, Iterations);
    std::vector<FContender> Lines = {
        {"FormatAppend, reused string", VyraReused, {}},
        {"FormatToBuffer, stack buffer", VyraBuffer, {}},
        {"FormatAppend, new string (reserved 256)", VyraNewString, {}},
        {"snprintf, stack buffer", Snprintf, {}},
        {"std::ostringstream, new stream", Stream, {}},
#ifdef VYRA_BENCH_WITH_FMT
        {"{fmt} format_to, reused memory_buffer", FmtMemoryBuffer, {}},
        {"{fmt} format_to_n, stack buffer", FmtStackBuffer, {}},
        {"{fmt} format_to, new memory_buffer + string", FmtNewString, {}},
#endif
    };
    RunInterleaved(Lines, Rounds, Iterations);

    std::printf("UTF conversion of a 4 KiB text: median of 9 interleaved rounds of 2000\n");
    ConversionPair("ASCII", Repeat("C:\\ProgramData\\Tand\\Vyra\\Logs\\VyraHost-2024.3.5-7.4.9.log ", 4096));
    ConversionPair("Non-Latin (Cyrillic, CJK)",
                   Repeat("\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E ", 4096));

    // A ratio above 1 means the library's reused-string row took longer than the other row. These
    // labels must match the row names above, since MedianOf compares them as text.
    const double Reused = MedianOf(Lines, "FormatAppend, reused string");
#ifdef VYRA_BENCH_WITH_FMT
    std::printf("Format/{fmt}: %.2fx\n", Reused / MedianOf(Lines, "{fmt} format_to, reused memory_buffer"));
#endif
    std::printf("Format/snprintf: %.2fx\n", Reused / MedianOf(Lines, "snprintf, stack buffer"));
    return 0;
}
