/*
 * Mirrors the registered primitive components of a world into a physics scene and answers traces,
 * sweeps, overlaps, spawn adjustment and component moves against it. World events keep one entry
 * per component: its geometry is held unscaled in component space, and a move only marks the entry
 * dirty. GetScene places the dirty entries before a query reads the scene, so queries must go
 * through it. Channel and object-type queries first clear their output and refuse bad input, then
 * filter candidates by the components' current collision settings, and finally turn scene hits
 * into engine results.
 */
#include "WorldCollision.h"

#include <algorithm>
#include <cmath>

#include "Assets.h"
#include "CollisionProfile.h"
#include "EngineLoop.h"
#include "PhysicsQueryGuard.h"

namespace
{
// The cast from void is valid because OnRegistered hands AddProxy a UPrimitiveComponent pointer;
// storing a pointer to a base class there could give a different address.
const UPrimitiveComponent* ComponentOf(const FPhysicsProxy& P) { return static_cast<const UPrimitiveComponent*>(P.Owner); }

FString OwnerName(const UPrimitiveComponent& C)
{
    const AActor* Actor = C.GetOwner();
    return Actor ? Actor->GetName() : FString("none");
}

// Negative sizes count as zero. A capsule's half height includes its caps and so is raised to the
// radius at least: radius 30 with half height 10 becomes 30, which is a sphere. A shape type
// without a case here is tested as a point.
FConvexShape MakeQueryShape(const FCollisionShape& S, const FVector& Pos, const FQuat& Rot)
{
    switch (S.ShapeType)
    {
    case ECollisionShape::Box:
        return FConvexShape::MakeBox(Pos, Rot,
                                     FVector(FMath::Max(0.0, S.HalfExtent.X), FMath::Max(0.0, S.HalfExtent.Y),
                                             FMath::Max(0.0, S.HalfExtent.Z)));
    case ECollisionShape::Sphere:
        return FConvexShape::MakeSphere(Pos, FMath::Max(0.0, S.Radius));
    case ECollisionShape::Capsule:
    {
        const double R = FMath::Max(0.0, S.Radius);
        return FConvexShape::MakeCapsule(Pos, Rot, R, FMath::Max(R, S.HalfHeight));
    }
    default:
        return FConvexShape::MakePoint(Pos);
    }
}

// The default argument is evaluated where AcceptQuery is called, so each query method has its own
// site and its own warning limit. If it were taken inside the body, one refused query would
// silence the warnings of all the others for a second.
bool AcceptQuery(const char* Query, const FVector& A, const FVector& B, const FCollisionShape& Shape, const FQuat& Rot,
                 const std::source_location& Site = std::source_location::current())
{
    // Radius and half height travel as a vector so that the same range check covers them. All size
    // fields are checked, including those the shape type does not use.
    return PhysicsQueryGuard::Accept(Query, {A, B, Shape.HalfExtent, FVector(Shape.Radius, Shape.HalfHeight, 0)}, Rot, Site);
}

// Whether a component takes part in a query at all: registered, query collision on (its actor's
// switch included) and not ignored by the query.
bool TakesPart(const UPrimitiveComponent* C, const FCollisionQueryParams& Params)
{
    return C->IsRegistered() && C->IsQueryCollisionEnabled() && !Params.IsIgnored(C->GetOwner(), C);
}

// The response between a channel query and a component: the component's to the channel, capped
// by the query's own response to the component's object type.
ECollisionResponse ChannelResponse(const UPrimitiveComponent* C, ECollisionChannel Channel,
                                   const FCollisionResponseParams& ResponseParams)
{
    // The minimum works because the responses are ordered ignore, overlap, block. A component that
    // blocks the channel but whose object type the query only overlaps gives an overlap.
    return std::min(C->GetCollisionResponseToChannel(Channel),
                    ResponseParams.CollisionResponse.GetResponse(C->GetCollisionObjectType()));
}

bool BlocksMutually(const UPrimitiveComponent* Mover, const UPrimitiveComponent* Other)
{
    // Both sides must block the other's object type; if either one only overlaps or ignores, the
    // pair passes through.
    return Other->GetCollisionResponseToChannel(Mover->GetCollisionObjectType()) == ECR_Block &&
           Mover->GetCollisionResponseToChannel(Other->GetCollisionObjectType()) == ECR_Block;
}

void FillHit(FHitResult& Out, const FShapeHit& H, const UPrimitiveComponent* C, const FVector& Start, const FVector& End)
{
    Out = FHitResult();
    // Blocking is the default for the single queries; Multi overwrites it for hits that only
    // overlap.
    Out.bBlockingHit = true;
    Out.bStartPenetrating = H.bStartPenetrating;
    Out.Time = H.Time;
    Out.TraceStart = Start;
    Out.TraceEnd = End;
    // Time is the fraction of the path covered: at 0.25 of a 200 unit path the distance is 50. For
    // a sweep, Location is where the shape's own position stops, while ImpactPoint is the contact
    // point.
    Out.Distance = (End - Start).Size() * H.Time;
    Out.Location = Start + (End - Start) * H.Time;
    Out.ImpactPoint = H.ImpactPoint;
    Out.Normal = H.Normal;
    Out.ImpactNormal = H.ImpactNormal;
    Out.PenetrationDepth = H.PenetrationDepth;
    Out.Component = const_cast<UPrimitiveComponent*>(C);
    Out.HitActor = C->GetOwner();
}

void ResetHit(FHitResult& Out, const FVector& Start, const FVector& End)
{
    // A miss or a refused query therefore still reports the path that was asked for, with no
    // leftovers from an earlier use of the same result.
    Out = FHitResult();
    Out.TraceStart = Start;
    Out.TraceEnd = End;
}

// The hull of a sphere of radius 50 (the basic Sphere mesh under non-uniform scale): 16 segments
// around, 8 rings from pole to pole.
std::shared_ptr<const FConvexHullData> SphereMeshHull()
{
    // Built on first use and then shared. The poles are single points, so the loop covers rings 1
    // to 7 only, giving 2 + 7 * 16 = 114 points. Ring 4 has a polar angle of 90 degrees and is the
    // equator, with radius 50.
    static const std::shared_ptr<const FConvexHullData> Hull = [] {
        TArray<FVector> Points{FVector(0, 0, 50), FVector(0, 0, -50)};
        for (int32 Ring = 1; Ring < 8; ++Ring)
        {
            const double Polar = UE_PI * Ring / 8;
            for (int32 Seg = 0; Seg < 16; ++Seg)
            {
                const double Az = 2 * UE_PI * Seg / 16;
                Points.push_back(FVector(50 * std::sin(Polar) * std::cos(Az), 50 * std::sin(Polar) * std::sin(Az), 50 * std::cos(Polar)));
            }
        }
        auto Data = std::make_shared<FConvexHullData>();
        FConvexHullData::Build(Points, *Data);
        return std::shared_ptr<const FConvexHullData>(Data);
    }();
    return Hull;
}

std::shared_ptr<const FConvexHullData> BuildHull(const TArray<FVector>& Points, const UPrimitiveComponent& C, const char* What)
{
    auto Data = std::make_shared<FConvexHullData>();
    if (FConvexHullData::Build(Points, *Data))
        return Data;
    // Only this one hull is lost. The null result makes AddHull skip it, and the component keeps
    // its other shapes.
    UE_LOG(LogTemp, Warning, "Dropped a %s of %s on actor %s: fewer than four non-coplanar points", What, C.GetName().c_str(),
           OwnerName(C).c_str());
    return nullptr;
}

void AddHull(std::shared_ptr<const FConvexHullData> Hull, TArray<FWorldCollision::FLocalShape>& Out)
{
    // Dropping null here lets PlaceShapes dereference the hull of an entry without a test.
    if (!Hull)
        return;
    FWorldCollision::FLocalShape S;
    S.Kind = FWorldCollision::FLocalShape::EKind::Hull;
    S.Hull = std::move(Hull);
    Out.push_back(std::move(S));
}

// Above this many points a mesh collides as its bounding box (the pairwise hull build is quartic).
constexpr size_t MaxMeshHullPoints = 128;

// An unknown name returns false and leaves Out untouched. On success the name is taken from the
// table's profile, not from the argument.
bool ResolveProjectProfile(FName ProfileName, FBodyCollisionSettings& Out)
{
    const FCollisionProfile* P = FCollisionProfileTable::Get().Find(ProfileName);
    if (!P)
        return false;
    Out.ProfileName = P->Name;
    Out.Enabled = P->Enabled;
    Out.ObjectType = P->ObjectType;
    Out.Responses = P->Responses;
    return true;
}

} // namespace

