/*
 * Implements components from registration and play state through the attachment tree to collision
 * settings and mesh data. A component joins its actor in PostInitProperties and becomes active in
 * a world through RegisterComponent. Scene components store values relative to their parent; world
 * transforms are computed by climbing the parents at each read, and the world setters convert
 * back. Changes are announced through the world's delegates for registration, movement, collision
 * and geometry, so whatever mirrors component state depends on those broadcasts being made after
 * the data is updated.
 */
#include "Components.h"

#include "Actor.h"
#include "Assets.h"
#include "World.h"

IMPLEMENT_CLASS(UActorComponent)
IMPLEMENT_CLASS(USceneComponent)
IMPLEMENT_CLASS(UPrimitiveComponent)
IMPLEMENT_CLASS(UShapeComponent)
IMPLEMENT_CLASS(UBoxComponent)
IMPLEMENT_CLASS(USphereComponent)
IMPLEMENT_CLASS(UCapsuleComponent)
IMPLEMENT_CLASS(UCameraComponent)
IMPLEMENT_CLASS(UMeshComponent)
IMPLEMENT_CLASS(UStaticMeshComponent)
IMPLEMENT_CLASS(UProceduralMeshComponent)
IMPLEMENT_CLASS(UInputComponent)

const FAttachmentTransformRules FAttachmentTransformRules::KeepRelativeTransform{false, false, false};
// AttachToComponent recomputes the relative values so that the world place survives. With no flag
// set the relative values stay and the world place changes instead.
const FAttachmentTransformRules FAttachmentTransformRules::KeepWorldTransform{true, false, false};
const FAttachmentTransformRules FAttachmentTransformRules::SnapToTargetNotIncludingScale{false, true, false};
// Also resets the relative scale to one, so the component takes on its parent's scale.
const FAttachmentTransformRules FAttachmentTransformRules::SnapToTargetIncludingScale{false, true, true};
const FDetachmentTransformRules FDetachmentTransformRules::KeepRelativeTransform{false};
const FDetachmentTransformRules FDetachmentTransformRules::KeepWorldTransform{true};
const FCollisionQueryParams FCollisionQueryParams::DefaultQueryParam;
const FCollisionResponseParams FCollisionResponseParams::DefaultResponseParam;
const FCollisionObjectQueryParams FCollisionObjectQueryParams::DefaultObjectQueryParam;

// Either list is enough: an ignored actor rules out a hit whatever component is passed with it.
bool FCollisionQueryParams::IsIgnored(const AActor* Actor, const UPrimitiveComponent* Component) const
{
    for (const AActor* A : IgnoredActors)
        if (A == Actor)
            return true;
    for (const UPrimitiveComponent* C : IgnoredComponents)
        if (C == Component)
            return true;
    return false;
}

// ---- UActorComponent ----

UActorComponent::UActorComponent() { PrimaryComponentTick.bCanEverTick = false; }

void UActorComponent::PostInitProperties()
{
    UObject::PostInitProperties();
    // Only the direct outer counts. A component created under anything else has no owner and gets
    // its world from UObject::GetWorld.
    if (AActor* Actor = Cast<AActor>(GetOuter()))
    {
        Owner = Actor;
        Actor->AddOwnedComponent(this);
    }
}

UWorld* UActorComponent::GetWorld() const { return Owner ? Owner->GetWorld() : UObject::GetWorld(); }

void UActorComponent::RegisterComponent()
{
    if (bRegistered || IsGarbage())
        return;
    UWorld* World = GetWorld();
    // Without a world nothing has been changed yet, so the call can simply be repeated later.
    if (!World)
        return;
    // Set before the hooks, so they see a registered component and a nested call returns at the
    // top.
    bRegistered = true;
    PrimaryComponentTick.bEnabled = PrimaryComponentTick.bStartWithTickEnabled;
    OnRegister();
    if (bAutoActivate)
        Activate();
    // Listeners hear of the component before its play code runs, so BeginPlay can rely on what
    // they set up.
    World->OnComponentRegistered.Broadcast(this);
    // A component added to an actor that already plays begins at once.
    if (Owner && Owner->HasActorBegunPlay() && !bHasBegunPlay)
    {
        // The actor's own initialization pass in FinishSpawning is already over, so a late
        // component must do this for itself.
        if (bWantsInitializeComponent)
            InitializeComponent();
        BeginPlay();
    }
}

