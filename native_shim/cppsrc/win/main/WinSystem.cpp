/*
 * Implements one Win32 question or action per function: an installer's ProductVersion read through
 * an MSI view, disk space, security descriptors read and written as SDDL text, the user locale,
 * the token's elevation, and a WM_SETTINGCHANGE broadcast. The security functions call through an
 * FSecurityApi, so their system calls can be swapped. Failures become FWinError, built from a step
 * name and the system text for the MSI steps, or through FWinError::Composed for the security
 * calls.
 */
#include "WinSystem.h"

#include "WinError.h"
#include "WinHandles.h"
#include "WinText.h"

#include <msiquery.h>
#include <sddl.h>

#include <vector>

namespace NativeShim
{
namespace
{
void ThrowIfMsiFailed(UINT status, const char* step)
{
    if (status != ERROR_SUCCESS)
    {
        throw FWinError(status, std::string(step) + ": " + SystemErrorText(status));
    }
}

void ThrowIfSecurityCallFailed(DWORD status, const char* call)
{
    if (status != ERROR_SUCCESS)
    {
        throw FWinError::Composed(status, std::string("Error calling ") + call);
    }
}

void ThrowLastErrorOfSecurityCall(const char* call)
{
    throw FWinError::Composed(GetLastError(), std::string("Error calling ") + call);
}
} // namespace

std::wstring MsiProductVersion(const std::wstring& path)
{
    FUniqueMsiHandle database;
    // MSIDBOPEN_READONLY is a numeric constant passed in place of the persist string, as the MSI
    // API expects.
    ThrowIfMsiFailed(MsiOpenDatabaseW(path.c_str(), reinterpret_cast<LPCWSTR>(MSIDBOPEN_READONLY), database.Put()),
                     "MsiOpenDatabase");
    FUniqueMsiHandle view;
    ThrowIfMsiFailed(MsiDatabaseOpenViewW(database.Get(),
                                          L"SELECT Value FROM Property WHERE Property='ProductVersion'", view.Put()),
                     "MsiDatabaseOpenView");
    ThrowIfMsiFailed(MsiViewExecute(view.Get(), 0), "MsiViewExecute");
    FUniqueMsiHandle record;
    ThrowIfMsiFailed(MsiViewFetch(view.Get(), record.Put()), "MsiViewFetch");
    // The data size excludes the terminator, so the buffer and length get one more; "1.2.3"
    // measures 5, gets a 6-character buffer and length 6, and the call returns 5.
    DWORD length = MsiRecordDataSize(record.Get(), 1);
    std::wstring value(length + 1, L'\0');
    length += 1;
    ThrowIfMsiFailed(MsiRecordGetStringW(record.Get(), 1, value.data(), &length), "MsiRecordGetString");
    value.resize(length);
    return value;
}

FDiskSpace DiskFreeSpace(const std::wstring& path)
{
    ULARGE_INTEGER available{};
    ULARGE_INTEGER total{};
    // available can be less than free when disk quotas apply to the caller.
    ULARGE_INTEGER free{};
    if (!GetDiskFreeSpaceExW(path.c_str(), &available, &total, &free))
    {
        throw FWinError::LastError();
    }
    return {available.QuadPart, total.QuadPart, free.QuadPart};
}

std::wstring GetPermissions(uint32_t objectType, const std::wstring& name, const FGetPermissionsOptions& options,
                            const FSecurityApi& api)
{
    // The same flags go to both calls, so the SDDL text holds exactly the requested parts; asking
    // for the SACL needs SeSecurityPrivilege enabled, or the Get call fails.
    SECURITY_INFORMATION flags = 0;
    flags |= options.bIncludeOwner ? OWNER_SECURITY_INFORMATION : 0;
    flags |= options.bIncludeGroup ? GROUP_SECURITY_INFORMATION : 0;
    flags |= options.bIncludeDacl ? DACL_SECURITY_INFORMATION : 0;
    flags |= options.bIncludeSacl ? SACL_SECURITY_INFORMATION : 0;

    TUniqueLocal<PSECURITY_DESCRIPTOR> descriptor;
    // Only the whole descriptor is requested; the owner, group and ACL out-pointers stay null.
    ThrowIfSecurityCallFailed(api.Get(name.c_str(), static_cast<SE_OBJECT_TYPE>(objectType), flags,
                                                    nullptr, nullptr, nullptr, nullptr, descriptor.Put()),
                              "GetNamedSecurityInfo");
    TUniqueLocal<LPWSTR> text;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor.Get(), SDDL_REVISION_1, flags, text.Put(),
                                                              nullptr))
    {
        ThrowLastErrorOfSecurityCall("ConvertSecurityDescriptorToStringSecurityDescriptor");
    }
    // The text is copied into the returned string here, before `text` goes out of scope.
    return text.Get();
}

decltype(&TreeSetNamedSecurityInfoW) FSecurityApi::SystemTreeSet() noexcept
{
    // GetModuleHandle only finds modules that are already loaded, so this gives null when advapi32
    // is not loaded; the FARPROC passes through a plain function pointer type before the final
    // cast.
    const HMODULE advapi = GetModuleHandleW(L"advapi32.dll");
    return advapi == nullptr ? nullptr
                             : reinterpret_cast<decltype(&TreeSetNamedSecurityInfoW)>(
                                   reinterpret_cast<void (*)()>(GetProcAddress(advapi, "TreeSetNamedSecurityInfoW")));
}

