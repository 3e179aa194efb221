// A capture encounter's props: bait marks, the branch dam and the corral, rebuilt from the
// replicated state on clients and from the record on the host.
#include <algorithm>
#include <cmath>

#include "Assets.h"
#include "Authority/KRVSliceActors.h"
#include "Authority/KRVSliceHooks.h"
#include "Creatures/KRVCreature.h"
#include "Creatures/KRVCreatureRules.h"
#include "NetWorld.h"

// Turns one capture encounter into world props and replicated fields. The constructor builds the
// markers, posts and dam up front, so later changes only move, show or hide them. On the host,
// ApplyCaptureRecord copies the record into the members and calls OnRep_State when the look has
// changed; on clients the notify members lead to the same OnRep_State. That method works from the
// members alone, so both sides reach the same layout. ShowsRecord tells whether the actor already
// matches a record.
IMPLEMENT_CLASS(AKRVCaptureActor)

namespace
{
constexpr const char* Cylinder = "/Engine/BasicShapes/Cylinder.Cylinder";
constexpr const char* Cube = "/Engine/BasicShapes/Cube.Cube";
constexpr const char* Wood = "/Game/Materials/M_Wood.M_Wood";

UStaticMeshComponent* AddLook(AActor& Actor, USceneComponent* Parent, const FString& Name, const char* Mesh, const char* Material,
                              const FVector& Scale)
{
    UStaticMeshComponent* Look = Actor.CreateDefaultSubobject<UStaticMeshComponent>(Name);
    Look->SetupAttachment(Parent);
    Look->SetStaticMesh(LoadObject<UStaticMesh>(nullptr, Mesh));
    Look->SetMaterial(0, LoadObject<UMaterialInterface>(nullptr, Material));
    Look->SetRelativeScale3D(Scale);
    Look->SetCollisionEnabled(ECollisionEnabled::NoCollision);
    return Look;
}

// The box starts without collision, so a dam or post that has not been shown blocks nobody. Show
// turns collision on together with visibility, and the wood hung under the box has no collision of
// its own.
UBoxComponent* AddBlocker(AActor& Actor, USceneComponent* Parent, const FString& Name, const FVector& Extent)
{
    UBoxComponent* Box = Actor.CreateDefaultSubobject<UBoxComponent>(Name);
    Box->SetupAttachment(Parent);
    Box->InitBoxExtent(Extent);
    Box->SetCollisionObjectType(ECC_WorldDynamic);
    Box->SetCollisionResponseToAllChannels(ECR_Block);
    Box->SetCollisionEnabled(ECollisionEnabled::NoCollision);
    Box->SetIsReplicated(true);
    return Box;
}

// Visibility is passed on to attached children, which is how the wood appears and vanishes with
// its box. With bCollides false the collision setting is left alone, so bait marks stay passable
// while visible.
void Show(UPrimitiveComponent& Part, bool bVisible, bool bCollides)
{
    Part.SetVisibility(bVisible, true);
    if (bCollides)
        Part.SetCollisionEnabled(bVisible ? ECollisionEnabled::QueryAndPhysics : ECollisionEnabled::NoCollision);
}

// Picks the posts that form the gate by their offset from the corral centre: (150, 0) is a gate
// post, (150, 100) is not.
bool IsGatePost(const FVector& Offset) { return Offset.X > 149.0 && std::fabs(Offset.Y) < 70.0; }
} // namespace

AKRVCaptureActor::AKRVCaptureActor()
{
    SetReplicates(true);
    SetReplicateMovement(true);
    bAlwaysRelevant = true;
    SetNetUpdateFrequency(10.f);
    Root = CreateDefaultSubobject<USceneComponent>("CaptureOrigin");
    SetRootComponent(Root);
    for (int32 I = 0; I < 3; ++I)
        Markers.push_back(AddLook(*this, Root, Printf("BaitMark%d", I), Cylinder, "/Game/Materials/M_Gold.M_Gold", FVector(0.5, 0.5, 0.08)));
    const TArray<FVector> Offsets = GetCorralPostOffsets();
    for (int32 K = 0; K < static_cast<int32>(Offsets.size()); ++K)
    {
        // Box extents are half sizes and the engine's basic shapes are 100 units across, so 8, 8,
        // 60 matches the wood's scale of 0.16, 0.16, 1.2. Change both together, here and for the
        // dam, or the obstacle and its look drift apart.
        UBoxComponent* Post = AddBlocker(*this, Root, Printf("CorralPost%d", K), FVector(8.0, 8.0, 60.0));
        AddLook(*this, Post, Printf("CorralWood%d", K), Cylinder, Wood, FVector(0.16, 0.16, 1.2));
        Posts.push_back(Post);
    }
    Dam = AddBlocker(*this, Root, "BranchDam", FVector(18.0, 200.0, 25.0));
    AddLook(*this, Dam, "DamTimber", Cube, Wood, FVector(0.36, 4.0, 0.5));
    OnRep_State();
}

