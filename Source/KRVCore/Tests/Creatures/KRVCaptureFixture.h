#pragma once
// The slice store fixture with its first creature wild again and both players able to capture it:
// level 3, settled, 15 s of observation, beside the animal; the owner also carries a kit, a harness
// and 20 rations and owns a finished foundation and habitat at cell (-5, 3).
#include <cmath>

#include "Authority/KRVSliceFixture.h"
#include "Creatures/KRVCreatureRules.h"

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
        for (const FString* Id : {&Owner, &Visitor})
        {
            FKRVPlayerRecord& P = PlayerOf(W, *Id);
            P.Slice.Level = 3;
            P.Slice.NaturalXp = 200;
            P.Slice.Knowledge = {FName("R_BASIC"), FName("R_SETTLE"), FName("R_SPECIES_MAD-1")};
            P.Slice.ObservationSeconds.Add(FName("MAD-1"), 15.0);
            P.Position = C.Position + FVector(0.0, 100.0, 50.0);
        }
        PlayerOf(W, Visitor).Inventory.clear();
        FKRVPlayerRecord& P = PlayerOf(W, Owner);
        P.Inventory.clear();
        P.Inventory.push_back(KRVWorldFixtures::MakeStack("I_CAPTURE_KIT_1", 1, 0.0));
        P.Inventory.push_back(KRVWorldFixtures::MakeStack("I_HARNESS_MAD-1", 1, 0.0));
        P.Inventory.push_back(KRVWorldFixtures::MakeStack("I_RATION_PLANT", 20, 0.0));
        KitId = P.Inventory[0].InstanceId;
        HarnessId = P.Inventory[1].InstanceId;
        const FKRVBuildRecord Slab = KRVWorldFixtures::MakeCompletePiece("B_FOUNDATION_WOOD", Owner, -5, 3, 0, FGuid());
        W.Builds.push_back(Slab);
        W.Builds.push_back(KRVWorldFixtures::MakeCompletePiece("B_HABITAT", Owner, -5, 3, 0, Slab.Id));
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
