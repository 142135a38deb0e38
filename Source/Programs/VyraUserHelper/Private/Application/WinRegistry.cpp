/*
 * Keeps an in-memory tree of registry keys and values and moves it to and from the registry
 * through an IWinRegistryApi, so every system call can be substituted. FWinRegistry hands out
 * FWinRegistryKeyRef objects that pair a root, a path and view flags with an FWinRegistryKey
 * model. The ref opens or creates its key and passes the handle to the model's recursive Read,
 * Write or Verify, which descend by opening each child relative to its parent's handle.
 * FWinRegistryValue holds one type and its bytes, dropping a string's terminator on read and
 * adding it on write, so a model compares equal to what it stored. All enumeration goes into a
 * name list before anything is deleted, and FOpenKey closes each opened handle when its scope
 * ends.
 */
#include "Application/WinRegistry.h"

#include <cstring>

namespace
{
    // A function-local static, so the hook exists on first use whatever order static objects
    // elsewhere are initialised in; it starts empty.
    FRegistryLogFunction& LogFunction()
    {
        static FRegistryLogFunction Function;
        return Function;
    }

    // Longest names the registry allows, plus the terminating zero: 255 units for a key, 16,383 for
    // a value.
    constexpr DWORD KeyNameBufferUnits = 256;
    constexpr DWORD ValueNameBufferUnits = 16384;

    enum class ENames
    {
        Keys,
        Values
    };

    // All subkey or value names of Key, listed before the caller changes anything (deleting while
    // enumerating by index would skip entries). ERROR_SUCCESS, or the status that ended the listing.
    LSTATUS ListNames(IWinRegistryApi& Api, HKEY Key, ENames Kind, std::vector<std::wstring>& Names)
    {
        // The sizes allow the longest key name or value name plus its terminator, so one buffer
        // fits any name the registry allows.
        const DWORD Units = Kind == ENames::Keys ? KeyNameBufferUnits : ValueNameBufferUnits;
        std::vector<wchar_t> Buffer(Units);
        for (DWORD Index = 0;; ++Index)
        {
            // Length is both input and output: it must be reset to the buffer size before each
            // call, because the API overwrites it with the length of the name just returned, not
            // counting the terminator.
            DWORD Length = Units;
            const LSTATUS Status =
                Kind == ENames::Keys
                    ? Api.RegEnumKeyExW(Key, Index, Buffer.data(), &Length, nullptr, nullptr, nullptr, nullptr)
                    : Api.RegEnumValueW(Key, Index, Buffer.data(), &Length, nullptr, nullptr, nullptr, nullptr);
            // An index past the last entry reports ERROR_NO_MORE_ITEMS, which ends a complete
            // listing; a key with no entries succeeds and leaves Names unchanged.
            if (Status == ERROR_NO_MORE_ITEMS)
            {
                return ERROR_SUCCESS;
            }
            if (Status != ERROR_SUCCESS)
            {
                return Status;
            }
            // Length counts only the name's units, so the terminator is not copied into the
            // string.
            Names.emplace_back(Buffer.data(), Length);
        }
    }

    // An open key, closed through the API that opened it.
    class FOpenKey
    {
    public:
        // The handle starts null; Out gives the open call a place to store it, and the destructor
        // closes it only if an open succeeded. Copying is deleted so one handle is never closed
        // twice.
        explicit FOpenKey(IWinRegistryApi& Api) : Api(Api) {}
        FOpenKey(const FOpenKey&) = delete;
        FOpenKey& operator=(const FOpenKey&) = delete;
        ~FOpenKey()
        {
            if (Key)
            {
                Api.RegCloseKey(Key);
            }
        }
        HKEY* Out() { return &Key; }
        HKEY Get() const { return Key; }

    private:
        IWinRegistryApi& Api;
        HKEY Key = nullptr;
    };

