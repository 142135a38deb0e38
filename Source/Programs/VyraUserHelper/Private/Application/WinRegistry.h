#pragma once
// The user helper's registry key model: an in-memory tree of keys and values that is read from,
// written to (optionally purging whatever the model does not hold) and verified against the registry.
// All registry calls go through IWinRegistryApi so that tests can make any of them fail.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Where the registry units write their log lines; the program points this at its log. An empty
// function restores the default, which hands each line to OutputDebugStringW.
using FRegistryLogFunction = std::function<void(const std::wstring& Line)>;
void SetRegistryLogFunction(FRegistryLogFunction Function);
void RegistryLog(const std::wstring& Line);

// Thin virtual wrappers over the Win32 registry calls: arguments pass through, the status comes back.
class IWinRegistryApi
{
public:
    virtual ~IWinRegistryApi() = default;
    virtual LSTATUS RegQueryValueExW(HKEY Key, LPCWSTR Name, LPDWORD Reserved, LPDWORD Type, LPBYTE Data,
                                     LPDWORD Size) = 0;
    virtual LSTATUS RegSetValueExW(HKEY Key, LPCWSTR Name, DWORD Reserved, DWORD Type, const BYTE* Data,
                                   DWORD Size) = 0;
    virtual LSTATUS RegOpenKeyExW(HKEY Key, LPCWSTR SubKey, DWORD Options, REGSAM Access, PHKEY Result) = 0;
    virtual LSTATUS RegCloseKey(HKEY Key) = 0;
    virtual LSTATUS RegDeleteKeyExW(HKEY Key, LPCWSTR SubKey, REGSAM View, DWORD Reserved) = 0;
    virtual LSTATUS RegDeleteValueW(HKEY Key, LPCWSTR Name) = 0;
    virtual LSTATUS RegDeleteTreeW(HKEY Key, LPCWSTR SubKey) = 0;
    virtual LSTATUS RegEnumKeyExW(HKEY Key, DWORD Index, LPWSTR Name, LPDWORD NameLength, LPDWORD Reserved,
                                  LPWSTR Class, LPDWORD ClassLength, PFILETIME LastWriteTime) = 0;
    virtual LSTATUS RegEnumValueW(HKEY Key, DWORD Index, LPWSTR Name, LPDWORD NameLength, LPDWORD Reserved,
                                  LPDWORD Type, LPBYTE Data, LPDWORD DataSize) = 0;
    virtual LSTATUS RegCreateKeyExW(HKEY Key, LPCWSTR SubKey, DWORD Reserved, LPWSTR Class, DWORD Options,
                                    REGSAM Access, const SECURITY_ATTRIBUTES* Security, PHKEY Result,
                                    LPDWORD Disposition) = 0;
};

// The real registry.
class FWinRegistryApi : public IWinRegistryApi
{
public:
    LSTATUS RegQueryValueExW(HKEY Key, LPCWSTR Name, LPDWORD Reserved, LPDWORD Type, LPBYTE Data,
                             LPDWORD Size) override;
    LSTATUS RegSetValueExW(HKEY Key, LPCWSTR Name, DWORD Reserved, DWORD Type, const BYTE* Data, DWORD Size) override;
    LSTATUS RegOpenKeyExW(HKEY Key, LPCWSTR SubKey, DWORD Options, REGSAM Access, PHKEY Result) override;
    LSTATUS RegCloseKey(HKEY Key) override;
    LSTATUS RegDeleteKeyExW(HKEY Key, LPCWSTR SubKey, REGSAM View, DWORD Reserved) override;
    LSTATUS RegDeleteValueW(HKEY Key, LPCWSTR Name) override;
    LSTATUS RegDeleteTreeW(HKEY Key, LPCWSTR SubKey) override;
    LSTATUS RegEnumKeyExW(HKEY Key, DWORD Index, LPWSTR Name, LPDWORD NameLength, LPDWORD Reserved, LPWSTR Class,
                          LPDWORD ClassLength, PFILETIME LastWriteTime) override;
    LSTATUS RegEnumValueW(HKEY Key, DWORD Index, LPWSTR Name, LPDWORD NameLength, LPDWORD Reserved, LPDWORD Type,
                          LPBYTE Data, LPDWORD DataSize) override;
    LSTATUS RegCreateKeyExW(HKEY Key, LPCWSTR SubKey, DWORD Reserved, LPWSTR Class, DWORD Options, REGSAM Access,
                            const SECURITY_ATTRIBUTES* Security, PHKEY Result, LPDWORD Disposition) override;
};

// One value: a registry type and its bytes. String types (REG_SZ, REG_EXPAND_SZ) hold their UTF-16
// units without the terminating zero; the zero is added when writing and taken off when reading.
class FWinRegistryValue
{
public:
    explicit FWinRegistryValue(IWinRegistryApi& Api) : Api(&Api) {}

