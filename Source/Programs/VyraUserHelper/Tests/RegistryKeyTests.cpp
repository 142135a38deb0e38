/*
 * Tests the registry model classes against a real scratch key under HKEY_CURRENT_USER that each
 * fixture creates under a fresh name and deletes afterwards. Each test builds a tree in memory,
 * stores it with Write (the last argument says whether strays are purged), and checks it with
 * Verify and Read. Verify's flag picks strict checking, where any unmodelled value or key is a
 * difference, or loose checking, where only modelled entries are compared. The raw helpers from
 * the support file give an independent view of what is really stored. The failure fixture builds
 * FWinRegistry over an FFaultyRegistryApi whose hooks fail chosen calls.
 */
#include "Application/WinRegistry.h"
#include "RegistryTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace RegistryTest;

namespace
{
    using FNames = std::vector<std::wstring>;

    // Takes the vector by value and returns it sorted, so comparisons do not depend on the order
    // the registry enumerates names.
    FNames Sorted(FNames Names)
    {
        std::sort(Names.begin(), Names.end());
        return Names;
    }

    class RegistryKeyTest : public ::testing::Test
    {
    protected:
        FScratchKey Scratch;
        FWinRegistry Registry;

        // An ASSERT in SetUp stops the test, so no test runs against a scratch key that could not
        // be created.
        void SetUp() override { ASSERT_TRUE(KeyExists(HKEY_CURRENT_USER, Scratch.Path())); }

        // A model of two levels with both value types, an empty string and an empty key.
        std::unique_ptr<FWinRegistryKey> SampleModel() const
        {
            // The tree is: default "Default text", Empty = "", Number = 0x01020304, Child\Path,
            // Child\Grandchild with a DWORD default of 7, and EmptyKey with nothing in it.
            auto Key = Registry.NewKey();
            Key->SetString(L"", L"Default text");
            Key->SetString(L"Empty", L"");
            Key->SetDWORD(L"Number", 0x01020304);
            FWinRegistryKey& Child = Key->GetOrAddKey(L"Child");
            Child.SetString(L"Path", L"C:\\Program Files\\Vyra\\helper.exe");
            Child.GetOrAddKey(L"Grandchild").SetDWORD(L"", 7);
            Key->GetOrAddKey(L"EmptyKey");
            return Key;
        }
    };

    TEST_F(RegistryKeyTest, WrittenTreeReadsBackAndVerifiesStrictly)
    {
        auto Model = SampleModel();
        ASSERT_TRUE(Model->Write(HKEY_CURRENT_USER, Scratch.Path(), true));
        EXPECT_TRUE(Model->Verify(HKEY_CURRENT_USER, Scratch.Path(), true));

        // Strings are stored in the registry's usual form, with their terminator.
        EXPECT_EQ(RawBytes(HKEY_CURRENT_USER, Scratch.Sub(L"Child"), L"Path"),
                  Utf16Bytes(std::wstring(L"C:\\Program Files\\Vyra\\helper.exe", 33)));

        // Read into a fresh model, so everything checked below comes from the registry and not
        // from SampleModel.
        auto Loaded = Registry.NewKey();
        ASSERT_TRUE(Loaded->Read(HKEY_CURRENT_USER, Scratch.Path(), 0));
        // The comparison depends on order, so the names are expected in this sorted order, with
        // the default value's empty name first.
        EXPECT_EQ(Loaded->GetValueNames(), (FNames{L"", L"Empty", L"Number"}));
        EXPECT_EQ(Loaded->GetKeyNames(), (FNames{L"Child", L"EmptyKey"}));
        EXPECT_EQ(Loaded->FindValue(L"")->GetString(), L"Default text");
        EXPECT_EQ(Loaded->FindValue(L"Empty")->GetType(), static_cast<uint32_t>(REG_SZ));
        // The empty string comes back with no data bytes, so the model does not keep the stored
        // terminator.
        EXPECT_TRUE(Loaded->FindValue(L"Empty")->GetData().empty());
        EXPECT_EQ(Loaded->FindValue(L"Number")->GetType(), static_cast<uint32_t>(REG_DWORD));
        EXPECT_EQ(Loaded->FindValue(L"Number")->GetDWORD(), 0x01020304u);
        const FWinRegistryKey* Child = Loaded->FindKey(L"Child");
        ASSERT_NE(Child, nullptr);
        EXPECT_EQ(Child->FindValue(L"Path")->GetString(), L"C:\\Program Files\\Vyra\\helper.exe");
        ASSERT_NE(Child->FindKey(L"Grandchild"), nullptr);
        EXPECT_EQ(Child->FindKey(L"Grandchild")->FindValue(L"")->GetDWORD(), 7u);
        // What was read verifies as strictly as what was written.
        EXPECT_TRUE(Loaded->Verify(HKEY_CURRENT_USER, Scratch.Path(), true));
    }

