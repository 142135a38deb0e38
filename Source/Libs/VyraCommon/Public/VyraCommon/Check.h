#pragma once
// Fatal checks and the panic handler. A failed check is a programming error: the panic text is written
// to standard output, the process's unhandled-exception filter (an installed crash reporter) receives a
// non-continuable exception with code PanicExceptionCode, and the process ends with that code as its exit
// code. Nothing here allocates on the panic path.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "VyraCommon/Fmt.h"

// The exception code of a panic, as the unhandled-exception filter sees it, and the process's exit code.
inline constexpr uint32_t PanicExceptionCode = 0xE0564350u;

// Size of the panic text buffer; the text holds at most PanicBufferSize - 1 characters plus a NUL.
inline constexpr size_t PanicBufferSize = 1024;

// Builds the panic text into Buf (Capacity bytes, at least 1): "***PANIC***\n", then "{file}({line})\n" when
// File is not null, "Assert Failed: {expr}\n" when Expr is not null, and the message formatted with its
// arguments plus "\n" when Msg is not null. Whatever does not fit in Capacity - 1 bytes is dropped; the text
// is always NUL-terminated and nothing is written past Buf + Capacity. Returns the text's length.
size_t BuildPanicText(char* Buf, size_t Capacity, const char* File, int Line, const char* Expr, const char* Msg,
                      size_t MsgLen, const FFmtArg* Args, size_t ArgCount);

// The panic handler. A second panic (another thread, a failure while the text is built, or one inside the
// crash reporter) aborts at once without text.
[[noreturn]] void Panic(const char* File, int Line, const char* Expr, const char* Msg, size_t MsgLen,
                        const FFmtArg* Args, size_t ArgCount);

namespace VyraCheck
{
    [[noreturn]] inline void Failed(const char* File, int Line, const char* Expr)
    {
        Panic(File, Line, Expr, nullptr, 0, nullptr, 0);
    }
    template <class... A> [[noreturn]] void FailedStored(const char* File, int Line, const char* Expr,
                                                        std::string_view Msg, const A&... Args)
    {
        const FFmtArg List[sizeof...(A) + 1] = {VyraFmt::MakeArg(Args)..., FFmtArg{}};
        Panic(File, Line, Expr, Msg.data(), Msg.size(), List, sizeof...(A));
    }
    template <class... A> [[noreturn]] void Failed(const char* File, int Line, const char* Expr,
                                                  std::string_view Msg, const A&... Args)
    {
        FailedStored(File, Line, Expr, Msg, VyraFmt::Store(Args)...);
    }
} // namespace VyraCheck

// VYRA_CHECK(condition [, message format, arguments...]): panics with this file and line, the condition's
// text and the formatted message when the condition is false. A message without arguments is written
// verbatim (no brace processing).
#define VYRA_CHECK(Cond, ...)                                                                                   \
    do                                                                                                          \
    {                                                                                                           \
        if (!(Cond)) [[unlikely]]                                                                               \
            ::VyraCheck::Failed(__FILE__, __LINE__, #Cond __VA_OPT__(, ) __VA_ARGS__);                          \
    } while (0)

// VYRA_FATAL(message format, arguments...): an unconditional failure without an expression text.
#define VYRA_FATAL(...) ::VyraCheck::Failed(__FILE__, __LINE__, nullptr, __VA_ARGS__)
