// The recovery probe's report: a player record in the world record's JSON names, then the verdict
// and the nodes the client sees.
#include <gtest/gtest.h>

#include "JsonObjectConverter.h"
#include "Navigation/KRVSliceWorldFixture.h"
#include "Probes/KRVProbeLoopback.h"

namespace
{
class RecoveryProbe : public FProbeLoopbackTest
{
};
} // namespace

TEST_F(RecoveryProbe, Report)
{
    AKRVCharacter* Pawn = ClientPawn();
    Give({Stack("I_STONE_AXE", 1, 118.f), Stack("I_WOOD", 2)});
    ASSERT_TRUE(StepUntil([&] { return Pawn->Inventory.size() == 2; }, 2.0));
    const FString Reason = "timeout_stage_12_feedback_Punto de recuperacion guardado. \"Está\" \\ lleno";
    for (const bool bFinal : {false, true})
    {
        UseSwitches("-KRVPrepareRecovery " + ReportSwitch("rec.json"));
        FSliceLogCapture Log;
        Pawn->WriteRecoveryProbeReport(false, Reason, bFinal);
        EXPECT_EQ(FPlatformMisc::IsExitRequested(), bFinal);
        EXPECT_EQ(Log.Count("LogTemp: Display: KRV_RECOVERY_PROBE FAIL " + Reason), 1) << "plain text in the log";
        TSharedPtr<FJsonObject> Report = ReadReport("rec.json");
        ASSERT_TRUE(Report);

        // The record's members first, by their world-record names, then the verdict and the nodes.
        TArray<FString> Expected = FJsonObjectConverter::UStructToJsonObject(FKRVPlayerRecord())->Values.GetKeys();
        for (const char* Key : {"pass", "reason", "profileReady", "nodes"})
            Expected.push_back(Key);
        EXPECT_EQ(Report->Values.GetKeys(), Expected);
        EXPECT_EQ(Report->GetStringField("reason"), Reason);
        EXPECT_FALSE(Report->GetBoolField("pass"));
        EXPECT_TRUE(Report->GetBoolField("profileReady"));

        // The pawn's members and the defaults of the rest.
        FKRVPlayerRecord Read;
        ASSERT_TRUE(FJsonObjectConverter::JsonObjectToUStruct(Report, &Read));
        EXPECT_EQ(Read.Inventory, Pawn->Inventory);
        EXPECT_EQ(Read.EquippedInstance, Pawn->EquippedInstance);
        EXPECT_NEAR(Read.Position.X, Pawn->GetActorLocation().X, 1e-3);
        EXPECT_EQ(Read.Health, FKRVPlayerRecord().Health);
        const TSharedPtr<FJsonObject> Nodes = Report->GetObjectField("nodes");
        ASSERT_TRUE(Nodes);
        EXPECT_EQ(Nodes->GetIntegerField("N0_I_WOOD"), ClientNode("N0_I_WOOD")->Remaining);
        int32 Actors = 0;
        for (TActorIterator<AKRVResource> It(ClientGI->GetWorld()); It; ++It)
            ++Actors;
        EXPECT_EQ(Nodes->Num(), Actors);
    }
}