void UActorComponent::UnregisterComponent()
{
    if (!bRegistered)
        return;
    // Cleared first, so OnUnregister and the listeners see the component as no longer registered.
    // Play state is untouched; DestroyComponent ends play separately.
    bRegistered = false;
    OnUnregister();
    if (UWorld* World = GetWorld())
        World->OnComponentUnregistered.Broadcast(this);
}

void UActorComponent::DestroyComponent()
{
    if (IsGarbage())
        return;
    // Play ends while the component is still registered and owned, so EndPlay can use its world
    // and actor. Only then is it unregistered, taken off the actor and marked as garbage.
    if (bHasBegunPlay)
        EndPlay(EEndPlayReason::Destroyed);
    UnregisterComponent();
    if (Owner)
        Owner->RemoveOwnedComponent(this);
    MarkAsGarbage();
}

void UActorComponent::Activate(bool bReset)
{
    (void)bReset;
    bIsActive = true;
}

void UActorComponent::Deactivate() { bIsActive = false; }

void UActorComponent::TickComponent(float DeltaTime, ELevelTick TickType, FActorComponentTickFunction* ThisTickFunction)
{
    (void)DeltaTime, (void)TickType, (void)ThisTickFunction;
}

// Overrides must call this base version: the flag is what keeps the actor and RegisterComponent
// from starting the component twice, and what lets EndPlay reach it.
void UActorComponent::BeginPlay() { bHasBegunPlay = true; }

void UActorComponent::EndPlay(EEndPlayReason::Type Reason)
{
    (void)Reason;
    bHasBegunPlay = false;
}

// ---- USceneComponent ----

void USceneComponent::SetRelativeTransform(const FTransform& NewTransform)
{
    RelativeLocation = NewTransform.GetLocation();
    // Rotation is kept as a rotator, so a quaternion is converted on the way in.
    RelativeRotation = NewTransform.Rotator();
    RelativeScale3D = NewTransform.GetScale3D();
    MarkTransformChanged();
}

// The broadcast names only this component. Attached children move with it, because their world
// transforms are computed through it, so a listener that tracks them must walk the children.
void USceneComponent::MarkTransformChanged()
{
    if (UWorld* World = GetWorld())
        World->OnComponentMoved.Broadcast(this);
}

// Moves by Delta, stopping at the first hit when sweeping, and sets the world rotation to
// NewRotation. A hit shortens the movement only; the turn is applied in full.
bool USceneComponent::MoveComponent(const FVector& Delta, const FRotator& NewRotation, bool bSweep, FHitResult* OutHit,
                                    ETeleportType Teleport)
{
    (void)Teleport; // no simulated bodies carry velocity here
    const FVector Start = GetComponentLocation();
    FHitResult Hit;
    Hit.TraceStart = Start;
    Hit.TraceEnd = Start + Delta;
    FVector Applied = Delta;
    UPrimitiveComponent* Primitive = Cast<UPrimitiveComponent>(this);
    UWorld* World = GetWorld();
    IWorldCollision* Collision = World ? World->GetCollision() : nullptr;
    // If any of these conditions fails, the component goes the whole way without a sweep.
    if (bSweep && Primitive && Collision && IsRegistered() && Primitive->IsQueryCollisionEnabled() &&
        Collision->SweepComponent(Hit, Primitive, Delta, NewRotation.Quaternion()))
        Applied = Delta * Hit.Time;
    // The tolerance keeps rounding in the computed world rotation from counting as a turn.
    const bool bTurned = !NewRotation.Equals(GetComponentRotation(), 1.e-6);
    const bool bMoved = !Applied.IsZero();
    if (bTurned)
        SetWorldRotation(NewRotation);
    if (bMoved)
        SetWorldLocation(Start + Applied);
    // Written without a hit as well, so the caller finds the start and end of the path.
    if (OutHit)
        *OutHit = Hit;
    // A move blocked at its very start, without a turn, returns false. A request for no movement
    // at all counts as success unless something blocked it.
    return bMoved || bTurned || (Delta.IsZero() && !Hit.bBlockingHit);
}

bool USceneComponent::MoveComponent(const FVector& Delta, const FQuat& NewRotation, bool bSweep, FHitResult* OutHit,
                                    ETeleportType Teleport)
{
    return MoveComponent(Delta, NewRotation.Rotator(), bSweep, OutHit, Teleport);
}

