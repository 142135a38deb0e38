// The panic handler: builds its text in a fixed stack buffer, writes it to standard output and ends the
// process abnormally.
#include "VyraCommon/Check.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
// Hands the panic to the unhandled-exception filter (an installed crash reporter), then ends the process
// with PanicExceptionCode (Windows/WindowsPanic.cpp).
[[noreturn]] void EndProcessAfterPanic();
#else
[[noreturn]] static void EndProcessAfterPanic() { std::abort(); }
#endif

namespace
{
    // Set by the first panic and never cleared; any later panic aborts without text.
    std::atomic<bool> GPanicking{false};
} // namespace

size_t BuildPanicText(char* Buf, size_t Capacity, const char* File, int Line, const char* Expr, const char* Msg,
                      size_t MsgLen, const FFmtArg* Args, size_t ArgCount)
{
    if (Capacity == 0)
        return 0;
    char* const End = Buf + Capacity - 1; // room for the terminating NUL
    char* Pos = FormatToBuffer(Buf, End, "***PANIC***\n");
    if (File)
        Pos = FormatToBuffer(Pos, End, "{}({})\n", File, Line);
    if (Expr)
        Pos = FormatToBuffer(Pos, End, "Assert Failed: {}\n", Expr);
    if (Msg)
    {
        Pos = FormatToBuffer(Pos, End, Msg, MsgLen, Args, ArgCount);
        Pos = FormatToBuffer(Pos, End, "\n");
    }
    *Pos = '\0';
    return static_cast<size_t>(Pos - Buf);
}

void Panic(const char* File, int Line, const char* Expr, const char* Msg, size_t MsgLen, const FFmtArg* Args,
           size_t ArgCount)
{
    if (GPanicking.exchange(true))
        std::abort();

    char Text[PanicBufferSize];
    const size_t Len = BuildPanicText(Text, sizeof(Text), File, Line, Expr, Msg, MsgLen, Args, ArgCount);
    std::fwrite(Text, 1, Len, stdout);
    std::fflush(stdout);
    EndProcessAfterPanic();
}
