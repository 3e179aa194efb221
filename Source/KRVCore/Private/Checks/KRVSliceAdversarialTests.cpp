// Registered checks that drive the slice rules the way competing players would, proven durable
// through a real commit, snapshot, close and reopen.
#include <memory>

#include "AutomationTest.h"
#include "CompareScriptStruct.h"
#include "Checks/KRVCheckFixtures.h"
#include "Authority/KRVPlayerRules.h"
#include "Authority/KRVSliceRules.h"
#include "Persistence/KRVWorldStore.h"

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
    FKRVWorldRecord W = Store->Record;
    AddDefaultCheckPlayer(W, A);
    AddDefaultCheckPlayer(W, B);
    AddDefaultCheckPlayer(W, C);
    auto Player = [&](const FString& Id) -> FKRVPlayerRecord& { return FindPlayerRecordChecked(W, Id); };
    AddItems(Player(A).Inventory, Wood, 3, 0.0, 80.f);
    AddItems(Player(B).Inventory, Fiber, 2, 0.0, 80.f);
    const FGuid WoodId = Player(A).Inventory.empty() ? FGuid() : Player(A).Inventory[0].InstanceId;
    const FGuid LifeA = Player(A).Slice.Life, LifeB = Player(B).Slice.Life;

    FString Message;
    W.SimulationSeconds = 10.0;
    TestTrue("first victim down", DefeatPlayer(W, A, false, Message));
    TestTrue("second victim down same tick", DefeatPlayer(W, B, false, Message));
    TestTrue("both surrender same tick", DefeatPlayer(W, A, true, Message) && DefeatPlayer(W, B, true, Message));

    TestEqual("two distinct bodies", int32(W.Corpses.size()), 2);
    if (W.Corpses.size() < 2)
        return false;
    TestTrue("distinct corpse and life identities", W.Corpses[0].Id != W.Corpses[1].Id && LifeA != LifeB);
    TestEqual("victimA life retained", W.Corpses[0].Life, LifeA);
    TestEqual("victimB life retained", W.Corpses[1].Life, LifeB);
    TestFalse("replayed death creates no third corpse", DefeatPlayer(W, A, true, Message));

    W.SimulationSeconds = 40.0;
    TestTrue("victimB obtains empty new life after30s", RespawnPlayer(W, B, Message));
    TestTrue("new life distinct and empty", Player(B).Slice.Life != LifeB && Player(B).Inventory.empty());

    const FKRVCorpseRecord Seen = W.Corpses[0];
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
    const FKRVWorldRecord Expected = Store->Record;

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
