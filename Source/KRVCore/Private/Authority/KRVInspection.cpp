// What one viewer may see of an inspected target in the live world; reads only.
#include <algorithm>

#include "Camp/KRVCamp.h"
#include "Creatures/KRVCreature.h"
#include "Authority/KRVPlayerRules.h"
#include "Authority/KRVSliceRules.h"
#include "Records/KRVNames.h"

namespace
{
using KRVNames::Dead;
// FillCreature tests for this status before it looks at the owner, so it decides the hint shown to
// a stranger.
const FName WildReturning("WildReturning");
using KRVNames::Complete;
const FName Ration("I_RATION_PLANT");

// Reach limits are stored squared because they are compared with DistSquared, so 300 units becomes
// 90000 and no square root is taken.
constexpr double CloseReachSquared = 300.0 * 300.0;
constexpr double CaptureReachSquared = 900.0 * 900.0;
// These lower the point used for the access test on a corpse. The distance test keeps the corpse's
// own position.
constexpr double PlayerCorpseAimDrop = 60.0;
constexpr double CreatureCorpseAimDrop = 20.0;
// The food and water banks are integers in millionths of a unit: 2500000 reads as 2.5.
constexpr double MicroToUnits = 0.000001;

// Returns a pointer into the caller's array, or null when nothing matches. It must not be kept
// past a change to that array.
template <typename TRecord>
const TRecord* FindFirst(const TArray<TRecord>& Records, auto&& Match)
{
    auto It = std::find_if(Records.begin(), Records.end(), Match);
    return It == Records.end() ? nullptr : &*It;
}

bool SameProfile(const FString& A, const FString& B) { return EqualsIgnoreCase(A, B); }

// Fills in two tiers. Any viewer gets the title, status, revision and health; the early return
// keeps stamina, cargo, genome and supplies for the owner. A new private field belongs below that
// return.
EKRVInspection FillCreature(const FKRVCreatureRecord& Creature, const FString& ProfileId, double Now, FKRVSliceView& View)
{
    const FKRVCreatureSlice& S = Creature.Slice;
    View.Kind = FName("CREATURE");
    View.Title = GetCreatureDefinition().Name;
    View.Status = S.Status;
    View.Revision = S.Revision;
    View.Owner = SameProfile(S.Owner, ProfileId);
    View.Health = Creature.Health;
    if (!View.Owner)
    {
        // The order matters: a returning creature gets its own hint even if Owner is still set,
        // and only then does a set owner make it foreign.
        View.Hint = S.Status == WildReturning ? KRVInspectionText::WildReturning
                    : !S.Owner.empty()        ? KRVInspectionText::ForeignCreature
                                              : KRVInspectionText::Wild;
        return EKRVInspection::Filled;
    }
    View.Stamina = Creature.Stamina;
    View.MaxHealth = static_cast<float>(GetCreatureMaxHealth(Creature));
    View.MaxStamina = static_cast<float>(GetCreatureMaxStamina(Creature));
    View.Contents = S.Cargo;
    View.Genome = S.Genome;
    View.Mass = static_cast<float>(GetCreatureCarriedMass(Creature));
    View.Capacity = static_cast<float>(GetCreatureCargoCapacity(Creature));
    // Food joins the bank and the rations in the cargo, one unit for each ration counted: a bank
    // of 1500000 and a count of 2 give 3.5.
    View.Food = static_cast<float>(static_cast<double>(S.FoodBankMicro) * MicroToUnits + CountItems(S.Cargo, Ration, Now));
    View.Water = static_cast<float>(static_cast<double>(S.WaterBankMicro) * MicroToUnits);
    // Once AdaptUntil has passed this stays at zero instead of going negative.
    View.Seconds = static_cast<float>(std::max(0.0, S.AdaptUntil - Now));
    View.Hint = S.Order.ToString();
    return EKRVInspection::Filled;
}

// A stranger learns the station's type, title and revision, but not its contents, water or tasks.
EKRVInspection FillStation(const FKRVBuildRecord& Build, const FKRVBuildDefinition& Def, const FString& ProfileId, FKRVSliceView& View)
{
    View.Kind = FName("STATION");
    View.Title = Def.Name;
    View.Status = Def.StationId;
    View.Revision = Build.Revision;
    View.Owner = SameProfile(Build.Owner, ProfileId);
    if (!View.Owner)
    {
        View.Hint = KRVInspectionText::ForeignStation;
        return EKRVInspection::Filled;
    }
    View.Contents = Build.Contents;
    View.Mass = GetCarriedMassKg(Build.Contents);
    View.Capacity = Def.StorageKg;
    View.Water = static_cast<float>(Build.WaterLiters);
    // Only the first task is shown. New tasks are pushed at the back, so this is the one that has
    // been queued longest, not the one nearest its end.
    View.Seconds = Build.Jobs.empty() ? 0.f : static_cast<float>(Build.Jobs[0].Remaining);
    View.Hint = Build.Stage == Complete ? KRVInspectionText::OwnStation : KRVInspectionText::Unfinished;
    return EKRVInspection::Filled;
}

// There is no early return for strangers here: each viewer in reach gets the whole state, and
// Owner only tells them whether the concession is theirs.
EKRVInspection FillCapture(const FKRVCaptureRecord& Capture, const FString& ProfileId, double Now, FKRVSliceView& View)
{
    View.Kind = FName("CAPTURE");
    View.Title = "Encuentro MAD-1";
    View.Revision = Capture.Revision;
    View.Owner = SameProfile(Capture.Concession, ProfileId);
    View.Phase = Capture.Phase;
    View.Marks = Capture.Marks;
    View.PendingMark = Capture.PendingMark;
    // The field has two meanings. With DeployUntil at 100 and Now at 88 it counts down from 12;
    // from 100 on it shows the progress made.
    View.Seconds = static_cast<float>(Now < Capture.DeployUntil ? Capture.DeployUntil - Now : Capture.ProgressSeconds);
    // Total follows the phase alone, also during deployment. A phase other than 0 or 1 takes the
    // last value.
    View.Total = Capture.Phase == 0 ? 96.f : Capture.Phase == 1 ? 240.f : 144.f;
    View.Stress = static_cast<float>(Capture.Stress);
    View.CorralClosed = Capture.CorralClosed;
    View.GateOpen = Capture.CorralGateOpen;
    // An escape under way hides completion, and completion hides the phase name.
    View.Status = Capture.EscapeUntil > Now ? FName("Escape")
                  : Capture.Complete      ? KRVNames::Complete
                  : Capture.Phase == 0    ? FName("Dique")
                  : Capture.Phase == 1    ? FName("Ramas")
                                          : FName("Corral");
    View.Hint = Capture.CorralGateOpen ? KRVInspectionText::GateOpen : KRVInspectionText::GateClosed;
    return EKRVInspection::Filled;
}

// Contents go to any viewer in reach, owner or not. Seconds is positive because FillSliceView
// matches a corpse only while Now is before ExpiresAt.
EKRVInspection FillCorpse(const FKRVCorpseRecord& Corpse, const FString& ProfileId, double Now, FKRVSliceView& View)
{
    View.Kind = FName("CORPSE");
    View.Title = Corpse.Creature ? "Restos de MAD-1" : "Cadaver";
    View.Revision = Corpse.Revision;
    View.Owner = SameProfile(Corpse.Owner, ProfileId);
    View.Hint = KRVInspectionText::Corpse;
    View.Contents = Corpse.Contents;
    View.Seconds = static_cast<float>(Corpse.ExpiresAt - Now);
    return EKRVInspection::Filled;
}
} // namespace

