/*
 * Keeps an ordered list of callbacks and calls them all with the same arguments. Adding returns a
 * handle with a unique number, which Remove looks up later. An entry tied to an object stores that
 * object's table index and generation, and is alive while ResolveObjectHandle still finds it.
 * Broadcast first drops dead entries, then runs a copy of the list, so callbacks may add or remove
 * bindings while it runs.
 */
#pragma once
// Multicast events. A binding made with an object holds it weakly and is skipped (and dropped)
// once that object is gone.
#include <functional>

#include "UObject.h"

struct FDelegateHandle
{
    // 0 means unbound: AddEntry counts up from 1, so Remove finds nothing for a default handle.
    uint64 Id = 0;
    bool IsValid() const { return Id != 0; }
    void Reset() { Id = 0; }
    friend bool operator==(const FDelegateHandle&, const FDelegateHandle&) = default;
};

template <typename... Args>
class TMulticastDelegate
{
public:
    template <typename UserClass>
    FDelegateHandle AddUObject(UserClass* Object, void (UserClass::*Method)(Args...))
    {
        TWeakObjectPtr<UserClass> Weak(Object);
        return AddEntry(Weak.GetIndex(), Weak.GetGeneration(), true,
                        [Weak, Method](Args... A)
                        {
                            if (UserClass* O = Weak.Get())
                                (O->*Method)(A...);
                        });
    }
    template <typename UserClass>
    FDelegateHandle AddWeakLambda(UserClass* Object, std::function<void(Args...)> Fn)
    {
        TWeakObjectPtr<UserClass> Weak(Object);
        return AddEntry(Weak.GetIndex(), Weak.GetGeneration(), true, std::move(Fn));
    }
    // Without an object the entry counts as alive until Remove or Clear takes it out; RemoveAll
    // passes it by.
    FDelegateHandle AddLambda(std::function<void(Args...)> Fn) { return AddEntry(UINT32_MAX, 0, false, std::move(Fn)); }

    bool Remove(FDelegateHandle Handle)
    {
        for (auto It = Entries.begin(); It != Entries.end(); ++It)
            if (It->Id == Handle.Id)
            {
                Entries.erase(It);
                return true;
            }
        return false;
    }
    void RemoveAll(const UObject* Object)
    {
        std::erase_if(Entries, [&](const FEntry& E)
                      { return E.bWeak && Object && E.Index == Object->GetObjectIndex() && E.Generation == Object->GetObjectGeneration(); });
    }
    void Clear() { Entries.clear(); }
    bool IsBound() const
    {
        for (const FEntry& E : Entries)
            if (E.IsAlive())
                return true;
        return false;
    }

    // Calls the live bindings in the order they were added; bindings added during the call wait
    // for the next broadcast.
    void Broadcast(Args... A)
    {
        std::erase_if(Entries, [](const FEntry& E) { return !E.IsAlive(); });
        // A binding removed by an earlier callback is still in this copy and runs once more if its
        // object lives.
        const TArray<FEntry> Snapshot = Entries;
        for (const FEntry& E : Snapshot)
            if (E.IsAlive())
                E.Fn(A...);
    }

private:
    struct FEntry
    {
        uint64 Id;
        uint32 Index;
        uint32 Generation;
        bool bWeak;
        std::function<void(Args...)> Fn;
        bool IsAlive() const { return !bWeak || ResolveObjectHandle(Index, Generation) != nullptr; }
    };
    FDelegateHandle AddEntry(uint32 Index, uint32 Generation, bool bWeak, std::function<void(Args...)> Fn)
    {
        // One counter per argument list, shared by all delegates of that signature, so their
        // handles do not collide.
        static uint64 NextId = 0;
        FEntry E{++NextId, Index, Generation, bWeak, std::move(Fn)};
        Entries.push_back(std::move(E));
        return FDelegateHandle{Entries.back().Id};
    }
    TArray<FEntry> Entries;
};
