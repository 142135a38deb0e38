#pragma once
// Single questions about the machine behind winMSIHelper, winGetDiskFreeSpace, winGetPermissions,
// winSetPermissions, winGetLocale, winIsRunningElevated and winSendMessageTimeout. Plain C++ over
// Win32: no N-API here. Failures are thrown as FWinError with the message the script sees.

#include <windows.h>

#include <aclapi.h>

#include <cstdint>
#include <string>

namespace NativeShim
{
// The ProductVersion property of an installer package. Throws FWinError "<step>: <system text>" with
// the step's status as its code, the step being "MsiOpenDatabase", "MsiDatabaseOpenView",
// "MsiViewExecute", "MsiViewFetch" (no such property) or "MsiRecordGetString".
std::wstring MsiProductVersion(const std::wstring& path);

struct FDiskSpace
{
    uint64_t FreeBytesAvailableToCaller = 0;
    uint64_t TotalBytes = 0;
    uint64_t TotalFree = 0;
};

// Throws FWinError "[ErrorCode=...] ...".
FDiskSpace DiskFreeSpace(const std::wstring& path);

struct FGetPermissionsOptions
{
    bool bIncludeOwner = true;
    bool bIncludeGroup = true;
    bool bIncludeDacl = true;
    bool bIncludeSacl = false;
};


struct FSetPermissionsOptions
{
    bool bRecursive = false;
    bool bKeepInherited = false;
    bool bResetExisting = true;
};

// The security calls GetPermissions and SetPermissions make; a seam for tests. TreeSet is null where the
// system does not export TreeSetNamedSecurityInfoW: a recursive set then fails with
// ERROR_CALL_NOT_IMPLEMENTED.
struct FSecurityApi
{
    decltype(&GetNamedSecurityInfoW) Get = &GetNamedSecurityInfoW;
    decltype(&SetNamedSecurityInfoW) Set = &SetNamedSecurityInfoW;
    decltype(&TreeSetNamedSecurityInfoW) TreeSet = SystemTreeSet();

    static decltype(&TreeSetNamedSecurityInfoW) SystemTreeSet() noexcept;
};

// The security descriptor of the named object in SDDL form. Throws FWinError "Error calling
// GetNamedSecurityInfo: ..." or "Error calling ConvertSecurityDescriptorToStringSecurityDescriptor: ...".
std::wstring GetPermissions(uint32_t objectType, const std::wstring& name, const FGetPermissionsOptions& options,
                            const FSecurityApi& api = {});

// Replaces the parts of the named object's security descriptor that the SDDL text holds. Throws
// FWinError "Error calling <call>: [ErrorCode=...] ..."; the parsed descriptor is freed on every path.
void SetPermissions(uint32_t objectType, const std::wstring& name, const std::wstring& sddl,
                    const FSetPermissionsOptions& options, const FSecurityApi& api = {});

// The user's default locale name. Throws FWinError "[ErrorCode=...] ...".
std::wstring UserLocaleName();

// Whether the process token says the process runs elevated; false when it cannot be read.
bool IsRunningElevated() noexcept;

// The longest a settings broadcast may block the script thread for one window: 30 s.
inline constexpr uint32_t MaxBroadcastTimeoutMs = 30000;
// A time-out of 0 or more milliseconds, at most MaxBroadcastTimeoutMs (negative ones are refused before).
inline uint32_t ClampBroadcastTimeout(int32_t timeoutMs) noexcept
{
    return timeoutMs <= 0 ? 0u : (static_cast<uint32_t>(timeoutMs) > MaxBroadcastTimeoutMs ? MaxBroadcastTimeoutMs
                                                                                          : static_cast<uint32_t>(timeoutMs));
}

// Broadcasts WM_SETTINGCHANGE with the area text; whether the call succeeded.
bool BroadcastSettingChange(const std::wstring& area, uint32_t timeoutMs) noexcept;
} // namespace NativeShim
