// The "{}" format language: the table of rules, the fatal paths and the fixed-buffer sink.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "VyraCommon/Check.h"
#include "VyraCommon/Fmt.h"

#include "TestSupport.h"

namespace
{
    // Arguments for a table row; only values with static storage (literals, numbers) are used.
    template <class... A> std::vector<FFmtArg> Args(const A&... Values) { return {VyraFmt::MakeArg(Values)...}; }

    // One row of a format table: the format text, its arguments and the exact output expected.
    struct FFormatCase
    {
        std::string Fmt;
        std::vector<FFmtArg> Arguments;
        std::string Expected;
    };

    // Infinity and quiet NaN for the float rows. Negating NaN sets its sign bit, which the "-nan"
    // row expects to see printed.
    const double Inf = std::numeric_limits<double>::infinity();
    const double NaN = std::numeric_limits<double>::quiet_NaN();

    // Passes the format with its explicit length, so Format never looks for a terminating NUL.
    std::string FormatCase(const FFormatCase& Case)
    {
        return Format(Case.Fmt.data(), Case.Fmt.size(), Case.Arguments.data(), Case.Arguments.size());
    }
} // namespace

TEST(Format, TableOfCases)
{
    // Worked rows: "{03}" of -5 counts the sign in the width and puts zeros after it, giving
    // "-05". The zero flag wins over an explicit alignment, so "{<05}" of 3 is "00003" while
    // "{*<5}" is "3****". Hex of a negative value is sign and magnitude, "-ff" for -255. Centering
    // puts the smaller half on the left: "{^6}" of -42 has three spare places, one before and two
    // after. The width is only a minimum, as "{02}" of 123 shows.
    const std::vector<FFormatCase> Cases = {
        // Walking the string: literals, escapes, no processing without arguments.
        {"{}%", Args(42), "42%"},
        {"{{}}", {}, "{{}}"},
        {"} { {:x}", {}, "} { {:x}"},
        {"{{{}}}", Args(1), "{1}"},
        {"a{}b{}c", Args(1, "x"), "a1bxc"},
        // Integers: zero padding after the sign, widths, bases, signs, extremes.
        {"{04}", Args(7), "0007"},
        {"{02}", Args(123), "123"},
        {"{03}", Args(-5), "-05"},
        {"{x} / {X} / {b}", Args(255, 255, 5), "ff / FF / 101"},
        {"{B}", Args(6u), "110"},
        {"{x}", Args(-255), "-ff"},
        {"{+}", Args(3), "+3"},
        {"{+}", Args(-3), "-3"},
        {"{ }|{ }", Args(5, -5), " 5|-5"},
        {"{-}", Args(5), "5"},
        {"{+05}", Args(3), "+0003"},
        {"{<05}", Args(3), "00003"},
        {"{*<5}", Args(3), "3****"},
        {"{5}", Args(42), "   42"},
        {"{^6}", Args(-42), " -42  "},
        {"{}", Args(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
        {"{}", Args(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
        {"{}", Args(std::numeric_limits<int32_t>::min()), "-2147483648"},
        {"{X}", Args(std::numeric_limits<uint64_t>::max()), "FFFFFFFFFFFFFFFF"},
        {"{}{}", Args(static_cast<int16_t>(-7), static_cast<uint8_t>(200)), "-7200"},
        // Decimal digits in pairs and eight at a time above 32 bits; "{0N}" with a sign and beyond N.
        {"{}|{}|{}", Args(uint64_t{4294967296ull}, uint64_t{1000000000000000001ull}, int64_t{-100000000}),
         "4294967296|1000000000000000001|-100000000"},
        {"{}|{}|{}|{}", Args(0, 9, 10, 99), "0|9|10|99"},
        {"{04}|{04}|{02}|{09}", Args(-5, 12345, 0u, uint64_t{12345678901ull}), "-005|12345|00|12345678901"},
        {"{02}", Args(std::numeric_limits<int32_t>::min()), "-2147483648"},
        {"{c}", Args(65), "A"},
        {"{>3c}", Args(66), "  B"},
        {"{c}", Args(-1), "\xFF"},
        // Strings.
        {"{>6}", Args("ab"), "    ab"},
        {"{*^7}", Args("abc"), "**abc**"},
        {"{^6}", Args("abc"), " abc  "},
        {"{.3}", Args("abcdef"), "abc"},
        {"{10.3s}", Args("abcdef"), "abc       "},
        {"{.0}", Args("abc"), ""},
        {"{.9}", Args("abc"), "abc"},
        {"{2}", Args("abcdef"), "abcdef"},
        {"{}", Args(""), ""},
        // Bool as text or as 0/1.
        {"{}", Args(true), "true"},
        {"{.2s}", Args(true), "tr"},
        {"{7}|", Args(false), "false  |"},
        {"{d}{x}", Args(true, false), "10"},
        {"{03d}", Args(true), "001"},
        // Char as itself or as its code 0-255.
        {"{}", Args('A'), "A"},
        {"{3}|", Args('A'), "A  |"},
        {"{d}", Args('A'), "65"},
        {"{x}", Args('\xFF'), "ff"},
        {"{03X}", Args('\x0A'), "00A"},
        // Floats.
        {"{}", Args(0.1), "0.1"},
        {"{}", Args(0.1f), "0.1"},
        {"{f}", Args(0.1), "0.100000"},
        {"{.2e}", Args(1234.5), "1.23e+03"},
        {"{E}", Args(1234.5), "1.234500E+03"},
        {"{g}", Args(1e-5), "1e-05"},
        {"{G}", Args(1e-5), "1E-05"},
        {"{.3}", Args(3.14159), "3.14"},
        {"{+.1f}", Args(2.75), "+2.8"},
        {"{08.3f}", Args(-3.14159), "-003.142"},
        {"{}", Args(-0.0), "-0"},
        {"{}", Args(1e300), "1e+300"},
        {"{05}", Args(-Inf), " -inf"},
        {"{F}", Args(Inf), "INF"},
        {"{+}", Args(Inf), "+inf"},
        {"{}", Args(NaN), "nan"},
        {"{}", Args(-NaN), "-nan"},
        {"{*<8.2f}", Args(1.0), "1.00****"},
        // Pointers: "0x" and lowercase hex without leading zeros.
        {"{}", Args(nullptr), "0x0"},
        {"{}", Args(reinterpret_cast<const void*>(uintptr_t{0xABC})), "0xabc"},
        {"{>8}", Args(reinterpret_cast<const void*>(uintptr_t{0x1234})), "  0x1234"},
        {"{*<8}", Args(reinterpret_cast<const void*>(uintptr_t{0x1234})), "0x1234**"},
    };
    // The failure message names the format, so a broken row can be found among the many.
    for (const FFormatCase& Case : Cases)
        EXPECT_EQ(FormatCase(Case), Case.Expected) << "format \"" << Case.Fmt << "\"";
}

TEST(Format, PrecisionIsLimitedTo1074Digits)
{
    // 0.5^1074, the smallest subnormal, has exactly 1,074 fraction digits.
    const double Smallest = std::numeric_limits<double>::denorm_min();
    const std::string Exact = Format("{.1074f}", Smallest);
    // "0." plus 1,074 digits makes 1,076 characters, the last of them the final 5 of the exact
    // value.
    EXPECT_EQ(Exact.size(), 1076u);
    EXPECT_EQ(Exact.substr(0, 6), "0.0000");
    EXPECT_EQ(Exact.back(), '5');
    // A precision above 1,074 is cut to 1,074: 1.0 with precision 5000 yields exactly 1,074 zeros
    // after the point.
    EXPECT_EQ(Format("{.5000f}", 1.0), "1." + std::string(1074, '0'));
    // The largest double in fixed notation: 309 integer digits.
    EXPECT_EQ(Format("{.0f}", std::numeric_limits<double>::max()).size(), 309u);
}

TEST(Format, TypedFrontEndsMapValuesAndConvertWideText)
{
    enum class EColour : uint8_t { Blue = 7 };
    const std::string Narrow = "narrow";
    const std::wstring WideText = L"w\u00E9";
    const wchar_t* NullWide = nullptr;
    const char* NullNarrow = nullptr;
    // An enum class prints its underlying number (Blue is 7). Narrow strings, string views and
    // wide text all go in as text, with wide text converted to UTF-8 (é becomes C3 A9). A null
    // wide pointer prints nothing.
    EXPECT_EQ(Format("{}|{}|{}|{}|{}|{}", EColour::Blue, Narrow, std::string_view("sv"), WideText, L"lit",
                     NullWide),
              "7|narrow|sv|w\xC3\xA9|lit|");
    EXPECT_EQ(Format("[{}]", NullNarrow), "[]");
    EXPECT_EQ(Format("{}{}", static_cast<short>(-3), static_cast<unsigned char>(250)), "-3250");
    // Hex of a signed -1 is written as sign and magnitude, "-1". The same bits as unsigned long
    // long print sixteen f digits.
    EXPECT_EQ(Format("{x}", static_cast<long long>(-1)), "-1");
    EXPECT_EQ(Format("{x}", static_cast<unsigned long long>(-1)), "ffffffffffffffff");
}

TEST(Format, AppendKeepsExistingTextAndZeroArgumentsCopyVerbatim)
{
    std::string Text = "head:";
    FormatAppend(Text, "{04}-{}", 12, "x");
    EXPECT_EQ(Text, "head:0012-x");
    // Without arguments the format is copied unchanged. An unbalanced brace that would be fatal
    // with arguments (the "a}b" death case) is therefore kept.
    FormatAppend(Text, "{unbalanced}}");
    EXPECT_EQ(Text, "head:0012-x{unbalanced}}");
    // Bytes after a NUL inside the format are still part of it.
    const char WithNul[] = {'a', '\0', '{', '}'};
    const FFmtArg One[] = {VyraFmt::MakeArg(5)};
    // The expected literal is split as "a\0" "5" so the compiler does not read \05 as one octal
    // escape. The length 3 keeps the embedded NUL.
    EXPECT_EQ(Format(WithNul, sizeof(WithNul), One, size_t{1}), std::string("a\0" "5", 3));
}

TEST(Format, AppendingATextToItselfIsAsIfItWereCopiedFirst)
{
    // The target grows while the argument (or the format) is read from its old storage. Lengths around
    // the in-object buffer and the sink's chunk, with and without spare capacity.
    for (const size_t Len : {size_t{5}, size_t{15}, size_t{200}, size_t{300}, size_t{5000}})
        for (const bool bSpare : {false, true})
        {
            std::string Target;
            for (size_t I = 0; Target.size() < Len; ++I)
                Target += static_cast<char>('a' + I % 26);
            // With spare capacity the target can grow in place while the argument views still
            // point into it. Without any, the first growth must move the text away from where the
            // views point.
            if (bSpare)
                Target.reserve(Len * 3);
            else
                Target.shrink_to_fit();
            const std::string Copy = Target;

            std::string Expected = Copy;
            // Expected is built from an independent copy: it is what the append must produce when
            // nothing aliases the target.
            FormatAppend(Expected, "x{}y{>4}", Copy, std::string_view(Copy).substr(Len / 2));
            std::string Actual = Target;
            FormatAppend(Actual, "x{}y{>4}", Actual, std::string_view(Actual).substr(Len / 2));
            EXPECT_EQ(Actual, Expected) << Len << (bSpare ? " with spare capacity" : "");

            // The format itself taken from the target: braces in it are fields.
            std::string Fields = Copy + "{}";
            // Copy holds only lowercase letters, so the single field in the format is the trailing
            // "{}", which takes 7. The text before it is copied as literal, giving Copy, "{}",
            // Copy, "7".
            FormatAppend(Fields, std::string_view(Fields), 7);
            EXPECT_EQ(Fields, Copy + "{}" + Copy + "7") << Len;
        }
}

TEST(Format, LongOutputIsTheSameThroughBothSinks)
{
    // Output beyond the growable sink's local chunk, in one piece and in many: the fixed buffer (large
    // enough) must hold exactly the same bytes.
    const std::string Long(700, 'L');
    // Expected lengths: "{*>600}|" is 599 stars, then the 5, then the bar. "{0600}" of -5 is a
    // minus, 598 zeros and the 5, 600 in all.
    const std::vector<FFormatCase> Cases = {
        {"{}", Args(Long), Long},
        {std::string(300, '.') + "{}", Args(1), std::string(300, '.') + "1"},
        {"{*>600}|", Args(5), std::string(599, '*') + "5|"},
        {"{0600}", Args(-5), "-" + std::string(598, '0') + "5"},
        {"{}{}{}", Args(std::string_view(Long).substr(0, 250), 123456789, std::string_view(Long).substr(0, 250)),
         std::string(250, 'L') + "123456789" + std::string(250, 'L')},
    };
    for (const FFormatCase& Case : Cases)
    {
        // Each case goes through all three sinks: a fresh string, an append after existing text,
        // and a fixed buffer. The buffer's 2,048 bytes exceed the longest expected output of 700
        // bytes, so nothing may be cut.
        EXPECT_EQ(FormatCase(Case), Case.Expected) << Case.Fmt.substr(0, 20);
        std::string Appended = "head";
        FormatAppend(Appended, Case.Fmt.data(), Case.Fmt.size(), Case.Arguments.data(), Case.Arguments.size());
        EXPECT_EQ(Appended, "head" + Case.Expected) << Case.Fmt.substr(0, 20);
        std::vector<char> Buffer(2048);
        char* const End = FormatToBuffer(Buffer.data(), Buffer.data() + Buffer.size(), Case.Fmt.data(),
                                         Case.Fmt.size(), Case.Arguments.data(), Case.Arguments.size());
        // End marks just past the last byte written, so the buffer's unused tail is never
        // compared.
        EXPECT_EQ(std::string(Buffer.data(), End), Case.Expected) << Case.Fmt.substr(0, 20);
    }
}

TEST(Format, FixedBufferKeepsWhatFitsAndNeverOverruns)
{
    // Sentinel directly follows Buf (both are char, so no padding lies between). Once filled with
    // 'S', it changes only if a write passes the end of Buf.
    struct FBox
    {
        char Buf[8];
        char Sentinel;
    };
    const auto Fresh = [] {
        FBox Box;
        std::memset(&Box, 'S', sizeof(Box));
        return Box;
    };

    FBox Box = Fresh();
    // Ten digits go into eight bytes: the first eight are kept and End is the buffer's end. The
    // output is cut rather than dropped.
    char* End = FormatToBuffer(Box.Buf, Box.Buf + 8, "{}", 1234567890u);
    EXPECT_EQ(End, Box.Buf + 8);
    EXPECT_EQ(std::string(Box.Buf, 8), "12345678");
    EXPECT_EQ(Box.Sentinel, 'S');

    // Padding, fill and a long literal are cut the same way.
    for (const char* Fmt : {"{*>100}", "{*<100}", "{0100}", "{^40}"})
    {
        Box = Fresh();
        // Each format asks for far more than eight bytes of padding or output, and the write must
        // stop at the buffer's end every time.
        End = FormatToBuffer(Box.Buf, Box.Buf + 8, Fmt, 7);
        EXPECT_EQ(End, Box.Buf + 8) << Fmt;
        EXPECT_EQ(Box.Sentinel, 'S') << Fmt;
    }
    Box = Fresh();
    End = FormatToBuffer(Box.Buf, Box.Buf + 8, "a long literal without fields");
    EXPECT_EQ(std::string(Box.Buf, static_cast<size_t>(End - Box.Buf)), "a long l");
    EXPECT_EQ(Box.Sentinel, 'S');

    // Short output reports its end; an empty buffer takes nothing.
    Box = Fresh();
    End = FormatToBuffer(Box.Buf, Box.Buf + 8, "{}-{}", 1, 2);
    EXPECT_EQ(std::string(Box.Buf, static_cast<size_t>(End - Box.Buf)), "1-2");
    // Buf[3] still holds 'S': the buffer sink writes no terminating NUL after short output.
    EXPECT_EQ(Box.Buf[3], 'S');
    // An empty range returns its start and writes nothing.
    EXPECT_EQ(FormatToBuffer(Box.Buf, Box.Buf, "{}", 99), Box.Buf);
}

namespace
{
    // One fatal row: the format, its arguments, the failed check's text when the panic shows one,
    // and the message the panic must end with.
    struct FFatalCase
    {
        std::string Fmt;
        std::vector<FFmtArg> Arguments;
        const char* Expression; // null: no "Assert Failed" line
        std::string Message;
    };

    FFmtArg BadTag()
    {
        // Value-initializing the argument zeroes its payload, so only the forced tag makes it
        // unusual.
        FFmtArg Arg{};
        // 42 is a tag the formatter reports as unhandled, as the last death row expects.
        Arg.Type = static_cast<EFmtArgType>(42);
        return Arg;
    }
} // namespace

TEST(FormatDeathTest, EveryFormattingErrorEndsTheProcessWithItsText)
{
    // The out-of-place rows show a fixed order of spec parts: fill and alignment, sign, zero,
    // width, precision, type. So "{+0<}" fails because the alignment comes after the sign and
    // zero. "{c}" of 200 fails because 200 does not survive conversion to char and back, while -1
    // does. Bool takes the zero flag only with an integral type, so "{03d}" of true works but
    // "{0}" does not.
    const std::vector<FFatalCase> Cases = {
        {"{{}}", Args(42), "NextArg == Args.Len", "Too many args for format string"},
        {"{} {}", Args(1), "NextArg < Args.Len", "Not enough Args for format string"},
        {"a}b", Args(1), "Ch == '}'", "Invalid format string: unescaped '}}'"},
        {"{:x}", Args(1), nullptr, "Invalid format spec: unsupported character"},
        {"{5", Args(1), nullptr, "Invalid format spec: missing '}}'"},
        {"{*<", Args(1), "Iter < End && *Iter != '\\0'", "Invalid format spec: missing closing '}}'"},
        {"{+0<}", Args(1), "Step < EStep::FillAlign", "Invalid format spec: Align is out of place"},
        {"{+}", Args("s"), "ArgTypeIn(Type, IntBits | FloatBits)",
         "Invalid format spec: sign only valid for signed int/float"},
        {"{0+}", Args(1), "Step < EStep::Sign", "Invalid format spec: sign is out of place"},
        {"{0}", Args("s"), "ArgTypeIn(Type, ArithBits)",
         "Invalid format spec: zero only valid for arithmetic types (int/float/char/bool)"},
        {"{5.2}", Args(1), "ArgTypeIn(Type, FloatBits | BoolBit | StrBit)",
         "Invalid format spec: precision only valid for float/bool/string"},
        {"{.}", Args(1.0), "Iter < End && *Iter >= '0' && *Iter <= '9'", "Invalid format spec: missing prec after '.'"},
        {"{99999999999}", Args(1), "Res <= Next", "Integer overflow"},
        {"{e}", Args(1), "ArgTypeIn(Type, FloatBits)", "Invalid format spec: Type 'e'/'E' is only valid for float types"},
        {"{s}", Args(1), "ArgTypeIn(Type, BoolBit | StrBit)", "Invalid format spec: Type 's' is only valid for bool/string"},
        {"{xx}", Args(1), "Step < EStep::Type", "Invalid format spec: Type specified multiple times"},
        {"{x5}", Args(1), "Step < EStep::Width", "Invalid format spec: width is out of place"},
        {"{0}", Args(true), "!Spec.bZero",
         "Invalid format string: '0' zero flag can only be used on bool args be with an integral type specifier"},
        {"{.1d}", Args(true), "Spec.Prec < 0",
         "Invalid format string: Precision can only be used on bool args with the 's' type specifier"},
        {"{00}", Args(1), "Step < EStep::Zero", "Invalid format spec: zero is out of place"},
        {"{.1.2}", Args(1.0), "Step < EStep::Prec", "Invalid format spec: prec is out of place"},
        {"{b}", Args("s"), "ArgTypeIn(Type, ArithBits)",
         "Invalid format spec: Type 'b'/'B' is only valid for integer types"},
        {"{c}", Args("s"), "ArgTypeIn(Type, ArithBits)", "Invalid format spec: Type 'c' is only valid for integer types"},
        {"{d}", Args("s"), "ArgTypeIn(Type, ArithBits)", "Invalid format spec: Type 'd' is only valid for char and bool"},
        {"{X}", Args(nullptr), "ArgTypeIn(Type, ArithBits)",
         "Invalid format spec: Type 'x'/'X' is only valid for integer types"},
        {"{F}", Args(1), "ArgTypeIn(Type, FloatBits)", "Invalid format spec: Type 'f'/'F' is only valid for float types"},
        {"{g}", Args('c'), "ArgTypeIn(Type, FloatBits)", "Invalid format spec: Type 'g'/'G' is only valid for float types"},
        {"{03}", Args('A'), "!Spec.bZero",
         "Invalid format string: '0' zero flag can only be used on char with an integral type specifier"},
        {"{04}", Args("s"), "ArgTypeIn(Type, ArithBits)",
         "Invalid format spec: zero only valid for arithmetic types (int/float/char/bool)"},
        {"abc{", Args(1), nullptr, "Invalid format spec: missing '}}'"},
        {"{c}", Args(200), "static_cast<InIntType>(Ch) == Val", "Int->Char conversion out of range"},
        {"{d}", Args(1.5), nullptr, "Unrecognized float type: 'd'"},
        {"{}", {BadTag()}, nullptr, "Unhandled EFmtArgType: 42"},
    };
    for (const FFatalCase& Case : Cases)
    {
        std::string Text;
        // The row is rebuilt as a format case with an empty expected text, since only the panic
        // output is checked.
        VYRA_CAPTURE_PANIC(Text, (void)FormatCase({Case.Fmt, Case.Arguments, ""}));
        // The tail of the panic text is the "Assert Failed" line when the row names a check, then
        // the message. Each of these ends in a newline.
        std::string Tail = Case.Expression ? std::string("Assert Failed: ") + Case.Expression + "\n" : std::string();
        Tail += Case.Message + "\n";
        EXPECT_TRUE(Text.starts_with("***PANIC***\n")) << Case.Fmt << "\n" << Text;
        // The panic names Fmt.cpp as the place it was raised.
        EXPECT_NE(Text.find("Fmt.cpp("), std::string::npos) << Case.Fmt << "\n" << Text;
        EXPECT_TRUE(VyraTest::EndsWith(Text, Tail)) << "format \"" << Case.Fmt << "\" gave\n" << Text;
    }
}
