// The creature probe on a loopback client of the real survival authority. The host holds its one
// wild creature still where the test puts it (its brain and senses paused), so what the client sees
// is exactly what the test moved between frames.
#include <gtest/gtest.h>

#include "Authority/KRVSurvivalLoopback.h"
#include "Creatures/KRVCreature.h"
#include "JsonSerializer.h"
#include "PlatformMisc.h"

namespace
{
const FName Moved("replicated_actual_movement");

class CreatureProbeLoopback : public KRVLoopback::FSurvivalLoopbackTest
{
protected:
    void SetUp() override
    {
        Original = FCommandLine::Get();
        FPlatformMisc::ResetExitRequestForTests();
        ReportPath = FPaths::ProjectSavedDir() + "CreatureProbeLoopback_" + FGuid::NewGuid().ToString() + "/r.json";
        FCommandLine::Set(Original + " -KRVProbeReport=" + ReportPath);
        FSurvivalLoopbackTest::SetUp();
        ASSERT_TRUE(HostPawn()->TeleportTo(FVector(0, -3000, 90), FRotator(0, 0, 0)));
        Spot = FVector(2500, -3000, GetCreatureDefinition().BoxHalfExtent.Z - 9);
        Hold(Spot);
        Frames(30);
        ASSERT_TRUE(ClientCreature());
    }
    void TearDown() override
    {
        FSurvivalLoopbackTest::TearDown();
        FCommandLine::Set(Original);
        FPlatformMisc::ResetExitRequestForTests();
        IFileManager::Get().DeleteDirectory(FPaths::GetPath(ReportPath), false, true);
    }
    // The probe's switches from now on (the report path stays).
    void Switches(const FString& Line) { FCommandLine::Set(Original + " -KRVProbeReport=" + ReportPath + " " + Line); }
    // The creature record, held at At with Brain and Stamina until the next call.
    void Hold(const FVector& At, FName Brain = FName("WildIdle"), float Stamina = 150.f)
    {
        HeldAt = At;
        HeldBrain = Brain;
        HeldStamina = Stamina;
    }
    void Frames(int32 Count)
    {
        for (int32 I = 0; I < Count; ++I)
        {
            if (Mode->Store->Record.Creatures.empty())
            {
                Step();
                continue;
            }
            FKRVCreatureRecord& C = Mode->Store->Record.Creatures.at(0);
            C.Position = C.Goal = HeldAt;
            C.Velocity = FVector::ZeroVector;
            C.Brain = HeldBrain;
            C.Stamina = HeldStamina;
            // Never run down: the brain and the senses stay paused.
            C.RestRemaining = 1.0;
            C.BrainRemaining = GetCreatureDefinition().BrainTickSeconds;
            C.SenseRemaining = GetCreatureDefinition().SensoryUpdateSeconds;
            Step();
        }
    }
    AKRVCreature* ClientCreature() const
    {
        TActorIterator<AKRVCreature> It(ClientGI->GetWorld());
        return It ? *It : nullptr;
    }
    // Steps until a report holds Accept; null after MaxFrames.
    TSharedPtr<FJsonObject> FramesUntilReport(int32 MaxFrames, const std::function<bool(const FJsonObject&)>& Accept)
    {
        for (int32 Frame = 0; Frame < MaxFrames; ++Frame)
        {
            Frames(1);
            FString Text;
            TSharedPtr<FJsonObject> Report;
            if (FFileHelper::LoadFileToString(Text, ReportPath) && FJsonSerializer::Deserialize(Text, Report) &&
                Report && Accept(*Report))
                return Report;
        }
        return nullptr;
    }
    TSharedPtr<FJsonObject> FinalReport(int32 MaxFrames)
    {
        return FramesUntilReport(MaxFrames, [](const FJsonObject&) { return FPlatformMisc::IsExitRequested(); });
    }
    // A fresh probe on the same pawn, for the next case of a table.
    void ResetProbe()
    {
        AKRVCharacter* P = ClientPawn();
        P->CreatureProbeStage = 0;
        P->CreatureProbeStartedAt = -1.0;
        P->CreatureProbeNextAt = 0.0;
        P->CreatureProbeFirstPosition = FVector::ZeroVector;
        P->CreatureProbeObserved.Empty();
        P->CreatureProbeFinalWritten = false;
        FPlatformMisc::ResetExitRequestForTests();
        IFileManager::Get().Delete(ReportPath);
    }
    static FString Text(const FJsonObject& R, const char* Key)
    {
        FString V;
        R.TryGetStringField(Key, V);
        return V;
    }
    static double Number(const FJsonObject& R, const char* Key)
    {
        double V = -1;
        R.TryGetNumberField(Key, V);
        return V;
    }
    static TArray<FString> Checks(const FJsonObject& R)
    {
        TArray<FString> Out;
        const TArray<TSharedPtr<FJsonValue>>* Array = nullptr;
        if (const TSharedPtr<FJsonValue> F = R.TryGetField("checks"); F && F->TryGetArray(Array))
            for (const TSharedPtr<FJsonValue>& V : *Array)
                Out.push_back(V->AsString());
        return Out;
    }

