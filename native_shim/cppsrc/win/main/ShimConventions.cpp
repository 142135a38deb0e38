/*
 * Argument checks and conversions for add-on functions, plus the mapping of native failures to
 * script errors. Each *Arg helper reads info[index], throws a TypeError with a fixed message when
 * the value has the wrong type, and otherwise returns the value converted; the number helpers
 * share NumberArgValue for that check. Strings cross as UTF-16, copied unit by unit between
 * char16_t and wchar_t. RethrowAsScriptError, called from a catch block, turns the active
 * exception into a Napi::Error, and a std::system_error's code goes on as a numeric code property
 * through ErrorWithCode, which OsError also uses.
 */
#include "ShimConventions.h"

#include "WinError.h"

#include <exception>
#include <system_error>
#include <string>

namespace NativeShim
{
// ToWide and FromWide move UTF-16 units between wchar_t and char16_t one for one, which holds only
// when both types have the same size.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide strings are UTF-16");

namespace
{
constexpr const char* kExpectedNumber = "Incorrect data type! Expected Number.";
constexpr const char* kExpectedString = "Incorrect data type! Expected String.";
constexpr const char* kExpectedFunction = "Incorrect data type! Expected Function.";
constexpr const char* kExpectedArray = "Incorrect data type! Expected Array.";
constexpr const char* kExpectedObject = "Incorrect data type! Expected Object.";
constexpr const char* kExpectedUnsigned = "Incorrect data type! Expected unsigned integer";
constexpr const char* kExpectedExternal =
    "Expected to received External value, e.g. a value exposed by the native add-on!";

// Marked noreturn so the checks below need no return path after the call.
[[noreturn]] void ThrowTypeError(Napi::Env env, const char* message)
{
    throw Napi::TypeError::New(env, message);
}

// Only checks the type; the value is returned unconverted so each caller picks its own integer
// reading.
Napi::Value NumberArgValue(const Napi::CallbackInfo& info, size_t index)
{
    const Napi::Value value = info[index];
    if (!value.IsNumber())
    {
        ThrowTypeError(info.Env(), kExpectedNumber);
    }
    return value;
}
} // namespace

namespace Detail
{
// count indexes the messages, so only 0, 1 and 2 are valid.
void ThrowArgCountError(Napi::Env env, size_t count)
{
    static const char* const messages[] = {
        "Incorrect number of arguments! Expected no args!",
        "Incorrect number of arguments! Expected only one arg!",
        "Incorrect number of arguments! Expected only two args!",
    };
    ThrowTypeError(env, messages[count]);
}

// Must run inside a catch block, since the bare throw rethrows the exception being handled. A
// Napi::Error passes unchanged; a std::system_error keeps its message and gains its code, cast to
// unsigned so a code of -1 reads as 4294967295; any other exception becomes a plain Error, with
// "unknown exception" when it has no text.
void RethrowAsScriptError(Napi::Env env)
{
    try
    {
        throw;
    }
    catch (const Napi::Error&)
    {
        throw;
    }
    catch (const std::system_error& error)
    {
        throw ErrorWithCode(env, error.what(), static_cast<uint32_t>(error.code().value()));
    }
    catch (const std::exception& error)
    {
        const char* message = error.what();
        throw Napi::Error::New(env, message != nullptr && *message != '\0' ? message : "unknown exception");
    }
    catch (...)
    {
        throw Napi::Error::New(env, "unknown exception");
    }
}
} // namespace Detail

// Both bounds are inclusive: low 1 and high 2 accept one or two arguments.
void ExpectArgCountBetween(const Napi::CallbackInfo& info, size_t low, size_t high)
{
    if (info.Length() < low || info.Length() > high)
    {
        throw Napi::TypeError::New(info.Env(), "Incorrect number of arguments! Expected between " +
                                                   std::to_string(low) + " and " + std::to_string(high) +
                                                   " args!");
    }
}

std::wstring ToWide(const Napi::String& value)
{
    const std::u16string text = value.Utf16Value();
    return std::wstring(text.begin(), text.end());
}

// The length is passed, so the view needs no terminating zero.
Napi::String FromWide(Napi::Env env, std::wstring_view text)
{
    return Napi::String::New(env, reinterpret_cast<const char16_t*>(text.data()), text.size());
}

std::wstring StringArg(const Napi::CallbackInfo& info, size_t index)
{
    const Napi::Value value = info[index];
    if (!value.IsString())
    {
        ThrowTypeError(info.Env(), kExpectedString);
    }
    return ToWide(value.ToString());
}

int64_t Int64Arg(const Napi::CallbackInfo& info, size_t index)
{
    return NumberArgValue(info, index).ToNumber().Int64Value();
}

int32_t Int32Arg(const Napi::CallbackInfo& info, size_t index)
{
    return NumberArgValue(info, index).ToNumber().Int32Value();
}

uint32_t Uint32Arg(const Napi::CallbackInfo& info, size_t index)
{
    return NumberArgValue(info, index).ToNumber().Uint32Value();
}

// A value of 3.7 passes and reads as 3, the fraction cut off by Int64Value.
uint64_t UnsignedArg(const Napi::CallbackInfo& info, size_t index)
{
    const Napi::Number number = NumberArgValue(info, index).ToNumber();
    // The sign of the number itself: -0.5 and -Infinity read as the integer 0 but are negative.
    if (number.DoubleValue() < 0)
    {
        ThrowTypeError(info.Env(), kExpectedUnsigned);
    }
    return static_cast<uint64_t>(number.Int64Value());
}

Napi::Function FunctionArg(const Napi::CallbackInfo& info, size_t index)
{
    const Napi::Value value = info[index];
    if (!value.IsFunction())
    {
        ThrowTypeError(info.Env(), kExpectedFunction);
    }
    return value.As<Napi::Function>();
}

Napi::Array ArrayArg(const Napi::CallbackInfo& info, size_t index)
{
    const Napi::Value value = info[index];
    if (!value.IsArray())
    {
        ThrowTypeError(info.Env(), kExpectedArray);
    }
    return value.As<Napi::Array>();
}

// Functions are accepted too, since they are objects in script.
Napi::Object ObjectArg(const Napi::CallbackInfo& info, size_t index)
{
    const Napi::Value value = info[index];
    if (!value.IsObject() && !value.IsFunction())
    {
        ThrowTypeError(info.Env(), kExpectedObject);
    }
    return value.As<Napi::Object>();
}

// Returned unconverted: the caller knows which External type it expects.
Napi::Value ExternalArg(const Napi::CallbackInfo& info, size_t index)
{
    const Napi::Value value = info[index];
    if (!value.IsExternal())
    {
        ThrowTypeError(info.Env(), kExpectedExternal);
    }
    return value;
}

// The code becomes a numeric code property on the Error, the same property QueuePromiseWork's
// rejections carry.
Napi::Error ErrorWithCode(Napi::Env env, const std::string& message, uint32_t code)
{
    Napi::Error error = Napi::Error::New(env, message);
    error.Set("code", Napi::Number::New(env, code));
    return error;
}

// The message is composed from the code and the prefix; the code is also set on the error.
Napi::Error OsError(Napi::Env env, uint32_t code, std::string_view prefix)
{
    return ErrorWithCode(env, ComposeOsErrorMessage(code, prefix), code);
}
} // namespace NativeShim
