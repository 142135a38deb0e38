#pragma once
// Splitting of links into their components, and the percent decoding of the components.
//
// Portable code: no windows.h, so that it is also built natively for the sanitizer and fuzz builds.
// Every std::wstring here holds UTF-16 code units, one per wchar_t (on Windows wchar_t is exactly
// that; the native build only ever stores values up to 0xFFFF in it).

#include <map>
#include <string>
#include <string_view>

// The components of one link. A component whose part does not occur in the link is left as it was,
// so a caller that wants "absent" to read as empty passes a fresh object.
struct ParsedURI
{
    std::wstring Text;      // the whole link
    std::wstring Scheme;    // before the first ":", without it
    std::wstring Authority; // after "//" up to the next "/", "?" or "#"
    std::wstring Path;      // as written, with its leading "/" when it has one
    std::wstring Query;     // after "?" up to "#", still encoded
    std::wstring Fragment;  // after "#", still encoded
    std::wstring UserInfo;  // authority before "@" (decoded, as are the fields below)
    std::wstring Host;      // authority without user information and port
    std::wstring Port;      // authority after the ":" that follows the host
    std::wstring Directory; // path up to and including its last "/"
    std::wstring FileName;  // rest of the path
    std::wstring Extension; // file name after its last "." (a leading dot starts no extension)
    std::map<std::wstring, std::wstring> Queries; // key -> value; a repeated key keeps its first value

    bool operator==(const ParsedURI&) const = default;
};

class URIParser
{
public:
    virtual ~URIParser() = default;

    // Splits Text into Result; always returns true. The result is what the four expressions
    //   ^(([^:/?#]+):)?(//([^/?#]*))?([^?#]*)(\?([^#]*))?(#(.*))?   on the link,
    //   ^(([^@]+)@)?([^:]*)?(:(.*))?                                on the authority,
    //   ^((.*)/)?((.+)\.|.+)?(.+)?                                  on the path,
    //   ([^?=&]+)(=([^&]*))?                                        searched repeatedly in the query
    // give under ECMAScript rules, but found in one pass without backtracking or recursion, so a link
    // of any length is parsed in linear time and constant stack. As with those expressions, "." does
    // not match a line terminator (CR, LF, U+2028, U+2029): a fragment holding one leaves the whole
    // result untouched, and an authority port or a path holding one leaves that part's fields untouched.
    virtual bool Parse(const std::wstring& Text, ParsedURI& Result) const;
};

// Decodes "%XX" bytes and "%uXXXX" code points, then reads the bytes as UTF-8. A non-hex digit
// counts as 0; a "%" without enough characters for its form is dropped; any other character
// contributes its low 8 bits as one byte. "%u" of a surrogate, U+FFFE or U+FFFF adds nothing.
// The bytes are read by the helper's one converter (StringHelperUtf.h): each invalid UTF-8 sequence
// (stray or missing continuation bytes, overlong forms, encoded surrogates, code points above
// U+10FFFF) becomes one U+FFFD.
std::wstring PercentDecode(std::wstring_view Text);
