// The world time step, the durable-change test of the slice tick and the check fixtures of the
// slice rules.
#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>

#include "Authority/KRVSliceRules.h"
#include "StructReflection.h"
#include "Records/KRVNames.h"

namespace
{
using KRVNames::Alive;
using KRVNames::Down;

// The most research time, in seconds, that a single step may credit.
constexpr double ResearchStepLimit = 0.25;
constexpr int32 RenewedNodeStock = 30;

// The order matters: timed stacks expire before a defeat can deal with the inventory, and the
// defeat is settled before the combat and research parts read the life state.
void AdvancePlayer(FKRVWorldRecord& World, const FString& ProfileId, double Now)
{
    // The revision rises only when a stack really expired, so an idle tick leaves it alone.
    if (FKRVPlayerRecord* Player = FindPlayerRecord(World, ProfileId); Player && ExpireTimedStacks(World, Player->Inventory))
        Player->Slice.Revision += 1;
    // A defeat may append a corpse; the record is looked up again afterwards.
    if (const FKRVPlayerRecord* Player = FindPlayerRecord(World, ProfileId);
        Player && Player->Slice.LifeState == Down && Now >= Player->Slice.DownUntil)
    {
        FString Discarded;
        DefeatPlayer(World, ProfileId, false, Discarded);
    }
    // The earlier pointer is not reused after DefeatPlayer, and a profile without a record ends
    // here.
    FKRVPlayerRecord* Player = FindPlayerRecord(World, ProfileId);
    if (!Player)
        return;
    FKRVPlayerSlice& S = Player->Slice;
    // The combat episode closes only once three times have passed. With CombatUntil 10, ReadyAt 12
    // and ControlEnd 11, it stays open at 11.5 and closes at 12.
    if (S.LifeState == Alive && Now >= S.CombatUntil && Now >= S.Fighter.ReadyAt && Now >= S.Fighter.ControlEnd)
    {
        S.DownSpent = false;
        S.CombatEpisode = FGuid();
    }
    if (S.Research.IsNone())
        return;
    // A clock that went backwards credits nothing and a long gap credits at most the limit. With
    // the cursor at 100 and Now at 103, 10 seconds remaining become 9.75.
    const double Step = std::clamp(Now - S.ResearchCursor, 0.0, ResearchStepLimit);
    // The cursor moves to Now even when the step was capped, so the time beyond the cap is dropped
    // and not credited on later ticks.
    S.ResearchCursor = Now;
    S.ResearchRemaining = std::max(S.ResearchRemaining - Step, 0.0);
    // The exact comparison works because std::max returns its 0.0 once the step reaches or passes
    // what is left.
    if (S.ResearchRemaining != 0.0)
        return;
    // Knowledge already held is not added twice, but the research still ends below.
    if (!ArrayContains(S.Knowledge, S.Research))
        S.Knowledge.push_back(S.Research);
    // Progress alone does not raise the revision; only completion does, along with the new
    // knowledge.
    S.Revision += 1;
    // Cleared after the push above, which still needs the name. An empty name is what makes later
    // ticks return before the research step.
    S.Research = FName();
    S.ResearchOperation = FGuid();
}
} // namespace

// Compares against the world's own clock and books what it removes in ExpiredUnits. The return
// value tells the caller whether to raise the revision of the stacks' holder, which this function
// does not know.
bool ExpireTimedStacks(FKRVWorldRecord& World, TArray<FKRVStack>& Stacks)
{
    const double Now = World.SimulationSeconds;
    const size_t Before = Stacks.size();
    // Walked from the last stack so that the ledger sees removals in that order.
    for (size_t I = Stacks.size(); I-- > 0;)
    {
        const FKRVStack& Stack = Stacks[I];
        // A time of zero or below means the stack does not expire. One whose time equals Now is
        // already expired.
        if (Stack.ExpiresAt > 0.0 && Stack.ExpiresAt <= Now)
        {
            // Must come before the erase, because Stack refers to the element being removed.
            World.ExpiredUnits.FindOrAdd(Stack.ItemId) += Stack.Count;
            Stacks.erase(Stacks.begin() + static_cast<std::ptrdiff_t>(I));
        }
    }
    return Stacks.size() != Before;
}

