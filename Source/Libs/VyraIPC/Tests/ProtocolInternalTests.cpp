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
