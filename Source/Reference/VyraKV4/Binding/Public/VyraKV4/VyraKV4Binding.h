#pragma once

// Binds the core-services library at run time. Link VyraKV4Binding instead of VyraKV4.dll: it
// defines every function of VyraKV4.h as a forwarder through one table that Load fills with
// GetProcAddress.
//
// Until Load has succeeded (or when it failed) every call is a safe no-op: the ensure functions still
// return their condition, FKVCrashReporterFactory::Create returns null, the rest do nothing. So a
// program runs without crash reporting when the library is missing; it only has to log Load's status.

#include "VyraKV4/VyraKV4.h"

#include <string>

namespace VyraKV4Binding
{
    // Where the library is looked for, relative to the directory of the running program (never the
    // current directory, which belongs to whoever started the program).
    inline constexpr const wchar_t* RelativePath = L"Engine\\Binaries\\Win32\\VyraKV4.dll";

    struct FLoadStatus
    {
        bool bLoaded = false;
        std::wstring Path;                  // full path that was loaded or tried
        unsigned long Error = 0;            // Win32 error when not loaded
        const char* MissingExport = nullptr; // set when the DLL lacks a function (Error 127)
    };

    // Loads <program directory>\Engine\Binaries\Win32\VyraKV4.dll with LoadLibraryExW and resolves
    // every function; a DLL that lacks one is unloaded again. Only the first call loads: later calls
    // return the first status. Call it at entry, before other threads use the library.
    FLoadStatus Load();

    // True once Load has bound the library.
    bool IsLoaded();
} // namespace VyraKV4Binding