    bool IsStringType(uint32_t Type)
    {
        // Only these two types get terminator handling in Read and Write; every other type,
        // REG_MULTI_SZ included, is stored byte for byte.
        return Type == REG_SZ || Type == REG_EXPAND_SZ;
    }

    // Copies the keys of a name-keyed map, so the names come out in the map's sorted order.
    template <class TMap> std::vector<std::wstring> NamesOf(const TMap& Map)
    {
        std::vector<std::wstring> Names;
        Names.reserve(Map.size());
        for (const auto& Entry : Map)
        {
            Names.push_back(Entry.first);
        }
        return Names;
    }
} // namespace

void SetRegistryLogFunction(FRegistryLogFunction Function)
{
    LogFunction() = std::move(Function);
}

void RegistryLog(const std::wstring& Line)
{
    if (LogFunction())
    {
        LogFunction()(Line);
        return;
    }
    // OutputDebugStringW adds no line break, so one is appended to keep lines apart in the
    // debugger.
    OutputDebugStringW((Line + L"\n").c_str());
}

// ---- FWinRegistryApi ----

LSTATUS FWinRegistryApi::RegQueryValueExW(HKEY Key, LPCWSTR Name, LPDWORD Reserved, LPDWORD Type, LPBYTE Data,
                                          LPDWORD Size)
{
    return ::RegQueryValueExW(Key, Name, Reserved, Type, Data, Size);
}
LSTATUS FWinRegistryApi::RegSetValueExW(HKEY Key, LPCWSTR Name, DWORD Reserved, DWORD Type, const BYTE* Data,
                                        DWORD Size)
{
    return ::RegSetValueExW(Key, Name, Reserved, Type, Data, Size);
}
LSTATUS FWinRegistryApi::RegOpenKeyExW(HKEY Key, LPCWSTR SubKey, DWORD Options, REGSAM Access, PHKEY Result)
{
    return ::RegOpenKeyExW(Key, SubKey, Options, Access, Result);
}
LSTATUS FWinRegistryApi::RegCloseKey(HKEY Key)
{
    return ::RegCloseKey(Key);
}
LSTATUS FWinRegistryApi::RegDeleteKeyExW(HKEY Key, LPCWSTR SubKey, REGSAM View, DWORD Reserved)
{
    return ::RegDeleteKeyExW(Key, SubKey, View, Reserved);
}
LSTATUS FWinRegistryApi::RegDeleteValueW(HKEY Key, LPCWSTR Name)
{
    return ::RegDeleteValueW(Key, Name);
}
LSTATUS FWinRegistryApi::RegDeleteTreeW(HKEY Key, LPCWSTR SubKey)
{
    return ::RegDeleteTreeW(Key, SubKey);
}
LSTATUS FWinRegistryApi::RegEnumKeyExW(HKEY Key, DWORD Index, LPWSTR Name, LPDWORD NameLength, LPDWORD Reserved,
                                       LPWSTR Class, LPDWORD ClassLength, PFILETIME LastWriteTime)
{
    return ::RegEnumKeyExW(Key, Index, Name, NameLength, Reserved, Class, ClassLength, LastWriteTime);
}
LSTATUS FWinRegistryApi::RegEnumValueW(HKEY Key, DWORD Index, LPWSTR Name, LPDWORD NameLength, LPDWORD Reserved,
                                       LPDWORD Type, LPBYTE Data, LPDWORD DataSize)
{
    return ::RegEnumValueW(Key, Index, Name, NameLength, Reserved, Type, Data, DataSize);
}
LSTATUS FWinRegistryApi::RegCreateKeyExW(HKEY Key, LPCWSTR SubKey, DWORD Reserved, LPWSTR Class, DWORD Options,
                                         REGSAM Access, const SECURITY_ATTRIBUTES* Security, PHKEY Result,
                                         LPDWORD Disposition)
{
    // The Win32 signature takes a non-const pointer, so the wrapper's const parameter is cast back
    // to match it.
    return ::RegCreateKeyExW(Key, SubKey, Reserved, Class, Options, Access,
                             const_cast<LPSECURITY_ATTRIBUTES>(Security), Result, Disposition);
}

