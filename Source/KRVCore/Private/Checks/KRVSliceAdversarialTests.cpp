// Registered checks that drive the slice rules the way competing players would, proven durable
// through a real commit, snapshot, close and reopen.
#include <memory>
#include <tuple>

#include "AutomationTest.h"
#include "CompareScriptStruct.h"
#include "Checks/KRVCheckFixtures.h"
#include "Checks/KRVWorldFixtures.h"
#include "Creatures/KRVCreature.h"
#include "Authority/KRVPlayerRules.h"
#include "Authority/KRVSliceRules.h"
#include "Persistence/KRVWorldStore.h"

// Runs two contests between players on a fresh store: looting the same corpse, and capturing the
// same creature. Each test copies the store's record, applies the rules to that copy while setting
// the simulation clock by hand, and then commits it. After that it publishes a snapshot, closes
// the store, opens the same folder again and compares every reflected field. The old store has to
// be released before the second one opens, and the expected record has to be copied out before
// that release.
IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVSimultaneousLootTest, "KRV.Slice.SimultaneousDefeatAndContendedLoot",
                                 EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVSimultaneousLootTest::RunTest(const FString&)
{
    using namespace KRVCheckFixtures;
    const FName Wood("I_WOOD"), Fiber("I_FIBER");
    const FString Slot = MakeSlot(ContendedLoot.SlotPrefix);
    const FString Folder = WorldFolder(ContendedLoot.Area, Slot);
    const FString A = FixtureProfileId("loot_a"), B = FixtureProfileId("loot_b"), C = FixtureProfileId("loot_c");

    auto Store = std::make_unique<FKRVWorldStore>();
    if (!TestTrue("isolated model world", Store->Open(Folder, Slot)))
        return false;
    // A working copy: the rules below change W, and the store learns of it at Commit.
    FKRVWorldRecord W = Store->Record;
    AddDefaultCheckPlayer(W, A);
    AddDefaultCheckPlayer(W, B);
    AddDefaultCheckPlayer(W, C);
    auto Player = [&](const FString& Id) -> FKRVPlayerRecord& { return FindPlayerRecordChecked(W, Id); };
    AddItems(Player(A).Inventory, Wood, 3, 0.0, 80.f);
    AddItems(Player(B).Inventory, Fiber, 2, 0.0, 80.f);
    // Both the stack id and the life ids are noted before the defeats, because the wood moves into
    // the corpse and a respawn hands out a new life.
    const FGuid WoodId = Player(A).Inventory.empty() ? FGuid() : Player(A).Inventory[0].InstanceId;
    const FGuid LifeA = Player(A).Slice.Life, LifeB = Player(B).Slice.Life;

    FString Message;
    W.SimulationSeconds = 10.0;
    TestTrue("first victim down", DefeatPlayer(W, A, false, Message));
    TestTrue("second victim down same tick", DefeatPlayer(W, B, false, Message));
    // The clock stays at 10 for all four calls. The calls with false put each player down, and
    // those with true surrender and leave the bodies.
    TestTrue("both surrender same tick", DefeatPlayer(W, A, true, Message) && DefeatPlayer(W, B, true, Message));

    TestEqual("two distinct bodies", int32(W.Corpses.size()), 2);
    if (W.Corpses.size() < 2)
        return false;
    TestTrue("distinct corpse and life identities", W.Corpses[0].Id != W.Corpses[1].Id && LifeA != LifeB);
    // Bodies are stored in the order of surrender, so index 0 belongs to A and index 1 to B.
    TestEqual("victimA life retained", W.Corpses[0].Life, LifeA);
    TestEqual("victimB life retained", W.Corpses[1].Life, LifeB);
    TestFalse("replayed death creates no third corpse", DefeatPlayer(W, A, true, Message));

    // Exactly 30 seconds after the defeat at 10, so the boundary itself has to count as long
    // enough.
    W.SimulationSeconds = 40.0;
    TestTrue("victimB obtains empty new life after30s", RespawnPlayer(W, B, Message));
    TestTrue("new life distinct and empty", Player(B).Slice.Life != LifeB && Player(B).Inventory.empty());

    // This must be a copy. A reference would show the revision as changed by the first looting,
    // and the second contender would no longer be sending an outdated one.
    const FKRVCorpseRecord Seen = W.Corpses[0];
    // Both contenders stand at the corpse, so distance cannot decide the contest.
    Player(C).Position = Seen.Position;
    Player(B).Position = Seen.Position;
    TestTrue("first contender transfers whole stack", LootCorpse(W, C, Seen.Id, Seen.Revision, WoodId, 3, 1, Message));
    TestFalse("second same-revision contender rejected", LootCorpse(W, B, Seen.Id, Seen.Revision, WoodId, 3, 1, Message));

    bool bWinner = false;
    for (const FKRVStack& Stack : Player(C).Inventory)
        bWinner |= Stack.InstanceId == WoodId && Stack.Count == 3;
    TestTrue("winner retains exact stack UID and count", bWinner);
    TestTrue("loser stays empty", Player(B).Inventory.empty());
    TestEqual("corpse contains no duplicate wood", CountItems(W.Corpses[0].Contents, Wood, -1.0), 0);

    TestTrue("durable simultaneous outcomes", Store->Commit(W));
    if (!Store->LastError.empty())
        AddInfo(Store->LastError);
    TestTrue("checkpoint contended transfer", Store->PublishSnapshot());
    // Taken from the store instead of W, so the reload is compared with what the store itself
    // holds after the commit.
    const FKRVWorldRecord Expected = Store->Record;

    // Closing first means the second store has to rebuild the world from the folder.
    Store.reset();
    FKRVWorldStore Reopened;
    if (!TestTrue("actual reopen contended loot", Reopened.Open(Folder, Slot)))
    {
        AddError(Reopened.LastError);
        return false;
    }
    FString Difference;
    TestTrue("all reflected fields survive reload; neither death nor transfer replayed", CompareScriptStruct(Expected, Reopened.Record, Difference));
    return true;
}

