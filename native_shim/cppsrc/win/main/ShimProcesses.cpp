// Process listing, job objects and the two watcher classes.

#include "ShimAsync.h"
#include "ShimConventions.h"
#include "ShimModule.h"
#include "WinProcesses.h"

#include <memory>

namespace NativeShim
{
namespace
{
// --- Job handles given to the script ---------------------------------------------------------------

// An External that holds a box around the job handle. Closing empties the box, so a second close or a
// use after close is refused instead of acting on whatever object reused the handle value. The type
// tag tells the add-on's job handles apart from any other External.
struct FJobHandleBox
{
    // Owns the job handle. An empty value marks a handle that was closed, and JobHandleArg checks
    // for that before any use.
    FUniqueHandle Job;
};

// Every External made by NewJobHandle carries this tag, and JobHandleArg checks it. An External
// without the tag is refused as not being a job handle.
constexpr napi_type_tag kJobHandleTag = {0x6a0b5e7a1c4d4f21ULL, 0x9e3b8a56d2f04c17ULL};

// Takes ownership of the job handle. The box lives on the heap until the External's finalizer
// deletes it.
Napi::Value NewJobHandle(Napi::Env env, FUniqueHandle job)
{
    // The handle is not closed when the External is collected: a dropped job handle keeps the job
    // object (and its name) alive, as scripts rely on. Only the box is freed.
    auto external = Napi::External<FJobHandleBox>::New(env, new FJobHandleBox{std::move(job)},
                                                       [](Napi::Env, FJobHandleBox* box) {
                                                           // Release detaches the handle from the box, so
                                                           // deleting the box does not close it.
                                                           static_cast<void>(box->Job.Release());
                                                           delete box;
                                                       });
    // The tag is set before the value can reach a script, so every genuine job handle passes the
    // check in JobHandleArg.
    external.TypeTag(&kJobHandleTag);
    return external;
}

// The open job handle in argument `index`. A foreign External is refused like any other non-handle;
// a closed one throws "The handle was closed already!" with code ERROR_INVALID_HANDLE.
FJobHandleBox& JobHandleArg(const Napi::CallbackInfo& info, size_t index)
{
    // ExternalArg already rejects values that are not Externals, so only an External from
    // elsewhere can fail the tag check below.
    const Napi::Value value = ExternalArg(info, index);
    // The tag check alone decides whether the External's data may be treated as an FJobHandleBox.
    if (!value.As<Napi::External<FJobHandleBox>>().CheckTypeTag(&kJobHandleTag))
    {
        throw Napi::TypeError::New(info.Env(),
                                   "Expected to received External value, e.g. a value exposed by the native add-on!");
    }
    // The box is returned by reference so that WinCloseHandle empties the same box that every
    // later call on this External will see.
    FJobHandleBox& box = *value.As<Napi::External<FJobHandleBox>>().Data();
    if (!box.Job)
    {
        throw ErrorWithCode(info.Env(), "The handle was closed already!", ERROR_INVALID_HANDLE);
    }
    return box;
}

// Takes one string, the job's name, and returns it as a tagged External. A failure in
// CreateNewJobObject leaves through Guarded as an Error.
Napi::Value WinCreateJobObject(const Napi::CallbackInfo& info)
{
    return Guarded(info.Env(), [&]() -> Napi::Value {
        ExpectArgCount<1>(info);
        return NewJobHandle(info.Env(), CreateNewJobObject(StringArg(info, 0)));
    });
}

Napi::Value WinAssignProcessToJobObjectByPID(const Napi::CallbackInfo& info)
{
    return Guarded(info.Env(), [&]() -> Napi::Value {
        ExpectArgCount<2>(info);
        // The handle is checked before the pid is read, so a closed handle is reported even when
        // the pid argument is also wrong.
        FJobHandleBox& box = JobHandleArg(info, 0);
        // Uint32Arg reduces the number modulo 2^32, so 4294967297 reaches AssignProcessToJob as
        // pid 1.
        const DWORD pid = Uint32Arg(info, 1);
        AssignProcessToJob(box.Job.Get(), pid);
        return info.Env().Undefined();
    });
}

// Resetting empties the box. A second close finds it empty and throws "The handle was closed
// already!" with ERROR_INVALID_HANDLE.
Napi::Value WinCloseHandle(const Napi::CallbackInfo& info)
{
    return Guarded(info.Env(), [&]() -> Napi::Value {
        ExpectArgCount<1>(info);
        JobHandleArg(info, 0).Job.Reset();
        return info.Env().Undefined();
    });
}

// --- Watchers --------------------------------------------------------------------------------------

napi_value ProcessItem(napi_env env, const FProcessWatch::FExit& exit)
{
    // Each exit item is handed to the script as a Number holding the process id.
    return Napi::Number::New(env, exit.Pid);
}

napi_value JobItem(napi_env env, const FJobWatch::FEnded& ended)
{
    // Each ended job item is handed to the script as the job's name, converted from UTF-16.
    return FromWide(env, ended.Name);
}

using FProcessWatcherThread = TWatcherThread<FProcessWatch, FProcessWatch::FExit, &ProcessItem>;
using FJobWatcherThread = TWatcherThread<FJobWatch, FJobWatch::FEnded, &JobItem>;

// Wraps a process watcher thread that reports items to the callback given at construction, each
// converted by ProcessItem.
class FTrackProcessesWorker : public Napi::ObjectWrap<FTrackProcessesWorker>
{
public:
    static Napi::Function Define(Napi::Env env)
    {
        return DefineClass(env, "winTrackProcessesWorker",
                           {
                               InstanceMethod<&FTrackProcessesWorker::AddProcessId>("addProcessId"),
                               InstanceMethod<&FTrackProcessesWorker::Cancel>("cancel"),
                           });
    }

