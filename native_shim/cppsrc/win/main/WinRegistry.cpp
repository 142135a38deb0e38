/*
 * Implements the registry key wrapper. FUniqueRegKey owns one HKEY and closes it on reset unless
 * it is a predefined root. FWinRegKey keeps the root, the access mask and the current key. Opens
 * and creates go through the root and replace the current key only after the registry call
 * succeeded. Value, enumeration and delete calls first fetch the current key through CurrentKey,
 * then refuse names containing NUL, then make one or two registry calls, turning each failure
 * status into a RegException with a fixed text for the step.
 */
#include "WinRegistry.h"

#include "WinError.h"

namespace NativeShim
{
namespace
{
// These fixed texts come before the system message; most methods throw the same text for a missing
// current key, a bad name and a failed call.
constexpr const char* kOpenFailed = "RegOpenKeyEx failed.";
constexpr const char* kCreateFailed = "RegCreateKeyEx failed.";
constexpr const char* kStringSizeFailed = "Cannot get size of string value: RegGetValue failed.";
constexpr const char* kStringGetFailed = "Cannot get string value: RegGetValue failed.";
constexpr const char* kStringSetFailed = "Cannot write string value: RegSetValueEx failed.";
constexpr const char* kDWordGetFailed = "Cannot get DWORD value: RegGetValue failed.";
constexpr const char* kDWordSetFailed = "Cannot write DWORD value: RegSetValueEx failed.";
constexpr const char* kSubKeyInfoFailed = "RegQueryInfoKey failed while preparing for subkey enumeration.";
constexpr const char* kSubKeyEnumFailed = "Cannot enumerate subkeys: RegEnumKeyEx failed.";
constexpr const char* kValueInfoFailed = "RegQueryInfoKey failed while preparing for value enumeration.";
constexpr const char* kValueEnumFailed = "Cannot enumerate values: RegEnumValue failed.";
constexpr const char* kDeleteValueFailed = "RegDeleteValue failed.";
constexpr const char* kDeleteTreeFailed = "RegDeleteTree failed.";

bool HasEmbeddedNul(const std::wstring& text) noexcept
{
    return text.find(L'\0') != std::wstring::npos;
}

void RequireNoEmbeddedNul(const std::wstring& text, const char* failureText)
{
    if (HasEmbeddedNul(text))
    {
        throw RegException(failureText, ERROR_INVALID_PARAMETER);
    }
}

void ThrowIfFailed(LSTATUS status, const char* failureText)
{
    if (status != ERROR_SUCCESS)
    {
        throw RegException(failureText, status);
    }
}
} // namespace

// code() carries the status in the system category while what() returns the composed text, so
// callers can read either; for example, kOpenFailed with ERROR_FILE_NOT_FOUND gives a message
// starting "RegOpenKeyEx failed.: ".
RegException::RegException(const char* text, LSTATUS status)
    : std::system_error(static_cast<int>(status), std::system_category(), text)
    , m_message(std::string(text) + ": " + SystemErrorText(static_cast<uint32_t>(status)))
{
}

FUniqueRegKey& FUniqueRegKey::operator=(FUniqueRegKey&& other) noexcept
{
    if (this != &other)
    {
        // Reset closes whatever this held before it takes over the other object's handle, which
        // Release has already nulled there.
        Reset(other.Release());
    }
    return *this;
}

void FUniqueRegKey::Reset(HKEY key) noexcept
{
    // The new handle is stored before the old one is closed, and resetting to the same handle
    // closes nothing.
    const HKEY previous = m_key;
    m_key = key;
    if (previous != nullptr && previous != key && !IsPredefined(previous))
    {
        // RegCloseKey may change the thread's last error; restoring it keeps an earlier failure
        // readable through GetLastError.
        const DWORD lastError = GetLastError();
        RegCloseKey(previous);
        SetLastError(lastError);
    }
}

HKEY FUniqueRegKey::Release() noexcept
{
    const HKEY key = m_key;
    m_key = nullptr;
    return key;
}

bool FUniqueRegKey::IsPredefined(HKEY key) noexcept
{
    static const HKEY predefined[] = {
        HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS, HKEY_PERFORMANCE_DATA,
        HKEY_CURRENT_CONFIG, HKEY_CURRENT_USER_LOCAL_SETTINGS, HKEY_PERFORMANCE_TEXT, HKEY_PERFORMANCE_NLSTEXT,
    };
    for (const HKEY candidate : predefined)
    {
        if (key == candidate)
        {
            return true;
        }
    }
    return false;
}

std::optional<HKEY> RootKeyFromNumber(int64_t number) noexcept
{
    switch (number)
    {
    case 0:
        return HKEY_LOCAL_MACHINE;
    case 1:
        return HKEY_CURRENT_USER;
    case 2:
        return HKEY_CLASSES_ROOT;
    case 3:
        return HKEY_USERS;
    default:
        return std::nullopt;
    }
}

// Every type outside the six listed, REG_NONE for one, gets the fallback text.
const char* RegistryTypeName(DWORD type) noexcept
{
    switch (type)
    {
    case REG_SZ:
        return "REG_SZ";
    case REG_EXPAND_SZ:
        return "REG_EXPAND_SZ";
    case REG_BINARY:
        return "REG_BINARY";
    case REG_DWORD:
        return "REG_DWORD";
    case REG_MULTI_SZ:
        return "REG_MULTI_SZ";
    case REG_QWORD:
        return "REG_QWORD";
    default:
        return "Unknown/unsupported registry type";
    }
}

// A null subkey asks RegOpenKeyEx for a new handle to the root itself with m_access; the
// initializer list sets m_root and m_access before OpenBelowRoot reads them.
FWinRegKey::FWinRegKey(HKEY root, REGSAM access) : m_root(root), m_access(access)
{
    FUniqueRegKey opened;
    ThrowIfFailed(OpenBelowRoot(nullptr, opened), kOpenFailed);
    m_key = std::move(opened);
}

FWinRegKey::FWinRegKey(HKEY root, const std::wstring& subKey, REGSAM access) : m_root(root), m_access(access)
{
    // Goes through Open, so this constructor fails exactly as a later Open would.
    Open(subKey);
}

LSTATUS FWinRegKey::OpenBelowRoot(const wchar_t* subKey, FUniqueRegKey& opened) const noexcept
{
    // The handle stays local until success, so a failed open leaves `opened` untouched.
    HKEY key = nullptr;
    const LSTATUS status = RegOpenKeyExW(m_root, subKey, 0, m_access, &key);
    if (status == ERROR_SUCCESS)
    {
        opened.Reset(key);
    }
    return status;
}

void FWinRegKey::Open(const std::wstring& subKey)
{
    // The name check runs first, so a path with a NUL fails with ERROR_INVALID_PARAMETER before
    // any registry call.
    RequireNoEmbeddedNul(subKey, kOpenFailed);
    FUniqueRegKey opened;
    ThrowIfFailed(OpenBelowRoot(subKey.c_str(), opened), kOpenFailed);
    // Move assignment closes the previous current key only now, after the new one is open.
    m_key = std::move(opened);
}

// Takes the same steps as Open, but every failure, a NUL in the path included, becomes false and
// leaves the current key as it was.
bool FWinRegKey::TryOpen(const std::wstring& subKey) noexcept
{
    if (HasEmbeddedNul(subKey))
    {
        return false;
    }
    FUniqueRegKey opened;
    if (OpenBelowRoot(subKey.c_str(), opened) != ERROR_SUCCESS)
    {
        return false;
    }
    m_key = std::move(opened);
    return true;
}

void FWinRegKey::Create(const std::wstring& subKey)
{
    RequireNoEmbeddedNul(subKey, kCreateFailed);
    HKEY key = nullptr;
    // RegCreateKeyEx also opens a key that already exists, so Create succeeds on an existing path;
    // REG_OPTION_NON_VOLATILE makes a new key persist across restarts.
    ThrowIfFailed(RegCreateKeyExW(m_root, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, m_access, nullptr,
                                  &key, nullptr),
                  kCreateFailed);
    // Reached only on success, because ThrowIfFailed has thrown otherwise and the current key is
    // kept.
    m_key.Reset(key);
}

void FWinRegKey::Close() noexcept
{
    m_key.Reset();
}

// Each value, enumeration and delete method calls this before its name check, so after Close they
// report ERROR_INVALID_HANDLE even for a bad name.
HKEY FWinRegKey::CurrentKey(const char* failureText) const
{
    if (!m_key)
    {
        throw RegException(failureText, ERROR_INVALID_HANDLE);
    }
    return m_key.Get();
}

std::wstring FWinRegKey::GetStringValue(const std::wstring& name) const
{
    const HKEY key = CurrentKey(kStringSizeFailed);
    RequireNoEmbeddedNul(name, kStringSizeFailed);
    DWORD size = 0;
    // This first call only measures: with no buffer, size receives the byte count including the
    // terminator, and RRF_RT_REG_SZ makes a value of any other type fail here.
    ThrowIfFailed(RegGetValueW(key, nullptr, name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &size),
                  kStringSizeFailed);

    // One character more than asked for, so an odd size still fits.
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    DWORD readSize = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    // If the value grew between the two calls, the buffer is too small and this read throws
    // kStringGetFailed.
    ThrowIfFailed(RegGetValueW(key, nullptr, name.c_str(), RRF_RT_REG_SZ, nullptr, text.data(), &readSize),
                  kStringGetFailed);
    // For example, "abc" measures 8 bytes, the buffer gets 5 characters (10 bytes), the read sets
    // readSize to 8, so length is 4 and then 3.
    size_t length = readSize / sizeof(wchar_t);
    if (length > 0)
    {
        --length; // the terminator RegGetValue guarantees
    }
    text.resize(length);
    return text;
}

void FWinRegKey::SetStringValue(const std::wstring& name, const std::wstring& value)
{
    const HKEY key = CurrentKey(kStringSetFailed);
    RequireNoEmbeddedNul(name, kStringSetFailed);
    // The byte count includes the terminator, so "abc" is written as 8 bytes.
    const DWORD size = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    ThrowIfFailed(
        RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), size),
        kStringSetFailed);
}