    FString Original;
    FString ReportPath;
    FVector Spot;
    FVector HeldAt;
    FName HeldBrain;
    float HeldStamina = 150.f;
};
} // namespace

TEST_F(CreatureProbeLoopback, RunAndRolePrecedence)
{
    const FVector Fled = Spot + FVector(150, 0, 0);
    const struct
    {
        const char* Switches;
        bool bFleeing; // the creature flees 150 cm with stamina 140 after the first second
        const char* Reason;
        const char* Role;
    } Cases[] = {
        {"-KRVCreaturePrepare", false, "idle_creature_never_walked", "prepare"},
        {"-KRVCreatureVerify", false, "restored_creature_does_not_resume_movement", "verify"},
        {"-KRVCreatureVerify -KRVCreaturePrepare", false, "idle_creature_never_walked", "prepare"},
        {"-KRVCreatureObserver", true, "second_client_observed_same_wild_creature_and_state", "observer"},
        // The observer's steps, the prepare run's role.
        {"-KRVCreaturePrepare -KRVCreatureObserver", true, "second_client_observed_same_wild_creature_and_state",
         "prepare"},
        {"-KRVCreatureObserver -KRVCreatureVerify", true, "second_client_observed_same_wild_creature_and_state",
         "observer"},
    };
    for (const auto& C : Cases)
    {
        Switches("");
        ResetProbe();
        Hold(Spot);
        Frames(2);
        Switches(C.Switches);
        Frames(60);
        if (C.bFleeing)
            Hold(Fled, FName("Flee"), 140.f);
        const TSharedPtr<FJsonObject> R = FinalReport(60 * 60);
        ASSERT_TRUE(R) << C.Switches << " stage " << ClientPawn()->CreatureProbeStage << " started "
                       << ClientPawn()->CreatureProbeStartedAt << " now " << ClientGI->GetWorld()->GetTimeSeconds()
                       << " exit " << FPlatformMisc::IsExitRequested();
        EXPECT_EQ(Text(*R, "reason"), C.Reason) << C.Switches;
        EXPECT_EQ(Text(*R, "role"), C.Role) << C.Switches;
        EXPECT_EQ(R->Values.GetKeys(), (TArray<FString>{"pass", "reason", "stage", "elapsed", "role",
                                                        "assetCompilationPending", "id", "brain", "stamina",
                                                        "distanceM", "checks"}))
            << C.Switches;
        EXPECT_EQ(Text(*R, "id"), ClientCreature()->CreatureId.ToString()) << C.Switches;
        EXPECT_EQ(Text(*R, "id").size(), 32u);
    }

    // The visual run wins over all: it walks up to the creature, closes the inventory view
    // and after 30 s waits for a ready presentation (no renderer here: the picture is the
    // scenarios' part).
    Switches("");
    ResetProbe();
    Hold(Spot);
    Frames(2);
    Switches("-KRVCreatureVisual -KRVCreatureObserver -KRVCreaturePrepare -KRVCreatureVerify");
    ClientPawn()->InventoryViewOpen = true;
    Frames(60 * 29);
    EXPECT_EQ(ClientPawn()->CreatureProbeStage, 0);
    EXPECT_LE(FVector::Dist2D(ClientPawn()->GetActorLocation(), Spot), 300.0);
    EXPECT_FALSE(ClientPawn()->InventoryViewOpen);
    Frames(60 * 2);
    EXPECT_EQ(ClientPawn()->CreatureProbeStage, 1);
    EXPECT_FALSE(FPaths::FileExists(ReportPath)) << "no verdict on the way";
    Switches("");
}

