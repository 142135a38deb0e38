/*
 * Collects account SIDs and turns them into a SECURITY_ATTRIBUTES whose access list grants each
 * account AccessMask. Each Add method gets one SID (from the process token, the local system
 * account, a string SID or the built-in Users group), holds it in a LocalAlloc block and appends
 * it to UserSids or GroupSids. Build turns both lists into explicit access entries, has
 * SetEntriesInAclW make an ACL, puts that ACL in a new security descriptor and points Attributes
 * at it, keeping the list and the descriptor alive as members. Once bBuilt is set, Build returns
 * at once, so SIDs added later never reach the descriptor. Acquire wraps Build for the channel,
 * and FPermissionsAccess reaches into FIPCPermissions for it.
 */
#include "Windows/WindowsSecurityAttributes.h"

#include <aclapi.h>
#include <sddl.h>

#include <cstring>

#include "IPCLog.h"
#include "VyraIPC/IPCPermissions.h"

namespace
{
    using VyraIPC::Win::FUniqueHandle;
    using VyraIPC::Win::FUniqueLocal;

    // Copies a SID into a block of its own, so every slot is freed the same way (LocalFree).
    bool CopySidToLocal(PSID Source, FUniqueLocal& OutSid, DWORD& OutCode)
    {
        // Source must already be a valid SID; its length sizes a zero-filled LPTR block, and on
        // any failure OutSid is left untouched while Copy frees the partial block.
        const DWORD Length = ::GetLengthSid(Source);
        FUniqueLocal Copy(::LocalAlloc(LPTR, Length));
        if (!Copy || !::CopySid(Length, Copy.get(), Source))
        {
            OutCode = ::GetLastError();
            return false;
        }
        OutSid = std::move(Copy);
        return true;
    }

    // Each descriptor step that fails logs two lines: its own message, then one shared message
    // with the same code.
    void LogDescriptorFailure(int Line, std::string_view Text, DWORD Code)
    {
        VyraIPC::Log::OsError(Line, Text, Code);
        VyraIPC::Log::OsError(119, " FWindowsSecurityAttributes AllocateAndGetSecurityDescriptor ErrorCode: ", Code);
    }

    // Sid is stored as a pointer, not copied, so the SID block must outlive the entry; Build's
    // lists own every block for as long as Entries exists.
    EXPLICIT_ACCESS_W MakeEntry(void* Sid, TRUSTEE_TYPE Type)
    {
        EXPLICIT_ACCESS_W Entry{};
        Entry.grfAccessPermissions = VyraIPC::FWindowsSecurityAttributes::AccessMask;
        Entry.grfAccessMode = SET_ACCESS;
        Entry.grfInheritance = NO_INHERITANCE;
        Entry.Trustee.pMultipleTrustee = nullptr;
        Entry.Trustee.MultipleTrusteeOperation = NO_MULTIPLE_TRUSTEE;
        Entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        Entry.Trustee.TrusteeType = Type;
        // With TrusteeForm set to TRUSTEE_IS_SID, ptstrName carries the SID pointer rather than a
        // name.
        Entry.Trustee.ptstrName = static_cast<LPWSTR>(Sid);
        return Entry;
    }
} // namespace

namespace VyraIPC
{
    FWindowsSecurityAttributes::FWindowsSecurityAttributes() = default;

