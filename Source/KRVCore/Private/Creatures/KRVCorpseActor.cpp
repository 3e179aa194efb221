// A corpse's actor: a plain body the slice focus finds near the view line.
#include "Authority/KRVSliceActors.h"
#include "Assets.h"

IMPLEMENT_CLASS(AKRVCorpseActor)

AKRVCorpseActor::AKRVCorpseActor()
{
    Body = CreateDefaultSubobject<UStaticMeshComponent>("LootBody");
    Body->SetStaticMesh(LoadObject<UStaticMesh>(nullptr, "/Engine/BasicShapes/Cube.Cube"));
    Body->SetMaterial(0, LoadObject<UMaterialInterface>(nullptr, "/Game/Materials/M_CampWood.M_CampWood"));
    Body->SetCollisionEnabled(ECollisionEnabled::NoCollision);
    Body->SetCanEverAffectNavigation(false);
    SetRootComponent(Body);
}
