/*
 * Forwards each library function through a table of entry points, resolved by name from a DLL
 * found under the running program's own directory. Load runs LoadOnce only on its first call and
 * caches the resulting status. LoadOnce resolves every name into a local array and copies it into
 * Table only when all of them were found, so Table is either fully filled or fully null. Each
 * forwarder checks its own entry with Bound, casts it to the matching signature with Resolve and
 * calls it, or falls back to a default when the entry is unbound. Table, bLoadTried and
 * FirstStatus are plain globals with no locking.
 */
#include "VyraKV4/VyraKV4Binding.h"

#include <windows.h>

#include <vector>

namespace
{
    // One entry per export of VyraKV4.dll, by its exported (GCC-mangled) name; Tests check that each
    // of them resolves in the reference library.
    enum class EExport
    {
        // Each enumerator indexes both ExportNames and Table, so the order here and the order of
        // ExportNames must match. A new export goes before Count, which sizes both arrays.
        SetProjectName,
        SetUserDir,
        SetLogFilename,
        SetupOutputDevices,
        TearDownOutputDevices,
        Create,
        Ensure,
        EnsureMsg,
        EnsureAlways,
        EnsureAlwaysMsg,
        AddFileForEnsures,
        Count
    };
    constexpr int ExportCount = static_cast<int>(EExport::Count);

    // Indexed by EExport. Because the size is fixed by ExportCount, adding more initializers than
    // enumerators fails to compile.
    constexpr const char* ExportNames[ExportCount] = {
        "_ZN13FKVCoreConfig14SetProjectNameEPKw",
        "_ZN13FKVCoreConfig10SetUserDirEPKw",
        "_ZN13FKVCoreConfig14SetLogFilenameEPKw",
        "_ZN13FKVCoreConfig18SetupOutputDevicesEv",
        "_ZN13FKVCoreConfig21TearDownOutputDevicesEv",
        "_ZN23FKVCrashReporterFactory6CreateEO24FKVCrashReporterSettings",
        "_ZN9FKVEnsure6EnsureEbPKcPKwi",
        "_ZN9FKVEnsure9EnsureMsgEbPKcPKwiS3_",
        "_ZN9FKVEnsure12EnsureAlwaysEbPKcPKwi",
        "_ZN9FKVEnsure15EnsureAlwaysMsgEbPKcPKwiS3_",
        "_ZN9FKVEnsure17AddFileForEnsuresEPKw",
    };

    // Filled once by Load; all null while the library is not bound.
    FARPROC Table[ExportCount] = {};
    // Set before LoadOnce runs, so every later Load returns FirstStatus even after a failure. A
    // failed load is never retried.
    bool bLoadTried = false;
    VyraKV4Binding::FLoadStatus FirstStatus;

    // TFunction must be the exact signature of the export at that index, because nothing checks it
    // at run time.
    template <typename TFunction>
    TFunction* Resolve(EExport Which)
    {
        // Through void(*)() so that the compiler accepts the change of function type.
        return reinterpret_cast<TFunction*>(reinterpret_cast<void (*)()>(Table[static_cast<int>(Which)]));
    }

    bool Bound(EExport Which)
    {
        return Table[static_cast<int>(Which)] != nullptr;
    }

    // Returns the executable's directory with its trailing separator, so RelativePath can be
    // appended directly: C:\App\Tool.exe gives C:\App\. An empty result means failure and leaves
    // GetLastError set for LoadOnce to read.
    std::wstring ProgramDirectory()
    {
        std::vector<wchar_t> Buffer(MAX_PATH);
        for (;;)
        {
            const DWORD Length = GetModuleFileNameW(nullptr, Buffer.data(), static_cast<DWORD>(Buffer.size()));
            if (Length == 0)
            {
                return {};
            }
            // A Length equal to the buffer size means the path was truncated, so the buffer
            // doubles and the call repeats.
            if (Length < Buffer.size())
            {
                std::wstring Path(Buffer.data(), Length);
                const size_t Slash = Path.find_last_of(L"\\/");
                return Slash == std::wstring::npos ? std::wstring() : Path.substr(0, Slash + 1);
            }
            Buffer.resize(Buffer.size() * 2);
        }
    }

