// The "{}" format language: one walker over the format string, a one-pass parser of the field options and a
// formatter per argument kind, shared by the growable and the fixed-buffer sink.
#include "VyraCommon/Fmt.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "VyraCommon/Check.h"

// Keeps a rare path out of its caller, so the common path stays small enough to inline.
#if defined(_MSC_VER)
#define VYRA_NOINLINE __declspec(noinline)
#else
#define VYRA_NOINLINE __attribute__((noinline))
#endif

namespace
{
    // Maps each argument type to one bit, so each set below is a single mask. ArgTypeIn checks N <
    // 32 to keep the shift defined, so a type numbered 32 or above is in no set.
    constexpr uint32_t Bit(EFmtArgType T) { return 1u << static_cast<uint32_t>(T); }

    constexpr uint32_t BoolBit = Bit(EFmtArgType::Bool);
    constexpr uint32_t IntBits =
        Bit(EFmtArgType::Int32) | Bit(EFmtArgType::UInt32) | Bit(EFmtArgType::Int64) | Bit(EFmtArgType::UInt64);
    constexpr uint32_t FloatBits = Bit(EFmtArgType::Float) | Bit(EFmtArgType::Double);
    constexpr uint32_t StrBit = Bit(EFmtArgType::String);
    constexpr uint32_t ArithBits = BoolBit | Bit(EFmtArgType::Char) | IntBits | FloatBits;

    bool ArgTypeIn(EFmtArgType Type, uint32_t Set)
    {
        const uint32_t N = static_cast<uint32_t>(Type);
        return N < 32 && (Set & (1u << N)) != 0;
    }

    // Rank of the last field option read. ParseFieldOptions accepts an option only while the rank
    // so far is below its own, which fixes the order fill/align, sign, zero, width, precision,
    // type and allows each only once. For example, "{5+}" fails because the sign follows a width.
    enum class EStep : int
    {
        None = 0,
        FillAlign = 1,
        Sign = 2,
        Zero = 3,
        Width = 4,
        Prec = 5,
        Type = 6,
    };

    // Options of one field; the defaults print an argument exactly as "{}" does.
    struct FFmtSpec
    {
        char Fill = ' ';  // 0 also means space
        char Align = 0;   // 0: the argument's default
        char Sign = 0;    // '+', '-', ' '
        // Set by a '0' before the width: zeros go between the sign and the digits, and Fill and
        // Align are not used.
        bool bZero = false;
        // 0 means no width. The parser reads a width only from a digit 1 to 9 onward, so a leading
        // 0 is always the zero flag.
        int32_t Width = 0;
        int32_t Prec = -1; // -1: none
        // 0 means the argument's default presentation; otherwise one of the letters the parser
        // accepted for that type.
        char Type = 0;
    };

    // Borrowed view of the caller's arguments; the formatter reads them only while Run is running.
    struct FArgList
    {
        const FFmtArg* Ptr;
        size_t Len;
    };

    // Copies and fills of the few bytes most pieces have, without a library call: fixed-size moves that
    // stay within both ranges (overlapping where N is not a power of two).
    inline void CopyBytes(char* To, const char* From, size_t N)
    {
        // For N = 11 the first 8 bytes and the last 8 (offsets 3 to 10) are moved, overlapping on
        // offsets 3 to 7, so every byte is written without a loop.
        if (N >= 8)
        {
            if (N > 16)
            {
                std::memcpy(To, From, N);
                return;
            }
            uint64_t Head, Tail;
            std::memcpy(&Head, From, 8);
            std::memcpy(&Tail, From + N - 8, 8);
            std::memcpy(To, &Head, 8);
            std::memcpy(To + N - 8, &Tail, 8);
        }
        else if (N >= 4)
        {
            uint32_t Head, Tail;
            std::memcpy(&Head, From, 4);
            std::memcpy(&Tail, From + N - 4, 4);
            std::memcpy(To, &Head, 4);
            std::memcpy(To + N - 4, &Tail, 4);
        }
        else if (N > 0)
        {
            // For N from 1 to 3, the indices 0, N/2 and N-1 cover every byte, some of them twice.
            // All three bytes are read before any is written.
            const char First = From[0], Middle = From[N / 2], Last = From[N - 1];
            To[0] = First;
            To[N / 2] = Middle;
            To[N - 1] = Last;
        }
    }

    inline void FillBytes(char* To, char C, size_t N)
    {
        if (N > 16)
        {
            std::memset(To, static_cast<unsigned char>(C), N);
            return;
        }
        // Multiplying by 0x0101010101010101 repeats the byte in all eight positions; '0' (0x30)
        // gives 0x3030303030303030.
        const uint64_t Pattern = 0x0101010101010101ull * static_cast<unsigned char>(C);
        if (N >= 8)
        {
            std::memcpy(To, &Pattern, 8);
            std::memcpy(To + N - 8, &Pattern, 8);
        }
        else if (N >= 4)
        {
            std::memcpy(To, &Pattern, 4);
            std::memcpy(To + N - 4, &Pattern, 4);
        }
        else if (N > 0)
        {
            To[0] = C;
            To[N / 2] = C;
            To[N - 1] = C;
        }
    }

