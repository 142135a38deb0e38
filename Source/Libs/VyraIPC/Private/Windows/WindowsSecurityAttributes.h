#pragma once

#include <windows.h>

#include <accctrl.h>

#include <vector>

#include "Windows/WindowsSharedMemoryPolicy.h"

class FIPCPermissions;

namespace VyraIPC
{
    // The Win32 side of FIPCPermissions: the account SIDs, the access list made from them and the
    // security descriptor handed to the creating calls of a channel. Every SID, the list and the
    // descriptor are owned here and freed with the object.
    class FWindowsSecurityAttributes
    {
    public:
        // Access granted to every account: all standard rights plus the specific rights 0x1F, that
        // is full access to file mappings and to mutexes.
        static constexpr DWORD AccessMask = 0x001F001F;

        FWindowsSecurityAttributes();
        FWindowsSecurityAttributes(const FWindowsSecurityAttributes&) = delete;
        FWindowsSecurityAttributes& operator=(const FWindowsSecurityAttributes&) = delete;

        // A failed addition adds nothing: the lists only ever hold valid SIDs.
        bool AddCurrentProcessUser();
        bool AddSystemUser();
        bool AddUserByStringId(const char* Sid);
        bool AddBuiltInUsersGroup();

        // Builds the descriptor once; a failed build is logged and tried again on the next call.
        bool Build();

        // Builds if needed and returns the attributes to pass to a creating call. They stay all zero
        // (the default security) while no build has succeeded.
        SECURITY_ATTRIBUTES* Acquire();

        bool IsBuilt() const { return bBuilt; }

        // Reads the current process user's SID from its token into a LocalAlloc block. Logs lines
        // 158, 168, 174 and 184 on failure and leaves the Win32 code of the failure in OutCode.
        static bool ReadCurrentProcessUserSid(Win::FUniqueLocal& OutSid, DWORD& OutCode);

    private:
        bool bBuilt = false;
        std::vector<Win::FUniqueLocal> UserSids;
        std::vector<Win::FUniqueLocal> GroupSids;
        std::vector<EXPLICIT_ACCESS_W> Entries;
        Win::FUniqueLocal AccessList;
        Win::FUniqueLocal Descriptor;
        SECURITY_ATTRIBUTES Attributes{};
    };

    // The channel's way into a permission set (FIPCPermissions keeps its attributes private).
    struct FPermissionsAccess
    {
        static SECURITY_ATTRIBUTES* AcquireSecurityAttributes(FIPCPermissions& Permissions);
        static FWindowsSecurityAttributes* AttributesOf(FIPCPermissions& Permissions);
    };
} // namespace VyraIPC