    bool FWindowsSecurityAttributes::ReadCurrentProcessUserSid(Win::FUniqueLocal& OutSid, DWORD& OutCode)
    {
        FUniqueHandle Token;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_READ, reinterpret_cast<HANDLE*>(Token.put())))
        {
            OutCode = ::GetLastError();
            Log::OsError(158, " FWindowsSecurityAttributes OpenProcessToken ErrorCode: ", OutCode);
            return false;
        }
        DWORD Size = 0;
        // The first call has no buffer and is expected to fail with ERROR_INSUFFICIENT_BUFFER,
        // reporting the size it needs; a success gives no size and is treated as a failure with
        // OutCode ERROR_SUCCESS.
        if (::GetTokenInformation(Token.get(), TokenUser, nullptr, 0, &Size))
        {
            OutCode = ERROR_SUCCESS;
            Log::OsNote(174, " FWindowsSecurityAttributes GetTokenInformation to get size was expected to return false");
            return false;
        }
        OutCode = ::GetLastError();
        if (OutCode != ERROR_INSUFFICIENT_BUFFER)
        {
            Log::OsError(168, " FWindowsSecurityAttributes GetTokenInformation ErrorCode: ", OutCode);
            return false;
        }
        // Size covers the TOKEN_USER and the SID it points to, both in this one block.
        FUniqueLocal Information(::LocalAlloc(LPTR, Size));
        if (!Information || !::GetTokenInformation(Token.get(), TokenUser, Information.get(), Size, &Size))
        {
            OutCode = ::GetLastError();
            Log::OsError(184, " FWindowsSecurityAttributes GetTokenInformation ErrorCode: ", OutCode);
            return false;
        }
        // User.Sid points into Information, which is freed on return, so the SID is copied into a
        // block of its own.
        return CopySidToLocal(static_cast<TOKEN_USER*>(Information.get())->User.Sid, OutSid, OutCode);
    }

    bool FWindowsSecurityAttributes::AddCurrentProcessUser()
    {
        FUniqueLocal Sid;
        DWORD Code = ERROR_SUCCESS;
        if (!ReadCurrentProcessUserSid(Sid, Code))
        {
            Log::OsError(55, " FWindowsSecurityAttributes AllocateAndGetCurrentProcessUserSid ErrorCode: ", Code);
            return false;
        }
        UserSids.push_back(std::move(Sid));
        return true;
    }

    bool FWindowsSecurityAttributes::AddSystemUser()
    {
        SID_IDENTIFIER_AUTHORITY NtAuthority = SECURITY_NT_AUTHORITY;
        Win::FUniqueAllocatedSid System;
        FUniqueLocal Sid;
        DWORD Code = ERROR_SUCCESS;
        // One subauthority, SECURITY_LOCAL_SYSTEM_RID under the NT authority, makes the local
        // system SID S-1-5-18.
        if (!::AllocateAndInitializeSid(&NtAuthority, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, System.put()))
        {
            Code = ::GetLastError();
            Log::OsError(205, " FWindowsSecurityAttributes AllocateAndInitializeSid ErrorCode: ", Code);
            Log::OsError(40, " FWindowsSecurityAttributes AllocateAndGetServiceUserSid ErrorCode: ", Code);
            return false;
        }
        // System was allocated for FreeSid and is released by its holder on return; only the
        // LocalAlloc copy is kept.
        if (!CopySidToLocal(System.get(), Sid, Code))
        {
            Log::OsError(40, " FWindowsSecurityAttributes AllocateAndGetServiceUserSid ErrorCode: ", Code);
            return false;
        }
        UserSids.push_back(std::move(Sid));
        return true;
    }

    bool FWindowsSecurityAttributes::AddUserByStringId(const char* Text)
    {
        FUniqueLocal Sid;
        bool bConverted = false;
        // Null and empty text are refused before conversion, each with its own last-error code, so
        // the log lines below still report a reason.
        if (Text == nullptr)
        {
            ::SetLastError(ERROR_INVALID_PARAMETER);
        }
        else if (Text[0] == '\0')
        {
            // Not a SID, though some systems convert it to the null SID S-1-0-0.
            ::SetLastError(ERROR_INVALID_SID);
        }
        else
        {
            // ConvertStringSidToSidA allocates its result for LocalFree, which matches
            // FUniqueLocal. For example, "S-1-5-18" adds the local system account, while "" logs
            // ERROR_INVALID_SID and adds nothing.
            bConverted = ::ConvertStringSidToSidA(Text, Sid.put()) && ::IsValidSid(Sid.get());
        }
        if (!bConverted || !Sid)
        {
            const DWORD Code = ::GetLastError();
            Log::OsError(216, " FWindowsSecurityAttributes ConvertStringSidToSidA ErrorCode: ", Code);
            Log::OsError(70, " FWindowsSecurityAttributes AllocateAndGetUserSidFromStringSid ErrorCode: ", Code);
            return false;
        }
        UserSids.push_back(std::move(Sid));
        return true;
    }

    bool FWindowsSecurityAttributes::AddBuiltInUsersGroup()
    {
        constexpr std::string_view Text = " FWindowsSecurityAttributes CreateWellKnownSid ErrorCode: ";
        FUniqueLocal Domain(::LocalAlloc(LPTR, SECURITY_MAX_SID_SIZE));
        DWORD Size = SECURITY_MAX_SID_SIZE;
        // The built-in domain SID is made first because the Users SID is created relative to it;
        // SECURITY_MAX_SID_SIZE bounds any SID.
        if (!Domain || !::CreateWellKnownSid(WinBuiltinDomainSid, nullptr, Domain.get(), &Size))
        {
            Log::OsError(233, Text, ::GetLastError());
            return false;
        }
        FUniqueLocal Users(::LocalAlloc(LPTR, SECURITY_MAX_SID_SIZE));
        // CreateWellKnownSid overwrote Size with the bytes it used, so Size is reset to the full
        // block before the second call.
        Size = SECURITY_MAX_SID_SIZE;
        if (!Users || !::CreateWellKnownSid(WinBuiltinUsersSid, Domain.get(), Users.get(), &Size))
        {
            Log::OsError(240, Text, ::GetLastError());
            return false;
        }
        // The group goes into GroupSids so that Build marks its entry TRUSTEE_IS_GROUP; Domain is
        // freed on return.
        GroupSids.push_back(std::move(Users));
        return true;
    }

    bool FWindowsSecurityAttributes::Build()
    {
        if (bBuilt)
        {
            return true;
        }
        // A failed earlier build may have left entries behind; reserve can throw, which Acquire
        // catches.
        Entries.clear();
        Entries.reserve(UserSids.size() + GroupSids.size());
        for (const FUniqueLocal& Sid : UserSids)
        {
            Entries.push_back(MakeEntry(Sid.get(), TRUSTEE_IS_USER));
        }
        for (const FUniqueLocal& Sid : GroupSids)
        {
            Entries.push_back(MakeEntry(Sid.get(), TRUSTEE_IS_GROUP));
        }

        PACL NewList = nullptr;
        const DWORD Result = ::SetEntriesInAclW(static_cast<ULONG>(Entries.size()),
                                                Entries.empty() ? nullptr : Entries.data(), nullptr, &NewList);
        // Owning NewList right away frees it on every early return.
        FUniqueLocal List(NewList);
        if (Result != ERROR_SUCCESS)
        {
            Log::OsError(111, " FWindowsSecurityAttributes SetEntriesInAcl ErrorCode: ", Result);
            return false;
        }
        if (!List)
        {
            // A set without accounts: SetEntriesInAcl hands back no list at all, and a descriptor with
            // no list grants everyone full access. An empty list grants nobody, as the set says.
            FUniqueLocal Empty(::LocalAlloc(LPTR, sizeof(ACL)));
            // An ACL header of sizeof(ACL) holds zero entries, so it denies every account.
            if (!Empty || !::InitializeAcl(static_cast<PACL>(Empty.get()), sizeof(ACL), ACL_REVISION))
            {
                Log::OsError(111, " FWindowsSecurityAttributes SetEntriesInAcl ErrorCode: ", ::GetLastError());
                return false;
            }
            List = std::move(Empty);
        }
        // The descriptor only points at List, so List must live as long as the descriptor; both
        // move into members together below.
        FUniqueLocal NewDescriptor(::LocalAlloc(LPTR, SECURITY_DESCRIPTOR_MIN_LENGTH));
        if (!NewDescriptor)
        {
            LogDescriptorFailure(290, " FWindowsSecurityAttributes LocalAlloc ErrorCode: ", ::GetLastError());
            return false;
        }
        if (!::InitializeSecurityDescriptor(NewDescriptor.get(), SECURITY_DESCRIPTOR_REVISION))
        {
            LogDescriptorFailure(297, " FWindowsSecurityAttributes InitializeSecurityDescriptor ErrorCode: ",
                                 ::GetLastError());
            return false;
        }
        // TRUE marks the list as present (not the null list that allows everyone), and FALSE marks
        // it as not defaulted.
        if (!::SetSecurityDescriptorDacl(NewDescriptor.get(), TRUE, static_cast<PACL>(List.get()), FALSE))
        {
            LogDescriptorFailure(304, " FWindowsSecurityAttributes SetSecurityDescriptorDacl ErrorCode: ",
                                 ::GetLastError());
            return false;
        }

        // Members change only after every step has succeeded, so a failed build leaves Attributes
        // all zero and leaves bBuilt false, and the next call tries again.
        AccessList = std::move(List);
        Descriptor = std::move(NewDescriptor);
        Attributes.nLength = sizeof(SECURITY_ATTRIBUTES);
        Attributes.lpSecurityDescriptor = Descriptor.get();
        // Handles created with these attributes are not inherited by child processes.
        Attributes.bInheritHandle = FALSE;
        bBuilt = true;
        return true;
    }

    SECURITY_ATTRIBUTES* FWindowsSecurityAttributes::Acquire()
    {
        try
        {
            Build();
        }
        catch (...)
        {
            // Out of memory while listing the entries: the attributes stay empty (default security).
        }
        // The pointer is to a member, valid while this object lives, whether or not the build
        // succeeded.
        return &Attributes;
    }

    SECURITY_ATTRIBUTES* FPermissionsAccess::AcquireSecurityAttributes(FIPCPermissions& Permissions)
    {
        // A permission set without attributes yields null, which creating calls take as default
        // security.
        return Permissions.Attributes != nullptr ? Permissions.Attributes->Acquire() : nullptr;
    }

    FWindowsSecurityAttributes* FPermissionsAccess::AttributesOf(FIPCPermissions& Permissions)
    {
        return Permissions.Attributes;
    }
} // namespace VyraIPC
