// Through the DLL, as a client sees the permission set and the SID helper.
#include <gtest/gtest.h>

#include <windows.h>

#include <sddl.h>

#include <cstring>
#include <string>
#include <vector>

#include "VyraIPC/IPCPermissions.h"

#include "ChannelTestSupport.h"

namespace
{
    // Reads the current process's user SID as SDDL text straight from the token, independently of
    // the library. It returns an empty string if the token cannot be opened, if the fixed 512-byte
    // buffer is too small, or if conversion fails, and the test asserts against that empty result.
    std::string TokenUserSid()
    {
        HANDLE Token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &Token))
        {
            return {};
        }
        std::vector<unsigned char> Buffer(512);
        DWORD Size = 0;
        std::string Result;
        char* Text = nullptr;
        if (::GetTokenInformation(Token, TokenUser, Buffer.data(), static_cast<DWORD>(Buffer.size()), &Size) &&
            ::ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(Buffer.data())->User.Sid, &Text))
        {
            // The text is copied into the std::string before LocalFree releases the buffer that
            // ConvertSidToStringSidA allocated.
            Result = Text;
            ::LocalFree(Text);
        }
        ::CloseHandle(Token);
        return Result;
    }
} // namespace

TEST(PermissionsApi, UserStringIdNeedsRoomForTheTerminatingZero)
{
    const std::string Expected = TokenUserSid();
    ASSERT_FALSE(Expected.empty());
    // Length counts the characters without the terminator, so a size of exactly Length must fail:
    // a 46-character SID offered 46 bytes leaves no byte for the zero.
    const unsigned int Length = static_cast<unsigned int>(Expected.size());

    // Buffers one byte longer than offered, so a write past the given size would show.
    std::vector<char> Exact(Length + 1, '#');
    EXPECT_FALSE(SecurityHelpers::GetCurrentProcessUserStringId(Exact.data(), Length));
    // The whole buffer, the spare byte included, must still be '#', so a refused call writes
    // nothing at all.
    EXPECT_EQ(std::string(Exact.begin(), Exact.end()), std::string(Length + 1, '#'));

    std::vector<char> Room(Length + 2, '#');
    // With Length + 1 bytes the text and its zero fit exactly, and the byte after them must stay
    // '#'.
    ASSERT_TRUE(SecurityHelpers::GetCurrentProcessUserStringId(Room.data(), Length + 1));
    EXPECT_EQ(std::string(Room.data()), Expected);
    EXPECT_EQ(Room[Length], '\0');
    EXPECT_EQ(Room[Length + 1], '#');
    EXPECT_EQ(Expected.compare(0, 6, "S-1-5-"), 0);

    char Untouched = '#';
    // A zero size with a valid pointer is refused without touching the byte, and a null buffer is
    // refused even with ample room.
    EXPECT_FALSE(SecurityHelpers::GetCurrentProcessUserStringId(&Untouched, 0));
    EXPECT_EQ(Untouched, '#');
    EXPECT_FALSE(SecurityHelpers::GetCurrentProcessUserStringId(nullptr, 256));
}

TEST(PermissionsApi, TextThatIsNoSidIsRefusedAndLogged)
{
    // Free text, an empty string, a bare prefix, a valid SID with trailing text, and null; every
    // one must be refused.
    const char* const Texts[] = {"not a sid", "", "S-1-", "S-1-5-18 trailing", nullptr};
    for (const char* Text : Texts)
    {
        SCOPED_TRACE(Text ? Text : "(null)");
        // A new capture per input, so the counts below belong to this input only.
        ChannelTest::FLogCapture Log;
        FIPCPermissions Permissions;
        EXPECT_FALSE(Permissions.AddUserByStringId(Text));
        // Exactly one entry tagged 216 from the conversion and one tagged 70 from the add step are
        // expected.
        const std::vector<std::wstring> Convert = Log.WithNumber(216);
        const std::vector<std::wstring> Add = Log.WithNumber(70);
        ASSERT_EQ(Convert.size(), 1u);
        ASSERT_EQ(Add.size(), 1u);
        const std::wstring ConvertPrefix = L"Line:216 FWindowsSecurityAttributes ConvertStringSidToSidA ErrorCode: ";
        const std::wstring AddPrefix = L"Line:70 FWindowsSecurityAttributes AllocateAndGetUserSidFromStringSid ErrorCode: ";
        ASSERT_EQ(Convert[0].compare(0, ConvertPrefix.size(), ConvertPrefix), 0) << Convert[0];
        ASSERT_EQ(Add[0].compare(0, AddPrefix.size(), AddPrefix), 0) << Add[0];
        // Both lines carry the same, nonzero code.
        const std::wstring Code = Convert[0].substr(ConvertPrefix.size());
        EXPECT_EQ(Add[0].substr(AddPrefix.size()), Code);
        EXPECT_NE(Code, L"0");
        // Two lines in total means that nothing else was logged for this input.
        EXPECT_EQ(ChannelTest::Lines().size(), 2u);
    }
}

TEST(PermissionsApi, EveryKindOfAccountCanBeAddedSilently)
{
    ChannelTest::FLogCapture Log;
    FIPCPermissions Permissions;
    EXPECT_TRUE(Permissions.AddCurrentProcessUser());
    EXPECT_TRUE(Permissions.AddSystemUser());
    EXPECT_TRUE(Permissions.AddBuiltInUsersGroup());
    EXPECT_TRUE(Permissions.AddUserByStringId("S-1-5-21-1-2-3-1001"));
    // Success on all four kinds, including a syntactically valid SID given as text, must produce
    // no log line.
    EXPECT_TRUE(ChannelTest::Lines().empty());
}