EKRVInspection FillSliceView(const FKRVWorldRecord& World, const FString& ProfileId, const FGuid& Target, const FVector& Viewer,
                             const FKRVSliceActionContext& Context,
                             const std::function<bool(const FKRVBuildRecord& Build)>& CanReachBuild, FKRVSliceView& OutView)
{
    // Clearing first means that each exit except Filled leaves the caller a blank view.
    OutView = FKRVSliceView();
    if (!Target.IsValid())
        return EKRVInspection::Cleared;
    const double Now = World.SimulationSeconds;
    FKRVSliceView View;
    View.Target = Target;
    EKRVInspection Result = EKRVInspection::Refused;

    // The lists are tried in turn and the first match decides. A matched target that is out of
    // reach stays Refused and is not sought in the later lists. A dead creature does not match, so
    // its Id can still be found further down.
    if (const FKRVCreatureRecord* Creature =
            FindFirst(World.Creatures, [&](const FKRVCreatureRecord& C) { return C.Id == Target && C.Slice.Status != Dead; }))
    {
        // The cheap distance test comes first, so the access hook is asked only about targets in
        // range.
        if (FVector::DistSquared(Viewer, Creature->Position) <= CloseReachSquared && AskHook(Context.PhysicalAccess, Viewer, Creature->Position))
            Result = FillCreature(*Creature, ProfileId, Now, View);
    }
    else if (const FKRVBuildRecord* Build = FindFirst(World.Builds, [&](const FKRVBuildRecord& B) { return B.Id == Target; }))
    {
        const FKRVBuildDefinition* Def = FindBuildDefinition(Build->Definition);
        if (AskHook(CanReachBuild, *Build) && Def)
            Result = FillStation(*Build, *Def, ProfileId, View);
    }
    else if (const FKRVCaptureRecord* Capture = FindFirst(
                 World.Captures, [&](const FKRVCaptureRecord& C) { return C.Id == Target && !C.Expired && !C.PropsRemoved; }))
    {
        if (FVector::DistSquared(Viewer, Capture->Anchor) <= CaptureReachSquared && AskHook(Context.PhysicalAccess, Viewer, Capture->Anchor))
            Result = FillCapture(*Capture, ProfileId, Now, View);
    }
    else if (const FKRVCorpseRecord* Corpse = FindFirst(
                 World.Corpses, [&](const FKRVCorpseRecord& C) { return C.Id == Target && !C.Expired && Now < C.ExpiresAt; }))
    {
        // A corpse at height 100 is aimed at 40 for a player and at 80 for a creature.
        const FVector Aim = Corpse->Position - FVector(0.0, 0.0, Corpse->Creature ? CreatureCorpseAimDrop : PlayerCorpseAimDrop);
        if (FVector::DistSquared(Viewer, Corpse->Position) <= CloseReachSquared && AskHook(Context.PhysicalAccess, Viewer, Aim) &&
            !SegmentCrossesRefuge(Viewer, Aim))
            Result = FillCorpse(*Corpse, ProfileId, Now, View);
    }
    else
        return EKRVInspection::NoMatch;

    if (Result == EKRVInspection::Filled)
        OutView = std::move(View);
    return Result;
}