// ---- FWinRegistryValue ----

void FWinRegistryValue::SetDWORD(uint32_t Value)
{
    Type = REG_DWORD;
    // Stored little-endian, as REG_DWORD expects: 0x12345678 becomes the bytes 78 56 34 12.
    Data = {static_cast<uint8_t>(Value), static_cast<uint8_t>(Value >> 8), static_cast<uint8_t>(Value >> 16),
            static_cast<uint8_t>(Value >> 24)};
}

void FWinRegistryValue::SetString(const std::wstring& Value)
{
    Type = REG_SZ;
    // Units are copied without a terminator, so L"ab" gives 4 bytes. An empty string leaves Data
    // empty, and the copy is skipped because memcpy needs valid pointers even for zero bytes.
    Data.resize(Value.size() * sizeof(wchar_t));
    if (!Data.empty())
    {
        std::memcpy(Data.data(), Value.data(), Data.size());
    }
}

bool FWinRegistryValue::Read(HKEY Key, const std::wstring& Name)
{
    DWORD StoredType = 0;
    DWORD Size = 0;
    // This first call passes no buffer and only asks for the stored type and its size in bytes.
    if (Api->RegQueryValueExW(Key, Name.c_str(), nullptr, &StoredType, nullptr, &Size) != ERROR_SUCCESS)
    {
        return false;
    }
    std::vector<uint8_t> Bytes(Size);
    DWORD ReadSize = Size;
    // The second read must fill exactly the size reported by the first, so a value that grew or
    // shrank in between fails instead of being returned cut or padded.
    if (Api->RegQueryValueExW(Key, Name.c_str(), nullptr, &StoredType, Bytes.data(), &ReadSize) != ERROR_SUCCESS ||
        ReadSize != Size)
    {
        return false;
    }
    if (IsStringType(StoredType))
    {
        // An odd trailing byte cannot belong to a UTF-16 unit and is dropped; then one zero unit
        // is removed. Example: L"ab" stored with its terminator is 6 bytes and reads back as 4,
        // the same bytes SetString(L"ab") holds.
        Bytes.resize(Bytes.size() & ~size_t{1});
        if (Bytes.size() >= 2 && Bytes[Bytes.size() - 1] == 0 && Bytes[Bytes.size() - 2] == 0)
        {
            Bytes.resize(Bytes.size() - 2);
        }
    }
    Type = StoredType;
    Data = std::move(Bytes);
    return true;
}

bool FWinRegistryValue::Write(HKEY Key, const std::wstring& Name) const
{
    // Strings are stored with their terminator: readers expect it, and without it the registry would
    // look one unit past the buffer for it.
    std::vector<uint8_t> Bytes = Data;
    if (IsStringType(Type))
    {
        // Two zero bytes make one UTF-16 zero unit. Only the local copy grows; Data keeps its
        // terminator-free form.
        Bytes.resize(Bytes.size() + 2, 0);
    }
    return Api->RegSetValueExW(Key, Name.c_str(), 0, Type, Bytes.data(), static_cast<DWORD>(Bytes.size())) ==
           ERROR_SUCCESS;
}

bool FWinRegistryValue::IsSameAs(HKEY Key, const std::wstring& Name) const
{
    // A fresh value on the same API, so reading leaves this one untouched; a stored value that is
    // missing or unreadable counts as different.
    FWinRegistryValue Stored(*Api);
    return Stored.Read(Key, Name) && Stored.Type == Type && Stored.Data == Data;
}

std::wstring FWinRegistryValue::GetString() const
{
    // Integer division drops an odd final byte, so 5 bytes give 2 units.
    std::wstring Text(Data.size() / sizeof(wchar_t), L'\0');
    if (!Text.empty())
    {
        std::memcpy(Text.data(), Data.data(), Text.size() * sizeof(wchar_t));
    }
    return Text;
}