// Settles what is due at the current SimulationSeconds. This body does not move that clock
// forward, so the caller has to have set it. DeltaSeconds is only checked here and handed on to
// the capture and care steps.
void AdvanceSliceWorld(FKRVWorldRecord& World, double DeltaSeconds, const FKRVSliceActionContext& Context)
{
    // A zero, negative or non-finite step leaves the record untouched, including stacks that are
    // already due.
    if (!std::isfinite(DeltaSeconds) || DeltaSeconds <= 0.0)
        return;
    // Read once so that players, corpses and nodes are judged at the same moment.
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
    // This follows the player pass, so a corpse appended by a defeat in this tick is visited as
    // well.
    for (FKRVCorpseRecord& Corpse : World.Corpses)
    {
        // Timed stacks leave first, so the loop below books only the remaining ones and no unit is
        // counted twice. A corpse that loses a timed stack and expires in the same tick gains two
        // revisions.
        if (ExpireTimedStacks(World, Corpse.Contents))
            Corpse.Revision += 1;
        if (!Corpse.Expired && Now >= Corpse.ExpiresAt)
        {
            for (const FKRVStack& Stack : Corpse.Contents)
                World.ExpiredUnits.FindOrAdd(Stack.ItemId) += Stack.Count;
            // The contents are emptied once booked, and the Expired flag keeps this block from
            // running again for the same corpse.
            Corpse.Contents.clear();
            Corpse.Revision += 1;
            Corpse.Expired = true;
        }
    }
    // Keys are collected first because removing entries from the map while walking it would
    // disturb the walk. A due entry whose node is absent from Nodes is not collected and stays
    // scheduled.
    TArray<FName> Renewed;
    for (const auto& Entry : World.NodeRenewAt)
        if (Now >= Entry.Value)
            if (int32* Stock = World.Nodes.Find(Entry.Key))
            {
                *Stock = RenewedNodeStock;
                // The stock is set to the fixed amount, not raised by it, so a leftover of 5 also
                // becomes 30.
                Renewed.push_back(Entry.Key);
            }
    for (const FName& Node : Renewed)
        World.NodeRenewAt.Remove(Node);
    // These steps come after the expiry passes, so stacks removed above are no longer there for
    // them to use.
    AdvanceCaptures(World, DeltaSeconds, Context);
    AdvanceStationTasks(World);
    AdvanceCreatureCare(World, DeltaSeconds, Context);
}

// Order matters: the same stacks in another sequence compare as different. Numbers are compared
// exactly, without a tolerance.
bool AreStackListsEqual(const TArray<FKRVStack>& A, const TArray<FKRVStack>& B)
{
    // The sizes are compared first because this form of std::equal takes no end for B and would
    // read past a shorter list.
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](const FKRVStack& X, const FKRVStack& Y) {
               return X.InstanceId == Y.InstanceId && X.ItemId == Y.ItemId && X.Count == Y.Count && X.Durability == Y.Durability &&
                      X.ExpiresAt == Y.ExpiresAt && X.WaterLiters == Y.WaterLiters;
           });
}

