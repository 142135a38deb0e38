/*
 * These tests check FURIHandlerRegistration against the real registry and the log lines it writes.
 * Each fixture clears the scheme's class key under both hives, and the location key under the
 * current user, before and after every test. Results are read back raw, so value names, subkeys
 * and stored strings must match exactly. The failure fixture adds a second registration over
 * FWinRegistry built on FFaultyRegistryApi, whose hooks return chosen statuses, while the plain
 * Registration still sets up the state those tests need.
 */
#include "Application/URIHandlerRegistration.h"
#include "RegistryTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace RegistryTest;

namespace
{
    using FNames = std::vector<std::wstring>;

    const std::wstring ClassKey = FURIHandlerRegistration::ClassKeyPath;
    const std::wstring LocationKey = FURIHandlerRegistration::LocationKeyPath;
    const std::wstring Exe = L"C:\\Program Files (x86)\\Vyra Test\\VyraUserHelper.exe";

    // Takes the list by value and sorts it, so comparisons don't depend on the order the registry
    // enumerates names in.
    FNames Sorted(FNames Names)
    {
        std::sort(Names.begin(), Names.end());
        return Names;
    }

    std::wstring StoredString(HKEY Root, const std::wstring& Path, const std::wstring& Name)
    {
        const std::vector<uint8_t> Bytes = RawBytes(Root, Path, Name);
        // Turns the byte count into a wide-character count, so 10 bytes give 5 characters; an odd
        // trailing byte is dropped by the division.
        std::wstring Text(reinterpret_cast<const wchar_t*>(Bytes.data()), Bytes.size() / sizeof(wchar_t));
        // Strips one stored terminator, so an empty string saved as a single null reads back as
        // L"".
        if (!Text.empty() && Text.back() == L'\0')
        {
            Text.pop_back();
        }
        return Text;
    }

    // The scheme's keys are real: the test removes them before and after, and CTest keeps every
    // other user of them away while it runs.
    class URIHandlerRegistrationTest : public ::testing::Test
    {
    protected:
        FWinRegistry Registry;
        FURIHandlerRegistration Registration{Registry, Exe};
        FLogCapture Log;

        void SetUp() override { RemoveAll(); }
        void TearDown() override { RemoveAll(); }

