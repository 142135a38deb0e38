#pragma once
// Texts for Win32 error codes, shared by every export of the add-on. Plain C++: no N-API here.

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace NativeShim
{
// The system's message for a Win32 error code, in the default language, with trailing white space and
// line breaks removed; "unknown error" when the system has no text for the code. UTF-8.
std::string SystemErrorText(uint32_t code);

// The add-on's OS failure message: "[ErrorCode=<decimal code>] <system text>", preceded by
// "<prefix>: " when a prefix is given.
std::string ComposeOsErrorMessage(uint32_t code, std::string_view prefix = {});

// A failed Windows call: the Win32 code (system category) and the message the script sees. The script
// layer turns it into an Error with that message and a numeric `code` property.
class FWinError : public std::system_error
{
public:
    FWinError(uint32_t code, std::string message);

    const char* what() const noexcept override { return m_message.c_str(); }
    uint32_t Code() const noexcept { return static_cast<uint32_t>(code().value()); }

    // "[ErrorCode=<code>] <system text>" (after "<prefix>: " when given).
    static FWinError Composed(uint32_t code, std::string_view prefix = {});
    // The same for GetLastError().
    static FWinError LastError(std::string_view prefix = {});

private:
    std::string m_message;
};
} // namespace NativeShim