void FPhysicsModule::StartupModule()
{
    // Startup may be called again; a second handler would make every new world go through
    // SetCollision twice.
    static bool bStarted = false;
    if (bStarted)
        return;
    bStarted = true;
    UPrimitiveComponent::SetCollisionProfileResolver(&ResolveProjectProfile);
    FWorldDelegates::OnPostWorldInitialization().AddLambda(
        [](UWorld* World) { World->SetCollision(std::make_unique<FWorldCollision>(World)); });
}

// ---- Shapes of a component ----

namespace
{
// The hulls of one build of a component's shapes, in build order, each taken from the cache when
// its source points are the ones it was built from; the cache then holds this build's hulls.
struct FHullBuild
{
    explicit FHullBuild(FWorldCollision::FHullCache* InCache) : Cache(InCache) {}
    // Each copy would write its own list back to the same cache when destroyed, so copying is
    // ruled out.
    FHullBuild(const FHullBuild&) = delete;
    FHullBuild& operator=(const FHullBuild&) = delete;

    FWorldCollision::FHullCache* Cache = nullptr;
    FWorldCollision::FHullCache Fresh;
    // Counts the calls to Get, which makes the call order the cache key. Callers have to ask for
    // the hulls of a component in the same order each time to profit from it.
    size_t Next = 0;

    std::shared_ptr<const FConvexHullData> Get(const TArray<FVector>& Points, const UPrimitiveComponent& C, const char* What)
    {
        // Without a cache nothing is kept, and each call builds its hull anew.
        if (!Cache)
            return BuildHull(Points, C, What);
        const size_t I = Next++;
        // A source is compared only with the one at the same index. If sources A, B, C become B,
        // C, index 0 compares A with B and index 1 compares B with C, so both hulls are built
        // again. bKnown is settled before the source is moved away.
        const bool bKnown = I < Cache->Sources.size() && Cache->Sources[I] == Points;
        // A known source moves over (each index is read once); only a changed one is copied.
        Fresh.Sources.push_back(bKnown ? std::move(Cache->Sources[I]) : Points);
        // A null result is kept too, so unchanged degenerate points are neither tried nor warned
        // about again.
        Fresh.Results.push_back(bKnown ? Cache->Results[I] : BuildHull(Points, C, What));
        return Fresh.Results.back();
    }
    // Writing back in the destructor also covers the early returns of BuildLocalShapes. Cached
    // hulls that this build did not reach are dropped here, while shapes that share them keep them
    // alive.
    ~FHullBuild()
    {
        if (Cache)
            *Cache = std::move(Fresh);
    }
};
} // namespace

