// The practice control script on the loopback practice host: the requests it sends, as the host's
// pawn receives them, and its aim and move rules on the owning client's pawn.
#include <gtest/gtest.h>

#include "Practice/KRVPracticeFixture.h"
#include "Probes/KRVPracticeProbe.h"

namespace
{
struct FSent
{
    FString Call;
    int64 Round = 0;
    int64 Sequence = 0;
    FVector Direction;
    double ClientTime = 0.0;
};

// Records the attack and dodge requests the host receives, then handles them as usual.
class ARecordingPracticePawn : public AKRVPracticeCharacter
{
    DECLARE_CLASS(ARecordingPracticePawn, AKRVPracticeCharacter)
    explicit ARecordingPracticePawn(const FObjectInitializer& Init = FObjectInitializer()) : AKRVPracticeCharacter(Init) {}
    static inline TArray<FSent> Sent;
    void ServerAttack_Implementation(bool Strong, int64 InRound, int64 Sequence, double ClientTime) override
    {
        Sent.push_back({"attack", InRound, Sequence, FVector(), ClientTime});
        AKRVPracticeCharacter::ServerAttack_Implementation(Strong, InRound, Sequence, ClientTime);
    }
    void ServerDodge_Implementation(FVector_NetQuantizeNormal Direction, int64 InRound, int64 Sequence) override
    {
        Sent.push_back({"dodge", InRound, Sequence, Direction, 0.0});
        AKRVPracticeCharacter::ServerDodge_Implementation(Direction, InRound, Sequence);
    }
};
} // namespace
IMPLEMENT_CLASS(ARecordingPracticePawn)

namespace
{
class PracticeProbe : public FKRVPracticeArenaTest
{
protected:
    double Wall = 1000.0;
    AKRVPracticeCharacter* Own = nullptr;

