// The formatter's fatal checks for native fuzz builds, which leave out the platform layer that reports
// them on Windows: print the failed check and end the process, so libFuzzer records the input.
#include "VyraCommon/Check.h"

#include <cstdio>
#include <cstdlib>

[[noreturn]] void Panic(const char* File, int Line, const char* Expr, const char*, size_t, const FFmtArg*, size_t)
{
    std::fprintf(stderr, "%s:%d: check failed: %s\n", File, Line, Expr);
    std::abort();
}
