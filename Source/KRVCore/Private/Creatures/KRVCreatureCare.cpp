// Owned creatures: the care payments in micro-units, the "ORDER" request, and the per-step upkeep,
// troughs, work lease, harvest, forced returns, rest, hibernation, recovery and adaptation.
#include <algorithm>
#include <cmath>
#include <limits>

#include "Authority/KRVSliceRules.h"
#include "Camp/KRVCamp.h"
#include "Creatures/KRVCreature.h"
#include "Creatures/KRVCreatureRules.h"
#include "Records/KRVNames.h"

namespace
{
const FName Ready("Ready"), Adapting("Adapting"), Hibernating("Hibernating"), Recovering("Recovering");
const FName Follow("Follow"), Wait("Wait"), Gather("Gather"), Return("Return");
const FName Ration("I_RATION_PLANT"), Water("I_WATER"), HarnessItem("I_HARNESS_MAD-1");
const FName FoodTrough("S_TROUGH"), WaterTrough("S_WATER_TROUGH");

constexpr int64 MicrosPerUnit = 1000000;
// Rates are in units per day and time is in microseconds, so rate times time divided by 86400
// gives micro-units directly.
constexpr int64 SecondsPerDay = 86400;
// One day in microseconds. Capping an interval here keeps the int64 products small: the highest
// rate, 80, gives about 6.9e12.
constexpr int64 LongestIntervalMicros = 86400000000;
constexpr int64 UpkeepFood = 10, UpkeepWater = 20, WorkFood = 40, WorkWater = 80;
// Ten units, which is exactly what UpkeepFood adds over one unpaid day.
constexpr int64 RestDebtCap = 10000000;
constexpr int64 WakeExtraFood = 10000000, WakeWater = 20000000;
constexpr double ReadyRestSeconds = 1800.0;
constexpr double RecoverySeconds = 1800.0;
constexpr double WorkBeforeRest = 7200.0;
constexpr double RelaySeconds = 300.0;
constexpr double HibernateAfter = 86400.0;
constexpr double ReturnHealthShare = 0.2;
constexpr double GatherStaminaShare = 0.1;
constexpr double NodeReach = 250.0;
constexpr double StaminaPerWorkSecond = 2.5;
constexpr double GatherRecoveryDelay = 2.0;
constexpr int32 WoodStack = 100;
constexpr double NodeRenewSeconds = 3600.0;
constexpr double TroughReach = 500.0;
constexpr double HomeArrival = 60.0;

bool Refuse(FString& OutMessage, const char* Sentence)
{
    OutMessage = Sentence;
    return false;
}

bool IsKnownOrder(FName Order, FName& OutCanonical)
{
    for (const FName& Known : {Follow, Wait, Gather, Return})
        if (Order == Known)
        {
            OutCanonical = Known;
            return true;
        }
    return false;
}

// The harness must still lie in the cargo as the very instance the creature is bound to. The
// validity test keeps an unset harness id from matching a stack whose id is also unset.
bool HasUsableHarness(const FKRVCreatureSlice& S)
{
    return std::any_of(S.Cargo.begin(), S.Cargo.end(), [&](const FKRVStack& Stack) {
        return S.Harness.IsValid() && Stack.InstanceId == S.Harness && Stack.ItemId == HarnessItem && Stack.Durability > 0.f;
    });
}

// A wood node the world knows with stock, and its actor's position.
bool FindWoodNode(const FKRVWorldRecord& World, const FKRVSliceActionContext& Context, FName Node, FVector& OutPosition)
{
    const FVector* Position = Context.NodePositions.Find(Node);
    const int32* Stock = World.Nodes.Find(Node);
    if (!Position || !Stock || *Stock <= 0)
        return false;
    OutPosition = *Position;
    return true;
}

bool EndsWithWood(FName Node) { return !Node.IsNone() && EndsWithIgnoreCase(Node.ToString(), "I_WOOD"); }

// Can be called on every step: once the creature is returning without a node, nothing changes and
// the revision stays put. The field slot stays reserved until AdvanceCreatureCare sees the
// creature arrive.
void SendHome(FKRVCreatureSlice& S)
{
    if (S.Order == Return && S.WorkNode.IsNone())
        return;
    S.Order = Return;
    S.WorkNode = FName();
    S.Revision += 1;
}

// Tests the given mass, not a fixed kilogram. The carried mass includes the food and water banks,
// so a full water bank leaves less room for wood.
bool FitsOneMoreKg(const FKRVCreatureRecord& Creature, double Kg)
{
    return GetCreatureCarriedMass(Creature) + Kg <= GetCreatureCargoCapacity(Creature);
}

// The complete troughs of the world in build order (one care step's list: care changes no stage).
struct FTroughList
{
    bool bBuilt = false;
    TArray<int32> Builds;
    // Scans the builds on the first request only, so a step with no creature at home never pays
    // for it. Indices are kept instead of pointers, and they hold only while World.Builds is
    // neither reordered nor shrunk.
    const TArray<int32>& Get(const FKRVWorldRecord& World)
    {
        if (!bBuilt)
        {
            bBuilt = true;
            for (int32 I = 0; I < static_cast<int32>(World.Builds.size()); ++I)
            {
                const FKRVBuildRecord& Build = World.Builds[I];
                const FKRVBuildDefinition* Def = Build.Stage == KRVNames::Complete ? FindBuildDefinition(Build.Definition) : nullptr;
                if (Def && (Def->StationId == FoodTrough || Def->StationId == WaterTrough))
                    Builds.push_back(I);
            }
        }
        return Builds;
    }
};

// Troughs of the owner near the creature at home: one ration when the food runs out, one litre when
// the water does. Only through a clear line to the trough's centre.
void UseTroughs(FKRVWorldRecord& World, const TArray<int32>& Troughs, FKRVCreatureRecord& Creature, const FKRVSliceActionContext& Context,
                double Now)
{
    FKRVCreatureSlice& S = Creature.Slice;
    for (const int32 Index : Troughs)
    {
        FKRVBuildRecord& Build = World.Builds[Index];
        const FKRVBuildDefinition* Def = FindBuildDefinition(Build.Definition);
        if (!Def || !EqualsIgnoreCase(Build.Owner, S.Owner))
            continue;
        const FVector Centre = GetPieceCenter(Build);
        if (FVector::Dist(Centre, Creature.Position) > TroughReach || !AskHook(Context.PhysicalAccess, Creature.Position, Centre))
            continue;
        if (Def->StationId == FoodTrough)
        {
            // Food is fetched only when less than one unit is banked and no fresh ration is
            // carried, so a creature doesn't hoard. The 0.2 kg matches the mass
            // GetCreatureCarriedMass gives one banked unit.
            if (S.FoodBankMicro >= MicrosPerUnit || CountItems(S.Cargo, Ration, Now) > 0 || !FitsOneMoreKg(Creature, 0.2))
                continue;
            auto Fresh = std::find_if(Build.Contents.begin(), Build.Contents.end(), [&](const FKRVStack& Stack) {
                return Stack.ItemId == Ration && Stack.Count > 0 && (Stack.ExpiresAt == 0.0 || Stack.ExpiresAt > Now);
            });
            if (Fresh == Build.Contents.end() ||
                !MoveStack(Build.Contents, S.Cargo, Fresh->InstanceId, 1, GetCreatureCargoCapacity(Creature), Now, EKRVMassTolerance::Cargo))
                continue;
        }
        else
        {
            if (S.WaterBankMicro >= MicrosPerUnit || Build.WaterLiters < 1.0 || !FitsOneMoreKg(Creature, 1.0))
                continue;
            // Water goes straight into the bank because PayCreatureCare can draw water from
            // nowhere else. A ration is moved into the cargo instead and is opened later by a
            // payment.
            Build.WaterLiters -= 1.0;
            S.WaterBankMicro += MicrosPerUnit;
            World.ConsumedUnits.FindOrAdd(Water) += 1;
        }
        Build.Revision += 1;
        S.Revision += 1;
    }
}

// Harvest at the node: stamina for the paid active time, wood into the cargo while it fits.
void Harvest(FKRVWorldRecord& World, FKRVCreatureRecord& Creature, FName Node, double Active, double Now)
{
    const double Cost = Active * StaminaPerWorkSecond;
    // Too little stamina for the whole active time means no harvest at all, not a partial one. The
    // small tolerance absorbs float rounding: one second costs 2.5, so a stored 2.4999995 still
    // passes.
    if (static_cast<double>(Creature.Stamina) + 1e-6 < Cost)
        return;
    FKRVCreatureSlice& S = Creature.Slice;
    Creature.Stamina = static_cast<float>(std::max(static_cast<double>(Creature.Stamina) - Cost, 0.0));
    Creature.RecoveryDelay = GatherRecoveryDelay;
    // The primary rate is per minute: a rate of 30 over one active second adds 0.5 kg. Only whole
    // kilograms become wood below; the fraction waits for later steps, as does any amount that
    // finds the cargo full.
    S.WorkAccumulatorKg += GetCreaturePrimaryRate(Creature) * Active / 60.0;
    int32* Stock = World.Nodes.Find(Node);
    while (Stock && S.WorkAccumulatorKg >= 1.0 && *Stock > 0 && FitsOneMoreKg(Creature, 1.0))
    {
        auto Open = std::find_if(S.Cargo.begin(), S.Cargo.end(),
                                 [](const FKRVStack& Stack) { return Stack.ItemId == KRVNames::Wood && Stack.Count < WoodStack; });
        if (Open != S.Cargo.end())
            Open->Count += 1;
        else
        {
            FKRVStack Wood;
            Wood.InstanceId = FGuid::NewGuid();
            Wood.ItemId = KRVNames::Wood;
            Wood.Count = 1;
            S.Cargo.push_back(Wood);
        }
        *Stock -= 1;
        World.NodeHarvestCursor.FindOrAdd(Node) += 1;
        S.WorkAccumulatorKg -= 1.0;
        S.Revision += 1;
        // Renewal is timed from the moment the last unit is taken, one hour ahead.
        if (*Stock == 0)
            World.NodeRenewAt.FindOrAdd(Node) = Now + NodeRenewSeconds;
    }
}
} // namespace

