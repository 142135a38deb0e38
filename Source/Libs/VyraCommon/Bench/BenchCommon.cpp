// bench_common: the cost of a log line's prefix and message through the library's formatter and the usual
// alternatives, and of UTF-8/UTF-16 conversion against the system's converters. Not a test: it only prints.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <iomanip>
#include <sstream>
#include <string>

#ifdef VYRA_BENCH_WITH_FMT
#include <fmt/format.h>
#endif

#include "VyraCommon/Fmt.h"
#include "VyraCommon/UTF.h"

namespace
{
    volatile size_t GSink = 0; // keeps results alive

    template <class TFn> void Measure(const char* Name, int Iterations, TFn&& Fn)
    {
        for (int I = 0; I < Iterations / 20; ++I) // warm-up
            GSink = GSink + Fn();
        const auto Start = std::chrono::steady_clock::now();
        for (int I = 0; I < Iterations; ++I)
            GSink = GSink + Fn();
        const double Ns =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - Start).count() / Iterations;
        std::printf("  %-44s %9.1f ns/op\n", Name, Ns);
        std::fflush(stdout);
    }

    // One typical line: the prefix of a level-1 line and a message with a text, a number and a path.
    const char* const Marker = "!!! ";
    const uint32_t Year = 2024, Month = 3, Day = 5, Hour = 7, Minute = 4, Second = 9, Millisecond = 42;
    const char* const File = "WinServiceWrapper.cpp";
    const int32_t Line = 312;
    const char* const Path = "C:\\Program Files\\Tand\\Vyra\\Vyra.exe";
    const uint32_t Pid = 4711;

    size_t LineWithFormat()
    {
        std::string Text;
        Text.reserve(128);
        FormatAppend(Text, "{}[{04}.{02}.{02}-{02}.{02}.{02}:{03}] {}({}): ", Marker, Year, Month, Day, Hour, Minute,
                     Second, Millisecond, File, Line);
        FormatAppend(Text, "Target {} started with pid {} after {} ms", Path, Pid, 125);
        Text.push_back('\n');
        return Text.size();
    }

    size_t LineWithSnprintf()
    {
        char Text[256];
        int Len = std::snprintf(Text, sizeof(Text), "%s[%04u.%02u.%02u-%02u.%02u.%02u:%03u] %s(%d): ", Marker, Year,
                                Month, Day, Hour, Minute, Second, Millisecond, File, Line);
        Len += std::snprintf(Text + Len, sizeof(Text) - static_cast<size_t>(Len),
                             "Target %s started with pid %u after %d ms\n", Path, Pid, 125);
        return static_cast<size_t>(Len);
    }

    size_t LineWithStream()
    {
        std::ostringstream Out;
        Out << Marker << '[' << std::setfill('0') << std::setw(4) << Year << '.' << std::setw(2) << Month << '.'
            << std::setw(2) << Day << '-' << std::setw(2) << Hour << '.' << std::setw(2) << Minute << '.'
            << std::setw(2) << Second << ':' << std::setw(3) << Millisecond << "] " << File << '(' << Line
            << "): " << "Target " << Path << " started with pid " << Pid << " after " << 125 << " ms\n";
        return Out.str().size();
    }

#ifdef VYRA_BENCH_WITH_FMT
    size_t LineWithFmtLib()
    {
        std::string Text;
        Text.reserve(128);
        fmt::format_to(std::back_inserter(Text), "{}[{:04}.{:02}.{:02}-{:02}.{:02}.{:02}:{:03}] {}({}): ", Marker, Year,
                       Month, Day, Hour, Minute, Second, Millisecond, File, Line);
        fmt::format_to(std::back_inserter(Text), "Target {} started with pid {} after {} ms\n", Path, Pid, 125);
        return Text.size();
    }
#endif

    std::string Repeat(const std::string& Piece, size_t Bytes)
    {
        std::string Out;
        while (Out.size() < Bytes)
            Out += Piece;
        return Out;
    }

    void ConversionPair(const char* Label, const std::string& Utf8)
    {
        const std::wstring Utf16 = Utf8ToUtf16(Utf8);
        std::printf(" %s: %zu bytes UTF-8, %zu UTF-16 units\n", Label, Utf8.size(), Utf16.size());
        const int Iterations = 20000;
        Measure("Utf8ToUtf16", Iterations, [&] { return Utf8ToUtf16(Utf8).size(); });
        Measure("MultiByteToWideChar (CP_UTF8)", Iterations, [&] {
            const int Len = MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), static_cast<int>(Utf8.size()), nullptr, 0);
            std::wstring Out(static_cast<size_t>(Len), L'\0');
            MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), static_cast<int>(Utf8.size()), Out.data(), Len);
            return Out.size();
        });
        Measure("Utf16ToUtf8", Iterations, [&] { return Utf16ToUtf8(Utf16).size(); });
        Measure("WideCharToMultiByte (CP_UTF8)", Iterations, [&] {
            const int Len = WideCharToMultiByte(CP_UTF8, 0, Utf16.data(), static_cast<int>(Utf16.size()), nullptr, 0,
                                                nullptr, nullptr);
            std::string Out(static_cast<size_t>(Len), '\0');
            WideCharToMultiByte(CP_UTF8, 0, Utf16.data(), static_cast<int>(Utf16.size()), Out.data(), Len, nullptr,
                                nullptr);
            return Out.size();
        });
    }
} // namespace

int main()
{
    std::printf("Log line (prefix + message, %zu bytes), %d iterations each\n", LineWithFormat(), 200000);
    Measure("Format/FormatAppend", 200000, LineWithFormat);
    Measure("snprintf", 200000, LineWithSnprintf);
    Measure("std::ostringstream", 200000, LineWithStream);
#ifdef VYRA_BENCH_WITH_FMT
    Measure("{fmt} format_to (header-only)", 200000, LineWithFmtLib);
#endif

    std::printf("UTF conversion of a 4 KiB text, 20000 iterations each\n");
    ConversionPair("ASCII", Repeat("C:\\ProgramData\\Tand\\Vyra\\Logs\\VyraHost-2024.3.5-7.4.9.log ", 4096));
    ConversionPair("Non-Latin (Cyrillic, CJK)",
                   Repeat("\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E ", 4096));
    return 0;
}
