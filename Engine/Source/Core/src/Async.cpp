#include "Async.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
class FThreadPool
{
public:
    FThreadPool()
    {
        const int32 Count = std::clamp<int32>(static_cast<int32>(std::thread::hardware_concurrency()), 2, 8);
        for (int32 I = 0; I < Count; ++I)
            Workers.emplace_back([this] { Run(); });
    }
    ~FThreadPool()
    {
        {
            std::lock_guard Guard(Mutex);
            bStopping = true;
        }
        Wake.notify_all();
        for (std::thread& W : Workers)
            W.join();
    }
    void Queue(std::function<void()> Work)
    {
        {
            std::lock_guard Guard(Mutex);
            Pending.push_back(std::move(Work));
        }
        Wake.notify_one();
    }
    int32 Size() const { return static_cast<int32>(Workers.size()); }

private:
    void Run()
    {
        for (;;)
        {
            std::function<void()> Work;
            {
                std::unique_lock Lock(Mutex);
                Wake.wait(Lock, [this] { return bStopping || !Pending.empty(); });
                if (Pending.empty())
                    return;
                Work = std::move(Pending.front());
                Pending.pop_front();
            }
            Work();
        }
    }

    std::mutex Mutex;
    std::condition_variable Wake;
    std::deque<std::function<void()>> Pending;
    bool bStopping = false;
    std::vector<std::thread> Workers;
};

FThreadPool& GetPool()
{
    static FThreadPool Pool;
    return Pool;
}
} // namespace

void KRVAsyncDetail::QueueOnThreadPool(std::function<void()> Work) { GetPool().Queue(std::move(Work)); }
int32 KRVAsyncDetail::GetThreadPoolSize() { return GetPool().Size(); }