    // Growable sink: output gathers in a local chunk and reaches the string in one append per call (or one
    // per full chunk for long output), so a usual line costs the string at most one growth.
    class FStringSink
    {
    public:
        // Holds a reference, so the string must outlive the sink. Copying is deleted because a
        // copy would carry its own chunk of bytes not yet appended.
        explicit FStringSink(std::string& InOut) : Out(InOut) {}
        FStringSink(const FStringSink&) = delete;
        FStringSink& operator=(const FStringSink&) = delete;

        void Put(const char* P, size_t N)
        {
            // End - Pos is the room left in the chunk; the usual case copies straight into it.
            if (N <= static_cast<size_t>(End - Pos)) [[likely]]
            {
                CopyBytes(Pos, P, N);
                Pos += N;
                return;
            }
            PutAfterFlush(P, N);
        }
        void Put(char C)
        {
            // A full chunk goes through the flush path as a fill of one byte.
            if (Pos == End) [[unlikely]]
                FillAfterFlush(C, 1);
            else
                *Pos++ = C;
        }
        void Fill(char C, size_t N)
        {
            if (N <= static_cast<size_t>(End - Pos)) [[likely]]
            {
                FillBytes(Pos, C, N);
                Pos += N;
                return;
            }
            FillAfterFlush(C, N);
        }
        // Appends what the chunk still holds; the formatter calls it once at the end.
        void Flush()
        {
            // Bytes in the chunk reach Out only here, so every formatting run must end with a
            // Flush; Pos returns to Chunk, so calling it again appends nothing twice.
            Out.append(Chunk, static_cast<size_t>(Pos - Chunk));
            Pos = Chunk;
        }

    private:
        VYRA_NOINLINE void PutAfterFlush(const char* P, size_t N)
        {
            Flush();
            // After the flush the chunk is empty. A piece over 128 bytes goes straight to the
            // string; a smaller one starts the next chunk, where it always fits.
            if (N > sizeof(Chunk) / 2)
            {
                Out.append(P, N);
                return;
            }
            std::memcpy(Pos, P, N);
            Pos += N;
        }
        VYRA_NOINLINE void FillAfterFlush(char C, size_t N)
        {
            Flush();
            // An overflowing fill goes straight into the string; the flush first puts the earlier
            // bytes ahead of it.
            Out.append(N, C);
        }

        std::string& Out;
        char Chunk[256];
        char* Pos = Chunk;
        char* const End = Chunk + sizeof(Chunk);
    };

    // Copies only what still fits; never writes at or past End.
    class FBufferSink
    {
    public:
        // Pos and End bound the caller's buffer. Output past End is dropped silently, and Position
        // reports how far writing got.
        FBufferSink(char* InPos, char* InEnd) : Pos(InPos), End(InEnd) {}
        void Put(const char* P, size_t N)
        {
            const size_t Room = static_cast<size_t>(End - Pos);
            // Takes the smaller of the piece and the room, so a long piece is cut at End rather
            // than skipped.
            const size_t Count = N < Room ? N : Room;
            CopyBytes(Pos, P, Count);
            Pos += Count;
        }
        void Put(char C)
        {
            if (Pos < End)
                *Pos++ = C;
        }
        void Fill(char C, size_t N)
        {
            const size_t Room = static_cast<size_t>(End - Pos);
            const size_t Count = N < Room ? N : Room;
            FillBytes(Pos, C, Count);
            Pos += Count;
        }
        // Nothing to do, since every byte is already in the caller's buffer.
        void Flush() {}
        char* Position() const { return Pos; }

    private:
        char* Pos;
        char* End;
    };

    // Decimal digits two at a time from a table: one division by 100 per pair, which the compiler turns
    // into a multiplication. Digits are written backwards, ending at End; returns their first byte.
    constexpr char DigitPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                  "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                  "8081828384858687888990919293949596979899";

    // For 1234 the loop writes "34" and leaves 12, which the two-digit branch writes as "12"; 5
    // and 0 take the one-digit branch. At most 10 digits are written before End.
    char* WriteDecimal(char* End, uint32_t Value)
    {
        while (Value >= 100)
        {
            const uint32_t Pair = Value % 100;
            Value /= 100;
            End -= 2;
            End[0] = DigitPairs[Pair * 2];
            End[1] = DigitPairs[Pair * 2 + 1];
        }
        if (Value >= 10)
        {
            End -= 2;
            End[0] = DigitPairs[Value * 2];
            End[1] = DigitPairs[Value * 2 + 1];
        }
        else
        {
            *--End = static_cast<char>('0' + Value);
        }
        return End;
    }

