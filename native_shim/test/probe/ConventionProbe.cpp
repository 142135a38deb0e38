// Test-only add-on: exposes the shared argument and error conventions directly, so that the script
// tests can drive the paths no registry method takes.

#include "SeamProbe.h"
#include "ShimConventions.h"

#include <stdexcept>
#include <string>

namespace
{
using namespace NativeShim;

// An exception whose message is empty.
class FSilentError : public std::exception
{
public:
    // A string literal keeps the returned pointer valid after the exception object is gone.
    const char* what() const noexcept override { return ""; }
};

Napi::Value NoArgs(const Napi::CallbackInfo& info)
{
    return Guarded(info.Env(), [&]() -> Napi::Value {
        // True is returned only once ExpectArgCount<0> has returned, so a mismatch never reaches
        // the result.
        ExpectArgCount<0>(info);
        return Napi::Boolean::New(info.Env(), true);
    });
}

Napi::Value OneArg(const Napi::CallbackInfo& info)
{
    return Guarded(info.Env(), [&]() -> Napi::Value {
        ExpectArgCount<1>(info);
        return Napi::Boolean::New(info.Env(), true);
    });
}

Napi::Value TwoArgs(const Napi::CallbackInfo& info)
{
    return Guarded(info.Env(), [&]() -> Napi::Value {
        ExpectArgCount<2>(info);
        return Napi::Boolean::New(info.Env(), true);
    });
}

// Low and High are fixed at compile time; Init instantiates the 1 to 2 and 2 to 3 ranges.
template <size_t Low, size_t High>
Napi::Value Between(const Napi::CallbackInfo& info)
{
    return Guarded(info.Env(), [&]() -> Napi::Value {
        ExpectArgCountBetween(info, Low, High);
        return Napi::Boolean::New(info.Env(), true);
    });
}

// read(kind, value): reads argument 1 with the reader named by kind and returns what it read.
Napi::Value Read(const Napi::CallbackInfo& info)
{
    return Guarded(info.Env(), [&]() -> Napi::Value {
        const Napi::Env env = info.Env();
        // Argument 0 picks the reader and argument 1 is what gets read, so every reader runs at
        // index 1 rather than 0.
        const std::string kind = info[0].As<Napi::String>().Utf8Value();
        if (kind == "string")
        {
            return FromWide(env, StringArg(info, 1));
        }
        if (kind == "int64")
        {
            // The int64 reaches the script as a double, so values above 2^53 round, e.g. 2^53 + 1
            // comes back as 2^53.
            return Napi::Number::New(env, static_cast<double>(Int64Arg(info, 1)));
        }
        if (kind == "int32")
        {
            return Napi::Number::New(env, Int32Arg(info, 1));
        }
        if (kind == "uint32")
        {
            return Napi::Number::New(env, Uint32Arg(info, 1));
        }
        if (kind == "unsigned")
        {
            return Napi::Number::New(env, static_cast<double>(UnsignedArg(info, 1)));
        }
        if (kind == "function")
        {
            return FunctionArg(info, 1);
        }
        if (kind == "array")
        {
            return ArrayArg(info, 1);
        }
        if (kind == "object")
        {
            return ObjectArg(info, 1);
        }
        if (kind == "external")
        {
            return ExternalArg(info, 1);
        }
        // Any other kind ends in invalid_argument thrown inside the Guarded lambda, e.g. "float"
        // gives "unknown reader float".
        throw std::invalid_argument("unknown reader " + kind);
    });
}

// Supplies a value for read("external", ...); this function is not wrapped in Guarded.
Napi::Value MakeExternal(const Napi::CallbackInfo& info)
{
    // A static is used so the pointer held by the External stays valid for the whole life of the
    // module.
    static int marker = 0;
    return Napi::External<int>::New(info.Env(), &marker);
}

// osError(code[, prefix]): throws the OS failure Error for the code.
Napi::Value OsErrorFor(const Napi::CallbackInfo& info)
{
    return Guarded(info.Env(), [&]() -> Napi::Value {
        const uint32_t code = info[0].As<Napi::Number>().Uint32Value();
        // The prefix is optional and is an empty string when only the code is passed.
        const std::string prefix = info.Length() > 1 ? info[1].As<Napi::String>().Utf8Value() : std::string();
        // The lambda never returns normally: the value built by OsError is thrown from inside
        // Guarded.
        throw OsError(info.Env(), code, prefix);
    });
}

// throwNative(kind[, message]): throws a C++ exception that is not a Napi::Error.
Napi::Value ThrowNative(const Napi::CallbackInfo& info)
{
    return Guarded(info.Env(), [&]() -> Napi::Value {
        const std::string kind = info[0].As<Napi::String>().Utf8Value();
        if (kind == "runtime_error")
        {
            // Argument 1 is read only for this kind and becomes the exception message.
            throw std::runtime_error(info[1].As<Napi::String>().Utf8Value());
        }
        if (kind == "silent")
        {
            throw FSilentError();
        }
        // Any other kind throws an int, which does not derive from std::exception, e.g.
        // throwNative("other").
        throw 42;
    });
}

Napi::Object Init(Napi::Env env, Napi::Object exports)
{
    exports.Set("noArgs", Napi::Function::New(env, NoArgs));
    exports.Set("oneArg", Napi::Function::New(env, OneArg));
    exports.Set("twoArgs", Napi::Function::New(env, TwoArgs));
    exports.Set("oneToTwo", Napi::Function::New(env, Between<1, 2>));
    exports.Set("twoToThree", Napi::Function::New(env, Between<2, 3>));
    exports.Set("read", Napi::Function::New(env, Read));
    exports.Set("makeExternal", Napi::Function::New(env, MakeExternal));
    exports.Set("osError", Napi::Function::New(env, OsErrorFor));
    exports.Set("throwNative", Napi::Function::New(env, ThrowNative));
    // The seam exports go onto the same object last, after all the convention exports.
    NativeShimProbe::AddSeamExports(env, exports);
    return exports;
}
} // namespace

// Registers Init as the initializer of the add-on named native_shim_probe.
NODE_API_MODULE(native_shim_probe, Init)
