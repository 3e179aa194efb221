/*
 * Replicates an object's properties as blocks of changed values. TakeSnapshot serializes the
 * properties once, WriteChanged compares that snapshot with the shadow of what one receiver was
 * last sent, and ApplyBlock checks a received block before assigning from it. Properties are
 * identified by their index in the layout, so both ends need the same properties in the same
 * order.
 */
#include "NetReplication.h"

bool FRepLayout::Allowed(ERepCondition Condition, bool bInitial, bool bIsOwner)
{
    switch (Condition)
    {
    case ERepCondition::None:
        return true;
    case ERepCondition::OwnerOnly:
        return bIsOwner;
    case ERepCondition::SkipOwner:
        return !bIsOwner;
    case ERepCondition::InitialOnly:
        return bInitial;
    }
    return false;
}

void FRepLayout::TakeSnapshot(const void* Object, FRepSnapshot& Out) const
{
    Out.Values.resize(Properties.size());
    FNetWriter W;
    for (size_t I = 0; I < Properties.size(); ++I)
    {
        // Without the reset, each value would also carry the bytes of the properties before it.
        W.Reset();
        Properties[I].Write(Object, W);
        Out.Values[I].assign(W.GetBuffer().begin(), W.GetBuffer().end());
    }
}

int32 FRepLayout::WriteChanged(const FRepSnapshot& Now, FRepShadow& Shadow, bool bInitial, bool bIsOwner, FNetWriter& W) const
{
    const size_t N = Properties.size();
    Shadow.Values.resize(N);
    Shadow.bKnown.resize(N, false);
    // Up to 512 properties use this stack array; the heap array is sized only for larger layouts.
    uint32 Indices[512];
    TArray<uint32> Many;
    uint32* Changed = N <= 512 ? Indices : (Many.resize(N), Many.data());
    uint32 Count = 0;
    for (size_t I = 0; I < N; ++I)
    {
        if (!Allowed(Properties[I].Condition, bInitial, bIsOwner))
        {
            // A receiver that stops being allowed forgets the value, so it gets it in full
            // should it be allowed again (ownership moving back, for one).
            Shadow.bKnown[I] = false;
            continue;
        }
        if (Shadow.bKnown[I] && Shadow.Values[I] == Now.Values[I])
            continue;
        Changed[Count++] = static_cast<uint32>(I);
    }
    if (Count == 0)
        return 0;
    // The count precedes the entries, which is why the changes are collected first. If only
    // members 1 and 4 changed, the block is 2, then 1 and its bytes, then 4 and its bytes.
    W.WriteVarUint(Count);
    for (uint32 K = 0; K < Count; ++K)
    {
        const uint32 I = Changed[K];
        W.WriteVarUint(I);
        W.WriteBytes(Now.Values[I].data(), Now.Values[I].size());
        // The shadow advances on writing, without waiting for an acknowledgement, so the caller
        // has to deliver the block: an unchanged value is not written again.
        Shadow.Values[I] = Now.Values[I];
        Shadow.bKnown[I] = true;
    }
    return static_cast<int32>(Count);
}

int32 FRepLayout::WriteAll(const FRepSnapshot& Now, bool bInitial, bool bIsOwner, FNetWriter& W) const
{
    // An empty shadow knows no value, so everything the conditions allow is written.
    FRepShadow Empty;
    return WriteChanged(Now, Empty, bInitial, bIsOwner, W);
}

bool FRepLayout::ApplyBlock(FNetReader& R, void* Object, TArray<int32>* OutNotifies) const
{
    const size_t Start = R.Tell();
    // Taken together with Start, before anything is read, so that spans are offsets from Base.
    // With Start at 10, a value read from 14 to 18 is stored as 4 to 8.
    const uint8* Base = R.Cursor();
    uint32 Count = 0;
    if (!R.ReadCount(Count, static_cast<uint32>(Properties.size()), 2))
        return false;
    // First pass: check every value and remember where it lies.
    struct FSpan
    {
        uint32 Index;
        size_t From, To;
    };
    TArray<FSpan> Spans;
    Spans.reserve(Count);
    int64 Last = -1;
    for (uint32 K = 0; K < Count; ++K)
    {
        uint32 Index = 0;
        if (!R.ReadVarUint(Index))
            return false;
        // Indices must strictly rise, which rules out duplicates and matches the order
        // WriteChanged uses. Starting Last at -1 lets index 0 through.
        if (Index >= Properties.size() || static_cast<int64>(Index) <= Last)
            return R.Fail("bad member index");
        Last = Index;
        const size_t From = R.Tell();
        bool bUnused = false;
        // A null object means parse only, so a bad value late in the block leaves the real object
        // unmodified.
        if (!Properties[Index].Read(R, nullptr, bUnused))
            return R.Fail(R.IsError() ? R.GetFault() : "bad value");
        Spans.push_back({Index, From - Start, R.Tell() - Start});
    }
    // Second pass: the block is sound; assign what differs from the local value.
    for (const FSpan& S : Spans)
    {
        const FRepProperty& P = Properties[S.Index];
        FNetReader Value(Base + S.From, S.To - S.From);
        bool bChanged = false;
        P.Read(Value, Object, bChanged);
        // Notifies are only collected here; the caller passes them to CallNotifies afterwards,
        // when all values of the block are in place.
        if (bChanged && P.Notify && OutNotifies)
            OutNotifies->push_back(static_cast<int32>(S.Index));
    }
    return true;
}

void FRepLayout::CallNotifies(void* Object, const TArray<int32>& Notifies) const
{
    for (int32 I : Notifies)
        if (I >= 0 && I < Num() && Properties[I].Notify)
            Properties[I].Notify(Object);
}

int32 FRpcTable::FindSlot(FStringView Name) const
{
    for (size_t I = 0; I < Functions.size(); ++I)
        if (Functions[I].Name == Name)
            return static_cast<int32>(I);
    return -1;
}
