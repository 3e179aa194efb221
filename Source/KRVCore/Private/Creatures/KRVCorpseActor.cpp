// A corpse's crude body: a creature's lies 20 cm below its record's position, a player's 60 cm.
#include "Assets.h"
#include "Authority/KRVSliceActors.h"
#include "NetWorld.h"
#include "Records/KRVPrototype.h"

// Shows a corpse record in the world as one stretched cube without collision. ApplyCorpseRecord
// copies the record into the replicated fields and moves the actor, and ShowsRecord compares those
// same fields and the place. OnRep_State turns Creature and Expired into size and visibility, both
// after a copy and when replication reports a change.
IMPLEMENT_CLASS(AKRVCorpseActor)

namespace
{
FVector BodyLocation(const FKRVCorpseRecord& Record) { return Record.Position - FVector(0.0, 0.0, Record.Creature ? 20.0 : 60.0); }
} // namespace

AKRVCorpseActor::AKRVCorpseActor()
{
    SetReplicates(true);
    SetReplicateMovement(true);
    bAlwaysRelevant = true;
    SetNetUpdateFrequency(5.f);
    Body = CreateDefaultSubobject<UStaticMeshComponent>("LootBody");
    Body->SetStaticMesh(LoadObject<UStaticMesh>(nullptr, "/Engine/BasicShapes/Cube.Cube"));
    Body->SetMaterial(0, LoadObject<UMaterialInterface>(nullptr, "/Game/Materials/M_CampWood.M_CampWood"));
    Body->SetCollisionEnabled(ECollisionEnabled::NoCollision);
    SetRootComponent(Body);
    OnRep_State();
}

void AKRVCorpseActor::GetLifetimeReplicatedProps(TArray<FLifetimeProperty>& OutLifetimeProps) const
{
    Super::GetLifetimeReplicatedProps(OutLifetimeProps);
    DOREPLIFETIME(AKRVCorpseActor, CorpseId);
    DOREPLIFETIME(AKRVCorpseActor, Revision);
    // Creature and Expired carry the notify because the look depends on them.
    DOREPLIFETIME_WITH_NOTIFY(AKRVCorpseActor, Creature, COND_None, OnRep_State);
    DOREPLIFETIME_WITH_NOTIFY(AKRVCorpseActor, Expired, COND_None, OnRep_State);
    DOREPLIFETIME(AKRVCorpseActor, ExpiresAt);
}

void AKRVCorpseActor::ApplyCorpseRecord(const FKRVCorpseRecord& Record)
{
    CorpseId = Record.Id;
    Revision = Record.Revision;
    Creature = Record.Creature;
    Expired = Record.Expired;
    ExpiresAt = Record.ExpiresAt;
    SetActorLocation(BodyLocation(Record));
    // Called directly so the look follows the copied flags without waiting for a notify.
    OnRep_State();
}

bool AKRVCorpseActor::ShowsRecord(const FKRVCorpseRecord& Record) const
{
    // The place is compared too, so a moved actor fails even at an equal Revision.
    return CorpseId == Record.Id && Revision == Record.Revision && Creature == Record.Creature && Expired == Record.Expired &&
           ExpiresAt == Record.ExpiresAt && GetActorLocation() == BodyLocation(Record);
}

void AKRVCorpseActor::OnRep_State()
{
    // The cube is 100 cm wide, so a creature measures 90 x 60 x 25 cm.
    if (Body)
        Body->SetRelativeScale3D(Creature ? FVector(0.9, 0.6, 0.25) : FVector(0.5, 1.2, 0.3));
    SetActorHiddenInGame(Expired);
}
