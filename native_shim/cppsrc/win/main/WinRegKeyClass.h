/*
 * Binds FWinRegKey to a Node-API class. Define returns the function that script code constructs,
 * and each script object owns one FWinRegKeyClass. Each private handler takes one call's arguments
 * as a Napi::CallbackInfo and answers with a Napi::Value. Because m_key is a std::unique_ptr, the
 * instance alone owns the key and the class cannot be copied.
 */
#pragma once
// The script class winRegKey: argument checks and conversions over FWinRegKey.

#include "WinRegistry.h"

#include <napi.h>

#include <memory>

namespace NativeShim
{
class FWinRegKeyClass : public Napi::ObjectWrap<FWinRegKeyClass>
{
public:
    static Napi::Function Define(Napi::Env env);

    explicit FWinRegKeyClass(const Napi::CallbackInfo& info);

private:
    Napi::Value Open(const Napi::CallbackInfo& info);
    Napi::Value TryOpen(const Napi::CallbackInfo& info);
    Napi::Value Create(const Napi::CallbackInfo& info);
    Napi::Value Close(const Napi::CallbackInfo& info);
    Napi::Value GetStringValue(const Napi::CallbackInfo& info);
    Napi::Value SetStringValue(const Napi::CallbackInfo& info);
    Napi::Value GetDWordValue(const Napi::CallbackInfo& info);
    Napi::Value SetDWordValue(const Napi::CallbackInfo& info);
    Napi::Value DoesValueExist(const Napi::CallbackInfo& info);
    Napi::Value EnumerateSubKeys(const Napi::CallbackInfo& info);
    Napi::Value EnumerateValues(const Napi::CallbackInfo& info);
    Napi::Value DeleteValue(const Napi::CallbackInfo& info);
    Napi::Value DeleteTree(const Napi::CallbackInfo& info);

    // Closed with the instance, when the script object is collected.
    std::unique_ptr<FWinRegKey> m_key;
};
} // namespace NativeShim
