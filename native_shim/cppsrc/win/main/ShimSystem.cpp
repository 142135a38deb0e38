// Signatures, installer databases, disk space, security descriptors, locale, elevation, debugger output
// and the settings-change broadcast. Calls that wait on the disk have a promise form beside them
// (the same name with "Async"), run on the runtime's worker pool.

#include "ShimAsync.h"
#include "ShimConventions.h"
#include "ShimModule.h"
#include "WinSignatures.h"
#include "WinSystem.h"

namespace NativeShim
{
namespace
{
// --- Settings broadcast and elevation --------------------------------------------------------------

Napi::Value WinSendMessageTimeout(const Napi::CallbackInfo& info)
{
    return Guarded(info.Env(), [&]() -> Napi::Value {
        ExpectArgCount<2>(info);
        const std::wstring area = StringArg(info, 0);
        // Read as a signed 32-bit number, so the negative case can be caught below.
        const int32_t timeout = Int32Arg(info, 1);
        // A negative time-out would reach the system as about 49 days of blocking the script thread.
        if (timeout < 0)
        {
            throw Napi::TypeError::New(info.Env(), "Incorrect value! Expected a time-out of 0 or more milliseconds.");
        }
        // The non-negative time-out goes through ClampBroadcastTimeout before the broadcast. The
        // Boolean is what BroadcastSettingChange reports.
        return Napi::Boolean::New(info.Env(), BroadcastSettingChange(area, ClampBroadcastTimeout(timeout)));
    });
}

Napi::Value WinIsRunningElevated(const Napi::CallbackInfo& info)
{
    return Guarded(info.Env(), [&]() -> Napi::Value {
        // Takes no arguments. Passing any argument is a TypeError.
        ExpectArgCount<0>(info);
        return Napi::Boolean::New(info.Env(), IsRunningElevated());
    });
}

// --- Signatures ------------------------------------------------------------------------------------

std::vector<std::wstring> StringsOf(const Napi::Array& array)
{
    // Elements are converted with ToString, so non-string entries are accepted in their string
    // form: 5 becomes "5" and undefined becomes "undefined".
    std::vector<std::wstring> strings;
    strings.reserve(array.Length());
    for (uint32_t index = 0; index < array.Length(); ++index)
    {
        strings.push_back(ToWide(array.Get(index).ToString()));
    }
    return strings;
}

// Holds owned copies of the arguments, so the promise form can use them after the call returns.
struct FVerifyArgs
{
    std::vector<std::wstring> Paths;
    std::vector<std::wstring> Signers;
};

FVerifyArgs VerifyArgs(const Napi::CallbackInfo& info)
{
    // Takes paths and optional signers. The first argument's type is checked before the signers
    // are converted, and the paths are converted last.
    ExpectArgCountBetween(info, 1, 2);
    FVerifyArgs args;
    const Napi::Array paths = ArrayArg(info, 0);
    // When no signer list is given, Signers stays empty.
    if (info.Length() > 1)
    {
        args.Signers = StringsOf(ArrayArg(info, 1));
    }
    args.Paths = StringsOf(paths);
    return args;
}

// Returns one result per path, in the same order. An exception from VerifyFile ends the whole
// batch, not just that path.
std::vector<FTrustResult> VerifyAll(const FVerifyArgs& args)
{
    std::vector<FTrustResult> results;
    results.reserve(args.Paths.size());
    for (const std::wstring& path : args.Paths)
    {
        results.push_back(VerifyFile(path, args.Signers));
    }
    return results;
}

// Index i of the array matches path i. The "reason" property is set only when the result has one.
Napi::Value TrustResultsToScript(Napi::Env env, const std::vector<FTrustResult>& results)
{
    Napi::Array array = Napi::Array::New(env, results.size());
    for (size_t index = 0; index < results.size(); ++index)
    {
        Napi::Object entry = Napi::Object::New(env);
        entry.Set("trusted", results[index].bTrusted);
        if (results[index].Reason)
        {
            entry.Set("reason", Napi::Number::New(env, *results[index].Reason));
        }
        array.Set(static_cast<uint32_t>(index), entry);
    }
    return array;
}

// "success" mirrors whether a company name was found. Exactly one of "companyName" and "reason" is
// set.
Napi::Value SignerResultToScript(Napi::Env env, const FSignerResult& result)
{
    Napi::Object object = Napi::Object::New(env);
    object.Set("success", result.CompanyName.has_value());
    if (result.CompanyName)
    {
        object.Set("companyName", FromWide(env, *result.CompanyName));
    }
    else
    {
        object.Set("reason", Napi::Number::New(env, result.Reason));
    }
    return object;
}

// Holds no state. It only groups the signature checks, each in a blocking form and a promise form.
class FCryptoHelper : public Napi::ObjectWrap<FCryptoHelper>
{
public:
    static Napi::Function Define(Napi::Env env)
    {
        return DefineClass(env, "winCryptoHelper",
                           {
                               InstanceMethod<&FCryptoHelper::VerifyFiles>("verifyFiles"),
                               InstanceMethod<&FCryptoHelper::VerifyFilesAsync>("verifyFilesAsync"),
                               InstanceMethod<&FCryptoHelper::GetSignatureCompanyName>("getSignatureCompanyName"),
                               InstanceMethod<&FCryptoHelper::GetSignatureCompanyNameAsync>(
                                   "getSignatureCompanyNameAsync"),
                           });
    }

