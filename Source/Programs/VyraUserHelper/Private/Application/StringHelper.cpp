#include "Application/StringHelper.h"

#include <cwctype>

namespace
{
    wchar_t Fold(wchar_t Char, bool bCaseSensitive)
    {
        return bCaseSensitive ? Char : static_cast<wchar_t>(std::towlower(static_cast<wint_t>(Char)));
    }

    bool MatchesAt(std::wstring_view Text, std::size_t Position, std::wstring_view Word, bool bCaseSensitive)
    {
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
    return ForEachUnquoted(Text, Word, bCaseSensitive, [](std::size_t) { return true; });
}

int StringHelper::EncodeCharacterUTF8(std::uint32_t CodePoint, char (&Out)[4])
{
    const auto Byte = [](std::uint32_t Value) { return static_cast<char>(static_cast<unsigned char>(Value)); };
    if (CodePoint < 0x80)
    {
        Out[0] = Byte(CodePoint);
        return 1;
    }
    if (CodePoint < 0x800)
    {
        Out[0] = Byte(0xC0 | (CodePoint >> 6));
        Out[1] = Byte(0x80 | (CodePoint & 0x3F));
        return 2;
    }
    if (CodePoint < 0x10000)
    {
        if ((CodePoint >= 0xD800 && CodePoint <= 0xDFFF) || CodePoint == 0xFFFE || CodePoint == 0xFFFF)
            return 0;
        Out[0] = Byte(0xE0 | (CodePoint >> 12));
        Out[1] = Byte(0x80 | ((CodePoint >> 6) & 0x3F));
        Out[2] = Byte(0x80 | (CodePoint & 0x3F));
        return 3;
    }
    if (CodePoint <= 0x10FFFF)
    {
        Out[0] = Byte(0xF0 | (CodePoint >> 18));
        Out[1] = Byte(0x80 | ((CodePoint >> 12) & 0x3F));
        Out[2] = Byte(0x80 | ((CodePoint >> 6) & 0x3F));
        Out[3] = Byte(0x80 | (CodePoint & 0x3F));
        return 4;
    }
    return 0;
}

bool HasSwitch(std::wstring_view CommandLine, std::wstring_view Word, bool bCaseSensitive)
{
    // Every occurrence counts: "--singletons --singleton" has the switch.
    const auto IsSwitchAt = [&](std::size_t Position) {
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
    OutValue.assign(Value.substr(0, MaxValueLength));
    return true;
}

std::wstring FormatGuid(const FGuidBytes& Guid, int Style)
{
    static constexpr wchar_t Digits[] = L"0123456789ABCDEF";
    const bool bGrouped = Style >= 2 && Style <= 4;
    std::wstring Out;
    Out.reserve(38);
    if (Style == 1 || Style == 3)
        Out.push_back(L'{');
    else if (Style == 4)
        Out.push_back(L'(');
    for (std::size_t Index = 0; Index < Guid.size(); ++Index)
    {
        if (bGrouped && (Index == 4 || Index == 6 || Index == 8 || Index == 10))
            Out.push_back(L'-');
        Out.push_back(Digits[Guid[Index] >> 4]);
        Out.push_back(Digits[Guid[Index] & 0xF]);
    }
    if (Style == 1 || Style == 3)
        Out.push_back(L'}');
    else if (Style == 4)
        Out.push_back(L')');
    return Out;
}
