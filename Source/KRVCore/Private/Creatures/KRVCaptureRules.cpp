// Capture encounters: opening or taking over an encounter ("CAPTURE"), the bait marks
// ("CAPTURE_MARK") and the per-step progress, escape, presence and deadline of every open one.
#include <algorithm>
#include <cmath>

#include "Authority/KRVSliceRules.h"
#include "Creatures/KRVCreature.h"
#include "Creatures/KRVCreatureRules.h"
#include "Records/KRVMassLimits.h"
#include "Records/KRVNames.h"

namespace
{
// Runs a capture from the first claim to ownership or loss, working directly on the world record.
// OpenCaptureEncounter creates an encounter or takes over a holderless one, PlaceCaptureMark
// applies the holder's actions, and AdvanceCaptures moves time on, judging presence, escape, phase
// progress and the end. The capture record and the creature's slice describe the same encounter,
// so reservation and status must change with it. Revision rises with each accepted action, and
// PlaceCaptureMark refuses a request carrying an older one. Finished encounters stay in the list,
// marked Complete or Expired.
const FName Capturing("Capturing"), WildReturning("WildReturning"), Adapting("Adapting"), WildIdle("WildIdle");
const FName Kit("I_CAPTURE_KIT_1"), Ration("I_RATION_PLANT"), HarnessItem("I_HARNESS_MAD-1");
const FName Settle("R_SETTLE"), SpeciesStudy("R_SPECIES_MAD-1"), Species("MAD-1"), Habitat("B_HABITAT");

constexpr double PlayerReach = 300.0;
constexpr double HolderReach = 6000.0;
constexpr double DeploySeconds = 60.0;
constexpr double AbsenceSeconds = 60.0;
constexpr double EscapeSeconds = 60.0;
constexpr double EncounterSeconds = 1200.0;
constexpr double IntervalSeconds = 20.0;
constexpr double ContactDistance = 80.0;
constexpr double WrongActionStress = 15.0;
constexpr double EscapeStress = 100.0;
constexpr double StressDecayPerSecond = 0.25;
constexpr double EscapeProgressFactor = 0.75;
constexpr double SecuredStressRelief = 15.0;
// Caps the time one call can credit to progress and stress decay: after a gap of 10 seconds only
// 0.25 is counted. Deadlines and waiting periods compare against Now and do not get this cap.
constexpr double LargestStep = 0.25;
constexpr double HarnessMassLimitKg = 140.0;
constexpr double AdaptSeconds = 1800.0;
// The three tables are indexed by phase 0 to 2. A phase ends only when both its seconds and its
// contacts are reached, so phase 0 needs 96 credited seconds and 2 contacts.
constexpr double PhaseSeconds[3] = {96.0, 240.0, 144.0};
constexpr int32 PhaseContacts[3] = {2, 3, 3};
constexpr int32 PhaseBait[3] = {1, 1, 2};

bool Refuse(FString& OutMessage, const char* Sentence)
{
    OutMessage = Sentence;
    return false;
}

bool Knows(const FKRVPlayerRecord& Player, FName Research)
{
    return std::find(Player.Slice.Knowledge.begin(), Player.Slice.Knowledge.end(), Research) != Player.Slice.Knowledge.end();
}

// The range test comes before the shift, since shifting by a negative count or by 32 and more is
// undefined for a 32-bit integer.
bool HasBit(int32 Marks, int32 Bit) { return Bit >= 0 && Bit < 31 && (Marks & (1 << Bit)) != 0; }

// Ends an encounter without a capture and releases the animal. Creature may be null when its
// record is gone; the capture still expires.
void LoseEncounter(FKRVCaptureRecord& Capture, FKRVCreatureRecord* Creature)
{
    Capture.Expired = true;
    Capture.Concession.clear();
    Capture.Revision += 1;
    if (!Creature)
        return;
    FKRVCreatureSlice& S = Creature->Slice;
    S.ReservedFor.clear();
    S.FieldReserved = false;
    S.Encounter = FGuid();
    if (Creature->Health <= 0.f)
        S.Status = KRVNames::Dead;
    else
    {
        // An animal farther from home than the leash radius gets the returning status, a nearer
        // one is plainly wild again. Both are sent home.
        S.Status = FVector::Dist2D(Creature->Position, Creature->Home) > GetCreatureDefinition().LeashRadius ? WildReturning : KRVNames::Wild;
        Creature->Brain = WildIdle;
        Creature->Goal = Creature->Home;
    }
    S.Revision += 1;
}

// The last phase hands the creature over only with quota, harness and a closed, shut corral.
bool TryCompleteLastPhase(FKRVWorldRecord& World, FKRVCaptureRecord& Capture, FKRVCreatureRecord& Creature, double Now)
{
    // A refusal changes nothing, so AdvanceCaptures can simply try again on the next step until
    // the missing condition is met. Quota is checked again because the holder's other animals may
    // have changed since the encounter opened.
    if (!HasCaptureQuota(World, Capture.Concession, Creature.Id) || !Creature.Slice.Harness.IsValid() || !Capture.CorralClosed ||
        Capture.CorralGateOpen)
        return false;
    FKRVCreatureSlice& S = Creature.Slice;
    S.Owner = Capture.Concession;
    S.ReservedFor.clear();
    S.Status = Adapting;
    S.AdaptUntil = Now + AdaptSeconds;
    S.Order = FName("Wait");
    Creature.Goal = Creature.Position;
    // Care time is counted in whole microseconds from this moment: Now 12.5 becomes 12500000.
    // FieldReserved is not cleared here, so the animal goes on counting towards the new owner's
    // field limit.
    S.CareCursorMicros = static_cast<int64>(std::floor(Now * 1000000.0));
    S.Revision += 1;
    Capture.BaitPaid += Capture.BaitReserved;
    Capture.BaitReserved = 0;
    Capture.Complete = true;
    // Phase 3 lies outside the per-phase tables. Complete is set with it, which makes
    // AdvanceCaptures and PlaceCaptureMark turn the record away before they index anything.
    Capture.Phase = 3;
    Capture.Revision += 1;
    return true;
}
} // namespace

