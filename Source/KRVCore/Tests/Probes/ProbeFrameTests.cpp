// The probes' shared frame: activation, the report's bytes and the final-verdict latch.
#include <gtest/gtest.h>

#include <limits>

#include "Authority/KRVLoopbackFixture.h"
#include "JsonSerializer.h"
#include "Navigation/KRVSliceWorldFixture.h"
#include "Pawn/KRVCharacter.h"
#include "PlatformMisc.h"
#include "Probes/KRVProbeFrame.h"

namespace
{
// The command line for one test, restored afterwards; the exit request is cleared both ways.
struct FScopedCommandLine
{
    FString Saved = FCommandLine::Get();
    explicit FScopedCommandLine(const FString& Extra)
    {
        FPlatformMisc::ResetExitRequestForTests();
        FCommandLine::Set(Saved + " " + Extra);
    }
    ~FScopedCommandLine()
    {
        FCommandLine::Set(Saved);
        FPlatformMisc::ResetExitRequestForTests();
    }
};

TSharedPtr<FJsonObject> SampleReport(bool bPass)
{
    auto Report = MakeShared<FJsonObject>();
    Report->SetBoolField("pass", bPass);
    Report->SetStringField("reason", "why");
    Report->SetIntegerField("stage", 6);
    TSet<FName> Checks{FName("b_first"), FName("a_second"), FName("b_first")};
    Report->SetArrayField("checks", ProbeNamesToJson(Checks));
    Report->SetArrayField("buildings", {});
    return Report;
}

FString ReportDir() { return FPaths::ProjectSavedDir() + "ProbeFrame_" + FGuid::NewGuid().ToString(); }
} // namespace

TEST(ProbeFrame, Reports)
{
    const FString Dir = ReportDir();
    const FString Path = Dir + "/new/dir/c.json";
    FScopedCommandLine Line("-KRVProbeReport=" + Path);
    FSliceLogCapture Log;
    bool bLatch = false;

    // An interim verdict: written with its folders, logged, the process goes on.
    ASSERT_TRUE(WriteProbeVerdict(bLatch, SampleReport(true), "KRV_X PASS stage=6 why", true, false));
    EXPECT_FALSE(bLatch);
    EXPECT_FALSE(FPlatformMisc::IsExitRequested());
    FString Text;
    ASSERT_TRUE(FFileHelper::LoadFileToString(Text, Path));
    EXPECT_EQ(Text, "{\r\n\t\"pass\": true,\r\n\t\"reason\": \"why\",\r\n\t\"stage\": 6,\r\n\t\"checks\": [\r\n"
                    "\t\t\"b_first\",\r\n\t\t\"a_second\"\r\n\t],\r\n\t\"buildings\": []\r\n}");
    TArray<uint8> Bytes;
    ASSERT_TRUE(FFileHelper::LoadFileToArray(Bytes, Path));
    ASSERT_GE(Bytes.size(), 3u);
    EXPECT_NE(Bytes[0], 0xEF) << "no byte-order mark";
    EXPECT_EQ(Log.Count("LogTemp: Display: KRV_X PASS stage=6 why"), 1);

    // A final failure overwrites it, ends the process with 1 and latches the probe.
    ASSERT_TRUE(WriteProbeVerdict(bLatch, SampleReport(false), "KRV_X FAIL stage=6 why", false, true));
    EXPECT_TRUE(bLatch);
    ASSERT_TRUE(FPlatformMisc::IsExitRequested());
    EXPECT_EQ(FPlatformMisc::GetRequestedExitStatus(), 1);
    ASSERT_TRUE(FFileHelper::LoadFileToString(Text, Path));
    EXPECT_TRUE(Text.find("\"pass\": false") != FString::npos);

    // Nothing after the latch: no file, no line, the first status stands.
    IFileManager::Get().Delete(Path);
    EXPECT_FALSE(WriteProbeVerdict(bLatch, SampleReport(true), "KRV_X PASS later", true, true));
    EXPECT_FALSE(FPaths::FileExists(Path));
    EXPECT_EQ(Log.Count("KRV_X PASS later"), 0);
    EXPECT_EQ(FPlatformMisc::GetRequestedExitStatus(), 1);
    IFileManager::Get().DeleteDirectory(Dir, false, true);
}

// An absent or empty report switch, or a path that is a folder, writes no file; the line and the
// status are the same.
TEST(ProbeFrame, ReportsWithoutAFile)
{
    const FString Dir = ReportDir();
    ASSERT_TRUE(IFileManager::Get().MakeDirectory(Dir + "/folder.json", true));
    for (const FString& Switch : {FString(), FString("-KRVProbeReport="), "-KRVProbeReport=" + Dir + "/folder.json"})
    {
        FScopedCommandLine Line(Switch);
        FSliceLogCapture Log;
        bool bLatch = false;
        EXPECT_TRUE(ProbeReportPath().empty() || FPaths::DirectoryExists(ProbeReportPath())) << Switch;
        ASSERT_TRUE(WriteProbeVerdict(bLatch, SampleReport(true), "KRV_Y PASS stage=0 ok", true, true)) << Switch;
        EXPECT_EQ(Log.Count("LogTemp: Display: KRV_Y PASS stage=0 ok"), 1) << Switch;
        EXPECT_EQ(FPlatformMisc::GetRequestedExitStatus(), 0) << Switch;
        TArray<FString> Files;
        IFileManager::Get().FindFiles(Files, Dir, "");
        EXPECT_TRUE(Files.empty()) << Switch;
    }
    IFileManager::Get().DeleteDirectory(Dir, false, true);
}