TEST_F(CreatureProbeLoopback, MovementAndFirstPosition)
{
    Switches("-KRVCreatureObserver");
    Frames(10);
    AKRVCharacter* P = ClientPawn();
    EXPECT_TRUE(P->CreatureProbeFirstPosition.Equals(Spot, 1e-9));
    Hold(Spot + FVector(100, 0, 0));
    Frames(10);
    EXPECT_FALSE(P->CreatureProbeObserved.Contains(Moved)) << "exactly 100 cm is not movement";
    Hold(Spot + FVector(0, 100.01, 0));
    Frames(10);
    EXPECT_TRUE(P->CreatureProbeObserved.Contains(Moved)) << "100.01 cm is";

    // A creature first seen at the origin is taken again on the next frame. The client's copy is
    // put there (the host's record may not leave its leash); the held host sends nothing over it.
    Hold(Spot);
    Frames(10);
    ResetProbe();
    Frames(10);
    ClientCreature()->SetActorLocation(FVector::ZeroVector);
    P->CreatureProbeFirstPosition = FVector::ZeroVector;
    Frames(1);
    EXPECT_TRUE(P->CreatureProbeFirstPosition.IsNearlyZero(1e-4));
    ClientCreature()->SetActorLocation(Spot);
    Frames(1);
    EXPECT_TRUE(P->CreatureProbeFirstPosition.Equals(Spot, 1e-9));
    EXPECT_FALSE(P->CreatureProbeObserved.Contains(Moved));
    EXPECT_EQ(P->CreatureProbeObserved.Num(), 1) << "the brain label only";
    Switches("");
}

TEST_F(CreatureProbeLoopback, DuplicatedCreatureActor)
{
    // A stale copy left behind on the client (as after a reconnection).
    AKRVCreature* Stale = ClientGI->GetWorld()->SpawnActor<AKRVCreature>(Spot + FVector(0, 500, 0), FRotator());
    ASSERT_TRUE(Stale);
    Stale->CreatureId = FGuid::NewGuid();
    Switches("-KRVCreatureObserver");
    const TSharedPtr<FJsonObject> R = FinalReport(60);
    ASSERT_TRUE(R);
    EXPECT_EQ(Text(*R, "reason"), "duplicated_creature_actor");
    EXPECT_EQ(FPlatformMisc::GetRequestedExitStatus(), 1);
    Switches("");
}

TEST_F(CreatureProbeLoopback, TimeLimit)
{
    const struct
    {
        const char* Name;
        std::function<void()> Setup;
        bool bId;
    } Cases[] = {
        {"a creature whose id stays zero", [this] { ClientCreature()->CreatureId = FGuid(); }, true},
        {"no creature",
         [this]
         {
             Mode->Store->Record.Creatures.clear();
             for (TActorIterator<AKRVCreature> It(World); It; ++It)
                 It->Destroy();
             Step(10);
             ASSERT_FALSE(ClientCreature());
         },
         false},
    };
    for (const auto& C : Cases)
    {
        ResetProbe();
        // Seen with a creature, the observer would pass at once.
        Hold(Spot + FVector(150, 0, 0), FName("Flee"), 140.f);
        C.Setup();
        Switches("-KRVCreatureObserver");
        const TSharedPtr<FJsonObject> R = FinalReport(60 * 175);
        ASSERT_TRUE(R) << C.Name;
        EXPECT_EQ(Text(*R, "reason"), "timeout") << C.Name;
        EXPECT_GT(Number(*R, "elapsed"), 170.0) << C.Name;
        EXPECT_EQ(R->HasField("id"), C.bId) << C.Name;
        EXPECT_EQ(R->HasField("distanceM"), C.bId) << C.Name;
        EXPECT_EQ(FPlatformMisc::GetRequestedExitStatus(), 1) << C.Name;
    }
    Switches("");
}

TEST_F(CreatureProbeLoopback, TimeLimitAfterTheInterimPass)
{
    Switches("-KRVCreaturePrepare");
    Frames(60);
    Hold(Spot + FVector(150, 0, 0), FName("Flee"), 140.f);
    const TSharedPtr<FJsonObject> Interim = FramesUntilReport(60 * 60, [](const FJsonObject& R) { return R.HasField("reason"); });
    ASSERT_TRUE(Interim);
    EXPECT_EQ(Text(*Interim, "reason"), "moving_cautious_creature_ready_for_forced_stop");
    EXPECT_EQ(Number(*Interim, "stage"), 2);
    EXPECT_FALSE(FPlatformMisc::IsExitRequested()) << "an interim pass keeps the run alive";
    EXPECT_EQ(ClientPawn()->CreatureProbeStage, 99);
    const TSharedPtr<FJsonObject> R = FinalReport(60 * 175);
    ASSERT_TRUE(R);
    EXPECT_EQ(Text(*R, "reason"), "timeout") << "a run left alive after its pass fails";
    EXPECT_EQ(Number(*R, "stage"), 99);
    EXPECT_EQ(FPlatformMisc::GetRequestedExitStatus(), 1);
    Switches("");
}
