// The 64-bit build binds late through the toolchain's delay-load helper, which on its own would load
// the DLL by bare name (and so from the working directory when the program's folder lacks it). Its
// notification hook loads the DLL from the program's folder instead; when that fails the binding fails
// with the usual structured exception rather than falling back to the search path.
//
// Compiled into each program that binds late (not into a library), so that these definitions are the
// ones the helper finds; the failure hook is defined too, because the runtime keeps both in one object.
#include "Application/Windows/DelayLoad.h"

#include <delayimp.h>

#include <string>

namespace
{
    FARPROC WINAPI OnDelayLoadNotify(unsigned Notify, PDelayLoadInfo Info)
    {
        if (Notify != dliNotePreLoadLibrary || Info == nullptr || Info->szDll == nullptr)
            return nullptr;
        const std::string Name(Info->szDll);
        const std::wstring WideName(Name.begin(), Name.end()); // DLL names in import tables are ASCII
        if (const HMODULE Module = VyraDelayLoad::LoadFromProgramFolder(WideName.c_str()))
            return reinterpret_cast<FARPROC>(Module);
        ::RaiseException(VyraDelayLoad::ModuleNotFound, EXCEPTION_NONCONTINUABLE, 0, nullptr);
        return nullptr;
    }
} // namespace

extern "C" PfnDliHook __pfnDliNotifyHook2 = &OnDelayLoadNotify;
extern "C" PfnDliHook __pfnDliFailureHook2 = nullptr;