// The stored numbers are not converted, only read differently. Under an unrotated, unscaled parent
// at X = 100, a relative X of 10 means 110 in the world before and 10 after the location becomes
// absolute.
void USceneComponent::SetAbsolute(bool bNewAbsoluteLocation, bool bNewAbsoluteRotation, bool bNewAbsoluteScale)
{
    bAbsoluteLocation = bNewAbsoluteLocation;
    bAbsoluteRotation = bNewAbsoluteRotation;
    bAbsoluteScale = bNewAbsoluteScale;
}

// Recurses to the top of the attachment tree at each call, so the result is always current and the
// cost grows with depth.
FTransform USceneComponent::GetComponentTransform() const
{
    const FTransform Relative = GetRelativeTransform();
    if (!AttachParent)
        return Relative;
    const FTransform Parent = AttachParent->GetComponentTransform();
    // The component's own transform is applied first, then the parent's. The absolute flags below
    // replace single parts of the result with the stored values.
    FTransform World = Relative * Parent;
    if (bAbsoluteLocation)
        World.SetLocation(RelativeLocation);
    if (bAbsoluteRotation)
        World.SetRotation(RelativeRotation.Quaternion());
    if (bAbsoluteScale)
        World.SetScale3D(RelativeScale3D);
    return World;
}

// Announces the change unconditionally. ApplyWorldTransform is the silent half, for callers that
// decide for themselves.
void USceneComponent::SetWorldTransformInternal(const FTransform& World, bool bSetLocation, bool bSetRotation, bool bSetScale)
{
    ApplyWorldTransform(World, bSetLocation, bSetRotation, bSetScale);
    MarkTransformChanged();
}

void USceneComponent::ApplyWorldTransform(const FTransform& World, bool bSetLocation, bool bSetRotation, bool bSetScale)
{
    FTransform Relative = World;
    if (AttachParent)
    {
        // The inverse of GetComponentTransform: with an unrotated, unscaled parent at X = 100, a
        // world X of 130 is stored as 30. Absolute parts are stored as world values, since that is
        // how they are read back.
        Relative = World.GetRelativeTransform(AttachParent->GetComponentTransform());
        if (bAbsoluteLocation)
            Relative.SetLocation(World.GetLocation());
        if (bAbsoluteRotation)
            Relative.SetRotation(World.GetRotation());
        if (bAbsoluteScale)
            Relative.SetScale3D(World.GetScale3D());
    }
    // Only the requested parts are written, so repeated moves add no rounding error to rotation or
    // scale.
    if (bSetLocation)
        RelativeLocation = Relative.GetLocation();
    if (bSetRotation)
        RelativeRotation = Relative.Rotator();
    if (bSetScale)
        RelativeScale3D = Relative.GetScale3D();
}

void USceneComponent::SetWorldLocation(const FVector& NewLocation)
{
    // Starts from the full current transform because the conversion needs all its parts, though
    // only the location is written back.
    FTransform T = GetComponentTransform();
    T.SetLocation(NewLocation);
    SetWorldTransformInternal(T, true, false, false);
}

void USceneComponent::SetWorldRotation(const FRotator& NewRotation)
{
    // Here the stored rotation is the world rotation, so a yaw of 370 stays 370.
    if (!AttachParent || bAbsoluteRotation)
    {
        // Keep the caller's rotator as given (no round trip through a quaternion).
        RelativeRotation = NewRotation;
        MarkTransformChanged();
        return;
    }
    SetWorldRotation(NewRotation.Quaternion());
}

void USceneComponent::SetWorldRotation(const FQuat& NewRotation)
{
    FTransform T = GetComponentTransform();
    T.SetRotation(NewRotation);
    SetWorldTransformInternal(T, false, true, false);
}

void USceneComponent::SetWorldScale3D(const FVector& NewScale)
{
    FTransform T = GetComponentTransform();
    T.SetScale3D(NewScale);
    SetWorldTransformInternal(T, false, false, true);
}

void USceneComponent::SetWorldLocationAndRotation(const FVector& NewLocation, const FRotator& NewRotation)
{
    // The arithmetic of SetWorldRotation then SetWorldLocation, told once, and not at all when
    // nothing changed (a body applied at rest every frame costs its listeners nothing).
    const FVector OldLocation = RelativeLocation;
    const FRotator OldRotation = RelativeRotation;
    if (!AttachParent || bAbsoluteRotation)
        RelativeRotation = NewRotation;
    else
    {
        FTransform Turned = GetComponentTransform();
        Turned.SetRotation(NewRotation.Quaternion());
        ApplyWorldTransform(Turned, false, true, false);
    }
    // Read again after the turn so that the location is converted from the updated state.
    FTransform T = GetComponentTransform();
    T.SetLocation(NewLocation);
    ApplyWorldTransform(T, true, false, false);
    // Compares the stored relative values, so what counts is the result of the conversion, not the
    // arguments.
    if (!(RelativeLocation == OldLocation) || !(RelativeRotation == OldRotation))
        MarkTransformChanged();
}

