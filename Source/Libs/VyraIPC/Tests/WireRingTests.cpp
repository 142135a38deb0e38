// The bytes on the ring, checked and forged through the OS against the documented layout: the ring
// header, the frame (uint32 L, uint64 type id, body) and the field encodings. Expected bytes are
// built by hand here, never with the library's encoder.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ProtocolTestSupport.h"

using namespace ProtocolTest;

namespace
{
    // Writes one message and stops this helper, not the whole test (a gtest fatal assertion
    // returns only from the function it is in), unless the call succeeds and the reported error is
    // OK. Error starts as Unknown, so a write that returns true without setting it still fails the
    // second check.
    void WriteOk(FMessageProtocolV1& Protocol, const auto& Message)
    {
        EIPCError Error = EIPCError::Unknown;
        ASSERT_TRUE(Protocol.WriteMessage(Message, Error)) << LexToString(Error);
        ASSERT_EQ(Error, EIPCError::OK);
    }

    // Builds the Hello message used throughout. The frame that writing it produces is what
    // HelloFrame builds by hand, byte for byte.
    FHelloMessage Hello(unsigned long long Id, const std::string& Name)
    {
        FHelloMessage Message;
        Message.SetId(Id);
        Message.SetName(Name.c_str());
        return Message;
    }

    // Body is the u64 id, then the name as a u32 byte count and its bytes, wrapped as type id 0.
    // For Id 5 and "x" that is 8 + 4 + 1 = 13 body bytes, so L = 8 + 13 = 21 and the frame is 25
    // bytes. This matches the second case of FramesMatchTheLayoutByteForByte.
    FBytes HelloFrame(std::uint64_t Id, const char* Name)
    {
        FBytes Body;
        PutU64(Body, Id);
        PutStr(Body, Name);
        return Frame(0, Body);
    }
} // namespace

TEST(WireRing, CreateWritesTheHeaderAndTheSizesGiveTheCapacities)
{
    // Creator writes into "_1" and Opener into "_2", as the write loop below shows. The other
    // tests therefore pump Opener to read "_1" and Creator to read "_2".
    FPair Pair(4096, 8192);
    FRawRing Out(Pair.Name + "_1");
    FRawRing In(Pair.Name + "_2");
    ASSERT_TRUE(Out.IsOpen() && In.IsOpen());

    // The header is four magic characters, a zero u32, 36 as a u32, then three u64s: the total
    // size 4096 and two zeros. The header is 4 + 4 + 4 + 3 × 8 = 36 bytes, which is why each
    // capacity below is its size minus 36.
    FBytes Expected = {'T', 'a', 'n', 'd', 0, 0, 0, 0, 36, 0, 0, 0};
    PutU64(Expected, 4096);
    PutU64(Expected, 0);
    PutU64(Expected, 0);
    EXPECT_EQ(Out.Header(), Expected);
    // Only the second ring's total size is checked here. Its capacity, 8192 - 36 = 8156, is
    // exercised by the write loop.
    EXPECT_EQ(In.TotalSize(), 8192u);

    // Capacity C holds at most C - 1 bytes. A Hello frame is 24 bytes plus its name.
    struct FCase
    {
        FMessageProtocolV1* Writer;
        std::size_t Capacity;
    };
    // Each writer refuses a frame of exactly C bytes and accepts one of C - 1. With C = 4060, a
    // name of 4036 characters gives 24 + 4036 = 4060 bytes, one too many. A name of 4035 gives
    // 4059 bytes, which fits.
    for (const FCase& Case : {FCase{&Pair.Creator, 4060}, FCase{&Pair.Opener, 8156}})
    {
        SCOPED_TRACE(Case.Capacity);
        // Error starts at OK, so the WriteMemoryFull check proves the failing write set it.
        EIPCError Error = EIPCError::OK;
        EXPECT_FALSE(Case.Writer->WriteMessage(Hello(1, std::string(Case.Capacity - 24, 'a')), Error));
        EXPECT_EQ(Error, EIPCError::WriteMemoryFull);
        EXPECT_TRUE(Case.Writer->WriteMessage(Hello(1, std::string(Case.Capacity - 25, 'a')), Error));
    }
    // Each ring holds one C - 1 byte frame: 4060 - 1 and 8156 - 1. The refused writes moved
    // neither write position.
    EXPECT_EQ(Out.WritePos(), 4059u);
    EXPECT_EQ(In.WritePos(), 8155u);
}

