// Test-only add-on exports reaching the Windows layer through its seams, for what Wine cannot show:
// more than 1,024 processes, a process whose modules cannot be listed or that cannot be opened, a wait
// that keeps failing, a job message racing the watch, a file swapped between the two signature steps,
// the recursive security call, and a test CA made a trusted root.

#include "SeamProbe.h"

#include "ShimConventions.h"
#include "WinHandles.h"
#include "WinProcesses.h"
#include "WinSignatures.h"
#include "WinSystem.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace NativeShim;

DWORD g_fakeProcessCount = 0;

BOOL WINAPI FakeEnumProcesses(DWORD* ids, DWORD bytes, DWORD* returned)
{
    const DWORD room = bytes / sizeof(DWORD);
    const DWORD count = std::min(room, g_fakeProcessCount);
    for (DWORD index = 0; index < count; ++index)
    {
        ids[index] = (index + 1) * 4;
    }
    *returned = count * sizeof(DWORD);
    return TRUE;
}

// fakeProcessIds(count): the ids EnumerateProcessIds lists when the system has `count` processes.
Napi::Value FakeProcessIds(const Napi::CallbackInfo& info)
{
    return Guarded(info.Env(), [&]() -> Napi::Value {
        g_fakeProcessCount = Uint32Arg(info, 0);
        const std::vector<DWORD> ids = EnumerateProcessIds(&FakeEnumProcesses);
        Napi::Array result = Napi::Array::New(info.Env(), ids.size());
        for (size_t index = 0; index < ids.size(); ++index)
        {
            result.Set(static_cast<uint32_t>(index), Napi::Number::New(info.Env(), ids[index]));
        }
        return result;
    });
}

BOOL WINAPI ModulesUnreadable(HANDLE, HMODULE*, DWORD, LPDWORD)
{
    SetLastError(ERROR_PARTIAL_COPY);
    return FALSE;
}

HANDLE WINAPI OpenDenied(DWORD, BOOL, DWORD)
{
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
}

// imagePath(pid, mode): mode "modulesUnreadable" (a 64-bit process seen from a 32-bit add-on) or
// "openDenied" (a protected process).
Napi::Value ImagePath(const Napi::CallbackInfo& info)
{
    return Guarded(info.Env(), [&]() -> Napi::Value {
        FProcessQueryApi api;
        const std::wstring mode = StringArg(info, 1);
        if (mode == L"modulesUnreadable")
        {
            api.EnumModules = &ModulesUnreadable;
        }
        else if (mode == L"openDenied")
        {
            api.Open = &OpenDenied;
        }
        return FromWide(info.Env(), ProcessImagePath(Uint32Arg(info, 0), api));
    });
}

std::atomic<int> g_failedWaits{0};

DWORD WINAPI FailingWait(DWORD, const HANDLE*, BOOL, DWORD)
{
    ++g_failedWaits;
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
}