    void OpenDriven()
    {
        ARecordingPracticePawn::Sent.clear();
        Open(1, "", ARecordingPracticePawn::StaticClass());
        FCommandLine::Set(FCommandLine::Get() + " -KRVPracticeControl=" + Folder + "ctl.json -KRVProbeReport=" + Folder +
                          "p.json");
        ASSERT_TRUE(WaitForRound(1));
        Own = OwnCopy(0);
        ASSERT_TRUE(Own);
        Own->WallClock = [this] { return Wall; };
        Own->PracticeControlNextPollAt = 0.0;
        ASSERT_TRUE(StepUntil([&] { return Own->RoundLive && Own->IsCombatReady(); }));
    }
    // Writes the command and steps a poll and a few frames for the request to arrive.
    void Run(int32 Id, const char* Action)
    {
        ARecordingPracticePawn::Sent.clear();
        ASSERT_TRUE(FFileHelper::SaveStringToFile(Printf("{\"id\": %d, \"action\": \"%s\"}", Id, Action), Folder + "ctl.json"));
        Wall += 0.1;
        Step(4);
    }
    // The kept command, as the script would hold it, for the per-frame rules.
    void Keep(const char* Json)
    {
        TSharedPtr<FJsonObject> Command;
        ASSERT_TRUE(FJsonSerializer::Deserialize(FStringView(Json), Command));
        Own->PracticeControlCommand = Command;
    }
};

TEST_F(PracticeProbe, Control)
{
    OpenDriven();
    Run(0, "attack");
    ASSERT_EQ(ARecordingPracticePawn::Sent.size(), 1u);
    const FSent Attack = ARecordingPracticePawn::Sent[0];
    EXPECT_EQ(Attack.Sequence, Own->LastSentSequence);
    EXPECT_EQ(Attack.Round, Own->Round);

    // The last attack again, exactly.
    Run(1, "replay");
    ASSERT_EQ(ARecordingPracticePawn::Sent.size(), 1u);
    EXPECT_EQ(ARecordingPracticePawn::Sent[0].Round, Attack.Round);
    EXPECT_EQ(ARecordingPracticePawn::Sent[0].Sequence, Attack.Sequence);

    const int64 Ack = Own->ActionAck;
    Run(2, "hugeSequence");
    ASSERT_EQ(ARecordingPracticePawn::Sent.size(), 1u);
    EXPECT_EQ(ARecordingPracticePawn::Sent[0].Sequence, Ack + 1000);

    // Without movement input the dodge goes along the actor's forward vector; the replay resends it.
    Step(120);
    const FVector Forward = Own->GetActorForwardVector();
    Run(3, "dodge");
    EXPECT_LT((Own->PracticeControlDodgeDirection - Forward).Size(), 1e-6);
    EXPECT_EQ(Own->PracticeControlDodgeRound, Own->Round);
    EXPECT_EQ(Own->PracticeControlDodgeSequence, Own->PendingDodgeSequence);
    Run(4, "dodgeReplay");
    ASSERT_EQ(ARecordingPracticePawn::Sent.size(), 1u);
    const FSent Replay = ARecordingPracticePawn::Sent[0];
    EXPECT_EQ(Replay.Call, "dodge");
    EXPECT_EQ(Replay.Round, Own->PracticeControlDodgeRound);
    EXPECT_EQ(Replay.Sequence, Own->PracticeControlDodgeSequence);
    EXPECT_LT((Replay.Direction - Forward).Size(), 0.01);

    // The report of the last poll shows the applied step.
    TSharedPtr<FJsonObject> Report;
    FString Text;
    ASSERT_TRUE(FFileHelper::LoadFileToString(Text, Folder + "p.json") && FJsonSerializer::Deserialize(Text, Report));
    EXPECT_EQ(Report->GetIntegerField("appliedStep"), 4);
    EXPECT_FALSE(Report->GetBoolField("directStateWrites"));
    EXPECT_EQ(Report->Values.GetKeys(),
              (TArray<FString>{"appliedStep", "networkClient", "label", "playerId", "round", "live", "health", "stamina",
                               "phase", "guard", "sequenceAck", "localSequence", "x", "y", "z", "moveDone", "actualYaw",
                               "cameraYaw", "durability", "acceptedAttacks", "landedHits", "directStateWrites",
                               "acceptedJumps", "acceptedDodges", "speed", "vz", "falling", "crouched", "sprintHeld",
                               "sprintExhausted", "sprintRamp", "dodgeUntil"}));
    EXPECT_TRUE(Report->GetBoolField("networkClient"));
}

TEST_F(PracticeProbe, AimAndMove)
{
    OpenDriven();
    APlayerController* PC = Cast<APlayerController>(Own->GetController());
    ASSERT_TRUE(PC);
    const FVector Eyes = Own->GetPawnViewLocation();

    // "aimAt" wins over "aimYaw"; a vector without "z" uses 0.
    Keep(R"({"aimAt": {"x": 1000, "y": 500}, "aimYaw": 90})");
    Own->RunPracticeControlMotion();
    const FRotator Expected = (FVector(1000, 500, 0) - Eyes).Rotation();
    EXPECT_NEAR(PC->GetControlRotation().Yaw, Expected.Yaw, 1e-3);
    EXPECT_NEAR(PC->GetControlRotation().Pitch, Expected.Pitch, 1e-3);
    // A non-finite member or a missing "y" makes the vector not count: "aimYaw" applies.
    for (const char* Json : {R"({"aimAt": {"x": 1000}, "aimYaw": 45})", R"({"aimAt": {"x": 1, "y": "2"}, "aimYaw": 45})"})
    {
        Keep(Json);
        Own->RunPracticeControlMotion();
        EXPECT_NEAR(PC->GetControlRotation().Yaw, 45.0, 1e-3) << Json;
    }

    // A yaw given as text is no number: nothing aims.
    Keep(R"({"aimYaw": "90"})");
    Own->RunPracticeControlMotion();
    EXPECT_NEAR(PC->GetControlRotation().Yaw, 45.0, 1e-3);

    // "moveTo": no input closer than 8 cm; done needs d < 10 and speed < 15.
    const FVector At = Own->GetActorLocation();
    const struct
    {
        double Offset;
        double Speed;
        bool bInput;
        bool bDone;
    } Cases[] = {{5.0, 0.0, false, true}, {9.0, 0.0, true, true}, {9.0, 20.0, true, false}, {30.0, 0.0, true, false}};
    for (const auto& C : Cases)
    {
        Own->ConsumeMovementInputVector();
        Own->GetPracticeMovement()->Velocity = FVector(C.Speed, 0, 0);
        Keep(Printf(R"({"moveTo": {"x": %f, "y": %f, "z": 0}})", At.X + C.Offset, At.Y).c_str());
        EXPECT_EQ(Own->RunPracticeControlMotion(), C.bDone) << C.Offset << " " << C.Speed;
        EXPECT_EQ(!Own->GetPendingMovementInputVector().IsNearlyZero(), C.bInput) << C.Offset;
    }
    Own->GetPracticeMovement()->Velocity = FVector(0, 0, 0);
}
} // namespace