// Each case writes one message through Creator into a fresh pair and compares the raw ring bytes
// with a hand-built frame. The frame is a u32 L counting the 8-byte type id plus the body, then
// the type id as u64, then the body, all little-endian.
TEST(WireRing, FramesMatchTheLayoutByteForByte)
{
    struct FCase
    {
        const char* What;
        std::function<void(FMessageProtocolV1&)> Write;
        FBytes Expected;
    };

    // Body for type id 21: the task id as a narrow string, the exe path and empty args as wide
    // strings, a u32 entry count of 2, then each name/value pair as two wide strings. Both "A"
    // entries are kept in the order they were added.
    FBytes LaunchRequest;
    PutStr(LaunchRequest, "t");
    PutWStr(LaunchRequest, L"p");
    PutWStr(LaunchRequest, L"");
    PutU32(LaunchRequest, 2);
    PutWStr(LaunchRequest, L"A");
    PutWStr(LaunchRequest, L"1");
    PutWStr(LaunchRequest, L"A");
    PutWStr(LaunchRequest, L"2");

    // Default progress-response body: three empty narrow strings (a zero count each), the
    // completion float, then seven zero u64 counters. The float is the only default that is not
    // zero.
    FBytes Progress;
    PutU32(Progress, 0);
    PutU32(Progress, 0);
    PutU32(Progress, 0);
    Progress.insert(Progress.end(), {0x00, 0x00, 0x80, 0xBF}); // -1.0f
    for (int Index = 0; Index < 7; ++Index)
    {
        PutU64(Progress, 0);
    }

    // Worked lengths. An empty body gives L = 8 and a 12-byte frame. Hello "x" gives L = 8 + 8 + 4
    // + 1 = 21. The wide L"aé€" is three UTF-16 code units, so its count is 6 bytes and L = 8 + 8
    // + 4 + 6 = 26. The i32 -2 is FE FF FF FF, and the u32 0x01020304 is stored as 04 03 02 01.
    const FCase Cases[] = {
        {"empty body, 12-byte frame",
         [](FMessageProtocolV1& P) { WriteOk(P, FServiceInitializationCompleteResponseMsg()); },
         {8, 0, 0, 0, 25, 0, 0, 0, 0, 0, 0, 0}},
        {"Hello Id 5 Name x",
         [](FMessageProtocolV1& P) { WriteOk(P, Hello(5, "x")); },
         {21, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 'x'}},
        {"Hello Id 1, empty Name: 12-byte body",
         [](FMessageProtocolV1& P) { WriteOk(P, Hello(1, "")); },
         {20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"DevModeToggle: 1-byte body",
         [](FMessageProtocolV1& P)
         {
             // The only field is a bool, written as the single byte 1, so L = 8 + 1 = 9.
             FDevModeToggleMsg Message;
             Message.SetEnabled(true);
             WriteOk(P, Message);
         },
         {9, 0, 0, 0, 27, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"CommandLineFwd: 3 code units are 6 bytes",
         [](FMessageProtocolV1& P)
         {
             FCommandLineFwdMessage Message;
             // This id is chosen so its little-endian bytes read 8 down to 1 in the expected
             // frame, showing the byte order at a glance.
             Message.SetId(0x0102030405060708ull);
             Message.SetCommand(L"a\u00E9\u20AC");
             WriteOk(P, Message);
         },
         {26, 0, 0, 0, 23, 0, 0, 0, 0, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1, 6, 0, 0, 0, 'a', 0, 0xE9, 0, 0xAC, 0x20}},
        {"ClientApplicationRegistrationResponse: i32 two's complement",
         [](FMessageProtocolV1& P)
         {
             // The body is the token as count 1 plus 'k', then the 4-byte i32 code, so L = 8 + 5 +
             // 4 = 17.
             FClientApplicationRegistrationResponseMsg Message;
             Message.SetClientAppToken("k");
             Message.SetInitializationCompleteCode(-2);
             WriteOk(P, Message);
         },
         {17, 0, 0, 0, 19, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 'k', 0xFE, 0xFF, 0xFF, 0xFF}},
        {"AppLaunchResponse: u32 fields",
         [](FMessageProtocolV1& P)
         {
             // The task id is left empty, so the body starts with a zero count before the two
             // u32s. That gives L = 8 + 4 + 4 + 4 = 20.
             FAppLaunchResponseMsg Message;
             Message.SetStatus(0x01020304u);
             Message.SetProcessId(0xA0B0C0D0u);
             WriteOk(P, Message);
         },
         {20, 0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 3, 2, 1, 0xD0, 0xC0, 0xB0, 0xA0}},
        {"AppLaunchRequest: env list, duplicates kept in order",
         [](FMessageProtocolV1& P)
         {
             // Adding the same name twice does not replace the first entry. Both are encoded, in
             // insertion order, under a count of 2.
             FAppLaunchRequestMsg Message;
             Message.SetTaskId("t");
             Message.SetExePath(L"p");
             Message.AddEnvironmentVariable(L"A", L"1");
             Message.AddEnvironmentVariable(L"A", L"2");
             WriteOk(P, Message);
         },
         Frame(21, LaunchRequest)},
        {"InstallTaskProgressResponse defaults: f32 -1.0",
         [](FMessageProtocolV1& P) { WriteOk(P, FInstallTaskProgressResponseMsg()); },
         Frame(13, Progress)},
    };

    // Each case gets its own pair, so no frame follows another's. Nothing reads the ring, so the
    // read position stays 0 and the write position equals the frame length.
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.What);
        FPair Pair;
        FRawRing Out(Pair.Name + "_1");
        ASSERT_TRUE(Out.IsOpen());
        Case.Write(Pair.Creator);
        EXPECT_EQ(Out.Contents(), Case.Expected);
        EXPECT_EQ(Out.ReadPos(), 0u);
        EXPECT_EQ(Out.WritePos(), Case.Expected.size());
    }
}

TEST(WireRing, FramesWrapAtAnyByteIncludingTheLengthField)
{
    FPair Pair;
    FRawRing Out(Pair.Name + "_1");
    ASSERT_TRUE(Out.IsOpen());
    // Capacity is the usable byte count after the header. The impossible-length test asserts it is
    // 4060 for a default pair.
    const std::uint64_t C = Out.Capacity();
    // The frame is 4 + 8 + 8 + 4 + 4 = 28 bytes, so Before runs from 1 to 28. Values 1 to 4 split
    // the length field itself, and 28 puts the whole frame just before the end.
    const FBytes Expected = HelloFrame(0x1122334455667788ull, "wrap");
    for (std::uint64_t Before = 1; Before <= Expected.size(); ++Before)
    {
        SCOPED_TRACE(Before);
        Out.EmptyAt(C - Before); // the frame crosses the end after this many bytes
        WriteOk(Pair.Creator, Hello(0x1122334455667788ull, "wrap"));
        // Contents reads from the read position to the write position across the end of the ring.
        // It equals the flat frame only if the wrapped write kept every byte in order.
        EXPECT_EQ(Out.Contents(), Expected);

        // Cleared each round, so index 0 below is always this round's message.
        Pair.OpenerSeen.Of<FHelloMessage>().clear();
        EIPCError Error = EIPCError::Unknown;
        ASSERT_TRUE(Pair.Opener.PumpSingleMessage(Error)) << LexToString(Error);
        ASSERT_EQ(Pair.OpenerSeen.Of<FHelloMessage>().size(), 1u);
        EXPECT_EQ(Pair.OpenerSeen.Of<FHelloMessage>()[0].GetId(), 0x1122334455667788ull);
        EXPECT_STREQ(Pair.OpenerSeen.Of<FHelloMessage>()[0].GetName(), "wrap");
        // The read position catches up with the write position, so the pump consumed the wrapped
        // tail too.
        EXPECT_EQ(Out.ReadPos(), Out.WritePos());
    }
}

