// The build actor: one replicated camp piece, solid wood once complete, a wire outline before.
#include <cmath>

#include "Authority/KRVSliceActors.h"
#include "Camp/KRVCamp.h"
#include "DrawDebugHelpers.h"
#include "NavigationSystem.h"
#include "NetWorld.h"
#include "Records/KRVNames.h"

IMPLEMENT_CLASS(AKRVBuildActor)

namespace
{
const FName DoorWood("B_DOOR_WOOD");
const FName CompleteState("Complete");
const FName FrameState("Frame");
const FName FundingStage("Funding");
const FName CancelledStage("Cancelled");
constexpr const char* CampWoodMaterial = "/Game/Materials/M_CampWood.M_CampWood";
// Cells lie within a few thousand of the origin; anything beyond is a damaged value.
constexpr double MaxCellMagnitude = 1.0e6;

// A vector kept when its squared length is exactly 1, normalised from 1e-8, else zero.
FVector UnitOrZero(const FVector& V)
{
    const double Squared = V.SizeSquared();
    if (Squared == 1.0)
        return V;
    if (Squared >= 1e-8)
        return V / std::sqrt(Squared);
    return FVector(0.0, 0.0, 0.0);
}

// The nearest cell (halves upward) of a coordinate; false when it is not a sane cell.
bool NearestCell(double Coordinate, int32& OutCell)
{
    // The limit is in world units, a million cells of 400 each. It is tested before the
    // conversion, so the index stays well inside an int32.
    if (!std::isfinite(Coordinate) || std::abs(Coordinate) > MaxCellMagnitude * 400.0)
        return false;
    OutCell = NearestCellIndex(Coordinate);
    return true;
}

// The placement record the replicated members describe (DoorAlpha stays 0: drawn closed).
bool ReconstructPlacement(const AKRVBuildActor& Actor, FKRVBuildRecord& OutRecord)
{
    OutRecord = FKRVBuildRecord();
    OutRecord.Definition = Actor.Definition;
    OutRecord.Rotation = Actor.Quarter;
    OutRecord.OffsetX = Actor.OffsetX;
    OutRecord.OffsetY = Actor.OffsetY;
    // Undoes the multiplication in ApplyBuildRecord: a position of 800 gives cell 2. On false the
    // record is only partly filled and callers must drop it.
    return NearestCell(Actor.Position.X, OutRecord.CellX) && NearestCell(Actor.Position.Y, OutRecord.CellY);
}
} // namespace

// Appends one flat face. Each face gets four vertices of its own instead of sharing corners,
// because neighbouring faces need different normals.
void AddMeshQuad(FKRVMeshBuffers& Buffers, const FVector& P0, const FVector& P1, const FVector& P2, const FVector& P3)
{
    // Indices start after what is already stored: with 8 vertices present the triangles are 8, 9,
    // 10 and 8, 10, 11.
    const int32 A = Num(Buffers.Vertices);
    for (const FVector& P : {P0, P1, P2, P3})
        Buffers.Vertices.push_back(P);
    for (int32 Index : {A, A + 1, A + 2, A, A + 2, A + 3})
        Buffers.Triangles.push_back(Index);
    // The order of the points decides which way the face looks, so callers must pass them in the
    // right sense. Points on one line give a zero normal.
    const FVector Normal = UnitOrZero(FVector::CrossProduct(P1 - P0, P2 - P0));
    const FVector TangentX = UnitOrZero(P1 - P0);
    // Normals, colours and tangents must grow by four like the vertices, or the arrays would no
    // longer match by index.
    for (int32 I = 0; I < 4; ++I)
    {
        Buffers.Normals.push_back(Normal);
        Buffers.Colors.push_back(FLinearColor(1.f, 1.f, 1.f, 1.f));
        Buffers.Tangents.push_back(FProcMeshTangent(TangentX, false));
    }
    // Each face spans the whole texture whatever its size, so long faces stretch it.
    for (const FVector2D& UV : {FVector2D(0, 0), FVector2D(1, 0), FVector2D(1, 1), FVector2D(0, 1)})
        Buffers.UV0.push_back(UV);
}

