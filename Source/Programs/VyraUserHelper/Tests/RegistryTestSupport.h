#pragma once
// Shared pieces of the registry tests: a scratch key under HKCU that is removed afterwards, a log
// capture, a registry API whose calls can be made to fail, and raw registry reads and writes.

#include "Application/WinRegistry.h"

#include <functional>
#include <string>
#include <vector>

namespace RegistryTest
{
    std::wstring NewGuidText();
    std::string Narrow(const std::wstring& Text);

    // HKCU\Software\{GUID}, created empty and deleted with everything below it.
    class FScratchKey
    {
    public:
        FScratchKey();
        ~FScratchKey();
        FScratchKey(const FScratchKey&) = delete;
        FScratchKey& operator=(const FScratchKey&) = delete;

        const std::wstring& Path() const { return KeyPath; }
        std::wstring Sub(const std::wstring& Relative) const { return KeyPath + L"\\" + Relative; }

    private:
        std::wstring KeyPath;
    };

    // Captures RegistryLog lines while it lives.
    class FLogCapture
    {
    public:
        FLogCapture();
        ~FLogCapture();
        std::vector<std::wstring> Lines;
    };

    // The real registry, except where a hook returns a status other than Pass.
    class FFaultyRegistryApi : public FWinRegistryApi
    {
    public:
        static constexpr LSTATUS Pass = -1;
        using FNameHook = std::function<LSTATUS(HKEY Key, const std::wstring& Name)>;
        using FIndexHook = std::function<LSTATUS(HKEY Key, DWORD Index)>;

        FNameHook OnQueryValue, OnSetValue, OnOpenKey, OnDeleteValue, OnDeleteTree, OnCreateKey;
        FIndexHook OnEnumKey, OnEnumValue;

        LSTATUS RegQueryValueExW(HKEY Key, LPCWSTR Name, LPDWORD Reserved, LPDWORD Type, LPBYTE Data,
                                 LPDWORD Size) override;
        LSTATUS RegSetValueExW(HKEY Key, LPCWSTR Name, DWORD Reserved, DWORD Type, const BYTE* Data,
                               DWORD Size) override;
        LSTATUS RegOpenKeyExW(HKEY Key, LPCWSTR SubKey, DWORD Options, REGSAM Access, PHKEY Result) override;
        LSTATUS RegDeleteValueW(HKEY Key, LPCWSTR Name) override;
        LSTATUS RegDeleteTreeW(HKEY Key, LPCWSTR SubKey) override;
        LSTATUS RegEnumKeyExW(HKEY Key, DWORD Index, LPWSTR Name, LPDWORD NameLength, LPDWORD Reserved, LPWSTR Class,
                              LPDWORD ClassLength, PFILETIME LastWriteTime) override;
        LSTATUS RegEnumValueW(HKEY Key, DWORD Index, LPWSTR Name, LPDWORD NameLength, LPDWORD Reserved, LPDWORD Type,
                              LPBYTE Data, LPDWORD DataSize) override;
        LSTATUS RegCreateKeyExW(HKEY Key, LPCWSTR SubKey, DWORD Reserved, LPWSTR Class, DWORD Options, REGSAM Access,
                                const SECURITY_ATTRIBUTES* Security, PHKEY Result, LPDWORD Disposition) override;
    };

    // Raw registry access, bypassing the model.
    LSTATUS WriteRaw(HKEY Root, const std::wstring& Path, const std::wstring& Name, DWORD Type,
                     const std::vector<uint8_t>& Bytes);
    LSTATUS WriteRawString(HKEY Root, const std::wstring& Path, const std::wstring& Name, const std::wstring& Text);
    bool KeyExists(HKEY Root, const std::wstring& Path);
    std::vector<std::wstring> RawValueNames(HKEY Root, const std::wstring& Path);
    std::vector<std::wstring> RawKeyNames(HKEY Root, const std::wstring& Path);
    std::vector<uint8_t> RawBytes(HKEY Root, const std::wstring& Path, const std::wstring& Name);
    std::vector<uint8_t> Utf16Bytes(const std::wstring& Text);
} // namespace RegistryTest