// Pays food and water together or not at all. Everything is worked out on a copy of the slice that
// replaces the original only after the last check, so a refusal leaves cargo, banks and remainders
// as they were. A FoodOwedOverride of zero or more replaces the food computed from the rate; a
// negative value means no override.
bool PayCreatureCare(FKRVWorldRecord& World, FKRVCreatureRecord& Creature, int64 ElapsedMicros, int64 FoodPerDay,
                     int64 WaterPerDay, int64 FoodOwedOverride)
{
    const double Now = World.SimulationSeconds;
    if (ElapsedMicros < 0 || ElapsedMicros > LongestIntervalMicros || FoodPerDay < 0 || WaterPerDay < 0)
        return false;
    FKRVCreatureSlice S = Creature.Slice;
    if (S.FoodBankMicro == 0)
        S.FoodBankExpiresAt = 0.0;
    // The remainder carries what integer division drops, so many short steps cost the same as one
    // long one. At 10 per day, one second gives 10000000 / 86400 = 115 micro-units and leaves
    // 64000 for the next payment.
    const int64 FoodTotal = FoodPerDay * ElapsedMicros + S.FoodRemainder;
    const int64 WaterTotal = WaterPerDay * ElapsedMicros + S.WaterRemainder;
    const int64 FoodOwed = FoodOwedOverride >= 0 ? FoodOwedOverride : FoodTotal / SecondsPerDay;
    const int64 WaterOwed = WaterTotal / SecondsPerDay;
    // An expired bank blocks the payment even when fresh rations are carried. AdvanceCreatureCare
    // therefore writes off expired food before it pays anything.
    if (S.FoodBankMicro >= 1 && S.FoodBankExpiresAt <= Now)
        return false;
    const int64 Short = std::max<int64>(FoodOwed - S.FoodBankMicro, 0);
    // Rounds up to whole rations: with 115 owed and an empty bank one ration is opened and 999885
    // stays banked. If the bank covers the debt, Short is zero and no ration is touched.
    const int64 Needed = (Short + MicrosPerUnit - 1) / MicrosPerUnit;
    if (static_cast<int64>(CountItems(S.Cargo, Ration, Now)) < Needed || S.WaterBankMicro < WaterOwed)
        return false;
    if (Needed > 0)
    {
        // The bank has a single expiry time, so it takes the earliest one among the fresh rations,
        // whichever stack is actually consumed. Mixing with food already banked can only bring
        // that time forward.
        double Earliest = std::numeric_limits<double>::max();
        for (const FKRVStack& Stack : S.Cargo)
            if (Stack.ItemId == Ration && Stack.ExpiresAt > Now)
                Earliest = std::min(Earliest, Stack.ExpiresAt);
        if (!ConsumeItems(S.Cargo, {{Ration, static_cast<int32>(Needed)}}, Now))
            return false;
        S.FoodBankMicro += Needed * MicrosPerUnit;
        S.FoodBankExpiresAt = S.FoodBankExpiresAt > 0.0 ? std::min(Earliest, S.FoodBankExpiresAt) : Earliest;
    }
    S.FoodBankMicro -= FoodOwed;
    S.WaterBankMicro -= WaterOwed;
    // An override settles a fixed amount that did not come from the rate, so the fraction saved
    // for the rate must survive it.
    if (FoodOwedOverride < 0)
        S.FoodRemainder = FoodTotal % SecondsPerDay;
    S.WaterRemainder = WaterTotal % SecondsPerDay;
    // The assignment keeps the slice object in place, so references that callers hold to
    // Creature.Slice see the new values. The debits follow it so that only completed payments are
    // counted.
    Creature.Slice = std::move(S);
    World.CareDebitsMicro.FindOrAdd(Ration) += FoodOwed;
    World.CareDebitsMicro.FindOrAdd(Water) += WaterOwed;
    return true;
}