void USceneComponent::SetWorldTransform(const FTransform& NewTransform)
{
    SetWorldTransformInternal(NewTransform, true, true, true);
}

// Changes only the link, leaving the relative values alone and telling no listeners;
// AttachToComponent adds both. A null parent simply unlinks.
void USceneComponent::SetupAttachment(USceneComponent* InParent, FName SocketName)
{
    (void)SocketName;
    // A loop would send GetComponentTransform and IsAttachedTo round without end.
    if (InParent == this || (InParent && InParent->IsAttachedTo(this)))
        return;
    // AttachParent and the parent's AttachChildren mirror each other and must change together.
    if (AttachParent)
        std::erase(AttachParent->AttachChildren, this);
    AttachParent = InParent;
    if (InParent)
        InParent->AttachChildren.push_back(this);
}

bool USceneComponent::AttachToComponent(USceneComponent* Parent, const FAttachmentTransformRules& Rules, FName SocketName)
{
    if (!Parent || Parent == this || Parent->IsAttachedTo(this))
        return false;
    // Taken before the link changes; afterwards the same call would go through the new parent.
    const FTransform OldWorld = GetComponentTransform();
    SetupAttachment(Parent, SocketName);
    if (Rules.bKeepWorld)
        SetWorldTransform(OldWorld);
    else if (Rules.bSnapToTarget)
    {
        RelativeLocation = FVector::ZeroVector;
        RelativeRotation = FRotator::ZeroRotator;
        // Without this the relative scale stays, and the world scale is that value combined with
        // the parent's.
        if (Rules.bSnapScale)
            RelativeScale3D = FVector(1, 1, 1);
    }
    MarkTransformChanged();
    return true;
}

void USceneComponent::DetachFromComponent(const FDetachmentTransformRules& Rules)
{
    if (!AttachParent)
        return;
    const FTransform OldWorld = GetComponentTransform();
    std::erase(AttachParent->AttachChildren, this);
    AttachParent = nullptr;
    // Without a parent, relative values are world values, so storing the old world transform keeps
    // the place. Otherwise a component at relative X 30 under a plain parent at X 100 goes from
    // 130 to 30.
    if (Rules.bKeepWorld)
        SetRelativeTransform(OldWorld);
    MarkTransformChanged();
}

// Appends to the array without clearing it. Each child comes before its own descendants.
void USceneComponent::GetChildrenComponents(bool bIncludeAllDescendants, TArray<USceneComponent*>& Children) const
{
    for (USceneComponent* Child : AttachChildren)
    {
        Children.push_back(Child);
        if (bIncludeAllDescendants)
            Child->GetChildrenComponents(true, Children);
    }
}

// Starts at the parent, so a component is not attached to itself; that is why the attach functions
// test for this case separately.
bool USceneComponent::IsAttachedTo(const USceneComponent* Other) const
{
    for (const USceneComponent* P = AttachParent; P; P = P->AttachParent)
        if (P == Other)
            return true;
    return false;
}

// Propagation overwrites whatever the descendants had. Without it they keep their own setting, as
// ShouldRender does not ask the parents.
void USceneComponent::SetVisibility(bool bNewVisibility, bool bPropagateToChildren)
{
    bVisible = bNewVisibility;
    if (bPropagateToChildren)
        for (USceneComponent* Child : AttachChildren)
            Child->SetVisibility(bNewVisibility, true);
}

void USceneComponent::SetHiddenInGame(bool bNewHidden, bool bPropagateToChildren)
{
    bHiddenInGame = bNewHidden;
    if (bPropagateToChildren)
        for (USceneComponent* Child : AttachChildren)
            Child->SetHiddenInGame(bNewHidden, true);
}

bool USceneComponent::ShouldRender() const
{
    const AActor* Actor = GetOwner();
    // All the conditions must hold. A component without an owner is judged by its own flags alone.
    return IsRegistered() && bVisible && !bHiddenInGame && !(Actor && Actor->IsHidden());
}

void USceneComponent::OnUnregister() { UActorComponent::OnUnregister(); }

