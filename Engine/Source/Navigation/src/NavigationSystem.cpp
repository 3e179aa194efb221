// The navigation system of a world: settings from the engine INI, the geometry a build sees,
// full builds and the frame's rebuild of dirty tiles.
#include "NavigationSystem.h"

#include <cmath>
#include <cstdlib>

#include "Assets.h"
#include "ConfigCacheIni.h"
#include "EngineLoop.h"
#include "RecastSettings.h"

// Turns the collision of a game world into triangles, null boxes and bounds, and has the world's
// navigation data actor build its mesh from them. A world gets its system when it is initialised.
// Build gathers everything at once and records the bounds of each blocking component. After that,
// UpdateComponent marks a changed component's old and new boxes dirty, and Tick rebuilds a limited
// number of tiles per frame from freshly gathered geometry. Projection and path queries go
// straight to the navigation data and never create it. The mesh settings are read from the engine
// INI once, and a malformed entry ends the process.
IMPLEMENT_CLASS(UNavArea)
IMPLEMENT_CLASS(UNavArea_Null)
IMPLEMENT_CLASS(UNavModifierComponent)
IMPLEMENT_CLASS(ANavMeshBoundsVolume)
IMPLEMENT_CLASS(ANavigationData)
IMPLEMENT_CLASS(UNavigationSystemV1)

