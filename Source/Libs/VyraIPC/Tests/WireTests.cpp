// The field encoders and decoders on plain buffers, inside the library: layouts that must agree
// between classes, and decoding that must not trust a count from the wire.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "MessageVariant.h"

#include "CountingAllocator.h"

namespace
{
    using FBytes = std::vector<std::uint8_t>;

    // A sink for EncodeFrame that collects frames in memory. Put always appends and succeeds.
    // PatchLength writes over the first four bytes, where the frame's length field goes; the type
    // id takes the next eight bytes, and the body follows.
    struct FBufferSink
    {
        FBytes Bytes;
        EIPCError Error = EIPCError::OK;

        bool Put(const void* Data, std::uint64_t Size)
        {
            const auto* Begin = static_cast<const std::uint8_t*>(Data);
            Bytes.insert(Bytes.end(), Begin, Begin + Size);
            return true;
        }
        void Fail(EIPCError InError) { Error = InError; }
        bool PatchLength(std::uint32_t Length)
        {
            std::memcpy(Bytes.data(), &Length, sizeof Length);
            return true;
        }
    };

    // Get copies with no bounds check of its own. The only limit is the size passed to TWireReader
    // next to it.
    struct FBufferSource
    {
        const std::uint8_t* Data;
        bool Get(void* Destination, std::uint64_t Size)
        {
            std::memcpy(Destination, Data, static_cast<std::size_t>(Size));
            Data += Size;
            return true;
        }
    };

    // EXPECT_TRUE records a failed encode but still returns whatever bytes were put, so later
    // comparisons run and report too.
    template <typename TImpl>
    FBytes Encode(const TImpl& Body)
    {
        FBufferSink Sink;
        EXPECT_TRUE(VyraIPC::EncodeFrame(Sink, Body));
        return Sink.Bytes;
    }

    // Decodes a frame's payload (everything after the length field) the way a pump does.
    VyraIPC::EDecodeResult Decode(const FBytes& Payload, VyraIPC::FMessageVariant& Out, EIPCError& OutError)
    {
        FBufferSource Source{Payload.data()};
        VyraIPC::Wire::TWireReader<FBufferSource> Reader(Source, Payload.size());
        const VyraIPC::EDecodeResult Result = VyraIPC::DecodePayload(Reader, Out);
        // The error is read from the reader after decoding, because DecodePayload reports only
        // Decoded or Malformed.
        OutError = Reader.Error();
        return Result;
    }

    // Puts the lowest byte first (little-endian): 0x7FFFFFFF becomes FF FF FF 7F.
    void PutU32(FBytes& Out, std::uint32_t Value)
    {
        for (int Shift = 0; Shift < 32; Shift += 8)
        {
            Out.push_back(static_cast<std::uint8_t>(Value >> Shift));
        }
    }
    void PutU64(FBytes& Out, std::uint64_t Value)
    {
        for (int Shift = 0; Shift < 64; Shift += 8)
        {
            Out.push_back(static_cast<std::uint8_t>(Value >> Shift));
        }
    }

    // Body bytes only: a frame without its length and type id.
    FBytes BodyPart(const FBytes& Frame) { return FBytes(Frame.begin() + 12, Frame.end()); }
    // Reads bytes 4 to 11, which lie after the four-byte length field.
    std::uint64_t TypeIdOf(const FBytes& Frame)
    {
        std::uint64_t Id = 0;
        std::memcpy(&Id, Frame.data() + 4, 8);
        return Id;
    }
} // namespace

