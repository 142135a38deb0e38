#include "Application/URIParser.h"

#include "Application/StringHelperUtf.h"

#include <cstdint>

namespace
{
    constexpr size_t NoPos = std::wstring_view::npos;

    // The characters ECMAScript's "." refuses.
    bool IsLineTerminator(wchar_t C)
    {
        return C == L'\n' || C == L'\r' || C == 0x2028 || C == 0x2029;
    }

    bool HasLineTerminator(std::wstring_view Text)
    {
        for (const wchar_t C : Text)
        {
            if (IsLineTerminator(C))
            {
                return true;
            }
        }
        return false;
    }

    // Position of the first character of Set in Text at or after From, or Text.size().
    size_t FindAny(std::wstring_view Text, std::wstring_view Set, size_t From)
    {
        const size_t At = Text.find_first_of(Set, From);
        return At == NoPos ? Text.size() : At;
    }

    std::wstring Decoded(std::wstring_view Text)
    {
        return PercentDecode(Text);
    }

    // ^(([^@]+)@)?([^:]*)?(:(.*))? : user information up to the first "@" (when that leaves a host
    // part the rest can match), host up to the next ":", port after it. Only the port, matched by
    // ".*", can make the rest fail.
    struct FAuthorityParts
    {
        bool bUserInfo = false;
        bool bPort = false;
        std::wstring_view UserInfo, Host, Port;
    };

    bool SplitHostPort(std::wstring_view Rest, FAuthorityParts& Parts)
    {
        const size_t Colon = Rest.find(L':');
        if (Colon == NoPos)
        {
            Parts.Host = Rest;
            Parts.bPort = false;
            return true;
        }
        if (HasLineTerminator(Rest.substr(Colon + 1)))
        {
            return false;
        }
        Parts.Host = Rest.substr(0, Colon);
        Parts.Port = Rest.substr(Colon + 1);
        Parts.bPort = true;
        return true;
    }

    void ParseAuthority(std::wstring_view Authority, ParsedURI& Result)
    {
        FAuthorityParts Parts;
        const size_t At = Authority.find(L'@');
        if (At != NoPos && At > 0 && SplitHostPort(Authority.substr(At + 1), Parts))
        {
            Parts.bUserInfo = true;
            Parts.UserInfo = Authority.substr(0, At);
        }
        else if (!SplitHostPort(Authority, Parts))
        {
            return;
        }
        if (Parts.bUserInfo)
        {
            Result.UserInfo = Decoded(Parts.UserInfo);
        }
        Result.Host = Decoded(Parts.Host);
        if (Parts.bPort)
        {
            Result.Port = Decoded(Parts.Port);
        }
    }

    // ^((.*)/)?((.+)\.|.+)?(.+)? : every group but the second is made of "."s, so a line terminator
    // anywhere fails the match. Otherwise the directory ends at the last "/", and the name splits at
    // its last "." unless that dot is the name's first character.
    void ParsePath(std::wstring_view Path, ParsedURI& Result)
    {
        if (HasLineTerminator(Path))
        {
            return;
        }
        std::wstring_view Name = Path;
        const size_t Slash = Path.rfind(L'/');
        if (Slash != NoPos)
        {
            Result.Directory = Decoded(Path.substr(0, Slash + 1));
            Name = Path.substr(Slash + 1);
        }
        if (Name.empty())
        {
            return;
        }
        const size_t Dot = Name.rfind(L'.');
        if (Dot == NoPos || Dot == 0 || Dot + 1 == Name.size())
        {
            Result.FileName = Decoded(Name);
            return;
        }
        // The stem with its dot and the extension are decoded apart, as their groups are.
        Result.Extension = Decoded(Name.substr(Dot + 1));
        Result.FileName = Decoded(Name.substr(0, Dot + 1)) + Result.Extension;
    }

