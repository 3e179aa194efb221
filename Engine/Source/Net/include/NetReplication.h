#pragma once
// Per-class descriptions of what replicates: members with their conditions and notifies, and
// remote calls in slot order. Objects are passed as void* pointing at the class's root type
// (the type the layout was made for); every accessor casts back from that root.
#include <functional>
#include <tuple>

#include "NetSerialization.h"

enum class ERepCondition : uint8
{
    None,        // every connection
    OwnerOnly,   // only the owning connection
    SkipOwner,   // every connection but the owner's
    InitialOnly, // only with the spawn
};

struct FRepProperty
{
    FString Name;
    ERepCondition Condition = ERepCondition::None;
    std::function<void(const void* Object, FNetWriter& W)> Write;
    // Decodes one value. With Object set, assigns it when it differs from the object's value
    // (NetIdentical) and reports that in OutChanged; without, only checks it.
    std::function<bool(FNetReader& R, void* Object, bool& OutChanged)> Read;
    std::function<void(void* Object)> Notify;
};

// The encoded value of every member of one object at one send; shared by all connections.
struct FRepSnapshot
{
    TArray<TArray<uint8>> Values;
};

// What one connection last received of one object, member by member.
struct FRepShadow
{
    TArray<TArray<uint8>> Values;
    TArray<bool> bKnown;
};

// Describes Member of C (a class derived from Root, or Root itself).
template <class Root, class C, class T>
FRepProperty MakeRepProperty(const char* Name, T C::*Member, ERepCondition Condition = ERepCondition::None,
                             void (C::*Notify)() = nullptr)
{
    FRepProperty P;
    P.Name = Name;
    P.Condition = Condition;
    P.Write = [Member](const void* Object, FNetWriter& W) {
        const C* Typed = static_cast<const C*>(static_cast<const Root*>(Object));
        NetWrite(W, Typed->*Member);
    };
    P.Read = [Member](FNetReader& R, void* Object, bool& OutChanged) {
        T Value{};
        OutChanged = false;
        if (!NetRead(R, Value))
            return false;
        if (Object)
        {
            T& Local = static_cast<C*>(static_cast<Root*>(Object))->*Member;
            if (!NetIdentical(Local, Value))
            {
                Local = std::move(Value);
                OutChanged = true;
            }
        }
        return true;
    };
    if (Notify)
        P.Notify = [Notify](void* Object) { (static_cast<C*>(static_cast<Root*>(Object))->*Notify)(); };
    return P;
}

class FRepLayout
{
public:
    // Registers Member of C (a class derived from Root, or Root itself) in registration order.
    template <class Root, class C, class T>
    void Add(const char* Name, T C::*Member, ERepCondition Condition = ERepCondition::None, void (C::*Notify)() = nullptr)
    {
        Properties.push_back(MakeRepProperty<Root>(Name, Member, Condition, Notify));
    }
    void AddProperty(FRepProperty P) { Properties.push_back(std::move(P)); }

    const TArray<FRepProperty>& GetProperties() const { return Properties; }
    int32 Num() const { return static_cast<int32>(Properties.size()); }

    void TakeSnapshot(const void* Object, FRepSnapshot& Out) const;
    // Appends to W the members this receiver should get now: allowed by their condition and
    // unknown to it or changed since. Returns how many were written (0 writes nothing at all).
    int32 WriteChanged(const FRepSnapshot& Now, FRepShadow& Shadow, bool bInitial, bool bIsOwner, FNetWriter& W) const;
    // Every allowed member, ignoring the shadow (the naive sender, for comparisons).
    int32 WriteAll(const FRepSnapshot& Now, bool bInitial, bool bIsOwner, FNetWriter& W) const;
    // Reads a block written by WriteChanged. The whole block is checked before anything is
    // assigned; a member whose received value differs from the local one is assigned and, when
    // it has a notify, listed in OutNotifies (in member order). False: nothing was changed.
    bool ApplyBlock(FNetReader& R, void* Object, TArray<int32>* OutNotifies) const;
    void CallNotifies(void* Object, const TArray<int32>& Notifies) const;

private:
    static bool Allowed(ERepCondition Condition, bool bInitial, bool bIsOwner);
    TArray<FRepProperty> Properties;
};

enum class ERpcDirection : uint8
{
    Server, // owner -> host
    Client, // host -> owner
};

struct FRpcFunction
{
    FString Name;
    ERpcDirection Direction = ERpcDirection::Server;
    // Decodes the arguments exactly, then runs the implementation; false: nothing ran.
    std::function<bool(FNetReader& R, void* Object)> Dispatch;
};

// Describes a remote call. Impl is the _Implementation of the call on C (derived from Root).
template <class Root, class C, class... Args>
FRpcFunction MakeRpcFunction(const char* Name, ERpcDirection Direction, void (C::*Impl)(Args...))
{
    FRpcFunction F;
    F.Name = Name;
    F.Direction = Direction;
    F.Dispatch = [Impl](FNetReader& R, void* Object) {
        std::tuple<std::remove_cvref_t<Args>...> Values;
        bool bOk = std::apply([&](auto&... V) { return (NetRead(R, V) && ...); }, Values);
        if (!bOk || R.IsError() || !R.AtEnd())
            return false;
        C* Typed = static_cast<C*>(static_cast<Root*>(Object));
        std::apply([&](auto&... V) { (Typed->*Impl)(V...); }, Values);
        return true;
    };
    return F;
}

class FRpcTable
{
public:
    // Adds the next slot. Impl is the _Implementation of the call.
    template <class Root, class C, class... Args>
    uint16 Add(const char* Name, ERpcDirection Direction, void (C::*Impl)(Args...))
    {
        return AddFunction(MakeRpcFunction<Root>(Name, Direction, Impl));
    }
    uint16 AddFunction(FRpcFunction F)
    {
        Functions.push_back(std::move(F));
        return static_cast<uint16>(Functions.size() - 1);
    }

    template <class... Args>
    static TArray<uint8> EncodeArgs(const Args&... Values)
    {
        FNetWriter W;
        (NetWrite(W, Values), ...);
        return std::move(W.GetMutableBuffer());
    }

    const FRpcFunction* Find(uint16 Slot) const { return Slot < Functions.size() ? &Functions[Slot] : nullptr; }
    int32 FindSlot(FStringView Name) const;
    int32 Num() const { return static_cast<int32>(Functions.size()); }

private:
    TArray<FRpcFunction> Functions;
};

// Everything the network layer knows about one replicated class.
struct FNetClassInfo
{
    FName ClassName;
    FRepLayout Layout;
    FRpcTable Calls;
};
