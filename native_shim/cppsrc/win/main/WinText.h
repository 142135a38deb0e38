#pragma once
// UTF-8 <-> UTF-16 conversion at the Windows boundary. Plain C++: no N-API here.
// Invalid input is replaced (U+FFFD), never rejected: these texts end up in messages and values,
// and a conversion must not be a new way for a call to fail.

#include <string>
#include <string_view>

namespace NativeShim
{
std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);
} // namespace NativeShim