// The pointer refers to an element of World.Creatures and must not be kept across a change to that
// array.
FKRVCreatureRecord* FindCreatureRecord(FKRVWorldRecord& World, const FGuid& Id)
{
    for (FKRVCreatureRecord& Creature : World.Creatures)
        if (Creature.Id == Id)
            return &Creature;
    return nullptr;
}

// Serves both for actions close by and for the holder's presence from afar; only the radius
// differs. The null test must come first, and the access hook is asked last, once the cheaper
// tests have passed.
bool IsPlayerInReach(const FKRVWorldRecord& World, const FString& ProfileId, const FVector& Point,
                     const FKRVSliceActionContext& Context, double Radius)
{
    const FKRVPlayerRecord* Player = FindPlayerRecord(World, ProfileId);
    return Player && Player->Health > 0.f && Player->Slice.LifeState == KRVNames::Alive && Player->Slice.Level >= 3 &&
           Context.ConnectedProfiles.Contains(ProfileId) && FVector::Dist(Player->Position, Point) <= Radius &&
           AskHook(Context.PhysicalAccess, Player->Position, Point);
}

bool HasCaptureQuota(const FKRVWorldRecord& World, const FString& ProfileId, const FGuid& Creature)
{
    int32 Personal = 0, Field = 0, Capturing = 0;
    for (const FKRVCreatureRecord& C : World.Creatures)
    {
        // The animal in question is left out. At completion it is still reserved for the holder,
        // and counting it would make Capturing 1 and block the capture for good.
        if (C.Id == Creature)
            continue;
        const bool bReserved = EqualsIgnoreCase(C.Slice.ReservedFor, ProfileId);
        if (!bReserved && !EqualsIgnoreCase(C.Slice.Owner, ProfileId))
            continue;
        Personal += C.Slice.Status != KRVNames::Dead;
        // A dead animal no longer counts as personal, yet it still takes a field place while it is
        // reserved or its replacement time is running.
        Field += C.Slice.FieldReserved || C.Slice.ReplacementUntil > World.SimulationSeconds;
        Capturing += bReserved;
    }
    // The limits apply to the other animals: 11 living ones leave room for this one as the
    // twelfth, and 12 do not.
    return Personal < 12 && Field < 3 && Capturing == 0;
}