TEST(WireRing, HandBuiltFramesAreDecoded)
{
    FPair Pair;
    // Frames are appended straight into "_1", bypassing the encoder, and Opener decodes them all
    // in one PumpAllMessages call.
    FRawRing Ring(Pair.Name + "_1");
    ASSERT_TRUE(Ring.IsOpen());

    Ring.Append(HelloFrame(5, "x"));

    // Type id 1 body: the u64 id 9, then the bool byte.
    FBytes Result;
    PutU64(Result, 9);
    Result.push_back(2); // any nonzero byte is true
    Ring.Append(Frame(1, Result));

    // An odd wide byte count is read whole and its last byte dropped; the next field still lines up.
    FBytes Enumerate;
    // Type id 4 body in field order: task id, installation index 3, installation count 4, three
    // narrow strings, the wide install directory, then the binary version. The directory's 7 bytes
    // give the code units a, b, c and a lone 'Z' that is discarded. So it reads L"abc", and "v1"
    // still begins right after the 7 bytes.
    PutStr(Enumerate, "task");
    PutU32(Enumerate, 3);
    PutU32(Enumerate, 4);
    PutStr(Enumerate, "ns");
    PutStr(Enumerate, "item");
    PutStr(Enumerate, "art");
    PutU32(Enumerate, 7);
    Enumerate.insert(Enumerate.end(), {'a', 0, 'b', 0, 'c', 0, 'Z'});
    PutStr(Enumerate, "v1");
    Ring.Append(Frame(4, Enumerate));

    // Type id 23 with id 3 and a wide command whose byte count is 1. One byte is less than a code
    // unit, so the command decodes empty, as checked below.
    FBytes OneByteCommand;
    PutU64(OneByteCommand, 3);
    PutU32(OneByteCommand, 1);
    OneByteCommand.push_back('q');
    Ring.Append(Frame(23, OneByteCommand));

    // Extra bytes after the last field are skipped with the frame.
    Ring.Append(Frame(27, {1, 0xDE, 0xAD, 0xBE, 0xEF}));
    // This frame is delivered after the padded one. That shows the padding was skipped by L rather
    // than read as the start of a new frame.
    Ring.Append(HelloFrame(6, "after"));

    EIPCError Error = EIPCError::Unknown;
    // All six frames come out of one call, and Error ends as OK once the ring is drained.
    EXPECT_TRUE(Pair.Opener.PumpAllMessages(Error)) << LexToString(Error);
    EXPECT_EQ(Error, EIPCError::OK);
    FRecorder& Seen = Pair.OpenerSeen;
    // Order records the type ids in delivery order, so Hello appears both first and last.
    EXPECT_EQ(Seen.Order, (std::vector<std::uint64_t>{0, 1, 4, 23, 27, 0}));
    ASSERT_EQ(Seen.Of<FHelloMessage>().size(), 2u);
    EXPECT_EQ(Seen.Of<FHelloMessage>()[0].GetId(), 5u);
    EXPECT_STREQ(Seen.Of<FHelloMessage>()[0].GetName(), "x");
    EXPECT_STREQ(Seen.Of<FHelloMessage>()[1].GetName(), "after");
    ASSERT_EQ(Seen.Of<FHelloResultMessage>().size(), 1u);
    EXPECT_EQ(Seen.Of<FHelloResultMessage>()[0].GetId(), 9u);
    EXPECT_TRUE(Seen.Of<FHelloResultMessage>()[0].GetSuccess());
    ASSERT_EQ(Seen.Of<FEnumerateInstalledArtifactsResponseMsg>().size(), 1u);
    const auto& Enumerated = Seen.Of<FEnumerateInstalledArtifactsResponseMsg>()[0];
    EXPECT_STREQ(Enumerated.GetInstallDirectory(), L"abc");
    EXPECT_STREQ(Enumerated.GetBinaryVersion(), "v1");
    // The second u32 after the task id is the installation count, so it is 4, not 3.
    EXPECT_EQ(Enumerated.GetNumInstallations(), 4u);
    ASSERT_EQ(Seen.Of<FCommandLineFwdMessage>().size(), 1u);
    EXPECT_STREQ(Seen.Of<FCommandLineFwdMessage>()[0].GetCommand(), L"");
    ASSERT_EQ(Seen.Of<FDevModeToggleMsg>().size(), 1u);
    EXPECT_TRUE(Seen.Of<FDevModeToggleMsg>()[0].IsEnabled());
    // Every appended byte was consumed.
    EXPECT_EQ(Ring.ReadPos(), Ring.WritePos());
}

