/*
 * Searches wide command-line text in a single quote-tracking pass: ForEachUnquoted walks the text,
 * flipping state at each double quote, and hands every unquoted match of a word to a visitor,
 * which StrFind, HasSwitch and GetSwitchValue give different acceptance tests. The link helpers
 * skip leading blanks and one quote to find where a scheme link begins, then either test for the
 * scheme or rewrite the link as one quoted argument, percent-encoding characters through the UTF-8
 * helpers. FormatGuid writes 16 bytes as hexadecimal in one of five layouts.
 */
#include "Application/StringHelper.h"

#include <algorithm>
#include <cwctype>

namespace
{
    wchar_t Fold(wchar_t Char, bool bCaseSensitive)
    {
        return bCaseSensitive ? Char : static_cast<wchar_t>(std::towlower(static_cast<wint_t>(Char)));
    }

    bool MatchesAt(std::wstring_view Text, std::size_t Position, std::wstring_view Word, bool bCaseSensitive)
    {
        // Callers pass a Position of at most Text.size(), so the subtraction does not wrap; a word
        // running past the end never matches.
        if (Text.size() - Position < Word.size())
            return false;
        for (std::size_t Index = 0; Index < Word.size(); ++Index)
        {
            if (Fold(Text[Position + Index], bCaseSensitive) != Fold(Word[Index], bCaseSensitive))
                return false;
        }
        return true;
    }

    // Calls Visit(position) for every position that lies outside double quotes and where Word starts,
    // in order, until Visit returns true. Returns that position.
    template <class TVisit>
    std::optional<std::size_t> ForEachUnquoted(std::wstring_view Text, std::wstring_view Word, bool bCaseSensitive,
                                               const TVisit& Visit)
    {
        if (Text.empty() || Word.empty())
            return std::nullopt;
        bool bQuoted = false;
        for (std::size_t Position = 0; Position < Text.size(); ++Position)
        {
            // The quote is tested after toggling, so a Word starting with '"' is only found at a
            // closing quote.
            if (Text[Position] == L'"')
                bQuoted = !bQuoted;
            if (!bQuoted && MatchesAt(Text, Position, Word, bCaseSensitive) && Visit(Position))
                return Position;
        }
        return std::nullopt;
    }

    bool IsSpace(wchar_t Char) { return std::iswspace(static_cast<wint_t>(Char)) != 0; }

    constexpr std::size_t MaxValueLength = 4095;
} // namespace

std::optional<std::size_t> StringHelper::StrFind(std::wstring_view Text, std::wstring_view Word, bool bCaseSensitive)
{
    // Accepts the first unquoted match.
    return ForEachUnquoted(Text, Word, bCaseSensitive, [](std::size_t) { return true; });
}

bool HasSwitch(std::wstring_view CommandLine, std::wstring_view Word, bool bCaseSensitive)
{
    // Every occurrence counts: "--singletons --singleton" has the switch.
    const auto IsSwitchAt = [&](std::size_t Position) {
        // Example: in "a --x" with Word x at 4, positions 3 and 2 are hyphens, 1 is a space and
        // End 5 is the line end, so it is a switch; in "a---x" position 1 is a hyphen, so it is
        // not.
        if (Position < 2 || CommandLine[Position - 1] != L'-' || CommandLine[Position - 2] != L'-')
            return false;
        if (Position > 2 && !IsSpace(CommandLine[Position - 3]))
            return false;
        const std::size_t End = Position + Word.size();
        return End == CommandLine.size() || IsSpace(CommandLine[End]);
    };
    return ForEachUnquoted(CommandLine, Word, bCaseSensitive, IsSwitchAt).has_value();
}

bool GetSwitchValue(std::wstring_view CommandLine, std::wstring_view Name, std::wstring& OutValue, bool bCaseSensitive)
{
    // Only the first unquoted occurrence is tried, and it may sit inside a longer word, so
    // "xName=v" also yields v.
    const std::optional<std::size_t> Found = StringHelper::StrFind(CommandLine, Name, bCaseSensitive);
    if (!Found)
        return false;
    std::size_t Position = *Found + Name.size();
    if (Position >= CommandLine.size() || CommandLine[Position] != L'=')
        return false;
    ++Position;

    std::wstring_view Value;
    if (Position < CommandLine.size() && CommandLine[Position] == L'"')
    {
        // Example: for k="a b" c with Name k, Position lands on the quote at 2 and Close on 6,
        // giving a b.
        const std::size_t Close = CommandLine.find(L'"', Position + 1);
        if (Close == std::wstring_view::npos)
            return false;
        Value = CommandLine.substr(Position + 1, Close - Position - 1);
    }
    else
    {
        const std::size_t End = CommandLine.find_first_of(L"\t\n\r ", Position);
        Value = CommandLine.substr(Position, End == std::wstring_view::npos ? std::wstring_view::npos : End - Position);
    }
    if (Value.empty())
        return false;
    // Longer values are cut, not rejected.
    OutValue.assign(Value.substr(0, MaxValueLength));
    return true;
}