bool IsValidBaitMark(int32 Phase, int32 Mark) { return Mark >= 0 && Mark < (Phase == 0 ? 2 : 3); }

// Phase 0 puts its marks at (-300, -200) and (-300, 200), the two ends of the dam. Later phases
// use X of -100, 100 and 300, with Y at 0 in phase 1 and at 300 from phase 2 on. An invalid mark
// yields the anchor, so callers check IsValidBaitMark first.
FVector GetBaitMarkPosition(const FKRVCaptureRecord& Capture, int32 Mark)
{
    const FVector& A = Capture.Anchor;
    if (Mark < 0 || Mark > 2)
        return A;
    if (Capture.Phase == 0)
        return A + FVector(-300.0, Mark == 0 ? -200.0 : 200.0, 0.0);
    const double X = 200.0 * Mark - 100.0;
    return A + FVector(X, Capture.Phase == 1 ? 0.0 : 300.0, 0.0);
}

bool OpenCaptureEncounter(FKRVWorldRecord& World, const FString& ProfileId, const FGuid& CreatureId,
                          const FKRVSliceActionContext& Context, FString& OutMessage)
{
    const double Now = World.SimulationSeconds;
    FKRVPlayerRecord* Player = FindPlayerRecord(World, ProfileId);
    FKRVCreatureRecord* Creature = FindCreatureRecord(World, CreatureId);
    // The Capturing status is let through because an encounter whose holder was dropped leaves its
    // animal in that state, and the loop below may hand it over.
    if (!Player || !Creature || Creature->Health <= 0.f || !Creature->Slice.Owner.empty() ||
        !(Creature->Slice.Status == KRVNames::Wild || Creature->Slice.Status == Capturing))
        return Refuse(OutMessage, KRVCreatureText::NotAvailable);
    const double* Observed = Player->Slice.ObservationSeconds.Find(Species);
    // The negated comparison also refuses a NaN observation time, which a plain less-than test
    // would let pass.
    if (Player->Slice.Level < 3 || !Knows(*Player, Settle) || !Observed || !(*Observed >= 15.0))
        return Refuse(OutMessage, KRVCreatureText::NeedsStudy);
    if (!IsPlayerInReach(World, ProfileId, Creature->Position, Context, PlayerReach))
        return Refuse(OutMessage, FVector::Dist(Player->Position, Creature->Position) > PlayerReach ? KRVCreatureText::OutOfReach
                                                                                                      : KRVCreatureText::NeedsClearSight);
    if (!HasCaptureQuota(World, ProfileId, CreatureId))
        return Refuse(OutMessage, KRVCreatureText::Quota);
    if (!AskHook(Context.OutsideShelter, ProfileId, Creature->Position))
        return Refuse(OutMessage, KRVCreatureText::Shelter);

    for (FKRVCaptureRecord& Open : World.Captures)
    {
        if (Open.Creature != CreatureId || Open.Complete || Open.Expired)
            continue;
        if (!Open.Concession.empty())
            return Refuse(OutMessage, KRVCreatureText::ConcessionHeld);
        // A holderless encounter is taken over as it stands, without a kit.
        Open.Concession = ProfileId;
        // The new revision makes requests based on the earlier state stale, and AbsentSince at -1
        // restarts the absence count for the new holder.
        Open.Revision += 1;
        Open.AbsentSince = -1.0;
        Creature->Slice.ReservedFor = ProfileId;
        Creature->Slice.FieldReserved = true;
        Creature->Slice.Revision += 1;
        return true;
    }

    // No open encounter was found by now, so an animal still marked Capturing cannot start a new
    // one.
    if (Creature->Slice.Status != KRVNames::Wild || !Creature->Slice.Owner.empty())
        return Refuse(OutMessage, KRVCreatureText::AlreadyOwned);
    const FKRVBuildRecord* Home = nullptr;
    for (const FKRVBuildRecord& Build : World.Builds)
        if (EqualsIgnoreCase(Build.Owner, ProfileId) && Build.Definition == Habitat && Build.Stage == KRVNames::Complete)
        {
            Home = &Build;
            break;
        }
    if (!Home)
        return Refuse(OutMessage, KRVCreatureText::NeedsHabitat);
    FKRVCaptureRecord Probe;
    Probe.Anchor = Creature->Position;
    if (!AskHook(Context.DamPlacement, Probe))
        return Refuse(OutMessage, KRVCreatureText::DamBlocked);
    // The kit is taken from a copy of the player. The copy is written back only after the last
    // check, so a refusal at the capture limit costs nothing.
    FKRVPlayerRecord Paid = *Player;
    if (!ConsumeItems(Paid.Inventory, {{Kit, 1}}, Now))
        return Refuse(OutMessage, KRVCreatureText::NeedsKit);
    // Encounters are never removed: at validation's bound a new one would freeze the world.
    if (World.Captures.size() >= static_cast<size_t>(MaxCaptures))
        return Refuse(OutMessage, KRVCreatureText::NotAvailable);

    FKRVCaptureRecord Capture;
    Capture.Id = FGuid::NewGuid();
    Capture.Creature = CreatureId;
    Capture.Seed = Creature->Slice.Seed;
    Capture.Concession = ProfileId;
    Capture.StartedAt = Now;
    Capture.AdvanceCursor = Now;
    // An encounter opened at 500 accepts marks from 560 and is lost at 1700.
    Capture.Deadline = Now + EncounterSeconds;
    Capture.DeployUntil = Now + DeploySeconds;
    Capture.Anchor = Creature->Position;
    Capture.AnimalGoal = Creature->Position;
    Capture.KitPaid = true;
    Capture.BaitReserved = PhaseBait[0];

    FKRVCreatureSlice& S = Creature->Slice;
    S.ReservedFor = ProfileId;
    S.FieldReserved = true;
    S.Habitat = Home->Id;
    S.Encounter = Capture.Id;
    S.Status = Capturing;
    S.Revision += 1;

    Paid.Slice.Revision += 1;
    *Player = std::move(Paid);
    World.Captures.push_back(std::move(Capture));
    World.ConsumedUnits.FindOrAdd(Kit) += 1;
    return true;
}