// A frame whose body ends before its type's last field is consumed and reported by the pump that
// meets it; the frame behind it is delivered by the next pump.
TEST(WireRing, AMalformedFrameIsConsumedAndTheNextFrameDelivered)
{
    // The expected errors follow one pattern across these cases. A field that would start exactly
    // where the body ends reports ReadMemoryEmpty. A field with some bytes present but too few
    // reports ReadMemoryLow.
    struct FCase
    {
        const char* What;
        FBytes Bad;
        EIPCError Expected;
    };
    // Hello body whose name count claims 100 bytes while the text after it is far shorter.
    FBytes CountTooLarge;
    PutU64(CountTooLarge, 1);
    PutU32(CountTooLarge, 100);
    PutText(CountTooLarge, "ab");
    // CommandLineFwd body with a wide byte count near 2^31 and a single byte behind it.
    FBytes WideCountTooLarge;
    PutU64(WideCountTooLarge, 1);
    PutU32(WideCountTooLarge, 0x7FFFFFFE);
    WideCountTooLarge.push_back('a');
    // AppLaunchRequest body: an empty task id, exe path and args, then an entry count of
    // 0xFFFFFFFF with no entries. The first name would start exactly at the end of the body.
    FBytes EnvCountTooLarge;
    PutStr(EnvCountTooLarge, "");
    PutWStr(EnvCountTooLarge, L"");
    PutWStr(EnvCountTooLarge, L"");
    PutU32(EnvCountTooLarge, 0xFFFFFFFF);
    // Same prefix with the count replaced by 2. One whole pair N=V follows, then a second name
    // whose count says 2 bytes while only 'N' follows.
    FBytes EnvPairCut = EnvCountTooLarge;
    EnvPairCut.resize(EnvPairCut.size() - 4);
    PutU32(EnvPairCut, 2);
    PutWStr(EnvPairCut, L"N");
    PutWStr(EnvPairCut, L"V");
    PutU32(EnvPairCut, 2);
    EnvPairCut.push_back('N');

    const FCase Cases[] = {
        {"string count larger than the frame", Frame(0, CountTooLarge), EIPCError::ReadMemoryLow},
        {"wide string count larger than the frame", Frame(23, WideCountTooLarge), EIPCError::ReadMemoryLow},
        {"env count larger than the frame", Frame(21, EnvCountTooLarge), EIPCError::ReadMemoryEmpty},
        {"env list cut inside a pair", Frame(21, EnvPairCut), EIPCError::ReadMemoryLow},
        {"no body at all", Frame(0, {}), EIPCError::ReadMemoryEmpty},
        {"body cut inside a u64", Frame(0, {1, 2, 3}), EIPCError::ReadMemoryLow},
        {"bool missing", Frame(27, {}), EIPCError::ReadMemoryEmpty},
    };
    // In each case the bad frame sits between one good Hello before it and two after it, in a
    // fresh pair.
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.What);
        FPair Pair;
        FRawRing Ring(Pair.Name + "_1");
        ASSERT_TRUE(Ring.IsOpen());
        Ring.Append(HelloFrame(1, "before"));
        Ring.Append(Case.Bad);
        Ring.Append(HelloFrame(2, "after"));
        Ring.Append(HelloFrame(3, "last"));

        // PumpAllMessages stops at the bad frame and reports it, although it delivered one before.
        EIPCError Error = EIPCError::OK;
        EXPECT_FALSE(Pair.Opener.PumpAllMessages(Error));
        EXPECT_EQ(Error, Case.Expected) << LexToString(Error);
        // Only type id 0 from "before" is recorded. The malformed frame is never recorded,
        // whatever its type.
        EXPECT_EQ(Pair.OpenerSeen.Order, std::vector<std::uint64_t>{0});

        // The bad frame is gone: the next pump delivers the frame behind it.
        EXPECT_TRUE(Pair.Opener.PumpSingleMessage(Error)) << LexToString(Error);
        // A full drain then delivers "last". Three Hellos and three Order entries in total confirm
        // that the bad frame added nothing.
        EXPECT_TRUE(Pair.Opener.PumpAllMessages(Error)) << LexToString(Error);
        ASSERT_EQ(Pair.OpenerSeen.Of<FHelloMessage>().size(), 3u);
        EXPECT_STREQ(Pair.OpenerSeen.Of<FHelloMessage>()[1].GetName(), "after");
        EXPECT_STREQ(Pair.OpenerSeen.Of<FHelloMessage>()[2].GetName(), "last");
        EXPECT_EQ(Pair.OpenerSeen.Order.size(), 3u);
        EXPECT_EQ(Ring.ReadPos(), Ring.WritePos());
    }
}

// A length field with nothing after it is not a frame yet: the pump reports ReadMemoryEmpty and
// leaves it; once the rest of the frame follows, it is delivered like any other.
TEST(WireRing, ALengthFieldWithNothingAfterItIsLeftInPlace)
{
    FPair Pair;
    FRawRing Ring(Pair.Name + "_1");
    ASSERT_TRUE(Ring.IsOpen());
    const FBytes Whole = HelloFrame(2, "after");
    Ring.Append(HelloFrame(1, "before"));
    // Only the first 4 bytes of the "after" frame are written: its length field with nothing
    // behind it.
    Ring.Append(FBytes(Whole.begin(), Whole.begin() + 4));

    EIPCError Error = EIPCError::OK;
    // The drain delivers "before" and returns true; the bare length field ends it without an
    // error. The single pump that follows sees only that field and reports ReadMemoryEmpty.
    EXPECT_TRUE(Pair.Opener.PumpAllMessages(Error)) << LexToString(Error);
    EXPECT_FALSE(Pair.Opener.PumpSingleMessage(Error));
    EXPECT_EQ(Error, EIPCError::ReadMemoryEmpty);
    EXPECT_EQ(Ring.WritePos() - Ring.ReadPos(), 4u) << "the length field stays at the head";

    // The remaining 25 bytes of the 29-byte frame (4 + 8 + 8 + 4 + 5) complete it at the head of
    // the ring.
    Ring.Append(FBytes(Whole.begin() + 4, Whole.end()));
    EXPECT_TRUE(Pair.Opener.PumpSingleMessage(Error)) << LexToString(Error);
    ASSERT_EQ(Pair.OpenerSeen.Of<FHelloMessage>().size(), 2u);
    EXPECT_STREQ(Pair.OpenerSeen.Of<FHelloMessage>()[1].GetName(), "after");
    EXPECT_EQ(Ring.ReadPos(), Ring.WritePos());
}