        // Results are ignored because the keys are usually absent, and a failed delete of an
        // absent key is the expected case.
        static void RemoveAll()
        {
            ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, ClassKey.c_str());
            ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, ClassKey.c_str(), 0, 0);
            ::RegDeleteTreeW(HKEY_CURRENT_USER, ClassKey.c_str());
            ::RegDeleteKeyExW(HKEY_CURRENT_USER, ClassKey.c_str(), 0, 0);
            ::RegDeleteTreeW(HKEY_CURRENT_USER, LocationKey.c_str());
            ::RegDeleteKeyExW(HKEY_CURRENT_USER, LocationKey.c_str(), 0, 0);
        }

        // The class key holds exactly its two values, DefaultIcon and shell\open\command.
        static void ExpectClassKey(HKEY Root)
        {
            // The value named L"" is the key's default value, and sorting puts it before L"URL
            // Protocol".
            EXPECT_EQ(Sorted(RawValueNames(Root, ClassKey)), (FNames{L"", L"URL Protocol"}));
            EXPECT_EQ(StoredString(Root, ClassKey, L""), L"Vyra Link");
            EXPECT_EQ(StoredString(Root, ClassKey, L"URL Protocol"), L"");
            EXPECT_EQ(Sorted(RawKeyNames(Root, ClassKey)), (FNames{L"DefaultIcon", L"shell"}));
            EXPECT_EQ(RawValueNames(Root, ClassKey + L"\\DefaultIcon"), (FNames{L""}));
            EXPECT_EQ(StoredString(Root, ClassKey + L"\\DefaultIcon", L""), L"\"" + Exe + L"\",1");
            EXPECT_TRUE(RawKeyNames(Root, ClassKey + L"\\DefaultIcon").empty());
            EXPECT_EQ(RawValueNames(Root, ClassKey + L"\\shell"), (FNames{L""}));
            EXPECT_EQ(StoredString(Root, ClassKey + L"\\shell", L""), L"open");
            EXPECT_EQ(RawKeyNames(Root, ClassKey + L"\\shell"), (FNames{L"open"}));
            EXPECT_TRUE(RawValueNames(Root, ClassKey + L"\\shell\\open").empty());
            EXPECT_EQ(RawKeyNames(Root, ClassKey + L"\\shell\\open"), (FNames{L"command"}));
            EXPECT_EQ(RawValueNames(Root, ClassKey + L"\\shell\\open\\command"), (FNames{L""}));
            // %1 is quoted so a link reaches the helper as one argument, even when it contains
            // spaces.
            EXPECT_EQ(StoredString(Root, ClassKey + L"\\shell\\open\\command", L""), L"\"" + Exe + L"\" \"%1\"");
        }

        // Strays of every kind under the class key, as a user or another program might leave them.
        static void AddStrays(HKEY Root)
        {
            // An ASSERT here returns only from this helper, so a failed write leaves the calling
            // test running against partial strays.
            ASSERT_EQ(WriteRawString(Root, ClassKey, L"Stray", L"x"), ERROR_SUCCESS);
            ASSERT_EQ(WriteRawString(Root, ClassKey, L"", L"Old Link"), ERROR_SUCCESS);
            ASSERT_EQ(WriteRawString(Root, ClassKey + L"\\DefaultIcon", L"Stray", L"x"), ERROR_SUCCESS);
            // A second verb under shell; ExpectClassKey passing afterwards proves that
            // registration removed it.
            ASSERT_EQ(WriteRawString(Root, ClassKey + L"\\shell\\edit\\command", L"", L"evil.exe %1"), ERROR_SUCCESS);
            ASSERT_EQ(WriteRawString(Root, ClassKey + L"\\shell\\open\\command", L"DelegateExecute", L""), ERROR_SUCCESS);
            // An earlier build's command, whose unquoted link could carry switches.
            ASSERT_EQ(WriteRawString(Root, ClassKey + L"\\shell\\open\\command", L"", L"\"" + Exe + L"\" %1"),
                      ERROR_SUCCESS);
            ASSERT_EQ(WriteRawString(Root, ClassKey + L"\\Extra", L"", L"x"), ERROR_SUCCESS);
        }
    };

    // The second registration must restore the exact tree over the strays, log nothing, and leave
    // the machine hive untouched.
    TEST_F(URIHandlerRegistrationTest, CurrentUserHandlerIsExactlyTheClassKeyAndRepairsStrays)
    {
        ASSERT_TRUE(Registration.RegisterCurrentUserUriHandler());
        ExpectClassKey(HKEY_CURRENT_USER);
        AddStrays(HKEY_CURRENT_USER);
        ASSERT_TRUE(Registration.RegisterCurrentUserUriHandler());
        ExpectClassKey(HKEY_CURRENT_USER);
        EXPECT_TRUE(Log.Lines.empty());
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, ClassKey));
    }

    TEST_F(URIHandlerRegistrationTest, BaseHandlerIsWrittenForTheMachine)
    {
        AddStrays(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(Registration.RegisterBaseUriHandler());
        ExpectClassKey(HKEY_LOCAL_MACHINE);
        EXPECT_TRUE(Log.Lines.empty());
    }

    TEST_F(URIHandlerRegistrationTest, ProcessLocationHoldsOnlyThePath)
    {
        ASSERT_EQ(WriteRawString(HKEY_CURRENT_USER, LocationKey, L"path", L"C:\\old.exe"), ERROR_SUCCESS);
        ASSERT_EQ(WriteRawString(HKEY_CURRENT_USER, LocationKey, L"Other", L"x"), ERROR_SUCCESS);
        ASSERT_EQ(WriteRawString(HKEY_CURRENT_USER, LocationKey + L"\\Sub", L"", L"x"), ERROR_SUCCESS);
        ASSERT_TRUE(Registration.RegisterCurrentUserProcessLocation());
        // The stray value named L"path" must be gone, replaced by a value enumerated as L"Path",
        // with the other value and the subkey removed.
        EXPECT_EQ(RawValueNames(HKEY_CURRENT_USER, LocationKey), (FNames{L"Path"}));
        EXPECT_EQ(StoredString(HKEY_CURRENT_USER, LocationKey, L"Path"), Exe);
        EXPECT_TRUE(RawKeyNames(HKEY_CURRENT_USER, LocationKey).empty());
        EXPECT_TRUE(Log.Lines.empty());
    }

    // Removal for every loaded profile: the current user's keys go with status 0, a profile that
    // never had them reports "not found" (2) as success, and the machine's key goes too.
    TEST_F(URIHandlerRegistrationTest, UnregisterRemovesTheKeysOfEveryProfile)
    {
        ASSERT_TRUE(Registration.RegisterBaseUriHandler());
        ASSERT_TRUE(Registration.RegisterCurrentUserUriHandler());
        ASSERT_TRUE(Registration.RegisterCurrentUserProcessLocation());
        // Each subkey of HKEY_USERS is one loaded profile, and the expected log follows this
        // enumeration order.
        const FNames Profiles = RawKeyNames(HKEY_USERS, L"");
        ASSERT_FALSE(Profiles.empty());

        std::vector<std::wstring> Expected = {L"Unregistering the VyraH URI Handler."};
        int Removed = 0;
        for (const std::wstring& Profile : Profiles)
        {
            for (const std::wstring& Key : {ClassKey, LocationKey})
            {
                const std::wstring SubPath = Profile + L"\\" + Key;
                const bool bThere = KeyExists(HKEY_USERS, SubPath);
                // The bool adds 1 when the key exists, so the count covers the profiles that held
                // keys before removal.
                Removed += bThere;
                // One line per profile and key, class key first: status 0 when the key existed, 2
                // when it did not.
                Expected.push_back(L"Remove Attempt Successful: Path: HKEY_USERS\\" + SubPath +
                                   L" LSTATUS Result: " + (bThere ? L"0" : L"2"));
            }
        }
        EXPECT_EQ(Removed, 2) << "the current user's profile holds both keys";

        Registration.UnregisterUriHandler();
        EXPECT_EQ(Log.Lines, Expected);
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, ClassKey));
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, ClassKey));
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, LocationKey));
    }

    // ---- Failures the real registry cannot be made to give here ----

    class URIHandlerRegistrationFailureTest : public URIHandlerRegistrationTest
    {
    protected:
        FFaultyRegistryApi Api;
        // Only FaultyRegistration goes through the injected faults; Registration from the base
        // fixture still writes real keys for setup.
        FWinRegistry Faulty{Api};
        FURIHandlerRegistration FaultyRegistration{Faulty, Exe};
    };

    TEST_F(URIHandlerRegistrationFailureTest, EachRegistrationLogsItsOwnFailure)
    {
        struct FCase
        {
            // A pointer to a const member function, so the loop can call each registration through
            // the same faulty object.
            bool (FURIHandlerRegistration::*Register)() const;
            const wchar_t* Line;
        };
        const FCase Cases[] = {
            {&FURIHandlerRegistration::RegisterBaseUriHandler, L"Unable to register base URI handler."},
            {&FURIHandlerRegistration::RegisterCurrentUserUriHandler, L"Unable to register current user URI handler."},
            {&FURIHandlerRegistration::RegisterCurrentUserProcessLocation,
             L"Unable to register current user process location."},
        };
        // Every value write is denied, so each registration must fail and log exactly its own
        // line.
        Api.OnSetValue = [](HKEY, const std::wstring&) -> LSTATUS { return ERROR_ACCESS_DENIED; };
        for (const FCase& Case : Cases)
        {
            // Cleared for each case, so a line left over from an earlier registration can't
            // satisfy the comparison.
            Log.Lines.clear();
            EXPECT_FALSE((FaultyRegistration.*Case.Register)());
            EXPECT_EQ(Log.Lines, (FNames{Case.Line}));
        }
    }

    TEST_F(URIHandlerRegistrationFailureTest, UnregisterWithoutAccessToTheProfilesLogsTwoLines)
    {
        ASSERT_TRUE(Registration.RegisterBaseUriHandler());
        // Only the open of HKEY_USERS is refused; every other open passes through to the real
        // registry.
        Api.OnOpenKey = [](HKEY Key, const std::wstring&) -> LSTATUS {
            return Key == HKEY_USERS ? ERROR_ACCESS_DENIED : FFaultyRegistryApi::Pass;
        };
        FaultyRegistration.UnregisterUriHandler();
        EXPECT_EQ(Log.Lines, (FNames{L"Unregistering the VyraH URI Handler.",
                                     L"Unregistering failed, unable to open HKEY_USERS."}));
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, ClassKey)); // the machine's key went first
    }

    TEST_F(URIHandlerRegistrationFailureTest, RefusedDeletionIsLoggedAndTheNextProfileFollows)
    {
        ASSERT_TRUE(Registration.RegisterCurrentUserUriHandler());
        const FNames Profiles = RawKeyNames(HKEY_USERS, L"");
        const auto Current = std::find_if(Profiles.begin(), Profiles.end(), [](const std::wstring& Profile) {
            return KeyExists(HKEY_USERS, Profile + L"\\" + ClassKey);
        });
        ASSERT_NE(Current, Profiles.end()) << "no profile holds the current user's class key";
        const size_t RefusedLine = 1 + 2 * static_cast<size_t>(Current - Profiles.begin());
        const std::wstring Refused = *Current + L"\\" + ClassKey;
        Api.OnDeleteTree = [&](HKEY Key, const std::wstring& SubPath) -> LSTATUS {
            return Key == HKEY_USERS && SubPath == Refused ? ERROR_ACCESS_DENIED : FFaultyRegistryApi::Pass;
        };
        FaultyRegistration.UnregisterUriHandler();
        // The size check shows that every profile, including the ones after the refusal, still got
        // both of its lines.
        ASSERT_EQ(Log.Lines.size(), 1 + 2 * Profiles.size());
        EXPECT_EQ(Log.Lines[RefusedLine], L"Remove Attempt Failed: Path: HKEY_USERS\\" + Refused + L" LSTATUS Result: 5");
        for (size_t Line = 1; Line < Log.Lines.size(); ++Line)
        {
            if (Line == RefusedLine)
            {
                continue;
            }
            // rfind with position 0 is a starts-with test.
            EXPECT_EQ(Log.Lines[Line].rfind(L"Remove Attempt Successful: ", 0), 0u) << Narrow(Log.Lines[Line]);
        }
        // The refused deletion must leave the key in place, and the following TearDown removes it
        // through the real registry.
        EXPECT_TRUE(KeyExists(HKEY_USERS, Refused));
    }
} // namespace