// Every refusal that costs nothing comes before the payment, and nothing after the payment can
// fail. A refused order therefore never uses up food or water.
bool OrderCreature(FKRVWorldRecord& World, const FString& ProfileId, const FGuid& CreatureId, FName Order, FName Node,
                   const FKRVSliceActionContext& Context, FString& OutMessage)
{
    const double Now = World.SimulationSeconds;
    FKRVCreatureRecord* Creature = FindCreatureRecord(World, CreatureId);
    if (!Creature || Creature->Slice.Owner.empty() || !EqualsIgnoreCase(Creature->Slice.Owner, ProfileId) ||
        Creature->Slice.Status != Ready || !IsOwnerInCommandRange(World, *Creature, Context))
        return Refuse(OutMessage, KRVCreatureText::OrderRefused);
    FName Canonical;
    if (!IsKnownOrder(Order, Canonical))
        return Refuse(OutMessage, KRVCreatureText::OrderUnknown);
    FKRVCreatureSlice& S = Creature->Slice;
    if (!HasUsableHarness(S))
        return Refuse(OutMessage, KRVCreatureText::OrderHarness);
    // A creature that already holds a field slot skips the squad limit, so it can be given new
    // orders while the squad is full.
    if (!S.FieldReserved)
    {
        int32 InField = 0;
        // A creature that recently came home or died still fills a place until its
        // ReplacementUntil. With two others in the field and a third back for 100 of its 300 relay
        // seconds, the count is 3 and a fourth is refused.
        for (const FKRVCreatureRecord& Other : World.Creatures)
            if (Other.Id != CreatureId &&
                (EqualsIgnoreCase(Other.Slice.Owner, ProfileId) || EqualsIgnoreCase(Other.Slice.ReservedFor, ProfileId)) &&
                (Other.Slice.FieldReserved || Now < Other.Slice.ReplacementUntil))
                ++InField;
        if (InField >= 3 || Now < S.ReplacementUntil)
            return Refuse(OutMessage, KRVCreatureText::OrderSquad);
    }
    if (Canonical == Gather)
    {
        FVector NodePosition;
        if (!EndsWithWood(Node) || !FindWoodNode(World, Context, Node, NodePosition))
            return Refuse(OutMessage, KRVCreatureText::OrderNode);
        // Stamina must be strictly above a tenth of the maximum: with a maximum of 100, exactly 10
        // is refused. The same test in AdvanceCreatureCare would send such a creature straight
        // home.
        if (!(static_cast<double>(Creature->Stamina) > GatherStaminaShare * GetCreatureMaxStamina(*Creature)) || !FitsOneMoreKg(*Creature, 1.0))
            return Refuse(OutMessage, KRVCreatureText::OrderCapacity);
    }
    if (Canonical == Gather || Canonical == Follow)
    {
        // Rest blocks only the two orders that count as work; "Wait" and "Return" are still
        // accepted.
        if (Now < S.RestUntil)
            return Refuse(OutMessage, KRVCreatureText::OrderRest);
        // A repeat inside the paid second costs nothing.
        if (Now >= S.PaidWorkUntil)
        {
            if (!PayCreatureCare(World, *Creature, MicrosPerUnit, WorkFood, WorkWater, -1))
                return Refuse(OutMessage, KRVCreatureText::OrderUnpaid);
            S.PaidWorkFrom = Now;
            S.PaidWorkUntil = Now + 1.0;
        }
    }
    // Any accepted order takes a field slot, "Wait" and "Return" included. The slot is freed on
    // arrival home under "Return" or by death.
    S.FieldReserved = true;
    S.Order = Canonical;
    S.WorkNode = Canonical == Gather ? Node : FName();
    S.Revision += 1;
    return true;
}

