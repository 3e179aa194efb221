// The camp probe on the real survival authority over the loopback network, with the camp fixture:
// the prepare run reaches its interim pass, and each broken rule gives its reason and status 1.
#include <gtest/gtest.h>

#include "Assets.h"
#include "Authority/KRVSurvivalLoopback.h"
#include "Camp/KRVCamp.h"
#include "JsonSerializer.h"
#include "PlatformMisc.h"
#include "Probes/KRVCampProbe.h"

namespace
{
class CampProbeLoopback : public KRVLoopback::FSurvivalLoopbackTest
{
protected:
    void SetUp() override
    {
        Original = FCommandLine::Get();
        FPlatformMisc::ResetExitRequestForTests();
        ReportPath = FPaths::ProjectSavedDir() + "CampProbeLoopback_" + FGuid::NewGuid().ToString() + "/r.json";
        // The fixture's own slot switch comes later on the line: the first one wins.
        FCommandLine::Set(Original + " -KRVCampFixture -KRVSaveSlot=CampTest_" + FGuid::NewGuid().ToString() +
                          " -KRVProbeReport=" + ReportPath);
        FSurvivalLoopbackTest::SetUp();
    }
    void TearDown() override
    {
        FSurvivalLoopbackTest::TearDown();
        FCommandLine::Set(Original);
        FPlatformMisc::ResetExitRequestForTests();
        IFileManager::Get().DeleteDirectory(FPaths::GetPath(ReportPath), false, true);
    }
    void AddSwitch(const char* Switch) { FCommandLine::Set(FCommandLine::Get() + " -" + Switch); }

    // Steps until the probe wrote a report for which Accept holds; null after MaxFrames.
    TSharedPtr<FJsonObject> StepUntilReport(int32 MaxFrames, const std::function<bool(const FJsonObject&)>& Accept)
    {
        for (int32 Frame = 0; Frame < MaxFrames; ++Frame)
        {
            Step();
            FString Text;
            TSharedPtr<FJsonObject> Report;
            if (FFileHelper::LoadFileToString(Text, ReportPath) && FJsonSerializer::Deserialize(Text, Report) && Report &&
                Accept(*Report))
                return Report;
        }
        return nullptr;
    }
    // Steps until the final verdict; its reason ("" when none came).
    FString FinalReason(int32 MaxFrames)
    {
        const TSharedPtr<FJsonObject> Report =
            StepUntilReport(MaxFrames, [](const FJsonObject&) { return FPlatformMisc::IsExitRequested(); });
        FString Reason;
        if (Report)
            Report->TryGetStringField("reason", Reason);
        return Reason;
    }

    // The finished camp of the finish run on cell (-5, 6): floor, three walls, the door frame and
    // door on the south side, the camp chest; committed on the host and replicated.
    void GrantFinishedCamp()
    {
        FKRVWorldRecord Candidate = Mode->CopyWorldWithBodies();
        const FString& Owner = HostPawn()->ProfileId;
        const FKRVBuildRecord Floor = MakeCompleteBuildRecord(FName("B_FOUNDATION_WOOD"), Owner, -5, 6, 0, {}, 0, 0);
        Candidate.Builds.push_back(Floor);
        for (int32 Quarter : {0, 3, 1})
            Candidate.Builds.push_back(MakeCompleteBuildRecord(FName("B_WALL_WOOD"), Owner, -5, 6, Quarter, Floor.Id, 0, 0));
        const FKRVBuildRecord Frame = MakeCompleteBuildRecord(FName("B_DOOR_FRAME_WOOD"), Owner, -5, 6, 2, Floor.Id, 0, 0);
        Candidate.Builds.push_back(Frame);
        Candidate.Builds.push_back(MakeCompleteBuildRecord(FName("B_DOOR_WOOD"), Owner, -5, 6, 2, Frame.Id, 0, 0));
        Candidate.Builds.push_back(MakeCompleteBuildRecord(FName("B_CHEST_SMALL"), Owner, -5, 6, 0, Floor.Id, 0, 1));
        ASSERT_TRUE(Mode->CommitWorld(std::move(Candidate)));
        Step(30);
        ASSERT_TRUE(FindCampBuildActor(ClientGI->GetWorld(), FName("B_DOOR_WOOD"), -5, 6, 2, 0));
    }
    // Places the body (the host's move reaches the client).
    void PlaceBody(const FVector& At)
    {
        ASSERT_TRUE(HostPawn()->TeleportTo(At, FRotator(0, 0, 0)));
        Step(30);
    }
    AStaticMeshActor* Block(UWorld* In, const FVector& At, const FVector& Scale)
    {
        AStaticMeshActor* Actor = In->SpawnActor<AStaticMeshActor>(At, FRotator());
        Actor->GetStaticMeshComponent()->SetStaticMesh(LoadObject<UStaticMesh>(nullptr, "/Engine/BasicShapes/Cube.Cube"));
        Actor->GetStaticMeshComponent()->SetCollisionProfileName("BlockAll");
        Actor->SetActorScale3D(Scale);
        return Actor;
    }

