// The resource-node actor: its look comes from the item, its presence from the remaining stock.
#include "Authority/KRVSliceActors.h"

#include "NetWorld.h"
#include "Records/KRVNames.h"

// Gives a resource node its mesh, material and scale from its item id, and shows or hides it by
// its remaining stock. SetItemId applies the look and then refreshes presence; the notifies for
// replicated ItemId and Remaining run the same two steps on clients, so both sides reach the same
// picture from the same values.
IMPLEMENT_CLASS(AKRVResource)

FKRVNodeLook GetNodeLook(FName ItemId)
{
    if (ItemId == FName("I_FIBER"))
        return {"/Engine/BasicShapes/Cone.Cone", "/Game/Materials/M_Leaf.M_Leaf", FVector(1.1, 1.1, 1.1)};
    if (ItemId == FName("I_FLINT"))
        return {"/Engine/BasicShapes/Cube.Cube", "/Game/Materials/M_Flint.M_Flint", FVector(0.8, 0.7, 0.9)};
    if (ItemId == KRVNames::Wood)
        return {"/Engine/BasicShapes/Cylinder.Cylinder", "/Game/Materials/M_Wood.M_Wood", FVector(0.8, 0.8, 2.0)};
    // Any other id, including an empty one, gets the stone look, so a node is not left without a
    // mesh path.
    return {"/Engine/BasicShapes/Sphere.Sphere", "/Game/Materials/M_Stone.M_Stone", FVector(1.5, 1.2, 1.1)};
}

AKRVResource::AKRVResource()
{
    SetReplicates(true);
    // Distance does not cull the node, so far clients also receive its stock changes.
    bAlwaysRelevant = true;
    SetReplicateMovement(true);
    if (UStaticMeshComponent* Mesh = GetStaticMeshComponent())
        Mesh->SetCollisionProfileName("BlockAll");
}

void AKRVResource::SetItemId(FName InItemId)
{
    ItemId = InItemId;
    const FKRVNodeLook Look = GetNodeLook(ItemId);
    if (UStaticMeshComponent* Mesh = GetStaticMeshComponent())
    {
        Mesh->SetStaticMesh(LoadObject<UStaticMesh>(nullptr, Look.Mesh));
        Mesh->SetMaterial(0, LoadObject<UMaterialInterface>(nullptr, Look.Material));
    }
    SetActorScale3D(Look.Scale);
    // The look is set without regard to stock, so presence is applied again here; a node with no
    // stock left stays hidden after its item changes.
    OnRep_Remaining();
}

void AKRVResource::OnRep_ItemId() { SetItemId(ItemId); }

void AKRVResource::OnRep_Remaining()
{
    UStaticMeshComponent* Mesh = GetStaticMeshComponent();
    if (!Mesh)
        return;
    Mesh->SetVisibility(Remaining > 0, true);
    // An empty node also stops blocking movement and traces, and both return once stock is above
    // zero.
    Mesh->SetCollisionEnabled(Remaining >= 1 ? ECollisionEnabled::QueryAndPhysics : ECollisionEnabled::NoCollision);
}

void AKRVResource::GetLifetimeReplicatedProps(TArray<FLifetimeProperty>& OutLifetimeProps) const
{
    Super::GetLifetimeReplicatedProps(OutLifetimeProps);
    DOREPLIFETIME_WITH_NOTIFY(AKRVResource, ItemId, COND_None, OnRep_ItemId);
    DOREPLIFETIME(AKRVResource, NodeId);
    DOREPLIFETIME_WITH_NOTIFY(AKRVResource, Remaining, COND_None, OnRep_Remaining);
}