// failingWaits(): a process watch whose every wait fails, given 300 ms and one added process, then
// cancelled. Returns { waits, event } where event tells whether WaitNext reported anything.
Napi::Value FailingWaits(const Napi::CallbackInfo& info)
{
    return Guarded(info.Env(), [&]() -> Napi::Value {
        g_failedWaits = 0;
        FProcessWatch watch(&FailingWait);
        bool bEvent = false;
        std::thread waiter([&] { bEvent = watch.WaitNext().has_value(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        watch.Add(GetCurrentProcessId());
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        watch.Cancel();
        waiter.join();
        Napi::Object result = Napi::Object::New(info.Env());
        result.Set("waits", g_failedWaits.load());
        result.Set("event", bEvent);
        return result;
    });
}

// The process's last process leaves the job right as it is linked to the port: the message is queued
// before Add returns.
BOOL AssociateThenZero(HANDLE job, HANDLE port, ULONG_PTR key)
{
    if (!FJobWatch::AssociatePort(job, port, key))
    {
        return FALSE;
    }
    return PostQueuedCompletionStatus(port, JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO, key, nullptr);
}

// earlyZeroMessage(name): the name a job watch reports for that (existing) job when the zero-count
// message races the link, or null when the message is lost (the watch is cancelled after 2 s).
Napi::Value EarlyZeroMessage(const Napi::CallbackInfo& info)
{
    return Guarded(info.Env(), [&]() -> Napi::Value {
        FJobWatch watch(&AssociateThenZero);
        watch.Add(StringArg(info, 0));
        std::optional<FJobWatch::FEnded> ended;
        std::thread waiter([&] { ended = watch.WaitNext(); });
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            watch.Cancel();
        });
        waiter.join();
        stopper.join();
        return ended ? Napi::Value(FromWide(info.Env(), ended->Name)) : info.Env().Null();
    });
}

// verifyWithSwap(path, replacement, signer): verifies path against [signer] while, between the check
// and the reading of the signer's name, another party tries to replace the file or open it for writing.
Napi::Value VerifyWithSwap(const Napi::CallbackInfo& info)
{
    return Guarded(info.Env(), [&]() -> Napi::Value {
        const std::wstring path = StringArg(info, 0);
        const std::wstring replacement = StringArg(info, 1);
        bool bReplaced = false;
        bool bWritable = false;
        const FTrustResult trust = VerifyFile(path, {StringArg(info, 2)}, [&] {
            bReplaced = MoveFileExW(replacement.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
            const FUniqueFile writer(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                 nullptr, OPEN_EXISTING, 0, nullptr));
            bWritable = static_cast<bool>(writer);
        });
        Napi::Object result = Napi::Object::New(info.Env());
        result.Set("replaced", bReplaced);
        result.Set("writable", bWritable);
        result.Set("trusted", trust.bTrusted);
        if (trust.Reason)
        {
            result.Set("reason", *trust.Reason);
        }
        return result;
    });
}

struct FSecurityCall
{
    std::string Call;
    SECURITY_INFORMATION Flags = 0;
    DWORD Action = 0;
    bool bOwner = false;
    bool bGroup = false;
    bool bDacl = false;
    bool bSacl = false;
} g_securityCall;

DWORD WINAPI RecordSet(LPWSTR, SE_OBJECT_TYPE, SECURITY_INFORMATION flags, PSID owner, PSID group, PACL dacl, PACL sacl)
{
    g_securityCall = {"set", flags, 0, owner != nullptr, group != nullptr, dacl != nullptr, sacl != nullptr};
    return ERROR_SUCCESS;
}

DWORD WINAPI RecordTreeSet(LPWSTR, SE_OBJECT_TYPE, SECURITY_INFORMATION flags, PSID owner, PSID group, PACL dacl,
                           PACL sacl, DWORD action, FN_PROGRESS, PROG_INVOKE_SETTING, PVOID)
{
    g_securityCall = {"tree", flags, action, owner != nullptr, group != nullptr, dacl != nullptr, sacl != nullptr};
    return ERROR_SUCCESS;
}

// securityCall(sddl, options): the call winSetPermissions would make, recorded instead of made.
Napi::Value SecurityCall(const Napi::CallbackInfo& info)
{
    return Guarded(info.Env(), [&]() -> Napi::Value {
        FSetPermissionsOptions options;
        const Napi::Object given = info[1].As<Napi::Object>();
        options.bRecursive = given.Get("recursive").ToBoolean();
        options.bKeepInherited = given.Get("keepInherited").ToBoolean();
        options.bResetExisting = !given.Has("resetExisting") || given.Get("resetExisting").ToBoolean();
        FSecurityApi api;
        api.Set = &RecordSet;
        api.TreeSet = &RecordTreeSet;
        g_securityCall = {};
        SetPermissions(SE_FILE_OBJECT, L"unused", StringArg(info, 0), options, api);
        const Napi::Env env = info.Env();
        Napi::Object result = Napi::Object::New(env);
        result.Set("call", g_securityCall.Call);
        result.Set("flags", Napi::Number::New(env, g_securityCall.Flags));
        result.Set("action", Napi::Number::New(env, g_securityCall.Action));
        result.Set("owner", g_securityCall.bOwner);
        result.Set("group", g_securityCall.bGroup);
        result.Set("dacl", g_securityCall.bDacl);
        result.Set("sacl", g_securityCall.bSacl);
        return result;
    });
}

DWORD WINAPI FailingSet(LPWSTR, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID, PSID, PACL, PACL)
{
    return ERROR_ACCESS_DENIED;
}

size_t BusyProcessHeapBlocks()
{
    const HANDLE heap = GetProcessHeap();
    size_t busy = 0;
    HeapLock(heap);
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heap, &entry))
    {
        busy += (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0 ? 1 : 0;
    }
    HeapUnlock(heap);
    return busy;
}