    // Deleting while enumerating by index would skip every other entry: with nine strays at each of
    // two levels, a purge has to remove all of them for the strict verification to pass.
    TEST_F(RegistryKeyTest, PurgeRemovesEveryStrayValueAndKeyAtEveryLevel)
    {
        // Strays go on two levels: the root and Child. Each stray is a value plus a key that has
        // its own subkey Below, so the purge must remove keys that have children.
        for (const std::wstring& Level : {Scratch.Path(), Scratch.Sub(L"Child")})
        {
            for (int Stray = 0; Stray < 9; ++Stray)
            {
                const std::wstring Name = L"Stray" + std::to_wstring(Stray);
                ASSERT_EQ(WriteRawString(HKEY_CURRENT_USER, Level, Name, L"x"), ERROR_SUCCESS);
                ASSERT_EQ(WriteRawString(HKEY_CURRENT_USER, Level + L"\\" + Name + L"\\Below", L"v", L"x"), ERROR_SUCCESS);
            }
        }
        auto Model = SampleModel();
        EXPECT_FALSE(Model->Verify(HKEY_CURRENT_USER, Scratch.Path(), true));
        // Strict verification fails because of the strays, and loose verification fails because
        // the modelled entries are missing.
        EXPECT_FALSE(Model->Verify(HKEY_CURRENT_USER, Scratch.Path(), false)); // nothing modelled is there yet

        ASSERT_TRUE(Model->Write(HKEY_CURRENT_USER, Scratch.Path(), true));
        EXPECT_TRUE(Model->Verify(HKEY_CURRENT_USER, Scratch.Path(), true));
        // Sorted because enumeration order is not assumed. The single-name checks on Child below
        // need no sorting.
        EXPECT_EQ(Sorted(RawValueNames(HKEY_CURRENT_USER, Scratch.Path())), (FNames{L"", L"Empty", L"Number"}));
        EXPECT_EQ(Sorted(RawKeyNames(HKEY_CURRENT_USER, Scratch.Path())), (FNames{L"Child", L"EmptyKey"}));
        EXPECT_EQ(RawValueNames(HKEY_CURRENT_USER, Scratch.Sub(L"Child")), (FNames{L"Path"}));
        EXPECT_EQ(RawKeyNames(HKEY_CURRENT_USER, Scratch.Sub(L"Child")), (FNames{L"Grandchild"}));
    }

    TEST_F(RegistryKeyTest, WriteWithoutPurgeKeepsStrays)
    {
        // A single stray value at the root.
        ASSERT_EQ(WriteRawString(HKEY_CURRENT_USER, Scratch.Path(), L"Stray", L"x"), ERROR_SUCCESS);
        auto Model = SampleModel();
        // Write with purge off leaves the stray in place. Loose verification then passes and
        // strict verification fails because of it.
        ASSERT_TRUE(Model->Write(HKEY_CURRENT_USER, Scratch.Path(), false));
        EXPECT_TRUE(Model->Verify(HKEY_CURRENT_USER, Scratch.Path(), false));
        EXPECT_FALSE(Model->Verify(HKEY_CURRENT_USER, Scratch.Path(), true));
    }

