// The slice action rules on a world copy: dispatch of the seventeen actions and the rules the
// handler owns (creature transfers, water, corral, loot access, revive).
#include <algorithm>
#include <cmath>

#include "Authority/KRVAuthority.h"
#include "Records/KRVMassLimits.h"
#include "Authority/KRVSliceRules.h"
#include "Records/KRVNames.h"

namespace
{
// Applies one slice request to a world record that the caller hands in by reference.
// ApplySliceAction finds the player, turns the action name into an enum value and passes control
// to a helper here or to a rule declared elsewhere. The helpers check ownership, revision and
// reach, then edit the record in place. Some load checks run after the edit, so a refusal can
// leave the record half changed: the caller must work on a copy and commit it only on success.
const FName WaterItem("I_WATER");
const FName RationItem("I_RATION_PLANT");
const FName WaterTroughStation("S_WATER_TROUGH");
const FName SmallChest("B_CHEST_SMALL");
using KRVNames::Complete;
using KRVNames::Dead;

// Reach is 300 cm, squared so that it compares with DistSquared without a square root.
constexpr double ReachSquared = 300.0 * 300.0;
// Food and water banks hold whole millionths, so one ration or one litre is 1000000 and sums stay
// exact.
constexpr int64 MicroPerUnit = 1000000;
// Thirty rations, counting both those banked and those still in cargo.
constexpr int64 RationBankLimitMicro = 30000000;
constexpr int64 WaterBankLimitMicro = 60000000;
// A fill leaves room for its litre under the player limit.
constexpr double FillWaterLimitKg = 79.0001;

// None stands for an unknown name and is refused before dispatch.
enum class EAction : uint8
{
    Research,
    StationCraft,
    Capture,
    CaptureMark,
    Order,
    Feed,
    Water,
    TakeCargo,
    Deposit,
    FillWater,
    PourWater,
    Surrender,
    Respawn,
    Loot,
    Revive,
    CorralGate,
    RemoveCorral,
    None,
};

struct FActionName
{
    FName Name;
    EAction Action;
};
// Each action needs a row here; a name without one parses as None and is refused.
const FActionName ActionNames[] = {
    {FName("RESEARCH"), EAction::Research},     {FName("STATION_CRAFT"), EAction::StationCraft},
    {FName("CAPTURE"), EAction::Capture},       {FName("CAPTURE_MARK"), EAction::CaptureMark},
    {FName("ORDER"), EAction::Order},           {FName("FEED"), EAction::Feed},
    {FName("WATER"), EAction::Water},           {FName("TAKE_CARGO"), EAction::TakeCargo},
    {FName("DEPOSIT"), EAction::Deposit},       {FName("FILL_WATER"), EAction::FillWater},
    {FName("POUR_WATER"), EAction::PourWater},  {FName("SURRENDER"), EAction::Surrender},
    {FName("RESPAWN"), EAction::Respawn},       {FName("LOOT"), EAction::Loot},
    {FName("REVIVE"), EAction::Revive},         {FName("CORRAL_GATE"), EAction::CorralGate},
    {FName("REMOVE_CORRAL"), EAction::RemoveCorral},
};

EAction ParseAction(FName Name)
{
    for (const FActionName& Entry : ActionNames)
        if (Entry.Name == Name)
            return Entry.Action;
    return EAction::None;
}

double DistSquared(const FVector& A, const FVector& B)
{
    const FVector D = A - B;
    return D.X * D.X + D.Y * D.Y + D.Z * D.Z;
}

// The pointer leads into the array itself, so it goes stale once the array grows or loses an
// element. Null means no record has the id.
template <typename T>
T* FindById(TArray<T>& Records, const FGuid& Id)
{
    auto It = std::find_if(Records.begin(), Records.end(), [&](const T& R) { return R.Id == Id; });
    return It == Records.end() ? nullptr : &*It;
}

EKRVSliceOutcome Outcome(bool bSuccess) { return bSuccess ? EKRVSliceOutcome::Success : EKRVSliceOutcome::Refused; }

// Attaches a specific sentence to the refusal. When a rule leaves the message empty, the handler
// shows its generic sentence instead.
EKRVSliceOutcome Refuse(FString& OutMessage, const char* Sentence)
{
    OutMessage = Sentence;
    return EKRVSliceOutcome::Refused;
}

// Moves one litre from the aimed water node into a container, taking one unit of node stock. The
// node comes from the pawn view and not from the request, so the client cannot name a node it is
// not aiming at.
bool FillWater(FKRVWorldRecord& World, FKRVPlayerRecord& Player, const FKRVSliceRequest& Request, const FKRVSlicePawnView& Pawn)
{
    FName NodeId, ItemId;
    FVector NodeLocation;
    const bool bNode = Pawn.GatherTarget && Pawn.GatherTarget(NodeId, ItemId, NodeLocation);
    // The first stack with room wins; an invalid Request.Item accepts any suitable container.
    auto Container = std::find_if(Player.Inventory.begin(), Player.Inventory.end(),
                                  [&](const FKRVStack& Stack) { return HasRoomForOneLitre(Request.Item, Stack); });
    int32* Stock = bNode ? World.Nodes.Find(NodeId) : nullptr;
    const double Carried = static_cast<double>(GetCarriedMassKg(Player.Inventory)) + static_cast<double>(GetPendingCraftMassKg(Player));
    // The limits are written as negated comparisons so that a NaN cooldown or mass refuses too.
    // The order matters: Stock is tested for null before it is read.
    if (!bNode || !(ItemId == WaterItem) || !Stock || *Stock <= 0 || Container == Player.Inventory.end() ||
        !(Player.GatherCooldown <= 0.0) || !(Carried <= FillWaterLimitKg) || SegmentCrossesRefuge(Player.Position, NodeLocation))
        return false;
    // The litre goes in first because the load check must weigh the player with it. If that check
    // fails, the added litre remains in the record and the caller has to drop it.
    Container->WaterLiters += 1.0;
    if (!KRVMassLimits::PlayerLoadFits(Player))
        return false;
    *Stock -= 1;
    World.NodeHarvestCursor.FindOrAdd(NodeId) += 1;
    // Only the fill that takes the last unit schedules renewal, 3600 simulation seconds ahead.
    if (*Stock == 0)
        World.NodeRenewAt.Add(NodeId, World.SimulationSeconds + 3600.0);
    Player.GatherCooldown = 5.0;
    Player.Slice.NaturalXp += 2;
    // Level is recomputed from total experience: a fill that lifts 78 to 80 gives level 2, and 200
    // gives level 3.
    Player.Slice.Level = Player.Slice.NaturalXp >= 200 ? 3 : Player.Slice.NaturalXp >= 80 ? 2 : 1;
    return true;
}

// Moves one litre from a carried container to the player's own finished trough. Nothing changes
// until each check has passed, so a refusal leaves the record as it was.
bool PourWater(FKRVWorldRecord& World, const FString& ProfileId, FKRVPlayerRecord& Player, const FKRVSliceRequest& Request,
               const FKRVSlicePawnView& Pawn)
{
    FKRVBuildRecord* Trough = FindById(World.Builds, Request.Target);
    // Someone else's trough or an unfinished one is treated as not found.
    if (Trough && (!EqualsIgnoreCase(Trough->Owner, ProfileId) || !(Trough->Stage == Complete)))
        Trough = nullptr;
    FKRVStack* Container = FindFilledContainer(Player.Inventory, Request.Item);
    if (!Trough || !Container || Trough->Revision != Request.Revision)
        return false;
    const FKRVBuildDefinition* Def = FindBuildDefinition(Trough->Definition);
    // With at most 199 litres before the pour, the trough ends at 200 or less.
    if (!Def || !(Def->StationId == WaterTroughStation) || !(Trough->WaterLiters <= 199.0) || !Pawn.CanReachBuild ||
        !Pawn.CanReachBuild(*Trough))
        return false;
    Container->WaterLiters -= 1.0;
    Trough->WaterLiters += 1.0;
    Trough->Revision += 1;
    return true;
}

// Handles the four transfers between a player, an owned living creature and a chest. They share
// one access gate with its own outcome, which lets the handler show a different sentence for it.
// The switch sets bDone, and only a completed transfer raises the creature's revision.
EKRVSliceOutcome CreatureTransfer(EAction Action, FKRVWorldRecord& World, const FString& ProfileId, FKRVPlayerRecord& Player,
                                  const FKRVSliceRequest& Request, const FKRVSliceActionContext& Context,
                                  const FKRVSlicePawnView& Pawn, FString& OutMessage)
{
    const double Now = World.SimulationSeconds;
    FKRVCreatureRecord* Creature = FindById(World.Creatures, Request.Target);
    // The request must carry the creature's current revision, so one based on an older state is
    // refused, as is a repeat after a success.
    if (!Creature || !EqualsIgnoreCase(Creature->Slice.Owner, ProfileId) || Creature->Slice.Status == Dead ||
        Creature->Slice.Revision != Request.Revision || !(DistSquared(Player.Position, Creature->Position) <= ReachSquared) ||
        !AskHook(Context.PhysicalAccess, Player.Position, Creature->Position))
        return EKRVSliceOutcome::CreatureAccessRefused;
    FKRVCreatureSlice& Slice = Creature->Slice;
    const double Capacity = GetCreatureCargoCapacity(*Creature);
    bool bDone = false;
    switch (Action)
    {
    case EAction::Feed:
    {
        // An expiry of zero or less means the ration does not expire.
        const bool bRation = std::any_of(Player.Inventory.begin(), Player.Inventory.end(), [&](const FKRVStack& S) {
            return S.InstanceId == Request.Item && S.ItemId == RationItem && (S.ExpiresAt <= 0.0 || S.ExpiresAt > Now);
        });
        const int64 Held = CountItems(Slice.Cargo, RationItem, Now);
        // Rations already in cargo count towards the bank limit. With 20000000 banked and 4 held,
        // a request for 6 reaches exactly 30000000 and passes, while 7 is refused. The cast to 64
        // bits keeps the product from overflowing.
        if (!bRation || (static_cast<int64>(Request.Count) + Held) * MicroPerUnit + Slice.FoodBankMicro > RationBankLimitMicro ||
            GetCreatureCarriedMass(*Creature) + Request.Count * 0.2 > Capacity + 0.001)
            return EKRVSliceOutcome::Refused;
        // MoveStack weighs only the cargo stacks, so the banked mass comes off the limit first:
        // 0.2 kg per ration and 1 kg per litre. A capacity of 40 with 10 rations and 5 litres
        // banked leaves 40 - 2 - 5 = 33 kg. The rations go to cargo; the food bank is not raised
        // here.
        const double Limit = Capacity - static_cast<double>(Slice.FoodBankMicro) * 2e-7 - static_cast<double>(Slice.WaterBankMicro) * 1e-6;
        bDone = MoveStack(Player.Inventory, Slice.Cargo, Request.Item, Request.Count, Limit, Now, EKRVMassTolerance::Cargo) &&
                KRVMassLimits::CreatureLoadFits(*Creature);
        break;
    }
    case EAction::Water:
    {
        FKRVStack* Container = FindFilledContainer(Player.Inventory, Request.Item);
        // The bank may end at exactly 60 litres. The mass check adds 1 kg for the new litre, with
        // the 0.001 kg cargo tolerance.
        if (!Container || Slice.WaterBankMicro + MicroPerUnit > WaterBankLimitMicro ||
            GetCreatureCarriedMass(*Creature) + 1.0 > Capacity + 0.001)
            return EKRVSliceOutcome::Refused;
        Container->WaterLiters -= 1.0;
        Slice.WaterBankMicro += MicroPerUnit;
        // The litre leaves item form when it enters the bank, so it is counted as consumed.
        World.ConsumedUnits.FindOrAdd(WaterItem) += 1;
        bDone = KRVMassLimits::CreatureLoadFits(*Creature);
        break;
    }
    case EAction::TakeCargo:
        // The worn harness cannot be taken out as cargo. The output of a craft in progress is
        // reserved from the player's limit, so finishing it still fits. The load check comes last
        // because it weighs the inventory after the move.
        bDone = Request.Item != Slice.Harness &&
                MoveStack(Slice.Cargo, Player.Inventory, Request.Item, Request.Count,
                          KRVMassLimits::PlayerLimitKg - static_cast<double>(GetPendingCraftMassKg(Player)), Now,
                          EKRVMassTolerance::Inventory) &&
                KRVMassLimits::PlayerLoadFits(Player);
        break;
    case EAction::Deposit:
    {
        // The request's target is the creature, so the chest is the build the player is looking
        // at.
        const FGuid ChestId = Pawn.FocusedBuild ? Pawn.FocusedBuild() : FGuid();
        FKRVBuildRecord* Chest = ChestId.IsValid() ? FindById(World.Builds, ChestId) : nullptr;
        const FKRVBuildDefinition* Def = Chest ? FindBuildDefinition(Chest->Definition) : nullptr;
        const FVector Centre = Chest ? GetPieceCenter(*Chest) : FVector();
        // Two distances count here: the creature must be within 300 cm of the chest centre with
        // physical access to it, and the player must be able to reach the chest. The null tests
        // come first, so the placeholder centre is not used.
        if (!Chest || !Def || !(Chest->Definition == SmallChest) || !EqualsIgnoreCase(Chest->Owner, ProfileId) ||
            !(Chest->Stage == Complete) || !(DistSquared(Centre, Creature->Position) <= ReachSquared) || !Pawn.CanReachBuild ||
            !Pawn.CanReachBuild(*Chest) || !AskHook(Context.PhysicalAccess, Creature->Position, Centre))
            return Refuse(OutMessage, KRVSliceText::Deposit);
        bDone = MoveStack(Slice.Cargo, Chest->Contents, Request.Item, Request.Count, Def->StorageKg, Now, EKRVMassTolerance::Storage) &&
                KRVMassLimits::ChestLoadFits(*Chest);
        // The chest changed as well, so its own revision rises beside the creature's.
        if (bDone)
            Chest->Revision += 1;
        break;
    }
    default:
        break;
    }
    if (!bDone)
        return EKRVSliceOutcome::Refused;
    Slice.Revision += 1;
    return EKRVSliceOutcome::Success;
}

// Decides only whether the player can get at the corpse; LootCorpse makes the transfer and
// receives the revision to check.
bool LootAccess(FKRVWorldRecord& World, const FKRVPlayerRecord& Player, const FKRVSliceRequest& Request,
                const FKRVSliceActionContext& Context)
{
    const FKRVCorpseRecord* Corpse = FindById(World.Corpses, Request.Target);
    if (!Corpse)
        return false;
    // The access probe aims below the stored position, by 20 cm for a creature and 60 cm for
    // others: a height of 100 becomes 80 or 40. The refuge test uses the position unchanged.
    const FVector Aim = Corpse->Position - FVector(0.0, 0.0, Corpse->Creature ? 20.0 : 60.0);
    return AskHook(Context.PhysicalAccess, Player.Position, Aim) && !SegmentCrossesRefuge(Player.Position, Corpse->Position);
}

// Toggles the gate of a closed corral or removes its props. The current gate state picks the
// direction, so the matching revision is what stops a repeated request from undoing the first.
bool Corral(EAction Action, FKRVWorldRecord& World, const FString& ProfileId, const FKRVPlayerRecord& Player,
            const FKRVSliceRequest& Request, const FKRVSliceActionContext& Context)
{
    auto It = std::find_if(World.Captures.begin(), World.Captures.end(), [&](const FKRVCaptureRecord& C) {
        return C.Id == Request.Target && !C.Expired && !C.PropsRemoved && C.Revision == Request.Revision;
    });
    if (It == World.Captures.end() || !It->CorralClosed)
        return false;
    FKRVCaptureRecord& Capture = *It;
    // The gate lies 150 cm along X from the centre. Reach is measured to this point, access to one
    // 80 cm higher.
    const FVector Gate = Capture.CorralCenter + FVector(150.0, 0.0, 0.0);
    if (!(DistSquared(Player.Position, Gate) <= ReachSquared) ||
        !AskHook(Context.PhysicalAccess, Player.Position, Gate + FVector(0.0, 0.0, 80.0)))
        return false;
    const FKRVCreatureRecord* Creature = FindById(World.Creatures, Capture.Creature);
    if (Action == EAction::RemoveCorral)
    {
        // Removal needs a completed capture and ownership of its creature. Once PropsRemoved is
        // set, the search above no longer finds this capture, so later corral requests are
        // refused.
        if (!Creature || !EqualsIgnoreCase(Creature->Slice.Owner, ProfileId) || !Capture.Complete)
            return false;
        Capture.PropsRemoved = true;
    }
    else if (Capture.CorralGateOpen)
    {
        // Closing needs the creature's record and the closure hook's consent; opening needs
        // neither.
        if (!Creature || !AskHook(Context.CorralClosure, Capture, *Creature))
            return false;
        Capture.CorralGateOpen = false;
        if (Capture.Phase == 2)
            Capture.PendingMark = -1;
    }
    else
    {
        Capture.CorralGateOpen = true;
        Capture.LastHostileWorkAt = World.SimulationSeconds;
        // Opening is not limited to the concession holder, but anyone else adds 15 stress, capped
        // at 100, so 90 becomes 100 and not 105.
        if (!EqualsIgnoreCase(Capture.Concession, ProfileId))
            Capture.Stress = std::min(Capture.Stress + 15.0, 100.0);
    }
    Capture.Revision += 1;
    return true;
}
} // namespace