uint32_t FWinRegistryValue::GetDWORD() const
{
    uint32_t Value = 0;
    // Bytes past the fourth are ignored. Example: the bytes {0x34, 0x12} give 0x1234.
    for (size_t Byte = 0; Byte < 4 && Byte < Data.size(); ++Byte)
    {
        Value |= static_cast<uint32_t>(Data[Byte]) << (8 * Byte);
    }
    return Value;
}

// ---- FWinRegistryKey ----

FWinRegistryKey& FWinRegistryKey::GetOrAddKey(const std::wstring& Name)
{
    // operator[] inserts an empty pointer for a new name, which is then filled. An existing child
    // is returned as it is, so a repeated Read merges into it.
    std::unique_ptr<FWinRegistryKey>& Child = SubKeys[Name];
    if (!Child)
    {
        Child = std::make_unique<FWinRegistryKey>(*Api);
    }
    return *Child;
}

FWinRegistryValue& FWinRegistryKey::GetOrAddValue(const std::wstring& Name)
{
    std::unique_ptr<FWinRegistryValue>& Value = Values[Name];
    if (!Value)
    {
        Value = std::make_unique<FWinRegistryValue>(*Api);
    }
    return *Value;
}

const FWinRegistryKey* FWinRegistryKey::FindKey(const std::wstring& Name) const
{
    const auto Found = SubKeys.find(Name);
    return Found == SubKeys.end() ? nullptr : Found->second.get();
}

const FWinRegistryValue* FWinRegistryKey::FindValue(const std::wstring& Name) const
{
    const auto Found = Values.find(Name);
    return Found == Values.end() ? nullptr : Found->second.get();
}

void FWinRegistryKey::RemoveKey(const std::wstring& Name)
{
    // Erasing an absent name does nothing; a removed subtree is destroyed with its pointer.
    SubKeys.erase(Name);
}

void FWinRegistryKey::RemoveValue(const std::wstring& Name)
{
    Values.erase(Name);
}

void FWinRegistryKey::SetDWORD(const std::wstring& Name, uint32_t Value)
{
    GetOrAddValue(Name).SetDWORD(Value);
}

void FWinRegistryKey::SetString(const std::wstring& Name, const std::wstring& Value)
{
    GetOrAddValue(Name).SetString(Value);
}

bool FWinRegistryKey::HasValue(const std::wstring& Name) const
{
    return Values.count(Name) != 0;
}

std::vector<std::wstring> FWinRegistryKey::GetKeyNames() const
{
    return NamesOf(SubKeys);
}

std::vector<std::wstring> FWinRegistryKey::GetValueNames() const
{
    return NamesOf(Values);
}

bool FWinRegistryKey::Read(HKEY Root, const std::wstring& Path, uint32_t Flags)
{
    FOpenKey Key(*Api);
    // KEY_READ allows enumerating the key and querying its values; Flags adds the registry view.
    if (Api->RegOpenKeyExW(Root, Path.c_str(), 0, KEY_READ | Flags, Key.Out()) != ERROR_SUCCESS)
    {
        return false;
    }
    return Read(Key.Get());
}