void SetPermissions(uint32_t objectType, const std::wstring& name, const std::wstring& sddl,
                    const FSetPermissionsOptions& options, const FSecurityApi& api)
{
    TUniqueLocal<PSECURITY_DESCRIPTOR> descriptor;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, descriptor.Put(), nullptr))
    {
        ThrowLastErrorOfSecurityCall("ConvertStringSecurityDescriptorToSecurityDescriptor");
    }
    BOOL bDaclPresent = FALSE;
    BOOL bSaclPresent = FALSE;
    BOOL bDefaulted = FALSE;
    PACL dacl = nullptr;
    PACL sacl = nullptr;
    PSID group = nullptr;
    PSID owner = nullptr;
    // These four pointers point into the parsed descriptor, so `descriptor` must outlive the set
    // call below.
    if (!GetSecurityDescriptorDacl(descriptor.Get(), &bDaclPresent, &dacl, &bDefaulted))
    {
        ThrowLastErrorOfSecurityCall("GetSecurityDescriptorDacl");
    }
    if (!GetSecurityDescriptorSacl(descriptor.Get(), &bSaclPresent, &sacl, &bDefaulted))
    {
        ThrowLastErrorOfSecurityCall("GetSecurityDescriptorSacl");
    }
    if (!GetSecurityDescriptorGroup(descriptor.Get(), &group, &bDefaulted))
    {
        ThrowLastErrorOfSecurityCall("GetSecurityDescriptorGroup");
    }
    if (!GetSecurityDescriptorOwner(descriptor.Get(), &owner, &bDefaulted))
    {
        ThrowLastErrorOfSecurityCall("GetSecurityDescriptorOwner");
    }

    // Only parts the SDDL holds are flagged, so the others keep their current values;
    // "D:(A;;FA;;;BA)" with default options has a DACL and no owner or group, giving
    // DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION.
    SECURITY_INFORMATION flags = 0;
    if (bDaclPresent)
    {
        // The protected flag blocks inheritance from the parent; only bKeepInherited leaves
        // inherited entries in effect.
        flags |= DACL_SECURITY_INFORMATION | (options.bKeepInherited ? 0 : PROTECTED_DACL_SECURITY_INFORMATION);
    }
    if (bSaclPresent)
    {
        flags |= SACL_SECURITY_INFORMATION | (options.bKeepInherited ? 0 : PROTECTED_SACL_SECURITY_INFORMATION);
    }
    flags |= group != nullptr ? GROUP_SECURITY_INFORMATION : 0;
    flags |= owner != nullptr ? OWNER_SECURITY_INFORMATION : 0;

    // A copy, because the set calls take a non-const string.
    std::wstring objectName = name;
    const auto type = static_cast<SE_OBJECT_TYPE>(objectType);
    DWORD status = ERROR_SUCCESS;
    if (options.bRecursive)
    {
        // TREE_SEC_INFO_RESET discards existing security information down the tree, while
        // TREE_SEC_INFO_SET applies the given parts over it; ProgressInvokeNever means no progress
        // callback.
        status = api.TreeSet == nullptr
                     ? ERROR_CALL_NOT_IMPLEMENTED
                     : api.TreeSet(objectName.data(), type, flags, owner, group, dacl, sacl,
                                   options.bResetExisting ? TREE_SEC_INFO_RESET : TREE_SEC_INFO_SET, nullptr,
                                   ProgressInvokeNever, nullptr);
    }
    else
    {
        status = api.Set(objectName.data(), type, flags, owner, group, dacl, sacl);
    }
    // Both branches report as SetNamedSecurityInfo, the recursive one included.
    ThrowIfSecurityCallFailed(status, "SetNamedSecurityInfo");
}

std::wstring UserLocaleName()
{
    wchar_t buffer[LOCALE_NAME_MAX_LENGTH] = {};
    // The returned length counts the terminator, so "en-US" gives 6 and 5 characters are kept.
    const int length = GetUserDefaultLocaleName(buffer, LOCALE_NAME_MAX_LENGTH);
    if (length == 0)
    {
        throw FWinError::LastError();
    }
    return std::wstring(buffer, static_cast<size_t>(length - 1));
}

bool IsRunningElevated() noexcept
{
    FUniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Put()))
    {
        return false;
    }
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    // Any failure to open or query the token yields false instead of throwing.
    return GetTokenInformation(token.Get(), TokenElevation, &elevation, sizeof(elevation), &size) &&
           elevation.TokenIsElevated != 0;
}

bool BroadcastSettingChange(const std::wstring& area, uint32_t timeoutMs) noexcept
{
    DWORD_PTR result = 0;
    // The area text goes as lParam and must live until the call returns. The time-out is clamped
    // again so direct callers are bounded too, and SMTO_NOTIMEOUTIFNOTHUNG lets windows that are
    // not hung take longer.
    return SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(area.c_str()),
                               SMTO_NOTIMEOUTIFNOTHUNG, timeoutMs > MaxBroadcastTimeoutMs ? MaxBroadcastTimeoutMs : timeoutMs, &result) != 0;
}
} // namespace NativeShim
