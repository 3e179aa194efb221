// The wild population slot: the wait, the exhausted serial, the ring placement round a blocked
// home, steep ground, the derived identity and the committed replacement's actor.
#include "Creatures/KRVCreatureWorldFixture.h"

namespace
{
using WildReplacement = FCreatureWorld;
} // namespace

TEST_F(WildReplacement, Cases)
{
    FKRVWorldRecord W = Live();
    W.SimulationSeconds = 1000.0;

    // A capturing creature still counts as wild: no wait, a stale schedule cleared.
    W.Creatures[0].Slice.Status = FName("Capturing");
    W.NextWildSpawnAt = 1234.0;
    Mode->ReserveWildReplacement(W);
    EXPECT_EQ(W.NextWildSpawnAt, 0.0);

    // It left the wild: the wait starts, then holds; a death's schedule is kept.
    W.Creatures[0].Slice.Status = FName("Dead");
    W.Creatures[0].Health = 0.f;
    Mode->ReserveWildReplacement(W);
    EXPECT_EQ(W.NextWildSpawnAt, 1600.0);
    W.SimulationSeconds = 1599.0;
    Mode->ReserveWildReplacement(W);
    EXPECT_EQ(W.NextWildSpawnAt, 1600.0);
    EXPECT_EQ(W.Creatures.size(), 1u);
    FKRVWorldRecord Scheduled = W;
    Scheduled.NextWildSpawnAt = 1700.0;
    Scheduled.SimulationSeconds = 1650.0;
    Mode->ReserveWildReplacement(Scheduled);
    EXPECT_EQ(Scheduled.NextWildSpawnAt, 1700.0);
    EXPECT_EQ(Scheduled.Creatures.size(), 1u);

    // Exhausted: nothing added, the schedule untouched.
    FKRVWorldRecord Exhausted = W;
    Exhausted.SimulationSeconds = 1600.0;
    Exhausted.CreatureSpawnSerial = 4095;
    Mode->ReserveWildReplacement(Exhausted);
    EXPECT_EQ(Exhausted.Creatures.size(), 1u);
    EXPECT_EQ(Exhausted.NextWildSpawnAt, 1600.0);

    // Steep ground under every try: a retry 5 s later.
    {
        AStaticMeshActor* Slope = AddBox(FVector(1100, -2200, 75), FVector(500, 500, 50), FRotator(21, 0, 0));
        FKRVWorldRecord Steep = W;
        Steep.SimulationSeconds = 1600.0;
        Mode->ReserveWildReplacement(Steep);
        EXPECT_EQ(Steep.Creatures.size(), 1u);
        EXPECT_EQ(Steep.NextWildSpawnAt, 1605.0);
        Slope->Destroy();
    }

    // Due with a body on the standard home: the first free ring point, 250 cm at 30 degrees.
    FActorSpawnParameters Params;
    Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
    AKRVCreature* OnHome = World->SpawnActor<AKRVCreature>(FVector(1100, -2200, GroundZ()), FRotator(0, 0, 0), Params);
    ASSERT_TRUE(OnHome);
    W.SimulationSeconds = 1600.0;
    FLogCapture Log;
    const FKRVCreatureRecord OldBefore = W.Creatures[0];
    Mode->ReserveWildReplacement(W);
    ASSERT_EQ(W.Creatures.size(), 2u);
    const FKRVCreatureRecord& New = W.Creatures[1];
    EXPECT_NEAR(New.Position.X, 1316.506, 1e-3);
    EXPECT_NEAR(New.Position.Y, -2075.0, 1e-3);
    EXPECT_NEAR(New.Position.Z, GroundZ(), 1e-3) << "on the ground, not on the body";
    EXPECT_EQ(New.Goal, New.Position);
    EXPECT_EQ(New.Home, FVector(1100, -2200, GroundZ()));
    EXPECT_EQ(W.CreatureSpawnSerial, 1);
    EXPECT_EQ(New.Slice.SpawnOrdinal, 1);
    EXPECT_EQ(W.NextWildSpawnAt, 0.0);
    EXPECT_EQ(New.Health, float(GetCreatureMaxHealth(New)));
    EXPECT_EQ(New.Stamina, float(GetCreatureMaxStamina(New)));
    const FString Expected = Sha256HexOfString(W.WorldId.ToString() + ":MAD-1:wild-1").substr(0, 32);
    EXPECT_TRUE(EqualsIgnoreCase(New.Id.ToString(EGuidFormats::Digits), Expected)) << New.Id.ToString();
    EXPECT_EQ(New.Id.ToString(EGuidFormats::Digits), ToUpper(Expected));
    EXPECT_EQ(Log.CountOf("KRV_WILD_REPLACEMENT_RESERVED ordinal=1 id=" + New.Id.ToString(EGuidFormats::Digits) +
                          " old_instances_unchanged"),
              1);
    EXPECT_EQ(W.Creatures[0], OldBefore) << "earlier records stay as they are";

    // It validates only with its own ordinal and a serial that covers it.
    FString Error;
    EXPECT_TRUE(ValidateCreatures(W, Error)) << Error;
    FKRVWorldRecord Wrong = W;
    Wrong.Creatures[1].Slice.SpawnOrdinal = 2;
    Wrong.CreatureSpawnSerial = 2;
    EXPECT_FALSE(ValidateCreatures(Wrong, Error));
    Wrong = W;
    Wrong.CreatureSpawnSerial = 0;
    EXPECT_FALSE(ValidateCreatures(Wrong, Error));
    // Another world, the same ordinal: another identity.
    EXPECT_NE(MakeWildCreatureId(FGuid::NewGuid(), 1), New.Id);

    // The commit carries it to disk and the sync after it gives it an actor.
    const FGuid NewId = New.Id;
    ASSERT_TRUE(Mode->CommitWorld(W)) << Mode->Store->LastError;
    EXPECT_EQ(Live().Creatures.size(), 2u);
    AKRVCreature* Actor = ActorOf(NewId);
    ASSERT_TRUE(Actor);
    EXPECT_TRUE(Actor->GetActorLocation().Equals(Live().Creatures[1].Position, 1e-3));
}