    // Value names may be 16,383 units long: such a stray must neither stop the enumeration nor
    // survive the purge, and reading takes it into the model.
    TEST_F(RegistryKeyTest, LongestValueAndKeyNamesAreEnumerated)
    {
        // 16,383 is the longest value name the registry allows and 255 the longest key name.
        const std::wstring LongValue(16383, L'v');
        const std::wstring LongKey(255, L'k');
        if (WriteRawString(HKEY_CURRENT_USER, Scratch.Path(), LongValue, L"long") != ERROR_SUCCESS)
        {
            GTEST_SKIP() << "this registry refuses a value name of 16,383 characters";
        }
        ASSERT_EQ(WriteRawString(HKEY_CURRENT_USER, Scratch.Path() + L"\\" + LongKey, L"", L"deep"), ERROR_SUCCESS);
        ASSERT_EQ(WriteRawString(HKEY_CURRENT_USER, Scratch.Path(), L"Kept", L"yes"), ERROR_SUCCESS);

        auto Loaded = Registry.NewKey();
        // EXPECT rather than ASSERT, so the checks below still show which names were or were not
        // loaded.
        EXPECT_TRUE(Loaded->Read(HKEY_CURRENT_USER, Scratch.Path(), 0));
        ASSERT_TRUE(Loaded->HasValue(LongValue));
        EXPECT_EQ(Loaded->FindValue(LongValue)->GetString(), L"long");
        ASSERT_NE(Loaded->FindKey(LongKey), nullptr);
        EXPECT_TRUE(Loaded->Verify(HKEY_CURRENT_USER, Scratch.Path(), true));

        auto Model = Registry.NewKey();
        Model->SetString(L"Kept", L"yes");
        // The model holds only "Kept", so a purging write must delete both the long value and the
        // long key.
        ASSERT_TRUE(Model->Write(HKEY_CURRENT_USER, Scratch.Path(), true));
        EXPECT_TRUE(Model->Verify(HKEY_CURRENT_USER, Scratch.Path(), true));
        EXPECT_EQ(RawValueNames(HKEY_CURRENT_USER, Scratch.Path()), (FNames{L"Kept"}));
        EXPECT_TRUE(RawKeyNames(HKEY_CURRENT_USER, Scratch.Path()).empty());
    }

    // Strings stored by other tools: a terminator, or a stray odd byte, is not part of the text;
    // anything else that differs is.
    TEST_F(RegistryKeyTest, StoredStringsCompareByTheirText)
    {
        struct FCase
        {
            const char* What;
            DWORD Type;
            std::vector<uint8_t> Bytes;
            bool bSame;
        };
        const std::vector<uint8_t> Path = Utf16Bytes(L"Path");
        // Appends a tail to the 8 bytes of L"Path". For example, With({0, 0}) gives 10 bytes: the
        // text and one terminator.
        auto With = [&](std::vector<uint8_t> Tail) {
            std::vector<uint8_t> Bytes = Path;
            Bytes.insert(Bytes.end(), Tail.begin(), Tail.end());
            return Bytes;
        };
        // Only a single trailing terminator or a trailing odd byte is ignored. A second
        // terminator, different text, or any type other than REG_SZ counts as a difference.
        const FCase Cases[] = {
            {"with terminator", REG_SZ, With({0, 0}), true},
            {"terminator and odd byte", REG_SZ, With({0, 0, 'x'}), true},
            {"odd byte only", REG_SZ, With({'x'}), true},
            {"two terminators", REG_SZ, With({0, 0, 0, 0}), false},
            {"shorter text", REG_SZ, Utf16Bytes(std::wstring(L"Pat\0", 4)), false},
            {"other type", REG_EXPAND_SZ, With({0, 0}), false},
            {"binary bytes", REG_BINARY, With({0, 0}), false},
        };
        auto Model = Registry.NewKey();
        Model->SetString(L"Value", L"Path");
        // Each case overwrites the same value "Value", so each one is judged on its own bytes.
        for (const FCase& Case : Cases)
        {
            // WriteRaw stores exactly these bytes, odd lengths included, which a normal string
            // write could not produce.
            ASSERT_EQ(WriteRaw(HKEY_CURRENT_USER, Scratch.Path(), L"Value", Case.Type, Case.Bytes), ERROR_SUCCESS);
            EXPECT_EQ(Model->Verify(HKEY_CURRENT_USER, Scratch.Path(), true), Case.bSame) << Case.What;
            if (Case.bSame)
            {
                auto Loaded = Registry.NewKey();
                ASSERT_TRUE(Loaded->Read(HKEY_CURRENT_USER, Scratch.Path(), 0)) << Case.What;
                EXPECT_EQ(Loaded->FindValue(L"Value")->GetString(), L"Path") << Case.What;
            }
        }
    }