// A length no writer can commit (below the 8 bytes of the type id, or a frame larger than the ring
// can hold) means the framing is lost: the pump drops everything unread, logs it with the ring's name
// and reports ReadMemoryLow once; frames written afterwards are delivered.
TEST(WireRing, AnImpossibleLengthDropsWhatIsUnreadAndTheNextFrameIsDelivered)
{
    struct FCase
    {
        const char* What;
        std::uint32_t Length; // of the bad frame; its bytes follow as far as the ring takes them
        // Count of zero bytes appended after the length field. It is independent of Length and is
        // often shorter than L claims.
        std::size_t Following;
    };
    // The first ring's capacity for a default pair, asserted in the loop. Its largest frame is
    // 4059 bytes, so L = 4055 is the highest length a writer can commit, and any L below 8 cannot
    // hold a type id.
    constexpr std::uint32_t Capacity = 4060;
    // For L = C - 4 = 4056, the frame would need 4 + 4056 = 4060 bytes, one more than the ring can
    // ever hold.
    const FCase Cases[] = {
        {"L = 0, type id bytes behind it", 0, 12},
        {"L = 0, nothing behind it", 0, 0},
        {"L = 5, type id cut", 5, 5},
        {"L = 7", 7, 20},
        {"L = C - 4: 4 + L bytes never fit in a ring holding C - 1", Capacity - 4, 100},
        {"L beyond the ring", 0xFFFFFFF0u, 100},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.What);
        FPair Pair;
        FRawRing Ring(Pair.Name + "_1");
        ASSERT_TRUE(Ring.IsOpen());
        ASSERT_EQ(Ring.Capacity(), Capacity);
        Ring.Append(HelloFrame(1, "before"));
        FBytes Bad;
        PutU32(Bad, Case.Length);
        // Bad holds the length field followed by Following bytes; resize zero-fills them.
        Bad.resize(4 + Case.Following, 0);
        Ring.Append(Bad);
        // This frame is appended behind the bad bytes. Once framing is lost there is no way to
        // find where it starts, so it is dropped with them.
        Ring.Append(HelloFrame(2, "swallowed"));

        // HasOneContaining requires exactly one matching line. That is how "reported once" is
        // checked on the log side, with the ring's widened name in the text.
        FLogLines Log;
        EIPCError Error = EIPCError::OK;
        EXPECT_FALSE(Pair.Opener.PumpAllMessages(Error));
        EXPECT_EQ(Error, EIPCError::ReadMemoryLow);
        EXPECT_EQ(Pair.OpenerSeen.Order, std::vector<std::uint64_t>{0}) << "only the frame before it";
        EXPECT_EQ(Ring.ReadPos(), Ring.WritePos()) << "everything unread is dropped";
        EXPECT_TRUE(Log.HasOneContaining(Widen(Pair.Name + "_1") + L" framing lost"));

        // Reported once: the ring is simply empty now, and the next frame written gets through.
        EXPECT_FALSE(Pair.Opener.PumpAllMessages(Error));
        EXPECT_EQ(Error, EIPCError::ReadMemoryEmpty);
        // The write goes through the protocol after raw appends and a drop. It must start from the
        // write position the drop left behind, and the next pump delivers it.
        WriteOk(Pair.Creator, Hello(3, "after"));
        EXPECT_TRUE(Pair.Opener.PumpAllMessages(Error)) << LexToString(Error);
        ASSERT_EQ(Pair.OpenerSeen.Of<FHelloMessage>().size(), 2u);
        EXPECT_STREQ(Pair.OpenerSeen.Of<FHelloMessage>()[1].GetName(), "after");
    }

    // The control: the largest frame a writer can commit (C - 1 bytes, L = C - 5) is delivered.
    FPair Pair;
    // Control case: a name of 4035 characters gives a 4059-byte frame with L = 4055, the highest
    // legal length. It is delivered whole.
    WriteOk(Pair.Creator, Hello(4, std::string(Capacity - 25, 'm')));
    EIPCError Error = EIPCError::Unknown;
    EXPECT_TRUE(Pair.Opener.PumpSingleMessage(Error)) << LexToString(Error);
    ASSERT_EQ(Pair.OpenerSeen.Of<FHelloMessage>().size(), 1u);
    // The full name length arrives, so no byte of the largest frame was cut.
    EXPECT_EQ(std::strlen(Pair.OpenerSeen.Of<FHelloMessage>()[0].GetName()), Capacity - 25);
}

TEST(WireRing, UnknownTypeIdsAreSkipped)
{
    // 29 and 30 are just past the last known id, 28. The values 2^32 and 2^32 | 5 have low 32 bits
    // equal to the known ids 0 and 5, so they are skipped only if all 64 bits are compared. ~0 is
    // the largest value.
    for (const std::uint64_t TypeId : {29ull, 30ull, 1ull << 32, (1ull << 32) | 5, ~0ull})
    {
        SCOPED_TRACE(TypeId);
        FPair Pair;
        FRawRing Ring(Pair.Name + "_1");
        ASSERT_TRUE(Ring.IsOpen());
        Ring.Append(Frame(TypeId, {1, 2, 3, 4, 5}));
        Ring.Append(HelloFrame(7, "next"));

        EIPCError Error = EIPCError::Unknown;
        // Skipping counts as a pump that delivers nothing: it returns false with Error still OK
        // and records nothing.
        EXPECT_FALSE(Pair.Opener.PumpSingleMessage(Error));
        EXPECT_EQ(Error, EIPCError::OK);
        EXPECT_TRUE(Pair.OpenerSeen.Order.empty());

        // The frame behind the skipped one is read normally, so the skip used L to pass over the
        // 5-byte body.
        EXPECT_TRUE(Pair.Opener.PumpSingleMessage(Error)) << LexToString(Error);
        ASSERT_EQ(Pair.OpenerSeen.Of<FHelloMessage>().size(), 1u);
        EXPECT_EQ(Pair.OpenerSeen.Of<FHelloMessage>()[0].GetId(), 7u);
    }
}

TEST(WireRing, AFullRingIsLeftUnchangedAndASmallerWriteThenFits)
{
    FPair Pair;
    FRawRing Ring(Pair.Name + "_1");
    ASSERT_TRUE(Ring.IsOpen());
    // A 4000-byte frame in a ring that holds at most 4059 leaves 59 bytes free.
    WriteOk(Pair.Creator, Hello(1, std::string(4000 - 24, 'f'))); // 4000 of 4059 bytes used
    const FBytes Header = Ring.Header();
    const FBytes Contents = Ring.Contents();

    EIPCError Error = EIPCError::OK;
    // A 60-byte frame is one byte too many. It is refused before anything changes, as the header
    // and contents comparisons show.
    EXPECT_FALSE(Pair.Creator.WriteMessage(Hello(2, std::string(60 - 24, 'g')), Error));
    EXPECT_EQ(Error, EIPCError::WriteMemoryFull);
    EXPECT_EQ(Ring.Header(), Header);
    EXPECT_EQ(Ring.Contents(), Contents);

    // A 59-byte frame fills the ring exactly and is accepted. Both frames then drain in order, and
    // the refused one never appears.
    WriteOk(Pair.Creator, Hello(3, std::string(59 - 24, 'h')));
    EXPECT_TRUE(Pair.Opener.PumpAllMessages(Error)) << LexToString(Error);
    ASSERT_EQ(Pair.OpenerSeen.Of<FHelloMessage>().size(), 2u);
    EXPECT_EQ(Pair.OpenerSeen.Of<FHelloMessage>()[0].GetId(), 1u);
    EXPECT_EQ(Pair.OpenerSeen.Of<FHelloMessage>()[1].GetId(), 3u);
}