    explicit FTrackProcessesWorker(const Napi::CallbackInfo& info) : Napi::ObjectWrap<FTrackProcessesWorker>(info)
    {
        // The watcher is created only after the argument checks pass. If a check throws, m_watcher
        // is never set.
        Guarded(info.Env(), [&] {
            ExpectArgCount<1>(info);
            const Napi::Function callback = FunctionArg(info, 0);
            m_watcher = std::make_unique<FProcessWatcherThread>(info.Env(), callback,
                                                                std::make_shared<FProcessWatch>(),
                                                                "winTrackProcessesWorker");
        });
    }

private:
    Napi::Value AddProcessId(const Napi::CallbackInfo& info)
    {
        return Guarded(info.Env(), [&]() -> Napi::Value {
            // Termination is checked before the argument count, so a cancelled worker reports that
            // it was terminated whatever it is passed.
            if (m_bTerminated)
            {
                throw Napi::Error::New(info.Env(),
                                       "The track processes worker process was terminated! Create new worker instance!");
            }
            ExpectArgCount<1>(info);
            // Get() gives the FProcessWatch shared with the thread. The pid is the argument modulo
            // 2^32.
            m_watcher->Get().Add(Uint32Arg(info, 0));
            return info.Env().Undefined();
        });
    }

    Napi::Value Cancel(const Napi::CallbackInfo& info)
    {
        // The flag is set before the thread is stopped, so any addProcessId call from here on is
        // refused.
        m_bTerminated = true;
        m_watcher->Stop();
        return info.Env().Undefined();
    }

    // Set only by cancel. Collecting the instance stops the watcher on its own, without this flag.
    bool m_bTerminated = false;
    // Stopped (cancelled and joined) when the instance is collected.
    std::unique_ptr<FProcessWatcherThread> m_watcher;
};

// Same shape as the process worker, but it takes job names, and its cancel also tells the watch
// itself to stop before the thread is stopped.
class FTrackJobObjectsWorker : public Napi::ObjectWrap<FTrackJobObjectsWorker>
{
public:
    static Napi::Function Define(Napi::Env env)
    {
        return DefineClass(env, "winTrackJobObjectsWorker",
                           {
                               InstanceMethod<&FTrackJobObjectsWorker::AddJobObject>("addJobObject"),
                               InstanceMethod<&FTrackJobObjectsWorker::Cancel>("cancel"),
                           });
    }

    explicit FTrackJobObjectsWorker(const Napi::CallbackInfo& info) : Napi::ObjectWrap<FTrackJobObjectsWorker>(info)
    {
        Guarded(info.Env(), [&] {
            ExpectArgCount<1>(info);
            const Napi::Function callback = FunctionArg(info, 0);
            // As in the process worker, a failed argument check leaves m_watcher unset.
            m_watcher = std::make_unique<FJobWatcherThread>(info.Env(), callback, std::make_shared<FJobWatch>(),
                                                            "winTrackJobObjectsWorker");
        });
    }

private:
    Napi::Value AddJobObject(const Napi::CallbackInfo& info)
    {
        return Guarded(info.Env(), [&]() -> Napi::Value {
            if (m_bTerminated)
            {
                throw Napi::Error::New(
                    info.Env(), "The track job objects worker process was terminated! Create new worker instance!");
            }
            ExpectArgCount<1>(info);
            // The job name is passed to the watch as a UTF-16 string.
            m_watcher->Get().Add(StringArg(info, 0));
            return info.Env().Undefined();
        });
    }

    Napi::Value Cancel(const Napi::CallbackInfo& info)
    {
        return Guarded(info.Env(), [&]() -> Napi::Value {
            // Only the first cancel does any work. Later calls just return undefined.
            if (!m_bTerminated)
            {
                // The flag is set before Cancel so that, if posting the stop packet throws, new
                // jobs are still refused and a repeated cancel does nothing.
                m_bTerminated = true;
                // Throws when the stop packet cannot be posted; the watcher counts as cancelled anyway.
                m_watcher->Get().Cancel();
                // Reached only when Cancel returned normally.
                m_watcher->Stop();
            }
            return info.Env().Undefined();
        });
    }

