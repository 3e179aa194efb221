// Build plans on a world copy: funding, the construction timers, completion, waiting and
// cancellation, and the door swing.
#include <algorithm>
#include <cmath>

#include "Camp/KRVCampValidation.h"
#include "Authority/KRVPlayerRules.h"

namespace
{
const FName Funding("Funding");
const FName Building("Building");
const FName Waiting("Waiting");
const FName Complete("Complete");
const FName Cancelled("Cancelled");
const FName Door("B_DOOR_WOOD");

constexpr double MaxStalledSeconds = 60.0;
// Share of the full swing per second, so a door needs 0.8 seconds from one end to the other.
constexpr double DoorSpeed = 1.25;
// The square of 0.0001: a door closer than that to its target is put exactly on it.
constexpr double DoorSnapSquared = 1e-8;

// The piece may stand as its record puts it and its volume is free. A parcel lock stops placing,
// funding and cancelling, never the completion of a paid piece.
bool CanComplete(const FKRVWorldRecord& World, const FKRVBuildRecord& Build, const FKRVPlacementClear& IsClear)
{
    FKRVPlacementContext Context;
    Context.bIgnoreLocks = true;
    FString Reason;
    // The records are checked before the physical query. Without an IsClear function nothing can
    // complete.
    return ValidatePlacementIn(World, Build, Reason, true, Context) && IsClear && IsClear(Build);
}

// One frame of a complete door toward its target; true when it arrives.
bool SwingDoor(FKRVBuildRecord& Build, double Dt, const FKRVPlacementClear& IsClear)
{
    // The result is true only on arrival, so a swing asks for one commit at its end and not one in
    // each frame. The steps between are written to the record all the same.
    const float Target = Build.DoorTargetOpen ? 1.f : 0.f;
    if (Build.DoorAlpha == Target)
        return false;
    const double Difference = static_cast<double>(Target) - static_cast<double>(Build.DoorAlpha);
    // A door at 0.5 that is opening with Dt 0.1 may move 0.125 and comes to 0.625. The clamp keeps
    // the last step from passing the target.
    const float Next = Difference * Difference < DoorSnapSquared
                           ? Target
                           : static_cast<float>(Build.DoorAlpha + std::clamp(Difference, -DoorSpeed * Dt, DoorSpeed * Dt));
    // With a Dt of zero, or a step lost in rounding, nothing moves and the physical query is
    // saved.
    if (Next == Build.DoorAlpha)
        return false;
    // The new angle is tried on a copy. A blocked leaf keeps its old angle and tries again on the
    // next call.
    FKRVBuildRecord Moved = Build;
    Moved.DoorAlpha = Next;
    // Only world geometry and bodies stop the leaf.
    if (!IsClear || !IsClear(Moved))
        return false;
    Build.DoorAlpha = Next;
    return Next == Target;
}
} // namespace

// Gives null when no record has the id. The pointer refers into the array and lasts only until the
// array grows or is replaced.
FKRVBuildRecord* FindBuildRecord(TArray<FKRVBuildRecord>& Builds, const FGuid& Id)
{
    auto It = std::find_if(Builds.begin(), Builds.end(), [&](const FKRVBuildRecord& Build) { return Build.Id == Id; });
    return It == Builds.end() ? nullptr : &*It;
}

const FKRVBuildRecord* FindBuildRecord(const TArray<FKRVBuildRecord>& Builds, const FGuid& Id)
{
    // The cast lets both versions share one search. Nothing is written, and the result is const
    // again.
    return FindBuildRecord(const_cast<TArray<FKRVBuildRecord>&>(Builds), Id);
}