    char* WriteDecimal(char* End, uint64_t Value)
    {
        // Eight digits at a time through 32-bit arithmetic: a 64-bit division per pair is a library call
        // on 32-bit targets.
        while (Value > 0xFFFFFFFFu)
        {
            // Each pass takes the low eight decimal digits and always writes all eight, so inner
            // zeros stay. 10000000000 splits into High 100 and Low 0; the pass writes "00000000",
            // then the 32-bit case writes "100".
            const uint64_t High = Value / 100000000u;
            uint32_t Low = static_cast<uint32_t>(Value - High * 100000000u);
            for (int I = 0; I < 4; ++I)
            {
                const uint32_t Pair = Low % 100;
                Low /= 100;
                End -= 2;
                End[0] = DigitPairs[Pair * 2];
                End[1] = DigitPairs[Pair * 2 + 1];
            }
            Value = High;
        }
        return WriteDecimal(End, static_cast<uint32_t>(Value));
    }

    // Reads a decimal number starting on a digit. An int32 overflow is fatal; the value that would not fit is
    // represented by -1 so that the check below catches it without signed overflow.
    int32_t ReadNumber(const char*& Iter, const char* End)
    {
        VYRA_CHECK(*Iter >= '0' && *Iter <= '9');
        int32_t Res = 0;
        while (Iter < End && *Iter >= '0' && *Iter <= '9')
        {
            const int32_t Digit = *Iter - '0';
            // "2147483647" is read whole. For "2147483648", at the last digit Res is 214748364,
            // which is above (2147483647 - 8) / 10 = 214748363, so Next becomes -1 and the check
            // fails.
            const int32_t Next =
                Res <= (std::numeric_limits<int32_t>::max() - Digit) / 10 ? Res * 10 + Digit : -1;
            VYRA_CHECK(Res <= Next, "Integer overflow");
            Res = Next;
            ++Iter;
        }
        return Res;
    }

    // Parses the field options that start right after '{' and returns the position after its closing '}'.
    const char* ParseFieldOptions(const char* Iter, const char* End, EFmtArgType Type, FFmtSpec& Spec)
    {
        EStep Step = EStep::None;
        // A fill is recognised only when an align character follows it. "{*^10}" sets fill '*' and
        // align '^', while "{^10}" leaves '^' to the loop with the default fill. The fill may be
        // any character, an align character included, as in "{<<5}".
        if (End - Iter >= 2 && (Iter[1] == '<' || Iter[1] == '>' || Iter[1] == '^'))
        {
            Spec.Fill = Iter[0];
            Spec.Align = Iter[1];
            Iter += 2;
            Step = EStep::FillAlign;
            VYRA_CHECK(Iter < End && *Iter != '\0', "Invalid format spec: missing closing '}}'");
        }

        // A presentation type may appear once; it ends the elements before '}'.
        const auto SetType = [&](char Presentation) {
            VYRA_CHECK(Step < EStep::Type, "Invalid format spec: Type specified multiple times");
            Spec.Type = Presentation;
            Step = EStep::Type;
            ++Iter;
        };

        // Options begin right after '{', with no ':' and no argument index. So "{0}" is read as
        // the zero flag alone and prints an arithmetic value as "{}" would.
        while (Iter < End)
        {
            const char Ch = *Iter;
            switch (Ch)
            {
            case '<':
            case '>':
            case '^':
                VYRA_CHECK(Step < EStep::FillAlign, "Invalid format spec: Align is out of place");
                Spec.Align = Ch;
                Step = EStep::FillAlign;
                ++Iter;
                break;
            case '+':
            case '-':
            case ' ':
                VYRA_CHECK(ArgTypeIn(Type, IntBits | FloatBits),
                           "Invalid format spec: sign only valid for signed int/float");
                VYRA_CHECK(Step < EStep::Sign, "Invalid format spec: sign is out of place");
                Spec.Sign = Ch;
                Step = EStep::Sign;
                ++Iter;
                break;
            case '0':
                VYRA_CHECK(ArgTypeIn(Type, ArithBits),
                           "Invalid format spec: zero only valid for arithmetic types (int/float/char/bool)");
                VYRA_CHECK(Step < EStep::Zero, "Invalid format spec: zero is out of place");
                Spec.bZero = true;
                Step = EStep::Zero;
                ++Iter;
                break;
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9':
                VYRA_CHECK(Step < EStep::Width, "Invalid format spec: width is out of place");
                // The first digit here is 1 to 9, and ReadNumber takes every digit after it, so
                // "{12}" gives width 12.
                Spec.Width = ReadNumber(Iter, End);
                Step = EStep::Width;
                break;
            case '.':
                VYRA_CHECK(ArgTypeIn(Type, FloatBits | BoolBit | StrBit),
                           "Invalid format spec: precision only valid for float/bool/string");
                VYRA_CHECK(Step < EStep::Prec, "Invalid format spec: prec is out of place");
                ++Iter;
                VYRA_CHECK(Iter < End && *Iter >= '0' && *Iter <= '9', "Invalid format spec: missing prec after '.'");
                Spec.Prec = ReadNumber(Iter, End);
                VYRA_CHECK(Spec.Prec >= 0, "Invalid format spec: prec integer overflow");
                Step = EStep::Prec;
                break;
            case 'b':
            case 'B':
                VYRA_CHECK(ArgTypeIn(Type, ArithBits),
                           "Invalid format spec: Type 'b'/'B' is only valid for integer types");
                SetType(Ch);
                break;
            case 'c':
                VYRA_CHECK(ArgTypeIn(Type, ArithBits), "Invalid format spec: Type 'c' is only valid for integer types");
                SetType(Ch);
                break;
            case 'd':
                VYRA_CHECK(ArgTypeIn(Type, ArithBits), "Invalid format spec: Type 'd' is only valid for char and bool");
                SetType(Ch);
                break;
            case 'x':
            case 'X':
                VYRA_CHECK(ArgTypeIn(Type, ArithBits),
                           "Invalid format spec: Type 'x'/'X' is only valid for integer types");
                SetType(Ch);
                break;
            case 'e':
            case 'E':
                VYRA_CHECK(ArgTypeIn(Type, FloatBits),
                           "Invalid format spec: Type 'e'/'E' is only valid for float types");
                SetType(Ch);
                break;
            case 'f':
            case 'F':
                VYRA_CHECK(ArgTypeIn(Type, FloatBits),
                           "Invalid format spec: Type 'f'/'F' is only valid for float types");
                SetType(Ch);
                break;
            case 'g':
            case 'G':
                VYRA_CHECK(ArgTypeIn(Type, FloatBits),
                           "Invalid format spec: Type 'g'/'G' is only valid for float types");
                SetType(Ch);
                break;
            case 's':
                VYRA_CHECK(ArgTypeIn(Type, BoolBit | StrBit),
                           "Invalid format spec: Type 's' is only valid for bool/string");
                SetType(Ch);
                break;
            case '}':
                // Returning the position past '}' lets Run continue with the literal text that
                // follows.
                return Iter + 1;
            default:
                VYRA_FATAL("Invalid format spec: unsupported character");
            }
        }
        VYRA_FATAL("Invalid format spec: missing '}}'");
    }

