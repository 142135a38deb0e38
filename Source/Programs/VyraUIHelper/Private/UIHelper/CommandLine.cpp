/*
 * Splits the helper's command line into tokens once, in SetText, and answers switch lookups from
 * those tokens. Every getter goes through Find, which matches normalised names and returns the
 * first match. The typed getters then parse its value and leave Out unchanged when they fail.
 * GetBoolSwitch is the exception: it sets Out to false when the switch is absent.
 */
#include "UIHelper/CommandLine.h"

#include <cwctype>
#include <limits>

void FUIHelperCommandLine::SetText(std::wstring NewText)
{
    Text = std::move(NewText);
    Tokens.clear();
    size_t i = 0;
    const size_t n = Text.size();
    while (i < n)
    {
        while (i < n && (Text[i] == L' ' || Text[i] == L'\t'))
            ++i;
        if (i >= n)
            break;
        std::wstring Token;
        // A token is a run of plain and quoted pieces: --title="A B" stays one token.
        while (i < n && Text[i] != L' ' && Text[i] != L'\t')
        {
            const wchar_t c = Text[i];
            // A quote runs to the next matching quote, or to the end of the text when none
            // follows. Pieces join with their neighbours, so a"b c"d is one token "ab cd", and a
            // lone "" is one empty token.
            if (c == L'"' || c == L'\'')
            {
                const size_t Close = Text.find(c, i + 1);
                const size_t End = Close == std::wstring::npos ? n : Close;
                Token.append(Text, i + 1, End - i - 1);
                i = Close == std::wstring::npos ? n : Close + 1;
            }
            else
            {
                Token.push_back(c);
                ++i;
            }
        }
        Tokens.push_back(std::move(Token));
    }
}

std::wstring FUIHelperCommandLine::NormalizeName(const std::wstring& Name)
{
    std::wstring Out;
    for (wchar_t c : Name)
    {
        if ((c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9'))
            Out.push_back(c);
        else if (c >= L'A' && c <= L'Z')
            Out.push_back(static_cast<wchar_t>(c - L'A' + L'a'));
    }
    return Out;
}

int FUIHelperCommandLine::Find(const std::wstring& Name, std::wstring* Value, bool* bHasValue) const
{
    const std::wstring Wanted = NormalizeName(Name);
    // Token 0 is the program.
    for (size_t i = 1; i < Tokens.size(); ++i)
    {
        const std::wstring& Token = Tokens[i];
        if (!IsSwitch(Token))
            continue;
        const size_t Eq = Token.find(L'=');
        const std::wstring Key = Token.substr(0, Eq);
        if (NormalizeName(Key) != Wanted)
            continue;
        // A value after "=" wins. Otherwise the next token is the value only when it does not
        // start with "-", so "--x -5" has no value and a negative number needs "--x=-5". That next
        // token stays in Tokens and can also be found on its own.
        bool bHas = false;
        std::wstring V;
        if (Eq != std::wstring::npos)
        {
            bHas = true;
            V = Token.substr(Eq + 1);
        }
        else if (i + 1 < Tokens.size() && !IsSwitch(Tokens[i + 1]))
        {
            bHas = true;
            V = Tokens[i + 1];
        }
        if (Value)
            *Value = std::move(V);
        if (bHasValue)
            *bHasValue = bHas;
        return static_cast<int>(i);
    }
    return -1;
}

bool FUIHelperCommandLine::HasSwitch(const std::wstring& Name) const
{
    return Find(Name, nullptr, nullptr) >= 0;
}

bool FUIHelperCommandLine::GetSwitchValue(const std::wstring& Name, std::wstring& Out) const
{
    bool bHas = false;
    std::wstring V;
    if (Find(Name, &V, &bHas) < 0 || !bHas)
        return false;
    Out = std::move(V);
    return true;
}

bool FUIHelperCommandLine::GetStringSwitch(const std::wstring& Name, std::wstring& Out) const
{
    return GetSwitchValue(Name, Out);
}

bool ParseInt32(const std::wstring& Text, std::int32_t& Out)
{
    size_t i = 0;
    bool bNegative = false;
    if (i < Text.size() && (Text[i] == L'-' || Text[i] == L'+'))
        bNegative = Text[i++] == L'-';
    if (i >= Text.size())
        return false;
    // Value is checked against 2147483648 after each digit, so the long long never overflows. That
    // bound admits -2147483648, and the range check below refuses +2147483648. "", "-" and "12a"
    // all fail.
    long long Value = 0;
    for (; i < Text.size(); ++i)
    {
        if (Text[i] < L'0' || Text[i] > L'9')
            return false;
        Value = Value * 10 + (Text[i] - L'0');
        if (Value > 2147483648LL)
            return false;
    }
    if (bNegative)
        Value = -Value;
    if (Value > std::numeric_limits<std::int32_t>::max() || Value < std::numeric_limits<std::int32_t>::min())
        return false;
    Out = static_cast<std::int32_t>(Value);
    return true;
}

bool FUIHelperCommandLine::GetIntSwitch(const std::wstring& Name, std::int32_t& Out) const
{
    std::wstring V;
    std::int32_t Parsed = 0;
    if (!GetSwitchValue(Name, V) || !ParseInt32(V, Parsed))
        return false;
    Out = Parsed;
    return true;
}

bool FUIHelperCommandLine::GetBoolSwitch(const std::wstring& Name, bool& Out) const
{
    bool bHas = false;
    std::wstring V;
    if (Find(Name, &V, &bHas) < 0)
    {
        Out = false;
        return false;
    }
    std::wstring Lower;
    for (wchar_t c : V)
        Lower.push_back(static_cast<wchar_t>(std::towlower(c)));
    // A bare switch, or any value other than the four false words, gives true. So "--flag no" is
    // false and "--flag yes" is true. "--flag other.txt" is also true, because the next token is
    // read as the switch's value.
    Out = !(bHas && (Lower == L"false" || Lower == L"0" || Lower == L"no" || Lower == L"off"));
    return true;
}
