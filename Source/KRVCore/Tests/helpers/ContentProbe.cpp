// Loads one kind of content from the project given with -ProjectDir= and prints what it read, one line
// per entry, so loader tests can see results and Fatal refusals of a process-wide catalog.
#include <latch>
#include <thread>
#include <vector>

#include "Camp/KRVCamp.h"
#include "Creatures/KRVCreature.h"
#include "Authority/KRVPlayerRules.h"
#include "Practice/KRVPractice.h"
#include "Authority/KRVSliceRules.h"
#include "Authority/KRVSurvivalRules.h"
#include "Checks/KRVWorldFixtures.h"

namespace
{
// Writes key:value pairs with commas between them, in the map's own order. The cast lets integer
// and floating-point maps share one format; an empty map gives an empty string.
template <typename V>
FString JoinMap(const TMap<FName, V>& Map)
{
    FString Out;
    for (const auto& Pair : Map)
        Out += (Out.empty() ? "" : ",") + Pair.Key.ToString() + ":" + LexToString(static_cast<double>(Pair.Value));
    return Out;
}

// %g drops trailing zeros, so (1.5, 0, 100) prints as 1.5,0,100.
FString Vec(const FVector& V) { return Printf("%g,%g,%g", V.X, V.Y, V.Z); }
} // namespace