    void SetDWORD(uint32_t Value);
    void SetString(const std::wstring& Value);

    // Loads the stored value Name of Key. Of a string, one trailing zero unit (and a stray odd byte
    // before it) is dropped, so a string stored by another tool with its terminator reads as the
    // same string. False, with this value unchanged, when the value is missing or changed size
    // between the two reads.
    bool Read(HKEY Key, const std::wstring& Name);
    bool Write(HKEY Key, const std::wstring& Name) const;
    // Whether the stored value reads back with this value's type and bytes.
    bool IsSameAs(HKEY Key, const std::wstring& Name) const;

    uint32_t GetType() const { return Type; }
    const std::vector<uint8_t>& GetData() const { return Data; }
    std::wstring GetString() const;
    // The first 4 bytes, little-endian; missing bytes read as 0.
    uint32_t GetDWORD() const;

private:
    IWinRegistryApi* Api;
    uint32_t Type = 0;
    std::vector<uint8_t> Data;
};

// One key: child keys and values by name. Names compare as UTF-16 units, case-sensitively (the
// registry ignores case: a purging write deletes a stored "path" and writes the modelled "Path").
class FWinRegistryKey
{
public:
    explicit FWinRegistryKey(IWinRegistryApi& Api) : Api(&Api) {}

    FWinRegistryKey& GetOrAddKey(const std::wstring& Name);
    FWinRegistryValue& GetOrAddValue(const std::wstring& Name);
    const FWinRegistryKey* FindKey(const std::wstring& Name) const;
    const FWinRegistryValue* FindValue(const std::wstring& Name) const;
    void RemoveKey(const std::wstring& Name);
    void RemoveValue(const std::wstring& Name);
    void SetDWORD(const std::wstring& Name, uint32_t Value);
    void SetString(const std::wstring& Name, const std::wstring& Value);
    bool HasValue(const std::wstring& Name) const;
    std::vector<std::wstring> GetKeyNames() const;
    std::vector<std::wstring> GetValueNames() const;

    // Adds the stored tree below Root\Path to the model (nothing is removed from it). Every key or
    // value that cannot be read is logged and makes the result false; reading goes on with the rest.
    bool Read(HKEY Root, const std::wstring& Path, uint32_t Flags);
    bool Read(HKEY Key);

    // Stores the model below Root\Path, creating keys as needed. With bPurge, stored values and keys
    // the model does not hold are deleted first, at every level. Stops at the first failure.
    bool Write(HKEY Root, const std::wstring& Path, bool bPurge, uint32_t Flags = 0) const;
    bool Write(HKEY Key, bool bPurge) const;

    // Whether every modelled key exists and every modelled value is stored as modelled; with bStrict
    // also that nothing else is stored at any modelled level.
    bool Verify(HKEY Root, const std::wstring& Path, bool bStrict, uint32_t Flags = 0) const;
    bool Verify(HKEY Key, bool bStrict) const;

private:
    IWinRegistryApi* Api;
    std::map<std::wstring, std::unique_ptr<FWinRegistryKey>> SubKeys;
    std::map<std::wstring, std::unique_ptr<FWinRegistryValue>> Values;
};

// A key at a fixed place with its model. Flags (a registry view such as KEY_WOW64_64KEY) apply to
// every access. Without a model, Write deletes the key and Verify checks that it is gone.
class FWinRegistryKeyRef
{
public:
    FWinRegistryKeyRef(IWinRegistryApi& Api, HKEY Root, std::wstring Path, uint32_t Flags,
                       std::unique_ptr<FWinRegistryKey> Key);

    bool Exists() const;
    bool Read();
    bool Write(bool bPurge) const;
    bool Verify(bool bStrict) const;

    FWinRegistryKey* GetKey() const { return Key.get(); }
    void SetKey(std::unique_ptr<FWinRegistryKey> NewKey) { Key = std::move(NewKey); }

private:
    IWinRegistryApi* Api;
    HKEY Root;
    std::wstring Path;
    uint32_t Flags;
    std::unique_ptr<FWinRegistryKey> Key;
};

// Makes key references and empty models. Nothing touches the registry until Read, Write or Verify.
class FWinRegistry
{
public:
    FWinRegistry(); // on the real registry
    explicit FWinRegistry(IWinRegistryApi& Api); // on Api, which must outlive this object

    FWinRegistryKeyRef OpenKey(HKEY Root, const std::wstring& Path, uint32_t Flags = 0) const;
    std::unique_ptr<FWinRegistryKey> NewKey() const;
    std::unique_ptr<FWinRegistryValue> NewValue() const;
    IWinRegistryApi& GetApi() const { return *Api; }

private:
    std::unique_ptr<IWinRegistryApi> OwnedApi;
    IWinRegistryApi* Api;
};