// For each creature, expired food goes first, then troughs refill, arrival home is settled and
// forced returns are decided; only then does the status choose what is paid. The order matters:
// payments need an unexpired bank and should see fresh supplies, and work must not be charged to a
// creature just sent home. StepSeconds only gates the call; the charged time comes from each
// creature's cursor.
void AdvanceCreatureCare(FKRVWorldRecord& World, double StepSeconds, const FKRVSliceActionContext& Context)
{
    if (!std::isfinite(StepSeconds) || StepSeconds <= 0.0)
        return;
    const double Now = World.SimulationSeconds;
    const int64 NowMicros = static_cast<int64>(std::floor(Now * 1000000.0));
    FTroughList Troughs;
    for (FKRVCreatureRecord& Creature : World.Creatures)
    {
        FKRVCreatureSlice& S = Creature.Slice;
        if (S.Status == KRVNames::Dead)
        {
            if (Now >= S.ReplacementUntil)
                S.FieldReserved = false;
            continue;
        }
        // The cursor still moves while nobody owns the creature, so a later owner isn't charged
        // for that time.
        if (S.Owner.empty())
        {
            S.CareCursorMicros = NowMicros;
            continue;
        }
        // A clock that went backwards charges nothing, and a gap longer than a day is charged as
        // one day with the rest dropped.
        const int64 ElapsedMicros = std::clamp<int64>(NowMicros - S.CareCursorMicros, 0, LongestIntervalMicros);
        S.CareCursorMicros = NowMicros;
        const double Elapsed = static_cast<double>(ElapsedMicros) * 1e-6;

        if (S.FoodBankMicro > 0 && Now >= S.FoodBankExpiresAt)
        {
            World.CareWasteMicro.FindOrAdd(Ration) += S.FoodBankMicro;
            S.FoodBankMicro = 0;
            S.FoodBankExpiresAt = 0.0;
        }
        const bool bAtHome = AskHook(Context.CreatureAtHome, Creature);
        if (bAtHome)
            UseTroughs(World, Troughs.Get(World), Creature, Context, Now);

        // Coming within 60 units of the owner's complete habitat frees the field slot but starts
        // the 300-second relay, during which OrderCreature still counts the creature. Height is
        // ignored because the distance is taken in the plane.
        if (S.Order == Return && S.FieldReserved)
            for (const FKRVBuildRecord& Build : World.Builds)
                if (Build.Id == S.Habitat)
                {
                    if (EqualsIgnoreCase(Build.Owner, S.Owner) && Build.Stage == KRVNames::Complete &&
                        FVector::Dist2D(GetBuildCellOrigin(Build), Creature.Position) <= HomeArrival)
                    {
                        S.FieldReserved = false;
                        S.ReplacementUntil = Now + RelaySeconds;
                        S.Order = Wait;
                        S.WorkNode = FName();
                        S.Revision += 1;
                    }
                    break;
                }

        const bool bInRange = IsOwnerInCommandRange(World, Creature, Context);
        if (S.Status == Ready && (!bInRange || static_cast<double>(Creature.Health) <= ReturnHealthShare * GetCreatureMaxHealth(Creature)))
            SendHome(S);

        // Only fed time counts towards adaptation: a step of 0.5 s that can't be paid moves the
        // end 0.5 s further away.
        if (S.Status == Adapting)
        {
            if (!PayCreatureCare(World, Creature, ElapsedMicros, UpkeepFood, UpkeepWater, -1))
                S.AdaptUntil += Elapsed;
            else if (Now >= S.AdaptUntil)
            {
                S.Status = Ready;
                S.Order = Wait;
                S.Revision += 1;
            }
            continue;
        }
        if (S.Status == Hibernating)
        {
            // Waking needs food for the whole debt plus ten units left over. With a debt of
            // 4000000 that is 14 units in cargo and bank together, of which 4 are taken. The 20
            // units of water must be present, but this zero-time payment doesn't charge them.
            const int64 RationsMicro = static_cast<int64>(CountItems(S.Cargo, Ration, Now)) * MicrosPerUnit + S.FoodBankMicro;
            if (bInRange && bAtHome && Now >= S.CombatUntil && RationsMicro >= S.RestDebtMicro + WakeExtraFood &&
                S.WaterBankMicro >= WakeWater && PayCreatureCare(World, Creature, 0, 0, 0, S.RestDebtMicro))
            {
                S.RestDebtMicro = 0;
                S.Status = Recovering;
                S.ReactivationRemaining = RecoverySeconds;
                S.Revision += 1;
            }
            continue;
        }

        const bool bWorking = S.Status == Ready && (S.Order == Follow || S.Order == Gather) && bInRange;
        // Work is paid one second ahead, and renewal starts up to 0.1 s early so that the lease
        // has no gap between steps. A creature that can't pay goes home at once.
        if (bWorking && Now + 0.1 >= S.PaidWorkUntil)
        {
            if (!PayCreatureCare(World, Creature, MicrosPerUnit, WorkFood, WorkWater, -1))
            {
                SendHome(S);
                continue;
            }
            // After a gap a new lease starts now; otherwise the old start stays and the lease just
            // grows. Renewing at 9.95 a lease that ends at 10.0 moves its end to 11.0, so the
            // early renewal loses no paid time.
            if (S.PaidWorkUntil < Now)
                S.PaidWorkFrom = Now;
            S.PaidWorkUntil = std::max(S.PaidWorkUntil, Now) + 1.0;
        }
        // The part of this step that lies inside the paid lease. For a step from 9.5 to 10.0 and a
        // lease from 9.8 to 10.8 it is 0.2 s, and only that much is harvested and counted as work.
        const double Active = std::max(std::min(S.PaidWorkUntil, Now) - std::max(Now - Elapsed, S.PaidWorkFrom), 0.0);
        if (bWorking)
            S.ActiveSeconds += Active;

        if (S.Status == Ready && S.ActiveSeconds >= WorkBeforeRest)
        {
            S.ActiveSeconds = 0.0;
            S.RestUntil = Now + ReadyRestSeconds;
            SendHome(S);
            continue;
        }
        if (S.Status == Ready && S.Order == Gather)
        {
            FVector NodePosition;
            if (!bInRange || !(static_cast<double>(Creature.Stamina) > GatherStaminaShare * GetCreatureMaxStamina(Creature)) ||
                !FitsOneMoreKg(Creature, 1.0) || !FindWoodNode(World, Context, S.WorkNode, NodePosition))
                SendHome(S);
            else if (FVector::Dist(NodePosition, Creature.Position) > NodeReach ||
                     !AskHook(Context.PhysicalAccess, Creature.Position, NodePosition))
                Creature.Goal = NodePosition;
            else
            {
                Creature.Goal = Creature.Position;
                Harvest(World, Creature, S.WorkNode, Active, Now);
            }
        }

        bool bUpkeepPaid = false;
        if (bWorking)
            S.MissingFoodSeconds = 0.0;
        else
        {
            // Time already paid at the work rate is taken off, so it isn't charged twice: a step
            // of 500000 with 0.2 s active pays upkeep for 300000.
            const int64 LeaseMicros = static_cast<int64>(std::floor(Active * 1000000.0 + 0.5));
            bUpkeepPaid = PayCreatureCare(World, Creature, std::max<int64>(ElapsedMicros - LeaseMicros, 0), UpkeepFood, UpkeepWater, -1);
            if (bUpkeepPaid)
                S.MissingFoodSeconds = 0.0;
            else if (bAtHome)
            {
                S.RestDebtMicro = std::min(S.RestDebtMicro + ElapsedMicros * UpkeepFood / SecondsPerDay, RestDebtCap);
                S.MissingFoodSeconds += Elapsed;
                if (S.MissingFoodSeconds >= HibernateAfter)
                {
                    S.Status = Hibernating;
                    S.Order = Wait;
                    S.Revision += 1;
                }
            }
        }
        // The countdown stands still during unpaid steps, so the 1800 seconds are fed time, not
        // clock time.
        if (S.Status == Recovering && (bUpkeepPaid || bWorking))
        {
            S.ReactivationRemaining = std::max(S.ReactivationRemaining - Elapsed, 0.0);
            if (S.ReactivationRemaining <= 0.0)
            {
                S.Status = Ready;
                S.Revision += 1;
            }
        }
    }
}