    VyraKV4Binding::FLoadStatus LoadOnce()
    {
        VyraKV4Binding::FLoadStatus Status;
        const std::wstring Directory = ProgramDirectory();
        if (Directory.empty())
        {
            Status.Error = GetLastError();
            return Status;
        }
        Status.Path = Directory + VyraKV4Binding::RelativePath;
        HMODULE Module = LoadLibraryExW(Status.Path.c_str(), nullptr, 0);
        if (!Module)
        {
            Status.Error = GetLastError();
            return Status;
        }
        // Entries are collected here first so that Table is never partly filled. IsLoaded relies
        // on this when it tests only the first entry.
        FARPROC Resolved[ExportCount] = {};
        for (int Index = 0; Index < ExportCount; ++Index)
        {
            Resolved[Index] = GetProcAddress(Module, ExportNames[Index]);
            if (!Resolved[Index])
            {
                // Only the first missing export is recorded, because the loop stops there without
                // trying the rest.
                Status.Error = GetLastError();
                Status.MissingExport = ExportNames[Index];
                FreeLibrary(Module);
                return Status;
            }
        }
        // The module stays loaded for the life of the process: the crash reporter's code lives in it.
        for (int Index = 0; Index < ExportCount; ++Index)
        {
            Table[Index] = Resolved[Index];
        }
        Status.bLoaded = true;
        return Status;
    }
} // namespace

namespace VyraKV4Binding
{
    FLoadStatus Load()
    {
        if (!bLoadTried)
        {
            bLoadTried = true;
            FirstStatus = LoadOnce();
        }
        return FirstStatus;
    }

    bool IsLoaded()
    {
        // LoadOnce fills Table all at once, so its first entry stands for all of them.
        return Table[0] != nullptr;
    }
} // namespace VyraKV4Binding

void FKVCoreConfig::SetProjectName(const wchar_t* Name)
{
    if (Bound(EExport::SetProjectName))
    {
        Resolve<void(const wchar_t*)>(EExport::SetProjectName)(Name);
    }
}

void FKVCoreConfig::SetUserDir(const wchar_t* Directory)
{
    if (Bound(EExport::SetUserDir))
    {
        Resolve<void(const wchar_t*)>(EExport::SetUserDir)(Directory);
    }
}

void FKVCoreConfig::SetLogFilename(const wchar_t* Path)
{
    if (Bound(EExport::SetLogFilename))
    {
        Resolve<void(const wchar_t*)>(EExport::SetLogFilename)(Path);
    }
}

void FKVCoreConfig::SetupOutputDevices()
{
    if (Bound(EExport::SetupOutputDevices))
    {
        Resolve<void()>(EExport::SetupOutputDevices)();
    }
}

void FKVCoreConfig::TearDownOutputDevices()
{
    if (Bound(EExport::TearDownOutputDevices))
    {
        Resolve<void()>(EExport::TearDownOutputDevices)();
    }
}

IKVCrashReporter* FKVCrashReporterFactory::Create(FKVCrashReporterSettings&& Settings)
{
    if (!Bound(EExport::Create))
    {
        return nullptr;
    }
    // Settings is passed on as an rvalue reference, the same kind of reference the export takes.
    return Resolve<IKVCrashReporter*(FKVCrashReporterSettings&&)>(EExport::Create)(static_cast<FKVCrashReporterSettings&&>(Settings));
}

// When the entry is unbound, the condition is returned unchanged, so an ensure used inside an if
// still takes the same branch.
bool FKVEnsure::Ensure(bool Condition, const char* Expression, const wchar_t* File, int Line)
{
    if (!Bound(EExport::Ensure))
    {
        return Condition;
    }
    return Resolve<bool(bool, const char*, const wchar_t*, int)>(EExport::Ensure)(Condition, Expression, File, Line);
}

bool FKVEnsure::EnsureMsg(bool Condition, const char* Expression, const wchar_t* File, int Line, const wchar_t* Message)
{
    if (!Bound(EExport::EnsureMsg))
    {
        return Condition;
    }
    return Resolve<bool(bool, const char*, const wchar_t*, int, const wchar_t*)>(EExport::EnsureMsg)(Condition, Expression, File, Line, Message);
}

bool FKVEnsure::EnsureAlways(bool Condition, const char* Expression, const wchar_t* File, int Line)
{
    if (!Bound(EExport::EnsureAlways))
    {
        return Condition;
    }
    return Resolve<bool(bool, const char*, const wchar_t*, int)>(EExport::EnsureAlways)(Condition, Expression, File, Line);
}

bool FKVEnsure::EnsureAlwaysMsg(bool Condition, const char* Expression, const wchar_t* File, int Line, const wchar_t* Message)
{
    if (!Bound(EExport::EnsureAlwaysMsg))
    {
        return Condition;
    }
    return Resolve<bool(bool, const char*, const wchar_t*, int, const wchar_t*)>(EExport::EnsureAlwaysMsg)(Condition, Expression, File, Line, Message);
}

void FKVEnsure::AddFileForEnsures(const wchar_t* Path)
{
    if (Bound(EExport::AddFileForEnsures))
    {
        Resolve<void(const wchar_t*)>(EExport::AddFileForEnsures)(Path);
    }
}