// Message classes whose fields have the same kinds in the same order must encode to the same body
// bytes and differ only in the type id.
TEST(Wire, ClassesThatShareALayoutShareTheirBytes)
{
    // One string: ids 2, 3, 5, 12, 15, 17, 18.
    FInstallHelperInitCompleteMsgImpl A;
    A.TaskId = "same";
    FEnumerateInstalledArtifactsRequestMsgImpl B;
    B.TaskId = "same";
    FCleanUpdatedArtifactsRequestMsgImpl C;
    C.TaskId = "same";
    FInstallTaskProgressRequestMsgImpl D;
    D.TaskId = "same";
    FInstallTaskStopMsgImpl E;
    E.TaskId = "same";
    FUserHelperRegistrationResponseMsgImpl F;
    F.OsUserId = "same";
    FClientApplicationRegistrationMsgImpl G;
    G.ClientAppToken = "same";
    const FBytes OneString[] = {Encode(A), Encode(B), Encode(C), Encode(D), Encode(E), Encode(F), Encode(G)};
    const std::uint64_t OneStringIds[] = {2, 3, 5, 12, 15, 17, 18};
    for (std::size_t Index = 0; Index < 7; ++Index)
    {
        // Every body is compared with the first one. The id is streamed into the failure message
        // to name which class differs.
        EXPECT_EQ(BodyPart(OneString[Index]), BodyPart(OneString[0])) << OneStringIds[Index];
        EXPECT_EQ(TypeIdOf(OneString[Index]), OneStringIds[Index]);
    }

    // Two strings: 7, 9, 16, 28.
    FAbandonArtifactRequestMsgImpl H;
    H.TaskId = "one";
    H.InstallationId = "two";
    FUninstallArtifactRequestMsgImpl I;
    I.TaskId = "one";
    I.InstallationId = "two";
    FUserHelperRegistrationMsgImpl J;
    J.OsUserId = "one";
    J.DedicatedIpcChannelName = "two";
    FCrashReportMsgImpl K;
    K.AppName = "one";
    K.CrashFolder = "two";
    // Different field names do not matter; only the two strings and their order reach the body.
    EXPECT_EQ(BodyPart(Encode(I)), BodyPart(Encode(H)));
    EXPECT_EQ(BodyPart(Encode(J)), BodyPart(Encode(H)));
    EXPECT_EQ(BodyPart(Encode(K)), BodyPart(Encode(H)));

    // Task responses with a result: 6, 8, 10; id-plus-flag results: 1, 24.
    FCleanUpdatedArtifactsResponseMsgImpl L;
    L.TaskId = "t";
    L.Success = true;
    L.ErrorCode = "e";
    FAbandonArtifactResponseMsgImpl M;
    M.TaskId = "t";
    M.Success = true;
    M.ErrorCode = "e";
    FUninstallArtifactResponseMsgImpl N;
    N.TaskId = "t";
    N.Success = true;
    N.ErrorCode = "e";
    EXPECT_EQ(BodyPart(Encode(M)), BodyPart(Encode(L)));
    EXPECT_EQ(BodyPart(Encode(N)), BodyPart(Encode(L)));
    FHelloResultMessageImpl O;
    O.Id = 77;
    O.Success = true;
    FCommandLineFwdResultMessageImpl P;
    P.Id = 77;
    P.Success = true;
    // Each of these has an id of 77 and a flag, so their bodies must match byte for byte.
    EXPECT_EQ(BodyPart(Encode(P)), BodyPart(Encode(O)));
}