    FString Original;
    FString ReportPath;
};
} // namespace

TEST_F(CampProbeLoopback, PrepareReachesItsInterimPass)
{
    AddSwitch("KRVCampPrepare");
    const TSharedPtr<FJsonObject> Report =
        StepUntilReport(60 * 300, [](const FJsonObject& R) { return R.HasField("reason"); });
    ASSERT_TRUE(Report);
    FString Reason;
    bool bPass = false;
    Report->TryGetStringField("reason", Reason);
    Report->TryGetBoolField("pass", bPass);
    EXPECT_TRUE(bPass) << Reason;
    EXPECT_EQ(Reason, "pending_paid_camp_ready_for_forced_stop");
    EXPECT_FALSE(FPlatformMisc::IsExitRequested()) << "an interim pass keeps the run alive";
    EXPECT_EQ(ClientPawn()->CampProbeStage, 99);
    // The terminal stage takes every frame and writes nothing more.
    IFileManager::Get().Delete(ReportPath);
    Step(120);
    EXPECT_FALSE(FPaths::FileExists(ReportPath));
}

TEST_F(CampProbeLoopback, ClosedDoorWithoutCollisionDoesNotBlock)
{
    GrantFinishedCamp();
    PlaceBody(FVector(-2012, 2400, 150));
    for (UWorld* In : {World, ClientGI->GetWorld()})
        FindCampBuildActor(In, FName("B_DOOR_WOOD"), -5, 6, 2, 0)->SetActorEnableCollision(false);
    AddSwitch("KRVCampFinish");
    ClientPawn()->CampProbeStage = 109;
    EXPECT_EQ(FinalReason(60 * 20), "closed_door_does_not_block");
    EXPECT_EQ(FPlatformMisc::GetRequestedExitStatus(), 1);
}

TEST_F(CampProbeLoopback, AnotherPawnsInventoryOnTheClientLeaks)
{
    AKRVCharacter* Other = ClientGI->GetWorld()->SpawnActor<AKRVCharacter>(FVector(3000, 3000, 100), FRotator());
    FKRVStack Stack;
    Stack.InstanceId = FGuid::NewGuid();
    Stack.ItemId = FName("I_WOOD");
    Stack.Count = 3;
    Other->Inventory.push_back(Stack);
    AddSwitch("KRVCampVisitor");
    EXPECT_EQ(FinalReason(60 * 10), "private_inventory_leaked");
    EXPECT_EQ(FPlatformMisc::GetRequestedExitStatus(), 1);
}

TEST_F(CampProbeLoopback, NorthRouteNeedsTheDoorFullyOpen)
{
    GrantFinishedCamp();
    FindCampBuildActor(ClientGI->GetWorld(), FName("B_DOOR_WOOD"), -5, 6, 2, 0)->DoorAlpha = 0.5f;
    AddSwitch("KRVCampNorthRoute");
    EXPECT_EQ(FinalReason(60 * 10), "north_route_requires_open_test_door");
    EXPECT_EQ(FPlatformMisc::GetRequestedExitStatus(), 1);
}

TEST_F(CampProbeLoopback, AWallAcrossThePlannedRouteBlocksIt)
{
    // Walking straight west to the south stand into a wall that spans the way.
    PlaceBody(FVector(-1000, 2150, 90));
    for (UWorld* In : {World, ClientGI->GetWorld()})
        Block(In, FVector(-1300, 2150, 150), FVector(0.5, 12, 4));
    AddSwitch("KRVCampPrepare");
    EXPECT_EQ(FinalReason(60 * 30), "probe_route_blocked");
    EXPECT_EQ(FPlatformMisc::GetRequestedExitStatus(), 1);
}

TEST_F(CampProbeLoopback, ACampChestGoneAfterStage112WaitsIntoTheTimeout)
{
    GrantFinishedCamp();
    PlaceBody(FVector(-2000, 2400, 150));
    AddSwitch("KRVCampFinish");
    ClientPawn()->CampProbeStage = 112;
    Step(120);
    // The client's copy of the camp chest reads as cancelled: the probe finds no camp chest.
    AKRVBuildActor* ClientChest = FindCampBuildActor(ClientGI->GetWorld(), FName("B_CHEST_SMALL"), -5, 6, 0, 1);
    ASSERT_TRUE(ClientChest);
    ClientChest->Stage = FName("Cancelled");
    Step(30);
    ASSERT_FALSE(FindCampBuildActor(ClientGI->GetWorld(), FName("B_CHEST_SMALL"), -5, 6, 0, 1));
    EXPECT_GE(ClientPawn()->CampProbeStage, 112);
    // The run waits with the chest gone, never touching it; the 650 s limit ends it.
    EXPECT_EQ(FinalReason(60 * 660), "timeout");
    EXPECT_EQ(FPlatformMisc::GetRequestedExitStatus(), 1);
}