void USceneComponent::BeginDestroy()
{
    // Children of a freed parent keep their world place and lose the link.
    for (USceneComponent* Child : TArray<USceneComponent*>(AttachChildren))
        Child->AttachParent = nullptr;
    AttachChildren.clear();
    // Otherwise the parent's list would keep a pointer to a freed component.
    if (AttachParent)
        std::erase(AttachParent->AttachChildren, this);
    AttachParent = nullptr;
    UActorComponent::BeginDestroy();
}

// ---- UPrimitiveComponent ----

bool UPrimitiveComponent::IsQueryCollisionEnabled() const
{
    const AActor* Actor = GetOwner();
    // The actor's switch can turn queries off but not on; without an owner only the component's
    // own setting counts.
    return ECollisionEnabled::HasQuery(BodyInstance.Enabled) && !(Actor && !Actor->GetActorEnableCollision());
}

namespace
{
UPrimitiveComponent::FProfileResolver GProfileResolver = nullptr;
}

// One resolver serves all primitives. While set, it replaces the built-in table for lookups by
// name, rather than adding to it; null brings the table back.
void UPrimitiveComponent::SetCollisionProfileResolver(FProfileResolver Resolver) { GProfileResolver = Resolver; }

// Returns false for an unknown name and leaves Out untouched.
bool UPrimitiveComponent::ResolveBuiltInProfile(FName ProfileName, FBodyCollisionSettings& Out)
{
    struct FProfile
    {
        const char* Name;
        ECollisionEnabled::Type Enabled;
        ECollisionChannel Type;
        ECollisionResponse All;
    };
    static const FProfile Profiles[] = {
        {"NoCollision", ECollisionEnabled::NoCollision, ECC_WorldStatic, ECR_Ignore},
        {"BlockAll", ECollisionEnabled::QueryAndPhysics, ECC_WorldStatic, ECR_Block},
        {"BlockAllDynamic", ECollisionEnabled::QueryAndPhysics, ECC_WorldDynamic, ECR_Block},
        {"OverlapAllDynamic", ECollisionEnabled::QueryOnly, ECC_WorldDynamic, ECR_Overlap},
        {"Pawn", ECollisionEnabled::QueryAndPhysics, ECC_Pawn, ECR_Block},
        {"Spectator", ECollisionEnabled::QueryOnly, ECC_Pawn, ECR_Ignore},
    };
    for (const FProfile& P : Profiles)
        if (ProfileName == FName(P.Name))
        {
            Out.ProfileName = FName(P.Name);
            Out.Enabled = P.Enabled;
            Out.ObjectType = P.Type;
            Out.Responses.SetAllChannels(P.All);
            // Exceptions come after SetAllChannels, which would overwrite them. "Pawn" blocks
            // everything but lets visibility traces through; "Spectator" ignores everything except
            // static world geometry.
            if (ProfileName == FName("Pawn"))
                Out.Responses.SetResponse(ECC_Visibility, ECR_Ignore);
            else if (ProfileName == FName("Spectator"))
                Out.Responses.SetResponse(ECC_WorldStatic, ECR_Block);
            return true;
        }
    return false;
}

bool UPrimitiveComponent::IsKnownCollisionProfile(FName ProfileName)
{
    // Filled only to satisfy the resolver's signature, then dropped.
    FBodyCollisionSettings Settings;
    return GProfileResolver ? GProfileResolver(ProfileName, Settings) : ResolveBuiltInProfile(ProfileName, Settings);
}

void UPrimitiveComponent::SetCollisionProfileName(FName ProfileName, bool bUpdateOverlaps)
{
    (void)bUpdateOverlaps;
    // Works on a copy of the current settings, so fields the resolver does not write keep their
    // values.
    FBodyCollisionSettings Settings = BodyInstance;
    const bool bFound = GProfileResolver ? GProfileResolver(ProfileName, Settings) : ResolveBuiltInProfile(ProfileName, Settings);
    if (!bFound)
        UE_LOG(LogTemp, Fatal, "Unknown collision profile \"%s\" given to %s", ProfileName.ToString().c_str(), GetName().c_str());
    // The old values are saved because NotifyCollisionChanged compares them with what BodyInstance
    // holds by then.
    const FBodyCollisionSettings Was = BodyInstance;
    BodyInstance = Settings;
    NotifyCollisionChanged(Was.Enabled, Was.ObjectType);
}

