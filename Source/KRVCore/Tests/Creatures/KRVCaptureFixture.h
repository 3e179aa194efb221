#pragma once
// The slice store fixture with its first creature wild again and both players able to capture it:
// level 3, settled, 15 s of observation, beside the animal; the owner also carries a kit, a harness
// and 20 rations and owns a finished foundation and habitat at cell (-5, 3).
#include <cmath>

#include "Authority/KRVSliceFixture.h"
#include "Creatures/KRVCreatureRules.h"

namespace KRVCaptureFixture
{
// Level 3, settled, studied, 15 s of observation, standing beside the world's first creature.
inline void MakeCapturer(FKRVWorldRecord& W, const FString& Profile)
{
    FKRVPlayerRecord& P = FindPlayerRecordChecked(W, Profile);
    P.Slice.Level = 3;
    P.Slice.NaturalXp = 200;
    P.Slice.Knowledge = {FName("R_BASIC"), FName("R_SETTLE"), FName("R_SPECIES_MAD-1")};
    P.Slice.ObservationSeconds.Add(FName("MAD-1"), 15.0);
    P.Position = W.Creatures.front().Position + FVector(0.0, 100.0, 50.0);
}

// A kit, a harness and 20 rations (in that order, replacing the inventory), and a finished
// foundation and habitat at cell (-5, 3).
inline void EquipCapturer(FKRVWorldRecord& W, const FString& Profile)
{
    FKRVPlayerRecord& P = FindPlayerRecordChecked(W, Profile);
    P.Inventory = {KRVWorldFixtures::MakeStack("I_CAPTURE_KIT_1", 1, 0.0), KRVWorldFixtures::MakeStack("I_HARNESS_MAD-1", 1, 0.0),
                   KRVWorldFixtures::MakeStack("I_RATION_PLANT", 20, 0.0)};
    const FKRVBuildRecord Slab = KRVWorldFixtures::MakeCompletePiece("B_FOUNDATION_WOOD", Profile, -5, 3, 0, FGuid());
    W.Builds.push_back(Slab);
    W.Builds.push_back(KRVWorldFixtures::MakeCompletePiece("B_HABITAT", Profile, -5, 3, 0, Slab.Id));
}

// The whole capture of the first creature by Profile with the rules and quarter-second steps, the
// player walking to each mark and the animal to each goal; true when the creature is handed over.
// Context must bind the access, shelter, dam and corral hooks.
inline bool CaptureFirstCreature(FKRVWorldRecord& W, const FString& Profile, const FKRVSliceActionContext& Context)
{
    using KRVCheckFixtures::AdvanceCheckTime;
    FString Message;
    const FGuid Creature = W.Creatures.front().Id;
    if (!OpenCaptureEncounter(W, Profile, Creature, Context, Message))
        return false;
    const FGuid Id = W.Captures.back().Id;
    auto Encounter = [&]() -> FKRVCaptureRecord& {
        for (FKRVCaptureRecord& C : W.Captures)
            if (C.Id == Id)
                return C;
        return W.Captures.back();
    };
    auto Place = [&](int32 Mark) {
        FindPlayerRecordChecked(W, Profile).Position = GetBaitMarkPosition(Encounter(), Mark) + FVector(0.0, 0.0, 50.0);
        return PlaceCaptureMark(W, Profile, Id, Mark, Encounter().Revision, Context, Message);
    };
    AdvanceCheckTime(W, Context, 60.0, false);
    bool bOk = Place(0);
    AdvanceCheckTime(W, Context, 20.0, false);
    bOk = bOk && Place(1);
    AdvanceCheckTime(W, Context, 76.0, false);
    for (int32 Mark = 0; Mark < 3; ++Mark)
    {
        bOk = bOk && Place(Mark);
        W.Creatures.front().Position = Encounter().AnimalGoal;
        AdvanceCheckTime(W, Context, Mark < 2 ? 20.25 : 0.25, false);
    }
    AdvanceCheckTime(W, Context, 199.25, false);
    for (int32 Mark = 0; Mark < 3; ++Mark)
    {
        bOk = bOk && Place(Mark);
        AdvanceCheckTime(W, Context, 20.0, false);
    }
    AdvanceCheckTime(W, Context, 84.0, false);
    return bOk && Encounter().Complete;
}
} // namespace KRVCaptureFixture

class FCaptureFixture : public FSliceStoreFixture
{
protected:
    FGuid KitId, HarnessId;

    static FKRVCreatureRecord& Animal(FKRVWorldRecord& World) { return World.Creatures.front(); }
    static FKRVCaptureRecord& Encounter(FKRVWorldRecord& World) { return World.Captures.front(); }

    FKRVWorldRecord Ready()
    {
        // Whatever an earlier commit of the test left: the camp, encounters, corpses and the animal's slice.
        FKRVWorldRecord W = Copy();
        W.Builds.clear();
        W.Captures.clear();
        W.Corpses.clear();
        W.Creatures.resize(1);
        FKRVCreatureRecord& C = Animal(W);
        FKRVCreatureSlice Fresh;
        Fresh.Seed = C.Slice.Seed;
        Fresh.Genome = C.Slice.Genome;
        Fresh.SpawnOrdinal = C.Slice.SpawnOrdinal;
        Fresh.CareCursorMicros = static_cast<int64>(std::floor(W.SimulationSeconds * 1000000.0));
        C.Slice = Fresh;
        C.Position = C.Goal = C.Home;
        C.Brain = FName("WildIdle");
        KRVCaptureFixture::MakeCapturer(W, Owner);
        KRVCaptureFixture::MakeCapturer(W, Visitor);
        PlayerOf(W, Visitor).Inventory.clear();
        KRVCaptureFixture::EquipCapturer(W, Owner);
        KitId = PlayerOf(W, Owner).Inventory[0].InstanceId;
        HarnessId = PlayerOf(W, Owner).Inventory[1].InstanceId;
        return W;
    }

    // Ready with the owner's encounter open and deployed (the clock at its DeployUntil).
    FKRVWorldRecord Opened()
    {
        FKRVWorldRecord W = Ready();
        FString Message;
        EXPECT_TRUE(OpenCaptureEncounter(W, Owner, Animal(W).Id, Context, Message)) << Message;
        if (!W.Captures.empty())
        {
            W.SimulationSeconds = Encounter(W).DeployUntil;
            Encounter(W).AdvanceCursor = W.SimulationSeconds;
        }
        return W;
    }

    // The player at mark Mark of the encounter's phase, 50 cm up.
    void StandAtMark(FKRVWorldRecord& W, const FString& Profile, int32 Mark)
    {
        PlayerOf(W, Profile).Position = GetBaitMarkPosition(Encounter(W), Mark) + FVector(0.0, 0.0, 50.0);
    }

    bool Mark(FKRVWorldRecord& W, int32 Index, FString& Message, const FKRVSliceActionContext* With = nullptr)
    {
        return PlaceCaptureMark(W, Owner, Encounter(W).Id, Index, Encounter(W).Revision, With ? *With : Context, Message);
    }
};