bool IsSliceActionName(FName Action) { return ParseAction(Action) != EAction::None; }

float GetPendingCraftMassKg(const FKRVPlayerRecord& Player) { return GetPendingCraftMassKg(Player.CraftingItem); }

// Mass of everything one craft will yield: 4 items of 0.5 kg give 2 kg. No craft or an unknown
// item weighs nothing.
float GetPendingCraftMassKg(FName ItemId)
{
    const FKRVItemDefinition* Def = ItemId.IsNone() ? nullptr : FindItemDefinition(ItemId);
    return Def ? static_cast<float>(Def->OutputCount) * Def->MassKg : 0.f;
}

bool HasRoomForOneLitre(const FGuid& Item, const FKRVStack& Stack)
{
    // A stack holding water must stay a single unit within its capacity to remain a valid stack.
    const FKRVItemDefinition* Def = FindItemDefinition(Stack.ItemId);
    // A full litre must fit: a 2 litre container holding 1 passes, one holding 1.5 does not.
    return Def && Def->FluidCapacityL > 0.0 && (!Item.IsValid() || Item == Stack.InstanceId) && Stack.Count == 1 &&
           Stack.WaterLiters + 1.0 <= Def->FluidCapacityL;
}

// Here the id must match exactly, unlike in HasRoomForOneLitre, and a container with less than a
// whole litre does not count. Callers subtract 1.0 from the result, which therefore stays at zero
// or above.
FKRVStack* FindFilledContainer(TArray<FKRVStack>& Stacks, const FGuid& Item)
{
    auto It = std::find_if(Stacks.begin(), Stacks.end(),
                           [&](const FKRVStack& S) { return S.InstanceId == Item && S.Count == 1 && S.WaterLiters >= 1.0; });
    return It == Stacks.end() ? nullptr : &*It;
}

