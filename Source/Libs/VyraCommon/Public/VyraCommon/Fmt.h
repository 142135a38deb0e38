#pragma once
// The library's "{}" formatting language. A format string holds literal text and replacement fields;
// arguments travel as a typed list, so a field whose options do not fit its argument is found
// while formatting. Every formatting error is a programming error and ends the process through the
// fatal-check path (Check.h); no function here returns an error.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "VyraCommon/UTF.h"

// Type tag of one argument. The numbers are part of the fatal texts ("Unhandled EFmtArgType: {}").
enum class EFmtArgType : uint8_t
{
    Bool = 1,
    Char = 2,
    Int32 = 3,  // also narrower signed integers
    UInt32 = 4, // also narrower unsigned integers
    Int64 = 5,
    UInt64 = 6,
    Float = 7,
    Double = 8,
    Pointer = 9,
    String = 10, // UTF-8 bytes and their length, not NUL-terminated
};

struct FFmtStr
{
    const char* Ptr;
    size_t Len;
};

// One argument: its tag and its payload. The caller keeps string bytes alive for the call.
struct FFmtArg
{
    EFmtArgType Type;
    union
    {
        bool B;
        char C;
        int32_t I32;
        uint32_t U32;
        int64_t I64;
        uint64_t U64;
        float F;
        double D;
        const void* P;
        FFmtStr S;
    };
};

// Growable sink: returns a new string; reserves the format's length first.
std::string Format(const char* Fmt, size_t FmtLen, const FFmtArg* Args, size_t ArgCount);
// Growable sink: appends to Target.
void FormatAppend(std::string& Target, const char* Fmt, size_t FmtLen, const FFmtArg* Args, size_t ArgCount);
// Fixed sink: writes at most BufEnd - BufStart bytes, silently dropping what does not fit, never writes
// past BufEnd and never allocates. Returns the position after the last byte written; adds no NUL.
char* FormatToBuffer(char* BufStart, char* BufEnd, const char* Fmt, size_t FmtLen, const FFmtArg* Args,
                     size_t ArgCount);

namespace VyraFmt
{
    template <class T> inline constexpr bool TAlwaysFalse = false;

    // Maps one value onto its tag by its static type.
    template <class T> FFmtArg MakeArg(const T& V)
    {
        using D = std::remove_cv_t<T>;
        FFmtArg A{};
        if constexpr (std::is_same_v<D, bool>)
        {
            A.Type = EFmtArgType::Bool;
            A.B = V;
        }
        else if constexpr (std::is_same_v<D, char>)
        {
            A.Type = EFmtArgType::Char;
            A.C = V;
        }
        else if constexpr (std::is_enum_v<D>)
        {
            return MakeArg(static_cast<std::underlying_type_t<D>>(V));
        }
        else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>)
        {
            if constexpr (sizeof(D) <= 4)
            {
                A.Type = EFmtArgType::Int32;
                A.I32 = static_cast<int32_t>(V);
            }
            else
            {
                A.Type = EFmtArgType::Int64;
                A.I64 = static_cast<int64_t>(V);
            }
        }
        else if constexpr (std::is_integral_v<D>)
        {
            if constexpr (sizeof(D) <= 4)
            {
                A.Type = EFmtArgType::UInt32;
                A.U32 = static_cast<uint32_t>(V);
            }
            else
            {
                A.Type = EFmtArgType::UInt64;
                A.U64 = static_cast<uint64_t>(V);
            }
        }
        else if constexpr (std::is_same_v<D, float>)
        {
            A.Type = EFmtArgType::Float;
            A.F = V;
        }
        else if constexpr (std::is_floating_point_v<D>)
        {
            A.Type = EFmtArgType::Double;
            A.D = static_cast<double>(V);
        }
        else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>)
        {
            A.Type = EFmtArgType::String;
            A.S = {V ? V : "", V ? std::char_traits<char>::length(V) : 0};
        }
        else if constexpr (std::is_pointer_v<D> || std::is_null_pointer_v<D>)
        {
            A.Type = EFmtArgType::Pointer;
            A.P = static_cast<const void*>(V);
        }
        else if constexpr (std::is_convertible_v<const D&, std::string_view>)
        {
            const std::string_view S(V);
            A.Type = EFmtArgType::String;
            A.S = {S.data(), S.size()};
        }
        else
        {
            static_assert(TAlwaysFalse<D>, "no format argument type for this value");
        }
        return A;
    }

    // Wide text is converted to UTF-8 first; the temporary lives until the end of the formatting call.
    template <class T> decltype(auto) Store(const T& V)
    {
        using D = std::remove_cv_t<T>;
        if constexpr (std::is_same_v<D, const wchar_t*> || std::is_same_v<D, wchar_t*>)
            return V ? Utf16ToUtf8(V) : std::string();
        else if constexpr (std::is_null_pointer_v<D> || std::is_pointer_v<D>)
            return (V);
        else if constexpr (std::is_convertible_v<const D&, std::wstring_view>)
            return Utf16ToUtf8(std::wstring_view(V));
        else
            return (V);
    }

    template <class... A> std::string FormatStored(std::string_view F, const A&... Args)
    {
        const FFmtArg List[sizeof...(A) + 1] = {MakeArg(Args)..., FFmtArg{}};
        return Format(F.data(), F.size(), List, sizeof...(A));
    }
    template <class... A> void AppendStored(std::string& Target, std::string_view F, const A&... Args)
    {
        const FFmtArg List[sizeof...(A) + 1] = {MakeArg(Args)..., FFmtArg{}};
        FormatAppend(Target, F.data(), F.size(), List, sizeof...(A));
    }
    template <class... A> char* BufferStored(char* Start, char* End, std::string_view F, const A&... Args)
    {
        const FFmtArg List[sizeof...(A) + 1] = {MakeArg(Args)..., FFmtArg{}};
        return FormatToBuffer(Start, End, F.data(), F.size(), List, sizeof...(A));
    }
} // namespace VyraFmt

// Typed front ends: each value's static type selects its tag (bool, char, integers by width and sign,
// enumerations by their underlying type, float, double, pointers; narrow text as UTF-8, wide text
// converted from UTF-16).
template <class... A> std::string Format(std::string_view F, const A&... Args)
{
    return VyraFmt::FormatStored(F, VyraFmt::Store(Args)...);
}
template <class... A> void FormatAppend(std::string& Target, std::string_view F, const A&... Args)
{
    VyraFmt::AppendStored(Target, F, VyraFmt::Store(Args)...);
}
template <class... A> char* FormatToBuffer(char* BufStart, char* BufEnd, std::string_view F, const A&... Args)
{
    return VyraFmt::BufferStored(BufStart, BufEnd, F, VyraFmt::Store(Args)...);
}
