#include "Application/Windows/DelayLoad.h"

#include <windows.h>

#include <atomic>

namespace
{
    // Exception codes of a failed delay-load: facility 0x6D, ERROR_MOD_NOT_FOUND / ERROR_PROC_NOT_FOUND.
    constexpr DWORD ModuleNotFound = 0xC06D007E;
    constexpr DWORD ProcedureNotFound = 0xC06D007F;
} // namespace

void* VyraDelayLoad::Bind(const wchar_t* Dll, const char* Function, void*& Slot)
{
    static const HMODULE Module = ::LoadLibraryW(Dll);
    if (Module == nullptr)
        ::RaiseException(ModuleNotFound, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    void* const Address = reinterpret_cast<void*>(::GetProcAddress(Module, Function));
    if (Address == nullptr)
        ::RaiseException(ProcedureNotFound, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    // Threads binding the same function at once store the same address.
    std::atomic_ref<void*>(Slot).store(Address);
    return Address;
}