bool FWinRegistryKey::Read(HKEY Key)
{
    bool bRead = true;
    std::vector<std::wstring> KeyNames;
    // A failed listing is logged but does not stop the read: the names gathered before the failure
    // are still read.
    if (const LSTATUS Status = ListNames(*Api, Key, ENames::Keys, KeyNames); Status != ERROR_SUCCESS)
    {
        RegistryLog(L"FWinRegistryKey::Read(HKEY): Failed to list keys, LSTATUS Result: " + std::to_wstring(Status));
        bRead = false;
    }
    for (const std::wstring& Name : KeyNames)
    {
        // Each child is opened relative to this handle with no extra flags. A child that fails to
        // read keeps its partly filled model in the tree.
        if (!GetOrAddKey(Name).Read(Key, Name, 0))
        {
            RegistryLog(L"FWinRegistryKey::Read(HKEY): Failed to read key: " + Name);
            bRead = false;
        }
    }
    std::vector<std::wstring> ValueNames;
    if (const LSTATUS Status = ListNames(*Api, Key, ENames::Values, ValueNames); Status != ERROR_SUCCESS)
    {
        RegistryLog(L"FWinRegistryKey::Read(HKEY): Failed to list values, LSTATUS Result: " + std::to_wstring(Status));
        bRead = false;
    }
    for (const std::wstring& Name : ValueNames)
    {
        if (!GetOrAddValue(Name).Read(Key, Name))
        {
            RegistryLog(L"FWinRegistryKey::Read(HKEY): Failed to read value: " + Name);
            bRead = false;
        }
    }
    return bRead;
}

bool FWinRegistryKey::Write(HKEY Root, const std::wstring& Path, bool bPurge, uint32_t Flags) const
{
    FOpenKey Key(*Api);
    // Creates the key if it is absent, otherwise opens it. KEY_READ is requested as well because a
    // purge enumerates what is stored.
    if (Api->RegCreateKeyExW(Root, Path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE | Flags,
                             nullptr, Key.Out(), nullptr) != ERROR_SUCCESS)
    {
        return false;
    }
    return Write(Key.Get(), bPurge);
}

bool FWinRegistryKey::Write(HKEY Key, bool bPurge) const
{
    if (bPurge)
    {
        std::vector<std::wstring> Stored;
        // A listing failure aborts before anything at this level is deleted or written.
        if (ListNames(*Api, Key, ENames::Values, Stored) != ERROR_SUCCESS)
        {
            return false;
        }
        for (const std::wstring& Name : Stored)
        {
            // Modelled names are kept. ERROR_FILE_NOT_FOUND is accepted because the value may
            // already be gone between listing and deleting.
            const LSTATUS Status = Values.count(Name) ? ERROR_SUCCESS : Api->RegDeleteValueW(Key, Name.c_str());
            if (Status != ERROR_SUCCESS && Status != ERROR_FILE_NOT_FOUND)
            {
                return false;
            }
        }
        Stored.clear();
        if (ListNames(*Api, Key, ENames::Keys, Stored) != ERROR_SUCCESS)
        {
            return false;
        }
        for (const std::wstring& Name : Stored)
        {
            // RegDeleteTreeW removes an unmodelled subkey with everything below it; modelled
            // subkeys are purged by their own recursive Write.
            const LSTATUS Status = SubKeys.count(Name) ? ERROR_SUCCESS : Api->RegDeleteTreeW(Key, Name.c_str());
            if (Status != ERROR_SUCCESS && Status != ERROR_FILE_NOT_FOUND)
            {
                return false;
            }
        }
    }
    for (const auto& [Name, Child] : SubKeys)
    {
        // Children are written before this key's values, each created or opened below this handle.
        // The first failure returns false and leaves earlier writes in place.
        if (!Child->Write(Key, Name, bPurge))
        {
            return false;
        }
    }
    for (const auto& [Name, Value] : Values)
    {
        if (!Value->Write(Key, Name))
        {
            return false;
        }
    }
    return true;
}

bool FWinRegistryKey::Verify(HKEY Root, const std::wstring& Path, bool bStrict, uint32_t Flags) const
{
    FOpenKey Key(*Api);
    if (Api->RegOpenKeyExW(Root, Path.c_str(), 0, KEY_READ | Flags, Key.Out()) != ERROR_SUCCESS)
    {
        return false;
    }
    return Verify(Key.Get(), bStrict);
}

