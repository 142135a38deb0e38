// Registration of the add-on as "native_shim" and the order of its exports.

#include "ShimModule.h"

#include "ShimConventions.h"

#include <string>

namespace NativeShim
{
FShimInstanceData& ShimInstanceData(Napi::Env env)
{
    FShimInstanceData* data = env.GetInstanceData<FShimInstanceData>();
    if (data == nullptr)
    {
        data = new FShimInstanceData();
        env.SetInstanceData(data);
    }
    return *data;
}

void FExportTable::Add(const char* name, Napi::Value value)
{
    if (m_exports.HasOwnProperty(name))
    {
        throw Napi::Error::New(m_env, std::string("Native add-on already defined ") + name +
                                          " field, please check your exports!");
    }
    m_exports.Set(name, value);
}

void FExportTable::AddNumber(const char* name, double value)
{
    Add(name, Napi::Number::New(m_env, value));
}

namespace
{
using FAddExports = void (*)(FExportTable&);

// Scripts see the exports in this order; each group adds its names in its own fixed order.
constexpr FAddExports kExportGroups[] = {
    AddJobExports,             // winCreateJobObject, winAssignProcessToJobObjectByPID, winCloseHandle,
                               // winTrackJobObjectsWorker
    AddProcessExports,         // winTrackProcessesWorker, winPs (the iterator class is kept, not exported)
    AddSessionExports,         // winSendMessageTimeout, winIsRunningElevated
    AddRegistryExports,        // winRegKey, winHKLM..winHKU, WIN_KEY_* and the registry view masks
    AddSignatureExports,       // winCryptoHelper, WINFILENOTSIGNED, WINFILENOTFOUND
    AddDebugAndLocaleExports,  // winOutputDebugString, winGetLocale
    AddDiskAndSecurityExports, // winGetDiskFreeSpace, winGetPermissions, winSetPermissions (each followed by
                               // its promise form), WIN_OBJ_*
    AddInstallerExports,       // winMSIHelper
};

Napi::Object Init(Napi::Env env, Napi::Object exports)
{
    return Guarded(env, [&] {
        FExportTable table(env, exports);
        for (const FAddExports addExports : kExportGroups)
        {
            addExports(table);
        }
        return exports;
    });
}
} // namespace
} // namespace NativeShim

namespace
{
Napi::Object InitNativeShim(Napi::Env env, Napi::Object exports)
{
    return NativeShim::Init(env, exports);
}
} // namespace

NODE_API_MODULE(native_shim, InitNativeShim)