void UPrimitiveComponent::SetCollisionEnabled(ECollisionEnabled::Type NewType)
{
    const ECollisionEnabled::Type Was = BodyInstance.Enabled;
    BodyInstance.Enabled = NewType;
    NotifyCollisionChanged(Was, BodyInstance.ObjectType);
}

void UPrimitiveComponent::SetCollisionObjectType(ECollisionChannel Channel)
{
    const ECollisionChannel Was = BodyInstance.ObjectType;
    BodyInstance.ObjectType = Channel;
    NotifyCollisionChanged(BodyInstance.Enabled, Was);
}

void UPrimitiveComponent::NotifyCollisionChanged(ECollisionEnabled::Type WasEnabled, ECollisionChannel WasType)
{
    // Only the enabled state and the object type are compared. An unregistered component stays
    // silent; RegisterComponent announces it later with its settings in place.
    if ((WasEnabled == BodyInstance.Enabled && WasType == BodyInstance.ObjectType) || !IsRegistered())
        return;
    if (UWorld* World = GetWorld())
        World->OnComponentCollisionChanged.Broadcast(this);
}

float UPrimitiveComponent::GetDistanceToCollision(const FVector& Point, FVector& ClosestPointOnCollision) const
{
    // Preset so that the caller gets a defined point even when no collision interface exists and
    // the result is -1.
    ClosestPointOnCollision = Point;
    UWorld* World = GetWorld();
    IWorldCollision* Collision = World ? World->GetCollision() : nullptr;
    return Collision ? Collision->GetDistanceToCollision(this, Point, ClosestPointOnCollision) : -1.f;
}

void UPrimitiveComponent::MarkCollisionGeometryChanged()
{
    if (UWorld* World = GetWorld())
        World->OnComponentGeometryChanged.Broadcast(this);
}

FBox UPrimitiveComponent::GetWorldBounds() const
{
    const FBox Local = CalcLocalBounds();
    // An invalid box has no corners to transform, so it is passed on for the caller to test.
    if (!Local.IsValid)
        return Local;
    return Local.TransformBy(GetComponentTransform());
}

// Shapes start as overlap volumes. The built-in table is used directly, whatever resolver is set.
UShapeComponent::UShapeComponent() { ResolveBuiltInProfile("OverlapAllDynamic", BodyInstance); }

FVector UBoxComponent::GetScaledBoxExtent() const
{
    const FVector S = GetComponentScale();
    // A mirrored component has negative scale, but extents must stay positive: 50 with a scale of
    // -2 gives 100.
    return FVector(BoxExtent.X * std::fabs(S.X), BoxExtent.Y * std::fabs(S.Y), BoxExtent.Z * std::fabs(S.Z));
}

FCollisionShape UBoxComponent::GetCollisionShape(double Inflation) const
{
    // Inflation is added after scaling and so is in world units: extent 50, scale 2 and inflation
    // 1 give 101, not 102.
    return FCollisionShape::MakeBox(GetScaledBoxExtent() + FVector(Inflation));
}

float USphereComponent::GetScaledSphereRadius() const
{
    const FVector S = GetComponentScale();
    // A sphere cannot stretch, so the smallest axis decides: radius 32 with scale (1, 2, 0.5)
    // gives 16.
    return static_cast<float>(SphereRadius * FMath::Min(std::fabs(S.X), FMath::Min(std::fabs(S.Y), std::fabs(S.Z))));
}

FCollisionShape USphereComponent::GetCollisionShape(double Inflation) const
{
    return FCollisionShape::MakeSphere(GetScaledSphereRadius() + Inflation);
}

void UCapsuleComponent::SetCapsuleSize(float InRadius, float InHalfHeight)
{
    CapsuleRadius = FMath::Max(0.f, InRadius);
    // The half height includes the round cap and so is never below the radius: a request for 40
    // and 20 becomes 40 and 40, which is a sphere.
    CapsuleHalfHeight = FMath::Max(CapsuleRadius, InHalfHeight);
    MarkCollisionGeometryChanged();
}

float UCapsuleComponent::GetScaledCapsuleRadius() const
{
    const FVector S = GetComponentScale();
    // Only X and Y count, because the capsule's axis runs along Z.
    return static_cast<float>(CapsuleRadius * FMath::Min(std::fabs(S.X), std::fabs(S.Y)));
}

