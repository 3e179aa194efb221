// The world time step, the durable-change test of the slice tick and the check fixtures of the
// slice rules.
#include <algorithm>
#include <cmath>

#include "Authority/KRVSliceRules.h"

namespace
{
const FName Alive("Alive");
const FName Down("Down");

constexpr double ResearchStepLimit = 0.25;
constexpr int32 RenewedNodeStock = 30;

bool SameKnowledge(const TArray<FName>& A, const TArray<FName>& B)
{
    // FName equality ignores letter case, as the names do everywhere else.
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin());
}

bool PlayerChanged(const FKRVPlayerRecord& L, const FKRVPlayerRecord& N)
{
    return !AreStackListsEqual(L.Inventory, N.Inventory) || L.Health != N.Health || L.Slice.Life != N.Slice.Life ||
           !(L.Slice.LifeState == N.Slice.LifeState) || !SameKnowledge(L.Slice.Knowledge, N.Slice.Knowledge) ||
           !(L.Slice.Research == N.Slice.Research) || L.Slice.Weapon != N.Slice.Weapon || L.Slice.Shield != N.Slice.Shield ||
           L.Slice.Corpse != N.Slice.Corpse;
}

bool CreatureChanged(const FKRVCreatureRecord& L, const FKRVCreatureRecord& N)
{
    const FKRVCreatureSlice& A = L.Slice;
    const FKRVCreatureSlice& B = N.Slice;
    return L.Health != N.Health || !(A.Status == B.Status) || !EqualsIgnoreCase(A.Owner, B.Owner) ||
           !EqualsIgnoreCase(A.ReservedFor, B.ReservedFor) || A.FieldReserved != B.FieldReserved || A.PaidWorkUntil != B.PaidWorkUntil ||
           !AreStackListsEqual(A.Cargo, B.Cargo);
}

void AdvancePlayer(FKRVWorldRecord& World, const FString& ProfileId, double Now)
{
    if (FKRVPlayerRecord* Player = FindPlayerRecord(World, ProfileId); Player && ExpireTimedStacks(World, Player->Inventory))
        Player->Slice.Revision += 1;
    // A defeat may append a corpse; the record is looked up again afterwards.
    if (const FKRVPlayerRecord* Player = FindPlayerRecord(World, ProfileId);
        Player && Player->Slice.LifeState == Down && Now >= Player->Slice.DownUntil)
    {
        FString Discarded;
        DefeatPlayer(World, ProfileId, false, Discarded);
    }
    FKRVPlayerRecord* Player = FindPlayerRecord(World, ProfileId);
    if (!Player)
        return;
    FKRVPlayerSlice& S = Player->Slice;
    if (S.LifeState == Alive && Now >= S.CombatUntil && Now >= S.Fighter.ReadyAt && Now >= S.Fighter.ControlEnd)
    {
        S.DownSpent = false;
        S.CombatEpisode = FGuid();
    }
    if (S.Research.IsNone())
        return;
    const double Step = std::clamp(Now - S.ResearchCursor, 0.0, ResearchStepLimit);
    S.ResearchCursor = Now;
    S.ResearchRemaining = std::max(S.ResearchRemaining - Step, 0.0);
    if (S.ResearchRemaining != 0.0)
        return;
    if (!ArrayContains(S.Knowledge, S.Research))
        S.Knowledge.push_back(S.Research);
    S.Revision += 1;
    S.Research = FName();
    S.ResearchOperation = FGuid();
}
} // namespace

bool ExpireTimedStacks(FKRVWorldRecord& World, TArray<FKRVStack>& Stacks)
{
    const double Now = World.SimulationSeconds;
    const size_t Before = Stacks.size();
    // Walked from the last stack so that the ledger sees removals in that order.
    for (size_t I = Stacks.size(); I-- > 0;)
    {
        const FKRVStack& Stack = Stacks[I];
        if (Stack.ExpiresAt > 0.0 && Stack.ExpiresAt <= Now)
        {
            World.ExpiredUnits.FindOrAdd(Stack.ItemId) += Stack.Count;
            Stacks.erase(Stacks.begin() + static_cast<std::ptrdiff_t>(I));
        }
    }
    return Stacks.size() != Before;
}

