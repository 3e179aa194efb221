// Stack operations on inventories of 10, 100 and 1,000 stacks: they run in every validation and request.
// Items per second are stacks visited per second.
#include <benchmark/benchmark.h>

#include "Records/KRVPrototype.h"

namespace
{
// Full tool and weapon stacks (an add walks them all and appends), then one cord stack with room.
TArray<FKRVStack> MakeInventory(int64 Count)
{
    static const char* const Kinds[] = {"I_STONE_AXE", "I_STONE_PICK", "I_SPEAR", "I_SHIELD_WOOD"};
    TArray<FKRVStack> Stacks;
    for (int64 I = 0; I + 1 < Count; ++I)
    {
        FKRVStack S;
        S.InstanceId = FGuid::NewGuid();
        S.ItemId = Kinds[I % 4];
        S.Count = 1;
        S.Durability = 100.f;
        Stacks.push_back(S);
    }
    FKRVStack Cord;
    Cord.InstanceId = FGuid::NewGuid();
    Cord.ItemId = "I_CORD";
    Cord.Count = 10;
    Stacks.push_back(Cord);
    return Stacks;
}

void BM_GetCarriedMassKg(benchmark::State& State)
{
    const TArray<FKRVStack> Stacks = MakeInventory(State.range(0));
    for (auto _ : State)
        benchmark::DoNotOptimize(GetCarriedMassKg(Stacks));
    State.SetItemsProcessed(State.iterations() * State.range(0));
}

void BM_AddItemsAppend(benchmark::State& State)
{
    TArray<FKRVStack> Stacks = MakeInventory(State.range(0));
    for (auto _ : State)
    {
        if (!AddItems(Stacks, "I_STONE_AXE", 1, 0.0, 10000.f))
            State.SkipWithError("add refused");
        Stacks.pop_back();
    }
    State.SetItemsProcessed(State.iterations() * State.range(0));
}

void BM_ConsumeItemsLastStack(benchmark::State& State)
{
    TArray<FKRVStack> Stacks = MakeInventory(State.range(0));
    const TMap<FName, int32> OneCord = {{FName("I_CORD"), 1}};
    for (auto _ : State)
    {
        if (!ConsumeItems(Stacks, OneCord, 0.0))
            State.SkipWithError("consume refused");
        ++Stacks.back().Count;
    }
    State.SetItemsProcessed(State.iterations() * State.range(0));
}
} // namespace

BENCHMARK(BM_GetCarriedMassKg)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_AddItemsAppend)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_ConsumeItemsLastStack)->Arg(10)->Arg(100)->Arg(1000);