AKRVBuildActor::AKRVBuildActor()
{
    SetReplicates(true);
    // Sent to all clients regardless of distance, so a far camp piece is still present for them.
    bAlwaysRelevant = true;
    PrimaryActorTick.bCanEverTick = true;
    SetNetUpdateFrequency(10.f);
    Mesh = CreateDefaultSubobject<UProceduralMeshComponent>("BuildingGeometry");
    // Collision comes from the convex hulls added in OnRep_State, not from the drawn triangles.
    // With asynchronous cooking off, it is built during that call instead of some frames later.
    Mesh->bUseComplexAsSimpleCollision = false;
    Mesh->bUseAsyncCooking = false;
    SetRootComponent(Mesh);
}

void AKRVBuildActor::GetLifetimeReplicatedProps(TArray<FLifetimeProperty>& OutLifetimeProps) const
{
    Super::GetLifetimeReplicatedProps(OutLifetimeProps);
    // The members with a notify include everything OnRep_State reads: a change in placement, stage
    // or door angle has to redraw or move the piece.
    DOREPLIFETIME_WITH_NOTIFY(AKRVBuildActor, BuildId, COND_None, OnRep_State);
    DOREPLIFETIME_WITH_NOTIFY(AKRVBuildActor, Definition, COND_None, OnRep_State);
    DOREPLIFETIME_WITH_NOTIFY(AKRVBuildActor, Stage, COND_None, OnRep_State);
    DOREPLIFETIME_WITH_NOTIFY(AKRVBuildActor, Position, COND_None, OnRep_State);
    DOREPLIFETIME_WITH_NOTIFY(AKRVBuildActor, Quarter, COND_None, OnRep_State);
    DOREPLIFETIME_WITH_NOTIFY(AKRVBuildActor, OffsetX, COND_None, OnRep_State);
    DOREPLIFETIME_WITH_NOTIFY(AKRVBuildActor, OffsetY, COND_None, OnRep_State);
    DOREPLIFETIME_WITH_NOTIFY(AKRVBuildActor, DoorAlpha, COND_None, OnRep_State);
    // These travel without a notify because OnRep_State reads none of them.
    DOREPLIFETIME(AKRVBuildActor, Remaining);
    DOREPLIFETIME(AKRVBuildActor, Revision);
    DOREPLIFETIME(AKRVBuildActor, Support);
    DOREPLIFETIME(AKRVBuildActor, FundingText);
    DOREPLIFETIME(AKRVBuildActor, DoorTargetOpen);
}

// Host side: copies a record into the replicated members and refreshes the actor at once.
void AKRVBuildActor::ApplyBuildRecord(const FKRVBuildRecord& Record)
{
    BuildId = Record.Id;
    Definition = Record.Definition;
    Stage = Record.Stage;
    // Cells are 400 units wide, so cell (2, -1) lies at (800, -400, 0).
    Position = FVector(Record.CellX * 400.0, Record.CellY * 400.0, 0.0);
    Quarter = Record.Rotation;
    OffsetX = Record.OffsetX;
    OffsetY = Record.OffsetY;
    DoorAlpha = Record.DoorAlpha;
    Remaining = static_cast<float>(Record.Remaining);
    Revision = Record.Revision;
    Support = Record.Support;
    // Called by hand because replication notifies run on clients, not on the host that sets the
    // values. The members it reads must be assigned above this line.
    OnRep_State();
    DoorTargetOpen = Record.DoorTargetOpen;
    FundingText.clear();
    if (const FKRVBuildDefinition* Def = FindBuildDefinition(Definition))
    {
        bool bFirst = true;
        for (const auto& [ItemId, Required] : Def->Recipe)
        {
            // The host's catalogs agree by content rule; a lookup that fails leaves the text unfinished.
            const FKRVItemDefinition* Item = FindItemDefinition(ItemId);
            if (!Item)
                break;
            // An item with no payment yet has no entry and counts as 0, so 3 paid of 10 reads 3/10
            // and an untouched one 0/10.
            const int32* Paid = Record.Paid.Find(ItemId);
            if (!bFirst)
                FundingText += " \u00B7 ";
            bFirst = false;
            FundingText += Printf("%s %d/%d", Item->Name.c_str(), Paid ? *Paid : 0, Required);
        }
    }
}

