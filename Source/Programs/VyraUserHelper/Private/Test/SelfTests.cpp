/*
 * Two self-test suites for the string helpers, each adding one message per failed case and passing
 * only when none failed. The UTF-8 suite feeds every code point to the encoder and decodes the
 * bytes with a local decoder that checks only the lead and continuation bit patterns, so a round
 * trip shows that both the length and the value are right. The find suite runs a fixed table of
 * text and word pairs through StrFind twice, first ignoring case and then matching it. Each row
 * stores the expected outcome for both modes.
 */
#include <cstdint>
#include <cwctype>
#include <string_view>

#include "Application/StringHelper.h"
#include "Test/TestSuite.h"

namespace
{
    // Decodes one complete UTF-8 sequence of Length bytes; false for anything malformed.
    bool DecodeUTF8(const char* Bytes, int Length, std::uint32_t& OutCodePoint)
    {
        // Reads a byte as unsigned, so bytes from 0x80 up do not become negative values when
        // widened.
        const auto At = [&](int Index) { return static_cast<std::uint32_t>(static_cast<unsigned char>(Bytes[Index])); };
        // Indexed by sequence length: the lead byte with its payload bits masked off must equal
        // the marker for that length, e.g. 0xC0 for a two-byte sequence; index 0 is unused.
        static constexpr std::uint32_t LeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
        static constexpr std::uint32_t LeadBits[] = {0, 0x00, 0xC0, 0xE0, 0xF0};
        if (Length < 1 || Length > 4 || (At(0) & ~LeadMask[Length]) != LeadBits[Length])
            return false;
        std::uint32_t CodePoint = At(0) & LeadMask[Length];
        for (int Index = 1; Index < Length; ++Index)
        {
            if ((At(Index) & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits; for 0xC3 0xA9 the lead gives 0x03, then (0x03
            // << 6) | 0x29 = 0xE9.
            CodePoint = (CodePoint << 6) | (At(Index) & 0x3F);
        }
        OutCodePoint = CodePoint;
        return true;
    }

    class FCharacterUTF8EncodeTest final : public ITestSuite
    {
    public:
        bool Run(std::vector<std::wstring>& Messages) override
        {
            bool bPassed = true;
            for (std::uint32_t CodePoint = 0; CodePoint <= 0x10FFFF; ++CodePoint)
            {
                // The encoder must refuse the surrogates 0xD800 to 0xDFFF and the noncharacters
                // 0xFFFE and 0xFFFF; every other code point up to 0x10FFFF must survive the round
                // trip.
                const bool bEncodable =
                    CodePoint < 0xD800 || (CodePoint > 0xDFFF && CodePoint != 0xFFFE && CodePoint != 0xFFFF);
                // Four bytes is the longest sequence, used from 0x10000 on.
                char Bytes[4];
                const int Length = StringHelper::EncodeCharacterUTF8(CodePoint, Bytes);
                std::uint32_t Decoded = 0;
                // A length of zero or less counts as a refusal; a positive length must decode to
                // the same code point.
                const bool bRoundTrip = Length > 0 && DecodeUTF8(Bytes, Length, Decoded) && Decoded == CodePoint;
                // A case fails both when an encodable point breaks and when a refused one still
                // round-trips.
                if (bRoundTrip != bEncodable)
                {
                    bPassed = false;
                    Messages.push_back(L"CharacterUTF8EncodeTest : CodePoint = " + std::to_wstring(CodePoint) +
                                       L": Failed");
                }
            }
            return bPassed;
        }
    };

    class FStrFindTest final : public ITestSuite
    {
    public:
        bool Run(std::vector<std::wstring>& Messages) override
        {
            // Each row has a caption for each mode, because a row that matches when case is
            // ignored may be a failure case when case matters.
            struct FCase
            {
                const wchar_t* Insensitive;
                const wchar_t* Sensitive;
                const wchar_t* Text;
                const wchar_t* Word;
                bool bMatchInsensitive;
                bool bMatchSensitive;
            };
            static constexpr FCase Cases[] = {
                {L"fails when empty", L"fails when empty", L"", L"", false, false},
                {L"fails when string not found", L"fails when string not found", L"", L"test", false, false},
                {L"succeeds when matches exactly", L"succeeds when matches exactly", L"test", L"test", true, true},
                {L"succeeds when matches exactly baring case", L"fails when matches exactly baring case", L"TEST",
                 L"test", true, false},
                {L"succeeds when found at start of string", L"succeeds when found at start of string",
                 L"test more data", L"test", true, true},
                {L"succeeds when found at start of string when differing in case",
                 L"fails when found at start of string when differing in case", L"TEST more data", L"test", true,
                 false},
                {L"succeeds when found in the middle of the string", L"succeeds when found in the middle of the string",
                 L"start test end", L"test", true, true},
                {L"succeeds when found in the middle of the string differing case",
                 L"fails when found in the middle of the string differing case", L"start TEST end", L"test", true,
                 false},
                {L"succeeds when found at the end of the string", L"succeeds when found at the end of the string",
                 L"start test", L"test", true, true},
                {L"succeeds when found at the end of the string differing case",
                 L"fails when found at the end of the string differing case", L"start TEST", L"test", true, false},
                {L"succeeds when found at start of another string", L"succeeds when found at start of another string",
                 L"testend", L"test", true, true},
                {L"succeeds when found at start of another string differing case",
                 L"fails when found at start of another string differing case", L"TESTend", L"test", true, false},
                {L"succeeds when found in the middle of another string",
                 L"succeeds when found in the middle of another string", L"starttestend", L"test", true, true},
                {L"succeeds when found in the middle of another string differing case",
                 L"fails when found in the middle of another string differing case", L"startTESTend", L"test", true,
                 false},
                {L"succeeds when found at the end of another string", L"succeeds when found at the end of another string",
                 L"starttest", L"test", true, true},
                {L"succeeds when found at the end of another string differing case",
                 L"fails when found at the end of another string differing case", L"startTEST", L"test", true, false},
            };
            bool bPassed = true;
            // The insensitive pass runs first, so its messages come before the sensitive ones.
            for (const bool bCaseSensitive : {false, true})
            {
                for (const FCase& Case : Cases)
                {
                    const bool bExpectMatch = bCaseSensitive ? Case.bMatchSensitive : Case.bMatchInsensitive;
                    if (!Check(Case.Text, Case.Word, bCaseSensitive, bExpectMatch))
                    {
                        bPassed = false;
                        Messages.push_back(std::wstring(bCaseSensitive ? L"StringHelper StrFind Test [Case sensitive] - "
                                                                       : L"StringHelper StrFind Test [Case insensitive] - ") +
                                           (bCaseSensitive ? Case.Sensitive : Case.Insensitive) + L": Failed");
                    }
                }
            }
            return bPassed;
        }

    private:
        static std::wstring Lower(std::wstring_view Text)
        {
            std::wstring Out(Text);
            for (wchar_t& Char : Out)
                Char = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(Char)));
            return Out;
        }

        // When a match is expected, the text from the found index must start with Word ignoring
        // case, e.g. "start TEST end" with "test" is found at 6. When no match is expected, any
        // result at all fails.
        static bool Check(std::wstring_view Text, std::wstring_view Word, bool bCaseSensitive, bool bExpectMatch)
        {
            const auto Found = StringHelper::StrFind(Text, Word, bCaseSensitive);
            if (!bExpectMatch)
                return !Found.has_value();
            if (!Found.has_value())
                return false;
            // Lowering both sides lets one check serve both modes; in the sensitive mode, the rows
            // that expect a match use the same case in text and word.
            const std::wstring From = Lower(Text.substr(*Found));
            const std::wstring Expected = Lower(Word);
            return From.compare(0, Expected.size(), Expected) == 0;
        }
    };
} // namespace

std::unique_ptr<ITestSuite> CreateCharacterUTF8EncodeTestSuite() { return std::make_unique<FCharacterUTF8EncodeTest>(); }
std::unique_ptr<ITestSuite> CreateStrFindTestSuite() { return std::make_unique<FStrFindTest>(); }