// Every class with a non-default value in every field, against bytes built by hand from the catalogue:
// the type id, the field order and each encoding. 64-bit fields all differ, in every byte, so that
// two fields swapped, or a half dropped, by the encoder and the decoder alike still shows here.
namespace
{
    // The body of a frame, field by field, as the catalogue orders them.
    struct FBody
    {
        FBytes Bytes;
        // Narrow and wide strings are a u32 byte count followed by the bytes, the same as the Put
        // helpers produce. Each setter returns the body, so fields chain in catalogue order.
        FBody& Str(const char* Text) { PutStr(Bytes, Text); return *this; }
        FBody& WStr(const wchar_t* Text) { PutWStr(Bytes, Text); return *this; }
        FBody& U32(std::uint32_t Value) { PutU32(Bytes, Value); return *this; }
        FBody& U64(std::uint64_t Value) { PutU64(Bytes, Value); return *this; }
        FBody& Bool(bool Value) { Bytes.push_back(Value ? 1 : 0); return *this; }
        // Stores the float's bit pattern as a little-endian u32. memcpy copies the bits without
        // reading a float through an integer type.
        FBody& F32(float Value)
        {
            std::uint32_t Raw = 0;
            std::memcpy(&Raw, &Value, 4);
            return U32(Raw);
        }
    };

    // u64 value number N: 8 different bytes, different from every other N's.
    constexpr std::uint64_t Big(unsigned N) { return 0x0807060504030201ull * (N + 1) + N; }

    // One entry per message class: its type id, a writer, the expected body and a check on the
    // decoded copy.
    struct FEveryField
    {
        std::uint64_t TypeId;
        std::function<void(FMessageProtocolV1&)> Write;
        FBytes Body;
        std::function<void(FRecorder&)> Check; // the decoded message holds the same values
    };

    // The explicit TMessage fixes the function-pointer types, so captureless generic lambdas and
    // the FillTask-style templates convert to them. Write default-constructs a message, fills it
    // and writes it. Check requires exactly one recorded message of that type before comparing its
    // values.
    template <typename TMessage>
    FEveryField Field(void (*Fill)(TMessage&), FBody Body, void (*Check)(const TMessage&))
    {
        return FEveryField{TTypeId<TMessage>,
                           [Fill](FMessageProtocolV1& Protocol)
                           {
                               TMessage Message;
                               Fill(Message);
                               WriteOk(Protocol, Message);
                           },
                           Body.Bytes,
                           [Check](FRecorder& Seen)
                           {
                               // This fatal assertion returns only from the lambda, so a missing
                               // message skips the value checks instead of reading past the
                               // vector.
                               ASSERT_EQ(Seen.Of<TMessage>().size(), 1u);
                               Check(Seen.Of<TMessage>()[0]);
                           }};
    }

    // Fills and checks of the classes that share a layout.
    template <typename T> void FillTask(T& M) { M.SetTaskId("tk"); }
    template <typename T> void CheckTask(const T& M) { EXPECT_STREQ(M.GetTaskId(), "tk"); }
    template <typename T> void FillResult(T& M) { M.SetTaskId("tk"); M.SetSuccess(true); M.SetErrorCode("ec"); }
    template <typename T> void CheckResult(const T& M)
    {
        EXPECT_STREQ(M.GetTaskId(), "tk");
        EXPECT_TRUE(M.GetSuccess());
        EXPECT_STREQ(M.GetErrorCode(), "ec");
    }
    template <typename T> void FillTaskInstall(T& M) { M.SetTaskId("tk"); M.SetInstallationId("in"); }
    template <typename T> void CheckTaskInstall(const T& M)
    {
        EXPECT_STREQ(M.GetTaskId(), "tk");
        EXPECT_STREQ(M.GetInstallationId(), "in");
    }

