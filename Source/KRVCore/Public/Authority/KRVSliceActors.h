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

struct FKRVCaptureRecord;
struct FKRVCorpseRecord;

// The props of one capture encounter: three bait marks, the branch dam and 36 corral posts. Its
// own dam and corral tests look through them; the client rebuilds them from the replicated state.
class AKRVCaptureActor : public AActor
{
    DECLARE_CLASS(AKRVCaptureActor, AActor)
    AKRVCaptureActor();
    ~AKRVCaptureActor() override = default;

    USceneComponent* Root = nullptr; // "CaptureOrigin", at the encounter's anchor
    TArray<UStaticMeshComponent*> Markers;
    TArray<UBoxComponent*> Posts;
    UBoxComponent* Dam = nullptr; // "BranchDam"
    FGuid EncounterId;
    FGuid CreatureId;
    int64 Revision = 1;
    int32 Phase = 0;
    int32 Marks = 0;
    int32 PendingMark = -1;
    float Progress = 0.f;
    float Stress = 0.f;
    double DeployUntil = 0.0;
    double Deadline = 0.0;
    bool Complete = false;
    // The encounter is lost or its corral taken down: nothing shows.
    bool Removed = false;
    bool CorralClosed = false;
    bool GateOpen = true;
    FVector CorralCenter;

    // Copies the record, stands at its anchor and rebuilds the props (host).
    void ApplyCaptureRecord(const FKRVCaptureRecord& Record);
    // Whether the actor already shows the record (members and anchor).
    bool ShowsRecord(const FKRVCaptureRecord& Record) const;
    // Marks by phase, the dam from the end of phase 0, the posts once closed (gate posts hidden while
    // open); collision follows visibility.
    void OnRep_State();
    void GetLifetimeReplicatedProps(TArray<FLifetimeProperty>& OutLifetimeProps) const override;

private:
    // A record was applied (host): later records rebuild the props only when their look changes.
    bool bPropsBuilt = false;
};

// A crude body standing for one corpse; hidden once expired.
class AKRVCorpseActor : public AActor
{
    DECLARE_CLASS(AKRVCorpseActor, AActor)
    AKRVCorpseActor();
    ~AKRVCorpseActor() override = default;

    UStaticMeshComponent* Body = nullptr; // "LootBody", the root
    FGuid CorpseId;
    int64 Revision = 1;
    bool Creature = false;
    bool Expired = false;
    double ExpiresAt = 0.0;

    // Copies the record, stands 20 cm (creature) or 60 cm (player) below its position, scale and hiding.
    void ApplyCorpseRecord(const FKRVCorpseRecord& Record);
    bool ShowsRecord(const FKRVCorpseRecord& Record) const;
    // The scale and hiding from the replicated Creature and Expired.
    void OnRep_State();
    void GetLifetimeReplicatedProps(TArray<FLifetimeProperty>& OutLifetimeProps) const override;
};

// Actors of one class found by the id they show: the first in spawn order, the linear search's
// answer. Spawned actors are queued and indexed once they show an id; a stale entry (actor gone or
// showing another id) rebuilds the index from the world's actors.
template <class TActor>
class TKRVActorIdIndex
{
public:
    explicit TKRVActorIdIndex(FGuid TActor::*InIdMember) : IdMember(InIdMember) {}

    void NoteSpawned(AActor* Actor)
    {
        if (TActor* Typed = Cast<TActor>(Actor))
            Pending.push_back({Typed, NextRank++});
    }

    TActor* Find(const UWorld* World, const FGuid& Id)
    {
        if (!bBuilt)
            Rebuild(World);
        if (!Pending.empty())
        {
            TArray<FEntry> Waiting;
            for (const FEntry& Entry : Pending)
            {
                TActor* Actor = Entry.Actor.Get();
                if (!Actor || Actor->IsActorBeingDestroyed())
                    continue;
                const FGuid& Shown = Actor->*IdMember;
                if (!Shown.IsValid())
                {
                    Waiting.push_back(Entry);
                    continue;
                }
                FEntry* Existing = Entries.Find(Shown);
                if (!Existing)
                    Entries.Add(Shown, Entry);
                else if (Existing->Rank > Entry.Rank)
                    *Existing = Entry;
            }
            Pending = std::move(Waiting);
        }
        const FEntry* Entry = Entries.Find(Id);
        if (Entry)
        {
            TActor* Actor = Entry->Actor.Get();
            if (Actor && !Actor->IsActorBeingDestroyed() && Actor->*IdMember == Id)
                return Actor;
            Rebuild(World);
            Entry = Entries.Find(Id);
        }
        return Entry ? Entry->Actor.Get() : nullptr;
    }

    // Indexed ids (an upper bound of the distinct ids the actors show).
    int32 Num() const { return Entries.Num(); }
    template <class FVisit>
    void ForEach(FVisit&& Visit) const
    {
        for (const auto& Pair : Entries)
            if (TActor* Actor = Pair.Value.Actor.Get())
                Visit(Pair.Key, *Actor);
    }
    void Forget(const FGuid& Id) { Entries.Remove(Id); }

private:
    struct FEntry
    {
        TWeakObjectPtr<TActor> Actor;
        int64 Rank = 0;
    };

    void Rebuild(const UWorld* World)
    {
        bBuilt = true;
        Entries.Empty();
        Pending.clear();
        NextRank = 0;
        for (TActorIterator<TActor> It(World); It; ++It)
        {
            const FEntry Entry{*It, NextRank++};
            const FGuid& Shown = (*It)->*IdMember;
            if (!Shown.IsValid())
                Pending.push_back(Entry);
            else if (!Entries.Contains(Shown))
                Entries.Add(Shown, Entry);
        }
    }

    FGuid TActor::*IdMember;
    TMap<FGuid, FEntry> Entries;
    TArray<FEntry> Pending;
    int64 NextRank = 0;
    bool bBuilt = false;
};
