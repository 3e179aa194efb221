#pragma once
// Tasks on the shared thread pool: Async(EAsyncExecution::ThreadPool, Fn) returns a future with a
// done query and a wait. The pool's workers live until the process ends; tasks still queued then
// are run before the workers are joined, so no future is left unfinished.
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

#include "CoreTypes.h"

enum class EAsyncExecution : uint8
{
    ThreadPool,
};

template <typename T>
class TFuture
{
public:
    TFuture() = default;
    explicit TFuture(std::shared_future<T> InFuture) : Future(std::move(InFuture)) {}

    bool IsValid() const { return Future.valid(); }
    bool IsReady() const { return Future.valid() && Future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
    void Wait() const
    {
        if (Future.valid())
            Future.wait();
    }
    decltype(auto) Get() const { return Future.get(); }

private:
    std::shared_future<T> Future;
};

namespace KRVAsyncDetail
{
// bFirst puts the work ahead of everything waiting: for a task the queued ones wait on.
void QueueOnThreadPool(std::function<void()> Work, bool bFirst = false);
int32 GetThreadPoolSize();
} // namespace KRVAsyncDetail

// Work queued on the pool that its owner may also run: Finish() runs it on the calling thread when
// no worker has begun it yet, else waits for the worker to end it. So a pool busy with long tasks
// (or one whose caller is itself a worker) never holds the owner up, and a pool without workers runs
// the work as it is queued. The destructor finishes it. It runs once, on one thread; any thread may
// Finish it, and those that find it begun elsewhere wait for its end.
class FBesideTask
{
public:
    explicit FBesideTask(std::function<void()> Work, bool bFirst = false);
    ~FBesideTask();
    FBesideTask(const FBesideTask&) = delete;
    FBesideTask& operator=(const FBesideTask&) = delete;
    void Finish();
    // Drops the work when nobody has begun it, else waits for it to end.
    void Cancel();
    // Runs the work here when nobody has begun it (true); never waits.
    bool TryRun();
    bool IsDone() const;

private:
    void Wait();
    struct FShared;
    std::shared_ptr<FShared> Shared;
};

// Runs its work on one thread at a time for as long as others ask for it: a thread that asks while
// another runs it returns at once, and the one running runs it again before it returns, so every
// ask is followed by a run that sees what the asker did before asking. Nobody sleeps on it: work
// handed on this way never waits for a thread to be woken.
class FDrain
{
public:
    template <typename FWork>
    void Run(FWork&& Work)
    {
        if (Asked.fetch_add(1) != 0)
            return;
        int32 Served = 1;
        do
        {
            Work();
            Served = Asked.fetch_sub(Served) - Served;
        } while (Served != 0);
    }

private:
    std::atomic<int32> Asked = 0;
};

// Runs Beside on a pool worker and Here on the calling thread, and returns when both have ended
// (an FBesideTask finished after Here): never longer than doing both in turn.
void RunBeside(const std::function<void()>& Beside, const std::function<void()>& Here);

template <typename FCallable>
auto Async(EAsyncExecution Execution, FCallable&& Callable) -> TFuture<std::invoke_result_t<std::decay_t<FCallable>>>
{
    using FResult = std::invoke_result_t<std::decay_t<FCallable>>;
    (void)Execution;
    auto Task = std::make_shared<std::packaged_task<FResult()>>(std::forward<FCallable>(Callable));
    TFuture<FResult> Future(Task->get_future().share());
    KRVAsyncDetail::QueueOnThreadPool([Task] { (*Task)(); });
    return Future;
}