    explicit FCryptoHelper(const Napi::CallbackInfo& info) : Napi::ObjectWrap<FCryptoHelper>(info) {}

private:
    Napi::Value VerifyFiles(const Napi::CallbackInfo& info)
    {
        return Guarded(info.Env(), [&]() -> Napi::Value {
            return TrustResultsToScript(info.Env(), VerifyAll(VerifyArgs(info)));
        });
    }

    Napi::Value VerifyFilesAsync(const Napi::CallbackInfo& info)
    {
        return Guarded(info.Env(), [&]() -> Napi::Value {
            // The arguments are read in the capture, on the calling thread, so a bad argument
            // throws at once instead of rejecting the promise. Only owned strings go to the work
            // lambda.
            return QueuePromiseWork<std::vector<FTrustResult>>(
                info.Env(), [args = VerifyArgs(info)] { return VerifyAll(args); },
                [](Napi::Env env, std::vector<FTrustResult>& results) { return TrustResultsToScript(env, results); });
        });
    }

    Napi::Value GetSignatureCompanyName(const Napi::CallbackInfo& info)
    {
        return Guarded(info.Env(), [&]() -> Napi::Value {
            ExpectArgCount<1>(info);
            return SignerResultToScript(info.Env(), ReadSignerName(StringArg(info, 0)));
        });
    }

