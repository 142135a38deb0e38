#pragma once

// Field encodings of the message bodies: little-endian, packed, no alignment, no terminators.
//   str   uint32 byte count n, then n bytes
//   wstr  uint32 byte count n = 2 x UTF-16 code units, then the code units
//   bool  1 byte, written 0 or 1, any nonzero byte reads as true
//   u32 / i32 / u64 / f32   4 / 4 / 8 / 4 bytes
//   env   uint32 pair count, then per pair a wstr name and a wstr value
// This is a wire format shared with peers built elsewhere. No Windows headers here: the encoders
// work on any byte sink or source, the ring being just one of them.

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "VyraIPC/IPCError.h"

static_assert(std::endian::native == std::endian::little, "the wire is little-endian and copied as is");
static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559, "f32 travels as IEEE 754 single");

namespace VyraIPC::Wire
{
    struct FEnvironmentVariable
    {
        std::wstring Name;
        std::wstring Value;
    };
    using FEnvironment = std::vector<FEnvironmentVariable>;

    // Smallest encoding of one environment pair: two empty wide strings.
    constexpr std::uint64_t MinEnvironmentPairBytes = 8;

    // Writes fields into a sink. TSink provides:
    //   bool Put(const void* Data, std::uint64_t Size)   false once the sink has failed
    //   void Fail(EIPCError Error)                        records an encoding error
    // The writer counts what it wrote so the frame length can be patched afterwards.
    template <typename TSink>
    class TWireWriter
    {
    public:
        explicit TWireWriter(TSink& InSink) : Sink(InSink) {}

        std::uint64_t Written() const { return Count; }

        bool Bytes(const void* Data, std::uint64_t Size)
        {
            if (Size == 0)
            {
                return true;
            }
            if (!Sink.Put(Data, Size))
            {
                return false;
            }
            Count += Size;
            return true;
        }

        bool operator()(const std::uint32_t& Value) { return Bytes(&Value, sizeof Value); }
        bool operator()(const std::int32_t& Value) { return Bytes(&Value, sizeof Value); }
        bool operator()(const std::uint64_t& Value) { return Bytes(&Value, sizeof Value); }
        bool operator()(const float& Value) { return Bytes(&Value, sizeof Value); }

        bool operator()(const bool& Value)
        {
            const std::uint8_t Byte = Value ? 1 : 0;
            return Bytes(&Byte, 1);
        }

        bool operator()(const std::string& Value)
        {
            std::uint32_t ByteCount = 0;
            return Count32(Value.size(), ByteCount) && (*this)(ByteCount) && Bytes(Value.data(), ByteCount);
        }

        bool operator()(const std::wstring& Value)
        {
            std::uint32_t ByteCount = 0;
            if (Value.size() > std::numeric_limits<std::uint32_t>::max() / 2)
            {
                Sink.Fail(EIPCError::WriteBufferTooLong);
                return false;
            }
            ByteCount = static_cast<std::uint32_t>(Value.size() * 2);
            if (!(*this)(ByteCount))
            {
                return false;
            }
            if constexpr (sizeof(wchar_t) == 2)
            {
                return Bytes(Value.data(), ByteCount);
            }
            else
            {
                // Hosts with 32-bit wchar_t: one UTF-16 code unit per character.
                for (const wchar_t Unit : Value)
                {
                    const auto Code = static_cast<std::uint16_t>(Unit);
                    if (!Bytes(&Code, 2))
                    {
                        return false;
                    }
                }
                return true;
            }
        }

        bool operator()(const FEnvironment& Value)
        {
            std::uint32_t PairCount = 0;
            if (!Count32(Value.size(), PairCount) || !(*this)(PairCount))
            {
                return false;
            }
            for (const FEnvironmentVariable& Pair : Value)
            {
                if (!(*this)(Pair.Name) || !(*this)(Pair.Value))
                {
                    return false;
                }
            }
            return true;
        }

    private:
        bool Count32(std::size_t Size, std::uint32_t& Out)
        {
            if (static_cast<std::uint64_t>(Size) > std::numeric_limits<std::uint32_t>::max())
            {
                Sink.Fail(EIPCError::WriteBufferTooLong);
                return false;
            }
            Out = static_cast<std::uint32_t>(Size);
            return true;
        }

        TSink& Sink;
        std::uint64_t Count = 0;
    };