// A contribution may be partial. It is worked out on copies of the player and the piece, and both
// are written back only after the last check, so a refusal changes neither.
bool FKRVWorldRecord::ContributeToBuild(const FString& ProfileId, const FGuid& BuildId, int64 Revision)
{
    FKRVBuildRecord* Build = FindBuildRecord(Builds, BuildId);
    FKRVPlayerRecord* Player = FindPlayerRecord(*this, ProfileId);
    if (!Build || !Player)
        return false;
    if (!EqualsIgnoreCase(Build->Owner, ProfileId) || Build->Revision != Revision || Build->Stage != Funding)
        return false;
    // No entry and an entry that has run down to zero both mean the parcel is free.
    if (const double* Lock = BuildLocks.Find(ProfileId); Lock && *Lock > 0.0)
        return false;
    const FKRVBuildDefinition* Def = FindBuildDefinition(Build->Definition);
    if (!Def)
        return false;

    FKRVPlayerRecord PlayerCopy = *Player;
    FKRVBuildRecord BuildCopy = *Build;
    TMap<FName, int32> Withdrawal;
    for (const auto& [Item, Count] : Def->Recipe)
    {
        // Spoiled units count as carried; the world-time consumption below then refuses them.
        const int64 Have = CountItems(PlayerCopy.Inventory, Item, -1.0);
        // With 30 required, 10 paid and 12 carried, 20 are owed, 12 are taken and the ledger shows
        // 22.
        const int64 Owed = static_cast<int64>(Count) - BuildCopy.Paid.FindRef(Item);
        const int64 Take = std::min(Owed, Have);
        if (Take > 0)
        {
            Withdrawal.Add(Item, static_cast<int32>(Take));
            BuildCopy.Paid.FindOrAdd(Item) += static_cast<int32>(Take);
        }
    }
    // Materials that are the equipped tool, spear or shield would leave a dangling reference.
    if (Withdrawal.Num() == 0 || !ConsumeItems(PlayerCopy.Inventory, Withdrawal, SimulationSeconds) || !HoldsEquipment(PlayerCopy))
        return false;
    // The payment that completes the recipe also starts construction, since AdvanceCampRecords
    // runs the countdown only from this stage on.
    if (IsBuildFullyPaid(BuildCopy))
        BuildCopy.Stage = Building;
    // The raised revision makes a repeat of the same request fail the revision check above.
    BuildCopy.Revision += 1;
    *Player = std::move(PlayerCopy);
    *Build = std::move(BuildCopy);
    return true;
}

// Returns true for completion, cancellation and a door's arrival, the events its caller commits.
// Timers move without being reported.
bool AdvanceCampRecords(FKRVWorldRecord& World, double DeltaSeconds, const FKRVPlacementClear& IsClear)
{
    const double Dt = std::isfinite(DeltaSeconds) && DeltaSeconds > 0.0 ? DeltaSeconds : 0.0;
    // A lock that has run out stays in the map with the value zero.
    for (auto& Lock : World.BuildLocks)
        Lock.Value = std::max(Lock.Value - Dt, 0.0);

    bool bChanged = false;
    for (FKRVBuildRecord& Build : World.Builds)
    {
        // A waiting piece has no time remaining, so it tries to complete again on each call.
        if (Build.Stage == Building || Build.Stage == Waiting)
        {
            Build.Remaining = std::max(Build.Remaining - Dt, 0.0);
            if (Build.Remaining <= 0.0)
            {
                if (CanComplete(World, Build, IsClear))
                {
                    Build.Stage = Complete;
                    // Full health replaces the tenth that a plan starts with.
                    Build.Health = FindBuildDefinitionChecked(Build.Definition).Hp;
                    Build.Revision += 1;
                    bChanged = true;
                }
                else
                {
                    Build.Stage = Waiting;
                    // Only time spent blocked adds up here. At 60 seconds the piece is cancelled.
                    Build.Stalled = std::min(Build.Stalled + Dt, MaxStalledSeconds);
                    if (Build.Stalled >= MaxStalledSeconds)
                    {
                        Build.Stage = Cancelled;
                        Build.Health = 0.f;
                        Build.Revision += 1;
                        bChanged = true;
                    }
                }
            }
        }
        // SwingDoor stands before the || so that it runs even when bChanged is already true. In
        // the other order, one completed piece would hold up each later door for that frame.
        if (Build.Stage == Complete && Build.Definition == Door)
            bChanged = SwingDoor(Build, Dt, IsClear) || bChanged;
    }
    return bChanged;
}