void AKRVCaptureActor::GetLifetimeReplicatedProps(TArray<FLifetimeProperty>& OutLifetimeProps) const
{
    Super::GetLifetimeReplicatedProps(OutLifetimeProps);
    DOREPLIFETIME(AKRVCaptureActor, EncounterId);
    DOREPLIFETIME(AKRVCaptureActor, CreatureId);
    DOREPLIFETIME(AKRVCaptureActor, Revision);
    // The notify members are the ones OnRep_State reads. A new member that affects the props needs
    // a notify here for clients and a term in bLooks for the host.
    DOREPLIFETIME_WITH_NOTIFY(AKRVCaptureActor, Phase, COND_None, OnRep_State);
    DOREPLIFETIME_WITH_NOTIFY(AKRVCaptureActor, Marks, COND_None, OnRep_State);
    DOREPLIFETIME(AKRVCaptureActor, PendingMark);
    DOREPLIFETIME(AKRVCaptureActor, Progress);
    DOREPLIFETIME(AKRVCaptureActor, Stress);
    DOREPLIFETIME(AKRVCaptureActor, DeployUntil);
    DOREPLIFETIME(AKRVCaptureActor, Deadline);
    DOREPLIFETIME_WITH_NOTIFY(AKRVCaptureActor, Complete, COND_None, OnRep_State);
    DOREPLIFETIME_WITH_NOTIFY(AKRVCaptureActor, Removed, COND_None, OnRep_State);
    DOREPLIFETIME_WITH_NOTIFY(AKRVCaptureActor, CorralClosed, COND_None, OnRep_State);
    DOREPLIFETIME_WITH_NOTIFY(AKRVCaptureActor, GateOpen, COND_None, OnRep_State);
    DOREPLIFETIME_WITH_NOTIFY(AKRVCaptureActor, CorralCenter, COND_None, OnRep_State);
}

void AKRVCaptureActor::ApplyCaptureRecord(const FKRVCaptureRecord& Record)
{
    // The props follow only the notify members and the anchor; the rest is carried for the clients.
    const bool bLooks = !bPropsBuilt || Phase != Record.Phase || Marks != Record.Marks || Complete != Record.Complete ||
                        Removed != (Record.Expired || Record.PropsRemoved) || CorralClosed != Record.CorralClosed ||
                        GateOpen != Record.CorralGateOpen || CorralCenter != Record.CorralCenter || GetActorLocation() != Record.Anchor;
    EncounterId = Record.Id;
    CreatureId = Record.Creature;
    Revision = Record.Revision;
    Phase = Record.Phase;
    Marks = Record.Marks;
    PendingMark = Record.PendingMark;
    Progress = static_cast<float>(Record.ProgressSeconds);
    Stress = static_cast<float>(Record.Stress);
    DeployUntil = Record.DeployUntil;
    Deadline = Record.Deadline;
    Complete = Record.Complete;
    Removed = Record.Expired || Record.PropsRemoved;
    CorralClosed = Record.CorralClosed;
    GateOpen = Record.CorralGateOpen;
    CorralCenter = Record.CorralCenter;
    if (!bLooks)
        return;
    // The actor moves before the props are laid out, because posts are set in world space and a
    // later move of the root would drag them along.
    SetActorLocation(Record.Anchor);
    OnRep_State();
    bPropsBuilt = true;
}

// Applies the same conversions as ApplyCaptureRecord: seconds and stress are narrowed to float and
// the two removal flags are merged. Comparing the raw doubles would report a difference for values
// that float cannot hold exactly.
bool AKRVCaptureActor::ShowsRecord(const FKRVCaptureRecord& Record) const
{
    return EncounterId == Record.Id && CreatureId == Record.Creature && Revision == Record.Revision && Phase == Record.Phase &&
           Marks == Record.Marks && PendingMark == Record.PendingMark && Progress == static_cast<float>(Record.ProgressSeconds) &&
           Stress == static_cast<float>(Record.Stress) && DeployUntil == Record.DeployUntil && Deadline == Record.Deadline &&
           Complete == Record.Complete && Removed == (Record.Expired || Record.PropsRemoved) && CorralClosed == Record.CorralClosed &&
           GateOpen == Record.CorralGateOpen && CorralCenter == Record.CorralCenter && GetActorLocation() == Record.Anchor;
}

void AKRVCaptureActor::OnRep_State()
{
    const double H = GetCreatureDefinition().BoxHalfExtent.Z;
    // Marks relative to the anchor (the root). Replicated values only choose among the props; they
    // never index past them.
    FKRVCaptureRecord Layout;
    Layout.Phase = std::clamp(Phase, 0, 2);
    for (int32 I = 0; I < static_cast<int32>(Markers.size()); ++I)
    {
        const FVector Mark = GetBaitMarkPosition(Layout, I);
        // Heights are measured from H below the anchor. In phase 0 the third marker lands on the
        // second one's spot, but IsValidBaitMark keeps it hidden.
        Markers[I]->SetRelativeLocation(FVector(Mark.X, Mark.Y, Mark.Z + 6.0 - H));
        Show(*Markers[I], !Removed && !Complete && IsValidBaitMark(Layout.Phase, I), false);
    }
    if (Dam)
    {
        Dam->SetRelativeLocation(FVector(-300.0, 0.0, 25.0 - H));
        // Bits 0 and 1 are the two marks of phase 0, so the dam rises once both are set. The phase
        // test keeps it standing afterwards, when Marks is reset to 0.
        Show(*Dam, !Removed && (Phase >= 1 || (Marks & 3) == 3), true);
    }
    const TArray<FVector> Offsets = GetCorralPostOffsets();
    for (size_t K = 0; K < Posts.size() && K < Offsets.size(); ++K)
    {
        // CorralCenter is a world position, unlike the marks and the dam, so the posts are not
        // placed relative to the root.
        Posts[K]->SetWorldLocation(CorralCenter + Offsets[K] - FVector(0.0, 0.0, H));
        Show(*Posts[K], !Removed && CorralClosed && !(GateOpen && IsGatePost(Offsets[K])), true);
    }
}