// Switches are read afresh every frame; a probe takes frames only for a locally controlled pawn,
// and without a player controller it takes the frame and does nothing.
TEST(ProbeFrame, Activation)
{
    EnsureEngine();
    UGameInstance* GI = NewObject<UGameInstance>();
    UWorld* World = KRVLoopback::OpenWorld(GI, NM_Standalone, AGameModeBase::StaticClass());
    auto* Pawn = World->SpawnActor<AKRVCharacter>(FVector(0, 0, 100), FRotator());
    {
        FScopedCommandLine Line("-KRVSomeProbe");
        EXPECT_TRUE(HasProbeSwitch("KRVSomeProbe"));
        EXPECT_FALSE(HasProbeSwitch("KRVSome"));
        EXPECT_EQ(ActivateProbe(*Pawn, HasProbeSwitch("KRVSomeProbe")), EKRVProbeActivation::Inactive)
            << "no controller: not locally controlled";
        auto* Plain = World->SpawnActor<AController>();
        Plain->Possess(Pawn);
        EXPECT_EQ(ActivateProbe(*Pawn, true), EKRVProbeActivation::Held);
        Plain->UnPossess();
        FString Error;
        APlayerController* PC =
            World->GetAuthGameMode()->Login(GI->CreateLocalPlayer(nullptr), ROLE_None, "", "", {}, Error);
        ASSERT_TRUE(PC) << Error;
        PC->Possess(Pawn);
        EXPECT_EQ(ActivateProbe(*Pawn, HasProbeSwitch("KRVSomeProbe")), EKRVProbeActivation::Active);
    }
    EXPECT_FALSE(HasProbeSwitch("KRVSomeProbe")) << "nothing cached";
    EXPECT_EQ(ActivateProbe(*Pawn, HasProbeSwitch("KRVSomeProbe")), EKRVProbeActivation::Inactive);
    World->DestroyWorld(true);
    DestroyAllObjects();
    GEngine = nullptr;
}

TEST(ProbeFrame, Texts)
{
    EXPECT_EQ(ProbeVectorText(FVector(-2032.6534, 2700, 80)), "X=-2032.653 Y=2700.000 Z=80.000");
    EXPECT_TRUE(FeedbackContains("Falta un APOYO propio terminado.", "apoyo"));
    EXPECT_FALSE(FeedbackContains("", "apoyo"));
}

// A report the writer refuses (a non-finite value read from a peer) leaves no file, not an empty one.
TEST(ProbeFrame, ReportWithANonFiniteValue)
{
    const FString Dir = ReportDir();
    FScopedCommandLine Line("-KRVProbeReport=" + Dir + "/r.json");
    TSharedPtr<FJsonObject> Report = SampleReport(false);
    Report->SetNumberField("doorAlpha", std::numeric_limits<double>::quiet_NaN());
    FSliceLogCapture Log;
    bool bLatch = false;
    ASSERT_TRUE(WriteProbeVerdict(bLatch, Report, "KRV_Z FAIL stage=0 nan", false, true));
    EXPECT_FALSE(FPaths::FileExists(Dir + "/r.json"));
    EXPECT_EQ(Log.Count("KRV_Z FAIL stage=0 nan"), 1);
    EXPECT_EQ(FPlatformMisc::GetRequestedExitStatus(), 1);
    IFileManager::Get().DeleteDirectory(Dir, false, true);
}

// The pawn's Tick ends with the probes: a standalone camp run is refused at once, but a join-only
// client that never reached its host returns before them and runs no probe.
TEST(ProbeFrame, DispatchAtTheEndOfTick)
{
    for (const bool bJoinOnly : {false, true})
    {
        const FString Dir = ReportDir();
        FScopedCommandLine Line(FString("-KRVCampPrepare -KRVProbeReport=") + Dir + "/c.json" +
                                (bJoinOnly ? " -KRVJoinOnly" : "") + " -KRVClientProfilesRoot=" + Dir + "/prof");
        EnsureEngine();
        UGameInstance* GI = NewObject<UGameInstance>();
        UWorld* World = KRVLoopback::OpenWorld(GI, NM_Standalone, AGameModeBase::StaticClass());
        auto* Pawn = World->SpawnActor<AKRVCharacter>(FVector(0, 0, 100), FRotator());
        FString Error;
        APlayerController* PC = World->GetAuthGameMode()->Login(GI->CreateLocalPlayer(nullptr), ROLE_None, "", "", {}, Error);
        ASSERT_TRUE(PC) << Error;
        PC->Possess(Pawn);
        Pawn->Tick(1.f / 60.f);
        Pawn->Tick(1.f / 60.f);
        EXPECT_EQ(FPlatformMisc::IsExitRequested(), !bJoinOnly) << bJoinOnly;
        EXPECT_EQ(FPaths::FileExists(Dir + "/c.json"), !bJoinOnly) << bJoinOnly;
        if (!bJoinOnly)
        {
            EXPECT_EQ(FPlatformMisc::GetRequestedExitStatus(), 1);
            EXPECT_EQ(Pawn->CampProbeStage, 0);
            EXPECT_TRUE(Pawn->CampProbeFinalWritten);
        }
        World->DestroyWorld(true);
        DestroyAllObjects();
        GEngine = nullptr;
        IFileManager::Get().DeleteDirectory(Dir, false, true);
    }
}