// Checks the limits on owned creatures, then a contested capture, then an escape that nobody
// secures. The failed capture has to release the creature unchanged while the kit stays spent.
IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVCaptureEscapeRecoveryTest, "KRV.Slice.CaptureBudgetEscapeRecovery",
                                 EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVCaptureEscapeRecoveryTest::RunTest(const FString&)
{
    using namespace KRVCheckFixtures;
    const FName Kit("I_CAPTURE_KIT_1");
    const FString Slot = MakeSlot(EscapeRecovery.SlotPrefix);
    const FString Folder = WorldFolder(EscapeRecovery.Area, Slot);
    const FString A = FixtureProfileId("escape_a"), B = FixtureProfileId("escape_b");

    auto Store = std::make_unique<FKRVWorldStore>();
    if (!TestTrue("isolated model world", Store->Open(Folder, Slot)))
        return false;
    FKRVWorldRecord W = Store->Record;
    if (W.Creatures.empty())
    {
        AddError(Printf("Expected '%s' to be not null.", "wild creature"));
        return false;
    }
    auto Player = [&](FKRVWorldRecord& World, const FString& Id) -> FKRVPlayerRecord& { return FindPlayerRecordChecked(World, Id); };
    // Both players get the same level, knowledge, observation time, position and kit, so the order
    // of their requests decides the contest.
    for (const FString& Id : {A, B})
    {
        AddDefaultCheckPlayer(W, Id);
        FKRVPlayerRecord& P = Player(W, Id);
        P.Slice.Level = 3;
        P.Slice.NaturalXp = 200;
        P.Slice.Knowledge = {FName("R_BASIC"), FName("R_SETTLE")};
        P.Slice.ObservationSeconds.Add(FName("MAD-1"), 15.0);
        P.Position = W.Creatures[0].Position + FVector(0.0, 100.0, 50.0);
        AddItems(P.Inventory, Kit, 1, 0.0, 80.f);
    }
    // The habitat refers to the slab by id, so the slab is made first.
    const FKRVBuildRecord Slab = KRVWorldFixtures::MakeCompletePiece("B_FOUNDATION_WOOD", A, -5, 3, 0, FGuid());
    W.Builds.push_back(Slab);
    W.Builds.push_back(KRVWorldFixtures::MakeCompletePiece("B_HABITAT", A, -5, 3, 0, Slab.Id));
    FKRVSliceActionContext Context;
    MakeCheckActionContext(Context, A, B);
    const FGuid CreatureId = W.Creatures[0].Id;
    auto FirstStackId = [&](FKRVWorldRecord& World, const FString& Id) {
        const FKRVPlayerRecord& P = Player(World, Id);
        return P.Inventory.empty() ? FGuid() : P.Inventory[0].InstanceId;
    };
    const FGuid KitA = FirstStackId(W, A), KitB = FirstStackId(W, B);

    FString Message;
    // Two ways to be at the limit: 3 owned creatures that hold field slots, or 12 that hold none.
    // Each case works on its own copy P, which leaves the creature free and both kits unspent in W
    // for the contest below.
    for (const auto& [Extra, bField, Label] : {std::tuple{3, true, "field3 limit rejects capture"}, std::tuple{12, false, "personal12 limit rejects capture"}})
    {
        FKRVWorldRecord P = W;
        for (int32 I = 0; I < Extra; ++I)
        {
            FKRVCreatureRecord Owned = W.Creatures[0];
            // The clone needs its own id, otherwise CreatureId would match several creatures.
            Owned.Id = FGuid::NewGuid();
            Owned.Slice.Owner = A;
            Owned.Slice.Status = FName("Ready");
            Owned.Slice.FieldReserved = bField;
            P.Creatures.push_back(Owned);
        }
        TestFalse(Label, OpenCaptureEncounter(P, A, CreatureId, Context, Message));
        TestTrue("quota rejection preserves kit UID", FirstStackId(P, A) == KitA && KitA.IsValid());
        TestTrue("quota rejection creates no encounter", P.Captures.empty());
    }

    TestTrue("first concession acquired once", OpenCaptureEncounter(W, A, CreatureId, Context, Message));
    TestFalse("rival cannot atomically reserve same active concession", OpenCaptureEncounter(W, B, CreatureId, Context, Message));
    // The count and the rival's kit id together show that the losing request left nothing behind,
    // neither an encounter nor a payment.
    TestEqual("one encounter after competing requests", int32(W.Captures.size()), 1);
    TestTrue("losing rival retains kit UID", FirstStackId(W, B) == KitB && KitB.IsValid());
    if (W.Captures.empty())
        return false;

    // These references point into W's arrays, so no creature or capture may be added to W while
    // they are in use.
    FKRVCaptureRecord& Encounter = W.Captures[0];
    FKRVCreatureRecord& Creature = W.Creatures[0];
    const FGuid Seed = Creature.Slice.Seed;
    const TArray<int32> Genome = Creature.Slice.Genome;
    const float Health = Creature.Health;
    // The animal is put 7100 from its home, with goal, anchor and player moved along so that the
    // encounter stays consistent. The escape therefore ends far from home, and the animal has to
    // walk back.
    Creature.Position = Creature.Home - FVector(7100.0, 0.0, 0.0);
    Encounter.AnimalGoal = Encounter.Anchor = Creature.Position;
    Player(W, A).Position = Creature.Position + FVector(0.0, 100.0, 50.0);
    // Copied by value, since Creature is a live reference and comparing it with itself would prove
    // nothing.
    const FVector Position = Creature.Position, Home = Creature.Home;
    // One second past the deployment, with stress at 100, so the next advance opens the escape.
    W.SimulationSeconds = Encounter.DeployUntil + 1.0;
    Encounter.Stress = 100.0;

    AdvanceCaptures(W, 0.25, Context);
    TestEqual("stress opens exactly60second escape", Encounter.EscapeUntil - W.SimulationSeconds, 60.0);
    // Just 0.01 past the deadline with the animal still unsecured, which has to end the encounter.
    W.SimulationSeconds = Encounter.EscapeUntil + 0.01;
    AdvanceCaptures(W, 0.25, Context);
    TestTrue("unsecured escape expires concession", Encounter.Expired && Encounter.Concession.empty());
    TestEqual("outside animal enters persistable physical return", Creature.Slice.Status, FName("WildReturning"));
    TestEqual("no teleport", Creature.Position, Position);
    TestEqual("home unchanged", Creature.Home, Home);
    TestEqual("no healing", Creature.Health, Health);
    TestEqual("same genome seed", Creature.Slice.Seed, Seed);
    TestTrue("same genome", Creature.Slice.Genome == Genome);
    TestTrue("released reservation", Creature.Slice.ReservedFor.empty() && !Creature.Slice.FieldReserved && !Creature.Slice.Encounter.IsValid());
    // Find gives null when no kit was ever spent, which counts as 0. The total of 1 also shows
    // that the rival's refused request was not charged.
    const int64* KitsUsed = W.ConsumedUnits.Find(Kit);
    TestEqual("failed capture kit stays consumed", KitsUsed ? *KitsUsed : int64(0), int64(1));
    TestEqual("owner receives no kit refund", CountItems(Player(W, A).Inventory, Kit, -1.0), 0);

    // The clock has not moved and the encounter has already expired, so this second pass must
    // leave the animal where it is.
    AdvanceCaptures(W, 0.25, Context);
    TestEqual("expiry replay changes no position", Creature.Position, Position);
    FString Error;
    // The animal is still 7100 from home, so validation has to accept that distance for a creature
    // in the WildReturning status.
    TestTrue("escaped movement bounds validate", ValidateCreatures(W, Error));

    TestTrue("real durable store accepts outside return", Store->Commit(W));
    if (!Store->LastError.empty())
        AddInfo(Store->LastError);
    TestTrue("real checkpoint", Store->PublishSnapshot());
    const FKRVWorldRecord Expected = Store->Record;
    Store.reset();
    FKRVWorldStore Reopened;
    if (!TestTrue("actual close and reopen", Reopened.Open(Folder, Slot)))
    {
        AddError(Reopened.LastError);
        return false;
    }
    FString Difference;
    // The clock is among the compared fields, so any simulation time added while loading would
    // show up as a difference.
    TestTrue("all reflected world fields survive recovery with no offline advance", CompareScriptStruct(Expected, Reopened.Record, Difference));
    return true;
}