    // The model tells "path" from "Path"; the registry does not. A purge deletes the stored "path"
    // and the write stores the modelled spelling.
    TEST_F(RegistryKeyTest, NamesAreCaseSensitiveInTheModel)
    {
        // Lowercase "path" and uppercase "SHELL" are stored. The registry treats these as the same
        // names as the model's "Path" and "shell".
        ASSERT_EQ(WriteRawString(HKEY_CURRENT_USER, Scratch.Path(), L"path", L"old"), ERROR_SUCCESS);
        ASSERT_EQ(WriteRawString(HKEY_CURRENT_USER, Scratch.Sub(L"SHELL"), L"", L"old"), ERROR_SUCCESS);
        auto Model = Registry.NewKey();
        Model->SetString(L"Path", L"new");
        Model->GetOrAddKey(L"shell").SetString(L"", L"open");
        EXPECT_FALSE(Model->Verify(HKEY_CURRENT_USER, Scratch.Path(), true));

        ASSERT_TRUE(Model->Write(HKEY_CURRENT_USER, Scratch.Path(), true));
        EXPECT_TRUE(Model->Verify(HKEY_CURRENT_USER, Scratch.Path(), true));
        // The stored spelling is now "Path", so the write removed the old name instead of
        // overwriting the value through it.
        EXPECT_EQ(RawValueNames(HKEY_CURRENT_USER, Scratch.Path()), (FNames{L"Path"}));
        EXPECT_EQ(RawKeyNames(HKEY_CURRENT_USER, Scratch.Path()), (FNames{L"shell"}));
    }

    TEST_F(RegistryKeyTest, VerifyFindsEveryKindOfDifference)
    {
        struct FCase
        {
            const char* What;
            std::function<void()> Change;
            bool bLoose;
        };
        // bLoose says whether loose verification still passes. Strays pass it, while changed or
        // missing entries fail both checks.
        const FCase Cases[] = {
            {"stray value", [&] { WriteRawString(HKEY_CURRENT_USER, Scratch.Sub(L"Child"), L"Stray", L"x"); }, true},
            {"stray key", [&] { WriteRawString(HKEY_CURRENT_USER, Scratch.Sub(L"EmptyKey\\Stray"), L"", L"x"); }, true},
            {"changed text", [&] { WriteRawString(HKEY_CURRENT_USER, Scratch.Sub(L"Child"), L"Path", L"C:\\other.exe"); }, false},
            {"changed type", [&] { WriteRawString(HKEY_CURRENT_USER, Scratch.Path(), L"Number", L"\x0304\x0102"); }, false},
            {"missing value", [&] { ::RegDeleteKeyValueW(HKEY_CURRENT_USER, Scratch.Path().c_str(), L"Empty"); }, false},
            {"missing key", [&] { ::RegDeleteTreeW(HKEY_CURRENT_USER, Scratch.Sub(L"Child\\Grandchild").c_str()); }, false},
        };
        auto Model = SampleModel();
        for (const FCase& Case : Cases)
        {
            // Every case starts from a freshly purged copy of the model, so only that case's
            // change is present.
            ASSERT_TRUE(Model->Write(HKEY_CURRENT_USER, Scratch.Path(), true));
            ASSERT_TRUE(Model->Verify(HKEY_CURRENT_USER, Scratch.Path(), true)) << Case.What;
            Case.Change();
            EXPECT_FALSE(Model->Verify(HKEY_CURRENT_USER, Scratch.Path(), true)) << Case.What;
            EXPECT_EQ(Model->Verify(HKEY_CURRENT_USER, Scratch.Path(), false), Case.bLoose) << Case.What;
        }
        // A key that does not exist fails even loose verification, since the model has entries to
        // find there.
        EXPECT_FALSE(Model->Verify(HKEY_CURRENT_USER, Scratch.Sub(L"Missing"), false));
    }

