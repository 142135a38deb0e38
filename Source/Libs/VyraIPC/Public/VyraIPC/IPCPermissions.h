#pragma once

#include "VyraIPC/VyraIPCApi.h"

namespace VyraIPC
{
    class FWindowsSecurityAttributes;
    struct FPermissionsAccess;
} // namespace VyraIPC

// The accounts that may use a channel. Pass a set to FMessageProtocolV1::Create: the six kernel
// objects of the channel then get an access list that grants full access to exactly these accounts
// (users in the order added, then groups in the order added) and to nobody else; a set with no
// account gives an empty list, which grants nobody. Without a set the objects get the creating
// process's default security.
//
// The access list is built at the first creating call that uses the set and reused afterwards:
// accounts added later have no effect on it. The set is only needed during Create, so it may be
// destroyed as soon as Create has returned. One thread at a time.
class VYRAIPC_API FIPCPermissions
{
public:
    FIPCPermissions();
    ~FIPCPermissions();
    FIPCPermissions(const FIPCPermissions&) = delete;
    FIPCPermissions& operator=(const FIPCPermissions&) = delete;

    // Each adds one account and returns false, adding nothing, when its SID cannot be obtained (the
    // reason is logged through FVyraIPCLogging).
    bool AddCurrentProcessUser();           // the user of the calling process's token
    bool AddSystemUser();                   // LocalSystem, S-1-5-18
    bool AddUserByStringId(const char* Sid); // any account by its SID text, "S-1-5-..."
    bool AddBuiltInUsersGroup();            // the built-in Users group, S-1-5-32-545

private:
    friend struct VyraIPC::FPermissionsAccess;
    VyraIPC::FWindowsSecurityAttributes* Attributes;
};

namespace SecurityHelpers
{
    // Writes the text form of the current process user's SID ("S-1-5-21-...") and a terminating zero
    // into Buffer. Returns false, leaving Buffer untouched, when the SID cannot be read or when the
    // text does not fit (BufferSize must exceed the text length).
    VYRAIPC_API bool GetCurrentProcessUserStringId(char* Buffer, unsigned int BufferSize);
} // namespace SecurityHelpers
