/*
 * Converts between UTF-8 and UTF-16 with the Win32 conversion calls: each direction sizes its
 * output with a first call, then fills it with a second.
 */
#include "WinText.h"

#include <windows.h>

#include <climits>
#include <stdexcept>

namespace NativeShim
{
namespace
{
int CheckedLength(size_t length)
{
    // The Win32 conversion calls take an int length, so longer input throws length_error instead
    // of being truncated.
    if (length > static_cast<size_t>(INT_MAX))
    {
        throw std::length_error("text too long to convert");
    }
    return static_cast<int>(length);
}
} // namespace

std::wstring Utf8ToWide(std::string_view text)
{
    if (text.empty())
    {
        return {};
    }
    const int inLength = CheckedLength(text.size());
    // A null buffer with zero size asks only for the UTF-16 unit count; an explicit length means
    // no terminator is counted or written.
    const int outLength = MultiByteToWideChar(CP_UTF8, 0, text.data(), inLength, nullptr, 0);
    // A zero or negative count means the call failed, and an empty string is returned.
    if (outLength <= 0)
    {
        return {};
    }
    std::wstring result(static_cast<size_t>(outLength), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), inLength, result.data(), outLength);
    return result;
}

std::string WideToUtf8(std::wstring_view text)
{
    if (text.empty())
    {
        return {};
    }
    const int inLength = CheckedLength(text.size());
    const int outLength = WideCharToMultiByte(CP_UTF8, 0, text.data(), inLength, nullptr, 0, nullptr, nullptr);
    if (outLength <= 0)
    {
        return {};
    }
    std::string result(static_cast<size_t>(outLength), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), inLength, result.data(), outLength, nullptr, nullptr);
    return result;
}
} // namespace NativeShim