float UCapsuleComponent::GetScaledCapsuleHalfHeight() const
{
    // The limit is applied again because scale can break it: radius 40 and half height 90 with
    // scale (1, 1, 0.2) give 18, which is raised to 40.
    return static_cast<float>(FMath::Max<double>(CapsuleHalfHeight * std::fabs(GetComponentScale().Z), GetScaledCapsuleRadius()));
}

FCollisionShape UCapsuleComponent::GetCollisionShape(double Inflation) const
{
    return FCollisionShape::MakeCapsule(GetScaledCapsuleRadius() + Inflation, GetScaledCapsuleHalfHeight() + Inflation);
}

// ---- Meshes ----

UMeshComponent::UMeshComponent()
{
    ResolveBuiltInProfile("BlockAllDynamic", BodyInstance);
    // Static and procedural meshes are level geometry: they shape the navigation mesh by default.
    bCanEverAffectNavigation = true;
}

void UMeshComponent::SetMaterial(int32 ElementIndex, UMaterialInterface* Material)
{
    if (ElementIndex < 0)
        return;
    if (ElementIndex >= Num(OverrideMaterials))
        OverrideMaterials.resize(static_cast<size_t>(ElementIndex) + 1, nullptr);
    OverrideMaterials[static_cast<size_t>(ElementIndex)] = Material;
}

UMaterialInterface* UMeshComponent::GetMaterial(int32 ElementIndex) const
{
    if (ElementIndex >= 0 && ElementIndex < Num(OverrideMaterials))
        return OverrideMaterials[static_cast<size_t>(ElementIndex)];
    return nullptr;
}

// For drawing code that needs some material: an empty or out-of-range slot falls back to the
// default one.
UMaterialInterface* UMeshComponent::GetMaterialOrDefault(int32 ElementIndex) const
{
    UMaterialInterface* M = GetMaterial(ElementIndex);
    return M ? M : GetDefaultMaterial();
}

bool UStaticMeshComponent::SetStaticMesh(UStaticMesh* NewMesh)
{
    // Setting the same mesh again tells no listeners, so collision is not rebuilt for nothing.
    if (NewMesh == StaticMesh)
        return false;
    StaticMesh = NewMesh;
    MarkCollisionGeometryChanged();
    return true;
}

// The component's override comes first, then the mesh's own material. A null override does not
// hide the mesh's material.
UMaterialInterface* UStaticMeshComponent::GetMaterial(int32 ElementIndex) const
{
    if (UMaterialInterface* Override = UMeshComponent::GetMaterial(ElementIndex))
        return Override;
    return StaticMesh ? StaticMesh->GetMaterial(ElementIndex) : nullptr;
}

// Without a mesh the box is invalid, and GetComponentsBoundingBox skips it.
FBox UStaticMeshComponent::CalcLocalBounds() const { return StaticMesh ? StaticMesh->GetBoundingBox() : FBox(); }

void UProceduralMeshComponent::CreateMeshSection_LinearColor(int32 SectionIndex, const TArray<FVector>& Vertices,
                                                             const TArray<int32>& Triangles, const TArray<FVector>& Normals,
                                                             const TArray<FVector2D>& UV0,
                                                             const TArray<FLinearColor>& VertexColors,
                                                             const TArray<FProcMeshTangent>& Tangents, bool bCreateCollision,
                                                             bool bSRGBConversion)
{
    (void)bSRGBConversion;
    if (SectionIndex < 0)
        return;
    // Sections skipped over by a high index come into being empty.
    if (SectionIndex >= Num(Sections))
        Sections.resize(static_cast<size_t>(SectionIndex) + 1);
    FProcMeshSection& Section = Sections[static_cast<size_t>(SectionIndex)];
    // Counts changes to the sections, so comparing it with a remembered value shows whether a copy
    // is out of date. Convex hulls do not affect it.
    ++MeshRevision;
    // Creating a section that exists replaces its contents instead of adding to them.
    Section.Reset();
    Section.ProcVertexBuffer.reserve(Vertices.size());
    for (size_t I = 0; I < Vertices.size(); ++I)
    {
        FProcMeshVertex V;
        V.Position = Vertices[I];
        // The attribute arrays may be shorter than Vertices or empty; vertices beyond their end
        // keep the defaults.
        if (I < Normals.size())
            V.Normal = Normals[I];
        if (I < Tangents.size())
            V.Tangent = Tangents[I];
        if (I < VertexColors.size())
            V.Color = VertexColors[I];
        if (I < UV0.size())
            V.UV0 = UV0[I];
        Section.ProcVertexBuffer.push_back(V);
        // The box covers each vertex given, including those no triangle uses.
        Section.SectionLocalBox += V.Position;
    }
    const int32 NumVerts = Num(Vertices);
    // One or two left-over indices are ignored: seven indices give two triangles.
    for (size_t T = 0; T + 2 < Triangles.size(); T += 3)
    {
        const int32 A = Triangles[T], B = Triangles[T + 1], C = Triangles[T + 2];
        // A triangle with a bad index is dropped whole, so the index buffer stays in groups of
        // three and within the vertex buffer.
        if (A < 0 || B < 0 || C < 0 || A >= NumVerts || B >= NumVerts || C >= NumVerts)
            continue;
        Section.ProcIndexBuffer.push_back(static_cast<uint32>(A));
        Section.ProcIndexBuffer.push_back(static_cast<uint32>(B));
        Section.ProcIndexBuffer.push_back(static_cast<uint32>(C));
    }
    Section.bEnableCollision = bCreateCollision;
    // Sent last, because listeners may read the section at once.
    MarkCollisionGeometryChanged();
}

