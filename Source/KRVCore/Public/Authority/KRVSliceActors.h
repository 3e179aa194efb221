#pragma once
// The world actors the host keeps in step with the world record.
#include "GameFramework.h"

struct FKRVBuildRecord;

// One resource node: its look follows ItemId, and it is hidden and without collision while
// Remaining is 0. The host spawns it and syncs it after every commit.
class AKRVResource : public AStaticMeshActor
{
    DECLARE_CLASS(AKRVResource, AStaticMeshActor)
    AKRVResource();

    FName ItemId;
    FName NodeId;
    int32 Remaining = 30;

    // Stores the item and applies its mesh, material and scale, then the stock presentation.
    void SetItemId(FName InItemId);
    void OnRep_ItemId();
    // Visible while Remaining > 0; query-and-physics collision while Remaining >= 1, none otherwise.
    void OnRep_Remaining();
    void GetLifetimeReplicatedProps(TArray<FLifetimeProperty>& OutLifetimeProps) const override;
};

// The look of a node's item: mesh, material and actor scale.
struct FKRVNodeLook
{
    const char* Mesh = "";
    const char* Material = "";
    FVector Scale;
};
FKRVNodeLook GetNodeLook(FName ItemId);

// A camp piece in the world; the slice hooks read which record it shows.
class AKRVBuildActor : public AActor
{
    DECLARE_CLASS(AKRVBuildActor, AActor)
    AKRVBuildActor();

    // Copies the record's placement, stage, door and revision into the members (host only).
    void ApplyBuildRecord(const FKRVBuildRecord& Record);

    FGuid BuildId;
    FName Definition;
    FName Stage;
    FVector Position;
    int32 Quarter = 0;
    int32 OffsetX = 0;
    int32 OffsetY = 0;
    float DoorAlpha = 0.f;
    float Remaining = 0.f;
    int64 Revision = 0;
    FGuid Support;
    bool DoorTargetOpen = false;
};

// A creature's body; the physical-access hook looks through it.
class AKRVCreature : public AActor
{
    DECLARE_CLASS(AKRVCreature, AActor)
    AKRVCreature();

    FGuid CreatureId;
    float Health = 0.f;
};

// The props of one capture encounter; its own dam and corral tests look through them.
class AKRVCaptureActor : public AActor
{
    DECLARE_CLASS(AKRVCaptureActor, AActor)
    AKRVCaptureActor();

    FGuid EncounterId;
};
