#pragma once
// UTF-8 <-> UTF-16 conversion. All text inside the library is UTF-8; conversion happens at the Windows
// call. Malformed input never fails: it is replaced as described at each function.

#include <cstddef>
#include <string>
#include <string_view>

// Decodes UTF-8. An invalid sequence (bad lead byte, missing or bad continuation byte, overlong form,
// surrogate value, value above 0x10FFFF) becomes one '?' and skips the lead byte plus the continuation
// bytes accepted before the fault. A null Source is fatal.
std::wstring Utf8ToUtf16(const char* Source, size_t Length);
inline std::wstring Utf8ToUtf16(std::string_view Source)
{
    return Utf8ToUtf16(Source.data() ? Source.data() : "", Source.size());
}

// Encodes UTF-16. A high surrogate followed by anything but a low surrogate becomes one '?' in place of
// that following unit (both are consumed); a lone low surrogate, a high surrogate followed by another high
// surrogate (the first one) and a high surrogate at the very end produce nothing. A null Source is fatal.
std::string Utf16ToUtf8(const wchar_t* Source, size_t Length);
std::string Utf16ToUtf8(const wchar_t* Source); // NUL-terminated
inline std::string Utf16ToUtf8(std::wstring_view Source)
{
    return Utf16ToUtf8(Source.data() ? Source.data() : L"", Source.size());
}