// Produces shapes in component space without the component's scale, so that a later move or scale
// change needs only PlaceShapes. A component of a type not handled here, or one without usable
// geometry, ends with an empty list, and its hull cache is emptied as well.
void FWorldCollision::BuildLocalShapes(const UPrimitiveComponent& Component, TArray<FLocalShape>& Out, FHullCache* Cache)
{
    Out.clear();
    FHullBuild Hulls(Cache);
    FLocalShape S;
    if (const UBoxComponent* Box = Cast<UBoxComponent>(&Component))
    {
        S.Kind = FLocalShape::EKind::Box;
        S.Extent = Box->GetUnscaledBoxExtent();
        Out.push_back(S);
    }
    else if (const USphereComponent* Sphere = Cast<USphereComponent>(&Component))
    {
        S.Kind = FLocalShape::EKind::Sphere;
        S.Radius = Sphere->GetUnscaledSphereRadius();
        Out.push_back(S);
    }
    else if (const UCapsuleComponent* Capsule = Cast<UCapsuleComponent>(&Component))
    {
        S.Kind = FLocalShape::EKind::Capsule;
        S.Radius = Capsule->GetUnscaledCapsuleRadius();
        S.HalfHeight = Capsule->GetUnscaledCapsuleHalfHeight();
        Out.push_back(S);
    }
    else if (const UStaticMeshComponent* Mesh = Cast<UStaticMeshComponent>(&Component))
    {
        const UStaticMesh* Asset = Mesh->GetStaticMesh();
        if (!Asset)
            return;
        // The basic shapes are recognised by path, ignoring case, before the vertices are looked
        // at, so they get exact primitives or shared hulls instead of a hull of their mesh.
        const FString Path = Asset->GetPathName();
        // The basic shapes are 100 cm across and centred on their origin.
        if (EqualsIgnoreCase(Path, "/Engine/BasicShapes/Cube.Cube"))
        {
            S.Kind = FLocalShape::EKind::Box;
            S.Extent = FVector(50, 50, 50);
            Out.push_back(S);
        }
        else if (EqualsIgnoreCase(Path, "/Engine/BasicShapes/Sphere.Sphere"))
        {
            // Whether this can stay a true sphere depends on the scale, which is not known here;
            // PlaceShapes decides.
            S.Kind = FLocalShape::EKind::MeshSphere;
            S.Radius = 50;
            Out.push_back(S);
        }
        else if (EqualsIgnoreCase(Path, "/Engine/BasicShapes/Cylinder.Cylinder") ||
                 EqualsIgnoreCase(Path, "/Engine/BasicShapes/Cone.Cone"))
        {
            // These hulls are built once for all components, so they bypass the per-component
            // cache.
            static const auto Cylinder = FConvexHullData::MakeCylinder(32);
            static const auto Cone = FConvexHullData::MakeCone(32);
            S.Kind = FLocalShape::EKind::Hull;
            S.Hull = EqualsIgnoreCase(Path, "/Engine/BasicShapes/Cone.Cone") ? Cone : Cylinder;
            Out.push_back(S);
        }
        else if (EqualsIgnoreCase(Path, "/Engine/BasicShapes/Plane.Plane"))
        {
            S.Kind = FLocalShape::EKind::Box;
            // A half size of zero in Z makes the plane a flat box.
            S.Extent = FVector(50, 50, 0);
            Out.push_back(S);
        }
        else if (Asset->Vertices.size() > MaxMeshHullPoints && Asset->GetBoundingBox().IsValid)
        {
            // The limit is exclusive: 128 vertices still give a hull, 129 give this box. A large
            // mesh without a valid bounding box falls through to the hull. The box may be off the
            // origin, hence the centre.
            S.Kind = FLocalShape::EKind::Box;
            S.Center = Asset->GetBoundingBox().GetCenter();
            S.Extent = Asset->GetBoundingBox().GetExtent();
            Out.push_back(S);
        }
        else if (!Asset->Vertices.empty())
            AddHull(Hulls.Get(Asset->Vertices, Component, "mesh hull"), Out);
    }
    else if (const UProceduralMeshComponent* Proc = Cast<UProceduralMeshComponent>(&Component))
    {
        const TArray<TArray<FVector>>& Meshes = Proc->GetCollisionConvexMeshes();
        for (const TArray<FVector>& Mesh : Meshes)
            AddHull(Hulls.Get(Mesh, Component, "convex collision mesh"), Out);
        // The mere presence of convex meshes turns the sections off, even if every hull was
        // dropped as degenerate.
        if (!Meshes.empty())
            return;
        // Without convex meshes, each colliding section collides as the hull of its vertices.
        for (int32 I = 0; I < Proc->GetNumSections(); ++I)
        {
            const FProcMeshSection* Section = Proc->GetProcMeshSection(I);
            // A skipped section takes no place in the hull cache. Switching section 0 off
            // therefore shifts the later ones down by one index and may cause them to be rebuilt
            // once.
            if (!Section || !Section->bEnableCollision || Section->ProcVertexBuffer.empty())
                continue;
            TArray<FVector> Points;
            for (const FProcMeshVertex& V : Section->ProcVertexBuffer)
                Points.push_back(V.Position);
            AddHull(Hulls.Get(Points, Component, "collision section"), Out);
        }
    }
}

void FWorldCollision::PlaceShapes(const TArray<FLocalShape>& Local, const FTransform& T, TArray<FConvexShape>& Out)
{
    Out.clear();
    // Sizes use the magnitude of the scale, so a mirrored component keeps positive extents.
    // Centres and hulls go through the full transform and do follow the mirroring.
    const FVector S(FMath::Abs(T.Scale3D.X), FMath::Abs(T.Scale3D.Y), FMath::Abs(T.Scale3D.Z));
    for (const FLocalShape& L : Local)
    {
        const FVector Center = T.TransformPosition(L.Center);
        switch (L.Kind)
        {
        case FLocalShape::EKind::Box:
            Out.push_back(FConvexShape::MakeBox(Center, T.Rotation, L.Extent * S));
            break;
        case FLocalShape::EKind::Sphere:
            // A sphere cannot stretch, so the smallest axis decides: radius 10 under scale (2, 1,
            // 3) stays 10.
            Out.push_back(FConvexShape::MakeSphere(Center, L.Radius * FMath::Min(S.X, FMath::Min(S.Y, S.Z))));
            break;
        case FLocalShape::EKind::Capsule:
        {
            // The radius follows the smaller of X and Y, the half height follows Z. With radius
            // 20, half height 50 and scale (2, 1, 0.3) the radius is 20 and the half height 15,
            // which is raised to 20 so that the caps still fit.
            const double R = L.Radius * FMath::Min(S.X, S.Y);
            Out.push_back(FConvexShape::MakeCapsule(Center, T.Rotation, R, FMath::Max(R, L.HalfHeight * S.Z)));
            break;
        }
        case FLocalShape::EKind::Hull:
            Out.push_back(FConvexShape::MakeHull(*L.Hull, T));
            break;
        case FLocalShape::EKind::MeshSphere:
            // Equal scales keep the exact sphere. Any other scale needs the faceted hull, which
            // the transform can squash into an ellipsoid.
            if (S.X == S.Y && S.Y == S.Z)
                Out.push_back(FConvexShape::MakeSphere(Center, L.Radius * S.X));
            else
                Out.push_back(FConvexShape::MakeHull(*SphereMeshHull(), T));
            break;
        }
    }
}