    // Entries must follow type ids 0 to 28 in order, because the test compares each entry's id
    // with its index. A new class goes in at its own id's position.
    std::vector<FEveryField> EveryFieldOfEveryClass()
    {
        // Bodies shared by classes with the same layout, paired with the matching Fill and Check
        // templates below.
        const FBody Task = FBody().Str("tk");
        const FBody Result = FBody().Str("tk").Bool(true).Str("ec");
        const FBody TaskInstall = FBody().Str("tk").Str("in");
        return {
            Field<FHelloMessage>([](auto& M) { M.SetId(Big(0)); M.SetName("nm"); }, FBody().U64(Big(0)).Str("nm"),
                                 [](const auto& M) { EXPECT_EQ(M.GetId(), Big(0)); EXPECT_STREQ(M.GetName(), "nm"); }),
            Field<FHelloResultMessage>([](auto& M) { M.SetId(Big(1)); M.SetSuccess(true); }, FBody().U64(Big(1)).Bool(true),
                                       [](const auto& M) { EXPECT_EQ(M.GetId(), Big(1)); EXPECT_TRUE(M.GetSuccess()); }),
            Field<FInstallHelperInitCompleteMsg>(FillTask, Task, CheckTask),
            Field<FEnumerateInstalledArtifactsRequestMsg>(FillTask, Task, CheckTask),
            Field<FEnumerateInstalledArtifactsResponseMsg>(
                [](auto& M)
                {
                    // The two u32 values differ in every byte. If the encoder and decoder both
                    // swapped them, the hand-built body would still show it.
                    M.SetTaskId("tk"); M.SetInstallationIndex(0x01020304u); M.SetNumInstallations(0x05060708u);
                    M.SetNamespaceId("ns"); M.SetItemId("it"); M.SetArtifactId("ar");
                    M.SetInstallDirectory(L"d\u00E9"); M.SetBinaryVersion("bv");
                },
                FBody().Str("tk").U32(0x01020304u).U32(0x05060708u).Str("ns").Str("it").Str("ar").WStr(L"d\u00E9").Str("bv"),
                [](const auto& M)
                {
                    EXPECT_STREQ(M.GetTaskId(), "tk"); EXPECT_EQ(M.GetInstallationIndex(), 0x01020304u);
                    EXPECT_EQ(M.GetNumInstallations(), 0x05060708u); EXPECT_STREQ(M.GetNamespaceId(), "ns");
                    EXPECT_STREQ(M.GetItemId(), "it"); EXPECT_STREQ(M.GetArtifactId(), "ar");
                    EXPECT_STREQ(M.GetInstallDirectory(), L"d\u00E9"); EXPECT_STREQ(M.GetBinaryVersion(), "bv");
                }),
            Field<FCleanUpdatedArtifactsRequestMsg>(FillTask, Task, CheckTask),
            Field<FCleanUpdatedArtifactsResponseMsg>(FillResult, Result, CheckResult),
            Field<FAbandonArtifactRequestMsg>(FillTaskInstall, TaskInstall, CheckTaskInstall),
            Field<FAbandonArtifactResponseMsg>(FillResult, Result, CheckResult),
            Field<FUninstallArtifactRequestMsg>(FillTaskInstall, TaskInstall, CheckTaskInstall),
            Field<FUninstallArtifactResponseMsg>(FillResult, Result, CheckResult),
            Field<FInstallTaskStartRequestMsg>(
                [](auto& M)
                {
                    M.SetTaskId("tk"); M.SetNamespaceId("ns"); M.SetItemId("it"); M.SetArtifactId("ar");
                    M.SetLabelName("lb"); M.SetInstallDirectory(L"id"); M.SetStagingDirectory(L"sd");
                    M.SetInstallationMode("im"); M.SetVerifyMode("vm");
                },
                FBody().Str("tk").Str("ns").Str("it").Str("ar").Str("lb").WStr(L"id").WStr(L"sd").Str("im").Str("vm"),
                [](const auto& M)
                {
                    EXPECT_STREQ(M.GetTaskId(), "tk"); EXPECT_STREQ(M.GetNamespaceId(), "ns");
                    EXPECT_STREQ(M.GetItemId(), "it"); EXPECT_STREQ(M.GetArtifactId(), "ar");
                    EXPECT_STREQ(M.GetLabelName(), "lb"); EXPECT_STREQ(M.GetInstallDirectory(), L"id");
                    EXPECT_STREQ(M.GetStagingDirectory(), L"sd"); EXPECT_STREQ(M.GetInstallationMode(), "im");
                    EXPECT_STREQ(M.GetVerifyMode(), "vm");
                }),
            Field<FInstallTaskProgressRequestMsg>(FillTask, Task, CheckTask),
            Field<FInstallTaskProgressResponseMsg>(
                [](auto& M)
                {
                    // Big(2) to Big(8) give each u64 counter its own byte pattern. For example,
                    // Big(1) is 0x100E0C0A08060403, whose eight bytes all differ.
                    M.SetTaskId("tk"); M.SetStatus("st"); M.SetAlertCode("al"); M.SetCompletionProgress(0.75f);
                    M.SetAverageDownloadSpeed(Big(2)); M.SetAverageDiskReadSpeed(Big(3));
                    M.SetAverageDiskWriteSpeed(Big(4)); M.SetDownloadedBytes(Big(5)); M.SetDiskReadBytes(Big(6));
                    M.SetDiskWriteBytes(Big(7)); M.SetTotalDownloadRequiredBytes(Big(8));
                },
                FBody().Str("tk").Str("st").Str("al").F32(0.75f).U64(Big(2)).U64(Big(3)).U64(Big(4)).U64(Big(5))
                    .U64(Big(6)).U64(Big(7)).U64(Big(8)),
                [](const auto& M)
                {
                    EXPECT_STREQ(M.GetTaskId(), "tk"); EXPECT_STREQ(M.GetStatus(), "st");
                    EXPECT_STREQ(M.GetAlertCode(), "al"); EXPECT_EQ(M.GetCompletionProgress(), 0.75f);
                    EXPECT_EQ(M.GetAverageDownloadSpeed(), Big(2)); EXPECT_EQ(M.GetAverageDiskReadSpeed(), Big(3));
                    EXPECT_EQ(M.GetAverageDiskWriteSpeed(), Big(4)); EXPECT_EQ(M.GetDownloadedBytes(), Big(5));
                    EXPECT_EQ(M.GetDiskReadBytes(), Big(6)); EXPECT_EQ(M.GetDiskWriteBytes(), Big(7));
                    EXPECT_EQ(M.GetTotalDownloadRequiredBytes(), Big(8));
                }),
            Field<FInstallTaskCompletedMsg>(
                [](auto& M)
                {
                    // In this class the float comes before the bool and the error code. The order
                    // differs from the progress response and is fixed by the body built below.
                    M.SetTaskId("tk"); M.SetStatus("st"); M.SetCompletionProgress(0.5f); M.SetSuccess(true);
                    M.SetErrorCode("ec"); M.SetAverageDownloadSpeed(Big(9)); M.SetAverageDiskReadSpeed(Big(10));
                    M.SetAverageDiskWriteSpeed(Big(11)); M.SetTotalDownloadedBytes(Big(12));
                    M.SetTotalDiskReadBytes(Big(13)); M.SetTotalDiskWriteBytes(Big(14));
                    M.SetTotalDownloadRequiredBytes(Big(15));
                },
                FBody().Str("tk").Str("st").F32(0.5f).Bool(true).Str("ec").U64(Big(9)).U64(Big(10)).U64(Big(11))
                    .U64(Big(12)).U64(Big(13)).U64(Big(14)).U64(Big(15)),
                [](const auto& M)
                {
                    EXPECT_STREQ(M.GetTaskId(), "tk"); EXPECT_STREQ(M.GetStatus(), "st");
                    EXPECT_EQ(M.GetCompletionProgress(), 0.5f); EXPECT_TRUE(M.GetSuccess());
                    EXPECT_STREQ(M.GetErrorCode(), "ec"); EXPECT_EQ(M.GetAverageDownloadSpeed(), Big(9));
                    EXPECT_EQ(M.GetAverageDiskReadSpeed(), Big(10)); EXPECT_EQ(M.GetAverageDiskWriteSpeed(), Big(11));
                    EXPECT_EQ(M.GetTotalDownloadedBytes(), Big(12)); EXPECT_EQ(M.GetTotalDiskReadBytes(), Big(13));
                    EXPECT_EQ(M.GetTotalDiskWriteBytes(), Big(14));
                    EXPECT_EQ(M.GetTotalDownloadRequiredBytes(), Big(15));
                }),
            Field<FInstallTaskStopMsg>(FillTask, Task, CheckTask),
            Field<FUserHelperRegistrationMsg>(
                [](auto& M) { M.SetOsUserId("os"); M.SetDedicatedIpcChannelName("ch"); }, FBody().Str("os").Str("ch"),
                [](const auto& M)
                { EXPECT_STREQ(M.GetOsUserId(), "os"); EXPECT_STREQ(M.GetDedicatedIpcChannelName(), "ch"); }),
            Field<FUserHelperRegistrationResponseMsg>([](auto& M) { M.SetOsUserId("os"); }, FBody().Str("os"),
                                                      [](const auto& M) { EXPECT_STREQ(M.GetOsUserId(), "os"); }),
            Field<FClientApplicationRegistrationMsg>(
                [](auto& M) { M.SetClientAppToken("ct"); }, FBody().Str("ct"),
                [](const auto& M) { EXPECT_STREQ(M.GetClientAppToken(), "ct"); }),
            Field<FClientApplicationRegistrationResponseMsg>(
                [](auto& M) { M.SetClientAppToken("ct"); M.SetInitializationCompleteCode(-0x01020304); },
                FBody().Str("ct").U32(static_cast<std::uint32_t>(-0x01020304)),
                [](const auto& M)
                { EXPECT_STREQ(M.GetClientAppToken(), "ct"); EXPECT_EQ(M.GetInitializationCompleteCode(), -0x01020304); }),
            Field<FAppLaunchResponseMsg>(
                [](auto& M) { M.SetTaskId("tk"); M.SetStatus(0x0A0B0C0Du); M.SetProcessId(0x01020304u); },
                FBody().Str("tk").U32(0x0A0B0C0Du).U32(0x01020304u),
                [](const auto& M)
                {
                    EXPECT_STREQ(M.GetTaskId(), "tk"); EXPECT_EQ(M.GetStatus(), 0x0A0B0C0Du);
                    EXPECT_EQ(M.GetProcessId(), 0x01020304u);
                }),
            Field<FAppLaunchRequestMsg>(
                [](auto& M)
                {
                    M.SetTaskId("tk"); M.SetExePath(L"ep"); M.SetExeArgs(L"ea");
                    M.AddEnvironmentVariable(L"N1", L"V1"); M.AddEnvironmentVariable(L"N2", L"");
                },
                FBody().Str("tk").WStr(L"ep").WStr(L"ea").U32(2).WStr(L"N1").WStr(L"V1").WStr(L"N2").WStr(L""),
                [](const auto& M)
                {
                    EXPECT_STREQ(M.GetTaskId(), "tk"); EXPECT_STREQ(M.GetExePath(), L"ep");
                    EXPECT_STREQ(M.GetExeArgs(), L"ea"); ASSERT_EQ(M.GetNumEnvironmentVariables(), 2u);
                    EXPECT_STREQ(M.GetEnvironmentVariableName(1), L"N2");
                    EXPECT_STREQ(M.GetEnvironmentVariableValue(0), L"V1");
                }),
            Field<FAnalyticsEventMsg>(
                [](auto& M)
                {
                    M.SetEventJSON("ej"); M.SetAppId("ai"); M.SetAppVersion("av"); M.SetAppEnvironment("ae");
                    M.SetTimeStamp("ts");
                },
                FBody().Str("ej").Str("ai").Str("av").Str("ae").Str("ts"),
                [](const auto& M)
                {
                    EXPECT_STREQ(M.GetEventJSON(), "ej"); EXPECT_STREQ(M.GetAppId(), "ai");
                    EXPECT_STREQ(M.GetAppVersion(), "av"); EXPECT_STREQ(M.GetAppEnvironment(), "ae");
                    EXPECT_STREQ(M.GetTimeStamp(), "ts");
                }),
            Field<FCommandLineFwdMessage>(
                [](auto& M) { M.SetId(Big(16)); M.SetCommand(L"cm"); }, FBody().U64(Big(16)).WStr(L"cm"),
                [](const auto& M) { EXPECT_EQ(M.GetId(), Big(16)); EXPECT_STREQ(M.GetCommand(), L"cm"); }),
            Field<FCommandLineFwdResultMessage>(
                [](auto& M) { M.SetId(Big(17)); M.SetSuccess(true); }, FBody().U64(Big(17)).Bool(true),
                [](const auto& M) { EXPECT_EQ(M.GetId(), Big(17)); EXPECT_TRUE(M.GetSuccess()); }),
            Field<FServiceInitializationCompleteResponseMsg>([](auto&) {}, FBody(), [](const auto&) {}),
            Field<FServiceInitializationCompleteMsg>(
                [](auto& M) { M.SetInitCompleteCode(-0x05060708); }, FBody().U32(static_cast<std::uint32_t>(-0x05060708)),
                [](const auto& M) { EXPECT_EQ(M.GetInitCompleteCode(), -0x05060708); }),
            Field<FDevModeToggleMsg>([](auto& M) { M.SetEnabled(true); }, FBody().Bool(true),
                                     [](const auto& M) { EXPECT_TRUE(M.IsEnabled()); }),
            Field<FCrashReportMsg>(
                [](auto& M) { M.SetAppName("an"); M.SetCrashFolder("cf"); }, FBody().Str("an").Str("cf"),
                [](const auto& M) { EXPECT_STREQ(M.GetAppName(), "an"); EXPECT_STREQ(M.GetCrashFolder(), "cf"); }),
        };
    }
} // namespace

