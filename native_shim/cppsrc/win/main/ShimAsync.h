#pragma once
// The add-on's two ways of working off the script thread:
// - TWatcherThread: a watcher that waits on a thread of its own for as long as it lives and delivers
//   each event to a script callback through a thread-safe function. It never takes a thread of the
//   runtime's worker pool, so any number of watchers leave file, DNS and crypto work running.
// - QueuePromiseWork: a one-shot call run on the worker pool, settled as a promise.

#include "ShimConventions.h"

#include <napi.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace NativeShim
{
// Watch is the native state shared with the waiting thread: WaitNext() blocks until the next event or
// cancellation (nullopt), Cancel() wakes it for good, IsCancelled() is atomic. ToItem makes the third
// callback argument of an event.
//
// Lifetime: the thread-safe function's context holds the Watch, so events still queued after a cancel
// find it alive; they are dropped because cancellation is checked right before every callback. Stop()
// cancels, joins the thread (which only ever blocks in WaitNext, so the join is short) and releases
// the thread-safe function, which no longer keeps the event loop alive. The owner calls Stop() on
// cancel and when collected; the runtime's teardown calls it too, before the function is torn down.
template <typename Watch, typename Event, napi_value (*ToItem)(napi_env, const Event&)>
class TWatcherThread
{
public:
    TWatcherThread(Napi::Env env, Napi::Function callback, std::shared_ptr<Watch> watch, const char* name)
        : m_env(env), m_watch(std::move(watch))
    {
        auto* context = new std::shared_ptr<Watch>(m_watch);
        const napi_status status = napi_create_threadsafe_function(
            env, callback, nullptr, Napi::String::New(env, name), 0, 1, context, &FinalizeContext, context,
            &CallJs, &m_function);
        if (status != napi_ok)
        {
            delete context;
            throw Napi::Error::New(env);
        }
        // The thread first, the teardown hook after it: a thread that cannot be started throws out of this
        // constructor, and a hook registered before would be left pointing at an object never made.
        try
        {
            m_thread = std::thread(&TWatcherThread::Run, m_watch, m_function);
        }
        catch (const std::system_error& error)
        {
            napi_release_threadsafe_function(m_function, napi_tsfn_release);
            throw Napi::Error::New(env, std::string("the watcher thread could not be started: ") + error.what());
        }
        napi_add_env_cleanup_hook(env, &OnTeardown, this);
    }

    ~TWatcherThread() { Stop(); }

    TWatcherThread(const TWatcherThread&) = delete;
    TWatcherThread& operator=(const TWatcherThread&) = delete;

    Watch& Get() const noexcept { return *m_watch; }

    // Idempotent. Cancels the watch (the caller may have done so already), joins the thread and
    // releases the function.
    void Stop() noexcept
    {
        if (m_bStopped)
        {
            return;
        }
        m_bStopped = true;
        CancelQuietly();
        if (m_thread.joinable())
        {
            m_thread.join();
        }
        napi_release_threadsafe_function(m_function, napi_tsfn_release);
        if (!m_bTornDown)
        {
            napi_remove_env_cleanup_hook(m_env, &OnTeardown, this);
        }
    }

private:
    static void Run(std::shared_ptr<Watch> watch, napi_threadsafe_function function)
    {
        while (std::optional<Event> event = watch->WaitNext())
        {
            // Never blocks: the queue is unbounded. After a teardown the call is refused and the event
            // dropped, as it would be by the cancellation check.
            napi_call_threadsafe_function(function, new Event(std::move(*event)), napi_tsfn_nonblocking);
        }
    }

    static void CallJs(napi_env env, napi_value callback, void* context, void* data)
    {
        std::unique_ptr<Event> event(static_cast<Event*>(data));
        const auto& watch = *static_cast<std::shared_ptr<Watch>*>(context);
        if (env == nullptr || callback == nullptr || watch->IsCancelled())
        {
            return;
        }
        const Napi::Env scriptEnv(env);
        try
        {
            Napi::Function(env, callback)
                .Call({scriptEnv.Null(), Napi::Boolean::New(scriptEnv, event->bStillWatching), ToItem(env, *event)});
        }
        catch (const Napi::Error& error)
        {
            // The runtime reports it as an uncaught exception, as for any callback; the watch goes on.
            error.ThrowAsJavaScriptException();
        }
    }

    static void FinalizeContext(napi_env, void* data, void*)
    {
        delete static_cast<std::shared_ptr<Watch>*>(data);
    }

    static void OnTeardown(void* self)
    {
        auto* watcher = static_cast<TWatcherThread*>(self);
        watcher->m_bTornDown = true;
        watcher->Stop();
    }

    void CancelQuietly() noexcept
    {
        try
        {
            m_watch->Cancel();
        }
        catch (...)
        {
            // The wake-up could not be sent: the waiting thread is stuck in a wait that no longer works
            // and ends on its own; nothing can be done from here.
        }
    }

    napi_env m_env;
    std::shared_ptr<Watch> m_watch;
    napi_threadsafe_function m_function = nullptr;
    std::thread m_thread;
    bool m_bStopped = false;
    bool m_bTornDown = false;
};

// Runs `work` on the runtime's worker pool and returns a promise: resolved with toScript(result) on the
// script thread, or rejected with the Error the synchronous form would throw (with its `code`).
template <typename Result>
Napi::Promise QueuePromiseWork(Napi::Env env, std::function<Result()> work,
                               std::function<Napi::Value(Napi::Env, Result&)> toScript)
{
    class FWork : public Napi::AsyncWorker
    {
    public:
        FWork(Napi::Env env, std::function<Result()> work, std::function<Napi::Value(Napi::Env, Result&)> toScript)
            : Napi::AsyncWorker(env, "native_shim.promise")
            , m_deferred(Napi::Promise::Deferred::New(env))
            , m_work(std::move(work))
            , m_toScript(std::move(toScript))
        {
        }

        Napi::Promise Promise() const { return m_deferred.Promise(); }

    protected:
        void Execute() override
        {
            try
            {
                m_result.emplace(m_work());
            }
            catch (const std::system_error& error)
            {
                m_code = static_cast<uint32_t>(error.code().value());
                SetError(error.what());
            }
            catch (const std::exception& error)
            {
                const char* message = error.what();
                SetError(message != nullptr && *message != '\0' ? message : "unknown exception");
            }
            catch (...)
            {
                SetError("unknown exception");
            }
        }

        void OnOK() override
        {
            try
            {
                m_deferred.Resolve(m_toScript(Env(), *m_result));
            }
            catch (const Napi::Error& error)
            {
                m_deferred.Reject(error.Value());
            }
        }

        void OnError(const Napi::Error& error) override
        {
            if (m_code)
            {
                m_deferred.Reject(ErrorWithCode(Env(), error.Message(), *m_code).Value());
            }
            else
            {
                m_deferred.Reject(error.Value());
            }
        }

    private:
        Napi::Promise::Deferred m_deferred;
        std::function<Result()> m_work;
        std::function<Napi::Value(Napi::Env, Result&)> m_toScript;
        std::optional<Result> m_result;
        std::optional<uint32_t> m_code;
    };

    auto* work_ = new FWork(env, std::move(work), std::move(toScript));
    const Napi::Promise promise = work_->Promise();
    work_->Queue();
    return promise;
}
} // namespace NativeShim