void FWorldCollision::BuildShapes(const UPrimitiveComponent& Component, const FTransform* Transform, TArray<FConvexShape>& Out)
{
    TArray<FLocalShape> Local;
    BuildLocalShapes(Component, Local);
    // A null Transform means the component's present one. No entry is consulted, so this also
    // works for components that were never registered, at the price of building every hull.
    PlaceShapes(Local, Transform ? *Transform : Component.GetComponentTransform(), Out);
}

void FWorldCollision::BuildShapesCached(const UPrimitiveComponent& Component, const FTransform& Transform, TArray<FConvexShape>& Out)
{
    // The component's current geometry, as BuildShapes gives it, without building an unchanged hull again.
    TArray<FLocalShape> Local;
    // An unregistered component has no entry and so no cache; its hulls are then built on each
    // call.
    FEntry* E = FindEntry(&Component);
    BuildLocalShapes(Component, Local, E ? &E->Hulls : nullptr);
    PlaceShapes(Local, Transform, Out);
}

// ---- Scene upkeep ----

FWorldCollision::FWorldCollision(UWorld* InWorld) : World(InWorld)
{
    // The handlers capture this, so each handle is kept for the destructor to remove; a handler
    // left behind would be called on a destroyed object.
    RegisteredHandle = World->OnComponentRegistered.AddLambda([this](UActorComponent* C) { OnRegistered(C); });
    UnregisteredHandle = World->OnComponentUnregistered.AddLambda([this](UActorComponent* C) { OnUnregistered(C); });
    MovedHandle = World->OnComponentMoved.AddLambda([this](USceneComponent* C) { OnMoved(C); });
    GeometryHandle = World->OnComponentGeometryChanged.AddLambda([this](UPrimitiveComponent* C) { OnGeometryChanged(C); });
    CollisionChangedHandle = World->OnComponentCollisionChanged.AddLambda([this](UPrimitiveComponent* C) { OnCollisionChanged(C); });
    // Installed on a world that already holds components: take them in actor and component order.
    for (AActor* Actor : World->GetActorList())
        if (Actor && !Actor->IsActorBeingDestroyed())
            for (UActorComponent* C : Actor->GetComponents())
                if (C->IsRegistered())
                    OnRegistered(C);
}

FWorldCollision::~FWorldCollision()
{
    // World is used here without a test, so it must still exist when its collision is destroyed.
    World->OnComponentRegistered.Remove(RegisteredHandle);
    World->OnComponentUnregistered.Remove(UnregisteredHandle);
    World->OnComponentMoved.Remove(MovedHandle);
    World->OnComponentGeometryChanged.Remove(GeometryHandle);
    World->OnComponentCollisionChanged.Remove(CollisionChangedHandle);
}

FWorldCollision* FWorldCollision::Get(const UWorld* World)
{
    // Gives null for no world, and for a world whose collision object is of another type.
    return World ? dynamic_cast<FWorldCollision*>(World->GetCollision()) : nullptr;
}

FPhysicsScene& FWorldCollision::GetScene()
{
    // Moves are only noted when they happen. Code that reads Scene directly, or holds the
    // reference across a move, sees the old placement until the next call.
    Flush();
    return Scene;
}

FWorldCollision::FEntry* FWorldCollision::FindEntry(const UPrimitiveComponent* Component)
{
    // The index stored in the component makes the lookup constant time. The entry must also point
    // back at the component, so a stale index into a reused slot, or one that belongs to another
    // instance, finds nothing.
    const int32 I = Component ? Component->CollisionEntry : -1;
    return I >= 0 && I < static_cast<int32>(Entries.size()) && Entries[I].Component == Component ? &Entries[I] : nullptr;
}

void FWorldCollision::PlaceEntry(FEntry& E)
{
    TArray<FConvexShape> Shapes;
    // Works from the stored local shapes, so a move never builds a hull; only the transform is
    // read afresh.
    PlaceShapes(E.Local, E.Component->GetComponentTransform(), Shapes);
    Scene.UpdateProxy(E.Handle, std::move(Shapes));
}

void FWorldCollision::OnRegistered(UActorComponent* Component)
{
    UPrimitiveComponent* P = Cast<UPrimitiveComponent>(Component);
    // A component that already has an entry is left alone, so a repeated registration cannot
    // create a second proxy.
    if (!P || FindEntry(P))
        return;
    int32 Index;
    if (!FreeEntries.empty())
    {
        Index = FreeEntries.back();
        FreeEntries.pop_back();
    }
    else
    {
        Index = static_cast<int32>(Entries.size());
        Entries.emplace_back();
    }
    FEntry& E = Entries[Index];
    E = FEntry();
    E.Component = P;
    P->CollisionEntry = Index;
    BuildLocalShapes(*P, E.Local, &E.Hulls);
    // A component without query collision still gets an entry, local shapes and a handle, but its
    // proxy has no placed shapes and stays out of the trees. OnCollisionChanged can then bring it
    // in without registering it again.
    E.bParked = !ECollisionEnabled::HasQuery(P->GetCollisionEnabled());
    TArray<FConvexShape> Shapes;
    if (!E.bParked)
        PlaceShapes(E.Local, P->GetComponentTransform(), Shapes);
    // Its object type is its broad-phase category, so object-type queries walk only their types.
    E.Handle = Scene.AddProxy(P, std::move(Shapes), !E.bParked, P->GetCollisionObjectType());
}

void FWorldCollision::OnUnregistered(UActorComponent* Component)
{
    UPrimitiveComponent* P = Cast<UPrimitiveComponent>(Component);
    FEntry* E = FindEntry(P);
    if (!E)
        return;
    // The proxy goes first, while the entry still holds its handle. The index is saved before the
    // component's copy is cleared. DirtyList may still name this slot, which Flush allows for.
    Scene.RemoveProxy(E->Handle);
    const int32 Index = P->CollisionEntry;
    *E = FEntry();
    P->CollisionEntry = -1;
    FreeEntries.push_back(Index);
}

