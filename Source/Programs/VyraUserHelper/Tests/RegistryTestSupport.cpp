/*
 * Test helpers for the registry tests. FScratchKey creates a key under HKEY_CURRENT_USER\Software,
 * named with a new GUID, and deletes the whole tree when destroyed. FLogCapture sends registry log
 * lines into its own list for as long as it exists. FFaultyRegistryApi routes each registry call
 * through an optional hook: any status other than Pass is returned as it is, and Pass falls
 * through to the base FWinRegistryApi call. The Raw and Write helpers call the Win32 registry
 * directly, so tests check stored data without going through the classes under test.
 */
#include "RegistryTestSupport.h"

#include <objbase.h>

#include <cstdio>

namespace RegistryTest
{
    std::wstring NewGuidText()
    {
        GUID Guid{};
        if (FAILED(::CoCreateGuid(&Guid)))
        {
            return {};
        }
        // 40 units holds the 38-character braced GUID text plus its terminator.
        wchar_t Text[40] = {};
        std::swprintf(Text, 40, L"{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                      static_cast<unsigned long>(Guid.Data1), Guid.Data2, Guid.Data3, Guid.Data4[0], Guid.Data4[1],
                      Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
        return Text;
    }

    std::string Narrow(const std::wstring& Text)
    {
        std::string Out;
        for (const wchar_t C : Text)
        {
            // Anything outside printable ASCII becomes '?'. For example, L"é" gives "?".
            Out.push_back(C >= 0x20 && C < 0x7F ? static_cast<char>(C) : '?');
        }
        return Out;
    }

    // A new GUID per instance, so each fixture works in its own key. A failed create is silent
    // here and is caught by the fixture's SetUp assertion.
    FScratchKey::FScratchKey() : KeyPath(L"Software\\" + NewGuidText())
    {
        HKEY Key = nullptr;
        if (::RegCreateKeyExW(HKEY_CURRENT_USER, KeyPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &Key,
                              nullptr) == ERROR_SUCCESS)
        {
            ::RegCloseKey(Key);
        }
    }

    // The tree delete clears the key's contents. The second call removes the key itself if it
    // remains.
    FScratchKey::~FScratchKey()
    {
        ::RegDeleteTreeW(HKEY_CURRENT_USER, KeyPath.c_str());
        ::RegDeleteKeyExW(HKEY_CURRENT_USER, KeyPath.c_str(), 0, 0);
    }

    FLogCapture::FLogCapture()
    {
        // The lambda holds this, so the destructor has to remove it before the object goes away.
        SetRegistryLogFunction([this](const std::wstring& Line) { Lines.push_back(Line); });
    }

    FLogCapture::~FLogCapture()
    {
        // Installing an empty function ends the capture.
        SetRegistryLogFunction({});
    }

    namespace
    {
        // A null name is passed to the hook as L"", the same name the tests use for a default
        // value.
        LSTATUS Hooked(const FFaultyRegistryApi::FNameHook& Hook, HKEY Key, LPCWSTR Name)
        {
            return Hook ? Hook(Key, Name ? Name : L"") : FFaultyRegistryApi::Pass;
        }
    } // namespace

    LSTATUS FFaultyRegistryApi::RegQueryValueExW(HKEY Key, LPCWSTR Name, LPDWORD Reserved, LPDWORD Type, LPBYTE Data,
                                                 LPDWORD Size)
    {
        const LSTATUS S = Hooked(OnQueryValue, Key, Name);
        return S != Pass ? S : FWinRegistryApi::RegQueryValueExW(Key, Name, Reserved, Type, Data, Size);
    }
    LSTATUS FFaultyRegistryApi::RegSetValueExW(HKEY Key, LPCWSTR Name, DWORD Reserved, DWORD Type, const BYTE* Data,
                                               DWORD Size)
    {
        const LSTATUS S = Hooked(OnSetValue, Key, Name);
        return S != Pass ? S : FWinRegistryApi::RegSetValueExW(Key, Name, Reserved, Type, Data, Size);
    }
    LSTATUS FFaultyRegistryApi::RegOpenKeyExW(HKEY Key, LPCWSTR SubKey, DWORD Options, REGSAM Access, PHKEY Result)
    {
        const LSTATUS S = Hooked(OnOpenKey, Key, SubKey);
        return S != Pass ? S : FWinRegistryApi::RegOpenKeyExW(Key, SubKey, Options, Access, Result);
    }
    LSTATUS FFaultyRegistryApi::RegDeleteValueW(HKEY Key, LPCWSTR Name)
    {
        const LSTATUS S = Hooked(OnDeleteValue, Key, Name);
        return S != Pass ? S : FWinRegistryApi::RegDeleteValueW(Key, Name);
    }
    LSTATUS FFaultyRegistryApi::RegDeleteTreeW(HKEY Key, LPCWSTR SubKey)
    {
        const LSTATUS S = Hooked(OnDeleteTree, Key, SubKey);
        return S != Pass ? S : FWinRegistryApi::RegDeleteTreeW(Key, SubKey);
    }
    LSTATUS FFaultyRegistryApi::RegEnumKeyExW(HKEY Key, DWORD Index, LPWSTR Name, LPDWORD NameLength, LPDWORD Reserved,
                                              LPWSTR Class, LPDWORD ClassLength, PFILETIME LastWriteTime)
    {
        // The enumeration hooks get the index, since no name is known before the call.
        const LSTATUS S = OnEnumKey ? OnEnumKey(Key, Index) : Pass;
        return S != Pass ? S
                         : FWinRegistryApi::RegEnumKeyExW(Key, Index, Name, NameLength, Reserved, Class, ClassLength,
                                                          LastWriteTime);
    }
    LSTATUS FFaultyRegistryApi::RegEnumValueW(HKEY Key, DWORD Index, LPWSTR Name, LPDWORD NameLength, LPDWORD Reserved,
                                              LPDWORD Type, LPBYTE Data, LPDWORD DataSize)
    {
        const LSTATUS S = OnEnumValue ? OnEnumValue(Key, Index) : Pass;
        return S != Pass ? S
                         : FWinRegistryApi::RegEnumValueW(Key, Index, Name, NameLength, Reserved, Type, Data, DataSize);
    }
    LSTATUS FFaultyRegistryApi::RegCreateKeyExW(HKEY Key, LPCWSTR SubKey, DWORD Reserved, LPWSTR Class, DWORD Options,
                                                REGSAM Access, const SECURITY_ATTRIBUTES* Security, PHKEY Result,
                                                LPDWORD Disposition)
    {
        const LSTATUS S = Hooked(OnCreateKey, Key, SubKey);
        return S != Pass ? S
                         : FWinRegistryApi::RegCreateKeyExW(Key, SubKey, Reserved, Class, Options, Access, Security,
                                                            Result, Disposition);
    }

    LSTATUS WriteRaw(HKEY Root, const std::wstring& Path, const std::wstring& Name, DWORD Type,
                     const std::vector<uint8_t>& Bytes)
    {
        HKEY Key = nullptr;
        // Creates any missing keys along the path, so callers can write into keys that do not
        // exist yet.
        LSTATUS S = ::RegCreateKeyExW(Root, Path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &Key, nullptr);
        if (S != ERROR_SUCCESS)
        {
            return S;
        }
        // Padded with zeros: the registry may look one unit past a string for its terminator.
        std::vector<uint8_t> Padded = Bytes;
        // Only the original length is passed as the size, so the padding is never stored. For
        // example, With({'x'}) stores 9 bytes.
        Padded.resize(Bytes.size() + 4, 0);
        S = ::RegSetValueExW(Key, Name.c_str(), 0, Type, Padded.data(), static_cast<DWORD>(Bytes.size()));
        ::RegCloseKey(Key);
        return S;
    }

    std::vector<uint8_t> Utf16Bytes(const std::wstring& Text)
    {
        const auto* First = reinterpret_cast<const uint8_t*>(Text.data());
        // Copies the raw wchar_t bytes, 2 per unit on Windows, in memory order.
        return std::vector<uint8_t>(First, First + Text.size() * sizeof(wchar_t));
    }

    LSTATUS WriteRawString(HKEY Root, const std::wstring& Path, const std::wstring& Name, const std::wstring& Text)
    {
        // Size() + 1 takes in the c_str() terminator. For example, L"x" is stored as 4 bytes.
        return WriteRaw(Root, Path, Name, REG_SZ, Utf16Bytes(std::wstring(Text.c_str(), Text.size() + 1)));
    }

    bool KeyExists(HKEY Root, const std::wstring& Path)
    {
        HKEY Key = nullptr;
        if (::RegOpenKeyExW(Root, Path.c_str(), 0, KEY_READ, &Key) != ERROR_SUCCESS)
        {
            return false;
        }
        ::RegCloseKey(Key);
        return true;
    }

    namespace
    {
        std::vector<std::wstring> RawNames(HKEY Root, const std::wstring& Path, bool bValues)
        {
            std::vector<std::wstring> Names;
            HKEY Key = nullptr;
            if (::RegOpenKeyExW(Root, Path.c_str(), 0, KEY_READ, &Key) != ERROR_SUCCESS)
            {
                return Names;
            }
            // 16,384 units fits the longest value name, 16,383, plus its terminator.
            std::vector<wchar_t> Buffer(16384);
            for (DWORD Index = 0;; ++Index)
            {
                // Reset on each pass, because the call replaces Length with the length of the name
                // it returned.
                DWORD Length = static_cast<DWORD>(Buffer.size());
                const LSTATUS S =
                    bValues ? ::RegEnumValueW(Key, Index, Buffer.data(), &Length, nullptr, nullptr, nullptr, nullptr)
                            : ::RegEnumKeyExW(Key, Index, Buffer.data(), &Length, nullptr, nullptr, nullptr, nullptr);
                // Stops at the end of the list and also at any other error, returning whatever
                // names were read before it.
                if (S != ERROR_SUCCESS)
                {
                    break;
                }
                Names.emplace_back(Buffer.data(), Length);
            }
            ::RegCloseKey(Key);
            return Names;
        }
    } // namespace

    std::vector<std::wstring> RawValueNames(HKEY Root, const std::wstring& Path)
    {
        return RawNames(Root, Path, true);
    }

    std::vector<std::wstring> RawKeyNames(HKEY Root, const std::wstring& Path)
    {
        return RawNames(Root, Path, false);
    }

    std::vector<uint8_t> RawBytes(HKEY Root, const std::wstring& Path, const std::wstring& Name)
    {
        HKEY Key = nullptr;
        if (::RegOpenKeyExW(Root, Path.c_str(), 0, KEY_READ, &Key) != ERROR_SUCCESS)
        {
            return {};
        }
        // Values over 65,536 bytes fail the query and come back empty, just like missing values
        // and keys that cannot be opened.
        std::vector<uint8_t> Bytes(65536);
        DWORD Size = static_cast<DWORD>(Bytes.size());
        const LSTATUS S = ::RegQueryValueExW(Key, Name.c_str(), nullptr, nullptr, Bytes.data(), &Size);
        ::RegCloseKey(Key);
        Bytes.resize(S == ERROR_SUCCESS ? Size : 0);
        return Bytes;
    }
} // namespace RegistryTest
