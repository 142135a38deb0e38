/*
 * Checks the EIPCError name conversions. Each value from 0 to 18 must map to its name and back.
 * Names must parse with or without the "EIPCError::" prefix and in any letter case. Values past 18
 * must print as Unknown, and malformed text must fail while storing Unknown. A static_assert pins
 * the enum at 32 bits.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "VyraIPC/IPCError.h"

namespace
{
    // Pairs a raw 32-bit value with the exact text LexToString must give for it.
    struct FNamedValue
    {
        std::uint32_t Value;
        const char* Name;
    };

    // Values 0 through 18 in order. ValuesPastTheLastNameAreUnknown relies on 18 being the last
    // named value.
    constexpr FNamedValue GNames[] = {
        {0, "OK"},
        {1, "ArgumentError"},
        {2, "AccessDenied"},
        {3, "BufferTooSmall"},
        {4, "NameTooLong"},
        {5, "NameInvalid"},
        {6, "MutexCollision"},
        {7, "MutexNotFound"},
        {8, "MemoryNotInitialized"},
        {9, "SignatureMismatch"},
        {10, "WriteMemoryFull"},
        {11, "WriteBufferTooLong"},
        {12, "WriteSeekFailed"},
        {13, "ReadMemoryEmpty"},
        {14, "ReadMemoryLow"},
        {15, "ReadBufferTooLong"},
        {16, "ReadSeekFailed"},
        {17, "ServerClosed"},
        {18, "Unknown"},
    };

    // ASCII-only lowercasing that does not depend on the locale, so "EIPCError::AccessDenied"
    // becomes "eipcerror::accessdenied".
    std::string Lower(std::string Text)
    {
        for (char& C : Text)
        {
            if (C >= 'A' && C <= 'Z')
            {
                C = static_cast<char>(C - 'A' + 'a');
            }
        }
        return Text;
    }
} // namespace

TEST(EIPCError, EveryValueHasItsNameAndBack)
{
    for (const FNamedValue& Entry : GNames)
    {
        SCOPED_TRACE(Entry.Name);
        EXPECT_STREQ(LexToString(static_cast<EIPCError>(Entry.Value)), Entry.Name);

        EIPCError Parsed = EIPCError::OK;
        EXPECT_TRUE(LexFromString(Entry.Name, Parsed));
        EXPECT_EQ(static_cast<std::uint32_t>(Parsed), Entry.Value);

        // The qualified form, for example "EIPCError::OK", must parse to the same value as the
        // bare name.
        const std::string Prefixed = "EIPCError::" + std::string(Entry.Name);
        Parsed = EIPCError::OK;
        EXPECT_TRUE(LexFromString(Prefixed.c_str(), Parsed));
        EXPECT_EQ(static_cast<std::uint32_t>(Parsed), Entry.Value);

        // Lowercasing the whole prefixed text checks that both the prefix and the name match
        // without regard to case.
        const std::string Lowered = Lower(Prefixed);
        Parsed = EIPCError::OK;
        EXPECT_TRUE(LexFromString(Lowered.c_str(), Parsed));
        EXPECT_EQ(static_cast<std::uint32_t>(Parsed), Entry.Value);
    }
}

TEST(EIPCError, ValuesPastTheLastNameAreUnknown)
{
    // 19 is one past the last name. The others reach the top of the signed and unsigned 32-bit
    // ranges, so no value wraps back onto a name.
    for (const std::uint32_t Value : {19u, 20u, 255u, 0x7fffffffu, 0xffffffffu})
    {
        EXPECT_STREQ(LexToString(static_cast<EIPCError>(Value)), "Unknown") << Value;
    }
}

TEST(EIPCError, LexFromStringCases)
{
    struct FCase
    {
        const char* Text;
        bool bExpected;
        EIPCError Expected;
    };
    const FCase Cases[] = {
        {"eipcerror::accessdenied", true, EIPCError::AccessDenied},
        {"EIPCERROR::SERVERCLOSED", true, EIPCError::ServerClosed},
        {"OK", true, EIPCError::OK},
        {"ok", true, EIPCError::OK},
        {"Unknown", true, EIPCError::Unknown},
        {"EIPCError::Unknown", true, EIPCError::Unknown},
        // Not names: a stored Unknown and false.
        {"", false, EIPCError::Unknown},
        {"EIPCError::", false, EIPCError::Unknown},
        {"EIPCError:AccessDenied", false, EIPCError::Unknown},
        {"AccessDeniedX", false, EIPCError::Unknown},
        {"Access", false, EIPCError::Unknown},
        {" OK", false, EIPCError::Unknown},
        {"EIPCError::EIPCError::OK", false, EIPCError::Unknown},
        {"EIPCErrorOK", false, EIPCError::Unknown},
        {"2", false, EIPCError::Unknown},
        {nullptr, false, EIPCError::Unknown},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Text ? Case.Text : "(null)");
        // Starts from a value no case expects. Even on failure, LexFromString must write Unknown
        // over it, which proves the result is always stored.
        EIPCError Parsed = EIPCError::MemoryNotInitialized;
        EXPECT_EQ(LexFromString(Case.Text, Parsed), Case.bExpected);
        EXPECT_EQ(Parsed, Case.Expected);
    }
}

static_assert(sizeof(EIPCError) == 4, "EIPCError crosses processes as 32 bits");