uint32_t FWinRegKey::GetDWordValue(const std::wstring& name) const
{
    const HKEY key = CurrentKey(kDWordGetFailed);
    RequireNoEmbeddedNul(name, kDWordGetFailed);
    DWORD value = 0;
    DWORD size = sizeof(value);
    // RRF_RT_REG_DWORD limits the read to DWORD data, so a value of another type throws
    // kDWordGetFailed.
    ThrowIfFailed(RegGetValueW(key, nullptr, name.c_str(), RRF_RT_REG_DWORD, nullptr, &value, &size),
                  kDWordGetFailed);
    return value;
}

void FWinRegKey::SetDWordValue(const std::wstring& name, uint32_t value)
{
    const HKEY key = CurrentKey(kDWordSetFailed);
    RequireNoEmbeddedNul(name, kDWordSetFailed);
    const DWORD data = value;
    ThrowIfFailed(
        RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof(data)),
        kDWordSetFailed);
}

bool FWinRegKey::DoesValueExist(const std::wstring& name) const
{
    // Lists every value and compares names one by one, so the cost grows with the value count, and
    // a failed enumeration throws instead of returning false.
    for (const FRegValueInfo& value : EnumerateValues())
    {
        if (value.Name == name)
        {
            return true;
        }
    }
    return false;
}

