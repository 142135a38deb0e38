#pragma once
// The add-on's export object and its per-runtime state.

#include <napi.h>

namespace NativeShim
{
// State of the add-on in one JavaScript runtime: the constructors of its classes, kept as long as the
// runtime keeps the module. Owned by the runtime (instance data), so each worker thread that loads the
// add-on has its own and none is released from the wrong thread.
struct FShimInstanceData
{
    Napi::FunctionReference JobWorkerConstructor;
    Napi::FunctionReference ProcessesIteratorConstructor;
    Napi::FunctionReference ProcessWorkerConstructor;
    Napi::FunctionReference RegKeyConstructor;
    Napi::FunctionReference CryptoHelperConstructor;
    Napi::FunctionReference MsiHelperConstructor;
};

// This runtime's state, created on first use.
FShimInstanceData& ShimInstanceData(Napi::Env env);

// Fills the export object in order. A name the export object already has is never overwritten: Add
// throws "Native add-on already defined <name> field, please check your exports!".
class FExportTable
{
public:
    FExportTable(Napi::Env env, Napi::Object exports) : m_env(env), m_exports(exports) {}

    Napi::Env Env() const { return m_env; }
    void Add(const char* name, Napi::Value value);
    void AddNumber(const char* name, double value);

private:
    Napi::Env m_env;
    Napi::Object m_exports;
};

// One function per group of exports, called in the export object's order (see ShimModule.cpp).
void AddJobExports(FExportTable& table);
void AddProcessExports(FExportTable& table);
void AddSessionExports(FExportTable& table);
void AddRegistryExports(FExportTable& table);
void AddSignatureExports(FExportTable& table);
void AddDebugAndLocaleExports(FExportTable& table);
void AddDiskAndSecurityExports(FExportTable& table);
void AddInstallerExports(FExportTable& table);
} // namespace NativeShim