namespace
{
using EDurable = EKRVDurableRule;

// What changes with time alone (timers, cursors, cooldowns, motion, care banks, ledgers), what
// the camp tick adopts without a commit (every build member but its contents, job count and
// water), and what captures and corpses settle through their Revision.
const TArray<FKRVDurableMemberRule> DurableRules = {
    {"SimulationSeconds", EDurable::TimeOnly},
    {"Nodes", EDurable::MissingIsZero},
    {"Players.Position", EDurable::TimeOnly},
    {"Players.Rotation", EDurable::TimeOnly},
    {"Players.CraftingRemaining", EDurable::TimeOnly},
    {"Players.GatherCooldown", EDurable::TimeOnly},
    {"Players.CraftCooldown", EDurable::TimeOnly},
    {"Players.EquipCooldown", EDurable::TimeOnly},
    {"Players.TransferCooldown", EDurable::TimeOnly},
    {"Players.Slice.Fighter.Stamina", EDurable::TimeOnly},
    {"Players.Slice.Fighter.AttackStart", EDurable::TimeOnly},
    {"Players.Slice.Fighter.WindupEnd", EDurable::TimeOnly},
    {"Players.Slice.Fighter.ActiveEnd", EDurable::TimeOnly},
    {"Players.Slice.Fighter.ReadyAt", EDurable::TimeOnly},
    {"Players.Slice.Fighter.LastExertion", EDurable::TimeOnly},
    {"Players.Slice.Fighter.ControlEnd", EDurable::TimeOnly},
    {"Players.Slice.Fighter.ImmuneUntil", EDurable::TimeOnly},
    {"Players.Slice.Fighter.Heavy", EDurable::TimeOnly},
    {"Players.Slice.Fighter.Cancelled", EDurable::TimeOnly},
    {"Players.Slice.Fighter.HitSpent", EDurable::TimeOnly},
    {"Players.Slice.Fighter.GuardRequested", EDurable::TimeOnly},
    {"Players.Slice.Fighter.Guarding", EDurable::TimeOnly},
    {"Players.Slice.Fighter.GuardBroken", EDurable::TimeOnly},
    {"Players.Slice.Fighter.ActionSequence", EDurable::TimeOnly},
    {"Players.Slice.Fighter.WeaponAim", EDurable::TimeOnly},
    {"Players.Slice.CombatEpisode", EDurable::TimeOnly},
    {"Players.Slice.CombatUntil", EDurable::TimeOnly},
    {"Players.Slice.DownUntil", EDurable::TimeOnly},
    {"Players.Slice.RespawnAt", EDurable::TimeOnly},
    {"Players.Slice.ReviveBlockedUntil", EDurable::TimeOnly},
    {"Players.Slice.DownSpent", EDurable::TimeOnly},
    {"Players.Slice.ResearchRemaining", EDurable::TimeOnly},
    {"Players.Slice.ResearchCursor", EDurable::TimeOnly},
    {"Players.Slice.ObservationSeconds", EDurable::TimeOnly},
    {"Players.Slice.ObservationCursor", EDurable::TimeOnly},
    {"Players.Slice.DodgeUntil", EDurable::TimeOnly},
    {"Players.Slice.Crouched", EDurable::TimeOnly},
    {"Players.Slice.DodgeFrom", EDurable::TimeOnly},
    {"Players.Slice.DodgeDirection", EDurable::TimeOnly},
    {"Players.Slice.Velocity", EDurable::TimeOnly},
    {"Players.Slice.Falling", EDurable::TimeOnly},
    {"Players.Slice.RefugeEntryBlockedUntil", EDurable::TimeOnly},
    {"Players.Slice.RestGraceUntil", EDurable::TimeOnly},
    {"Builds.Id", EDurable::TimeOnly},
    {"Builds.Owner", EDurable::TimeOnly},
    {"Builds.Definition", EDurable::TimeOnly},
    {"Builds.CellX", EDurable::TimeOnly},
    {"Builds.CellY", EDurable::TimeOnly},
    {"Builds.Rotation", EDurable::TimeOnly},
    {"Builds.OffsetX", EDurable::TimeOnly},
    {"Builds.OffsetY", EDurable::TimeOnly},
    {"Builds.Support", EDurable::TimeOnly},
    {"Builds.Stage", EDurable::TimeOnly},
    {"Builds.Paid", EDurable::TimeOnly},
    {"Builds.Remaining", EDurable::TimeOnly},
    {"Builds.Stalled", EDurable::TimeOnly},
    {"Builds.Health", EDurable::TimeOnly},
    {"Builds.DoorAlpha", EDurable::TimeOnly},
    {"Builds.DoorTargetOpen", EDurable::TimeOnly},
    {"Builds.Revision", EDurable::TimeOnly},
    {"Builds.FuelSeconds", EDurable::TimeOnly},
    {"Builds.Jobs", EDurable::CountOnly},
    {"BuildLocks", EDurable::TimeOnly},
    {"Creatures.Position", EDurable::TimeOnly},
    {"Creatures.Home", EDurable::TimeOnly},
    {"Creatures.Goal", EDurable::TimeOnly},
    {"Creatures.Velocity", EDurable::TimeOnly},
    {"Creatures.LastThreat", EDurable::TimeOnly},
    {"Creatures.Yaw", EDurable::TimeOnly},
    {"Creatures.Stamina", EDurable::TimeOnly},
    {"Creatures.Brain", EDurable::TimeOnly},
    {"Creatures.ThreatProfile", EDurable::TimeOnly},
    {"Creatures.LostTarget", EDurable::TimeOnly},
    {"Creatures.RestRemaining", EDurable::TimeOnly},
    {"Creatures.RecoveryDelay", EDurable::TimeOnly},
    {"Creatures.BrainRemaining", EDurable::TimeOnly},
    {"Creatures.SenseRemaining", EDurable::TimeOnly},
    {"Creatures.BlockedSeconds", EDurable::TimeOnly},
    {"Creatures.WanderIndex", EDurable::TimeOnly},
    {"Creatures.BlockedNotified", EDurable::TimeOnly},
    {"Creatures.AvoidanceRemaining", EDurable::TimeOnly},
    {"Creatures.AvoidanceYaw", EDurable::TimeOnly},
    {"Creatures.Slice.Owner", EDurable::IgnoreCase},
    {"Creatures.Slice.ReservedFor", EDurable::IgnoreCase},
    {"Creatures.Slice.AdaptUntil", EDurable::TimeOnly},
    {"Creatures.Slice.ReplacementUntil", EDurable::TimeOnly},
    {"Creatures.Slice.FoodBankMicro", EDurable::TimeOnly},
    {"Creatures.Slice.WaterBankMicro", EDurable::TimeOnly},
    {"Creatures.Slice.FoodRemainder", EDurable::TimeOnly},
    {"Creatures.Slice.WaterRemainder", EDurable::TimeOnly},
    {"Creatures.Slice.CareCursorMicros", EDurable::TimeOnly},
    {"Creatures.Slice.FoodBankExpiresAt", EDurable::TimeOnly},
    {"Creatures.Slice.CombatUntil", EDurable::TimeOnly},
    {"Creatures.Slice.RestDebtMicro", EDurable::TimeOnly},
    {"Creatures.Slice.MissingFoodSeconds", EDurable::TimeOnly},
    {"Creatures.Slice.ReactivationRemaining", EDurable::TimeOnly},
    {"Creatures.Slice.WorkAccumulatorKg", EDurable::TimeOnly},
    {"Creatures.Slice.PaidWorkFrom", EDurable::TimeOnly},
    {"Creatures.Slice.ActiveSeconds", EDurable::TimeOnly},
    {"Creatures.Slice.RestUntil", EDurable::TimeOnly},
    {"Captures.Id", EDurable::TimeOnly},
    {"Captures.Creature", EDurable::TimeOnly},
    {"Captures.Seed", EDurable::TimeOnly},
    {"Captures.Concession", EDurable::TimeOnly},
    {"Captures.Phase", EDurable::TimeOnly},
    {"Captures.ProgressSeconds", EDurable::TimeOnly},
    {"Captures.Interactions", EDurable::TimeOnly},
    {"Captures.Marks", EDurable::TimeOnly},
    {"Captures.Stress", EDurable::TimeOnly},
    {"Captures.EscapeUntil", EDurable::TimeOnly},
    {"Captures.StartedAt", EDurable::TimeOnly},
    {"Captures.Deadline", EDurable::TimeOnly},
    {"Captures.AbsentSince", EDurable::TimeOnly},
    {"Captures.LastInteractionAt", EDurable::TimeOnly},
    {"Captures.DeployUntil", EDurable::TimeOnly},
    {"Captures.LastHostileWorkAt", EDurable::TimeOnly},
    {"Captures.AdvanceCursor", EDurable::TimeOnly},
    {"Captures.PendingMark", EDurable::TimeOnly},
    {"Captures.EscapeSecured", EDurable::TimeOnly},
    {"Captures.CorralClosed", EDurable::TimeOnly},
    {"Captures.CorralGateOpen", EDurable::TimeOnly},
    {"Captures.PropsRemoved", EDurable::TimeOnly},
    {"Captures.CorralCenter", EDurable::TimeOnly},
    {"Captures.BaitPaid", EDurable::TimeOnly},
    {"Captures.BaitReserved", EDurable::TimeOnly},
    {"Captures.KitPaid", EDurable::TimeOnly},
    {"Captures.Complete", EDurable::TimeOnly},
    {"Captures.Expired", EDurable::TimeOnly},
    {"Captures.Anchor", EDurable::TimeOnly},
    {"Captures.AnimalGoal", EDurable::TimeOnly},
    {"Corpses.Id", EDurable::TimeOnly},
    {"Corpses.Life", EDurable::TimeOnly},
    {"Corpses.Owner", EDurable::TimeOnly},
    {"Corpses.Position", EDurable::TimeOnly},
    {"Corpses.ExpiresAt", EDurable::TimeOnly},
    {"Corpses.Expired", EDurable::TimeOnly},
    {"Corpses.Creature", EDurable::TimeOnly},
    {"NodeRenewAt", EDurable::TimeOnly},
    {"NodeHarvestCursor", EDurable::TimeOnly},
    {"ConsumedUnits", EDurable::TimeOnly},
    {"ExpiredUnits", EDurable::TimeOnly},
    {"CareDebitsMicro", EDurable::TimeOnly},
    {"CareWasteMicro", EDurable::TimeOnly},
    {"CreatureSpawnSerial", EDurable::TimeOnly},
    {"NextWildSpawnAt", EDurable::TimeOnly},
};

// The rule of each member of each record type, resolved once from the paths above. A record type
// met at two paths must get the same rules at both.
enum class ESlot : uint8
{
    // Must stay first with the value 0: a member without a rule gets it, and a rule is turned into
    // a slot by adding 1. The remaining names therefore have to follow the order of
    // EKRVDurableRule.
    Durable,
    TimeOnly,
    CountOnly,
    IgnoreCase,
    MissingIsZero,
};

// One table per record type, indexed by member position and shared by the resolving pass that
// fills it and the comparison that reads it.
template <typename T>
std::array<ESlot, KRVReflection::MemberCount<T>>& SlotsOf()
{
    static std::array<ESlot, KRVReflection::MemberCount<T>> Slots{};
    return Slots;
}

// Tells a first visit to a record type from a later one, so that a later visit can be checked
// against the slots already stored.
template <typename T>
bool& SlotsResolved()
{
    static bool bResolved = false;
    return bResolved;
}

// Declared ahead because ResolveNested and ResolveSlots call each other.
template <typename T>
void ResolveSlots(const FString& Prefix, TArray<bool>& Used);

// Arrays and maps add nothing to the path, so Players.Position names a member of the map's value
// type. A type that is neither a record nor a container ends the descent.
template <typename M>
void ResolveNested(const FString& Path, TArray<bool>& Used)
{
    if constexpr (KRVReflection::IsDescribed<M>)
        ResolveSlots<M>(Path, Used);
    else if constexpr (KRVReflection::IsArray<M>)
        ResolveNested<typename KRVReflection::TArrayTraits<M>::Element>(Path, Used);
    else if constexpr (KRVReflection::IsMap<M>)
        ResolveNested<typename KRVReflection::TMapTraits<M>::Value>(Path, Used);
}

template <typename T>
void ResolveSlots(const FString& Prefix, TArray<bool>& Used)
{
    // Read before the flag is set on the next line; otherwise the first visit would be checked
    // against slots that are still zero.
    const bool bFirst = !SlotsResolved<T>();
    SlotsResolved<T>() = true;
    KRVReflection::ForEachMemberType<T>([&](size_t I, const auto* Null) {
        using FMember = std::remove_cv_t<std::remove_pointer_t<decltype(Null)>>;
        // Members of the world record have bare names such as Nodes; deeper ones are joined with
        // dots, as in Creatures.Slice.Owner.
        const FString Path = Prefix.empty() ? KRVReflection::MemberNames<T>()[I] : Prefix + "." + KRVReflection::MemberNames<T>()[I];
        // A member without a rule counts as durable, so a newly added one is compared until the
        // table says otherwise.
        ESlot Slot = ESlot::Durable;
        for (size_t R = 0; R < DurableRules.size(); ++R)
            if (Path == DurableRules[R].Path)
            {
                // The added 1 skips Durable, which has no counterpart in the rule table: rule
                // value 0 becomes slot 1.
                Slot = ESlot(uint8(DurableRules[R].Rule) + 1);
                Used[R] = true;
            }
        // Slots are stored per type, not per path, so two paths with different rules could not
        // both be honoured.
        checkf(bFirst || SlotsOf<T>()[I] == Slot, "durable-change rules differ for %s", Path.c_str());
        SlotsOf<T>()[I] = Slot;
        // Nothing below a time-only member is visited. A rule for a path beneath one would stay
        // unmarked and trip the check in ResolveDurableRules.
        if (Slot != ESlot::TimeOnly)
            ResolveNested<FMember>(Path, Used);
        return true;
    });
}

void ResolveDurableRules()
{
    // A function-local static runs its initializer once, so later comparisons skip the string
    // matching.
    static const bool bResolved = [] {
        TArray<bool> Used(DurableRules.size(), false);
        ResolveSlots<FKRVWorldRecord>(FString(), Used);
        // Catches a misspelled path or a renamed member, which would otherwise silently fall back
        // to durable.
        for (size_t R = 0; R < DurableRules.size(); ++R)
            checkf(Used[R], "durable-change rule names no member: %s", DurableRules[R].Path);
        return true;
    }();
    (void)bResolved;
}

// Declared ahead because RecordDiffers and Differs call each other.
template <typename T>
bool Differs(const T& A, const T& B, ESlot Slot);

// Needs ResolveDurableRules to have run: unresolved slots are zero, which would make every member
// durable. The callback answers true while a pair agrees, so the negated result means that a
// difference was found.
template <typename T>
bool RecordDiffers(const T& A, const T& B)
{
    const auto& Slots = SlotsOf<T>();
    return !KRVReflection::ForEachMemberPair(A, B, [&](size_t I, const auto& X, const auto& Y) { return !Differs(X, Y, Slots[I]); });
}

template <typename T>
bool Differs(const T& A, const T& B, ESlot Slot)
{
    // Comes before the type is looked at, so a time-only record or container is not compared at
    // all.
    if (Slot == ESlot::TimeOnly)
        return false;
    // A nested record is judged by the slots of its own members, not by the slot passed in.
    if constexpr (KRVReflection::IsDescribed<T>)
        return RecordDiffers(A, B);
    else if constexpr (KRVReflection::IsArray<T>)
    {
        if (A.size() != B.size())
            return true;
        // Placed after the size test: two jobs against three is a change, while two against two is
        // none, whatever the jobs hold.
        if (Slot == ESlot::CountOnly)
            return false;
        // Elements are paired by position, so a reordered list can count as changed. Durable is
        // passed down, but elements that are records still apply their own member rules.
        for (size_t I = 0; I < A.size(); ++I)
            if (Differs(A[I], B[I], ESlot::Durable))
                return true;
        return false;
    }
    else if constexpr (KRVReflection::IsMap<T>)
    {
        // Matched by key (profile ids and names ignore case); a key of A missing from B is a
        // change, or counts as the default value where absent keys read as zero.
        if (A.Num() != B.Num())
            return true;
        using FValue = typename KRVReflection::TMapTraits<T>::Value;
        for (const auto& Entry : A)
        {
            // The container's rule covers only the missing key. A value present on both sides is
            // compared as durable, so a node stock going from 30 to 29 is a change.
            const FValue* Other = B.Find(Entry.Key);
            if (Other ? Differs(Entry.Value, *Other, ESlot::Durable)
                      : Slot != ESlot::MissingIsZero || Differs(Entry.Value, FValue(), ESlot::Durable))
                return true;
        }
        return false;
    }
    else if constexpr (std::is_same_v<T, FString>)
        return Slot == ESlot::IgnoreCase ? !EqualsIgnoreCase(A, B) : A != B;
    else
        return !(A == B);
}
} // namespace

