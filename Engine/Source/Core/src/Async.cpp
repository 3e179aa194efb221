#include "Async.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <linux/futex.h>
#include <mutex>
#include <sys/syscall.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// Counts the work queued for the pool's workers. Posting never waits for a sleeper: a condition
// variable's signal was seen holding the game thread for a millisecond while it queued a record's
// pieces (waiting on workers woken by the signals before it).
class FWorkSignal
{
public:
    void Post(int32 N = 1)
    {
        Count.fetch_add(N);
        if (Sleepers.load() > 0)
            syscall(SYS_futex, reinterpret_cast<int32*>(&Count), FUTEX_WAKE_PRIVATE, N, nullptr, nullptr, 0);
    }
    void Take()
    {
        for (;;)
        {
            int32 C = Count.load();
            while (C > 0)
                if (Count.compare_exchange_weak(C, C - 1))
                    return;
            // Sleeps only while the count is still 0: a post between the load and here returns at once.
            ++Sleepers;
            syscall(SYS_futex, reinterpret_cast<int32*>(&Count), FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
            --Sleepers;
        }
    }

private:
    std::atomic<int32> Count = 0;
    std::atomic<int32> Sleepers = 0;
    static_assert(sizeof(std::atomic<int32>) == sizeof(int32) && std::atomic<int32>::is_always_lock_free);
};

class FThreadPool
{
public:
    FThreadPool()
    {
        const int32 Count = std::clamp<int32>(static_cast<int32>(std::thread::hardware_concurrency()), 2, 8);
        // A thread that cannot start leaves the pool smaller; with none, queued work runs inline.
        try
        {
            for (int32 I = 0; I < Count; ++I)
                Workers.emplace_back([this] { Run(); });
        }
        catch (const std::system_error&)
        {
        }
    }
    ~FThreadPool()
    {
        Wake.Post(static_cast<int32>(Workers.size()));
        for (std::thread& W : Workers)
            W.join();
    }
    void Queue(std::function<void()> Work, bool bFirst)
    {
        if (Workers.empty())
        {
            Work();
            return;
        }
        {
            std::lock_guard Guard(Mutex);
            if (bFirst)
                Pending.push_front(std::move(Work));
            else
                Pending.push_back(std::move(Work));
        }
        Wake.Post();
    }
    int32 Size() const { return static_cast<int32>(Workers.size()); }

private:
    void Run()
    {
        for (;;)
        {
            // One count a queued task, and one a worker at the stop: a worker leaves only once
            // nothing is waiting.
            Wake.Take();
            std::function<void()> Work;
            {
                std::lock_guard Lock(Mutex);
                if (Pending.empty())
                    return;
                Work = std::move(Pending.front());
                Pending.pop_front();
            }
            Work();
        }
    }

    std::mutex Mutex;
    FWorkSignal Wake;
    std::deque<std::function<void()>> Pending;
    std::vector<std::thread> Workers;
};

FThreadPool& GetPool()
{
    static FThreadPool Pool;
    return Pool;
}
} // namespace

void KRVAsyncDetail::QueueOnThreadPool(std::function<void()> Work, bool bFirst) { GetPool().Queue(std::move(Work), bFirst); }
int32 KRVAsyncDetail::GetThreadPoolSize() { return GetPool().Size(); }

// 0: queued, 1: taken by someone, 2: done. Only the one that takes it touches Work.
struct FBesideTask::FShared
{
    std::atomic<int32> State = 0;
    std::function<void()> Work;
    std::mutex Mutex;
    std::condition_variable Done;
};

FBesideTask::FBesideTask(std::function<void()> Work, bool bFirst) : Shared(std::make_shared<FShared>())
{
    Shared->Work = std::move(Work);
    KRVAsyncDetail::QueueOnThreadPool([Shared = Shared] {
        int32 Expected = 0;
        if (!Shared->State.compare_exchange_strong(Expected, 1))
            return;
        Shared->Work();
        {
            std::lock_guard Guard(Shared->Mutex);
            Shared->State = 2;
        }
        Shared->Done.notify_all();
    }, bFirst);
}

FBesideTask::~FBesideTask() { Finish(); }

void FBesideTask::Finish()
{
    if (!TryRun())
        Wait();
}

bool FBesideTask::TryRun()
{
    int32 Expected = 0;
    if (!Shared->State.compare_exchange_strong(Expected, 1))
        return false;
    // Done even when the work throws, so that the destructor does not wait for it.
    // Others may wait for it (Finish on another thread): they are woken.
    struct FMarkDone
    {
        FShared& S;
        ~FMarkDone()
        {
            {
                std::lock_guard Guard(S.Mutex);
                S.State = 2;
            }
            S.Done.notify_all();
        }
    } Mark{*Shared};
    Shared->Work();
    return true;
}

bool FBesideTask::IsDone() const { return Shared->State.load() == 2; }

void FBesideTask::Cancel()
{
    int32 Expected = 0;
    {
        std::lock_guard Guard(Shared->Mutex);
        if (Shared->State.compare_exchange_strong(Expected, 2))
        {
            Shared->Done.notify_all();
            return;
        }
    }
    Wait();
}

void FBesideTask::Wait()
{
    std::unique_lock Guard(Shared->Mutex);
    Shared->Done.wait(Guard, [&] { return Shared->State.load() == 2; });
}

void RunBeside(const std::function<void()>& Beside, const std::function<void()>& Here)
{
    FBesideTask Task([&Beside] { Beside(); });
    Here();
    Task.Finish();
}
