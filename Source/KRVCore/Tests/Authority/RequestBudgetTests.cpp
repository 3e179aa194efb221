// The per-pawn request budget and the order of the request handlers: a flood from one joined pawn is
// dropped before it costs a world copy, spends no sequence and leaves other pawns alone.
#include "Authority/KRVAuthorityFixture.h"
#include "Authority/KRVPlayerRules.h"
#include "Authority/KRVSliceFixture.h"
#include "Checks/KRVWorldFixtures.h"

using KRVWorldFixtures::Profile;

TEST(RequestBudget, SpendsAndRefills)
{
    const int32 Burst = static_cast<int32>(FKRVRequestBudget::Burst);
    struct FCase
    {
        const char* Name;
        int32 FirstBurst;  // requests at t = 0
        double Later;      // seconds after
        int32 LaterCount;  // requests then
        int32 LaterPassed; // of those, how many fit
    };
    const FCase Cases[] = {
        {"under budget", Burst - 1, 0.0, 1, 1},
        {"at budget", Burst, 0.0, 0, 0},
        {"over budget", Burst, 0.0, 5, 0},
        {"an eighth of a second refills three", Burst, 0.125, 5, 3},
        {"refill stops at the burst", Burst, 60.0, Burst + 10, Burst},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FKRVRequestBudget Budget;
        for (int32 I = 0; I < Case.FirstBurst; ++I)
            EXPECT_TRUE(Budget.Spend(10.0)) << I;
        int32 Passed = 0;
        for (int32 I = 0; I < Case.LaterCount; ++I)
            Passed += Budget.Spend(10.0 + Case.Later) ? 1 : 0;
        EXPECT_EQ(Passed, Case.LaterPassed);
        EXPECT_EQ(Budget.Dropped, Case.LaterCount - Case.LaterPassed);
    }
    // A clock that goes back neither refills nor breaks the bucket.
    FKRVRequestBudget Budget;
    for (int32 I = 0; I < Burst; ++I)
        Budget.Spend(50.0);
    EXPECT_FALSE(Budget.Spend(1.0));
    EXPECT_TRUE(Budget.Spend(1.1));
}

class RequestGate : public Authority
{
protected:
    const FName WaterNode = FName("S0_I_WATER");
    int32 Row = 0;
    AKRVCharacter* NewPlayer(const char* Name)
    {
        const FVector At(0, 2000.0 * Row++, 100);
        AKRVCharacter* Pawn = Admit(Profile(Name), At, true, [](FKRVPlayerRecord& P) { P.Inventory = {MakeWaterskin(0.0)}; });
        Pawn->SetActorLocation(At);
        Pawn->GetController()->SetControlRotation(FRotator(0, 0, 0));
        Mode->SpawnNodeActor(WaterNode, FName("I_WATER"), At + FVector(200, 0, 65));
        return Pawn;
    }
    // An action the rule refuses (no trough) after the sequence is spent: no commit, one sentence.
    void Pour(AKRVCharacter* Pawn, int64 Sequence)
    {
        Mode->HandleSliceAction(Pawn, FName("POUR_WATER"), FGuid(), FName(), FGuid(), 1, 0, Sequence, Pawn->Life);
    }
};

// Past the burst a pawn's requests are dropped whole (no sequence, no copy), counted and named in one
// Warning; another pawn's requests still run.
TEST_F(RequestGate, AFloodIsDroppedBeforeItCostsAnything)
{
    Activate();
    AKRVCharacter* Flooder = NewPlayer("flooder");
    AKRVCharacter* Other = NewPlayer("other");
    FLogCapture Log;
    const int32 Burst = static_cast<int32>(FKRVRequestBudget::Burst);
    for (int32 I = 0; I < Burst; ++I)
        Pour(Flooder, Flooder->SliceAck + 1);
    EXPECT_EQ(Flooder->SliceAck, Burst) << "every request inside the burst ran";
    EXPECT_EQ(Log.CountOf("over budget"), 0);

    const int64 Copies = Mode->WorldCopies;
    for (int32 I = 0; I < 512; ++I)
        Pour(Flooder, Flooder->SliceAck + 1);
    EXPECT_EQ(Flooder->SliceAck, Burst) << "a dropped request spends no sequence";
    EXPECT_EQ(Mode->WorldCopies, Copies);
    EXPECT_EQ(Flooder->RequestBudget.Dropped, 512);
    EXPECT_EQ(Log.CountOf("over budget"), 1) << "at most one Warning a second";
    EXPECT_EQ(Log.CountOf(Flooder->GetName()), 1) << "the Warning names the pawn";

    Other->Feedback.clear();
    Pour(Other, Other->SliceAck + 1);
    EXPECT_EQ(Other->SliceAck, 1);
    EXPECT_EQ(Other->Feedback, KRVSliceText::Generic);
    EXPECT_EQ(Other->RequestBudget.Dropped, 0);
}

// Refusals decided by the committed record and the pawn cost no copy of the world.
TEST_F(RequestGate, CheapRefusalsCostNoCopy)
{
    Activate();
    struct FCase
    {
        const char* Name;
        std::function<void(AKRVCharacter*)> Setup;
        std::function<void(AKRVCharacter*)> Send;
    };
    const auto None = [](AKRVCharacter*) {};
    const auto Dead = [](AKRVCharacter* P) { P->Health = 0.f; };
    const FCase Cases[] = {
        {"slice action, replayed sequence", None, [this](AKRVCharacter* P) { Pour(P, P->SliceAck); }},
        {"slice action, sequence not above the record's",
         [this](AKRVCharacter* P) { CommitEdit([&](FKRVWorldRecord& W) { FindPlayerRecordChecked(W, P->ProfileId).Slice.IntentSequence = 9; }); },
         [this](AKRVCharacter* P) { Pour(P, 5); }},
        {"slice action, dead pawn", Dead, [this](AKRVCharacter* P) { Pour(P, P->SliceAck + 1); }},
        {"repair, stale sequence", None, [this](AKRVCharacter* P) { Mode->HandleRepair(P, FGuid::NewGuid(), 1.f, 7); }},
        {"repair, dead pawn", Dead, [this](AKRVCharacter* P) { Mode->HandleRepair(P, FGuid::NewGuid(), 1.f, 1); }},
        {"repair, under cooldown",
         [this](AKRVCharacter* P) { CommitEdit([&](FKRVWorldRecord& W) { FindPlayerRecordChecked(W, P->ProfileId).TransferCooldown = 0.1; }); },
         [this](AKRVCharacter* P) { Mode->HandleRepair(P, FGuid::NewGuid(), 1.f, 1); }},
        {"storage, no chest", None, [this](AKRVCharacter* P) { Mode->HandleStorageTransfer(P, FGuid::NewGuid(), 0, 1, FGuid(), 1, true); }},
    };
    for (const FCase& Case : Cases)
    {
        AKRVCharacter* Pawn = NewPlayer(Case.Name);
        Case.Setup(Pawn);
        const int64 Copies = Mode->WorldCopies;
        const int64 Before = Lsn();
        Case.Send(Pawn);
        EXPECT_EQ(Mode->WorldCopies, Copies) << Case.Name;
        EXPECT_EQ(Lsn(), Before) << Case.Name;
    }
    // The same pawn's valid request does copy (the seam counts).
    AKRVCharacter* Pawn = NewPlayer("valid");
    const int64 Copies = Mode->WorldCopies;
    Pour(Pawn, Pawn->SliceAck + 1);
    EXPECT_GT(Mode->WorldCopies, Copies);
}
