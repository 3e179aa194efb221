#pragma once
// Tasks on the shared thread pool: Async(EAsyncExecution::ThreadPool, Fn) returns a future with a
// done query and a wait. The pool's workers live until the process ends; tasks still queued then
// are run before the workers are joined, so no future is left unfinished.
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
void QueueOnThreadPool(std::function<void()> Work);
int32 GetThreadPoolSize();
} // namespace KRVAsyncDetail

// Runs Beside on a pool worker and Here on the calling thread, and returns when both have ended.
// When no worker has begun Beside by the time Here ends, the caller runs it itself: a pool busy
// with long tasks never makes the caller wait longer than doing both in turn, and a pool without
// workers runs both here, one after the other.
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