    Napi::Value GetSignatureCompanyNameAsync(const Napi::CallbackInfo& info)
    {
        return Guarded(info.Env(), [&]() -> Napi::Value {
            ExpectArgCount<1>(info);
            // Same split as verifyFilesAsync: the path is checked and converted before the work is
            // queued.
            return QueuePromiseWork<FSignerResult>(
                info.Env(), [path = StringArg(info, 0)] { return ReadSignerName(path); },
                [](Napi::Env env, FSignerResult& result) { return SignerResultToScript(env, result); });
        });
    }
};

// --- Debugger output and locale --------------------------------------------------------------------

Napi::Value WinOutputDebugString(const Napi::CallbackInfo& info)
{
    return Guarded(info.Env(), [&]() -> Napi::Value {
        ExpectArgCount<1>(info);
        // The temporary string lives until the end of this statement, so c_str stays valid for the
        // whole call.
        OutputDebugStringW(StringArg(info, 0).c_str());
        return info.Env().Undefined();
    });
}

Napi::Value WinGetLocale(const Napi::CallbackInfo& info)
{
    // No argument count is checked, so any arguments passed are ignored.
    return Guarded(info.Env(), [&]() -> Napi::Value { return FromWide(info.Env(), UserLocaleName()); });
}

// --- Disk space and security descriptors -----------------------------------------------------------

std::wstring DiskPathArg(const Napi::CallbackInfo& info)
{
    // Shared by the blocking and promise forms, so both reject the same inputs with the same
    // texts.
    ExpectArgCount<1>(info);
    return StringArg(info, 0);
}

// The counts are returned as BigInts because byte counts can exceed 2^53, beyond the exact integer
// range of a Number.
Napi::Value DiskSpaceToScript(Napi::Env env, const FDiskSpace& space)
{
    Napi::Object object = Napi::Object::New(env);
    object.Set("freeBytesAvailableToCaller", Napi::BigInt::New(env, space.FreeBytesAvailableToCaller));
    object.Set("totalBytes", Napi::BigInt::New(env, space.TotalBytes));
    object.Set("totalFree", Napi::BigInt::New(env, space.TotalFree));
    return object;
}

Napi::Value WinGetDiskFreeSpace(const Napi::CallbackInfo& info)
{
    return Guarded(info.Env(), [&]() -> Napi::Value {
        return DiskSpaceToScript(info.Env(), DiskFreeSpace(DiskPathArg(info)));
    });
}

Napi::Value WinGetDiskFreeSpaceAsync(const Napi::CallbackInfo& info)
{
    return Guarded(info.Env(), [&]() -> Napi::Value {
        // The path is checked and captured on the calling thread, and DiskFreeSpace runs in the
        // queued work.
        return QueuePromiseWork<FDiskSpace>(
            info.Env(), [path = DiskPathArg(info)] { return DiskFreeSpace(path); },
            [](Napi::Env env, FDiskSpace& space) { return DiskSpaceToScript(env, space); });
    });
}

// A present option is converted to a Boolean; an absent one keeps its default.
void ReadOption(const Napi::Object& options, const char* name, bool& value)
{
    // Has also sees inherited properties. ToBoolean uses JavaScript truthiness, so the string
    // "false" sets the option to true, and 0 sets it to false.
    if (options.Has(name))
    {
        value = options.Get(name).ToBoolean();
    }
}

struct FGetPermissionsArgs
{
    uint32_t ObjectType = 0;
    std::wstring Name;
    FGetPermissionsOptions Options;
};

FGetPermissionsArgs GetPermissionsArgs(const Napi::CallbackInfo& info)
{
    // Takes an object type and a name, plus an optional options object. Without the options
    // object, FGetPermissionsOptions keeps its defaults.
    ExpectArgCountBetween(info, 2, 3);
    FGetPermissionsArgs args;
    // Read modulo 2^32. It is meant to be one of the exported WIN_OBJ_* values.
    args.ObjectType = Uint32Arg(info, 0);
    args.Name = StringArg(info, 1);
    if (info.Length() > 2)
    {
        const Napi::Object options = ObjectArg(info, 2);
        ReadOption(options, "includeOwner", args.Options.bIncludeOwner);
        ReadOption(options, "includeGroup", args.Options.bIncludeGroup);
        ReadOption(options, "includeDacl", args.Options.bIncludeDacl);
        ReadOption(options, "includeSacl", args.Options.bIncludeSacl);
    }
    return args;
}

Napi::Value WinGetPermissions(const Napi::CallbackInfo& info)
{
    return Guarded(info.Env(), [&]() -> Napi::Value {
        const FGetPermissionsArgs args = GetPermissionsArgs(info);
        // Returns the descriptor text from GetPermissions as a script string.
        return FromWide(info.Env(), GetPermissions(args.ObjectType, args.Name, args.Options));
    });
}

Napi::Value WinGetPermissionsAsync(const Napi::CallbackInfo& info)
{
    return Guarded(info.Env(), [&]() -> Napi::Value {
        return QueuePromiseWork<std::wstring>(
            info.Env(),
            [args = GetPermissionsArgs(info)] { return GetPermissions(args.ObjectType, args.Name, args.Options); },
            [](Napi::Env env, std::wstring& sddl) -> Napi::Value { return FromWide(env, sddl); });
    });
}

struct FSetPermissionsArgs
{
    uint32_t ObjectType = 0;
    std::wstring Name;
    std::wstring Sddl;
    FSetPermissionsOptions Options;
};

FSetPermissionsArgs SetPermissionsArgs(const Napi::CallbackInfo& info)
{
    // Takes an object type, a name and the descriptor text, plus an optional options object.
    ExpectArgCountBetween(info, 3, 4);
    FSetPermissionsArgs args;
    args.ObjectType = Uint32Arg(info, 0);
    args.Name = StringArg(info, 1);
    args.Sddl = StringArg(info, 2);
    if (info.Length() > 3)
    {
        const Napi::Object options = ObjectArg(info, 3);
        ReadOption(options, "recursive", args.Options.bRecursive);
        ReadOption(options, "keepInherited", args.Options.bKeepInherited);
        ReadOption(options, "resetExisting", args.Options.bResetExisting);
    }
    return args;
}

Napi::Value WinSetPermissions(const Napi::CallbackInfo& info)
{
    return Guarded(info.Env(), [&]() -> Napi::Value {
        const FSetPermissionsArgs args = SetPermissionsArgs(info);
        // Returns undefined on success. A failure comes back as a thrown Error through Guarded.
        SetPermissions(args.ObjectType, args.Name, args.Sddl, args.Options);
        return info.Env().Undefined();
    });
}

Napi::Value WinSetPermissionsAsync(const Napi::CallbackInfo& info)
{
    return Guarded(info.Env(), [&]() -> Napi::Value {
        return QueuePromiseWork<bool>(
            info.Env(),
            [args = SetPermissionsArgs(info)] {
                SetPermissions(args.ObjectType, args.Name, args.Sddl, args.Options);
                // The true value carries no information. The conversion below ignores it, so the
                // promise resolves to undefined once SetPermissions returns.
                return true;
            },
            [](Napi::Env env, bool&) -> Napi::Value { return env.Undefined(); });
    });
}

// --- Installer databases ---------------------------------------------------------------------------

class FMsiHelper : public Napi::ObjectWrap<FMsiHelper>
{
public:
    // Holds no state. It pairs a blocking version lookup with a promise form that uses the same
    // conversion.
    static Napi::Function Define(Napi::Env env)
    {
        return DefineClass(env, "winMSIHelper",
                           {
                               InstanceMethod<&FMsiHelper::GetVersion>("getVersion"),
                               InstanceMethod<&FMsiHelper::GetVersionAsync>("getVersionAsync"),
                           });
    }

