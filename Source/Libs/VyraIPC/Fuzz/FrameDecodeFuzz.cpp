// Fuzz target for the frame decoder. The input is what a peer left in a ring: frames of
// uint32 L, uint64 type id, body, taken one after the other as the reading pass takes them.
// For every frame:
// - the reader never asks its source for a byte beyond the frame (the source is the frame alone);
// - a frame that decodes is checked field by field against the input by an independent walk of the
//   field encodings (bool: any nonzero byte is true; wstr: an odd last byte is dropped), which must
//   end exactly where the decoder stopped;
// - its re-encoding is a frame of the same type whose length field is right, which decodes again
//   with nothing left over, and re-encodes to the same bytes;
// - a frame that does not decode is Unknown only for a type id past the table, and Malformed with
//   ReadMemoryEmpty / ReadMemoryLow otherwise.
// fuzz-includes: ../Private ../Public
// fuzz-args: -max_len=4096

#include "MessageVariant.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
    void Check(bool bCondition, const char* What)
    {
        if (!bCondition)
        {
            std::fprintf(stderr, "frame decode: %s\n", What);
            std::abort();
        }
    }

    // The frame's bytes after its length field, and nothing else.
    struct FSpanSource
    {
        const std::uint8_t* Data;
        std::uint64_t Size;
        std::uint64_t At = 0;

        bool Get(void* Destination, std::uint64_t Count)
        {
            Check(Count <= Size - At, "the reader asked for bytes past its frame");
            std::memcpy(Destination, Data + At, static_cast<std::size_t>(Count));
            At += Count;
            return true;
        }
    };

    struct FBufferSink
    {
        std::vector<std::uint8_t> Bytes;

        bool Put(const void* Data, std::uint64_t Size)
        {
            const auto* First = static_cast<const std::uint8_t*>(Data);
            Bytes.insert(Bytes.end(), First, First + Size);
            return true;
        }
        void Fail(EIPCError) { Check(false, "encoding a decoded message failed"); }
        bool PatchLength(std::uint32_t Length)
        {
            std::memcpy(Bytes.data(), &Length, sizeof Length);
            return true;
        }
    };

    // Walks the field encodings over the original bytes and compares each with the decoded value.
    struct FFieldMatcher
    {
        const std::uint8_t* Data;
        std::uint64_t Size;
        std::uint64_t At = 0;

        template <typename T>
        T Take()
        {
            Check(sizeof(T) <= Size - At, "a decoded field lies past the frame");
            T Value;
            std::memcpy(&Value, Data + At, sizeof(T));
            At += sizeof(T);
            return Value;
        }
        bool operator()(const std::uint32_t& Value) { Check(Take<std::uint32_t>() == Value, "u32 differs"); return true; }
        bool operator()(const std::int32_t& Value) { Check(Take<std::int32_t>() == Value, "i32 differs"); return true; }
        bool operator()(const std::uint64_t& Value) { Check(Take<std::uint64_t>() == Value, "u64 differs"); return true; }
        bool operator()(const float& Value)
        {
            const auto Bits = Take<std::uint32_t>();
            Check(std::memcmp(&Bits, &Value, 4) == 0, "f32 bits differ");
            return true;
        }
        bool operator()(const bool& Value) { Check((Take<std::uint8_t>() != 0) == Value, "bool differs"); return true; }
        bool operator()(const std::string& Value)
        {
            const auto Count = Take<std::uint32_t>();
            Check(Count == Value.size() && Count <= Size - At, "str length differs");
            Check(std::memcmp(Data + At, Value.data(), Count) == 0, "str bytes differ");
            At += Count;
            return true;
        }
        bool operator()(const std::wstring& Value)
        {
            const auto Count = Take<std::uint32_t>();
            Check(Count / 2 == Value.size() && Count <= Size - At, "wstr length differs");
            for (const wchar_t Unit : Value)
            {
                Check(static_cast<wchar_t>(Take<std::uint16_t>()) == Unit, "wstr unit differs");
            }
            At += Count % 2;
            return true;
        }
        bool operator()(const VyraIPC::FEnvironment& Value)
        {
            Check(Take<std::uint32_t>() == Value.size(), "env pair count differs");
            for (const auto& Pair : Value)
            {
                (*this)(Pair.Name);
                (*this)(Pair.Value);
            }
            return true;
        }
    };

    std::uint64_t TypeIdOf(const VyraIPC::FMessageVariant& Message)
    {
        return std::visit([](const auto& Body) { return std::decay_t<decltype(Body)>::TypeId; }, Message);
    }

    // Encodes a decoded message; checks its framing and that it decodes and encodes back to itself.
    std::vector<std::uint8_t> Reencode(const VyraIPC::FMessageVariant& Message)
    {
        FBufferSink Sink;
        Check(std::visit([&](const auto& Body) { return VyraIPC::EncodeFrame(Sink, Body); }, Message), "encode failed");
        const std::vector<std::uint8_t>& Frame = Sink.Bytes;
        std::uint32_t Length = 0;
        std::uint64_t TypeId = 0;
        Check(Frame.size() >= 12, "encoded frame too short");
        std::memcpy(&Length, Frame.data(), 4);
        std::memcpy(&TypeId, Frame.data() + 4, 8);
        Check(Length == Frame.size() - 4, "length field of the encoded frame is wrong");
        Check(TypeId == TypeIdOf(Message), "type id of the encoded frame is wrong");
        return Sink.Bytes;
    }

    VyraIPC::EDecodeResult Decode(const std::uint8_t* Payload, std::uint32_t Length, VyraIPC::FMessageVariant& Out,
                                  std::uint64_t& Left, EIPCError& Error)
    {
        FSpanSource Source{Payload, Length};
        VyraIPC::Wire::TWireReader<FSpanSource> Reader(Source, Length);
        const VyraIPC::EDecodeResult Result = VyraIPC::DecodePayload(Reader, Out);
        Check(!Reader.SourceFailed(), "the source failed");
        Check(Source.At == Length - Reader.Left(), "the reader's count of what is left is wrong");
        Left = Reader.Left();
        Error = Reader.Error();
        return Result;
    }

    void CheckFrame(const std::uint8_t* Payload, std::uint32_t Length)
    {
        VyraIPC::FMessageVariant Message;
        std::uint64_t Left = 0;
        EIPCError Error = EIPCError::OK;
        std::uint64_t TypeId = 0;
        std::memcpy(&TypeId, Payload, 8);
        switch (Decode(Payload, Length, Message, Left, Error))
        {
        case VyraIPC::EDecodeResult::Unknown:
            Check(TypeId >= VyraIPC::NumMessageTypes && Left == Length - 8, "Unknown for a known type id");
            return;
        case VyraIPC::EDecodeResult::Malformed:
            Check(TypeId < VyraIPC::NumMessageTypes, "Malformed for an unknown type id");
            Check(Error == EIPCError::ReadMemoryEmpty || Error == EIPCError::ReadMemoryLow, "Malformed without its error");
            return;
        case VyraIPC::EDecodeResult::Decoded:
            break;
        }
        Check(TypeIdOf(Message) == TypeId && Error == EIPCError::OK, "decoded into the wrong type");

        FFieldMatcher Matcher{Payload + 8, Length - 8};
        std::visit([&](const auto& Body) { std::decay_t<decltype(Body)>::Visit(Body, Matcher); }, Message);
        Check(Matcher.At == Length - 8 - Left, "the decoder stopped elsewhere than the last field's end");

        const std::vector<std::uint8_t> Frame = Reencode(Message);
        VyraIPC::FMessageVariant Again;
        Check(Decode(Frame.data() + 4, static_cast<std::uint32_t>(Frame.size() - 4), Again, Left, Error) ==
                  VyraIPC::EDecodeResult::Decoded && Left == 0,
              "a re-encoded frame does not decode whole");
        Check(Reencode(Again) == Frame, "decode and encode are not inverse");
    }
} // namespace

// A ring of 64 KiB: a frame's 4 + L bytes must fit in it, as the reading pass requires.
constexpr std::uint64_t Capacity = 64 * 1024;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    std::size_t At = 0;
    while (Size - At >= 4)
    {
        std::uint32_t Length = 0;
        std::memcpy(&Length, Data + At, 4);
        if (Length < VyraIPC::FrameTypeIdBytes || 4 + static_cast<std::uint64_t>(Length) >= Capacity ||
            Length > Size - At - 4)
        {
            break; // framing lost, or a frame not complete yet
        }
        // A copy of exactly the frame, so AddressSanitizer sees any read past it.
        const std::vector<std::uint8_t> Payload(Data + At + 4, Data + At + 4 + Length);
        CheckFrame(Payload.data(), Length);
        At += 4 + static_cast<std::size_t>(Length);
    }
    return 0;
}
