#pragma once
// The argument and error conventions every export of the add-on follows: argument count and type
// checks with their fixed TypeError texts, argument conversion, OS failure errors, and the guard that
// turns an exception of the add-on's own code into a JavaScript Error instead of ending the runtime.

#include <napi.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace NativeShim
{
// Throws (as a C++ Napi::TypeError, which the export's wrapper rethrows into the script) unless exactly
// `count` arguments were passed. The texts exist for no, one and two arguments only.
template <size_t Count>
void ExpectArgCount(const Napi::CallbackInfo& info);
// Throws "Incorrect number of arguments! Expected between <low> and <high> args!" unless the count is in range.
void ExpectArgCountBetween(const Napi::CallbackInfo& info, size_t low, size_t high);

// Argument readers: each checks the JavaScript type of argument `index` (TypeError with the fixed text
// otherwise) and converts it. A missing argument is undefined and fails the type check.
std::wstring StringArg(const Napi::CallbackInfo& info, size_t index);
int64_t Int64Arg(const Napi::CallbackInfo& info, size_t index);
int32_t Int32Arg(const Napi::CallbackInfo& info, size_t index);
// The integer value modulo 2^32, as Win32 masks are read.
uint32_t Uint32Arg(const Napi::CallbackInfo& info, size_t index);
// A Number that is not negative (else "Incorrect data type! Expected unsigned integer"),
// as a 64-bit integer: the caller decides how the value is narrowed.
uint64_t UnsignedArg(const Napi::CallbackInfo& info, size_t index);
Napi::Function FunctionArg(const Napi::CallbackInfo& info, size_t index);
Napi::Array ArrayArg(const Napi::CallbackInfo& info, size_t index);
// An object or a function (options objects).
Napi::Object ObjectArg(const Napi::CallbackInfo& info, size_t index);
// An External value made by the add-on.
Napi::Value ExternalArg(const Napi::CallbackInfo& info, size_t index);

// Conversions between script strings and the Windows layer's UTF-16 strings.
std::wstring ToWide(const Napi::String& value);
Napi::String FromWide(Napi::Env env, std::wstring_view text);

// An Error for a failed Win32 call: "[ErrorCode=<code>] <system text>", with "<prefix>: " before it
// when a prefix is given. Like every Error the add-on throws for a Windows failure, it carries the
// Win32 code as a numeric `code` property.
Napi::Error OsError(Napi::Env env, uint32_t code, std::string_view prefix = {});
Napi::Error ErrorWithCode(Napi::Env env, const std::string& message, uint32_t code);

// Runs `body` and lets no exception but Napi::Error leave: an std::system_error (FWinError, RegException)
// becomes an Error with its message and its code as `code`, another std::exception an Error with its
// message, anything else (or an empty message) an Error "unknown exception". Use it around the body of
// every export, constructor included.
template <typename Body>
auto Guarded(Napi::Env env, Body&& body) -> decltype(body());

namespace Detail
{
[[noreturn]] void ThrowArgCountError(Napi::Env env, size_t count);
[[noreturn]] void RethrowAsScriptError(Napi::Env env);
} // namespace Detail

template <size_t Count>
void ExpectArgCount(const Napi::CallbackInfo& info)
{
    static_assert(Count <= 2, "the conventions have argument count texts for no, one and two arguments");
    if (info.Length() != Count)
    {
        Detail::ThrowArgCountError(info.Env(), Count);
    }
}

template <typename Body>
auto Guarded(Napi::Env env, Body&& body) -> decltype(body())
{
    try
    {
        return std::forward<Body>(body)();
    }
    catch (...)
    {
        Detail::RethrowAsScriptError(env);
    }
}
} // namespace NativeShim
