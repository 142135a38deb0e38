// The ring path inside the library, with every allocation of this program counted: writing a frame
// allocates nothing, and a pump allocates only the message it hands to the handler.

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "VyraIPC/VyraIPC.h"

#include "CountingAllocator.h"

namespace
{
    // Counts deliveries without keeping anything (a copy would allocate).
    struct FCounting : IMessageHandler
    {
        int Hellos = 0;
        int Toggles = 0;
        std::size_t NameLength = 0;
        void OnMessageReceived(const FHelloMessage& Message) override
        {
            ++Hellos;
            NameLength = std::char_traits<char>::length(Message.GetName());
        }
        void OnMessageReceived(const FDevModeToggleMsg&) override { ++Toggles; }
        using IMessageHandler::OnMessageReceived;
    };

    std::string UniqueName()
    {
        return "VyraIPCInternal_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(GetTickCount64());
    }
} // namespace

TEST(ProtocolRingPath, WritesAllocateNothingAndPumpsOnlyTheMessage)
{
    FVyraIPCLogging::SetLoggingFunction(nullptr);
    FCounting Seen;
    FMessageProtocolV1 Creator(nullptr);
    FMessageProtocolV1 Opener(&Seen);
    const std::string Name = UniqueName();
    EIPCError Error = EIPCError::Unknown;
    ASSERT_TRUE(Creator.Create(Name.c_str(), 64 * 1024, 4096, nullptr, Error));
    ASSERT_TRUE(Opener.Open(Name.c_str(), Error));

    FHelloMessage Hello;
    Hello.SetId(1);
    const std::string LongName(300, 'n');
    Hello.SetName(LongName.c_str());
    FDevModeToggleMsg Toggle;
    Toggle.SetEnabled(true);

    std::size_t Before = VyraTest::AllocationCount();
    ASSERT_TRUE(Creator.WriteMessage(Hello, Error));
    ASSERT_TRUE(Creator.WriteMessage(Toggle, Error));
    ASSERT_TRUE(Creator.WriteMessage(FAppLaunchRequestMsg(), Error));
    // The temporary FAppLaunchRequestMsg above allocated its own body; nothing else may.
    EXPECT_EQ(VyraTest::AllocationCount() - Before, 1u);

    Before = VyraTest::AllocationCount();
    ASSERT_TRUE(Opener.PumpSingleMessage(Error)) << LexToString(Error);
    EXPECT_EQ(Seen.NameLength, 300u);
    EXPECT_EQ(VyraTest::AllocationCount() - Before, 2u) << "the body and its one string";

    Before = VyraTest::AllocationCount();
    ASSERT_TRUE(Opener.PumpSingleMessage(Error)) << LexToString(Error);
    EXPECT_EQ(Seen.Toggles, 1);
    EXPECT_EQ(VyraTest::AllocationCount() - Before, 1u) << "the body only";

    // Nothing waiting: a pump allocates nothing at all.
    ASSERT_TRUE(Opener.PumpSingleMessage(Error));
    Before = VyraTest::AllocationCount();
    EXPECT_FALSE(Opener.PumpSingleMessage(Error));
    EXPECT_EQ(Error, EIPCError::ReadMemoryEmpty);
    EXPECT_EQ(VyraTest::AllocationCount(), Before);
}

// Out of memory anywhere (the protocol's state, the ring names, a log line, a decoded message) is a
// false result with Unknown: no exception leaves the library, and a failed Create or Open holds
// nothing of the channel.
TEST(ProtocolRingPath, AnAllocationFailureIsReportedAsUnknownAndNeverThrown)
{
    static int Lines = 0;
    FVyraIPCLogging::SetLoggingFunction([](const wchar_t*) { ++Lines; });
    const std::string Name = UniqueName() + "_oom";
    FCounting Seen;
    auto Attempt = [](auto&& Call, EIPCError& Error) -> bool
    {
        bool bResult = false;
        Error = EIPCError::OK;
        EXPECT_NO_THROW(bResult = Call());
        VyraTest::FailAllocationsAfter(-1);
        if (!bResult)
        {
            EXPECT_EQ(Error, EIPCError::Unknown);
        }
        return bResult;
    };

    // Each allocation of the constructor and of Create fails in turn, until Create gets through.
    EIPCError Error = EIPCError::OK;
    int Failures = 0;
    for (long Allowed = 0;; ++Allowed)
    {
        VyraTest::FailAllocationsAfter(Allowed);
        FMessageProtocolV1 Creator(nullptr);
        if (Attempt([&] { return Creator.Create(Name.c_str(), 4096, 4096, nullptr, Error); }, Error))
        {
            break;
        }
        ++Failures;
    }
    EXPECT_GE(Failures, 3) << "the state and the two ring names allocate";

    FMessageProtocolV1 Creator(nullptr);
    ASSERT_TRUE(Creator.Create(Name.c_str(), 4096, 4096, nullptr, Error)) << "nothing of a failed Create stays held";
    FMessageProtocolV1 Opener(&Seen);
    for (long Allowed = 0;; ++Allowed)
    {
        VyraTest::FailAllocationsAfter(Allowed);
        if (Attempt([&] { return Opener.Open(Name.c_str(), Error); }, Error))
        {
            break;
        }
    }

    // Decoding and handing over a message allocate; a failure there is reported, never thrown.
    FHelloMessage Hello;
    Hello.SetName(std::string(100, 'n').c_str());
    for (long Allowed = 0; Allowed < 4; ++Allowed)
    {
        ASSERT_TRUE(Creator.WriteMessage(Hello, Error));
        VyraTest::FailAllocationsAfter(Allowed);
        Attempt([&] { return Opener.PumpAllMessages(Error); }, Error);
        while (Opener.PumpAllMessages(Error))
        {
        }
        EXPECT_EQ(Error, EIPCError::ReadMemoryEmpty);
    }
    EXPECT_GE(Seen.Hellos, 1);
    EXPECT_GT(Lines, 0);
    FVyraIPCLogging::SetLoggingFunction(nullptr);
}