namespace
{
constexpr const char* RecastSection = "/Script/NavigationSystem.RecastNavMesh";

// A scalar key the INI section leaves out keeps its default here; the three resolutions have to be
// listed.
struct FRecastSettings
{
    float AgentRadius = 30.f;
    float AgentHeight = 62.f;
    float AgentMaxSlope = 20.f;
    float TileSizeUU = 960.f;
    FNavMeshResolutionParam Resolutions[3];
};

// Accepts the text only if strtod consumes all of it, so "15" passes and "15cm" fails. strtod also
// reads "inf" and "nan", which isfinite then refuses. Out may have been written even when the
// result is false.
bool ParseNumber(const FString& Text, double& Out)
{
    const FString T = TrimStartAndEnd(Text);
    if (T.empty())
        return false;
    char* End = nullptr;
    Out = std::strtod(T.c_str(), &End);
    return End == T.c_str() + T.size() && std::isfinite(Out);
}

// Callers rely on this not returning: PositiveSetting, for instance, converts its value right
// after the check, with no branch for bad text.
[[noreturn]] void FatalSetting(const FString& What)
{
    UE_LOG(LogTemp, Fatal, "Navigation settings [%s] in DefaultEngine.ini: %s", RecastSection, What.c_str());
    std::abort(); // not reached: a Fatal line ends the process
}

float PositiveSetting(const FString& Key, const FString& Value)
{
    double V = 0;
    if (!ParseNumber(Value, V) || !(V > 0))
        FatalSetting(Printf("%s=%s is not a finite number above 0", Key.c_str(), Value.c_str()));
    return static_cast<float>(V);
}

// "(CellSize=15,CellHeight=1.25,AgentMaxStepHeight=16.25)"
FNavMeshResolutionParam ParseResolution(const FString& Text, int32 Index)
{
    FString Body = TrimStartAndEnd(Text);
    if (Body.size() < 2 || Body.front() != '(' || Body.back() != ')')
        FatalSetting(Printf("NavMeshResolutionParams %d is not a (Key=Value,...) list: %s", Index, Text.c_str()));
    Body = Body.substr(1, Body.size() - 2);
    FNavMeshResolutionParam Param;
    size_t Start = 0;
    // The <= lets an empty last item be seen: "()" and "(CellSize=15,)" both reach an item without
    // '=' and are fatal. After the last real item Comma equals the body's size, so Start ends up
    // one past it and the loop stops.
    while (Start <= Body.size())
    {
        const size_t Comma = std::min(Body.find(',', Start), Body.size());
        const FString Item = Body.substr(Start, Comma - Start);
        const size_t Eq = Item.find('=');
        if (Eq == FString::npos)
            FatalSetting(Printf("NavMeshResolutionParams %d: '%s' is not Key=Value", Index, Item.c_str()));
        const FString Key = TrimStartAndEnd(Item.substr(0, Eq));
        const FString Value = Item.substr(Eq + 1);
        const FString Named = Printf("NavMeshResolutionParams %d %s", Index, Key.c_str());
        if (EqualsIgnoreCase(Key, "CellSize"))
            Param.CellSize = PositiveSetting(Named, Value);
        else if (EqualsIgnoreCase(Key, "CellHeight"))
            Param.CellHeight = PositiveSetting(Named, Value);
        else if (EqualsIgnoreCase(Key, "AgentMaxStepHeight"))
            Param.AgentMaxStepHeight = PositiveSetting(Named, Value);
        else
            FatalSetting(Printf("NavMeshResolutionParams %d: unknown key %s", Index, Key.c_str()));
        Start = Comma + 1;
    }
    return Param;
}

const FRecastSettings& GetRecastSettings()
{
    // Parsed on the first call and kept for the life of the process, so later changes to the
    // configuration have no effect on it.
    static const FRecastSettings Settings = []
    {
        FRecastSettings S;
        const FConfigSection* Section = GConfig->GetSection(RecastSection, GEngineIni);
        if (!Section)
            FatalSetting("the section is missing");
        TArray<FString> Resolutions;
        // Resolutions are only collected here, because their place in the list decides their
        // index: the first is low, the second default, the third high. An unknown key is fatal, so
        // a misspelt one can't silently leave a default in force.
        for (const auto& [Key, Value] : Section->Entries)
        {
            if (EqualsIgnoreCase(Key, "AgentRadius"))
                S.AgentRadius = PositiveSetting(Key, Value);
            else if (EqualsIgnoreCase(Key, "AgentHeight"))
                S.AgentHeight = PositiveSetting(Key, Value);
            else if (EqualsIgnoreCase(Key, "AgentMaxSlope"))
                S.AgentMaxSlope = PositiveSetting(Key, Value);
            else if (EqualsIgnoreCase(Key, "TileSizeUU"))
                S.TileSizeUU = PositiveSetting(Key, Value);
            else if (EqualsIgnoreCase(Key, "NavMeshResolutionParams"))
                Resolutions.push_back(Value);
            else
                FatalSetting(Printf("unknown key %s", Key.c_str()));
        }
        if (Resolutions.size() != 3)
            FatalSetting(Printf("NavMeshResolutionParams has %d entries, not 3 (low, default, high)", Num(Resolutions)));
        for (int32 I = 0; I < 3; ++I)
            S.Resolutions[I] = ParseResolution(Resolutions[I], I);
        return S;
    }();
    return Settings;
}

// The one test of whether a component shapes the mesh. GatherGeometry, Build and UpdateComponent
// share it, so the recorded bounds belong to the same kind of component as the triangles.
bool BlocksPawnNavigation(const UPrimitiveComponent& C)
{
    return IsValid(&C) && C.IsRegistered() && C.CanEverAffectNavigation() && C.IsQueryCollisionEnabled() &&
           C.GetCollisionResponseToChannel(ECC_Pawn) == ECR_Block;
}

// A mirroring scale reverses the winding, so B and C swap to keep the face pointing outward. With
// scale X = -1, the triangle (0,0,0), (1,0,0), (0,1,0), which faces +Z, would land as (0,0,0),
// (-1,0,0), (0,1,0) and face -Z; the swap turns it back to +Z.
void AppendTriangle(const FTransform& T, bool bMirrored, const FVector& A, const FVector& B, const FVector& C,
                    TArray<FVector>& Out)
{
    Out.push_back(T.TransformPosition(A));
    Out.push_back(T.TransformPosition(bMirrored ? C : B));
    Out.push_back(T.TransformPosition(bMirrored ? B : C));
}

// E is the half size before scaling, since T applies the component's scale; passing a scaled
// extent would count the scale twice.
void AppendBox(const FTransform& T, bool bMirrored, const FVector& E, TArray<FVector>& Out)
{
    const FVector P[8] = {{-E.X, -E.Y, -E.Z}, {E.X, -E.Y, -E.Z}, {E.X, E.Y, -E.Z}, {-E.X, E.Y, -E.Z},
                          {-E.X, -E.Y, E.Z},  {E.X, -E.Y, E.Z},  {E.X, E.Y, E.Z},  {-E.X, E.Y, E.Z}};
    // Faces as outward quads.
    const int32 Q[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
    // Each quad is split along its 0-2 diagonal, which gives 12 triangles or 36 vertices per box.
    for (const auto& F : Q)
    {
        AppendTriangle(T, bMirrored, P[F[0]], P[F[1]], P[F[2]], Out);
        AppendTriangle(T, bMirrored, P[F[0]], P[F[2]], P[F[3]], Out);
    }
}

// The faces of a small convex point set, each as the triangles its points span (a quad face
// appears as overlapping triangles, which rasterise the same). Larger sets fall back to their box.
constexpr size_t MaxHullFacetPoints = 32;

// Tries every triple of points and keeps those whose plane has the whole set on one side. For a
// cube that is 56 triples, of which 24 lie on faces: four per quad face.
void AppendHull(const FTransform& T, bool bMirrored, const TArray<FVector>& Points, TArray<FVector>& Out)
{
    // Fewer than four points enclose no volume.
    if (Points.size() < 4)
        return;
    // The search tests every point against every triple, so its cost grows with the fourth power
    // of the count: 32 points already mean 4960 triples of 32 tests each.
    if (Points.size() > MaxHullFacetPoints)
    {
        FBox Box(Points[0], Points[0]);
        for (const FVector& P : Points)
            Box += P;
        // The box is centred on its own origin, so it is first moved to the centre of the points
        // and then put through T. The order matters for a hull that is not centred on its
        // component.
        AppendBox(FTransform(FQuat::Identity, Box.GetCenter()) * T, bMirrored, Box.GetExtent(), Out);
        return;
    }
    for (size_t I = 0; I < Points.size(); ++I)
        for (size_t J = I + 1; J < Points.size(); ++J)
            for (size_t K = J + 1; K < Points.size(); ++K)
            {
                const FVector N = FVector::CrossProduct(Points[J] - Points[I], Points[K] - Points[I]);
                const double Len = N.Size();
                // Coincident or collinear points span no plane, and the division by Len below
                // needs a length above zero.
                if (Len < 1e-6)
                    continue;
                bool bAbove = false, bBelow = false;
                for (const FVector& P : Points)
                {
                    // Dividing by Len makes D a distance in the component's local units, so the
                    // tolerance means the same for large and small triangles.
                    const double D = FVector::DotProduct(N, P - Points[I]) / Len;
                    bAbove |= D > 1e-4;
                    bBelow |= D < -1e-4;
                }
                // Points on both sides mean that the plane cuts through the hull, as a cube's
                // diagonal planes do, and is not a face.
                if (bAbove && bBelow)
                    continue;
                // All points behind the plane: the face looks along N.
                if (!bAbove)
                    AppendTriangle(T, bMirrored, Points[I], Points[J], Points[K], Out);
                else
                    AppendTriangle(T, bMirrored, Points[I], Points[K], Points[J], Out);
            }
}

// Only static meshes, procedural meshes and boxes yield triangles; another kind of primitive adds
// nothing, even if it blocks pawns.
void AppendComponentTriangles(const UPrimitiveComponent& C, TArray<FVector>& Out)
{
    const FTransform T = C.GetComponentTransform();
    const FVector S = T.GetScale3D();
    // An odd number of negative axes mirrors the shape. Two negative axes amount to a rotation and
    // leave the winding alone.
    const bool bMirrored = S.X * S.Y * S.Z < 0;
    if (const UStaticMeshComponent* Mesh = Cast<UStaticMeshComponent>(&C))
    {
        const UStaticMesh* Asset = Mesh->GetStaticMesh();
        if (!Asset)
            return;
        const TArray<FVector>& V = Asset->Vertices;
        const TArray<int32>& I = Asset->Indices;
        // An incomplete triple at the end is dropped, and a triangle with an index outside the
        // vertex array is skipped. Negative indices are ruled out before the cast to size_t.
        for (size_t K = 0; K + 2 < I.size(); K += 3)
            if (I[K] >= 0 && I[K + 1] >= 0 && I[K + 2] >= 0 && size_t(std::max({I[K], I[K + 1], I[K + 2]})) < V.size())
                AppendTriangle(T, bMirrored, V[I[K]], V[I[K + 1]], V[I[K + 2]], Out);
    }
    else if (const UProceduralMeshComponent* Proc = Cast<UProceduralMeshComponent>(&C))
    {
        // Convex collision takes precedence: once there is a hull, the sections are not looked at.
        if (!Proc->GetCollisionConvexMeshes().empty())
        {
            for (const TArray<FVector>& Hull : Proc->GetCollisionConvexMeshes())
                AppendHull(T, bMirrored, Hull, Out);
            return;
        }
        for (int32 SectionIndex = 0; SectionIndex < Proc->GetNumSections(); ++SectionIndex)
        {
            const FProcMeshSection* Section = Proc->GetProcMeshSection(SectionIndex);
            if (!Section || !Section->bEnableCollision)
                continue;
            const auto& V = Section->ProcVertexBuffer;
            const auto& I = Section->ProcIndexBuffer;
            for (size_t K = 0; K + 2 < I.size(); K += 3)
                if (std::max({I[K], I[K + 1], I[K + 2]}) < V.size())
                    AppendTriangle(T, bMirrored, V[I[K]].Position, V[I[K + 1]].Position, V[I[K + 2]].Position, Out);
        }
    }
    else if (const UBoxComponent* Box = Cast<UBoxComponent>(&C))
        AppendBox(T, bMirrored, Box->GetUnscaledBoxExtent(), Out);
}
} // namespace

// ---- Module ----

void FNavigationModule::StartupModule()
{
    // A second registration would give each new game world two systems, the later replacing the
    // earlier.
    static bool bStarted = false;
    if (bStarted)
        return;
    bStarted = true;
    FWorldDelegates::OnPostWorldInitialization().AddLambda(
        [](UWorld* World)
        {
            // The world is passed as the outer object, which is where GetOwningWorld finds it
            // again.
            if (World->IsGameWorld())
                World->SetNavigationSystem(NewObject<UNavigationSystemV1>(World));
        });
}

void FNavigationSystem::UpdateComponentData(UActorComponent& Component)
{
    if (UNavigationSystemV1* System = UNavigationSystemV1::GetCurrent(Component.GetWorld()))
        System->UpdateComponent(Component);
}

// ---- Actors and components ----

FBox UNavModifierComponent::GetModifierBox() const
{
    const AActor* Owner = GetOwner();
    if (!Owner)
        return FBox();
    // A negative half size would put the box's minimum above its maximum.
    const FVector E(std::fabs(FailsafeExtent.X), std::fabs(FailsafeExtent.Y), std::fabs(FailsafeExtent.Z));
    return FBox::BuildAABB(Owner->GetActorLocation(), E);
}

// Without collision the volume never counts as an obstacle in GatherGeometry, while its box still
// supplies the bounds, because that query includes non-colliding components.
ANavMeshBoundsVolume::ANavMeshBoundsVolume()
{
    BrushComponent = CreateDefaultSubobject<UBoxComponent>("BrushComponent");
    BrushComponent->SetCollisionEnabled(ECollisionEnabled::NoCollision);
    BrushComponent->SetCollisionResponseToAllChannels(ECR_Ignore);
    BrushComponent->InitBoxExtent(FVector(100, 100, 100));
    SetRootComponent(BrushComponent);
}

ANavigationData::ANavigationData() { SetRootComponent(CreateDefaultSubobject<USceneComponent>("Root")); }

void ApplyRecastSettingsFromConfig(ARecastNavMesh& NavMesh)
{
    const FRecastSettings& S = GetRecastSettings();
    NavMesh.AgentRadius = S.AgentRadius;
    NavMesh.AgentHeight = S.AgentHeight;
    NavMesh.AgentMaxSlope = S.AgentMaxSlope;
    NavMesh.TileSizeUU = S.TileSizeUU;
    for (int32 I = 0; I < 3; ++I)
        NavMesh.NavMeshResolutionParams[I] = S.Resolutions[I];
}

// ---- System ----

UNavigationSystemV1* UNavigationSystemV1::GetCurrent(const UWorld* World)
{
    return World ? Cast<UNavigationSystemV1>(World->GetNavigationSystem()) : nullptr;
}

UWorld* UNavigationSystemV1::GetOwningWorld() const { return Cast<UWorld>(GetOuter()); }

// Returns the live instance if there is one. Otherwise it forgets the stale one and spawns a new
// one only when asked to, so the result can be null even with Create, for example when
// DefaultNavDataClass is not an ANavigationData class.
ANavigationData* UNavigationSystemV1::GetDefaultNavDataInstance(FNavigationSystem::ECreateIfMissing CreateNewIfNoneFound)
{
    ANavigationData* Existing = MainNavData.Get();
    if (Existing && IsValid(Existing) && !Existing->IsActorBeingDestroyed())
        return Existing;
    MainNavData.Reset();
    UWorld* World = GetOwningWorld();
    if (CreateNewIfNoneFound != FNavigationSystem::Create || !World)
        return nullptr;
    UClass* Class = DefaultNavDataClass ? DefaultNavDataClass : ARecastNavMesh::StaticClass();
    FActorSpawnParameters Params;
    Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
    ANavigationData* Created = Cast<ANavigationData>(World->SpawnActor(Class, FTransform::Identity, Params));
    MainNavData = Created;
    return Created;
}

void UNavigationSystemV1::OnNavigationBoundsUpdated(ANavMeshBoundsVolume* Volume)
{
    // The next build reads every volume's bounds anew; a built mesh keeps its tiling until then.
    (void)Volume;
}

FNavBuildGeometry UNavigationSystemV1::GatherGeometry() const
{
    FNavBuildGeometry G;
    const UWorld* World = GetOwningWorld();
    if (!World)
        return G;
    for (TActorIterator<ANavMeshBoundsVolume> It(World); It; ++It)
    {
        const FBox B = It->GetComponentsBoundingBox(true);
        // The first valid box starts the bounds and later ones enlarge them. Volumes spanning X 0
        // to 100 and 400 to 500 give 0 to 500, gap included.
        if (B.IsValid && !B.Min.ContainsNaN() && !B.Max.ContainsNaN())
            G.Bounds.IsValid ? void(G.Bounds += B) : void(G.Bounds = B);
    }
    for (AActor* Actor : World->GetActorList())
    {
        // Switching off an actor's collision also drops its null-area modifiers, not just its
        // triangles.
        if (!Actor || Actor->IsActorBeingDestroyed() || !Actor->GetActorEnableCollision())
            continue;
        for (UActorComponent* Component : Actor->GetComponents())
        {
            if (!IsValid(Component))
                continue;
            if (const UNavModifierComponent* Modifier = Cast<UNavModifierComponent>(Component))
            {
                if (Modifier->IsRegistered() && Modifier->AreaClass && Modifier->AreaClass->IsChildOf(UNavArea_Null::StaticClass()))
                    if (const FBox Box = Modifier->GetModifierBox(); Box.IsValid)
                        G.NullBoxes.push_back(Box);
                continue;
            }
            if (const UPrimitiveComponent* Prim = Cast<UPrimitiveComponent>(Component); Prim && BlocksPawnNavigation(*Prim))
                AppendComponentTriangles(*Prim, G.Vertices);
        }
    }
    return G;
}

void UNavigationSystemV1::Build()
{
    FNavBuildGeometry Geometry = GatherGeometry();
    // Without valid bounds no actor is spawned, but an existing one is still rebuilt with the
    // empty bounds.
    ANavigationData* NavData =
        GetDefaultNavDataInstance(Geometry.Bounds.IsValid ? FNavigationSystem::Create : FNavigationSystem::DontCreate);
    // Recorded afresh with each full build, so that UpdateComponent later knows which tiles a
    // moved component has left.
    KnownBounds.Empty();
    if (const UWorld* World = GetOwningWorld())
        for (AActor* Actor : World->GetActorList())
            if (Actor && !Actor->IsActorBeingDestroyed())
                for (UActorComponent* Component : Actor->GetComponents())
                    if (const UPrimitiveComponent* Prim = Cast<UPrimitiveComponent>(Component); Prim && BlocksPawnNavigation(*Prim))
                        KnownBounds.Add(Component, Prim->GetWorldBounds());
    if (NavData)
        NavData->RebuildAll(Geometry);
}

// A box moved from X 0-100 to 500-600 dirties both ranges: the first to clear its old shape, the
// second to add the new one. A component that no longer blocks pawns dirties only its old box and
// loses its entry. The record is kept up even while there is no navigation data.
void UNavigationSystemV1::UpdateComponent(UActorComponent& Component)
{
    ANavigationData* NavData = GetDefaultNavDataInstance(FNavigationSystem::DontCreate);
    if (const FBox* Old = KnownBounds.Find(&Component))
    {
        if (NavData)
            NavData->MarkDirty(*Old);
        // Old points into the map, so the entry may go only after MarkDirty has read it.
        KnownBounds.Remove(&Component);
    }
    const UPrimitiveComponent* Prim = Cast<UPrimitiveComponent>(&Component);
    if (!Prim || !BlocksPawnNavigation(*Prim) || !Prim->GetOwner() || !Prim->GetOwner()->GetActorEnableCollision())
        return;
    const FBox Now = Prim->GetWorldBounds();
    KnownBounds.Add(&Component, Now);
    if (NavData)
        NavData->MarkDirty(Now);
}

void UNavigationSystemV1::Tick(float DeltaSeconds)
{
    (void)DeltaSeconds;
    ANavigationData* NavData = GetDefaultNavDataInstance(FNavigationSystem::DontCreate);
    // Gathering walks every actor in the world, so it is done only when tiles are waiting. With 40
    // dirty tiles the work takes three ticks: 16, 16 and 8.
    if (!NavData || !NavData->HasDirtyTiles())
        return;
    TileRebuilds += NavData->RebuildDirtyAreas(GatherGeometry(), MaxTileRebuildsPerFrame);
}

// Returns false while no navigation data exists, and OutLocation is then left as it was.
bool UNavigationSystemV1::ProjectPointToNavigation(const FVector& Point, FNavLocation& OutLocation, const FVector& Extent) const
{
    const ANavigationData* NavData = MainNavData.Get();
    return NavData && IsValid(NavData) && NavData->ProjectPoint(Point, OutLocation, Extent);
}

FPathFindingResult UNavigationSystemV1::FindPathSync(const FVector& Start, const FVector& End) const
{
    const ANavigationData* NavData = MainNavData.Get();
    // The empty result holds no path, so its IsSuccessful is false.
    if (!NavData || !IsValid(NavData))
        return {};
    return NavData->FindPath(Start, End);
}