bool FWinRegistryKey::Verify(HKEY Key, bool bStrict) const
{
    // Strict mode fails on the first stored name the model lacks. Example: stored values A and B
    // with only A modelled gives false, even though A matches.
    if (bStrict)
    {
        std::vector<std::wstring> Stored;
        if (ListNames(*Api, Key, ENames::Values, Stored) != ERROR_SUCCESS)
        {
            return false;
        }
        for (const std::wstring& Name : Stored)
        {
            if (!Values.count(Name))
            {
                return false;
            }
        }
        Stored.clear();
        if (ListNames(*Api, Key, ENames::Keys, Stored) != ERROR_SUCCESS)
        {
            return false;
        }
        for (const std::wstring& Name : Stored)
        {
            if (!SubKeys.count(Name))
            {
                return false;
            }
        }
    }
    for (const auto& [Name, Child] : SubKeys)
    {
        // A modelled child that is not stored fails its open in the three-argument Verify, so the
        // whole result is false.
        if (!Child->Verify(Key, Name, bStrict))
        {
            return false;
        }
    }
    for (const auto& [Name, Value] : Values)
    {
        // Compares through a fresh read, so a string matches whether or not the stored copy
        // carried a terminator.
        if (!Value->IsSameAs(Key, Name))
        {
            return false;
        }
    }
    return true;
}

// ---- FWinRegistryKeyRef ----

FWinRegistryKeyRef::FWinRegistryKeyRef(IWinRegistryApi& Api, HKEY Root, std::wstring Path, uint32_t Flags,
                                       std::unique_ptr<FWinRegistryKey> Key)
    : Api(&Api), Root(Root), Path(std::move(Path)), Flags(Flags), Key(std::move(Key))
{
}

bool FWinRegistryKeyRef::Exists() const
{
    // Opened closes the probe handle when it goes out of scope. Any open failure, including access
    // denied, counts as absent.
    FOpenKey Opened(*Api);
    return Api->RegOpenKeyExW(Root, Path.c_str(), 0, KEY_READ | Flags, Opened.Out()) == ERROR_SUCCESS;
}

bool FWinRegistryKeyRef::Read()
{
    // Without a model there is nothing to fill, so Read returns false without touching the
    // registry.
    return Key && Key->Read(Root, Path, Flags);
}

bool FWinRegistryKeyRef::Write(bool bPurge) const
{
    if (Key)
    {
        return Key->Write(Root, Path, bPurge, Flags);
    }
    if (Exists())
    {
        // Only the view bits of Flags are passed, because RegDeleteKeyExW takes a view rather than
        // access rights. This call does not remove a key that still has subkeys, and the result
        // below is then false.
        Api->RegDeleteKeyExW(Root, Path.c_str(), Flags & (KEY_WOW64_32KEY | KEY_WOW64_64KEY), 0);
    }
    return !Exists();
}

bool FWinRegistryKeyRef::Verify(bool bStrict) const
{
    // Without a model, verification succeeds only when the key cannot be opened.
    return Key ? Key->Verify(Root, Path, bStrict, Flags) : !Exists();
}

// ---- FWinRegistry ----

FWinRegistry::FWinRegistry() : OwnedApi(std::make_unique<FWinRegistryApi>()), Api(OwnedApi.get()) {}

// Borrowed API: OwnedApi stays null, so this object never deletes the API.
FWinRegistry::FWinRegistry(IWinRegistryApi& Api) : Api(&Api) {}

FWinRegistryKeyRef FWinRegistry::OpenKey(HKEY Root, const std::wstring& Path, uint32_t Flags) const
{
    // Each reference gets a new, empty model; Read on the reference loads what is stored.
    return FWinRegistryKeyRef(*Api, Root, Path, Flags, NewKey());
}

std::unique_ptr<FWinRegistryKey> FWinRegistry::NewKey() const
{
    // A model keeps this object's API pointer, so it must not outlive the API.
    return std::make_unique<FWinRegistryKey>(*Api);
}

std::unique_ptr<FWinRegistryValue> FWinRegistry::NewValue() const
{
    return std::make_unique<FWinRegistryValue>(*Api);
}
