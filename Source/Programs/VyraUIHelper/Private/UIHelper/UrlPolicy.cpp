/*
 * Parses a URL into scheme, authority and rest, then decides whether the helper may load it,
 * rebuilds an accepted URL in canonical form, and derives the origin used for the bridge check.
 * Split does the common checks for CheckUrl and UrlOrigin; IsLocalSchemeUrl looks only at the
 * prefix. Case is folded only for ASCII letters, and only in the scheme and host, never in the
 * path.
 */
#include "UIHelper/UrlPolicy.h"

namespace
{
    // ASCII only and independent of the locale, so hosts compare the same on every system.
    char Lower(char c)
    {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }

    std::string LowerText(std::string_view Text)
    {
        std::string Out(Text);
        for (char& c : Out)
            c = Lower(c);
        return Out;
    }

    struct FParts
    {
        std::string Scheme; // lower-cased
        std::string_view Authority;
        std::string_view Rest; // path, query and fragment
    };

    bool Split(std::string_view Url, FParts& Parts)
    {
        // Any byte at or below space, DEL or a backslash anywhere refuses the URL, so whitespace
        // or backslashes cannot shift where the host ends.
        if (Url.empty())
            return false;
        for (char c : Url)
        {
            const unsigned char u = static_cast<unsigned char>(c);
            if (u <= 0x20 || u == 0x7F || c == '\\')
                return false;
        }
        const size_t Colon = Url.find(':');
        if (Colon == std::string_view::npos || Colon == 0)
            return false;
        // The scheme must be a letter followed by letters, digits, '+', '-' or '.'.
        for (size_t i = 0; i < Colon; ++i)
        {
            const char c = Url[i];
            const bool bAlpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            const bool bOther = i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
            if (!bAlpha && !bOther)
                return false;
        }
        Parts.Scheme = LowerText(Url.substr(0, Colon));
        // URLs without "//" after the scheme, such as mailto: or data:, fail here.
        if (Url.substr(Colon + 1, 2) != "//")
            return false;
        const std::string_view After = Url.substr(Colon + 3);
        const size_t End = After.find_first_of("/?#");
        Parts.Authority = After.substr(0, End);
        Parts.Rest = End == std::string_view::npos ? std::string_view() : After.substr(End);
        return true;
    }

    bool ValidPort(std::string_view Port)
    {
        // "0080" is refused for its leading zero. Five digits at most, so Value stays below 100000
        // and cannot overflow. "8080" passes; "99" and "70000" fail the range.
        if (Port.empty() || Port.size() > 5 || Port[0] == '0')
            return false;
        unsigned Value = 0;
        for (char c : Port)
        {
            if (c < '0' || c > '9')
                return false;
            Value = Value * 10 + static_cast<unsigned>(c - '0');
        }
        return Value >= 100 && Value <= 65535;
    }
} // namespace

FUrlCheck CheckUrl(std::string_view Url)
{
    FUrlCheck Result;
    FParts Parts;
    if (!Split(Url, Parts))
        return Result;
    if (Parts.Scheme == "https")
    {
        // A user name in front of the host hides the real host from a reader; refuse it.
        if (Parts.Authority.empty() || Parts.Authority.find('@') != std::string_view::npos)
            return Result;
        Result.Kind = EUrlKind::Https;
        Result.Canonical = "https://" + LowerText(Parts.Authority) + std::string(Parts.Rest);
        return Result;
    }
    if (Parts.Scheme == "http")
    {
        const size_t Colon = Parts.Authority.rfind(':');
        if (Colon == std::string_view::npos)
            return Result;
        const std::string Host = LowerText(Parts.Authority.substr(0, Colon));
        if (Host != "localhost" && Host != "127.0.0.1")
            return Result;
        if (!ValidPort(Parts.Authority.substr(Colon + 1)))
            return Result;
        if (!Parts.Rest.empty() && Parts.Rest[0] != '/')
            return Result;
        Result.Kind = EUrlKind::LocalHttp;
        Result.Canonical = "http://" + Host + std::string(Parts.Authority.substr(Colon)) + std::string(Parts.Rest);
        return Result;
    }
    if (Parts.Scheme == "file")
    {
        if (!Parts.Authority.empty() || Parts.Rest.empty() || Parts.Rest[0] != '/')
            return Result;
        Result.Kind = EUrlKind::File;
        Result.Canonical = "file://" + std::string(Parts.Rest);
        return Result;
    }
    return Result;
}

std::string UrlOrigin(std::string_view Url)
{
    FParts Parts;
    if (!Split(Url, Parts))
        return {};
    if (Parts.Scheme == "file")
        return "file://";
    if (Parts.Scheme != "http" && Parts.Scheme != "https")
        return {};
    std::string Authority = LowerText(Parts.Authority);
    const size_t At = Authority.rfind('@');
    if (At != std::string::npos)
        Authority.erase(0, At + 1);
    // The default port is left out of an origin.
    const std::string DefaultPort = Parts.Scheme == "https" ? ":443" : ":80";
    // The size test keeps an authority that is only the port, such as ":443", from becoming empty.
    if (Authority.size() > DefaultPort.size() &&
        Authority.compare(Authority.size() - DefaultPort.size(), DefaultPort.size(), DefaultPort) == 0)
        Authority.resize(Authority.size() - DefaultPort.size());
    return Parts.Scheme + "://" + Authority;
}

bool IsLocalSchemeUrl(std::string_view Url)
{
    // Only the first 11 characters are lowered, the length of "javascript:", the longest prefix.
    // substr copes with shorter URLs.
    const std::string Head = LowerText(Url.substr(0, 11));
    return Head.rfind("data:", 0) == 0 || Head.rfind("blob:", 0) == 0 || Head.rfind("about:", 0) == 0 ||
           Head.rfind("javascript:", 0) == 0;
}