// True when the straight line between the points meets the refuge box, which blocks filling and
// looting across its edge.
bool SegmentCrossesRefuge(const FVector& A, const FVector& B)
{
    const FVector D = B - A;
    // The slab test's stand-in for the reciprocal of a zero direction component.
    auto Reciprocal = [](double V) { return V != 0.0 ? 1.0 / V : 3.4e38; };
    return FMath::LineBoxIntersection(GetRefugeBounds(), A, B, D, FVector(Reciprocal(D.X), Reciprocal(D.Y), Reciprocal(D.Z)));
}

// Moves all or part of a stack between two lists. Every check precedes the first change, so false
// leaves both lists untouched. The moved part becomes a new entry and is not merged with a similar
// stack, hence the limit of 1000 entries. Pointers into either list may be stale after a success.
bool MoveStack(TArray<FKRVStack>& Source, TArray<FKRVStack>& Destination, const FGuid& InstanceId, int32 Count, double MassLimitKg,
               double Now, EKRVMassTolerance Tolerance)
{
    auto It = std::find_if(Source.begin(), Source.end(), [&](const FKRVStack& S) { return S.InstanceId == InstanceId; });
    if (It == Source.end() || Count <= 0 || Count > It->Count || Destination.size() >= 1000)
        return false;
    const FKRVItemDefinition* Def = FindItemDefinition(It->ItemId);
    if (!Def || !IsValidStack(*It, Now))
        return false;
    const bool bWhole = Count == It->Count;
    // Water belongs to the stack as a whole, so a stack holding some cannot be split.
    if (It->WaterLiters > 0.0 && !bWhole)
        return false;
    // Validation allows a cargo 0.001 kg over its capacity, an inventory or a chest only 0.0001 kg.
    const double ToleranceKg = Tolerance == EKRVMassTolerance::Cargo ? 0.001 : 0.0001;
    // A litre weighs 1 kg, so the water is added directly to the item mass.
    const double Added = static_cast<double>(static_cast<float>(Count) * Def->MassKg) + It->WaterLiters;
    if (Added + static_cast<double>(GetCarriedMassKg(Destination)) > MassLimitKg + ToleranceKg)
        return false;
    // Copied before the source shrinks, because erasing the entry invalidates the iterator.
    FKRVStack Moved = *It;
    Moved.Count = Count;
    // A split leaves the old id on the remainder, so the moved part needs a new one to keep ids
    // distinct; a whole stack keeps its id.
    if (!bWhole)
        Moved.InstanceId = FGuid::NewGuid();
    It->Count -= Count;
    if (It->Count == 0)
        Source.erase(It);
    Destination.push_back(Moved);
    return true;
}