void FWorldCollision::MarkDirty(const USceneComponent* Component)
{
    // The flag puts an entry on the list once, however often it moves before the next query.
    // Parked entries are passed over because they are placed afresh when they return.
    if (const UPrimitiveComponent* P = Cast<UPrimitiveComponent>(const_cast<USceneComponent*>(Component)))
        if (FEntry* E = FindEntry(P); E && !E->bDirty && !E->bParked)
        {
            E->bDirty = true;
            DirtyList.push_back(P->CollisionEntry);
        }
    // Attached children move with their parent, so the walk goes on even when this component is no
    // primitive, is parked or is already dirty.
    for (const USceneComponent* Child : Component->GetAttachChildren())
        MarkDirty(Child);
}

void FWorldCollision::OnMoved(USceneComponent* Component) { MarkDirty(Component); }

void FWorldCollision::OnGeometryChanged(UPrimitiveComponent* Component)
{
    FEntry* E = FindEntry(Component);
    if (!E)
        return;
    // The local shapes are rebuilt at once, even for a parked entry, which will need them when it
    // returns. Only the placement waits for Flush.
    BuildLocalShapes(*Component, E->Local, &E->Hulls);
    MarkDirty(Component);
}

void FWorldCollision::OnCollisionChanged(UPrimitiveComponent* Component)
{
    FEntry* E = FindEntry(Component);
    if (!E)
        return;
    // The category is updated before the early return below, since the object type can change
    // while query collision stays as it was. For a parked proxy this only records the new
    // category.
    Scene.SetCategory(E->Handle, Component->GetCollisionObjectType());
    const bool bPark = !ECollisionEnabled::HasQuery(Component->GetCollisionEnabled());
    if (bPark == E->bParked)
        return;
    E->bParked = bPark;
    // The index may stay in DirtyList; with the flag cleared, Flush passes over it.
    if (bPark)
        E->bDirty = false;
    else
        PlaceEntry(*E);
    // PlaceEntry has to come before this when a component returns: its moves were not tracked
    // while parked, and the tree leaf is created from the proxy's stored bounds.
    Scene.SetInBroadPhase(E->Handle, !bPark);
}

void FWorldCollision::Flush()
{
    for (const int32 Index : DirtyList)
    {
        FEntry& E = Entries[Index];
        // The list can hold slots that were freed or parked since, and the same slot twice after
        // it was reused. An empty component or a cleared flag marks those, so each entry is placed
        // once at most.
        if (!E.Component || !E.bDirty)
            continue;
        E.bDirty = false;
        PlaceEntry(E);
    }
    DirtyList.clear();
}

// ---- Queries ----

namespace
{
struct FTraceCore
{
    FPhysicsScene& Scene;

    bool Single(FHitResult& OutHit, const FVector& Start, const FVector& End, const FCollisionShape* Shape, const FQuat& Rot,
                const FPhysicsScene::FFilter& Filter, uint32 Categories = FPhysicsScene::AllCategories) const
    {
        // On a miss the result keeps this reset state. A missing shape or one of the line type
        // runs as a line trace, and Rot then plays no part.
        ResetHit(OutHit, Start, End);
        FSceneHit Hit;
        const bool bHit = Shape && !Shape->IsLine()
                              ? Scene.Sweep(MakeQueryShape(*Shape, Start, Rot), End - Start, Filter, Hit, Categories)
                              : Scene.LineTrace(Start, End, Filter, Hit, Categories);
        if (bHit)
            FillHit(OutHit, Hit.Hit, ComponentOf(*Hit.Proxy), Start, End);
        return bHit;
    }

    // Overlap hits up to the first blocking one, then that one; true when something blocks.
    bool Multi(TArray<FHitResult>& OutHits, const FVector& Start, const FVector& End, const FCollisionShape* Shape,
               const FQuat& Rot, const FCollisionQueryParams& Params, ECollisionChannel Channel,
               const FCollisionResponseParams& ResponseParams) const
    {
        OutHits.clear();
        TArray<FSceneHit> Hits;
        // Overlapping components must pass this filter too, because they are reported on the way
        // to the blocking hit.
        const auto Filter = [&](const FPhysicsProxy& P) {
            const UPrimitiveComponent* C = ComponentOf(P);
            return TakesPart(C, Params) && ChannelResponse(C, Channel, ResponseParams) != ECR_Ignore;
        };
        if (Shape && !Shape->IsLine())
            Scene.SweepAll(MakeQueryShape(*Shape, Start, Rot), End - Start, Filter, Hits);
        else
            Scene.LineTraceAll(Start, End, Filter, Hits);
        // The hits come sorted by time, so the loop can stop at the first block. With an overlap
        // at 0.2, a block at 0.5 and an overlap at 0.7, the first two are returned. An overlap at
        // the same time as the block is kept only if its proxy was added earlier.
        for (const FSceneHit& H : Hits)
        {
            const UPrimitiveComponent* C = ComponentOf(*H.Proxy);
            FHitResult R;
            FillHit(R, H.Hit, C, Start, End);
            R.bBlockingHit = ChannelResponse(C, Channel, ResponseParams) == ECR_Block;
            OutHits.push_back(R);
            if (R.bBlockingHit)
                return true;
        }
        return false;
    }
};

FPhysicsScene::FFilter ChannelBlockFilter(ECollisionChannel Channel, const FCollisionQueryParams& Params,
                                          const FCollisionResponseParams& ResponseParams)
{
    // The parameters are captured by reference, so the filter must not outlive the query call that
    // made it.
    return [Channel, &Params, &ResponseParams](const FPhysicsProxy& P) {
        const UPrimitiveComponent* C = ComponentOf(P);
        return TakesPart(C, Params) && ChannelResponse(C, Channel, ResponseParams) == ECR_Block;
    };
}

// The categories (object types) an object-type query can take.
uint32 ObjectTypeCategories(const FCollisionObjectQueryParams& ObjectParams)
{
    // Keeps one bit for each channel below ECC_MAX and clears higher ones. If ECC_MAX were 5, the
    // mask would be 31.
    return ObjectParams.ObjectTypesToQuery & ((1u << ECC_MAX) - 1);
}

FPhysicsScene::FFilter ObjectTypeFilter(const FCollisionObjectQueryParams& ObjectParams, const FCollisionQueryParams& Params)
{
    return [&ObjectParams, &Params](const FPhysicsProxy& P) {
        const UPrimitiveComponent* C = ComponentOf(P);
        // The type is tested again although the categories already narrow the trees, because the
        // scan without a broad phase ignores categories. Responses are not consulted: a matching
        // type is enough.
        return TakesPart(C, Params) && ObjectParams.HasObjectType(C->GetCollisionObjectType());
    };
}
} // namespace