TEST(Wire, ACountFromTheWireIsCheckedBeforeAnythingIsReserved)
{
    struct FCase
    {
        const char* What;
        FBytes Payload;
        EIPCError Expected;
    };
    // After type 0 and an Id of 1 comes a count of 0x7FFFFFFF, followed by only three bytes. The
    // count must be rejected before any buffer is sized from it.
    FBytes Narrow;
    PutU64(Narrow, 0);  // type 0, FHelloMessage
    PutU64(Narrow, 1);  // Id
    PutU32(Narrow, 0x7FFFFFFF);
    Narrow.insert(Narrow.end(), {'a', 'b', 'c'});
    // Here the count is 0xFFFFFFFF and the two bytes that follow are one wide unit at most.
    FBytes Wide;
    PutU64(Wide, 23); // FCommandLineFwdMessage
    PutU64(Wide, 1);
    PutU32(Wide, 0xFFFFFFFF);
    Wide.insert(Wide.end(), {'a', 0});
    // Three zero fields, then a count of 0xFFFFFFFF and nothing after it. The fault shows up as
    // ReadMemoryEmpty rather than ReadMemoryLow.
    FBytes Environment;
    PutU64(Environment, 21); // FAppLaunchRequestMsg
    PutU32(Environment, 0);
    PutU32(Environment, 0);
    PutU32(Environment, 0);
    PutU32(Environment, 0xFFFFFFFF);
    const FCase Cases[] = {
        {"narrow", Narrow, EIPCError::ReadMemoryLow},
        {"wide", Wide, EIPCError::ReadMemoryLow},
        {"environment, nothing after the count", Environment, EIPCError::ReadMemoryEmpty},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.What);
        VyraIPC::FMessageVariant Out;
        const std::size_t Before = VyraTest::AllocationCount();
        EIPCError Error = EIPCError::OK;
        EXPECT_EQ(Decode(Case.Payload, Out, Error), VyraIPC::EDecodeResult::Malformed);
        // The allocation count must not change, which also covers Out: a count that is rejected
        // allocates nothing at all.
        EXPECT_EQ(VyraTest::AllocationCount(), Before);
        EXPECT_EQ(Error, Case.Expected);
    }
}

TEST(Wire, AnEnvironmentListReservesNoMoreThanTheFrameCanHold)
{
    // Two real pairs behind a count of four billion: the decoder reads both, then fails on the third.
    FBytes Payload;
    PutU64(Payload, 21);
    PutU32(Payload, 0);
    PutU32(Payload, 0);
    PutU32(Payload, 0);
    PutU32(Payload, 0xFFFFFFFF);
    // Each pair takes 10 bytes: a length of 2, 'N' and a zero, then a zero u32. Two pairs give 20
    // bytes after the count.
    for (int Pair = 0; Pair < 2; ++Pair)
    {
        PutU32(Payload, 2);
        Payload.insert(Payload.end(), {'N', 0});
        PutU32(Payload, 0);
    }
    VyraIPC::FMessageVariant Out;
    EIPCError Error = EIPCError::OK;
    EXPECT_EQ(Decode(Payload, Out, Error), VyraIPC::EDecodeResult::Malformed);
    EXPECT_EQ(Error, EIPCError::ReadMemoryEmpty);
    // Out keeps the request as far as it was decoded, even though the result is Malformed.
    const auto& Request = std::get<FAppLaunchRequestMsgImpl>(Out);
    EXPECT_EQ(Request.Environment.size(), 2u);
    EXPECT_EQ(Request.Environment.capacity(), 2u) << "reserved for what 20 bytes can hold, and never grown";
}

TEST(Wire, DecodingStopsAtTheLastFieldAndLeavesExtraBytesUnread)
{
    FBytes Payload;
    PutU64(Payload, 26); // FServiceInitializationCompleteMsg
    // Read as a signed 32-bit value, 0xFFFFFFF9 is -7 in two's complement.
    PutU32(Payload, 0xFFFFFFF9u); // -7
    Payload.insert(Payload.end(), {9, 9, 9});
    FBufferSource Source{Payload.data()};
    VyraIPC::Wire::TWireReader<FBufferSource> Reader(Source, Payload.size());
    VyraIPC::FMessageVariant Out;
    ASSERT_EQ(VyraIPC::DecodePayload(Reader, Out), VyraIPC::EDecodeResult::Decoded);
    EXPECT_EQ(std::get<FServiceInitializationCompleteMsgImpl>(Out).InitCompleteCode, -7);
    // The three trailing 9s are not an error: decoding ends at the last field with Decoded, and
    // Left reports the bytes it did not read.
    EXPECT_EQ(Reader.Left(), 3u);
}
