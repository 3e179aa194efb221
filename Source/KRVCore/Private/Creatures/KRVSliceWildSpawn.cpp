// The wild population slot: 600 s after the last wild creature left the wild, a new one is placed
// on open ground round the standard home, in the slice tick's copy of the world.
#include <cmath>

#include "Authority/KRVAuthority.h"
#include "Authority/KRVSliceActors.h"
#include "Creatures/KRVCreature.h"
#include "WorldCollision.h"

namespace
{
constexpr double ReplacementWaitSeconds = 600.0;
constexpr int32 LastSpawnOrdinal = 4095;
constexpr double RetrySeconds = 5.0;
} // namespace

void AKRVGameMode::ReserveWildReplacement(FKRVWorldRecord& World)
{
    if (FindWildCreature(World.Creatures))
    {
        World.NextWildSpawnAt = 0.0;
        return;
    }
    const double Now = World.SimulationSeconds;
    if (World.NextWildSpawnAt <= 0.0)
    {
        World.NextWildSpawnAt = Now + ReplacementWaitSeconds;
        return;
    }
    const UWorld* Scene = GetWorld();
    if (Now < World.NextWildSpawnAt || World.CreatureSpawnSerial >= LastSpawnOrdinal || !Scene)
        return;

    const FKRVCreatureDefinition& Def = GetCreatureDefinition();
    const int32 Ordinal = World.CreatureSpawnSerial + 1;
    FKRVCreatureRecord Creature = MakeWildCreatureRecord(World.WorldId);
    Creature.Slice.SpawnOrdinal = Ordinal;
    Creature.Id = MakeWildCreatureId(World.WorldId, Ordinal);
    EnsureWildGenome(Creature, World.WorldId, true);

    // The ground trace looks through bodies: on a pawn or creature it would land on its top and the
    // newcomer would stand on the body; the Pawn-channel overlap refuses the occupied point instead.
    FCollisionQueryParams Ground(FName("NewWildPhysicalSpawn"));
    for (TActorIterator<APawn> It(Scene); It; ++It)
        Ground.AddIgnoredActor(*It);
    for (TActorIterator<AKRVCreature> It(Scene); It; ++It)
        Ground.AddIgnoredActor(*It);
    const FCollisionQueryParams Body(FName("NewWildPhysicalSpawn"));
    const FCollisionShape Box = FCollisionShape::MakeBox(Def.BoxHalfExtent);
    const double MinNormalZ = std::cos(FMath::DegreesToRadians(double(Def.MaxGroundSlopeDegrees)));
    const FVector Home(1100.0, -2200.0, Def.BoxHalfExtent.Z - 9.0);
    for (int32 I = 0; I < 12; ++I)
    {
        const double Heading = FMath::DegreesToRadians(I * 30.0);
        const double Distance = I == 0 ? 0.0 : 200.0 + 50.0 * (I % 4);
        FVector C = Home + FVector(std::cos(Heading), std::sin(Heading), 0.0) * Distance;
        FHitResult Hit;
        if (!Scene->LineTraceSingleByChannel(Hit, C + FVector(0, 0, 250), C - FVector(0, 0, 250), ECC_WorldStatic, Ground) ||
            Hit.ImpactNormal.Z < MinNormalZ)
            continue;
        C.Z = Hit.ImpactPoint.Z + Def.BoxHalfExtent.Z + 1.0;
        if (IsInsideInclusive(GetRefugeBounds(), C) || IsInRefugeReservedArea(C) ||
            Scene->OverlapBlockingTestByChannel(C, FQuat::Identity, ECC_Pawn, Box, Body))
            continue;
        World.CreatureSpawnSerial = Ordinal;
        Creature.Position = Creature.Goal = C;
        World.Creatures.push_back(std::move(Creature));
        World.NextWildSpawnAt = 0.0;
        UE_LOG(LogTemp, Display, "KRV_WILD_REPLACEMENT_RESERVED ordinal=%d id=%s old_instances_unchanged", Ordinal,
               World.Creatures.back().Id.ToString(EGuidFormats::Digits).c_str());
        return;
    }
    World.NextWildSpawnAt = Now + RetrySeconds;
}
