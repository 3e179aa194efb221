#pragma once
// The gathering probes on the loopback survival host: the client's pawn runs them under switches
// added for one test, the host's record is changed between frames, and the exit request a verdict
// makes is read and cleared.
#include <functional>
#include <initializer_list>

#include "Authority/KRVSurvivalLoopback.h"
#include "JsonSerializer.h"
#include "PlatformMisc.h"

class FProbeLoopbackTest : public KRVLoopback::FSurvivalLoopbackTest
{
protected:
    void SetUp() override
    {
        FPlatformMisc::ResetExitRequestForTests();
        KRVLoopback::FSurvivalLoopbackTest::SetUp();
        BaseLine = FCommandLine::Get();
        Dir = FPaths::ProjectSavedDir() + "ProbeLoopback_" + FGuid::NewGuid().ToString() + "/";
    }
    void TearDown() override
    {
        KRVLoopback::FSurvivalLoopbackTest::TearDown();
        FPlatformMisc::ResetExitRequestForTests();
        IFileManager::Get().DeleteDirectory(Dir, false, true);
    }
    // The fixture's command line plus Switches ("-KRVProbeReport=" names a file in this test's folder).
    void UseSwitches(const FString& Switches) { FCommandLine::Set(BaseLine + " " + Switches); }
    FString ReportSwitch(const char* Name) const { return "-KRVProbeReport=" + Dir + Name; }
    // Commits Change on a copy of the host's record, as a rule would.
    void ChangeHost(const std::function<void(FKRVWorldRecord&, FKRVPlayerRecord&)>& Change)
    {
        FKRVWorldRecord Candidate = Mode->Store->Record;
        Change(Candidate, FindPlayerRecordChecked(Candidate, HostPawn()->ProfileId));
        ASSERT_TRUE(Mode->CommitWorld(std::move(Candidate)));
    }
    void Give(std::initializer_list<FKRVStack> Stacks)
    {
        ChangeHost([&](FKRVWorldRecord&, FKRVPlayerRecord& Player) {
            for (const FKRVStack& Stack : Stacks)
                Player.Inventory.push_back(Stack);
        });
    }
    FKRVStack Stack(const char* Item, int32 Count, float Durability = -1.f) const
    {
        FKRVStack Made = KRVWorldFixtures::MakeStack(Item, Count, Mode->Store->Record.SimulationSeconds);
        if (Durability >= 0.f)
            Made.Durability = Durability;
        return Made;
    }
    // Steps until Done holds, at most Seconds of simulated time.
    bool StepUntil(const std::function<bool()>& Done, double Seconds)
    {
        for (int32 Frame = 0; Frame < int32(Seconds / Dt) && !Done(); ++Frame)
            Step();
        return Done();
    }
    bool StepUntilExit(double Seconds)
    {
        return StepUntil([] { return FPlatformMisc::IsExitRequested(); }, Seconds);
    }
    double ClientNow() const { return ClientGI->GetWorld()->GetTimeSeconds(); }
    TSharedPtr<FJsonObject> ReadReport(const char* Name) const
    {
        FString Text;
        TSharedPtr<FJsonObject> Object;
        if (!FFileHelper::LoadFileToString(Text, Dir + Name) || !FJsonSerializer::Deserialize(Text, Object))
            return nullptr;
        return Object;
    }

    FString Dir;
    // The command line with the fixture's slot and profile.
    FString BaseLine;
};