const TArray<FKRVDurableMemberRule>& GetDurableChangeRules() { return DurableRules; }

// A player who has merely moved gives false, since Players.Position is time-only. A changed
// inventory gives true, since Players.Inventory has no rule and is therefore durable.
bool HasDurableWorldChange(const FKRVWorldRecord& Live, const FKRVWorldRecord& Next)
{
    // Has to come before the comparison, which reads the slot tables this call fills.
    ResolveDurableRules();
    return RecordDiffers(Live, Next);
}

// Access, shelter and dam questions are answered with yes, so a check exercises the rules without
// a scene. CreatureAtHome and CorralClosure are not bound here and keep what a fresh context
// holds.
FKRVSliceActionContext& MakeCheckActionContext(FKRVSliceActionContext& Context, const FString& FirstProfile, const FString& SecondProfile)
{
    // Starts from a fresh context so that profiles, node positions or hooks from an earlier check
    // do not carry over.
    Context = FKRVSliceActionContext();
    Context.ConnectedProfiles.Add(FirstProfile);
    Context.ConnectedProfiles.Add(SecondProfile);
    Context.PhysicalAccess = [](const FVector&, const FVector&) { return true; };
    Context.OutsideShelter = [](const FString&, const FVector&) { return true; };
    Context.DamPlacement = [](const FKRVCaptureRecord&) { return true; };
    return Context;
}

// World.WorldId has to be set before this call, because it is passed on together with the profile
// id for the first life id. Adding a profile that already exists replaces its record with a
// default one.
void AddDefaultCheckPlayer(FKRVWorldRecord& World, const FString& ProfileId)
{
    FKRVPlayerRecord& Player = World.Players.Add(ProfileId, FKRVPlayerRecord());
    EnsureFirstLifeId(Player, World.WorldId, ProfileId);
}