// Called before the input check, so refused traces count as well. Sweeps and overlaps are not
// counted.
void FWorldCollision::CountLineTrace(const FCollisionQueryParams& Params) { ++LineTraceCounts.FindOrAdd(Params.TraceTag); }

int64 FWorldCollision::GetLineTraceCount(FName Tag) const
{
    // Find adds no entry, so asking for a tag that was never traced leaves the table as it was and
    // gives zero.
    const int64* Count = LineTraceCounts.Find(Tag);
    return Count ? *Count : 0;
}

bool FWorldCollision::LineTraceSingleByChannel(FHitResult& OutHit, const FVector& Start, const FVector& End,
                                               ECollisionChannel Channel, const FCollisionQueryParams& Params,
                                               const FCollisionResponseParams& ResponseParams)
{
    CountLineTrace(Params);
    ResetHit(OutHit, Start, End);
    // A line has neither size nor rotation, so a default shape and the identity stand in and only
    // the two end points are really tested.
    if (!AcceptQuery("LineTraceSingleByChannel", Start, End, FCollisionShape(), FQuat::Identity))
        return false;
    return FTraceCore{GetScene()}.Single(OutHit, Start, End, nullptr, FQuat::Identity, ChannelBlockFilter(Channel, Params, ResponseParams));
}

bool FWorldCollision::LineTraceMultiByChannel(TArray<FHitResult>& OutHits, const FVector& Start, const FVector& End,
                                              ECollisionChannel Channel, const FCollisionQueryParams& Params,
                                              const FCollisionResponseParams& ResponseParams)
{
    CountLineTrace(Params);
    OutHits.clear();
    if (!AcceptQuery("LineTraceMultiByChannel", Start, End, FCollisionShape(), FQuat::Identity))
        return false;
    // False means that nothing blocked; OutHits may still hold overlaps.
    return FTraceCore{GetScene()}.Multi(OutHits, Start, End, nullptr, FQuat::Identity, Params, Channel, ResponseParams);
}

bool FWorldCollision::LineTraceSingleByObjectType(FHitResult& OutHit, const FVector& Start, const FVector& End,
                                                  const FCollisionObjectQueryParams& ObjectParams,
                                                  const FCollisionQueryParams& Params)
{
    CountLineTrace(Params);
    ResetHit(OutHit, Start, End);
    if (!AcceptQuery("LineTraceSingleByObjectType", Start, End, FCollisionShape(), FQuat::Identity))
        return false;
    // Any matching component ends this trace and is reported as blocking, even if its responses
    // would only give an overlap.
    return FTraceCore{GetScene()}.Single(OutHit, Start, End, nullptr, FQuat::Identity, ObjectTypeFilter(ObjectParams, Params),
                                         ObjectTypeCategories(ObjectParams));
}

bool FWorldCollision::SweepSingleByChannel(FHitResult& OutHit, const FVector& Start, const FVector& End, const FQuat& Rot,
                                           ECollisionChannel Channel, const FCollisionShape& Shape,
                                           const FCollisionQueryParams& Params, const FCollisionResponseParams& ResponseParams)
{
    ResetHit(OutHit, Start, End);
    if (!AcceptQuery("SweepSingleByChannel", Start, End, Shape, Rot))
        return false;
    // The sweep turns the shape to Rot once at the start and keeps that rotation along the path.
    return FTraceCore{GetScene()}.Single(OutHit, Start, End, &Shape, Rot, ChannelBlockFilter(Channel, Params, ResponseParams));
}

bool FWorldCollision::SweepMultiByChannel(TArray<FHitResult>& OutHits, const FVector& Start, const FVector& End,
                                          const FQuat& Rot, ECollisionChannel Channel, const FCollisionShape& Shape,
                                          const FCollisionQueryParams& Params, const FCollisionResponseParams& ResponseParams)
{
    // Cleared before the check, so a refused sweep cannot hand back hits from an earlier call.
    OutHits.clear();
    if (!AcceptQuery("SweepMultiByChannel", Start, End, Shape, Rot))
        return false;
    return FTraceCore{GetScene()}.Multi(OutHits, Start, End, &Shape, Rot, Params, Channel, ResponseParams);
}

bool FWorldCollision::SweepSingleByObjectType(FHitResult& OutHit, const FVector& Start, const FVector& End, const FQuat& Rot,
                                              const FCollisionObjectQueryParams& ObjectParams, const FCollisionShape& Shape,
                                              const FCollisionQueryParams& Params)
{
    ResetHit(OutHit, Start, End);
    if (!AcceptQuery("SweepSingleByObjectType", Start, End, Shape, Rot))
        return false;
    // The filter and the category mask must come from the same ObjectParams: the mask picks the
    // trees, the filter confirms each candidate.
    return FTraceCore{GetScene()}.Single(OutHit, Start, End, &Shape, Rot, ObjectTypeFilter(ObjectParams, Params),
                                         ObjectTypeCategories(ObjectParams));
}

bool FWorldCollision::OverlapBlockingTestByChannel(const FVector& Pos, const FQuat& Rot, ECollisionChannel Channel,
                                                   const FCollisionShape& Shape, const FCollisionQueryParams& Params,
                                                   const FCollisionResponseParams& ResponseParams)
{
    // An overlap has one position, which is passed for both points that the check expects.
    if (!AcceptQuery("OverlapBlockingTestByChannel", Pos, Pos, Shape, Rot))
        return false;
    return GetScene().OverlapAny(MakeQueryShape(Shape, Pos, Rot), ChannelBlockFilter(Channel, Params, ResponseParams));
}