    TEST_F(RegistryKeyTest, KeyRefWithoutModelDeletesAndExpectsAbsence)
    {
        // The reference points at a path that does not exist yet.
        FWinRegistryKeyRef Ref = Registry.OpenKey(HKEY_CURRENT_USER, Scratch.Sub(L"Gone"));
        EXPECT_FALSE(Ref.Exists());
        // Setting a value in the reference's model and writing it creates the key.
        Ref.GetKey()->SetString(L"Path", L"x");
        ASSERT_TRUE(Ref.Write(true));
        EXPECT_TRUE(Ref.Exists());
        EXPECT_TRUE(Ref.Verify(true));

        // Without a model, the reference stands for a key that should be absent: Verify fails
        // while the key exists, Read fails, and Write deletes the key.
        Ref.SetKey(nullptr);
        EXPECT_FALSE(Ref.Verify(true)); // it is still there
        EXPECT_FALSE(Ref.Read());
        EXPECT_TRUE(Ref.Write(true));
        EXPECT_FALSE(Ref.Exists());
        EXPECT_TRUE(Ref.Verify(true));

        // A key with subkeys is not deleted without a model: the write says so.
        ASSERT_EQ(WriteRawString(HKEY_CURRENT_USER, Scratch.Sub(L"Gone\\Below"), L"", L"x"), ERROR_SUCCESS);
        // With a subkey present, the write returns false and the key remains.
        EXPECT_FALSE(Ref.Write(true));
        EXPECT_TRUE(Ref.Exists());
    }

    // ---- Paths the real registry cannot be made to take here ----

    class RegistryFailureTest : public RegistryKeyTest
    {
    protected:
        // Api is declared before Faulty and members are built in declaration order, so Api exists
        // before Faulty is constructed from it.
        FFaultyRegistryApi Api;
        FWinRegistry Faulty{Api};
        // Log lines written while the fixture exists are collected here.
        FLogCapture Log;

        void SetUp() override
        {
            RegistryKeyTest::SetUp();
            // The sample tree is written without the faulty API, so every failure test starts from
            // the same stored contents.
            ASSERT_TRUE(SampleModel()->Write(HKEY_CURRENT_USER, Scratch.Path(), false));
        }
    };

    TEST_F(RegistryFailureTest, ReadLogsWhatItCannotReadAndGoesOn)
    {
        Api.OnOpenKey = [](HKEY, const std::wstring& Name) -> LSTATUS {
            return Name == L"Child" ? ERROR_ACCESS_DENIED : FFaultyRegistryApi::Pass;
        };
        Api.OnQueryValue = [](HKEY, const std::wstring& Name) -> LSTATUS {
            return Name == L"Empty" ? ERROR_ACCESS_DENIED : FFaultyRegistryApi::Pass;
        };
        auto Loaded = Faulty.NewKey();
        // Read returns false but goes on, so EmptyKey and Number are still loaded.
        EXPECT_FALSE(Loaded->Read(HKEY_CURRENT_USER, Scratch.Path(), 0));
        // One log line per failure, in the order they happened.
        EXPECT_EQ(Log.Lines, (FNames{L"FWinRegistryKey::Read(HKEY): Failed to read key: Child",
                                     L"FWinRegistryKey::Read(HKEY): Failed to read value: Empty"}));
        EXPECT_NE(Loaded->FindKey(L"EmptyKey"), nullptr);
        ASSERT_TRUE(Loaded->HasValue(L"Number"));
        EXPECT_EQ(Loaded->FindValue(L"Number")->GetDWORD(), 0x01020304u);
    }