// A true return means the world changed, even if the action was a mistake; OutMessage can then be
// filled as well. A false return leaves the world's encounter and creature as they were.
bool PlaceCaptureMark(FKRVWorldRecord& World, const FString& ProfileId, const FGuid& CaptureId, int32 Mark, int64 Revision,
                      const FKRVSliceActionContext& Context, FString& OutMessage)
{
    const double Now = World.SimulationSeconds;
    FKRVCaptureRecord* Capture = nullptr;
    for (FKRVCaptureRecord& Candidate : World.Captures)
        if (Candidate.Id == CaptureId)
        {
            Capture = &Candidate;
            break;
        }
    // The revision must match exactly. Repeating an accepted request therefore fails, because the
    // first one already raised the number.
    if (!Capture || Capture->Expired || Capture->Complete || Capture->Concession.empty() ||
        !EqualsIgnoreCase(Capture->Concession, ProfileId) || Capture->Revision != Revision || !(Now < Capture->Deadline))
        return Refuse(OutMessage, KRVCreatureText::InvalidConcession);
    FKRVCaptureRecord& C = *Capture;
    if (Now < C.DeployUntil)
        return Refuse(OutMessage, KRVCreatureText::Deploying);
    FKRVCreatureRecord* Creature = FindCreatureRecord(World, C.Creature);
    FKRVPlayerRecord* Player = FindPlayerRecord(World, ProfileId);
    if (!Player)
        return Refuse(OutMessage, KRVCreatureText::InvalidConcession);

    // The animal is called back into an open corral for one more ration.
    if (C.Phase == 2 && C.CorralClosed && C.CorralGateOpen && Mark == 0)
    {
        if (C.PendingMark >= 0 || Now - C.LastInteractionAt < IntervalSeconds ||
            !IsPlayerInReach(World, ProfileId, GetBaitMarkPosition(C, 0), Context, PlayerReach))
            return Refuse(OutMessage, KRVCreatureText::ReturnRefused);
        if (!ConsumeItems(Player->Inventory, {{Ration, 1}}, Now))
            return Refuse(OutMessage, KRVCreatureText::ReturnRation);
        Player->Slice.Revision += 1;
        World.ConsumedUnits.FindOrAdd(Ration) += 1;
        C.AnimalGoal = C.CorralCenter;
        C.PendingMark = 0;
        C.LastInteractionAt = Now;
        C.Revision += 1;
        return true;
    }

    if (Now < C.EscapeUntil)
    {
        if (Mark != -1 || !IsPlayerInReach(World, ProfileId, C.Anchor, Context, PlayerReach))
            return Refuse(OutMessage, KRVCreatureText::Escape);
        if (!Creature || !AskHook(Context.CorralClosure, C, *Creature))
            return Refuse(OutMessage, KRVCreatureText::EscapeClosure);
        // A corral that already stands keeps its centre; only the first closure is laid around the
        // animal's current position.
        if (!C.CorralClosed)
            C.CorralCenter = Creature->Position;
        C.CorralClosed = true;
        C.CorralGateOpen = false;
        C.PendingMark = -1;
        // AdvanceCaptures reads this when the escape time runs out: a secured encounter goes on,
        // an unsecured one is lost.
        C.EscapeSecured = true;
        C.Stress = std::max(C.Stress - SecuredStressRelief, 0.0);
        C.Revision += 1;
        return true;
    }

    if (!IsValidBaitMark(C.Phase, Mark) || !IsPlayerInReach(World, ProfileId, GetBaitMarkPosition(C, Mark), Context, PlayerReach))
    {
        OutMessage = KRVCreatureText::WrongMark;
        // Only a player near the anchor is charged for a wrong mark. From farther away the request
        // is refused without a change.
        if (!IsPlayerInReach(World, ProfileId, C.Anchor, Context, PlayerReach))
            return false;
        // Committed like any accepted request: the penalty is real.
        C.Stress = std::min(C.Stress + WrongActionStress, 100.0);
        C.Revision += 1;
        return true;
    }
    if (HasBit(C.Marks, Mark) || C.PendingMark >= 0 || Now - C.LastInteractionAt < IntervalSeconds)
        return Refuse(OutMessage, KRVCreatureText::MarkPending);
    if (!Creature || Creature->Health <= 0.f)
        return false;
    // Asks about the dam only when this mark would complete the pair: with Marks at 1, mark 1
    // gives 1 | 2 = 3. Its blocking box appears at that moment, so the space is checked
    // beforehand.
    if (C.Phase == 0 && ((C.Marks | (1 << Mark)) & 3) == 3 && !AskHook(Context.DamPlacement, C))
        return Refuse(OutMessage, KRVCreatureText::DamOccupied);
    if (C.Phase == 1)
    {
        const FVector Goal = GetBaitMarkPosition(C, Mark);
        // In phase 1 the mark is only a target. AdvanceCaptures sets the bit and counts the
        // contact once the animal gets there, which is why this branch returns early.
        C.PendingMark = Mark;
        C.AnimalGoal = Goal;
        Creature->Goal = Goal;
        C.Revision += 1;
        return true;
    }
    if (C.Phase == 2 && Mark == 1)
    {
        if (!AskHook(Context.CorralClosure, C, *Creature))
            return Refuse(OutMessage, KRVCreatureText::CorralBlocked);
        if (!C.CorralClosed)
            C.CorralCenter = Creature->Position;
        C.CorralClosed = true;
        C.CorralGateOpen = false;
    }
    if (C.Phase == 2 && Mark == 2)
    {
        auto Harness = std::find_if(Player->Inventory.begin(), Player->Inventory.end(), [](const FKRVStack& S) {
            return S.ItemId == HarnessItem && S.Count == 1 && S.Durability > 0.f;
        });
        if (Harness == Player->Inventory.end() || !Knows(*Player, SpeciesStudy))
            return Refuse(OutMessage, KRVCreatureText::NeedsHarness);
        const FKRVItemDefinition* Def = FindItemDefinition(HarnessItem);
        const double HarnessKg = Def ? static_cast<double>(Def->MassKg) : 0.0;
        // The load is tried on a copy, so a harness that is too heavy leaves both animal and
        // inventory untouched. The harness travels as cargo, and Slice.Harness holds its instance
        // id, which the last phase requires.
        FKRVCreatureRecord Harnessed = *Creature;
        Harnessed.Slice.Cargo.push_back(*Harness);
        // Also within the cargo capacity validation holds every creature to.
        if (static_cast<double>(GetCarriedMassKg(Creature->Slice.Cargo)) + HarnessKg > HarnessMassLimitKg ||
            !KRVMassLimits::CreatureLoadFits(Harnessed))
            return Refuse(OutMessage, KRVCreatureText::HarnessCapacity);
        Harnessed.Slice.Harness = Harness->InstanceId;
        *Creature = std::move(Harnessed);
        // Erasing invalidates the iterator, so the stack and its id must have been copied before
        // this.
        Player->Inventory.erase(Harness);
        Player->Slice.Revision += 1;
    }
    C.Marks |= 1 << Mark;
    C.Interactions += 1;
    C.LastInteractionAt = Now;
    C.Revision += 1;
    return true;
}