    // Formats one call's arguments into either sink. NextArg advances once per field and is never
    // reset, so each instance serves a single Run.
    template <class TSink> class TFormatter
    {
    public:
        TFormatter(TSink& InSink, const FFmtArg* InArgs, size_t InCount) : Sink(InSink), Args{InArgs, InCount} {}

        void Run(const char* Fmt, size_t FmtLen)
        {
            // With no arguments the format is copied as is, braces included: "a{{b}}" stays
            // "a{{b}}", and "{}" prints "{}" instead of failing for lack of an argument.
            if (Args.Len == 0)
            {
                Sink.Put(Fmt, FmtLen);
                Sink.Flush();
                return;
            }
            const char* Iter = Fmt;
            const char* const End = Fmt + FmtLen;
            while (Iter < End)
            {
                const char* const Literal = Iter;
                // Everything up to the next brace is literal text and goes to the sink as one
                // piece.
                while (Iter < End && *Iter != '{' && *Iter != '}')
                    ++Iter;
                if (Iter != Literal)
                    Sink.Put(Literal, static_cast<size_t>(Iter - Literal));
                if (Iter == End)
                    break;
                // "}}" writes one '}'; a '}' followed by anything else, or at the very end, is
                // fatal.
                if (*Iter == '}')
                {
                    ++Iter;
                    const char Ch = Iter < End ? *Iter : '\0';
                    VYRA_CHECK(Ch == '}', "Invalid format string: unescaped '}}'");
                    Sink.Put('}');
                    ++Iter;
                    continue;
                }
                ++Iter;
                if (Iter < End && *Iter == '{')
                {
                    Sink.Put('{');
                    ++Iter;
                    continue;
                }
                // Fields take arguments strictly in order, so fields and arguments must pair one
                // to one; leftover arguments fail the check after the loop.
                VYRA_CHECK(NextArg < Args.Len, "Not enough Args for format string");
                const FFmtArg& Arg = Args.Ptr[NextArg++];
                if (Iter < End && *Iter == '}')
                {
                    ++Iter;
                    FormatDefault(Arg);
                    continue;
                }
                // "{0N}" on an integer, as in the log line prefix: the options need no parser.
                if (End - Iter >= 3 && Iter[0] == '0' && Iter[1] >= '1' && Iter[1] <= '9' && Iter[2] == '}' &&
                    ArgTypeIn(Arg.Type, IntBits))
                {
                    // Reached only after three bytes were confirmed. The width is a single digit 1
                    // to 9, so "{010}" and a bool or char under "{05}" take the parser.
                    Iter += 3;
                    FormatZeroPadded(Arg, static_cast<size_t>(Iter[-2] - '0'));
                    continue;
                }
                FFmtSpec Spec;
                Iter = ParseFieldOptions(Iter, End, Arg.Type, Spec);
                FormatArg(Arg, Spec);
            }
            // Every argument must have been used by a field.
            VYRA_CHECK(NextArg == Args.Len, "Too many args for format string");
            Sink.Flush();
        }

    private:
        // Count is the width beyond the text. '<' puts it after, '>' before, and '^' splits it
        // with the odd one after: text of 3 centred at width 10 gets 3 before and 4 after. Text as
        // long as the width or longer gets no padding and is never cut.
        void Pad(size_t TextLen, const FFmtSpec& Spec, char DefaultAlign, size_t& Before, size_t& After)
        {
            const size_t Width = Spec.Width > 0 ? static_cast<size_t>(Spec.Width) : 0;
            const size_t Count = Width > TextLen ? Width - TextLen : 0;
            const char Align = Spec.Align ? Spec.Align : DefaultAlign;
            Before = After = 0;
            switch (Align)
            {
            case '<':
                After = Count;
                break;
            case '>':
                Before = Count;
                break;
            case '^':
                Before = Count / 2;
                After = Count - Before;
                break;
            default:
                VYRA_FATAL("Unrecognized align char: '{}'", Align);
            }
        }

        char FillChar(const FFmtSpec& Spec) const { return Spec.Fill ? Spec.Fill : ' '; }

        // Writes one or two pieces (a number's sign prefix and its digits) with the padding outside both.
        void WritePadded(std::string_view First, std::string_view Second, const FFmtSpec& Spec, char DefaultAlign)
        {
            size_t Before, After;
            Pad(First.size() + Second.size(), Spec, DefaultAlign, Before, After);
            Sink.Fill(FillChar(Spec), Before);
            Sink.Put(First.data(), First.size());
            Sink.Put(Second.data(), Second.size());
            Sink.Fill(FillChar(Spec), After);
        }

        // Zero padding goes between the sign prefix and the digits; alignment and fill do not apply.
        void WriteNumber(std::string_view Prefix, std::string_view Digits, const FFmtSpec& Spec, bool bZeroPad)
        {
            // The width counts the sign prefix too: "{+06}" on 5 gives "+00005".
            if (bZeroPad)
            {
                const size_t Width = Spec.Width > 0 ? static_cast<size_t>(Spec.Width) : 0;
                const size_t Used = Prefix.size() + Digits.size();
                Sink.Put(Prefix.data(), Prefix.size());
                Sink.Fill('0', Width > Used ? Width - Used : 0);
                Sink.Put(Digits.data(), Digits.size());
                return;
            }
            WritePadded(Prefix, Digits, Spec, '>');
        }

        template <class InIntType> void FormatInt(InIntType Val, const FFmtSpec& Spec)
        {
            int Base = 10;
            bool bUpper = false;
            switch (Spec.Type)
            {
            case 0:
            case 'd':
                break;
            case 'b':
                Base = 2;
                break;
            case 'B':
                Base = 2;
                bUpper = true;
                break;
            case 'x':
                Base = 16;
                break;
            case 'X':
                Base = 16;
                bUpper = true;
                break;
            case 'c':
            {
                // 'c' accepts only values that survive a round trip through signed char. 65 prints
                // 'A'; 200 fails because the cast back does not give 200.
                const signed char Ch = static_cast<signed char>(Val);
                VYRA_CHECK(static_cast<InIntType>(Ch) == Val, "Int->Char conversion out of range");
                const char Out = static_cast<char>(Ch);
                WritePadded(std::string_view(&Out, 1), std::string_view(), Spec, '<');
                return;
            }
            default:
                VYRA_FATAL("Unrecognized int type: {}", Spec.Type);
            }

            using UInt = std::make_unsigned_t<InIntType>;
            const bool bNegative = Val < 0;
            // Negating in the unsigned type keeps the minimum defined: for INT32_MIN, 0u -
            // 2147483648u is 2147483648. The sign comes back as a prefix below.
            const UInt Magnitude = bNegative ? static_cast<UInt>(UInt(0) - static_cast<UInt>(Val)) : static_cast<UInt>(Val);
            // Room for the 64 binary digits of the widest value.
            char Digits[67];
            std::string_view Text;
            if (Base == 10)
            {
                char* const Begin = WriteDecimal(Digits + sizeof(Digits), Magnitude);
                Text = std::string_view(Begin, static_cast<size_t>(Digits + sizeof(Digits) - Begin));
            }
            else
            {
                // std::to_chars writes lowercase letters, and 'X' and 'B' uppercase them
                // afterwards, so 255 with 'X' gives "FF".
                const std::to_chars_result R = std::to_chars(Digits, Digits + sizeof(Digits), Magnitude, Base);
                VYRA_CHECK(R.ec == std::errc(), "error converting int {} to string: {}", Val,
                           std::make_error_code(R.ec).message());
                if (bUpper)
                    std::transform(Digits, R.ptr, Digits, [](char C) { return C >= 'a' && C <= 'z' ? char(C - 32) : C; });
                Text = std::string_view(Digits, static_cast<size_t>(R.ptr - Digits));
            }

            std::string_view Prefix;
            // The sign option only changes non-negative values: ' ' adds a blank, '+' a plus, and
            // '-' or none adds nothing. A negative value always gets '-'.
            switch (Spec.Sign)
            {
            case 0:
            case '-':
                Prefix = bNegative ? "-" : "";
                break;
            case ' ':
                Prefix = bNegative ? "-" : " ";
                break;
            case '+':
                Prefix = bNegative ? "-" : "+";
                break;
            default:
                VYRA_FATAL("Unrecognized sign char: '{}'", Spec.Sign);
            }
            WriteNumber(Prefix, Text, Spec, Spec.bZero);
        }

        template <class InFloatType> void FormatFloat(InFloatType Val, const FFmtSpec& Spec)
        {
            // Any larger precision is treated as 1074, so "{.2000f}" prints 1074 fraction digits.
            const int Prec = Spec.Prec > 1074 ? 1074 : Spec.Prec;
            // The sign comes from the sign bit and the digits from the magnitude, so -0.0 prints
            // "-0" and a NaN with its sign bit set also gets '-'.
            const bool bNegative = std::signbit(Val);
            const InFloatType Magnitude = std::fabs(Val);
            // 309 integer digits, the point and 1,074 fraction digits, with room to spare.
            char Digits[1500];
            char* const End = Digits + sizeof(Digits);
            std::to_chars_result R{};
            bool bUpper = false;
            switch (Spec.Type)
            {
            case 0:
                // Without a precision, to_chars gives the shortest text that reads back as the
                // same value. With one, general format uses that many significant digits. 'e', 'f'
                // and 'g' default to precision 6.
                R = Prec < 0 ? std::to_chars(Digits, End, Magnitude)
                             : std::to_chars(Digits, End, Magnitude, std::chars_format::general, Prec);
                break;
            case 'E':
                bUpper = true;
                [[fallthrough]];
            case 'e':
                R = std::to_chars(Digits, End, Magnitude, std::chars_format::scientific, Prec < 0 ? 6 : Prec);
                break;
            case 'F':
                bUpper = true;
                [[fallthrough]];
            case 'f':
                R = std::to_chars(Digits, End, Magnitude, std::chars_format::fixed, Prec < 0 ? 6 : Prec);
                break;
            case 'G':
                bUpper = true;
                [[fallthrough]];
            case 'g':
                R = std::to_chars(Digits, End, Magnitude, std::chars_format::general, Prec < 0 ? 6 : Prec);
                break;
            default:
                VYRA_FATAL("Unrecognized float type: '{}'", Spec.Type);
            }
            VYRA_CHECK(R.ec == std::errc(), "error converting float {} to string: {}", Val,
                       std::make_error_code(R.ec).message());
            // Uppercasing covers exponents and special values alike: "{.1E}" on 1.5 gives
            // "1.5E+00", and 'F' turns "inf" into "INF".
            if (bUpper)
                std::transform(Digits, R.ptr, Digits, [](char C) { return C >= 'a' && C <= 'z' ? char(C - 32) : C; });

            std::string_view Prefix;
            switch (Spec.Sign)
            {
            case 0:
            case '-':
                Prefix = bNegative ? "-" : "";
                break;
            case ' ':
                Prefix = bNegative ? "-" : " ";
                break;
            case '+':
                Prefix = bNegative ? "-" : "+";
                break;
            default:
                VYRA_FATAL("Unrecognized sign character: '{}'", Spec.Sign);
            }
            // Zero padding applies only to finite values; infinities and NaN fall back to the fill
            // with right alignment.
            WriteNumber(Prefix, std::string_view(Digits, static_cast<size_t>(R.ptr - Digits)), Spec,
                        Spec.bZero && std::isfinite(Val));
        }

        // Sign and digits of a decimal integer, written backwards ending at End; returns the first byte.
        static char* WriteSignedDecimal(char* End, const FFmtArg& Arg)
        {
            switch (Arg.Type)
            {
            case EFmtArgType::Int32:
            {
                // The negation in uint32 keeps INT32_MIN defined; callers add the '-' through
                // IsNegative.
                const uint32_t Magnitude = Arg.I32 < 0 ? 0u - static_cast<uint32_t>(Arg.I32) : static_cast<uint32_t>(Arg.I32);
                return WriteDecimal(End, Magnitude);
            }
            case EFmtArgType::UInt32:
                return WriteDecimal(End, Arg.U32);
            case EFmtArgType::Int64:
            {
                const uint64_t Magnitude = Arg.I64 < 0 ? 0u - static_cast<uint64_t>(Arg.I64) : static_cast<uint64_t>(Arg.I64);
                return WriteDecimal(End, Magnitude);
            }
            default:
                // Callers pass only the four integer types, so the default here is UInt64.
                return WriteDecimal(End, Arg.U64);
            }
        }

        static bool IsNegative(const FFmtArg& Arg)
        {
            return (Arg.Type == EFmtArgType::Int32 && Arg.I32 < 0) || (Arg.Type == EFmtArgType::Int64 && Arg.I64 < 0);
        }

        // "{}": the same output as the general path with default options, without computing any padding.
        void FormatDefault(const FFmtArg& Arg)
        {
            switch (Arg.Type)
            {
            case EFmtArgType::Int32:
            case EFmtArgType::UInt32:
            case EFmtArgType::Int64:
            case EFmtArgType::UInt64:
            {
                // 24 bytes hold the 20 digits of the largest 64-bit value plus the '-' placed
                // before them.
                char Digits[24];
                char* const End = Digits + sizeof(Digits);
                char* Begin = WriteSignedDecimal(End, Arg);
                if (IsNegative(Arg))
                    *--Begin = '-';
                Sink.Put(Begin, static_cast<size_t>(End - Begin));
                break;
            }
            case EFmtArgType::String:
                Sink.Put(Arg.S.Ptr, Arg.S.Len);
                break;
            case EFmtArgType::Char:
                Sink.Put(Arg.C);
                break;
            case EFmtArgType::Bool:
                if (Arg.B)
                    Sink.Put("true", 4);
                else
                    Sink.Put("false", 5);
                break;
            default:
                // Every remaining type goes through the general path with default options.
                FormatArg(Arg, FFmtSpec{});
                break;
            }
        }

        // "{0N}" on an integer: the sign, then zeros up to the width, then the digits.
        void FormatZeroPadded(const FFmtArg& Arg, size_t Width)
        {
            char Digits[24];
            char* const End = Digits + sizeof(Digits);
            char* const Begin = WriteSignedDecimal(End, Arg);
            size_t Used = static_cast<size_t>(End - Begin);
            if (IsNegative(Arg))
            {
                Sink.Put('-');
                ++Used;
            }
            if (Width > Used)
                Sink.Fill('0', Width - Used);
            Sink.Put(Begin, static_cast<size_t>(End - Begin));
        }

        void FormatArg(const FFmtArg& Arg, const FFmtSpec& Spec)
        {
            switch (Arg.Type)
            {
            case EFmtArgType::Bool:
                // The zero flag on a bool or char is allowed only with a numeric type letter such
                // as 'd' or 'x'. That letter sends the value through FormatInt.
                if (Spec.Type == 0 || Spec.Type == 's')
                {
                    VYRA_CHECK(!Spec.bZero, "Invalid format string: '0' zero flag can only be used on bool args be "
                                            "with an integral type specifier");
                    std::string_view Text = Arg.B ? "true" : "false";
                    // A precision cuts the text: "{.1}" on true prints "t".
                    if (Spec.Prec >= 0 && static_cast<size_t>(Spec.Prec) < Text.size())
                        Text = Text.substr(0, static_cast<size_t>(Spec.Prec));
                    WritePadded(Text, std::string_view(), Spec, '<');
                }
                else
                {
                    VYRA_CHECK(Spec.Prec < 0,
                               "Invalid format string: Precision can only be used on bool args with the 's' type specifier");
                    // true and false print as 1 and 0 under the numeric type letters.
                    FormatInt<uint32_t>(Arg.B ? 1u : 0u, Spec);
                }
                break;
            case EFmtArgType::Char:
                if (Spec.Type == 0 || Spec.Type == 'c')
                {
                    VYRA_CHECK(!Spec.bZero,
                               "Invalid format string: '0' zero flag can only be used on char with an integral type specifier");
                    // A precision of 0 prints no character, only the padding.
                    WritePadded(std::string_view(&Arg.C, Spec.Prec == 0 ? 0 : 1), std::string_view(), Spec, '<');
                }
                else
                {
                    // The code is taken as unsigned, so 'A' with 'd' prints 65 and bytes above 127
                    // stay positive.
                    FormatInt<uint32_t>(static_cast<unsigned char>(Arg.C), Spec);
                }
                break;
            case EFmtArgType::Int32:
                FormatInt<int32_t>(Arg.I32, Spec);
                break;
            case EFmtArgType::UInt32:
                FormatInt<uint32_t>(Arg.U32, Spec);
                break;
            case EFmtArgType::Int64:
                FormatInt<int64_t>(Arg.I64, Spec);
                break;
            case EFmtArgType::UInt64:
                FormatInt<uint64_t>(Arg.U64, Spec);
                break;
            case EFmtArgType::Float:
                FormatFloat<float>(Arg.F, Spec);
                break;
            case EFmtArgType::Double:
                FormatFloat<double>(Arg.D, Spec);
                break;
            case EFmtArgType::Pointer:
            {
                // "0x" comes first, then to_chars writes lowercase hex with no leading zeros, so a
                // null pointer prints "0x0". 2 + 2 * sizeof(void*) bytes fit the widest address.
                char Digits[2 + 2 * sizeof(void*)] = {'0', 'x'};
                const std::to_chars_result R = std::to_chars(Digits + 2, Digits + sizeof(Digits),
                                                             reinterpret_cast<uintptr_t>(Arg.P), 16);
                WritePadded(std::string_view(Digits, static_cast<size_t>(R.ptr - Digits)), std::string_view(), Spec, '>');
                break;
            }
            case EFmtArgType::String:
            {
                std::string_view Text(Arg.S.Ptr, Arg.S.Len);
                // A precision keeps that many bytes: "{.3}" on "abcdef" gives "abc".
                if (Spec.Prec >= 0 && static_cast<size_t>(Spec.Prec) < Text.size())
                    Text = Text.substr(0, static_cast<size_t>(Spec.Prec));
                WritePadded(Text, std::string_view(), Spec, '<');
                break;
            }
            default:
                VYRA_FATAL("Unhandled EFmtArgType: {}", static_cast<uint32_t>(Arg.Type));
            }
        }

        TSink& Sink;
        FArgList Args;
        size_t NextArg = 0;
    };
} // namespace

