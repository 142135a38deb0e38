#pragma once
// Registry access behind the script class winRegKey. Plain C++ over the wide registry calls: no N-API
// here; the script layer only checks and converts arguments. Names and values are UTF-16 as the script
// passed them; failures are thrown as RegException.

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace NativeShim
{
// A failed registry call: the Win32 status in the system category, and the message
// "<fixed text>: <system text for the status>".
class RegException : public std::system_error
{
public:
    RegException(const char* text, LSTATUS status);

    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

// Owns one HKEY. The predefined root keys are never closed: the system owns them.
// Closing preserves GetLastError.
class FUniqueRegKey
{
public:
    FUniqueRegKey() noexcept = default;
    explicit FUniqueRegKey(HKEY key) noexcept : m_key(key) {}
    ~FUniqueRegKey() { Reset(); }

    FUniqueRegKey(const FUniqueRegKey&) = delete;
    FUniqueRegKey& operator=(const FUniqueRegKey&) = delete;
    FUniqueRegKey(FUniqueRegKey&& other) noexcept : m_key(other.Release()) {}
    FUniqueRegKey& operator=(FUniqueRegKey&& other) noexcept;

    HKEY Get() const noexcept { return m_key; }
    explicit operator bool() const noexcept { return m_key != nullptr; }

    // Closes the held key (unless predefined) and holds `key` instead.
    void Reset(HKEY key = nullptr) noexcept;
    // Gives the key up without closing it; the caller owns it afterwards.
    [[nodiscard]] HKEY Release() noexcept;

    // HKEY_CLASSES_ROOT to HKEY_CURRENT_CONFIG, HKEY_CURRENT_USER_LOCAL_SETTINGS, HKEY_PERFORMANCE_TEXT
    // and HKEY_PERFORMANCE_NLSTEXT.
    static bool IsPredefined(HKEY key) noexcept;

private:
    HKEY m_key = nullptr;
};

// The script's root key numbers: 0 HKEY_LOCAL_MACHINE, 1 HKEY_CURRENT_USER, 2 HKEY_CLASSES_ROOT,
// 3 HKEY_USERS. Any other number has no root.
std::optional<HKEY> RootKeyFromNumber(int64_t number) noexcept;

// The type name reported by value enumeration: "REG_SZ", "REG_DWORD", ... or
// "Unknown/unsupported registry type".
const char* RegistryTypeName(DWORD type) noexcept;

struct FRegValueInfo
{
    std::wstring Name;
    DWORD Type = REG_NONE;
};

// One registry key handle opened below a root with a fixed access mask, replaced by each successful
// open or create. Subkey paths are always relative to the root; value operations use the current key.
// A name containing a NUL character is refused with ERROR_INVALID_PARAMETER: the registry calls would
// silently act on the shorter name before it.
class FWinRegKey
{
public:
    // Opens the root key itself. Throws RegException ("RegOpenKeyEx failed.").
    FWinRegKey(HKEY root, REGSAM access);
    // Opens `subKey` below the root. Throws RegException ("RegOpenKeyEx failed.").
    FWinRegKey(HKEY root, const std::wstring& subKey, REGSAM access);

    // The new key replaces the current one only on success; a failure leaves the current one in place.
    void Open(const std::wstring& subKey);
    bool TryOpen(const std::wstring& subKey) noexcept;
    void Create(const std::wstring& subKey);
    // Closes the current key; value operations then fail with ERROR_INVALID_HANDLE until the next open.
    void Close() noexcept;

    std::wstring GetStringValue(const std::wstring& name) const;
    void SetStringValue(const std::wstring& name, const std::wstring& value);
    uint32_t GetDWordValue(const std::wstring& name) const;
    void SetDWordValue(const std::wstring& name, uint32_t value);
    // Case-sensitive: the names are compared code unit by code unit.
    bool DoesValueExist(const std::wstring& name) const;
    std::vector<std::wstring> EnumerateSubKeys() const;
    std::vector<FRegValueInfo> EnumerateValues() const;
    void DeleteValue(const std::wstring& name);
    void DeleteTree(const std::wstring& subKey);

private:
    // The current key, or a RegException with `failureText` and ERROR_INVALID_HANDLE when there is none.
    HKEY CurrentKey(const char* failureText) const;
    LSTATUS OpenBelowRoot(const wchar_t* subKey, FUniqueRegKey& opened) const noexcept;

    HKEY m_root;
    REGSAM m_access;
    FUniqueRegKey m_key;
};
} // namespace NativeShim
