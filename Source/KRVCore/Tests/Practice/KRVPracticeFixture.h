#pragma once
// A practice listen host on the loopback network with its arena map and Count joined clients; the
// report switch points into a folder of the test's own, so events are recorded.
#include <gtest/gtest.h>

#include <functional>

#include "Authority/KRVLoopbackFixture.h"
#include "JsonSerializer.h"
#include "PlatformFile.h"
#include "Practice/KRVPracticeCharacter.h"
#include "Practice/KRVPracticeMode.h"

class FKRVPracticeArenaTest : public testing::Test
{
protected:
    explicit FKRVPracticeArenaTest(int32 Seed = 41) : Net(Seed) {}

    void Open(int32 Clients, const FString& ExtraSwitches = FString(), UClass* PawnClass = nullptr)
    {
        EnsureEngine();
        FPhysicsModule::StartupModule();
        SavedLine = FCommandLine::Get();
        Folder = FPaths::ProjectSavedDir() + "Tests/Practice/" + FGuid::NewGuid().ToString() + "/";
        IFileManager::Get().MakeDirectory(Folder, true);
        FCommandLine::Set(SavedLine + " -KRVPracticeServerReport=" + ReportPath() + ExtraSwitches);
        Net.Map = "Practice";
        UWorld* Host = Net.Start(AKRVPracticeMode::StaticClass(), PawnClass ? PawnClass : AKRVPracticeCharacter::StaticClass(), Clients);
        ASSERT_TRUE(Host);
        Mode = Host->GetAuthGameMode<AKRVPracticeMode>();
        ASSERT_TRUE(Mode && Mode->bDefinitionsLoaded);
    }
    void TearDown() override
    {
        Net.DestroyClients();
        if (Net.Host && !Net.Host->IsGarbage())
            Net.Host->DestroyWorld(true);
        DestroyAllObjects();
        GEngine = nullptr;
        FCommandLine::Set(SavedLine);
        if (!HasFailure() && !Folder.empty())
            IFileManager::Get().DeleteDirectory(Folder, false, true);
    }

    void Step(int32 Frames = 1) { Net.Step(Frames); }
    // Steps until Done holds, at most MaxFrames; true when it held.
    bool StepUntil(const std::function<bool()>& Done, int32 MaxFrames = 900)
    {
        for (int32 I = 0; I < MaxFrames; ++I)
        {
            if (Done())
                return true;
            Step();
        }
        return Done();
    }
    bool WaitForRound(int64 Round) { return StepUntil([&] { return Mode->bRoundLive && Mode->Round == Round; }); }

    AKRVPracticeCharacter* Human(int32 ClientIndex) const { return Net.HostPawn<AKRVPracticeCharacter>(ClientIndex); }
    AKRVPracticeCharacter* OwnCopy(int32 ClientIndex) const { return Net.Copy<AKRVPracticeCharacter>(ClientIndex, ClientIndex); }
    AKRVPracticeCharacter* Dummy() const { return Mode->DummyRef.Get(); }
    double Now() const { return Mode->WorldTime(); }

    // A valid attack request of the pawn's owner, stamped with the host's clock.
    void Attack(AKRVPracticeCharacter* P, bool bHeavy = false)
    {
        P->ServerAttack_Implementation(bHeavy, P->Round, P->Fighter.ActionSequence + 1, Now());
    }
    // The pawn's thrust active from now on, unspent, as if its windup just ended.
    static void ArmThrust(AKRVPracticeCharacter* P, double Now, bool bHeavy)
    {
        FKRVCombatFighter& F = P->Fighter;
        F.AttackStart = Now - 0.3;
        F.WindupEnd = Now;
        F.ActiveEnd = Now + 0.5;
        F.ReadyAt = Now + 0.9;
        F.Heavy = bHeavy;
        F.Cancelled = false;
        F.HitSpent = false;
    }
    // The recorded events of Kind, oldest first.
    TArray<TSharedPtr<FJsonObject>> EventsOf(const FString& Kind) const
    {
        TArray<TSharedPtr<FJsonObject>> Out;
        for (const TSharedPtr<FJsonValue>& V : Mode->Events)
            if (const TSharedPtr<FJsonObject> O = V->AsObject(); O && O->GetStringField("kind") == Kind)
                Out.push_back(O);
        return Out;
    }
    FString ReportPath() const { return Folder + "r.json"; }
    TSharedPtr<FJsonObject> ReadReport() const
    {
        FString Text;
        TSharedPtr<FJsonObject> Report;
        if (!FFileHelper::LoadFileToString(Text, ReportPath()) || !FJsonSerializer::Deserialize(Text, Report))
            return nullptr;
        return Report;
    }

    KRVLoopback::FHostAndClients Net;
    AKRVPracticeMode* Mode = nullptr;
    FString SavedLine;
    FString Folder;
};
