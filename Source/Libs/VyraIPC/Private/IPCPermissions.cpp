/*
 * Exposes FWindowsSecurityAttributes through FIPCPermissions, turning a missing attributes object
 * and any exception into a false return. Also copies the current process user's SID, as a string,
 * into a buffer the caller provides.
 */
#include "VyraIPC/IPCPermissions.h"

#include <cstring>
#include <new>

#include <windows.h>

#include <sddl.h>

#include "IPCLog.h"
#include "Windows/WindowsSecurityAttributes.h"

using VyraIPC::FWindowsSecurityAttributes;

namespace
{
    // No exception leaves the library: an allocation failure while storing a SID is a failed Add.
    template <typename TAdd>
    bool Guarded(FWindowsSecurityAttributes* Attributes, TAdd Add)
    {
        // Attributes is null when the nothrow allocation in the constructor failed, and then every
        // Add fails.
        if (Attributes == nullptr)
        {
            return false;
        }
        try
        {
            return (Attributes->*Add)();
        }
        catch (...)
        {
            return false;
        }
    }
} // namespace

FIPCPermissions::FIPCPermissions() : Attributes(new (std::nothrow) FWindowsSecurityAttributes()) {}

FIPCPermissions::~FIPCPermissions() { delete Attributes; }

bool FIPCPermissions::AddCurrentProcessUser()
{
    return Guarded(Attributes, &FWindowsSecurityAttributes::AddCurrentProcessUser);
}

bool FIPCPermissions::AddSystemUser() { return Guarded(Attributes, &FWindowsSecurityAttributes::AddSystemUser); }

// This does not go through Guarded, because Guarded can only call members that take no argument.
bool FIPCPermissions::AddUserByStringId(const char* Sid)
{
    if (Attributes == nullptr)
    {
        return false;
    }
    try
    {
        return Attributes->AddUserByStringId(Sid);
    }
    catch (...)
    {
        return false;
    }
}

bool FIPCPermissions::AddBuiltInUsersGroup()
{
    return Guarded(Attributes, &FWindowsSecurityAttributes::AddBuiltInUsersGroup);
}

bool SecurityHelpers::GetCurrentProcessUserStringId(char* Buffer, unsigned int BufferSize)
{
    VyraIPC::Win::FUniqueLocal Sid;
    DWORD Code = ERROR_SUCCESS;
    if (!FWindowsSecurityAttributes::ReadCurrentProcessUserSid(Sid, Code))
    {
        return false;
    }
    VyraIPC::Win::FUniqueLocal Text;
    if (!::ConvertSidToStringSidA(Sid.get(), reinterpret_cast<char**>(Text.put())))
    {
        VyraIPC::Log::OsError(252, " FWindowsSecurityAttributes ConvertSidToStringSidA ErrorCode: ", ::GetLastError());
        return false;
    }
    const char* String = static_cast<const char*>(Text.get());
    const std::size_t Length = std::strlen(String);
    // The terminator must fit as well: a SID string of 12 characters needs a BufferSize of at
    // least 13.
    if (Buffer == nullptr || Length >= BufferSize)
    {
        return false;
    }
    std::memcpy(Buffer, String, Length + 1);
    return true;
}