bool AdvanceCaptures(FKRVWorldRecord& World, double StepSeconds, const FKRVSliceActionContext& Context)
{
    // StepSeconds only decides whether to run at all. The credited time comes from each record's
    // own cursor.
    if (!std::isfinite(StepSeconds) || StepSeconds <= 0.0)
        return false;
    const double Now = World.SimulationSeconds;
    bool bChanged = false;
    for (FKRVCaptureRecord& C : World.Captures)
    {
        if (C.Complete || C.Expired)
            continue;
        // Comparing this copy with the final state catches changes to the record from the branches
        // below without each one setting bChanged.
        const FKRVCaptureRecord Before = C;
        const double Step = std::clamp(Now - C.AdvanceCursor, 0.0, LargestStep);
        C.AdvanceCursor = Now;
        FKRVCreatureRecord* Creature = FindCreatureRecord(World, C.Creature);
        if (!Creature || Creature->Health <= 0.f || Now >= C.Deadline)
        {
            LoseEncounter(C, Creature);
            bChanged = true;
            continue;
        }

        const bool bPresent = IsPlayerInReach(World, C.Concession, C.Anchor, Context, HolderReach);
        if (bPresent)
            C.AbsentSince = -1.0;
        else
        {
            if (C.AbsentSince < 0.0)
                C.AbsentSince = Now;
            // An absence that began at 100 frees the encounter at 160. The animal keeps its
            // Capturing status, so another player can take the encounter over until the deadline.
            // The test for an empty concession stops the revision from rising on each later step.
            if (Now - C.AbsentSince >= AbsenceSeconds && !C.Concession.empty())
            {
                C.Concession.clear();
                Creature->Slice.ReservedFor.clear();
                Creature->Slice.FieldReserved = false;
                C.Revision += 1;
            }
        }

        if (C.Phase == 2 && C.PendingMark == 0 && C.CorralGateOpen && Now - C.LastInteractionAt >= IntervalSeconds)
        {
            C.PendingMark = -1;
            C.Revision += 1;
        }
        const double StressBefore = C.Stress;
        // Escape is judged on stress before decay. PlaceCaptureMark caps stress at 100, so a full
        // step of decay first would leave 99.9375 and the threshold would never be met.
        // EscapeUntil above 0 prevents a second start.
        if (StressBefore >= EscapeStress && C.EscapeUntil <= 0.0)
        {
            C.Revision += 1;
            C.EscapeUntil = Now + EscapeSeconds;
            // A quarter of the progress is lost: 200 seconds become 150.
            C.ProgressSeconds *= EscapeProgressFactor;
            C.EscapeSecured = false;
            C.CorralGateOpen = true;
        }
        C.Stress = std::max(StressBefore - StressDecayPerSecond * Step, 0.0);

        if (C.EscapeUntil > 0.0)
        {
            // While the escape runs, the step ends here, so no contact or progress is counted.
            if (Now < C.EscapeUntil)
            {
                bChanged |= !(C == Before);
                continue;
            }
            if (!C.EscapeSecured)
            {
                LoseEncounter(C, Creature);
                bChanged = true;
                continue;
            }
            C.Revision += 1;
            C.EscapeUntil = 0.0;
            C.EscapeSecured = false;
        }

        if (bPresent && Now >= C.DeployUntil && C.Phase < 3)
        {
            if (C.Phase == 1 && C.PendingMark >= 0 && FVector::Dist2D(Creature->Position, C.AnimalGoal) <= ContactDistance)
            {
                C.Interactions += 1;
                // The bound keeps the shift within the positive bits of a 32-bit integer.
                C.Marks |= 1 << std::min(C.PendingMark, 30);
                C.LastInteractionAt = Now;
                C.PendingMark = -1;
                C.Revision += 1;
            }
            const int32 Phase = std::clamp(C.Phase, 0, 2);
            const bool bAllowed = C.Phase != 2 || (Now - C.LastHostileWorkAt >= IntervalSeconds && !(C.CorralClosed && C.CorralGateOpen));
            const bool bRoute = C.PendingMark < 0 || AskHook(Context.PhysicalAccess, Creature->Position, C.AnimalGoal);
            // Time counts only after a first contact or while a mark is pending. The last phase
            // also waits 20 seconds after hostile work and stops while a closed corral's gate is
            // open. A pending mark needs a clear route to the goal.
            if (bAllowed && bRoute && (C.Interactions > 0 || C.PendingMark >= 0))
                C.ProgressSeconds = std::min(PhaseSeconds[Phase], C.ProgressSeconds + Step);
            if (C.ProgressSeconds >= PhaseSeconds[Phase] && C.Interactions >= PhaseContacts[Phase])
            {
                if (C.Phase < 2)
                {
                    C.BaitPaid += C.BaitReserved;
                    C.Phase += 1;
                    C.BaitReserved = PhaseBait[C.Phase];
                    // A value far in the past lets the first mark of the new phase skip the 20
                    // second wait: even at Now 0 the difference is 100.
                    C.LastInteractionAt = -100.0;
                    C.ProgressSeconds = 0.0;
                    C.Interactions = 0;
                    C.Marks = 0;
                    C.PendingMark = -1;
                    C.Revision += 1;
                }
                else
                    TryCompleteLastPhase(World, C, *Creature, Now);
            }
        }
        bChanged |= !(C == Before);
    }
    return bChanged;
}