std::vector<std::wstring> FWinRegKey::EnumerateSubKeys() const
{
    const HKEY key = CurrentKey(kSubKeyInfoFailed);
    DWORD count = 0;
    DWORD maxNameLength = 0;
    // count and maxNameLength are read once; maxNameLength excludes the terminator, hence the +1
    // below.
    ThrowIfFailed(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &count, &maxNameLength, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr),
                  kSubKeyInfoFailed);

    std::vector<std::wstring> names;
    names.reserve(count);
    std::wstring buffer(static_cast<size_t>(maxNameLength) + 1, L'\0');
    // If subkeys are removed during the loop, RegEnumKeyEx can run out of items and the loop
    // throws kSubKeyEnumFailed.
    for (DWORD index = 0; index < count; ++index)
    {
        // length goes in as the buffer size, terminator room included, and comes back as the
        // name's length without it, so it is reset on each pass.
        DWORD length = static_cast<DWORD>(buffer.size());
        ThrowIfFailed(RegEnumKeyExW(key, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr),
                      kSubKeyEnumFailed);
        names.emplace_back(buffer.data(), length);
    }
    return names;
}

std::vector<FRegValueInfo> FWinRegKey::EnumerateValues() const
{
    const HKEY key = CurrentKey(kValueInfoFailed);
    DWORD count = 0;
    DWORD maxNameLength = 0;
    ThrowIfFailed(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                                   &maxNameLength, nullptr, nullptr, nullptr),
                  kValueInfoFailed);

    std::vector<FRegValueInfo> values;
    values.reserve(count);
    std::wstring buffer(static_cast<size_t>(maxNameLength) + 1, L'\0');
    for (DWORD index = 0; index < count; ++index)
    {
        DWORD length = static_cast<DWORD>(buffer.size());
        DWORD type = REG_NONE;
        ThrowIfFailed(RegEnumValueW(key, index, buffer.data(), &length, nullptr, &type, nullptr, nullptr),
                      kValueEnumFailed);
        // The name is copied out because the buffer is reused for the next index.
        values.push_back(FRegValueInfo{std::wstring(buffer.data(), length), type});
    }
    return values;
}

void FWinRegKey::DeleteValue(const std::wstring& name)
{
    const HKEY key = CurrentKey(kDeleteValueFailed);
    RequireNoEmbeddedNul(name, kDeleteValueFailed);
    ThrowIfFailed(RegDeleteValueW(key, name.c_str()), kDeleteValueFailed);
}

void FWinRegKey::DeleteTree(const std::wstring& subKey)
{
    // Unlike Open and Create, this takes the subkey below the current key, not below the root.
    const HKEY key = CurrentKey(kDeleteTreeFailed);
    RequireNoEmbeddedNul(subKey, kDeleteTreeFailed);
    ThrowIfFailed(RegDeleteTreeW(key, subKey.c_str()), kDeleteTreeFailed);
}
} // namespace NativeShim
