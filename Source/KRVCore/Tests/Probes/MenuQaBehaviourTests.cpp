// The menu driver's continuous behaviours and survival requests on the loopback survival host:
// the client's admitted pawn walks, gathers and attacks under the kept command.
#include <gtest/gtest.h>

#include "Pawn/KRVWallClock.h"
#include "Probes/KRVProbeLoopback.h"

namespace
{
class MenuQaDriverBehaviours : public FProbeLoopbackTest
{
protected:
    double Wall = 5000.0;
    std::unique_ptr<FKRVScopedWallClock> Clock;
    UKRVLocalMenu* Menu = nullptr;
    AKRVCharacter* Pawn = nullptr;
    APlayerController* PC = nullptr;

    void SetUp() override
    {
        FProbeLoopbackTest::SetUp();
        Clock = std::make_unique<FKRVScopedWallClock>([this] { return Wall; });
        Pawn = ClientPawn();
        ASSERT_TRUE(Pawn);
        Menu = Pawn->LocalMenu;
        PC = Cast<APlayerController>(Pawn->GetController());
        ASSERT_TRUE(Menu && PC);
        ASSERT_TRUE(Pawn->CanAcceptGameplayInput());
    }
    void TearDown() override
    {
        Clock.reset();
        FProbeLoopbackTest::TearDown();
    }
    void Keep(const FString& Json)
    {
        TSharedPtr<FJsonObject> Command;
        ASSERT_TRUE(FJsonSerializer::Deserialize(Json, Command));
        Menu->QaCommand = Command;
    }
    // One frame of the behaviours; the movement input it added.
    FVector Behave()
    {
        Pawn->ConsumeMovementInputVector();
        Menu->RunMenuQaBehaviours(*Pawn, *PC, Wall);
        return Pawn->GetPendingMovementInputVector();
    }
};
} // namespace

TEST_F(MenuQaDriverBehaviours, Behaviours)
{
    // "walk": 15 cm away stays within the default tolerance; "tolerance" 1 moves (threshold 2).
    const FVector At = Pawn->GetActorLocation();
    const FString Goal = Printf("[%f, %f, %f]", At.X + 15.0, At.Y, At.Z);
    Keep("{\"id\": 0, \"action\": \"walk\", \"goal\": " + Goal + "}");
    EXPECT_TRUE(Behave().IsNearlyZero());
    Keep("{\"id\": 0, \"action\": \"walk\", \"goal\": " + Goal + ", \"tolerance\": 1}");
    const FVector Moved = Behave();
    EXPECT_GT(Moved.X, 0.0);
    EXPECT_NEAR(Moved.Size(), 0.15, 1e-3) << "scale d x 0.01";

    // "collect" with its count already held sends nothing.
    Give({Stack("I_FIBER", 4)});
    ASSERT_TRUE(StepUntil([&] { return CountItems(Pawn->Inventory, FName("I_FIBER"), -1.0) == 4; }, 2.0));
    Keep(R"({"id": 1, "action": "collect"})");
    Behave();
    EXPECT_FALSE(Menu->QaGatherPending);

    // A gather whose acknowledgement never came: the time-out status, and no second request.
    Keep(R"({"id": 2, "action": "collect", "count": 9})");
    Menu->QaGatherPending = true;
    Menu->QaGatherBaseline = 4;
    Menu->QaGatherSince = Wall - 6.5;
    Menu->QaNextGatherAt = 0.0;
    Behave();
    EXPECT_EQ(Menu->StatusText, "QA gather acknowledgement timed out");
    EXPECT_TRUE(Menu->QaGatherPending);
    EXPECT_DOUBLE_EQ(Menu->QaGatherSince, Wall - 6.5) << "no new request";

    // "attack" with its own sequence still advances the pawn's last sent one.
    const int64 Before = std::max(Pawn->CombatAck, Pawn->LastCombatSequenceSent);
    const FString Path = Dir + "cmd.json";
    UseSwitches("-KRVMenuControl=" + Path + " -KRVMenuReport=" + Dir + "st.json");
    ASSERT_TRUE(FFileHelper::SaveStringToFile(R"({"id": 3, "action": "attack", "sequence": 777})", Path));
    Menu->QaNextPollAt = 0.0;
    Menu->RunMenuQaDriver();
    EXPECT_EQ(Menu->QaLastCommandId, 3);
    EXPECT_EQ(Pawn->LastCombatSequenceSent, Before + 1);
}