// Turns the replicated members into pose, mesh, collision and visibility, on host and clients
// alike. Pose and collision settings are applied on each call, the mesh only when its shape
// changes.
void AKRVBuildActor::OnRep_State()
{
    FKRVBuildRecord Placement;
    // Until a definition has arrived and the values are sane, the actor keeps its present pose and
    // mesh.
    if (Definition.IsNone() || !Mesh || !std::isfinite(DoorAlpha) || !ReconstructPlacement(*this, Placement))
        return;
    const double BaseYaw = Quarter * 90.0;
    if (Definition == DoorWood)
    {
        // The door pivots at its hinge, not at the cell centre. Quarter 0 puts the hinge at (-60,
        // 195) from Position, and quarter 1 turns that to (-195, -60).
        const FVector Hinge = FRotator(0.0, BaseYaw, 0.0).RotateVector(FVector(-60.0, 195.0, 0.0));
        // Opening adds up to a quarter turn: quarter 1 with DoorAlpha 0.5 gives a yaw of 90 plus
        // 45, or 135 degrees.
        SetActorLocationAndRotation(Position + Hinge,
                                    FRotator(0.0, static_cast<float>(Quarter) * 90.f + DoorAlpha * 90.f, 0.0));
    }
    else
    {
        // Other pieces carry their quarter turn in the corners of their boxes, so rotating the
        // actor as well would turn them twice.
        SetActorLocationAndRotation(Position, FRotator::ZeroRotator);
    }

    const bool bComplete = Stage == KRVNames::Complete;
    const FName StateName = bComplete ? CompleteState : FrameState;
    // A swinging door changes only DoorAlpha, which is not compared here, so it moves the actor
    // without rebuilding mesh and collision on every update.
    const bool bRebuild = !(Definition == CachedDefinition) || !(StateName == CachedStateName) || Quarter != CachedQuarter;
    if (bRebuild)
    {
        TArray<FKRVPiecePrism> Prisms;
        if (Definition == DoorWood)
        {
            FKRVPiecePrism Leaf;
            // The hinge edge lies at X 0 in the actor's own space, so turning the actor swings the
            // leaf. It is 120 long, 20 thick and, from 40 to 280, 240 high.
            Leaf.Corners = {FVector2D(0, -20), FVector2D(120, -20), FVector2D(120, 0), FVector2D(0, 0)};
            Leaf.ZMin = 40.f;
            Leaf.ZMax = 280.f;
            Prisms.push_back(Leaf);
        }
        else
        {
            // The boxes come in world coordinates; subtracting Position makes them local to the
            // actor, which stands there.
            Prisms = GetPieceBoxes(Placement);
            for (FKRVPiecePrism& Prism : Prisms)
                for (FVector2D& Corner : Prism.Corners)
                    Corner = FVector2D(Corner.X - Position.X, Corner.Y - Position.Y);
        }
        FKRVMeshBuffers Buffers;
        TArray<TArray<FVector>> Hulls;
        for (const FKRVPiecePrism& Prism : Prisms)
        {
            if (Num(Prism.Corners) != 4)
                continue;
            // Corners 0 to 3 form the bottom and 4 to 7 the top, with V[I + 4] directly above
            // V[I].
            FVector V[8];
            for (int32 I = 0; I < 4; ++I)
            {
                V[I] = FVector(Prism.Corners[I].X, Prism.Corners[I].Y, Prism.ZMin);
                V[I + 4] = FVector(Prism.Corners[I].X, Prism.Corners[I].Y, Prism.ZMax);
            }
            // The bottom is listed backwards so that its normal points down, while the top in
            // forward order points up.
            AddMeshQuad(Buffers, V[3], V[2], V[1], V[0]);
            AddMeshQuad(Buffers, V[4], V[5], V[6], V[7]);
            for (int32 I = 0; I < 4; ++I)
            {
                const int32 J = (I + 1) % 4;
                AddMeshQuad(Buffers, V[I], V[J], V[J + 4], V[I + 4]);
            }
            // One hull per prism, since a single hull round the whole piece would fill its gaps,
            // such as a doorway.
            Hulls.push_back(TArray<FVector>(V, V + 8));
        }
        Mesh->ClearAllMeshSections();
        // Hulls are added one by one, so without this the shapes of the previous build would stay
        // and keep colliding.
        Mesh->ClearCollisionConvexMeshes();
        Mesh->CreateMeshSection_LinearColor(0, Buffers.Vertices, Buffers.Triangles, Buffers.Normals, Buffers.UV0,
                                            Buffers.Colors, Buffers.Tangents, false, false);
        for (const TArray<FVector>& Hull : Hulls)
            Mesh->AddCollisionConvexMesh(Hull);
        if (UMaterialInterface* Material = LoadObject<UMaterialInterface>(nullptr, CampWoodMaterial))
            Mesh->SetMaterial(0, Material);
        // Stored after the rebuild, so the next call with the same definition, state and quarter
        // leaves the mesh alone.
        CachedDefinition = Definition;
        CachedStateName = StateName;
        CachedQuarter = Quarter;
        ++GeometryBuilds;
    }

    // The solid mesh is hidden until the piece is complete; before that Tick draws its outline.
    Mesh->SetVisibility(bComplete, true);
    // An unfinished piece answers traces but does not stop bodies, and a cancelled one answers
    // nothing.
    Mesh->SetCollisionEnabled(Stage == CancelledStage ? ECollisionEnabled::NoCollision
                              : bComplete             ? ECollisionEnabled::QueryAndPhysics
                                                      : ECollisionEnabled::QueryOnly);
    Mesh->SetCollisionResponseToAllChannels(bComplete ? ECR_Block : ECR_Ignore);
    // Must follow the call for all channels, which would reset it. It lets traces on this channel
    // hit unfinished pieces as well.
    Mesh->SetCollisionResponseToChannel(ECC_GameTraceChannel1, ECR_Block);
    Mesh->SetCastShadow(bComplete);
    // Comes after the collision settings, so navigation sees the final state. Completion changes
    // the state name and therefore counts as a rebuild.
    if (bRebuild)
        FNavigationSystem::UpdateComponentData(*Mesh);
}

