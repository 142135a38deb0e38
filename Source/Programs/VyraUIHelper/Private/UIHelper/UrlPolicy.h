#pragma once

// Which URLs the UI helper may show. The URL is parsed, never matched as raw text:
// - https with a host;
// - http only for the host exactly "localhost" or "127.0.0.1" with a port of 100 to 65535 written without
//   leading zeros, followed by nothing or a path starting with "/";
// - file without a host (a host would be a network share).
// Anything else is refused, as is every URL with blanks, control characters or backslashes.

#include <string>
#include <string_view>

enum class EUrlKind
{
    Refused,
    Https,
    LocalHttp,
    File,
};

struct FUrlCheck
{
    EUrlKind Kind = EUrlKind::Refused;
    // The URL written again from its parts (scheme and host lower-cased); empty when refused.
    std::string Canonical;
};

FUrlCheck CheckUrl(std::string_view Url);

inline bool IsUrlLoadable(std::string_view Url)
{
    return CheckUrl(Url).Kind != EUrlKind::Refused;
}

// scheme://host[:port] of an http(s) URL, "file://" for a file URL; empty for anything else. Compared
// with a JavaScript context's origin to decide whether that context may use the bridge.
std::string UrlOrigin(std::string_view Url);

// URLs the browser loads without a network request (data:, blob:, about:, javascript:).
bool IsLocalSchemeUrl(std::string_view Url);
