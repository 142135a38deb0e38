/*
 * Exposes FWinRegKey to script as the winRegKey class and publishes the root and access numbers
 * that scripts pass back into it. The constructor turns a root number, an optional subkey and an
 * optional access mask into one owned FWinRegKey. Each method checks its arguments, forwards to
 * that key and converts the result into a script value. Every method except Close runs its work
 * inside Guarded. AddRegistryExports defines the class, keeps its constructor in the instance data
 * and adds the constants.
 */
#include "WinRegKeyClass.h"

#include "ShimConventions.h"
#include "ShimModule.h"

#include <cmath>

namespace NativeShim
{
namespace
{
// Read and write, the access of the one-argument constructor.
constexpr REGSAM kDefaultAccess = KEY_READ | KEY_WRITE;

HKEY RootArg(const Napi::CallbackInfo& info)
{
    // Read as a 64-bit integer so that no large number wraps around into a valid root; an infinite one,
    // which that reading gives as 0, has no root either.
    const std::optional<HKEY> root = RootKeyFromNumber(Int64Arg(info, 0));
    // 0 is the number published as winHKLM, so without the finiteness check Infinity would select
    // a root.
    if (!root || !std::isfinite(info[0].As<Napi::Number>().DoubleValue()))
    {
        throw Napi::TypeError::New(info.Env(), "Incorrect HKEY value provided! Use only variables exposed by addon!");
    }
    return *root;
}

// The one String argument of the single-name methods.
std::wstring SingleName(const Napi::CallbackInfo& info)
{
    // The argument count is checked before the string is read.
    ExpectArgCount<1>(info);
    return StringArg(info, 0);
}
} // namespace

Napi::Function FWinRegKeyClass::Define(Napi::Env env)
{
    // The script names differ from the C++ names only in case. The order here has no effect on
    // behaviour.
    return DefineClass(env, "winRegKey",
                       {
                           InstanceMethod<&FWinRegKeyClass::Open>("open"),
                           InstanceMethod<&FWinRegKeyClass::TryOpen>("tryOpen"),
                           InstanceMethod<&FWinRegKeyClass::Create>("create"),
                           InstanceMethod<&FWinRegKeyClass::Close>("close"),
                           InstanceMethod<&FWinRegKeyClass::GetStringValue>("getStringValue"),
                           InstanceMethod<&FWinRegKeyClass::SetStringValue>("setStringValue"),
                           InstanceMethod<&FWinRegKeyClass::GetDWordValue>("getDWordValue"),
                           InstanceMethod<&FWinRegKeyClass::SetDWordValue>("setDWordValue"),
                           InstanceMethod<&FWinRegKeyClass::DoesValueExist>("doesValueExist"),
                           InstanceMethod<&FWinRegKeyClass::EnumerateSubKeys>("enumerateSubKeys"),
                           InstanceMethod<&FWinRegKeyClass::EnumerateValues>("enumerateValues"),
                           InstanceMethod<&FWinRegKeyClass::DeleteValue>("deleteValue"),
                           InstanceMethod<&FWinRegKeyClass::DeleteTree>("deleteTree"),
                       });
}

FWinRegKeyClass::FWinRegKeyClass(const Napi::CallbackInfo& info) : Napi::ObjectWrap<FWinRegKeyClass>(info)
{
    Guarded(info.Env(), [&] {
        const size_t count = info.Length();
        // Three forms are accepted: (root), (root, access) and (root, subKey, access).
        if (count < 1 || count > 3)
        {
            throw Napi::TypeError::New(info.Env(), "Incorrect argument quantity!");
        }
        const HKEY root = RootArg(info);
        if (count == 1)
        {
            m_key = std::make_unique<FWinRegKey>(root, kDefaultAccess);
        }
        else if (count == 2)
        {
            // The second argument is a REGSAM mask, for example WIN_KEY_READ |
            // WIN_KEY_WOW64_64KEY.
            const REGSAM access = Uint32Arg(info, 1);
            m_key = std::make_unique<FWinRegKey>(root, access);
        }
        else
        {
            // Only the three-argument form passes a subkey name to FWinRegKey.
            const std::wstring subKey = StringArg(info, 1);
            const REGSAM access = Uint32Arg(info, 2);
            m_key = std::make_unique<FWinRegKey>(root, subKey, access);
        }
    });
}

Napi::Value FWinRegKeyClass::Open(const Napi::CallbackInfo& info)
{
    return Guarded(info.Env(), [&]() -> Napi::Value {
        m_key->Open(SingleName(info));
        return info.Env().Undefined();
    });
}

Napi::Value FWinRegKeyClass::TryOpen(const Napi::CallbackInfo& info)
{
    return Guarded(info.Env(), [&]() -> Napi::Value {
        return Napi::Boolean::New(info.Env(), m_key->TryOpen(SingleName(info)));
    });
}

Napi::Value FWinRegKeyClass::Create(const Napi::CallbackInfo& info)
{
    return Guarded(info.Env(), [&]() -> Napi::Value {
        m_key->Create(SingleName(info));
        return info.Env().Undefined();
    });
}

Napi::Value FWinRegKeyClass::Close(const Napi::CallbackInfo& info)
{
    // No argument check and no Guarded wrapper here, so any arguments are ignored.
    m_key->Close();
    return info.Env().Undefined();
}

Napi::Value FWinRegKeyClass::GetStringValue(const Napi::CallbackInfo& info)
{
    return Guarded(info.Env(), [&]() -> Napi::Value {
        // The wide registry text is converted into a script string.
        return FromWide(info.Env(), m_key->GetStringValue(SingleName(info)));
    });
}

Napi::Value FWinRegKeyClass::SetStringValue(const Napi::CallbackInfo& info)
{
    return Guarded(info.Env(), [&]() -> Napi::Value {
        ExpectArgCount<2>(info);
        // The name comes first and the data second: setStringValue("Path", "C:\\x") writes "C:\\x"
        // under "Path".
        const std::wstring name = StringArg(info, 0);
        const std::wstring value = StringArg(info, 1);
        m_key->SetStringValue(name, value);
        return info.Env().Undefined();
    });
}

Napi::Value FWinRegKeyClass::GetDWordValue(const Napi::CallbackInfo& info)
{
    return Guarded(info.Env(), [&]() -> Napi::Value {
        return Napi::Number::New(info.Env(), m_key->GetDWordValue(SingleName(info)));
    });
}

Napi::Value FWinRegKeyClass::SetDWordValue(const Napi::CallbackInfo& info)
{
    return Guarded(info.Env(), [&]() -> Napi::Value {
        ExpectArgCount<2>(info);
        const std::wstring name = StringArg(info, 0);
        // The low 32 bits of the integer value: 4294967296 is written as 0.
        const uint32_t value = static_cast<uint32_t>(UnsignedArg(info, 1));
        m_key->SetDWordValue(name, value);
        return info.Env().Undefined();
    });
}

Napi::Value FWinRegKeyClass::DoesValueExist(const Napi::CallbackInfo& info)
{
    return Guarded(info.Env(), [&]() -> Napi::Value {
        return Napi::Boolean::New(info.Env(), m_key->DoesValueExist(SingleName(info)));
    });
}

Napi::Value FWinRegKeyClass::EnumerateSubKeys(const Napi::CallbackInfo& info)
{
    return Guarded(info.Env(), [&]() -> Napi::Value {
        // The array is created at full length and then filled by index.
        const std::vector<std::wstring> names = m_key->EnumerateSubKeys();
        Napi::Array result = Napi::Array::New(info.Env(), names.size());
        for (size_t index = 0; index < names.size(); ++index)
        {
            // Script array indices are 32-bit, hence the cast.
            result.Set(static_cast<uint32_t>(index), FromWide(info.Env(), names[index]));
        }
        return result;
    });
}

Napi::Value FWinRegKeyClass::EnumerateValues(const Napi::CallbackInfo& info)
{
    return Guarded(info.Env(), [&]() -> Napi::Value {
        const std::vector<FRegValueInfo> values = m_key->EnumerateValues();
        Napi::Array result = Napi::Array::New(info.Env(), values.size());
        for (size_t index = 0; index < values.size(); ++index)
        {
            Napi::Object entry = Napi::Object::New(info.Env());
            entry.Set("name", FromWide(info.Env(), values[index].Name));
            // Each entry is an object with name and type, where type is the text RegistryTypeName
            // gives for the value's type number.
            entry.Set("type", Napi::String::New(info.Env(), RegistryTypeName(values[index].Type)));
            result.Set(static_cast<uint32_t>(index), entry);
        }
        return result;
    });
}

Napi::Value FWinRegKeyClass::DeleteValue(const Napi::CallbackInfo& info)
{
    return Guarded(info.Env(), [&]() -> Napi::Value {
        m_key->DeleteValue(SingleName(info));
        return info.Env().Undefined();
    });
}

Napi::Value FWinRegKeyClass::DeleteTree(const Napi::CallbackInfo& info)
{
    return Guarded(info.Env(), [&]() -> Napi::Value {
        m_key->DeleteTree(SingleName(info));
        return info.Env().Undefined();
    });
}

void AddRegistryExports(FExportTable& table)
{
    const Napi::Function constructor = FWinRegKeyClass::Define(table.Env());
    table.Add("winRegKey", constructor);
    // A persistent reference keeps the constructor alive past this call, so it can be reached from
    // the instance data later.
    ShimInstanceData(table.Env()).RegKeyConstructor = Napi::Persistent(constructor);

    // These are the root numbers RootArg accepts as the constructor's first argument.
    table.AddNumber("winHKLM", 0);
    table.AddNumber("winHKCU", 1);
    table.AddNumber("winHKCR", 2);
    table.AddNumber("winHKU", 3);

    table.AddNumber("WIN_KEY_READ", KEY_READ);
    table.AddNumber("WIN_KEY_WRITE", KEY_WRITE);
    table.AddNumber("WIN_KEY_WOW64_64KEY", KEY_WOW64_64KEY);
    table.AddNumber("WIN_KEY_WOW64_32KEY", KEY_WOW64_32KEY);
    // Ready-made access masks for the two-argument and three-argument constructors: read and write
    // through the 32-bit view here, and through the 64-bit view below.
    table.AddNumber("WIN32REGISTRY_VIEW", KEY_READ | KEY_WRITE | KEY_WOW64_32KEY);
    table.AddNumber("WIN64REGISTRY_VIEW", KEY_READ | KEY_WRITE | KEY_WOW64_64KEY);
}
} // namespace NativeShim
