#pragma once
// Late binding of a DLL's functions: the generated stubs of the 32-bit build call Bind, and the
// 64-bit build's delay-load helper is given the same loader through its notification hook
// (DelayLoadHook.cpp). Either way a late-bound DLL comes from the program's own folder, by full path,
// and never from the working directory or the search path, where anyone could have put one.

#include <windows.h>

namespace VyraDelayLoad
{
    // Loads the DLL named Dll (a bare file name) from the folder of the running program, by its full
    // path; its own dependencies are searched from that folder first. Null when the program's path
    // cannot be read in full or the DLL is not there; GetLastError tells why.
    HMODULE LoadFromProgramFolder(const wchar_t* Dll);

    // Loads Dll (once, as LoadFromProgramFolder does), finds Function, stores its address into the
    // import pointer Slot (a void* that the program's calls go through) and returns it. A missing DLL or
    // function raises the structured exception that delay-loading raises on Windows (0xC06D007E or
    // 0xC06D007F); it never returns null.
    void* Bind(const wchar_t* Dll, const char* Function, void*& Slot);

    // The structured exceptions of a failed late binding: facility 0x6D with ERROR_MOD_NOT_FOUND or
    // ERROR_PROC_NOT_FOUND.
    inline constexpr DWORD ModuleNotFound = 0xC06D007E;
    inline constexpr DWORD ProcedureNotFound = 0xC06D007F;
} // namespace VyraDelayLoad
