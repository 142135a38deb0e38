/*
 * Turns a Win32 error code into text and into an FWinError. SystemErrorText asks the system for
 * the message, and ComposeOsErrorMessage puts the decimal code and an optional prefix in front of
 * it. The FWinError factories pair that message with the code in the system category.
 */
#include "WinError.h"

#include "WinText.h"

#include <windows.h>

namespace NativeShim
{
std::string SystemErrorText(uint32_t code)
{
    wchar_t* buffer = nullptr;
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text and store its address in
    // buffer, hence the cast of &buffer; LocalFree releases it below.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text;
    if (length != 0 && buffer != nullptr)
    {
        text.assign(buffer, length);
    }
    if (buffer != nullptr)
    {
        LocalFree(buffer);
    }
    // System texts end in a line break: "Access is denied.\r\n" keeps up to the period. An
    // all-blank text gives npos and is erased to empty.
    const size_t end = text.find_last_not_of(L" \t\r\n");
    text.erase(end == std::wstring::npos ? 0 : end + 1);
    if (text.empty())
    {
        return "unknown error";
    }
    return WideToUtf8(text);
}

std::string ComposeOsErrorMessage(uint32_t code, std::string_view prefix)
{
    std::string message;
    if (!prefix.empty())
    {
        message.append(prefix).append(": ");
    }
    message.append("[ErrorCode=").append(std::to_string(code)).append("] ").append(SystemErrorText(code));
    return message;
}
} // namespace NativeShim

namespace NativeShim
{
FWinError::FWinError(uint32_t code, std::string message)
    : std::system_error(static_cast<int>(code), std::system_category()), m_message(std::move(message))
{
}

FWinError FWinError::Composed(uint32_t code, std::string_view prefix)
{
    return FWinError(code, ComposeOsErrorMessage(code, prefix));
}

FWinError FWinError::LastError(std::string_view prefix)
{
    return Composed(GetLastError(), prefix);
}
} // namespace NativeShim