// Handles one kind of content per process, because a catalog loaded once stays for the life of the
// process. Tests compare the printed lines, so their wording and field order are part of the
// contract with them.
int main(int argc, char** argv)
{
    // Must come before any catalog is touched, since the project folder is given on this command
    // line.
    FCommandLine::Set(argc, argv);
    FString What;
    // Without a Load= option the name stays empty, no branch matches and the exit status is 9.
    FParse::Value(FCommandLine::Get(), "Load=", What);
    if (What == "items")
    {
        for (const auto& [Id, D] : GetItemCatalog())
            UE_LOG(LogTemp, Display, "item %s name=%s mass=%g stack=%d durability=%g craft=%g family=%s tool=%s/%g recipe=%s repair=%s station=%s research=%s spoil=%g fluid=%g container=%d",
                   Id.ToString().c_str(), D.Name.c_str(), D.MassKg, D.MaxStack, D.MaxDurability, D.CraftSeconds, D.CargoFamily.ToString().c_str(),
                   D.ToolTargetFamily.ToString().c_str(), D.ToolUnitDurability, JoinMap(D.Recipe).c_str(), JoinMap(D.RepairRecipe).c_str(),
                   D.Station.ToString().c_str(), D.RequiresResearch.ToString().c_str(), D.SpoilSeconds, D.FluidCapacityL, D.ContainerRequired ? 1 : 0);
    }
    else if (What == "builds")
    {
        for (const auto& [Id, D] : GetBuildDefinitions())
            UE_LOG(LogTemp, Display, "build %s name=%s hp=%g storage=%g place=%g unlock=%d dims=%s station=%s research=%s fuel=%g recipe=%s",
                   Id.ToString().c_str(), D.Name.c_str(), D.Hp, D.StorageKg, D.PlaceSeconds, D.UnlockLevel, Vec(D.Dimensions).c_str(),
                   D.StationId.ToString().c_str(), D.RequiresResearch.ToString().c_str(), D.FuelSecondsPerUnit, JoinMap(D.Recipe).c_str());
    }
    else if (What == "concurrent")
    {
        // The first use of both catalogs from eight threads at once: each must see the one catalog.
        constexpr int32 Threads = 8;
        // The latch counts one arrival per thread and lets none go on until all eight have
        // arrived, so their first catalog calls fall as close together as possible.
        std::latch Start(Threads);
        // Sized in advance: each thread writes only its own slot, so no lock is needed and nothing
        // is reallocated under the others.
        TArray<const void*> Items(Threads), Builds(Threads);
        TArray<int32> Counts(Threads);
        std::vector<std::thread> Workers;
        for (int32 I = 0; I < Threads; ++I)
            Workers.emplace_back([&, I] {
                Start.arrive_and_wait();
                Items[I] = &GetItemCatalog();
                Builds[I] = &GetBuildDefinitions();
                Counts[I] = GetItemCatalog().Num() + GetBuildDefinitions().Num();
            });
        // The slots may be read only after the joins, which also make the workers' writes visible
        // here.
        for (std::thread& W : Workers)
            W.join();
        bool bSame = true;
        // Equal addresses show that all threads got the same object. Equal counts catch a thread
        // that was handed a catalog before it was completely filled.
        for (int32 I = 1; I < Threads; ++I)
            bSame = bSame && Items[I] == Items[0] && Builds[I] == Builds[0] && Counts[I] == Counts[0];
        UE_LOG(LogTemp, Display, "concurrent items=%d builds=%d same=%d", GetItemCatalog().Num(), GetBuildDefinitions().Num(), bSame ? 1 : 0);
    }
    else if (What == "contract")
    {
        FString Ids;
        const TMap<FName, int32> Contract = GetResourceNodeContract();
        for (const auto& [Id, Stock] : Contract)
            Ids += (Ids.empty() ? "" : ",") + Id.ToString() + ":" + LexToString(Stock);
        UE_LOG(LogTemp, Display, "nodes=%d %s", Contract.Num(), Ids.c_str());
    }
    else if (What == "creature")
    {
        const FKRVCreatureDefinition& D = GetCreatureDefinition();
        // A fixed id in place of a random one, so the printed position cannot vary from run to run
        // because of it.
        const FKRVCreatureRecord Wild = MakeWildCreatureRecord(FGuid(1, 2, 3, 4));
        UE_LOG(LogTemp, Display, "creature name=%s hp=%g stamina=%g dims=%s half=%s walk=%g step=%g leash=%g cargo=%g drops=%s wild=%s",
               D.Name.c_str(), D.Health, D.Stamina, Vec(D.Dimensions).c_str(), Vec(D.BoxHalfExtent).c_str(), D.WalkSpeed, D.StepHeight,
               D.LeashRadius, D.Cargo, JoinMap(D.Drops).c_str(), Vec(Wild.Position).c_str());
    }
    else if (What == "practice")
    {
        FKRVPracticeDefinitions D;
        FString Error;
        const bool bOk = LoadPracticeDefinitions(D, Error);
        // Printed whether loading succeeded or not. The brackets make an empty error text
        // recognisable in the output.
        UE_LOG(LogTemp, Display, "practice ok=%d error=[%s] range=%g sprint=%g dodge=%g wear=%g", bOk ? 1 : 0, Error.c_str(), D.RangeCm,
               D.Movement.SprintSpeed, D.Movement.DodgeDistance, D.ShieldWearPerBlockedImpact);
    }
    else if (What == "repair")
    {
        // Each repairable item fully worn and its cost carried, except its own item; a spear or a
        // shield among the materials is carried equipped.
        for (const auto& [Id, D] : GetItemCatalog())
        {
            if (!D.Repairable)
                continue;
            // A new world for each item, so materials left from one repair cannot pay for the
            // next.
            FKRVWorldRecord World;
            FKRVPlayerRecord& P = World.Players.Add("probe", FKRVPlayerRecord());
            AddItems(P.Inventory, Id, 1, 0.0, 1000.f);
            P.Inventory[0].Durability = 0.f;
            // The id is copied before materials are appended, as growing the inventory may move
            // its stacks and leave a reference dangling.
            const FGuid Tool = P.EquippedInstance = P.Inventory[0].InstanceId;
            const TMap<FName, int32> Cost = ComputeRepairCost(P.Inventory[0]);
            for (const auto& [Item, Units] : Cost)
            {
                // The first test keeps a second copy of the worn item from being added. If
                // AddItems fails, the loop moves on as well, so back() below is not taken for a
                // material that was never added.
                if (Item == Id || !AddItems(P.Inventory, Item, Units, 0.0, 1000.f))
                    continue;
                if (Item == FName("I_SPEAR"))
                    P.Slice.Weapon = P.Inventory.back().InstanceId;
                if (Item == FName("I_SHIELD_WOOD"))
                    P.Slice.Shield = P.Inventory.back().InstanceId;
            }
            // Taken after the equipping, so "unchanged" covers the repair alone. A refused repair
            // should print applied=0 unchanged=1; applied=0 with unchanged=0 would mean it left
            // traces.
            const FKRVWorldRecord Before = World;
            const bool bApplied = ApplyToolRepair(World, "probe", Tool, 0.f, 1);
            UE_LOG(LogTemp, Display, "repair %s cost=%s applied=%d unchanged=%d", Id.ToString().c_str(), JoinMap(Cost).c_str(),
                   bApplied ? 1 : 0, World == Before ? 1 : 0);
        }
    }
    else if (What == "equipment")
    {
        // A study whose cost names the axe, a bench craft whose recipe names the spear and a hand craft
        // whose recipe names the axe, once with the pieces equipped and once without.
        const FString Id = KRVWorldFixtures::Profile("probe");
        FKRVWorldRecord Base;
        FKRVPlayerRecord& P = KRVWorldFixtures::AddPlayer(Base, Id);
        // Level, experience and knowledge are set once in the shared base, so both passes start
        // with the same progress and differ only in what is equipped.
        P.Slice.Level = 3;
        P.Slice.NaturalXp = 200;
        P.Slice.Knowledge = {FName("R_BASIC"), FName("R_SETTLE")};
        // The slab comes first because the bench is created with the slab's id as its support.
        const FKRVBuildRecord Slab = KRVWorldFixtures::MakeCompletePiece("B_FOUNDATION_WOOD", Id, -5, 3, 0, FGuid());
        Base.Builds.push_back(Slab);
        Base.Builds.push_back(KRVWorldFixtures::MakeCompletePiece("B_STATION_S_WORKBENCH", Id, -5, 3, 0, Slab.Id, 0, 1));
        // Read while the bench is still the last build; the station craft below finds it by this
        // id.
        const FGuid Bench = Base.Builds.back().Id;
        // Puts the player 100 units above the centre of the bench, right next to the station.
        P.Position = GetPieceCenter(Base.Builds.back()) + FVector(0.0, 0.0, 100.0);
        // The axe has to be added before the spear: the equipping below takes index 0 as the axe
        // and index 1 as the spear.
        AddItems(P.Inventory, FName("I_STONE_AXE"), 1, 0.0, 80.f);
        AddItems(P.Inventory, FName("I_SPEAR"), 1, 0.0, 80.f);
        FKRVSliceActionContext Context;
        Context.ConnectedProfiles.Add(Id);
        // There is no physical world in this process to trace through, so every pair of points is
        // declared reachable.
        Context.PhysicalAccess = [](const FVector&, const FVector&) { return true; };
        for (const bool bEquipped : {true, false})
        {
            FKRVWorldRecord World = Base;
            FKRVPlayerRecord& Q = FindPlayerRecordChecked(World, Id);
            // An empty id stands for nothing equipped. The pieces stay in the inventory in both
            // passes; only the links to them change.
            Q.EquippedInstance = bEquipped ? Q.Inventory[0].InstanceId : FGuid();
            Q.Slice.Weapon = bEquipped ? Q.Inventory[1].InstanceId : FGuid();
            FString Message;
            // Study, craft and hand craft each work on their own copy of World, so one cannot
            // spend a piece the next one needs. World already has the equipment set, which makes
            // it the right baseline for "unchanged".
            FKRVWorldRecord Study = World;
            const bool bStudied = StartResearch(Study, Id, FName("R_TAKES_AXE"), FGuid(), Context, Message);
            // The message is printed only for a refusal, so text from a call that succeeded does
            // not reach the output.
            UE_LOG(LogTemp, Display, "study equipped=%d applied=%d unchanged=%d message=[%s]", bEquipped ? 1 : 0, bStudied ? 1 : 0,
                   Study == World ? 1 : 0, bStudied ? "" : Message.c_str());
            FKRVWorldRecord Craft = World;
            const bool bCrafted = StartStationCraft(Craft, Id, FName("I_CAPTURE_KIT_1"), Bench, Context, Message);
            UE_LOG(LogTemp, Display, "craft equipped=%d applied=%d unchanged=%d message=[%s]", bEquipped ? 1 : 0, bCrafted ? 1 : 0,
                   Craft == World ? 1 : 0, bCrafted ? "" : Message.c_str());
            FKRVWorldRecord Hand = World;
            // The hand craft takes neither a bench nor a context, so it shows how equipment is
            // treated without any station or access check.
            const bool bHand = ApplyCraft(Hand, Id, FName("I_CORD"), Message);
            UE_LOG(LogTemp, Display, "hand equipped=%d applied=%d unchanged=%d message=[%s]", bEquipped ? 1 : 0, bHand ? 1 : 0,
                   Hand == World ? 1 : 0, bHand ? "" : Message.c_str());
        }
    }
    else if (What == "funding")
    {
        // A wall whose edited recipe names the axe, the spear and the shield, funded by a player who
        // carries only that one piece, once equipped and once not.
        for (const char* Gear : {"I_STONE_AXE", "I_SPEAR", "I_SHIELD_WOOD"})
            for (const bool bEquipped : {true, false})
            {
                const FString Id = KRVWorldFixtures::Profile("probe");
                // Each of the six pairs of gear and state gets its own world, so a piece consumed
                // in one pair does not affect another.
                FKRVWorldRecord World;
                FKRVPlayerRecord& P = KRVWorldFixtures::AddPlayer(World, Id);
                AddItems(P.Inventory, FName(Gear), 1, 0.0, 80.f);
                // The piece is the only thing carried, so index 0 is certain to be it.
                const FGuid Piece = P.Inventory[0].InstanceId;
                // Each kind of gear is linked in its own field: the spear as weapon, the shield as
                // shield and the axe as the equipped instance. A rule that looked at just one of
                // them would miss the others.
                if (bEquipped)
                {
                    if (FName(Gear) == FName("I_SPEAR"))
                        P.Slice.Weapon = Piece;
                    else if (FName(Gear) == FName("I_SHIELD_WOOD"))
                        P.Slice.Shield = Piece;
                    else
                        P.EquippedInstance = Piece;
                }
                // Starts from a finished wall and turns it back into a plan. With Paid emptied the
                // whole recipe is owed again, so the contribution has something to take.
                FKRVBuildRecord Plan = KRVWorldFixtures::MakeCompletePiece("B_WALL_WOOD", Id, -5, 5, 0, FGuid());
                Plan.Stage = FName("Funding");
                Plan.Paid.Empty();
                Plan.Remaining = 60.0;
                Plan.Revision = 1;
                World.Builds.push_back(Plan);
                const FKRVWorldRecord Before = World;
                // The contribution changes the copy held in World.Builds. Plan itself stays as it
                // was and serves only for its id.
                const bool bApplied = World.ContributeToBuild(Id, Plan.Id, 1);
                UE_LOG(LogTemp, Display, "fund %s equipped=%d applied=%d unchanged=%d", Gear, bEquipped ? 1 : 0, bApplied ? 1 : 0,
                       World == Before ? 1 : 0);
            }
    }
    else
        return 9;
    // Also returned when a line reports applied=0 or ok=0, so a test has to read the output and
    // not rely on the exit status alone.
    return 0;
}