// heapGrowthOfFailedSets(count): how many more blocks the process heap (where LocalAlloc takes its
// memory) holds after `count` permission sets that parse their SDDL and then fail.
Napi::Value HeapGrowthOfFailedSets(const Napi::CallbackInfo& info)
{
    return Guarded(info.Env(), [&]() -> Napi::Value {
        const uint32_t count = Uint32Arg(info, 0);
        FSecurityApi api;
        api.Set = &FailingSet;
        const size_t before = BusyProcessHeapBlocks();
        for (uint32_t index = 0; index < count; ++index)
        {
            try
            {
                SetPermissions(SE_FILE_OBJECT, L"unused", L"O:BAG:BAD:(A;;GA;;;WD)", {}, api);
            }
            catch (const FWinError&)
            {
            }
        }
        const size_t after = BusyProcessHeapBlocks();
        return Napi::Number::New(info.Env(), static_cast<double>(after) - static_cast<double>(before));
    });
}

SECURITY_INFORMATION g_queriedFlags = 0;

DWORD WINAPI RecordGet(LPCWSTR, SE_OBJECT_TYPE, SECURITY_INFORMATION flags, PSID*, PSID*, PACL*, PACL*,
                       PSECURITY_DESCRIPTOR*)
{
    g_queriedFlags = flags;
    return ERROR_ACCESS_DENIED;
}

// securityQuery(options): the parts winGetPermissions asks for with these options.
Napi::Value SecurityQuery(const Napi::CallbackInfo& info)
{
    return Guarded(info.Env(), [&]() -> Napi::Value {
        const Napi::Object given = info[0].As<Napi::Object>();
        FGetPermissionsOptions options;
        const auto read = [&](const char* name, bool& value) {
            if (given.Has(name))
            {
                value = given.Get(name).ToBoolean();
            }
        };
        read("includeOwner", options.bIncludeOwner);
        read("includeGroup", options.bIncludeGroup);
        read("includeDacl", options.bIncludeDacl);
        read("includeSacl", options.bIncludeSacl);
        FSecurityApi api;
        api.Get = &RecordGet;
        g_queriedFlags = 0;
        try
        {
            GetPermissions(SE_FILE_OBJECT, L"unused", options, api);
        }
        catch (const FWinError&)
        {
        }
        return Napi::Number::New(info.Env(), g_queriedFlags);
    });
}

// trustRoot(der: Buffer): adds the DER certificate to the machine's trusted roots.
Napi::Value TrustRoot(const Napi::CallbackInfo& info)
{
    return Guarded(info.Env(), [&]() -> Napi::Value {
        const auto der = info[0].As<Napi::Buffer<BYTE>>();
        if (!CertAddEncodedCertificateToSystemStoreA("Root", der.Data(), static_cast<DWORD>(der.Length())))
        {
            throw FWinError::LastError("CertAddEncodedCertificateToSystemStore");
        }
        return info.Env().Undefined();
    });
}
// A top-level window on a thread of its own that records the areas of the settings broadcasts it receives.
struct FSettingListener
{
    std::thread Thread;
    std::atomic<DWORD> ThreadId{0};
    std::mutex Lock;
    std::vector<std::wstring> Areas;
};
FSettingListener* g_listener = nullptr;

