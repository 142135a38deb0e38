#include "Application/Windows/DelayLoad.h"

#include <atomic>
#include <string>

HMODULE VyraDelayLoad::LoadFromProgramFolder(const wchar_t* Dll)
{
    // Long enough for an extended-length path; a path that does not fit is not cut, it fails.
    std::wstring Path(32768, L'\0');
    const DWORD Length = ::GetModuleFileNameW(nullptr, Path.data(), static_cast<DWORD>(Path.size()));
    if (Length == 0 || Length >= Path.size())
    {
        ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    Path.resize(Length);
    const std::size_t Slash = Path.find_last_of(L"\\/");
    if (Slash == std::wstring::npos)
    {
        ::SetLastError(ERROR_BAD_PATHNAME);
        return nullptr;
    }
    Path.resize(Slash + 1);
    Path += Dll;
    // With a full path, LOAD_WITH_ALTERED_SEARCH_PATH looks for the DLL's own imports beside it.
    return ::LoadLibraryExW(Path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

void* VyraDelayLoad::Bind(const wchar_t* Dll, const char* Function, void*& Slot)
{
    static const HMODULE Module = LoadFromProgramFolder(Dll);
    if (Module == nullptr)
        ::RaiseException(ModuleNotFound, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    void* const Address = reinterpret_cast<void*>(::GetProcAddress(Module, Function));
    if (Address == nullptr)
        ::RaiseException(ProcedureNotFound, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    // Threads binding the same function at once store the same address.
    std::atomic_ref<void*>(Slot).store(Address);
    return Address;
}