void AdvanceSliceWorld(FKRVWorldRecord& World, double DeltaSeconds, const FKRVSliceActionContext& Context)
{
    if (!std::isfinite(DeltaSeconds) || DeltaSeconds <= 0.0)
        return;
    const double Now = World.SimulationSeconds;
    // Keys first: a defeat changes other parts of the record while the walk goes on.
    for (const FString& ProfileId : World.Players.GetKeys())
        AdvancePlayer(World, ProfileId, Now);
    for (FKRVBuildRecord& Build : World.Builds)
        if (ExpireTimedStacks(World, Build.Contents))
            Build.Revision += 1;
    for (FKRVCreatureRecord& Creature : World.Creatures)
        if (ExpireTimedStacks(World, Creature.Slice.Cargo))
            Creature.Slice.Revision += 1;
    for (FKRVCorpseRecord& Corpse : World.Corpses)
    {
        if (ExpireTimedStacks(World, Corpse.Contents))
            Corpse.Revision += 1;
        if (!Corpse.Expired && Now >= Corpse.ExpiresAt)
        {
            for (const FKRVStack& Stack : Corpse.Contents)
                World.ExpiredUnits.FindOrAdd(Stack.ItemId) += Stack.Count;
            Corpse.Contents.clear();
            Corpse.Revision += 1;
            Corpse.Expired = true;
        }
    }
    TArray<FName> Renewed;
    for (const auto& Entry : World.NodeRenewAt)
        if (Now >= Entry.Value)
            if (int32* Stock = World.Nodes.Find(Entry.Key))
            {
                *Stock = RenewedNodeStock;
                Renewed.push_back(Entry.Key);
            }
    for (const FName& Node : Renewed)
        World.NodeRenewAt.Remove(Node);
    AdvanceCaptures(World, DeltaSeconds, Context);
    AdvanceStationTasks(World);
    AdvanceCreatureCare(World, DeltaSeconds, Context);
}

bool AreStackListsEqual(const TArray<FKRVStack>& A, const TArray<FKRVStack>& B)
{
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](const FKRVStack& X, const FKRVStack& Y) {
               return X.InstanceId == Y.InstanceId && X.ItemId == Y.ItemId && X.Count == Y.Count && X.Durability == Y.Durability &&
                      X.ExpiresAt == Y.ExpiresAt && X.WaterLiters == Y.WaterLiters;
           });
}

bool HasDurableWorldChange(const FKRVWorldRecord& Live, const FKRVWorldRecord& Next)
{
    if (Live.Players.Num() != Next.Players.Num() || Live.Creatures.size() != Next.Creatures.size() ||
        Live.Captures.size() != Next.Captures.size() || Live.Corpses.size() != Next.Corpses.size() ||
        Live.Builds.size() != Next.Builds.size() || Live.Nodes.Num() != Next.Nodes.Num())
        return true;
    for (const auto& Node : Live.Nodes)
    {
        const int32* Stock = Next.Nodes.Find(Node.Key);
        if (Node.Value != (Stock ? *Stock : 0))
            return true;
    }
    for (const auto& Entry : Live.Players)
    {
        const FKRVPlayerRecord* Other = Next.Players.Find(Entry.Key);
        if (!Other || PlayerChanged(Entry.Value, *Other))
            return true;
    }
    for (size_t I = 0; I < Live.Captures.size(); ++I)
        if (Live.Captures[I].Revision != Next.Captures[I].Revision)
            return true;
    for (size_t I = 0; I < Live.Corpses.size(); ++I)
        if (Live.Corpses[I].Revision != Next.Corpses[I].Revision || !AreStackListsEqual(Live.Corpses[I].Contents, Next.Corpses[I].Contents))
            return true;
    for (size_t I = 0; I < Live.Builds.size(); ++I)
    {
        const FKRVBuildRecord& L = Live.Builds[I];
        const FKRVBuildRecord& N = Next.Builds[I];
        if (!AreStackListsEqual(L.Contents, N.Contents) || L.Jobs.size() != N.Jobs.size() || L.WaterLiters != N.WaterLiters)
            return true;
    }
    for (size_t I = 0; I < Live.Creatures.size(); ++I)
        if (CreatureChanged(Live.Creatures[I], Next.Creatures[I]))
            return true;
    return false;
}

FKRVSliceActionContext& MakeCheckActionContext(FKRVSliceActionContext& Context, const FString& FirstProfile, const FString& SecondProfile)
{
    Context = FKRVSliceActionContext();
    Context.ConnectedProfiles.Add(FirstProfile);
    Context.ConnectedProfiles.Add(SecondProfile);
    Context.PhysicalAccess = [](const FVector&, const FVector&) { return true; };
    Context.OutsideShelter = [](const FString&, const FVector&) { return true; };
    Context.DamPlacement = [](const FKRVCaptureRecord&) { return true; };
    return Context;
}

void AddDefaultCheckPlayer(FKRVWorldRecord& World, const FString& ProfileId)
{
    FKRVPlayerRecord& Player = World.Players.Add(ProfileId, FKRVPlayerRecord());
    EnsureFirstLifeId(Player, World.WorldId, ProfileId);
}
