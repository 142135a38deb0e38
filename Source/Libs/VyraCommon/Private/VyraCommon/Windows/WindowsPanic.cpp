// How a panic ends the process on Windows. The runtime's abort() raises no structured exception, so an
// installed crash reporter (the top-level unhandled-exception filter) would never see a panic. Instead the
// filter is called here the way the system calls it for an unhandled exception, with a non-continuable
// exception record and this thread's context, and the process then ends with the panic's code. Calling
// the filter directly, rather than raising, means no handler on the stack (a catch-all, a callback
// wrapper of the system) can swallow the panic.
#include <windows.h>

#include <cstdint>

#include "VyraCommon/Check.h"

[[noreturn]] void EndProcessAfterPanic()
{
    // Under a debugger the exception is raised, so the debugger stops at the panic.
    if (IsDebuggerPresent())
        RaiseException(PanicExceptionCode, EXCEPTION_NONCONTINUABLE, 0, nullptr);

    CONTEXT Context{};
    RtlCaptureContext(&Context);
    EXCEPTION_RECORD Record{};
    Record.ExceptionCode = PanicExceptionCode;
    Record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
#if defined(_M_X64) || defined(__x86_64__)
    Record.ExceptionAddress = reinterpret_cast<void*>(Context.Rip);
#elif defined(_M_IX86) || defined(__i386__)
    Record.ExceptionAddress = reinterpret_cast<void*>(static_cast<uintptr_t>(Context.Eip));
#endif
    EXCEPTION_POINTERS Pointers{&Record, &Context};
    UnhandledExceptionFilter(&Pointers);
    TerminateProcess(GetCurrentProcess(), PanicExceptionCode);
    ExitProcess(PanicExceptionCode); // not reached: TerminateProcess of the own process does not return
}