// Success means only that the record passed in was changed; raising the player's revision, storing
// the sequence and committing are left to the caller. Rules taking ProfileId look up the player
// themselves and may move the map's storage, so Player should not be used after them.
EKRVSliceOutcome ApplySliceAction(FKRVWorldRecord& World, const FString& ProfileId, const FKRVSliceRequest& Request,
                                  const FKRVSliceActionContext& Context, const FKRVSlicePawnView& Pawn, FString& OutMessage)
{
    FKRVPlayerRecord* Player = FindPlayerRecord(World, ProfileId);
    const EAction Action = ParseAction(Request.Action);
    if (!Player || Action == EAction::None)
        return EKRVSliceOutcome::Refused;
    switch (Action)
    {
    case EAction::Research:
        return Outcome(StartResearch(World, ProfileId, Request.Definition, Request.Target, Context, OutMessage));
    case EAction::StationCraft:
        return Outcome(StartStationCraft(World, ProfileId, Request.Definition, Request.Target, Context, OutMessage));
    case EAction::Capture:
        return Outcome(OpenCaptureEncounter(World, ProfileId, Request.Target, Context, OutMessage));
    case EAction::CaptureMark:
        return Outcome(PlaceCaptureMark(World, ProfileId, Request.Target, Request.Count, Request.Revision, Context, OutMessage));
    case EAction::Order:
    {
        FName NodeId, ItemId;
        FVector Location;
        // An order without an aimed node is still valid; the id is cleared so that no partly
        // filled value is passed on.
        if (!Pawn.GatherTarget || !Pawn.GatherTarget(NodeId, ItemId, Location))
            NodeId = FName();
        return Outcome(OrderCreature(World, ProfileId, Request.Target, Request.Definition, NodeId, Context, OutMessage));
    }
    case EAction::Feed:
    case EAction::Water:
    case EAction::TakeCargo:
    case EAction::Deposit:
        return CreatureTransfer(Action, World, ProfileId, *Player, Request, Context, Pawn, OutMessage);
    case EAction::FillWater:
        // Every failed fill gets the same water sentence, whereas a failed pour leaves the message
        // empty and gets the generic one.
        return FillWater(World, *Player, Request, Pawn) ? EKRVSliceOutcome::Success : Refuse(OutMessage, KRVSliceText::Water);
    case EAction::PourWater:
        return Outcome(PourWater(World, ProfileId, *Player, Request, Pawn));
    case EAction::Surrender:
        return Outcome(DefeatPlayer(World, ProfileId, true, OutMessage));
    case EAction::Respawn:
        return Outcome(RespawnPlayer(World, ProfileId, OutMessage));
    case EAction::Loot:
        // Access is tested first, so LootCorpse does not run, or set a message, for a corpse out
        // of reach.
        return Outcome(LootAccess(World, *Player, Request, Context) &&
                       LootCorpse(World, ProfileId, Request.Target, Request.Revision, Request.Item, Request.Count, Request.Sequence,
                                  OutMessage));
    case EAction::Revive:
        // Revive is a known action, so it spends its sequence number, but the answer is always a
        // refusal with its own sentence.
        return Refuse(OutMessage, KRVSliceText::Revive);
    case EAction::CorralGate:
    case EAction::RemoveCorral:
        return Outcome(Corral(Action, World, ProfileId, *Player, Request, Context));
    case EAction::None:
        break;
    }
    return EKRVSliceOutcome::Refused;
}