// Draws the outline of an unfinished piece from the replicated members alone, so it needs no mesh.
// The lines have no lifetime and must be drawn again each frame.
void AKRVBuildActor::Tick(float DeltaSeconds)
{
    Super::Tick(DeltaSeconds);
    FKRVBuildRecord Placement;
    if (Stage == KRVNames::Complete || Stage == CancelledStage || Definition.IsNone() || !ReconstructPlacement(*this, Placement))
        return;
    // Orange while the piece is being funded, cyan for the other unfinished stages.
    const FColor Colour = Stage == FundingStage ? FColor(243, 156, 18) : FColor(0, 255, 255);
    // The corners are used as they come, in world coordinates, without the shift to local space
    // that the mesh needs.
    for (const FKRVPiecePrism& Prism : GetPieceBoxes(Placement))
    {
        const int32 Count = Num(Prism.Corners);
        // Each corner adds a bottom edge, a top edge and an upright, so a box with four corners
        // gets its 12 edges once each.
        for (int32 I = 0; I < Count; ++I)
        {
            const FVector2D& A = Prism.Corners[I];
            const FVector2D& B = Prism.Corners[(I + 1) % Count];
            DrawDebugLine(GetWorld(), FVector(A.X, A.Y, Prism.ZMin), FVector(B.X, B.Y, Prism.ZMin), Colour, false, 0.f, 0, 2.f);
            DrawDebugLine(GetWorld(), FVector(A.X, A.Y, Prism.ZMax), FVector(B.X, B.Y, Prism.ZMax), Colour, false, 0.f, 0, 2.f);
            DrawDebugLine(GetWorld(), FVector(A.X, A.Y, Prism.ZMin), FVector(A.X, A.Y, Prism.ZMax), Colour, false, 0.f, 0, 2.f);
        }
    }
}