// For every class this tests both directions: the encoder's frame must equal the hand-built one,
// and the hand-built one must decode to the filled values.
TEST(WireRing, EveryFieldOfEveryClassMatchesHandBuiltBytes)
{
    const std::vector<FEveryField> Cases = EveryFieldOfEveryClass();
    // One entry for each of the type ids 0 to 28.
    ASSERT_EQ(Cases.size(), 29u);
    for (std::size_t Index = 0; Index < Cases.size(); ++Index)
    {
        const FEveryField& Case = Cases[Index];
        SCOPED_TRACE(Case.TypeId);
        EXPECT_EQ(Case.TypeId, Index) << "one entry per type id, in order";
        FPair Pair;
        FRawRing Out(Pair.Name + "_1");
        ASSERT_TRUE(Out.IsOpen());
        Case.Write(Pair.Creator);
        // Creator writes into "_1", so the frame is compared there.
        EXPECT_EQ(Out.Contents(), Frame(Case.TypeId, Case.Body));

        // And the other way: the hand-built frame decodes to the same values.
        FRawRing In(Pair.Name + "_2");
        ASSERT_TRUE(In.IsOpen());
        In.Append(Frame(Case.TypeId, Case.Body));
        EIPCError Error = EIPCError::Unknown;
        EXPECT_TRUE(Pair.Creator.PumpSingleMessage(Error)) << LexToString(Error);
        Case.Check(Pair.CreatorSeen);
    }
}