LRESULT CALLBACK ListenerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_SETTINGCHANGE && g_listener != nullptr)
    {
        std::lock_guard<std::mutex> guard(g_listener->Lock);
        g_listener->Areas.emplace_back(lParam ? reinterpret_cast<const wchar_t*>(lParam) : L"");
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// startSettingListener(): creates the listening window and returns once it exists.
Napi::Value StartSettingListener(const Napi::CallbackInfo& info)
{
    return Guarded(info.Env(), [&]() -> Napi::Value {
        g_listener = new FSettingListener;
        std::atomic<bool> ready{false};
        g_listener->Thread = std::thread([&ready] {
            WNDCLASSW windowClass{};
            windowClass.lpfnWndProc = &ListenerProc;
            windowClass.hInstance = GetModuleHandleW(nullptr);
            windowClass.lpszClassName = L"NativeShimSettingListener";
            RegisterClassW(&windowClass);
            const HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"listener", WS_OVERLAPPED, 0, 0, 10, 10,
                                                nullptr, nullptr, windowClass.hInstance, nullptr);
            g_listener->ThreadId = GetCurrentThreadId();
            if (window == nullptr)
            {
                return; // no window without a display: nothing to listen with
            }
            ready = true;
            MSG message;
            while (GetMessageW(&message, nullptr, 0, 0) > 0)
            {
                DispatchMessageW(&message);
            }
            if (window)
            {
                DestroyWindow(window);
            }
        });
        for (int waited = 0; !ready && g_listener->ThreadId == 0 && waited < 5000; waited += 10)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        for (int waited = 0; !ready && waited < 200; waited += 10)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ready)
        {
            g_listener->Thread.join();
            delete g_listener;
            g_listener = nullptr;
        }
        return Napi::Boolean::New(info.Env(), ready.load());
    });
}

// stopSettingListener(): ends the window's thread and returns the areas it received, in order.
Napi::Value StopSettingListener(const Napi::CallbackInfo& info)
{
    return Guarded(info.Env(), [&]() -> Napi::Value {
        PostThreadMessageW(g_listener->ThreadId, WM_QUIT, 0, 0);
        g_listener->Thread.join();
        Napi::Array areas = Napi::Array::New(info.Env(), g_listener->Areas.size());
        for (size_t index = 0; index < g_listener->Areas.size(); ++index)
        {
            const std::wstring& area = g_listener->Areas[index];
            areas.Set(static_cast<uint32_t>(index),
                      Napi::String::New(info.Env(), reinterpret_cast<const char16_t*>(area.c_str()), area.size()));
        }
        delete g_listener;
        g_listener = nullptr;
        return areas;
    });
}
} // namespace

namespace NativeShimProbe
{
void AddSeamExports(Napi::Env env, Napi::Object exports)
{
    exports.Set("fakeProcessIds", Napi::Function::New(env, FakeProcessIds));
    exports.Set("imagePath", Napi::Function::New(env, ImagePath));
    exports.Set("failingWaits", Napi::Function::New(env, FailingWaits));
    exports.Set("earlyZeroMessage", Napi::Function::New(env, EarlyZeroMessage));
    exports.Set("verifyWithSwap", Napi::Function::New(env, VerifyWithSwap));
    exports.Set("securityCall", Napi::Function::New(env, SecurityCall));
    exports.Set("trustRoot", Napi::Function::New(env, TrustRoot));
    exports.Set("securityQuery", Napi::Function::New(env, SecurityQuery));
    exports.Set("heapGrowthOfFailedSets", Napi::Function::New(env, HeapGrowthOfFailedSets));
    exports.Set("startSettingListener", Napi::Function::New(env, StartSettingListener));
    exports.Set("stopSettingListener", Napi::Function::New(env, StopSettingListener));
}
} // namespace NativeShimProbe
