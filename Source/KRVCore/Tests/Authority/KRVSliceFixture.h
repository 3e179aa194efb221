#pragma once
// An isolated world store (its own slot and folder under the saved folder's Tests) that gives a rule
// table a copy of its live record and commits each result, so a test sees whether an accepted
// request keeps the store open. Two fixture players, an owned creature beside the owner.
#include <gtest/gtest.h>

#include "Checks/KRVCheckFixtures.h"
#include "Creatures/KRVCreature.h"
#include "Authority/KRVSliceRules.h"
#include "Checks/KRVWorldFixtures.h"
#include "Persistence/KRVWorldStore.h"

// A waterskin (one unit) holding Litres.
inline FKRVStack MakeWaterskin(double Litres)
{
    FKRVStack S = KRVWorldFixtures::MakeStack("I_WATERSKIN", 1, 0.0);
    S.WaterLiters = Litres;
    return S;
}

class FSliceStoreFixture : public ::testing::Test
{
protected:
    FKRVWorldStore Store;
    FString Slot;
    const FString Owner = KRVCheckFixtures::FixtureProfileId("owner");
    const FString Visitor = KRVCheckFixtures::FixtureProfileId("visitor");
    FKRVSliceActionContext Context;

    // What the pawn looks at and reaches.
    bool bLooking = false;
    FName LookNode;
    FName LookItem;
    FVector LookLocation;
    FGuid Focus;
    bool bReach = true;
    FKRVSlicePawnView Pawn;

    void SetUp() override
    {
        Slot = KRVCheckFixtures::MakeSlot("SliceRules_");
        ASSERT_TRUE(Store.Open(KRVCheckFixtures::WorldFolder("SliceRules", Slot), Slot)) << Store.LastError;
        MakeCheckActionContext(Context, Owner, Visitor);
        Pawn.GatherTarget = [this](FName& Node, FName& Item, FVector& Location) {
            Node = LookNode, Item = LookItem, Location = LookLocation;
            return bLooking;
        };
        Pawn.FocusedBuild = [this] { return Focus; };
        Pawn.CanReachBuild = [this](const FKRVBuildRecord&) { return bReach; };
        FKRVWorldRecord World = Store.Record;
        AddDefaultCheckPlayer(World, Owner);
        AddDefaultCheckPlayer(World, Visitor);
        FKRVCreatureRecord& Creature = World.Creatures.front();
        Creature.Slice.Owner = Owner;
        Creature.Slice.Status = FName("OwnedWait");
        Creature.Brain = FName("OwnedWait");
        Creature.Position = FVector(1100.0, -2200.0, Creature.Position.Z);
        World.Players.Find(Owner)->Position = Creature.Position + FVector(200.0, 0.0, 0.0);
        ASSERT_TRUE(Store.Commit(World)) << Store.LastError;
    }

    FKRVWorldRecord Copy() const { return Store.Record; }
    static FKRVPlayerRecord& PlayerOf(FKRVWorldRecord& World, const FString& Profile) { return FindPlayerRecordChecked(World, Profile); }

    EKRVSliceOutcome Run(FKRVWorldRecord& World, const FKRVSliceRequest& Request, FString& Message, const FString* Profile = nullptr)
    {
        Message.clear();
        return ApplySliceAction(World, Profile ? *Profile : Owner, Request, Context, Pawn, Message);
    }

    // The store's commit of a rule's result: false when validation refuses it (the world would freeze).
    bool Commit(const FKRVWorldRecord& World)
    {
        const bool bOk = Store.Commit(World);
        EXPECT_TRUE(bOk) << Store.LastError;
        return bOk;
    }
};