bool FWorldCollision::OverlapAnyTestByChannel(const FVector& Pos, const FQuat& Rot, ECollisionChannel Channel,
                                              const FCollisionShape& Shape, const FCollisionQueryParams& Params,
                                              const FCollisionResponseParams& ResponseParams)
{
    if (!AcceptQuery("OverlapAnyTestByChannel", Pos, Pos, Shape, Rot))
        return false;
    return GetScene().OverlapAny(MakeQueryShape(Shape, Pos, Rot), [&](const FPhysicsProxy& P) {
        const UPrimitiveComponent* C = ComponentOf(P);
        // Unlike the blocking test above, a plain overlap response is enough here.
        return TakesPart(C, Params) && ChannelResponse(C, Channel, ResponseParams) != ECR_Ignore;
    });
}

bool FWorldCollision::OverlapAnyTestByObjectType(const FVector& Pos, const FQuat& Rot,
                                                 const FCollisionObjectQueryParams& ObjectParams,
                                                 const FCollisionShape& Shape, const FCollisionQueryParams& Params)
{
    if (!AcceptQuery("OverlapAnyTestByObjectType", Pos, Pos, Shape, Rot))
        return false;
    return GetScene().OverlapAny(MakeQueryShape(Shape, Pos, Rot), ObjectTypeFilter(ObjectParams, Params),
                                 ObjectTypeCategories(ObjectParams));
}

namespace
{
// Appends in the order of Found, which OverlapAll sorts by sequence; clearing Out is the caller's
// part. Blocks is called exactly once per component, so it may also gather a result of its own.
void ToOverlaps(const TArray<const FPhysicsProxy*>& Found, TArray<FOverlapResult>& Out,
                const std::function<bool(const UPrimitiveComponent*)>& Blocks)
{
    for (const FPhysicsProxy* P : Found)
    {
        const UPrimitiveComponent* C = ComponentOf(*P);
        FOverlapResult R;
        R.Component = const_cast<UPrimitiveComponent*>(C);
        R.OverlapActor = C->GetOwner();
        R.bBlockingHit = Blocks(C);
        Out.push_back(R);
    }
}
} // namespace

bool FWorldCollision::OverlapMultiByChannel(TArray<FOverlapResult>& OutOverlaps, const FVector& Pos, const FQuat& Rot,
                                            ECollisionChannel Channel, const FCollisionShape& Shape,
                                            const FCollisionQueryParams& Params, const FCollisionResponseParams& ResponseParams)
{
    OutOverlaps.clear();
    if (!AcceptQuery("OverlapMultiByChannel", Pos, Pos, Shape, Rot))
        return false;
    TArray<const FPhysicsProxy*> Found;
    GetScene().OverlapAll(MakeQueryShape(Shape, Pos, Rot),
                          [&](const FPhysicsProxy& P) {
                              const UPrimitiveComponent* C = ComponentOf(P);
                              return TakesPart(C, Params) && ChannelResponse(C, Channel, ResponseParams) != ECR_Ignore;
                          },
                          Found);
    bool bBlocked = false;
    ToOverlaps(Found, OutOverlaps, [&](const UPrimitiveComponent* C) {
        const bool bBlock = ChannelResponse(C, Channel, ResponseParams) == ECR_Block;
        // The flag is collected while the list is filled, and no overlap cuts the list short,
        // unlike in a multi trace. The return value says whether at least one component blocks,
        // not whether the list has entries.
        bBlocked |= bBlock;
        return bBlock;
    });
    return bBlocked;
}

bool FWorldCollision::OverlapMultiByObjectType(TArray<FOverlapResult>& OutOverlaps, const FVector& Pos, const FQuat& Rot,
                                               const FCollisionObjectQueryParams& ObjectParams,
                                               const FCollisionShape& Shape, const FCollisionQueryParams& Params)
{
    OutOverlaps.clear();
    if (!AcceptQuery("OverlapMultiByObjectType", Pos, Pos, Shape, Rot))
        return false;
    TArray<const FPhysicsProxy*> Found;
    GetScene().OverlapAll(MakeQueryShape(Shape, Pos, Rot), ObjectTypeFilter(ObjectParams, Params), Found,
                          ObjectTypeCategories(ObjectParams));
    // Object-type queries know no responses, so each match is marked as blocking and the return
    // value simply tells whether something was found.
    ToOverlaps(Found, OutOverlaps, [](const UPrimitiveComponent*) { return true; });
    return !OutOverlaps.empty();
}

// ---- Placement and moves ----

