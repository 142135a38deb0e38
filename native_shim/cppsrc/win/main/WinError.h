#pragma once
// Texts for Win32 error codes, shared by every export of the add-on. Plain C++: no N-API here.

#include <cstdint>
#include <string>
#include <string_view>

namespace NativeShim
{
// The system's message for a Win32 error code, in the default language, with trailing white space and
// line breaks removed; "unknown error" when the system has no text for the code. UTF-8.
std::string SystemErrorText(uint32_t code);

// The add-on's OS failure message: "[ErrorCode=<decimal code>] <system text>", preceded by
// "<prefix>: " when a prefix is given.
std::string ComposeOsErrorMessage(uint32_t code, std::string_view prefix = {});
} // namespace NativeShim