namespace
{
    // True when [P, P + N) lies in the storage of Target (its heap block or its in-object buffer), which
    // moves when Target grows.
    bool InStorageOf(const std::string& Target, const char* P, size_t N)
    {
        const uintptr_t Begin = reinterpret_cast<uintptr_t>(Target.data());
        // The range reaches one past capacity to include the terminator's slot. An empty range
        // never counts; otherwise this is the usual overlap test of [First, First + N) with
        // [Begin, End).
        const uintptr_t End = Begin + Target.capacity() + 1;
        const uintptr_t First = reinterpret_cast<uintptr_t>(P);
        return N != 0 && First < End && First + N > Begin;
    }

    bool RefersTo(const std::string& Target, const char* Fmt, size_t FmtLen, const FFmtArg* Args, size_t ArgCount)
    {
        if (InStorageOf(Target, Fmt, FmtLen))
            return true;
        // Only string arguments point at bytes that the formatter reads.
        for (size_t I = 0; I < ArgCount; ++I)
            if (Args[I].Type == EFmtArgType::String && InStorageOf(Target, Args[I].S.Ptr, Args[I].S.Len))
                return true;
        return false;
    }

    void AppendFormatted(std::string& Target, const char* Fmt, size_t FmtLen, const FFmtArg* Args, size_t ArgCount)
    {
        FStringSink Sink(Target);
        // A new formatter per call, so NextArg starts at 0; Run flushes the sink before returning.
        TFormatter<FStringSink>(Sink, Args, ArgCount).Run(Fmt, FmtLen);
    }
} // namespace

