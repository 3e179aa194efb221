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
    ~AKRVBuildActor() override = default;

    // Copies the record into the members, rebuilds the piece and writes the funding text (host only).
    void ApplyBuildRecord(const FKRVBuildRecord& Record);
    // Pose, geometry (only on a new definition, state name or quarter) and collision by stage.
    void OnRep_State();
    void GetLifetimeReplicatedProps(TArray<FLifetimeProperty>& OutLifetimeProps) const override;
    // An unfinished piece draws its outline for one frame.
    void Tick(float DeltaSeconds) override;

    // "BuildingGeometry", the root (a test may give a bare actor another root).
    UProceduralMeshComponent* Mesh = nullptr;
    FGuid BuildId;
    FName Definition;
    FName Stage;
    FVector Position;
    int32 Quarter = 0;
    int32 OffsetX = 0;
    int32 OffsetY = 0;
    float DoorAlpha = 0.f;
    bool DoorTargetOpen = false;
    float Remaining = 60.f;
    int64 Revision = 1;
    FGuid Support;
    // The funding line the HUD shows under a piece being funded.
    FString FundingText;

    // The geometry cache: what the mesh was last built from.
    FName CachedDefinition;
    FName CachedStateName;
    int32 CachedQuarter = -1;
    // How many times the mesh was rebuilt (presentation tests read it).
    int32 GeometryBuilds = 0;
};

// The section buffers a piece's mesh is filled from.
struct FKRVMeshBuffers
{
    TArray<FVector> Vertices;
    TArray<int32> Triangles;
    TArray<FVector> Normals;
    TArray<FLinearColor> Colors;
    TArray<FProcMeshTangent> Tangents;
    TArray<FVector2D> UV0;
};
// Appends one flat quad: two triangles, its face normal, white, the P0-P1 tangent, unit UVs.
void AddMeshQuad(FKRVMeshBuffers& Buffers, const FVector& P0, const FVector& P1, const FVector& P2, const FVector& P3);

struct FKRVCreatureRecord;

// A creature's body and look: its box is the swept body the host moves it by (never physics),
// its blockout parts the visible animal, whose legs swing while it walks. The physical-access
// hook looks through it.
class AKRVCreature : public AActor
{
    DECLARE_CLASS(AKRVCreature, AActor)
    AKRVCreature();
    ~AKRVCreature() override = default;

    UBoxComponent* Collision = nullptr; // "SweptBody", the root
    USceneComponent* Visual = nullptr;  // "BlockoutBody", at the box's soles
    TArray<UStaticMeshComponent*> Legs;
    FGuid CreatureId;
    FName DefinitionId = FName("MAD-1");
    FName Brain = FName("WildIdle");
    float Health = 350.f;
    float Stamina = 150.f;
    bool BlockedNotified = false;

    void GetLifetimeReplicatedProps(TArray<FLifetimeProperty>& OutLifetimeProps) const override;
    void Tick(float DeltaSeconds) override;

    // The record's identity, brain, health, stamina and notice, and its pose in one unswept move.
    void ApplyCreatureRecord(const FKRVCreatureRecord& Record);
    // The checked swept move of the record's body by Delta to the body yaw Yaw (degrees): true
    // with the ground-snapped box centre in OutLocation. Changes nothing; false for non-finite
    // input before any query (OutLocation then finite).
    bool TryMoveBody(const FKRVCreatureRecord& Record, const FVector& Delta, float Yaw, FVector& OutLocation) const;

private:
    FVector LastLegLocation;
    double StrideDistance = 0.0;
};

// The props of one capture encounter; its own dam and corral tests look through them.
class AKRVCaptureActor : public AActor
{
    DECLARE_CLASS(AKRVCaptureActor, AActor)
    AKRVCaptureActor();

    FGuid EncounterId;
    // The bait marks the slice focus looks for, and whether the props are gone.
    TArray<UStaticMeshComponent*> Markers;
    bool Removed = false;
};

// A lootable body: "LootBody", without collision, is its root.
class AKRVCorpseActor : public AActor
{
    DECLARE_CLASS(AKRVCorpseActor, AActor)
    AKRVCorpseActor();

    UStaticMeshComponent* Body = nullptr;
    FGuid CorpseId;
    int64 Revision = 1;
    bool Creature = false;
    bool Expired = false;
    double ExpiresAt = 0.0;
};