    explicit FMsiHelper(const Napi::CallbackInfo& info) : Napi::ObjectWrap<FMsiHelper>(info) {}

private:
    Napi::Value GetVersion(const Napi::CallbackInfo& info)
    {
        return Guarded(info.Env(), [&]() -> Napi::Value {
            ExpectArgCount<1>(info);
            return FromWide(info.Env(), MsiProductVersion(StringArg(info, 0)));
        });
    }

    Napi::Value GetVersionAsync(const Napi::CallbackInfo& info)
    {
        return Guarded(info.Env(), [&]() -> Napi::Value {
            ExpectArgCount<1>(info);
            // The path is checked and converted before the work is queued, so a bad argument
            // throws at once.
            return QueuePromiseWork<std::wstring>(
                info.Env(), [path = StringArg(info, 0)] { return MsiProductVersion(path); },
                [](Napi::Env env, std::wstring& version) -> Napi::Value { return FromWide(env, version); });
        });
    }
};

// Shorthand for Napi::Function::New, used by the export groups below.
Napi::Function Fn(Napi::Env env, Napi::Function::Callback callback, const char* name)
{
    return Napi::Function::New(env, callback, name);
}
} // namespace

void AddSessionExports(FExportTable& table)
{
    const Napi::Env env = table.Env();
    table.Add("winSendMessageTimeout", Fn(env, WinSendMessageTimeout, "winSendMessageTimeout"));
    table.Add("winIsRunningElevated", Fn(env, WinIsRunningElevated, "winIsRunningElevated"));
}

void AddSignatureExports(FExportTable& table)
{
    const Napi::Env env = table.Env();
    const Napi::Function crypto = FCryptoHelper::Define(env);
    ShimInstanceData(env).CryptoHelperConstructor = Napi::Persistent(crypto);
    table.Add("winCryptoHelper", crypto);
    // Exported so that scripts can compare a result's "reason" against these values.
    table.AddNumber("WINFILENOTSIGNED", kReasonNotSigned);
    table.AddNumber("WINFILENOTFOUND", kReasonNotFound);
}

void AddDebugAndLocaleExports(FExportTable& table)
{
    const Napi::Env env = table.Env();
    table.Add("winOutputDebugString", Fn(env, WinOutputDebugString, "winOutputDebugString"));
    table.Add("winGetLocale", Fn(env, WinGetLocale, "winGetLocale"));
}

void AddDiskAndSecurityExports(FExportTable& table)
{
    const Napi::Env env = table.Env();
    table.Add("winGetDiskFreeSpace", Fn(env, WinGetDiskFreeSpace, "winGetDiskFreeSpace"));
    table.Add("winGetDiskFreeSpaceAsync", Fn(env, WinGetDiskFreeSpaceAsync, "winGetDiskFreeSpaceAsync"));
    table.Add("winGetPermissions", Fn(env, WinGetPermissions, "winGetPermissions"));
    table.Add("winGetPermissionsAsync", Fn(env, WinGetPermissionsAsync, "winGetPermissionsAsync"));
    table.Add("winSetPermissions", Fn(env, WinSetPermissions, "winSetPermissions"));
    table.Add("winSetPermissionsAsync", Fn(env, WinSetPermissionsAsync, "winSetPermissionsAsync"));
    // The object type constants that winGetPermissions and winSetPermissions take as their first
    // argument.
    table.AddNumber("WIN_OBJ_FILE", SE_FILE_OBJECT);
    table.AddNumber("WIN_OBJ_REGISTRY", SE_REGISTRY_KEY);
    table.AddNumber("WIN_OBJ_REGISTRY32", SE_REGISTRY_WOW64_32KEY);
    // SE_REGISTRY_WOW64_64KEY, which the toolchain's headers do not name.
    table.AddNumber("WIN_OBJ_REGISTRY64", SE_REGISTRY_WOW64_32KEY + 1);
}

void AddInstallerExports(FExportTable& table)
{
    // The constructor is kept in the instance data, like the other classes' constructors, before
    // it is exported.
    const Napi::Function msi = FMsiHelper::Define(table.Env());
    ShimInstanceData(table.Env()).MsiHelperConstructor = Napi::Persistent(msi);
    table.Add("winMSIHelper", msi);
}
} // namespace NativeShim