std::string Format(const char* Fmt, size_t FmtLen, const FFmtArg* Args, size_t ArgCount)
{
    // No reservation up front: the sink appends a usual text in one piece, which allocates once at the
    // final size.
    std::string Out;
    AppendFormatted(Out, Fmt, FmtLen, Args, ArgCount);
    return Out;
}

void FormatAppend(std::string& Target, const char* Fmt, size_t FmtLen, const FFmtArg* Args, size_t ArgCount)
{
    // The format or an argument may be Target's own bytes, which move when Target grows: format those
    // into a separate string first.
    if (RefersTo(Target, Fmt, FmtLen, Args, ArgCount)) [[unlikely]]
    {
        // FormatAppend(Text, "{}", Text) would read Text's own bytes while Text grows and may move
        // them. The line is built here and appended whole.
        std::string Separate;
        AppendFormatted(Separate, Fmt, FmtLen, Args, ArgCount);
        Target.append(Separate);
        return;
    }
    AppendFormatted(Target, Fmt, FmtLen, Args, ArgCount);
}

char* FormatToBuffer(char* BufStart, char* BufEnd, const char* Fmt, size_t FmtLen, const FFmtArg* Args,
                     size_t ArgCount)
{
    // A reversed range has no room at all.
    FBufferSink Sink(BufStart, BufEnd < BufStart ? BufStart : BufEnd);
    TFormatter<FBufferSink>(Sink, Args, ArgCount).Run(Fmt, FmtLen);
    // Points past the last byte written; no terminating NUL is added. A result equal to BufEnd
    // means the output reached the end and may have been cut.
    return Sink.Position();
}