    bool m_bTerminated = false;
    std::unique_ptr<FJobWatcherThread> m_watcher;
};

// --- Process listing -------------------------------------------------------------------------------

// The ids taken at creation, handed out from the last to the first.
class FProcessesIterator : public Napi::ObjectWrap<FProcessesIterator>
{
public:
    // The class is kept as a constructor only. Scripts get instances through the Symbol.iterator
    // function of a winPs result.
    static Napi::Function Define(Napi::Env env)
    {
        return DefineClass(env, "ProcessesIterator", {InstanceMethod<&FProcessesIterator::Next>("next")});
    }

    explicit FProcessesIterator(const Napi::CallbackInfo& info) : Napi::ObjectWrap<FProcessesIterator>(info)
    {
        // The ids are read once, at construction. A process started after that is not listed by
        // this iterator.
        Guarded(info.Env(), [&] { m_ids = EnumerateProcessIds(); });
    }

private:
    // Follows the JavaScript iterator protocol: {done: true} once empty, otherwise {done: false,
    // value: {cmd, pid}}.
    Napi::Value Next(const Napi::CallbackInfo& info)
    {
        return Guarded(info.Env(), [&]() -> Napi::Value {
            const Napi::Env env = info.Env();
            Napi::Object result = Napi::Object::New(env);
            if (m_ids.empty())
            {
                result.Set("done", true);
                return result;
            }
            // Ids are taken from the back, so a snapshot of [4, 8, 12] is yielded as 12, then 8,
            // then 4.
            const DWORD pid = m_ids.back();
            m_ids.pop_back();
            Napi::Object entry = Napi::Object::New(env);
            // The image path is read on each next call, not when the snapshot is taken.
            entry.Set("cmd", FromWide(env, ProcessImagePath(pid)));
            entry.Set("pid", Napi::Number::New(env, pid));
            result.Set("done", false);
            result.Set("value", entry);
            return result;
        });
    }

    std::vector<DWORD> m_ids;
};

// Each call builds a new iterator with its own snapshot, so iterating one winPs result twice lists
// processes twice, from two snapshots.
Napi::Value NewProcessesIterator(const Napi::CallbackInfo& info)
{
    return Guarded(info.Env(), [&]() -> Napi::Value {
        // Uses the constructor that AddProcessExports stored. It is there once the export groups
        // have run.
        return ShimInstanceData(info.Env()).ProcessesIteratorConstructor.New({});
    });
}

// Returns a plain object whose Symbol.iterator method makes it usable with for...of and spread. No
// ids are read until iteration starts.
Napi::Value WinPs(const Napi::CallbackInfo& info)
{
    return Guarded(info.Env(), [&]() -> Napi::Value {
        const Napi::Env env = info.Env();
        Napi::Object iterable = Napi::Object::New(env);
        // The iterator symbol is read from the runtime's global Symbol object.
        const Napi::Value iteratorSymbol = env.Global().Get("Symbol").As<Napi::Object>().Get("iterator");
        iterable.Set(iteratorSymbol, Napi::Function::New(env, NewProcessesIterator, "[Symbol.iterator]"));
        return iterable;
    });
}
} // namespace

void AddJobExports(FExportTable& table)
{
    const Napi::Env env = table.Env();
    table.Add("winCreateJobObject", Napi::Function::New(env, WinCreateJobObject, "winCreateJobObject"));
    table.Add("winAssignProcessToJobObjectByPID",
              Napi::Function::New(env, WinAssignProcessToJobObjectByPID, "winAssignProcessToJobObjectByPID"));
    table.Add("winCloseHandle", Napi::Function::New(env, WinCloseHandle, "winCloseHandle"));
    const Napi::Function jobWorker = FTrackJobObjectsWorker::Define(env);
    // The persistent reference keeps the constructor alive for as long as the runtime keeps the
    // instance data.
    ShimInstanceData(env).JobWorkerConstructor = Napi::Persistent(jobWorker);
    table.Add("winTrackJobObjectsWorker", jobWorker);
}

void AddProcessExports(FExportTable& table)
{
    const Napi::Env env = table.Env();
    FShimInstanceData& data = ShimInstanceData(env);
    // Stored here, and not exported, because NewProcessesIterator reads it from the instance data.
    data.ProcessesIteratorConstructor = Napi::Persistent(FProcessesIterator::Define(env));
    const Napi::Function processWorker = FTrackProcessesWorker::Define(env);
    data.ProcessWorkerConstructor = Napi::Persistent(processWorker);
    table.Add("winTrackProcessesWorker", processWorker);
    table.Add("winPs", Napi::Function::New(env, WinPs, "winPs"));
}
} // namespace NativeShim
