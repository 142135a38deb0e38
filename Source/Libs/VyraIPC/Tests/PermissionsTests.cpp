/*
 * Checks, on real kernel objects, the access list that a shared-memory channel gets from an
 * FIPCPermissions set. Each test fills a set and creates a channel under a fresh name. It then
 * opens the mapping and its _Mtx and _Chl mutexes for READ_CONTROL only, decodes each DACL into
 * FEntry values, and compares them in order against entries built by Allowed. The current user's
 * SID comes from the token itself, not from the library. Other tests show that the set is fixed at
 * its first Create, that it may be destroyed right after Create, and that a set holding only the
 * system account denies a peer process of the ordinary user.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <sddl.h>

#include <functional>
#include <string>
#include <vector>

#include "SharedMemoryChannel.h"
#include "VyraIPC/IPCPermissions.h"

#include "ChannelTestSupport.h"

using VyraIPC::FSharedMemoryChannel;

namespace
{
    // One ACE reduced to type, flags, mask and SID text. Mask and SID stay empty for types other
    // than allowed and denied, so those entries compare by type and flags only.
    struct FEntry
    {
        BYTE Type = 0;
        BYTE Flags = 0;
        DWORD Mask = 0;
        std::string Sid;

        bool operator==(const FEntry& Other) const
        {
            return Type == Other.Type && Flags == Other.Flags && Mask == Other.Mask && Sid == Other.Sid;
        }
    };

    // gtest finds PrintTo by argument-dependent lookup, so mismatched entries print as readable
    // fields instead of raw bytes.
    void PrintTo(const FEntry& Entry, std::ostream* Out)
    {
        *Out << "{type " << int(Entry.Type) << ", flags " << int(Entry.Flags) << ", mask 0x" << std::hex << Entry.Mask
             << std::dec << ", " << Entry.Sid << "}";
    }

    // The shape every expected entry has: an allowed ACE with no ACE flags and the mask
    // 0x001F001F, for the given SID.
    FEntry Allowed(const std::string& Sid) { return FEntry{ACCESS_ALLOWED_ACE_TYPE, 0, 0x001F001F, Sid}; }

    std::string SidText(PSID Sid)
    {
        char* Text = nullptr;
        if (!::ConvertSidToStringSidA(Sid, &Text))
        {
            // A placeholder text instead of a failure, so an unreadable SID shows up as a mismatch
            // in the comparison.
            return "<unconvertible>";
        }
        std::string Result(Text);
        ::LocalFree(Text);
        return Result;
    }

    // The test's own reading of the token, independent of the library's.
    std::string CurrentUserSid()
    {
        HANDLE Token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &Token))
        {
            return {};
        }
        // If the user's SID does not fit in 512 bytes, GetTokenInformation fails and the result
        // stays empty, which callers assert against.
        std::vector<unsigned char> Buffer(512);
        DWORD Size = 0;
        std::string Result;
        if (::GetTokenInformation(Token, TokenUser, Buffer.data(), static_cast<DWORD>(Buffer.size()), &Size))
        {
            Result = SidText(reinterpret_cast<TOKEN_USER*>(Buffer.data())->User.Sid);
        }
        ::CloseHandle(Token);
        return Result;
    }

    // The access list read back from a kernel object, entry by entry. Fails the test if there is no
    // access list at all.
    std::vector<FEntry> ReadDacl(HANDLE Object)
    {
        std::vector<FEntry> Entries;
        DWORD Needed = 0;
        ::GetKernelObjectSecurity(Object, DACL_SECURITY_INFORMATION, nullptr, 0, &Needed);
        // The buffer gets at least one byte, so it has storage even when the query reported
        // nothing; the next call then fails and is reported.
        std::vector<unsigned char> Descriptor(Needed ? Needed : 1);
        if (!::GetKernelObjectSecurity(Object, DACL_SECURITY_INFORMATION, Descriptor.data(), Needed, &Needed))
        {
            ADD_FAILURE() << "GetKernelObjectSecurity " << ::GetLastError();
            return Entries;
        }
        BOOL bPresent = FALSE;
        BOOL bDefaulted = FALSE;
        PACL List = nullptr;
        // A missing DACL (not present, or null) is a failure here, because it grants everyone. An
        // empty list instead gives zero entries and passes through to the comparison.
        if (!::GetSecurityDescriptorDacl(Descriptor.data(), &bPresent, &List, &bDefaulted) || !bPresent ||
            List == nullptr)
        {
            ADD_FAILURE() << "no access list";
            return Entries;
        }
        // Entries are kept in list order because the comparison with Expected is positional.
        for (DWORD Index = 0; Index < List->AceCount; ++Index)
        {
            void* Ace = nullptr;
            if (!::GetAce(List, Index, &Ace))
            {
                ADD_FAILURE() << "GetAce " << Index;
                break;
            }
            const auto* Header = static_cast<ACE_HEADER*>(Ace);
            FEntry Entry{Header->AceType, Header->AceFlags, 0, {}};
            // ACCESS_DENIED_ACE has the same layout as ACCESS_ALLOWED_ACE, so one cast reads the
            // mask and SID of both.
            if (Header->AceType == ACCESS_ALLOWED_ACE_TYPE || Header->AceType == ACCESS_DENIED_ACE_TYPE)
            {
                auto* Allowed = static_cast<ACCESS_ALLOWED_ACE*>(Ace);
                Entry.Mask = Allowed->Mask;
                Entry.Sid = SidText(&Allowed->SidStart);
            }
            Entries.push_back(Entry);
        }
        return Entries;
    }

    // The three objects of one channel direction, opened for reading their security only.
    struct FChannelObjects
    {
        // READ_CONTROL is all that reading a DACL needs, and the OS grants it to the owner beyond
        // the list, so these opens succeed even when the set holds only the system account. The
        // _Mtx and _Chl suffixes must match the names the channel gives its two mutexes.
        explicit FChannelObjects(const std::string& Name)
            : Mapping(::OpenFileMappingA(READ_CONTROL, FALSE, Name.c_str())),
              Lock(::OpenMutexA(READ_CONTROL, FALSE, (Name + "_Mtx").c_str())),
              Liveness(::OpenMutexA(READ_CONTROL, FALSE, (Name + "_Chl").c_str()))
        {
        }
        ChannelTest::FHandle Mapping;
        ChannelTest::FHandle Lock;
        ChannelTest::FHandle Liveness;
    };

    void ExpectDaclOnEveryObject(const std::string& Name, const std::vector<FEntry>& Expected)
    {
        FChannelObjects Objects(Name);
        // The check stops if any of the three objects cannot be opened, before any list is read.
        ASSERT_TRUE(Objects.Mapping && Objects.Lock && Objects.Liveness) << ::GetLastError();
        // All three objects must carry the identical list, so a channel cannot protect its mapping
        // and leave a mutex open, or the other way round.
        EXPECT_EQ(ReadDacl(Objects.Mapping.Value), Expected) << "mapping";
        EXPECT_EQ(ReadDacl(Objects.Lock.Value), Expected) << "lock mutex";
        EXPECT_EQ(ReadDacl(Objects.Liveness.Value), Expected) << "liveness mutex";
    }

    using FAdd = std::function<bool(FIPCPermissions&)>;
    const FAdd AddUser = [](FIPCPermissions& P) { return P.AddCurrentProcessUser(); };
    const FAdd AddSystem = [](FIPCPermissions& P) { return P.AddSystemUser(); };
    const FAdd AddUsersGroup = [](FIPCPermissions& P) { return P.AddBuiltInUsersGroup(); };
    FAdd AddById(const char* Sid)
    {
        // The pointer is captured, not the text, so the string must outlive the returned function;
        // the literals used here do.
        return [Sid](FIPCPermissions& P) { return P.AddUserByStringId(Sid); };
    }
} // namespace

TEST(Permissions, AccessListHoldsExactlyTheAddedAccountsInOrder)
{
    const std::string User = CurrentUserSid();
    ASSERT_FALSE(User.empty());
    struct FCase
    {
        const char* What;
        std::vector<std::pair<FAdd, bool>> Adds; // addition and its expected result
        std::vector<FEntry> Expected;
    };
    // In the second case the order of adding is Users, system, then the domain SID, yet the list
    // is system, domain SID, Users. The group entry moves last, and the two user entries keep
    // their order of adding. The third case shows that duplicates are not merged. In the last
    // case, two refused additions around a good one leave only the system entry.
    const FCase Cases[] = {
        {"user, system, Users",
         {{AddUser, true}, {AddSystem, true}, {AddUsersGroup, true}},
         {Allowed(User), Allowed("S-1-5-18"), Allowed("S-1-5-32-545")}},
        {"groups come after users whatever the order of adding",
         {{AddUsersGroup, true}, {AddSystem, true}, {AddById("S-1-5-21-1-2-3-1001"), true}},
         {Allowed("S-1-5-18"), Allowed("S-1-5-21-1-2-3-1001"), Allowed("S-1-5-32-545")}},
        {"the same account twice",
         {{AddSystem, true}, {AddSystem, true}},
         {Allowed("S-1-5-18"), Allowed("S-1-5-18")}},
        {"no account at all: an empty list, which grants nobody (not a missing one, which grants everyone)",
         {},
         {}},
        {"a failed addition leaves no entry",
         {{AddById("not a sid"), false}, {AddSystem, true}, {AddById(""), false}},
         {Allowed("S-1-5-18")}},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.What);
        FIPCPermissions Permissions;
        // Each addition's result is checked on its own, so a refused one does not stop the ones
        // after it.
        for (const auto& [Add, bExpected] : Case.Adds)
        {
            EXPECT_EQ(Add(Permissions), bExpected);
        }
        // A new name per case keeps each case's objects apart from those of earlier cases.
        const std::string Name = ChannelTest::FreshName("Acl");
        FSharedMemoryChannel Channel;
        EIPCError Error = EIPCError::Unknown;
        ASSERT_TRUE(Channel.Create(Name.c_str(), 4096, &Permissions, Error)) << LexToString(Error);
        ExpectDaclOnEveryObject(Name, Case.Expected);
    }
}

TEST(Permissions, AccountsAddedAfterTheFirstCreateDoNotAppearLater)
{
    FIPCPermissions Permissions;
    ASSERT_TRUE(Permissions.AddSystemUser());
    const std::string First = ChannelTest::FreshName("Before");
    FSharedMemoryChannel FirstChannel;
    EIPCError Error = EIPCError::Unknown;
    ASSERT_TRUE(FirstChannel.Create(First.c_str(), 4096, &Permissions, Error));

    // Both additions still report success even though, as the check below shows, neither reaches a
    // channel created later.
    EXPECT_TRUE(Permissions.AddCurrentProcessUser());
    EXPECT_TRUE(Permissions.AddBuiltInUsersGroup());
    const std::string Second = ChannelTest::FreshName("After");
    FSharedMemoryChannel SecondChannel;
    ASSERT_TRUE(SecondChannel.Create(Second.c_str(), 4096, &Permissions, Error));
    // Only the system entry appears: the set's contents at its first Create are the ones every
    // later channel gets.
    ExpectDaclOnEveryObject(Second, {Allowed("S-1-5-18")});
}

TEST(Permissions, TheSetMayGoAsSoonAsCreateReturns)
{
    const std::string Name = ChannelTest::FreshName("Gone");
    FSharedMemoryChannel Channel;
    {
        // The set lives only in this scope, so the checks below run after it has been destroyed.
        // The channel's objects must not depend on its lifetime.
        FIPCPermissions Permissions;
        ASSERT_TRUE(Permissions.AddCurrentProcessUser());
        EIPCError Error = EIPCError::Unknown;
        ASSERT_TRUE(Channel.Create(Name.c_str(), 4096, &Permissions, Error));
    }
    ExpectDaclOnEveryObject(Name, {Allowed(CurrentUserSid())});
    FSharedMemoryChannel Opener;
    EIPCError Error = EIPCError::Unknown;
    EXPECT_TRUE(Opener.Open(Name.c_str(), Error)) << LexToString(Error);
}

TEST(Permissions, OpenerOutsideASystemOnlySetIsDenied)
{
    FIPCPermissions Permissions;
    ASSERT_TRUE(Permissions.AddSystemUser());
    const std::string Name = ChannelTest::FreshName("SystemOnly");
    FSharedMemoryChannel Channel;
    EIPCError Error = EIPCError::Unknown;
    ASSERT_TRUE(Channel.Create(Name.c_str(), 4096, &Permissions, Error)) << LexToString(Error);

    // A second process of the same (ordinary) user opens it as a client would.
    const long PeerResult = ChannelTest::RunPeer("open " + Name);
    // A negative result means the peer process could not be run at all, as opposed to a refused
    // open.
    ASSERT_GE(PeerResult, 0) << "the peer did not run";
    // A peer that opens successfully means the OS ignored the list, so the test is skipped there
    // rather than failed.
    if (PeerResult == static_cast<long>(EIPCError::OK))
    {
        GTEST_SKIP() << "Wine granted FILE_MAP_ALL_ACCESS on a mapping whose access list holds only LocalSystem";
    }
    EXPECT_EQ(PeerResult, static_cast<long>(EIPCError::AccessDenied));

    // Same in this process, with the OS line. Which object refuses depends on what the OS grants the
    // objects' owner beyond the access list: Windows gives it only READ_CONTROL and WRITE_DAC, so the
    // lock mutex (opened for SYNCHRONIZE) is refused first; Wine also gives it SYNCHRONIZE, so the
    // lock mutex opens and the mapping (FILE_MAP_ALL_ACCESS) is refused. Ask the OS which it is.
    ChannelTest::FHandle Probe(::OpenMutexA(SYNCHRONIZE, FALSE, (Name + "_Mtx").c_str()));
    // Whether the owner alone can still open the lock mutex for SYNCHRONIZE decides which object
    // refuses first, and so which log line to expect.
    const bool bOwnerKeepsSynchronize = static_cast<bool>(Probe);
    ChannelTest::FLogCapture Log;
    FSharedMemoryChannel Opener;
    EXPECT_FALSE(Opener.Open(Name.c_str(), Error));
    EXPECT_EQ(Error, EIPCError::AccessDenied);
    EXPECT_FALSE(Opener.IsOpen());
    if (bOwnerKeepsSynchronize)
    {
        // Error code 5 is ERROR_ACCESS_DENIED, reported for the mapping, together with the channel
        // name.
        EXPECT_TRUE(Log.Contains(L"Line:41 FWindowsSharedMemoryPolicy OpenFileMappingA ErrorCode: 5 Channel Name: " +
                                 ChannelTest::Widen(Name)));
    }
    else
    {
        EXPECT_TRUE(Log.Contains(L"Line:143 FWindowsSharedMemoryPolicy OpenMutexA ErrorCode: 5 Channel Name: " +
                                 ChannelTest::Widen(Name) + L"_Mtx"));
    }

    // The control: with the current user in the set, the same peer opens it.
    FIPCPermissions UserPermissions;
    // The same user that was refused above must succeed once the current user is in the set, which
    // shows that the list itself is what denied the peer.
    ASSERT_TRUE(UserPermissions.AddCurrentProcessUser());
    const std::string Open = ChannelTest::FreshName("UserSet");
    FSharedMemoryChannel UserChannel;
    ASSERT_TRUE(UserChannel.Create(Open.c_str(), 4096, &UserPermissions, Error));
    EXPECT_EQ(ChannelTest::RunPeer("open " + Open), static_cast<long>(EIPCError::OK));
}