    // Reads fields out of one frame body. TSource provides:
    //   bool Get(void* Destination, std::uint64_t Size)   false once the source has failed
    // The reader knows how many bytes of the frame are left and never asks the source for more, so a
    // body that ends early is a decode error of the reader (Error()), not a failure of the source.
    // A string's byte count is checked against what is left before any storage is reserved.
    template <typename TSource>
    class TWireReader
    {
    public:
        TWireReader(TSource& InSource, std::uint64_t FrameBytes) : Source(InSource), Remaining(FrameBytes) {}

        // ReadMemoryEmpty / ReadMemoryLow when the body ended before a field; OK otherwise.
        EIPCError Error() const { return DecodeError; }
        bool SourceFailed() const { return bSourceFailed; }
        std::uint64_t Left() const { return Remaining; }

        bool Bytes(void* Destination, std::uint64_t Size)
        {
            if (Size == 0)
            {
                return true;
            }
            if (!Require(Size))
            {
                return false;
            }
            if (!Source.Get(Destination, Size))
            {
                bSourceFailed = true;
                return false;
            }
            Remaining -= Size;
            return true;
        }

        bool operator()(std::uint32_t& Value) { return Bytes(&Value, sizeof Value); }
        bool operator()(std::int32_t& Value) { return Bytes(&Value, sizeof Value); }
        bool operator()(std::uint64_t& Value) { return Bytes(&Value, sizeof Value); }
        bool operator()(float& Value) { return Bytes(&Value, sizeof Value); }

        bool operator()(bool& Value)
        {
            std::uint8_t Byte = 0;
            if (!Bytes(&Byte, 1))
            {
                return false;
            }
            Value = Byte != 0;
            return true;
        }

        bool operator()(std::string& Value)
        {
            std::uint32_t ByteCount = 0;
            if (!(*this)(ByteCount) || !Require(ByteCount))
            {
                return false;
            }
            Value.resize(ByteCount);
            return Bytes(Value.data(), ByteCount);
        }

        // An odd byte count is read whole; the last byte, half a code unit, is dropped.
        bool operator()(std::wstring& Value)
        {
            std::uint32_t ByteCount = 0;
            if (!(*this)(ByteCount) || !Require(ByteCount))
            {
                return false;
            }
            const std::uint32_t Units = ByteCount / 2;
            Value.resize(Units);
            if constexpr (sizeof(wchar_t) == 2)
            {
                if (!Bytes(Value.data(), static_cast<std::uint64_t>(Units) * 2))
                {
                    return false;
                }
            }
            else
            {
                for (wchar_t& Unit : Value)
                {
                    std::uint16_t Code = 0;
                    if (!Bytes(&Code, 2))
                    {
                        return false;
                    }
                    Unit = static_cast<wchar_t>(Code);
                }
            }
            std::uint8_t Odd = 0;
            return (ByteCount % 2 == 0) || Bytes(&Odd, 1);
        }

        bool operator()(FEnvironment& Value)
        {
            std::uint32_t PairCount = 0;
            if (!(*this)(PairCount))
            {
                return false;
            }
            // Reserve no more pairs than the rest of the frame could hold.
            const std::uint64_t MostPairs = Remaining / MinEnvironmentPairBytes;
            Value.clear();
            Value.reserve(static_cast<std::size_t>(PairCount < MostPairs ? PairCount : MostPairs));
            // A pair joins the list only once it was read whole; every pair takes at least 8 bytes,
            // so the list never outgrows what was reserved.
            for (std::uint32_t Index = 0; Index < PairCount; ++Index)
            {
                FEnvironmentVariable Pair;
                if (!(*this)(Pair.Name) || !(*this)(Pair.Value))
                {
                    return false;
                }
                Value.push_back(std::move(Pair));
            }
            return true;
        }

    private:
        bool Require(std::uint64_t Size)
        {
            if (Size == 0 || Size <= Remaining)
            {
                return true;
            }
            DecodeError = Remaining == 0 ? EIPCError::ReadMemoryEmpty : EIPCError::ReadMemoryLow;
            return false;
        }

        TSource& Source;
        std::uint64_t Remaining;
        EIPCError DecodeError = EIPCError::OK;
        bool bSourceFailed = false;
    };
} // namespace VyraIPC::Wire