bool FWorldCollision::EncroachingBlockingGeometry(const AActor* Actor, const FVector& Location, const FRotator& Rotation,
                                                  FVector* OutAdjustment)
{
    if (OutAdjustment)
        *OutAdjustment = FVector::ZeroVector;
    const UPrimitiveComponent* Root = Actor ? Cast<UPrimitiveComponent>(Actor->GetRootComponent()) : nullptr;
    // A root that is missing, is no primitive or has no query collision cannot be obstructed, so
    // the answer is false; so is the answer for an unusable location or rotation.
    if (!Root || !Root->IsQueryCollisionEnabled() || !PhysicsQueryGuard::IsSane(Location) ||
        !PhysicsQueryGuard::IsSane(FVector(Rotation.Pitch, Rotation.Yaw, Rotation.Roll)))
        return false;
    TArray<FLocalShape> Local;
    // The actor may not be registered yet. Then there is no entry, and the hulls are built without
    // a cache.
    FEntry* Own = FindEntry(Root);
    BuildLocalShapes(*Root, Local, Own ? &Own->Hulls : nullptr);
    FPhysicsScene& S = GetScene();
    const FPhysicsScene::FFilter Filter = [&](const FPhysicsProxy& P) {
        const UPrimitiveComponent* C = ComponentOf(P);
        // All components of the actor itself are left out, not just its root. The others count
        // only when both sides block.
        return C->GetOwner() != Actor && TakesPart(C, FCollisionQueryParams::DefaultQueryParam) && BlocksMutually(Root, C);
    };
    const FVector Scale = Root->GetComponentScale();
    // Tests the root's shapes at a trial position with the wanted rotation; one overlapping shape
    // is enough. The local shapes are made once and only placed again for each trial.
    auto Encroached = [&](const FVector& At) {
        TArray<FConvexShape> Shapes;
        PlaceShapes(Local, FTransform(Rotation, At, Scale), Shapes);
        return std::any_of(Shapes.begin(), Shapes.end(), [&](const FConvexShape& Shape) { return S.OverlapAny(Shape, Filter); });
    };
    if (!Encroached(Location))
        return false;
    if (!OutAdjustment)
        return true;
    // The heights are tried in their listed order and the first free one wins, so their order
    // expresses the preference.
    for (const double Height : SpawnAdjustHeights)
        if (!Encroached(Location + FVector(0, 0, Height)))
        {
            *OutAdjustment = FVector(0, 0, Height);
            return true;
        }
    // Raising does not clear a body standing in the way: look beside it, nearest ring first.
    TArray<FConvexShape> Placed;
    PlaceShapes(Local, FTransform(Rotation, Location, Scale), Placed);
    // At least one shape was placed if this point is reached, because an empty list never
    // encroaches and would have returned above.
    FBox Bounds;
    for (const FConvexShape& Shape : Placed)
        Bounds += Shape.GetBounds();
    const FVector Half = Bounds.GetExtent();
    // Rings are spaced by the larger horizontal half size: with half sizes 30 and 40 the rings lie
    // at 40, 80, 120. The floor of 1 keeps rings apart for a root with no width.
    const double Step = std::max({1.0, Half.X, Half.Y});
    for (int32 Ring = 1; Ring <= SpawnAdjustRings; ++Ring)
    {
        // Neighbouring points of a ring are at most one step apart.
        const int32 Points = static_cast<int32>(std::ceil(2.0 * UE_PI * Ring));
        for (int32 Point = 0; Point < Points; ++Point)
        {
            const double Angle = 2.0 * UE_PI * Point / Points;
            const FVector Offset(Ring * Step * std::cos(Angle), Ring * Step * std::sin(Angle), 0.0);
            if (!Encroached(Location + Offset))
            {
                *OutAdjustment = Offset;
                return true;
            }
        }
    }
    // No free place was found. The adjustment is still zero, so true with a zero adjustment tells
    // the caller that the location is blocked and nothing can be offered.
    return true;
}

bool FWorldCollision::SweepComponent(FHitResult& OutHit, const UPrimitiveComponent* Component, const FVector& Delta,
                                     const FQuat& NewRotation)
{
    const FVector Start = Component ? Component->GetComponentLocation() : FVector::ZeroVector;
    ResetHit(OutHit, Start, Start + Delta);
    if (!Component || !PhysicsQueryGuard::Accept("MoveComponent", {Start, Delta}, NewRotation, std::source_location::current()))
        return false;
    TArray<FConvexShape> Shapes;
    // The new rotation applies from the start of the move, so the sweep is a pure translation of
    // the already turned shapes.
    const FTransform At(NewRotation, Start, Component->GetComponentScale());
    BuildShapesCached(*Component, At, Shapes);
    FPhysicsScene& S = GetScene();
    // A body that starts inside another may always move out of it; the others stop it.
    TArray<const FPhysicsProxy*> LeftBehind;
    const AActor* Own = Component->GetOwner();
    // LeftBehind is captured by reference, so a proxy added in one pass of the loop is skipped in
    // the next. A component without an owner excludes only itself.
    const FPhysicsScene::FFilter Filter = [&](const FPhysicsProxy& P) {
        const UPrimitiveComponent* C = ComponentOf(P);
        return C != Component && (!Own || C->GetOwner() != Own) && !ArrayContains(LeftBehind, &P) &&
               TakesPart(C, FCollisionQueryParams::DefaultQueryParam) && BlocksMutually(Component, C);
    };
    // Each repeat adds one proxy that the filter then rejects, so the loop ends after at most as
    // many repeats as there are proxies.
    for (;;)
    {
        FSceneHit Best;
        for (const FConvexShape& Shape : Shapes)
        {
            FSceneHit Hit;
            // The earliest hit over all the component's shapes wins, with the same tie rule as
            // FPhysicsScene::Better, so the order of the shapes does not choose the obstacle.
            if (S.Sweep(Shape, Delta, Filter, Hit) &&
                (!Best.Proxy || Hit.Hit.Time < Best.Hit.Time ||
                 (Hit.Hit.Time == Best.Hit.Time && Hit.Proxy->Sequence < Best.Proxy->Sequence)))
                Best = Hit;
        }
        if (!Best.Proxy)
            return false;
        // A positive dot product means that the move leads out along the contact normal. With
        // normal (0, 0, 1), a move of (0, 0, 5) gives 5 and the body is left behind, while a
        // sideways (5, 0, 0) gives 0 and is stopped.
        if (Best.Hit.bStartPenetrating && (Delta | Best.Hit.Normal) > 0)
        {
            LeftBehind.push_back(Best.Proxy);
            continue;
        }
        FillHit(OutHit, Best.Hit, ComponentOf(*Best.Proxy), Start, Start + Delta);
        return true;
    }
}

float FWorldCollision::GetDistanceToCollision(const UPrimitiveComponent* Component, const FVector& Point, FVector& OutClosest)
{
    OutClosest = Point;
    // Only NoCollision is refused here, so a component with collision but without queries can
    // still be measured.
    if (!Component || Component->GetCollisionEnabled() == ECollisionEnabled::NoCollision || !PhysicsQueryGuard::IsSane(Point))
        return -1.f;
    TArray<FConvexShape> Shapes;
    // The entry's local shapes are placed with the present transform, so neither a pending move
    // nor parking matters and no flush is needed.
    if (const FEntry* E = FindEntry(Component))
        PlaceShapes(E->Local, Component->GetComponentTransform(), Shapes);
    else
        BuildShapes(*Component, nullptr, Shapes);
    // The negative value means that no shape was measured yet. If the component has no shapes it
    // is returned as it is, with OutClosest still equal to Point.
    double Best = -1;
    for (const FConvexShape& Shape : Shapes)
    {
        FVector Closest;
        const double D = PhysicsNarrow::PointDistance(Shape, Point, Closest);
        if (Best < 0 || D < Best)
        {
            Best = D;
            OutClosest = Closest;
        }
    }
    return static_cast<float>(Best);
}