    // ([^?=&]+)(=([^&]*))? searched repeatedly: a key is a run free of "?", "=" and "&"; a "=" right
    // after it starts a value that runs to the next "&".
    void ParseQuery(std::wstring_view Query, ParsedURI& Result)
    {
        constexpr std::wstring_view KeyStops = L"?=&";
        size_t At = 0;
        while ((At = Query.find_first_not_of(KeyStops, At)) != NoPos)
        {
            const size_t KeyEnd = FindAny(Query, KeyStops, At);
            std::wstring_view Key = Query.substr(At, KeyEnd - At);
            std::wstring_view Value;
            At = KeyEnd;
            if (At < Query.size() && Query[At] == L'=')
            {
                const size_t ValueEnd = FindAny(Query, L"&", At + 1);
                Value = Query.substr(At + 1, ValueEnd - At - 1);
                At = ValueEnd;
            }
            Result.Queries.try_emplace(Decoded(Key), Decoded(Value));
        }
    }

    int HexDigit(wchar_t C)
    {
        if (C >= L'0' && C <= L'9')
        {
            return C - L'0';
        }
        if (C >= L'a' && C <= L'f')
        {
            return C - L'a' + 10;
        }
        if (C >= L'A' && C <= L'F')
        {
            return C - L'A' + 10;
        }
        return 0;
    }

    std::string UnescapeBytes(std::wstring_view Text)
    {
        std::string Bytes;
        Bytes.reserve(Text.size());
        const size_t Size = Text.size();
        size_t At = 0;
        while (At < Size)
        {
            const wchar_t C = Text[At];
            if (C != L'%')
            {
                Bytes.push_back(static_cast<char>(C & 0xFF));
                ++At;
            }
            else if (At + 1 < Size && Text[At + 1] == L'u')
            {
                if (Size - At < 6)
                {
                    ++At; // too short for "%uXXXX": only the "%" goes
                    continue;
                }
                uint32_t CodePoint = 0;
                for (size_t Digit = At + 2; Digit < At + 6; ++Digit)
                {
                    CodePoint = CodePoint << 4 | static_cast<uint32_t>(HexDigit(Text[Digit]));
                }
                // A surrogate, U+FFFE or U+FFFF adds nothing.
                StringHelper::AppendCharacterUTF8(CodePoint, Bytes);
                At += 6;
            }
            else if (Size - At < 3)
            {
                ++At; // too short for "%XX": only the "%" goes
            }
            else
            {
                Bytes.push_back(static_cast<char>(HexDigit(Text[At + 1]) << 4 | HexDigit(Text[At + 2])));
                At += 3;
            }
        }
        return Bytes;
    }

} // namespace

std::wstring PercentDecode(std::wstring_view Text)
{
    return StringHelper::Utf8ToUtf16(UnescapeBytes(Text));
}

bool URIParser::Parse(const std::wstring& Text, ParsedURI& Result) const
{
    const std::wstring_view Link = Text;
    const size_t Size = Link.size();

    // The fragment runs from the first "#" to the end and is matched by ".*".
    const size_t Hash = Link.find(L'#');
    if (Hash != NoPos && HasLineTerminator(Link.substr(Hash + 1)))
    {
        return true;
    }
    Result.Text = Text;

    size_t At = 0;
    const size_t SchemeEnd = Link.find_first_of(L":/?#");
    if (SchemeEnd != NoPos && SchemeEnd > 0 && Link[SchemeEnd] == L':')
    {
        Result.Scheme = Link.substr(0, SchemeEnd);
        At = SchemeEnd + 1;
    }

    bool bAuthority = false;
    if (Link.substr(At, 2) == L"//")
    {
        const size_t End = FindAny(Link, L"/?#", At + 2);
        Result.Authority = Link.substr(At + 2, End - At - 2);
        bAuthority = true;
        At = End;
    }

    const size_t PathEnd = FindAny(Link, L"?#", At);
    Result.Path = Link.substr(At, PathEnd - At);
    At = PathEnd;

    bool bQuery = false;
    if (At < Size && Link[At] == L'?')
    {
        const size_t End = FindAny(Link, L"#", At + 1);
        Result.Query = Link.substr(At + 1, End - At - 1);
        bQuery = true;
        At = End;
    }
    if (At < Size)
    {
        Result.Fragment = Link.substr(At + 1);
    }

    if (bAuthority)
    {
        ParseAuthority(Result.Authority, Result);
    }
    ParsePath(Result.Path, Result);
    if (bQuery)
    {
        ParseQuery(Result.Query, Result);
    }
    return true;
}