    TEST_F(RegistryFailureTest, FailedListingFailsReadPurgeAndStrictVerify)
    {
        // Failing at index 1 breaks the value listing partway through.
        Api.OnEnumValue = [](HKEY, DWORD Index) -> LSTATUS {
            return Index == 1 ? ERROR_ACCESS_DENIED : FFaultyRegistryApi::Pass;
        };
        auto Loaded = Faulty.NewKey();
        EXPECT_FALSE(Loaded->Read(HKEY_CURRENT_USER, Scratch.Path(), 0));
        ASSERT_FALSE(Log.Lines.empty());
        // Status 5 is ERROR_ACCESS_DENIED, the status the hook returned.
        EXPECT_EQ(Log.Lines.front(), L"FWinRegistryKey::Read(HKEY): Failed to list values, LSTATUS Result: 5");

        auto Model = Faulty.NewKey();
        Model->SetString(L"", L"Default text");
        // The purge needs the full listing, so the write fails.
        EXPECT_FALSE(Model->Write(HKEY_CURRENT_USER, Scratch.Path(), true));
        EXPECT_FALSE(Model->Verify(HKEY_CURRENT_USER, Scratch.Path(), true));
        // Loose verification does not need the listing. The default text still matches what SetUp
        // wrote, so it passes.
        EXPECT_TRUE(Model->Verify(HKEY_CURRENT_USER, Scratch.Path(), false));
    }

    TEST_F(RegistryFailureTest, WriteStopsAtTheFirstFailure)
    {
        struct FCase
        {
            const char* What;
            std::function<void()> Arm;
        };
        const FCase Cases[] = {
            {"value delete", [&] { Api.OnDeleteValue = [](HKEY, const std::wstring&) -> LSTATUS { return ERROR_ACCESS_DENIED; }; }},
            {"tree delete", [&] { Api.OnDeleteTree = [](HKEY, const std::wstring&) -> LSTATUS { return ERROR_ACCESS_DENIED; }; }},
            {"key create", [&] { Api.OnCreateKey = [](HKEY, const std::wstring& Name) -> LSTATUS {
                 return Name == L"Child" ? ERROR_ACCESS_DENIED : FFaultyRegistryApi::Pass; }; }},
            {"value write", [&] { Api.OnSetValue = [](HKEY, const std::wstring&) -> LSTATUS { return ERROR_ACCESS_DENIED; }; }},
        };
        for (const FCase& Case : Cases)
        {
            // Assigning a fresh object clears every hook, so only this case's failure is armed. It
            // is assigned in place, so the object Faulty was built with stays the same one.
            Api = FFaultyRegistryApi();
            auto Model = Faulty.NewKey();
            Model->GetOrAddKey(L"Child").SetString(L"Path", L"changed");
            // Zeta is not in SetUp's tree, so finding it missing afterwards shows the write
            // stopped before reaching it.
            Model->SetString(L"Zeta", L"new");
            Case.Arm();
            EXPECT_FALSE(Model->Write(HKEY_CURRENT_USER, Scratch.Path(), true)) << Case.What;
            // Nothing past the failure was written.
            EXPECT_TRUE(RawBytes(HKEY_CURRENT_USER, Scratch.Path(), L"Zeta").empty()) << Case.What;
        }
    }

    TEST_F(RegistryFailureTest, ValueThatChangesSizeBetweenReadsIsNotTaken)
    {
        // Counts the queries made for "Empty". The second one is where the value gets replaced.
        int Calls = 0;
        Api.OnQueryValue = [&](HKEY Key, const std::wstring& Name) -> LSTATUS {
            // Between the size query and the read, another process stores a longer text.
            if (Name == L"Empty" && ++Calls == 2)
            {
                ::RegSetValueExW(Key, L"Empty", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"longer"), 14);
            }
            return FFaultyRegistryApi::Pass;
        };
        HKEY Key = nullptr;
        // The key is opened with full access because the hook writes to the same handle.
        ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, Scratch.Path().c_str(), 0, KEY_ALL_ACCESS, &Key), ERROR_SUCCESS);
        FWinRegistryValue Value(Api);
        Value.SetString(L"kept");
        EXPECT_FALSE(Value.Read(Key, L"Empty"));
        // A failed read leaves the value's earlier contents in place.
        EXPECT_EQ(Value.GetString(), L"kept");
        ::RegCloseKey(Key);
    }
} // namespace