namespace
{
    // Skips white space and at most one opening quote: where a link of the scheme would begin.
    std::size_t LinkStart(std::wstring_view Arguments, bool& bOutQuoted)
    {
        std::size_t Position = 0;
        while (Position < Arguments.size() && IsSpace(Arguments[Position]))
            ++Position;
        // Only one quote is skipped; white space after it is kept.
        bOutQuoted = Position < Arguments.size() && Arguments[Position] == L'"';
        return bOutQuoted ? Position + 1 : Position;
    }

    void AppendPercentEncoded(std::wstring& Out, std::uint32_t CodePoint)
    {
        static constexpr wchar_t Digits[] = L"0123456789ABCDEF";
        std::string Bytes;
        // A code point UTF-8 cannot carry, such as a lone surrogate, is written as the replacement
        // character instead.
        if (!StringHelper::AppendCharacterUTF8(CodePoint, Bytes))
            StringHelper::AppendCharacterUTF8(StringHelper::ReplacementCharacter, Bytes);
        for (const char Byte : Bytes)
        {
            const auto Value = static_cast<unsigned char>(Byte);
            Out.push_back(L'%');
            // Each UTF-8 byte becomes % and two upper-case hex digits; a space gives %20.
            Out.push_back(Digits[Value >> 4]);
            Out.push_back(Digits[Value & 0xF]);
        }
    }
} // namespace

bool IsSchemeLinkCommandLine(std::wstring_view Arguments)
{
    bool bQuoted = false;
    const std::size_t Start = LinkStart(Arguments, bQuoted);
    return MatchesAt(Arguments, Start, LinkScheme, false);
}

std::wstring MakeLinkCommandLineInert(std::wstring_view Arguments)
{
    bool bQuoted = false;
    // min keeps substr in range, though LinkStart returns at most Arguments.size().
    std::wstring_view Link = Arguments.substr(std::min(LinkStart(Arguments, bQuoted), Arguments.size()));
    // The registration's closing quote (and the white space a shell may add after it).
    while (!Link.empty() && IsSpace(Link.back()))
        Link.remove_suffix(1);
    // A trailing quote is taken off only when one was skipped at the start.
    if (bQuoted && !Link.empty() && Link.back() == L'"')
        Link.remove_suffix(1);

    std::wstring Out = L"\"";
    Out.reserve(Link.size() + 2);
    for (std::size_t Index = 0; Index < Link.size(); ++Index)
    {
        const wchar_t Char = Link[Index];
        // Example: a--b becomes a-%2Db inside quotes, and a---b becomes a-%2D%2Db, because each
        // hyphen is checked against the raw character before it.
        const bool bDoubleHyphen = Char == L'-' && Index > 0 && Link[Index - 1] == L'-';
        if (Char <= 0x20 || Char == 0x7F || Char == L'"' || Char == L'\\' || bDoubleHyphen || IsSpace(Char) ||
            (Char >= 0x80 && Char <= 0x9F))
            AppendPercentEncoded(Out, Char);
        else
            Out.push_back(Char);
    }
    Out.push_back(L'"');
    return Out;
}

std::wstring FormatGuid(const FGuidBytes& Guid, int Style)
{
    static constexpr wchar_t Digits[] = L"0123456789ABCDEF";
    const bool bGrouped = Style >= 2 && Style <= 4;
    std::wstring Out;
    // 38 fits the longest form: 32 digits, 4 hyphens and 2 brackets.
    Out.reserve(38);
    if (Style == 1 || Style == 3)
        Out.push_back(L'{');
    else if (Style == 4)
        Out.push_back(L'(');
    for (std::size_t Index = 0; Index < Guid.size(); ++Index)
    {
        // Hyphens before bytes 4, 6, 8 and 10 give digit groups of 8-4-4-4-12.
        if (bGrouped && (Index == 4 || Index == 6 || Index == 8 || Index == 10))
            Out.push_back(L'-');
        Out.push_back(Digits[Guid[Index] >> 4]);
        Out.push_back(Digits[Guid[Index] & 0xF]);
    }
    // Styles outside 1 to 4 match no bracket branch and stay plain.
    if (Style == 1 || Style == 3)
        Out.push_back(L'}');
    else if (Style == 4)
        Out.push_back(L')');
    return Out;
}