void UProceduralMeshComponent::ClearMeshSection(int32 SectionIndex)
{
    if (SectionIndex >= 0 && SectionIndex < Num(Sections))
    {
        // The slot is emptied but not removed, so the indices of later sections stay the same.
        Sections[static_cast<size_t>(SectionIndex)].Reset();
        ++MeshRevision;
    }
    MarkCollisionGeometryChanged();
}

void UProceduralMeshComponent::ClearAllMeshSections()
{
    // Removes the slots as well, unlike ClearMeshSection. The convex hulls stay.
    Sections.clear();
    ++MeshRevision;
    MarkCollisionGeometryChanged();
}

void UProceduralMeshComponent::SetMeshSectionVisible(int32 SectionIndex, bool bNewVisibility)
{
    if (SectionIndex >= 0 && SectionIndex < Num(Sections))
    {
        Sections[static_cast<size_t>(SectionIndex)].bSectionVisible = bNewVisibility;
        // Visibility changes what is drawn but not the shape, so the revision moves on and no
        // geometry change is sent.
        ++MeshRevision;
    }
}

bool UProceduralMeshComponent::IsMeshSectionVisible(int32 SectionIndex) const
{
    const FProcMeshSection* S = GetProcMeshSection(SectionIndex);
    return S && S->bSectionVisible;
}

// Null for an index out of range. The pointer lasts only until Sections is resized or cleared, so
// it should not be kept.
const FProcMeshSection* UProceduralMeshComponent::GetProcMeshSection(int32 SectionIndex) const
{
    return SectionIndex >= 0 && SectionIndex < Num(Sections) ? &Sections[static_cast<size_t>(SectionIndex)] : nullptr;
}

void UProceduralMeshComponent::AddCollisionConvexMesh(const TArray<FVector>& ConvexVerts)
{
    // A hull needs at least four points to enclose a volume; the collision module drops (and
    // reports) coplanar sets it cannot build.
    if (ConvexVerts.size() < 4)
    {
        const AActor* Actor = GetOwner();
        UE_LOG(LogTemp, Warning, "Dropped a convex collision mesh of %s on actor %s: fewer than four non-coplanar points",
               GetName().c_str(), Actor ? Actor->GetName().c_str() : "none");
        return;
    }
    // Each call adds another hull beside the earlier ones.
    ConvexMeshes.push_back(ConvexVerts);
    MarkCollisionGeometryChanged();
}

FBox UProceduralMeshComponent::CalcLocalBounds() const
{
    FBox Box;
    for (const FProcMeshSection& S : Sections)
        if (S.SectionLocalBox.IsValid)
            Box += S.SectionLocalBox;
    // Hulls count too, so a component with collision but no visible section still has bounds.
    for (const TArray<FVector>& Hull : ConvexMeshes)
        for (const FVector& P : Hull)
            Box += P;
    return Box;
}

// If several bindings share the name, the first one answers. An unbound axis reads 0, the same as
// one at rest.
float UInputComponent::GetAxisValue(FName AxisName) const
{
    for (const FInputAxisBinding& B : AxisBindings)
        if (B.AxisName == AxisName)
            return B.AxisValue;
    return 0.f;
}

// The bindings themselves stay; only their last values are reset.
void UInputComponent::ClearBindingValues()
{
    for (FInputAxisBinding& B : AxisBindings)
        B.AxisValue = 0.f;
}
