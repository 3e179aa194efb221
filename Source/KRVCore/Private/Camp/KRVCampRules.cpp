/*
 * Holds the rules a camp piece must obey: it reads the piece definitions, turns build records into
 * upright prisms and decides whether a piece may stand where its record puts it. GetPieceBoxes
 * supplies the geometry, and MakePieceShape adds door swings, the habitat's free zone and a
 * bounding box. ValidatePlacementIn compares these shapes pair by pair, directly or through an
 * FKRVPlacementIndex, which must be built from the same world because it refers to pieces by
 * position. ValidateCampRecordsIn applies those rules to stored pieces and also checks stages,
 * payments and contents. Refusals return false with a sentence, while unusable definition data
 * ends the program.
 */
#include <cmath>
#include <optional>

#include "Camp/KRVCampValidation.h"
#include "Records/KRVContentFiles.h"
#include "Records/KRVMassLimits.h"
#include "Records/KRVRecordChecks.h"
#include "Records/KRVNames.h"

namespace
{
// Neither function returns, so the loaders can use their pointers after the check without another
// branch.
[[noreturn]] void BuildsMissing() { UE_LOG(LogTemp, Fatal, "Missing prototype building definitions"); }
[[noreturn]] void ContractMissing() { UE_LOG(LogTemp, Fatal, "Missing slice resource contract"); }

// Fields read through the TryGet calls are optional and leave the definition's default in place
// when absent.
FKRVBuildDefinition ReadBuild(const FJsonObject& Entry)
{
    FKRVBuildDefinition Def;
    Def.Name = Entry.GetStringField("name");
    Def.Hp = static_cast<float>(Entry.GetNumberField("hp"));
    Def.PlaceSeconds = Entry.GetNumberField("placeSeconds");
    double Number = 0.0;
    if (Entry.TryGetNumberField("storageKg", Number))
        Def.StorageKg = static_cast<float>(Number);
    Def.UnlockLevel = Entry.GetIntegerField("unlockLevel");
    FString Text;
    if (Entry.TryGetStringField("stationId", Text))
        Def.StationId = FName(Text);
    if (Entry.TryGetStringField("requiresResearch", Text))
        Def.RequiresResearch = FName(Text);
    const TArray<TSharedPtr<FJsonValue>>& Dimensions = Entry.GetArrayField("dimensionsM");
    if (Dimensions.size() == 3)
    {
        // Metres become centimetres, so 1.2 is stored as 120, and a null entry counts as zero. A
        // list that does not have exactly three entries leaves the dimensions at their default.
        auto Cm = [&](size_t I) { return Dimensions[I] ? Dimensions[I]->AsNumber() * 100.0 : 0.0; };
        Def.Dimensions = FVector(Cm(0), Cm(1), Cm(2));
    }
    // A station's storage is its outputs limit, never its "storageKg".
    if (!Def.StationId.IsNone())
    {
        // Number may still hold the storageKg read above. Clearing it gives a station without
        // outputsLimitKg a storage of zero instead of that value.
        Number = 0.0;
        Entry.TryGetNumberField("outputsLimitKg", Number);
        Def.StorageKg = static_cast<float>(Number);
    }
    const TSharedPtr<FJsonObject>* Fuel = nullptr;
    // The field may be present and still hold a null object, hence the second test.
    if (Entry.TryGetObjectField("fuel", Fuel) && *Fuel)
        Def.FuelSecondsPerUnit = (*Fuel)->GetNumberField("secondsPerUnit");
    for (const TSharedPtr<FJsonValue>& Item : Entry.GetArrayField("recipe"))
    {
        // A recipe entry that is null or not an object is skipped, not treated as fatal.
        const TSharedPtr<FJsonObject> Object = Item ? Item->AsObject() : nullptr;
        if (Object)
            Def.Recipe.Add(FName(Object->GetStringField("itemId")), Object->GetIntegerField("count"));
    }
    return Def;
}

void LoadBuildCatalog(FKRVBuildCatalog& Catalog)
{
    TSharedPtr<FJsonValue> Root;
    const TArray<TSharedPtr<FJsonValue>>* Elements = nullptr;
    // An unreadable file or a root that is not an array is fatal, but an empty array passes.
    if (!KRVContentFiles::ReadJsonValue(KRVContentFiles::DataPath("PrototypeBuilds.json"), Root) || !Root->TryGetArray(Elements))
        BuildsMissing();
    for (const TSharedPtr<FJsonValue>& Element : *Elements)
    {
        const TSharedPtr<FJsonObject>* Entry = nullptr;
        if (!Element || !Element->TryGetObject(Entry) || !*Entry)
            BuildsMissing();
        // A repeated id replaces the earlier definition in its place.
        Catalog.Add(FName((*Entry)->GetStringField("id")), ReadBuild(**Entry));
    }
}
} // namespace

const FKRVBuildCatalog& GetBuildDefinitions()
{
    // An empty file leaves the catalog empty, so the next call reads it again.
    static KRVContentFiles::TLoadedCatalog<FKRVBuildCatalog> Catalog(&LoadBuildCatalog);
    return Catalog.Get();
}

// Gives null for an unknown id, so callers with ids from requests or stored records must test the
// result.
const FKRVBuildDefinition* FindBuildDefinition(FName DefinitionId) { return GetBuildDefinitions().Find(DefinitionId); }

const FKRVBuildCatalog::ElementType* FindBuildDefinitionPair(FName DefinitionId) { return GetBuildDefinitions().FindPair(DefinitionId); }

// For ids that are known to exist: an unknown one fails the check with its name instead of giving
// null.
const FKRVBuildDefinition& FindBuildDefinitionChecked(FName DefinitionId)
{
    const FKRVBuildDefinition* Def = FindBuildDefinition(DefinitionId);
    checkf(Def, "Unknown building definition %s", DefinitionId.ToString().c_str());
    return *Def;
}

// Maps each resource node's id to its stock, first the fixed nodes and then those of the scenario
// file.
TMap<FName, int32> GetResourceNodeContract()
{
    constexpr int32 FixedStock = 30;
    TMap<FName, int32> Contract;
    static const char* const ColumnItems[] = {"I_WOOD", "I_STONE", "I_FLINT", "I_FIBER"};
    // Five columns with four items each make 20 nodes, named N0_I_WOOD to N4_I_FIBER.
    for (int32 I = 0; I <= 4; ++I)
        for (const char* Item : ColumnItems)
            Contract.Add(FName(Printf("N%d_%s", I, Item)), FixedStock);
    // Eight more nodes with wood only, which brings the fixed part to 28.
    for (int32 I = 5; I <= 12; ++I)
        Contract.Add(FName(Printf("N%d_I_WOOD", I)), FixedStock);

    TSharedPtr<FJsonObject> Root;
    if (!KRVContentFiles::ReadJsonObject(KRVContentFiles::DataPath("PrototypeSliceDependencies.json"), Root))
        ContractMissing();
    const TArray<TSharedPtr<FJsonValue>>* Nodes = nullptr;
    // Without a scenarioNodes array the fixed nodes are the whole contract. Only an unreadable
    // file is fatal.
    if (!Root->TryGetArrayField("scenarioNodes", Nodes))
        return Contract;
    for (const TSharedPtr<FJsonValue>& Element : *Nodes)
    {
        const TSharedPtr<FJsonObject>* Node = nullptr;
        // A node that is not an object cannot be placed or stocked: the contract is unusable.
        if (!Element || !Element->TryGetObject(Node) || !*Node)
            ContractMissing();
        const FName Id((*Node)->GetStringField("id"));
        // A node that gives no stock is entered with zero.
        int32 Stock = 0;
        (*Node)->TryGetNumberField("stock", Stock);
        // Tested before adding, so a repeated id cannot pass unnoticed. It catches a repeat within
        // the file as well as a clash with a fixed node.
        if (Contract.Contains(Id))
            UE_LOG(LogTemp, Fatal, "Duplicate scenario source");
        Contract.Add(Id, Stock);
    }
    return Contract;
}

namespace
{
const FName Foundation("B_FOUNDATION_WOOD");
const FName Wall("B_WALL_WOOD");
const FName DoorFrame("B_DOOR_FRAME_WOOD");
const FName Door("B_DOOR_WOOD");
const FName Chest("B_CHEST_SMALL");
const FName Habitat("B_HABITAT");
using KRVNames::Complete;
using KRVNames::Cancelled;

constexpr double CellSize = 400.0;
// Pieces that touch, or that sink into each other by no more than this, do not count as
// overlapping.
constexpr double OverlapTolerance = 0.05;
// Nine samples at steps of 0.125 run from 0 to 1 and include both the closed and the fully open
// door.
constexpr int32 DoorPositions = 9;

// Cell arithmetic in double: a stored cell may hold any 32-bit value.
FVector2D CellCentre(const FKRVBuildRecord& Record) { return FVector2D(Record.CellX * CellSize, Record.CellY * CellSize); }

// R^Rotation(P) with one quarter turn R(x, y) = (-y, x); any stored rotation maps into 0..3.
FVector2D Turn(const FVector2D& P, int32 Rotation)
{
    // The remainder of a negative number is negative in C++, so 4 is added before the second
    // remainder: -1 gives 3, the same turn as three quarters.
    switch (((Rotation % 4) + 4) % 4)
    {
    case 1: return FVector2D(-P.Y, P.X);
    case 2: return FVector2D(-P.X, -P.Y);
    case 3: return FVector2D(P.Y, -P.X);
    default: return P;
    }
}

void ShiftAlongWorldAxes(TArray<FKRVPiecePrism>& Prisms, const FKRVBuildRecord& Record)
{
    // Applied after the piece has been turned, so an offset of 1 means 100 along the world axis
    // whatever the rotation is.
    const FVector2D Shift(Record.OffsetX * 100.0, Record.OffsetY * 100.0);
    for (FKRVPiecePrism& Prism : Prisms)
        for (FVector2D& Corner : Prism.Corners)
            Corner = Corner + Shift;
}

const TArray<FVector2D>& WallBand()
{
    // The inner edge is 340 long and the outer one 400. The slanted ends let walls on neighbouring
    // sides of a cell meet along the corner's diagonal without overlapping.
    static const TArray<FVector2D> Band = {{-170, -15}, {170, -15}, {200, 15}, {-200, 15}};
    return Band;
}
} // namespace

// A and B are half sizes; the corners run counter-clockwise from the lower left.
TArray<FVector2D> MakeCenteredRectangle(float A, float B)
{
    const double X = A, Y = B;
    return {{-X, -Y}, {X, -Y}, {X, Y}, {-X, Y}};
}

// Offset is added in the piece's own frame and turned along with it. In cell (-6,3) with rotation
// 1, a wall's offset (0, 185) becomes (-185, 0), which puts the band's centre at (-2585, 1200).
FKRVPiecePrism PlacePiecePolygon(const FKRVBuildRecord& Record, const TArray<FVector2D>& Local, float ZMin, float ZMax, const FVector2D& Offset)
{
    FKRVPiecePrism Prism;
    Prism.ZMin = ZMin;
    Prism.ZMax = ZMax;
    const FVector2D Centre = CellCentre(Record);
    Prism.Corners.reserve(Local.size());
    for (const FVector2D& Corner : Local)
        Prism.Corners.push_back(Centre + Turn(Corner + Offset, Record.Rotation));
    return Prism;
}

// Each prism must be convex, because the overlap test relies on separating edges. A foundation
// ends at height 40 and the other pieces start there, so they touch without overlapping. An
// unknown definition gives an empty list.
TArray<FKRVPiecePrism> GetPieceBoxes(const FKRVBuildRecord& Record)
{
    const FName Def = Record.Definition;
    TArray<FKRVPiecePrism> Out;
    if (Def == Foundation)
        Out.push_back(PlacePiecePolygon(Record, MakeCenteredRectangle(200.f, 200.f), -10.f, 40.f, {0, 0}));
    else if (Def == Wall)
        Out.push_back(PlacePiecePolygon(Record, WallBand(), 40.f, 340.f, {0, 185}));
    else if (Def == DoorFrame)
    {
        // The two posts leave an opening from -62 to 62, which is 124 wide and 282 high.
        Out.push_back(PlacePiecePolygon(Record, {{-170, -15}, {-62, -15}, {-62, 15}, {-200, 15}}, 40.f, 282.f, {0, 185}));
        Out.push_back(PlacePiecePolygon(Record, {{62, -15}, {170, -15}, {200, 15}, {62, 15}}, 40.f, 282.f, {0, 185}));
        // The lintel has to stay third, because GetPieceCenter removes the first two boxes to find
        // it.
        Out.push_back(PlacePiecePolygon(Record, WallBand(), 282.f, 340.f, {0, 185}));
    }
    else if (Def == Door)
    {
        // The leaf turns about its hinge, the local origin, in single precision.
        const float T = Record.DoorAlpha * 1.5707964f;
        // At alpha 0 the leaf lies along the wall. At alpha 1 its far corner (120, 0) has turned
        // to (0, 120).
        const float Cos = std::cos(T), Sin = std::sin(T);
        TArray<FVector2D> Leaf;
        for (const auto& [X, Y] : {std::pair<float, float>{0.f, -20.f}, {120.f, -20.f}, {120.f, 0.f}, {0.f, 0.f}})
            Leaf.emplace_back(X * Cos - Y * Sin, X * Sin + Y * Cos);
        // The hinge sits at (-60, 195). The closed leaf then covers -60 to 60 and ends at 280,
        // which leaves 2 on each side and 2 below the lintel.
        Out.push_back(PlacePiecePolygon(Record, Leaf, 40.f, 280.f, {-60, 195}));
    }
    else if (Def == Chest)
    {
        Out.push_back(PlacePiecePolygon(Record, MakeCenteredRectangle(100.f, 50.f), 40.f, 140.f, {0, 0}));
        ShiftAlongWorldAxes(Out, Record);
    }
    else if (const FKRVBuildDefinition* Station = FindBuildDefinition(Def); Station && !Station->StationId.IsNone())
    {
        // The definition holds full sizes, while the rectangle takes halves. The height is added
        // to the foundation's top at 40.
        const FVector& Size = Station->Dimensions;
        Out.push_back(PlacePiecePolygon(Record, MakeCenteredRectangle(static_cast<float>(Size.X / 2.0), static_cast<float>(Size.Y / 2.0)), 40.f,
                                        static_cast<float>(Size.Z + 40.0), {0, 0}));
        ShiftAlongWorldAxes(Out, Record);
    }
    else if (Def == Habitat)
    {
        // Each post is 20 by 20 and covers 170 to 190 from the centre, so the posts' outer faces
        // line up with the edge of the roof.
        for (const FVector2D& Post : {FVector2D(-180, -180), FVector2D(-180, 180), FVector2D(180, -180), FVector2D(180, 180)})
            Out.push_back(PlacePiecePolygon(Record, MakeCenteredRectangle(10.f, 10.f), 40.f, 340.f, Post));
        Out.push_back(PlacePiecePolygon(Record, MakeCenteredRectangle(190.f, 190.f), 340.f, 350.f, {0, 0}));
    }
    return Out;
}

FVector GetBuildCellOrigin(const FKRVBuildRecord& Record) { return FVector(Record.CellX * CellSize, Record.CellY * CellSize, 40.0); }

// This point is the target of the reach and sight traces, so it should lie on something solid and
// not in an opening.
FVector GetPieceCenter(const FKRVBuildRecord& Record)
{
    if (Record.Definition == Habitat)
    {
        // The middle of a habitat is empty, so one corner post stands for it, at half its height:
        // (40 + 340) / 2 = 190.
        const FVector2D Post = CellCentre(Record) + Turn(FVector2D(-180, -180), Record.Rotation);
        return FVector(Post.X, Post.Y, 190.0);
    }
    TArray<FKRVPiecePrism> Prisms = GetPieceBoxes(Record);
    // The box around the whole frame would have its centre in the doorway. The lintel alone gives
    // a point at height 311.
    if (Record.Definition == DoorFrame && Prisms.size() == 3)
        Prisms.erase(Prisms.begin(), Prisms.begin() + 2);
    // A record without geometry yields the world origin, not its cell.
    if (Prisms.empty())
        return FVector(0.0, 0.0, 0.0);
    // Starting from inverted infinities lets the first corner set both bounds. The result is the
    // middle of the surrounding box.
    FVector Min(INFINITY), Max(-INFINITY);
    for (const FKRVPiecePrism& Prism : Prisms)
    {
        for (const FVector2D& Corner : Prism.Corners)
        {
            Min.X = std::min(Min.X, Corner.X), Max.X = std::max(Max.X, Corner.X);
            Min.Y = std::min(Min.Y, Corner.Y), Max.Y = std::max(Max.Y, Corner.Y);
        }
        Min.Z = std::min<double>(Min.Z, Prism.ZMin), Max.Z = std::max<double>(Max.Z, Prism.ZMax);
    }
    return (Min + Max) * 0.5;
}

namespace
{
// Comparisons with a value that is not a number are false and would leave min and max meaningless,
// so such prisms are sorted out first.
bool IsFinitePrism(const FKRVPiecePrism& P)
{
    if (!std::isfinite(P.ZMin) || !std::isfinite(P.ZMax))
        return false;
    return std::all_of(P.Corners.begin(), P.Corners.end(), [](const FVector2D& C) { return std::isfinite(C.X) && std::isfinite(C.Y); });
}

// Gives the interval the prism covers along Axis. The axis is not normalised, so the interval is
// scaled by the axis length.
void Project(const FKRVPiecePrism& P, const FVector2D& Axis, double& Min, double& Max)
{
    Min = INFINITY, Max = -INFINITY;
    for (const FVector2D& C : P.Corners)
    {
        const double D = FVector2D::DotProduct(C, Axis);
        Min = std::min(Min, D), Max = std::max(Max, D);
    }
}

// True when an edge of Edges separates the two prisms within the tolerance.
bool HasSeparatingEdge(const FKRVPiecePrism& Edges, const FKRVPiecePrism& A, const FKRVPiecePrism& B)
{
    const size_t N = Edges.Corners.size();
    for (size_t I = 0; I < N; ++I)
    {
        const FVector2D& P = Edges.Corners[I];
        const FVector2D& Q = Edges.Corners[(I + 1) % N];
        // Perpendicular to the edge and just as long as it. Projected lengths therefore carry the
        // edge length as a factor.
        const FVector2D Axis(P.Y - Q.Y, Q.X - P.X);
        double MinA, MaxA, MinB, MaxB;
        Project(A, Axis, MinA, MaxA);
        Project(B, Axis, MinB, MaxB);
        // The tolerance is multiplied by the edge length to match that scale: for an edge of 400
        // the limit is 0.05 * 400 = 20.
        if (std::min(MaxA, MaxB) - std::max(MinA, MinB) <= OverlapTolerance * (Q - P).Size())
            return true;
    }
    return false;
}
} // namespace

bool DoPrismsOverlap(const FKRVPiecePrism& A, const FKRVPiecePrism& B)
{
    // A prism without area or outside finite space interpenetrates nothing.
    if (A.Corners.empty() || B.Corners.empty() || !IsFinitePrism(A) || !IsFinitePrism(B))
        return false;
    // Height is the cheapest test and settles stacked pieces. A wall that starts at 40 on a
    // foundation that ends at 40 shares a height of zero.
    if (static_cast<double>(std::min(A.ZMax, B.ZMax)) - static_cast<double>(std::max(A.ZMin, B.ZMin)) <= OverlapTolerance)
        return false;
    // Two convex outlines are apart exactly when an edge of one of them separates them, so the
    // edges of both have to be tried.
    return !HasSeparatingEdge(A, A, B) && !HasSeparatingEdge(B, A, B);
}

// Fills in a new id, the owner and the position only; stage, support, payment and health keep the
// record's defaults. Nothing is checked here, so ranges are the caller's or the validation's task.
FKRVBuildRecord MakeBuildPlacement(FName Definition, const FString& Owner, int32 CellX, int32 CellY, int32 Rotation, int32 OffsetX,
                                   int32 OffsetY)
{
    FKRVBuildRecord Piece;
    Piece.Id = FGuid::NewGuid();
    Piece.Owner = Owner;
    Piece.Definition = Definition;
    Piece.CellX = CellX;
    Piece.CellY = CellY;
    Piece.Rotation = Rotation;
    Piece.OffsetX = OffsetX;
    Piece.OffsetY = OffsetY;
    return Piece;
}

FKRVBuildRecord MakeCompleteBuildRecord(FName Definition, const FString& Owner, int32 CellX, int32 CellY, int32 Rotation,
                                        const FGuid& Support, int32 OffsetX, int32 OffsetY)
{
    const FKRVBuildDefinition& Def = FindBuildDefinitionChecked(Definition);
    FKRVBuildRecord Piece = MakeBuildPlacement(Definition, Owner, CellX, CellY, Rotation, OffsetX, OffsetY);
    Piece.Support = Support;
    Piece.Stage = FName("Complete");
    // A complete record passes CheckBuildRecord only with the whole recipe in its ledger and no
    // time remaining.
    Piece.Paid = Def.Recipe;
    Piece.Remaining = 0.0;
    Piece.Health = Def.Hp;
    return Piece;
}

// Payment has to match exactly, so too much also counts as not paid, and an item missing from the
// ledger reads as zero. An empty recipe is paid from the start.
bool IsBuildFullyPaid(const FKRVBuildRecord& Build)
{
    const FKRVBuildDefinition* Def = FindBuildDefinition(Build.Definition);
    if (!Def)
        return false;
    for (const auto& Entry : Def->Recipe)
        if (Build.Paid.FindRef(Entry.Key) != Entry.Value)
            return false;
    return true;
}

// Precomputes what the pair rules need, so that an index can reuse one shape for many comparisons.
FKRVPieceShape MakePieceShape(const FKRVBuildRecord& Record)
{
    FKRVPieceShape Shape;
    Shape.Prisms = GetPieceBoxes(Record);
    Shape.bDoor = Record.Definition == Door;
    Shape.bHabitat = Record.Definition == Habitat;
    if (Shape.bDoor)
    {
        FKRVBuildRecord Swung = Record;
        Shape.Swings.reserve(DoorPositions);
        for (int32 K = 0; K < DoorPositions; ++K)
        {
            // Sample 4 stands for 0.5 and sample 8 for 1.0. The swing is set on a copy, and the
            // record keeps its own angle.
            Swung.DoorAlpha = static_cast<float>(K) * 0.125f;
            Shape.Swings.push_back(GetPieceBoxes(Swung));
        }
    }
    // The free floor is 300 by 300, or 9 square metres, and as high as the posts. It ends 20 short
    // of them, so the habitat does not violate its own zone.
    if (Shape.bHabitat)
        Shape.Zone = PlacePiecePolygon(Record, MakeCenteredRectangle(150.f, 150.f), 40.f, 340.f, {0, 0});

    Shape.bBounded = true;
    Shape.MinX = Shape.MinY = INFINITY;
    Shape.MaxX = Shape.MaxY = -INFINITY;
    // Widens the box by one prism. A single prism that is not finite marks the whole shape as
    // unbounded.
    auto Cover = [&Shape](const FKRVPiecePrism& Prism) {
        if (!IsFinitePrism(Prism))
            Shape.bBounded = false;
        for (const FVector2D& C : Prism.Corners)
        {
            Shape.MinX = std::min(Shape.MinX, C.X), Shape.MaxX = std::max(Shape.MaxX, C.X);
            Shape.MinY = std::min(Shape.MinY, C.Y), Shape.MaxY = std::max(Shape.MaxY, C.Y);
        }
    };
    for (const FKRVPiecePrism& Prism : Shape.Prisms)
        Cover(Prism);
    // Swings belong in the box too; otherwise a lookup would miss a neighbour that only the open
    // door touches.
    for (const TArray<FKRVPiecePrism>& Swing : Shape.Swings)
        for (const FKRVPiecePrism& Prism : Swing)
            Cover(Prism);
    if (Shape.bHabitat)
        Cover(Shape.Zone);
    // No corner at all: nothing to meet.
    if (!(Shape.MinX <= Shape.MaxX) || !(Shape.MinY <= Shape.MaxY))
        Shape.bBounded = false;
    return Shape;
}

namespace
{
// Much wider than the overlap tolerance, so the box tests may pass on a few needless pairs but
// drop none that overlap.
constexpr double BucketMargin = 1.0;
// Bounds the number of buckets one shape can fill to 16 by 16.
constexpr int64 MaxBucketSpan = 16;

// X takes the upper 32 bits and Y the lower, with the mask keeping a negative Y out of X's half.
// Far cells that share a key only add candidates, which BoxesMeet sorts out.
uint64 BucketKey(int64 X, int64 Y) { return (static_cast<uint64>(X) << 32) ^ (static_cast<uint64>(Y) & 0xFFFFFFFFull); }

// The bucket range of a bounded shape's box; false when it spans too many cells or lies beyond them.
bool BucketRange(const FKRVPieceShape& Shape, int64& X0, int64& Y0, int64& X1, int64& Y1)
{
    // Keeps the quotients below well inside the range of int64, where the conversion from double
    // is defined.
    constexpr double Reach = 1e15;
    if (std::fabs(Shape.MinX) > Reach || std::fabs(Shape.MaxX) > Reach || std::fabs(Shape.MinY) > Reach || std::fabs(Shape.MaxY) > Reach)
        return false;
    // Bucket borders run through the cell centres, so a foundation falls into four buckets. In
    // cell (-6,3) it covers X -2600 to -2200; with the margin this gives -6.5025 and -5.4975,
    // hence buckets -7 and -6.
    X0 = static_cast<int64>(std::floor((Shape.MinX - BucketMargin) / CellSize));
    Y0 = static_cast<int64>(std::floor((Shape.MinY - BucketMargin) / CellSize));
    X1 = static_cast<int64>(std::floor((Shape.MaxX + BucketMargin) / CellSize));
    Y1 = static_cast<int64>(std::floor((Shape.MaxY + BucketMargin) / CellSize));
    return X1 - X0 < MaxBucketSpan && Y1 - Y0 < MaxBucketSpan;
}

bool BoxesMeet(const FKRVPieceShape& A, const FKRVPieceShape& B)
{
    return A.MinX - BucketMargin <= B.MaxX && B.MinX - BucketMargin <= A.MaxX && A.MinY - BucketMargin <= B.MaxY &&
           B.MinY - BucketMargin <= A.MaxY;
}
} // namespace

// Takes a snapshot of the world. Entries are positions in World.Builds, so the index is of no use
// once records are added, removed or moved.
FKRVPlacementIndex::FKRVPlacementIndex(const FKRVWorldRecord& World)
{
    // One slot for each record, cancelled ones included, so that a shape's position equals its
    // record's position.
    Shapes.resize(World.Builds.size());
    for (size_t I = 0; I < World.Builds.size(); ++I)
    {
        const FKRVBuildRecord& Build = World.Builds[I];
        if (Build.Stage == Cancelled)
            continue;
        // Added before the test for bounds, because a piece without usable geometry still counts
        // toward the limits and may be a support.
        Live.push_back(static_cast<int32>(I));
        Shapes[I] = MakePieceShape(Build);
        const FKRVPieceShape& Shape = Shapes[I];
        int64 X0, Y0, X1, Y1;
        // A shape that is not bounded never interpenetrates: it needs no bucket.
        if (!Shape.bBounded)
            continue;
        if (!BucketRange(Shape, X0, Y0, X1, Y1))
        {
            // A shape too wide for the buckets goes on a list of its own that each bucket lookup
            // also scans.
            Wide.push_back(static_cast<int32>(I));
            continue;
        }
        for (int64 X = X0; X <= X1; ++X)
            for (int64 Y = Y0; Y <= Y1; ++Y)
                Buckets[BucketKey(X, Y)].push_back(static_cast<int32>(I));
    }
}

// Returns positions of pieces whose boxes come near the shape. These are only candidates, and the
// exact test is left to CheckPairGeometry.
void FKRVPlacementIndex::FindCandidates(const FKRVPieceShape& Shape, TArray<int32>& Out) const
{
    Out.clear();
    if (!Shape.bBounded)
        return;
    int64 X0, Y0, X1, Y1;
    if (!BucketRange(Shape, X0, Y0, X1, Y1))
    {
        // Too wide to look up by cell: every bounded piece is a candidate.
        for (size_t I = 0; I < Shapes.size(); ++I)
            if (Shapes[I].bBounded && BoxesMeet(Shape, Shapes[I]))
                Out.push_back(static_cast<int32>(I));
        return;
    }
    // Two shapes can share several buckets, so the same piece may be added more than once here.
    for (int64 X = X0; X <= X1; ++X)
        for (int64 Y = Y0; Y <= Y1; ++Y)
            if (auto It = Buckets.find(BucketKey(X, Y)); It != Buckets.end())
                for (int32 I : It->second)
                    if (BoxesMeet(Shape, Shapes[static_cast<size_t>(I)]))
                        Out.push_back(I);
    for (int32 I : Wide)
        if (BoxesMeet(Shape, Shapes[static_cast<size_t>(I)]))
            Out.push_back(I);
    // Restores record order, which decides whose sentence a refusal reports. The removal of
    // duplicates in the next step also needs the sorted list.
    std::sort(Out.begin(), Out.end());
    Out.erase(std::unique(Out.begin(), Out.end()), Out.end());
}

namespace
{
const char* const InvalidPiece = "Pieza o colocacion no valida.";
const char* const OutsideParcel = "Construye en la parcela al noroeste del camino.";
const char* const ParcelLocked = "Parcela bloqueada para construir.";
const char* const BadShift = "Encaje no valido.";
const char* const StationOverhang = "La estacion debe caber entera sobre su cimiento.";
const char* const HabitatReserves = "El habitat reserva9m2 fisicos libres.";
const char* const HabitatNeedsSpace = "Faltan9m2 libres para el habitat.";
const char* const DoorSwing = "La pieza invade otra pieza o el giro de una puerta.";
const char* const PiecesOverlap = "Las piezas no pueden superponerse.";
const char* const PieceLimit = KRVCampText::PieceLimit;
const char* const FoundationUnconnected = "El cimiento necesita conexion a tu campamento terminado.";
const char* const NoOwnSupport = "Falta un apoyo propio terminado.";
const char* const DoorNeedsFrame = "La puerta necesita un marco propio terminado.";
const char* const PieceNeedsFoundation = "La pieza necesita un cimiento propio terminado.";

bool AnyOverlap(const FKRVPiecePrism& Prism, const TArray<FKRVPiecePrism>& Others)
{
    return std::any_of(Others.begin(), Others.end(), [&](const FKRVPiecePrism& Other) { return DoPrismsOverlap(Prism, Other); });
}

bool AnyOverlap(const TArray<FKRVPiecePrism>& Prisms, const TArray<FKRVPiecePrism>& Others)
{
    return std::any_of(Prisms.begin(), Prisms.end(), [&](const FKRVPiecePrism& Prism) { return AnyOverlap(Prism, Others); });
}

// Treats the door as if it stood at each sampled position, so the outcome does not depend on how
// far it is open now.
bool AnySwingOverlap(const TArray<FKRVPiecePrism>& Prisms, const FKRVPieceShape& DoorShape)
{
    return std::any_of(DoorShape.Swings.begin(), DoorShape.Swings.end(),
                       [&](const TArray<FKRVPiecePrism>& Swing) { return AnyOverlap(Prisms, Swing); });
}

// The interpenetration rules between the piece being tested and one other piece.
const char* CheckPairGeometry(const FKRVPieceShape& Piece, const FKRVPieceShape& Other)
{
    // A door's leaf meets a habitat's free floor at any of its swing positions, whichever stands first.
    if (Other.bHabitat && (AnyOverlap(Other.Zone, Piece.Prisms) || (Piece.bDoor && AnySwingOverlap({Other.Zone}, Piece))))
        return HabitatReserves;
    // The same rule seen from the habitat's side. The sentence differs because here the new
    // habitat lacks room, while above a piece intrudes on an existing one.
    if (Piece.bHabitat && (AnyOverlap(Piece.Zone, Other.Prisms) || (Other.bDoor && AnySwingOverlap({Piece.Zone}, Other))))
        return HabitatNeedsSpace;
    for (const FKRVPiecePrism& Prism : Piece.Prisms)
    {
        // For a door the swing positions replace its current pose; the first sample already covers
        // the closed leaf.
        if (Other.bDoor ? AnySwingOverlap({Prism}, Other) : AnyOverlap(Prism, Other.Prisms))
            return Other.bDoor ? DoorSwing : PiecesOverlap;
    }
    // A door's own swing counts too, so that accepting it never invalidates a neighbour.
    if (Piece.bDoor)
        for (const TArray<FKRVPiecePrism>& Swing : Piece.Swings)
            if (Other.bDoor ? AnySwingOverlap(Swing, Other) : AnyOverlap(Swing, Other.Prisms))
                return DoorSwing;
    // Null means that the pair is compatible.
    return nullptr;
}

bool Refuse(FString& Reason, const char* Sentence)
{
    Reason = Sentence;
    return false;
}

// The 64-bit parameters take any stored 32-bit number without loss.
bool InRange(int64 V, int64 Lo, int64 Hi) { return V >= Lo && V <= Hi; }
} // namespace

// The order of the checks decides which sentence the player sees: record and parcel, lock, offset,
// overlap, piece limit, then support. With bExisting, a camp's finished root foundation is
// accepted without a neighbour.
bool ValidatePlacementIn(const FKRVWorldRecord& World, const FKRVBuildRecord& Record, FString& Reason, bool bExisting,
                         const FKRVPlacementContext& Context)
{
    const FKRVBuildDefinition* Def = FindBuildDefinition(Record.Definition);
    if (!Def)
        return Refuse(Reason, InvalidPiece);
    // Every range is checked before the record's numbers take part in any arithmetic.
    if (!World.Players.Contains(Record.Owner) || !Record.Id.IsValid() || !InRange(Record.Rotation, 0, 3) || !InRange(Record.OffsetX, -1, 1) ||
        !InRange(Record.OffsetY, -1, 1))
        return Refuse(Reason, InvalidPiece);
    // The parcel is five cells by five.
    if (!InRange(Record.CellX, -7, -3) || !InRange(Record.CellY, 3, 7))
        return Refuse(Reason, OutsideParcel);
    if (!Context.bIgnoreLocks)
        if (const double* Lock = World.BuildLocks.Find(Record.Owner); Lock && *Lock > 0.0)
            return Refuse(Reason, ParcelLocked);
    const bool bStation = !Def->StationId.IsNone();
    // Only chests and stations may be shifted within their cell.
    if (Record.Definition != Chest && !bStation && (Record.OffsetX != 0 || Record.OffsetY != 0))
        return Refuse(Reason, BadShift);
    const FKRVPieceShape Shape = MakePieceShape(Record);
    if (bStation)
    {
        // The foundation reaches 200 from its centre, and the small excess absorbs rounding. A
        // station 200 wide and shifted by 100 reaches exactly 200 and fits, while one 210 wide
        // reaches 205 and is refused.
        const FVector2D Centre = CellCentre(Record);
        for (const FKRVPiecePrism& Prism : Shape.Prisms)
            for (const FVector2D& Corner : Prism.Corners)
                if (!(std::fabs(Corner.X - Centre.X) <= 200.0001) || !(std::fabs(Corner.Y - Centre.Y) <= 200.0001))
                    return Refuse(Reason, StationOverhang);
    }

    // Interpenetration: the first other piece in record order that fails gives the sentence. Nothing
    // else in the walk can refuse, so this runs first, over the index's candidates when there is one.
    const TArray<FKRVBuildRecord>& Builds = World.Builds;
    if (Context.Index)
    {
        TArray<int32> Candidates;
        // The index already holds a shape for each candidate, whereas the walk without it builds
        // one for each pair. The record's own entry is skipped by id.
        Context.Index->FindCandidates(Shape, Candidates);
        for (int32 I : Candidates)
            if (Builds[static_cast<size_t>(I)].Id != Record.Id)
                if (const char* Sentence = CheckPairGeometry(Shape, Context.Index->GetShape(I)))
                    return Refuse(Reason, Sentence);
    }
    else
    {
        for (const FKRVBuildRecord& Other : Builds)
            if (Other.Stage != Cancelled && Other.Id != Record.Id)
                if (const char* Sentence = CheckPairGeometry(Shape, MakePieceShape(Other)))
                    return Refuse(Reason, Sentence);
    }

    int32 WorldCount = 0, OwnerCount = 0;
    const FKRVBuildRecord* Support = nullptr;
    bool bOwnerHasFoundation = false, bOwnerHasCompleteFoundation = false, bTouchesCamp = false;
    // Collects counts, the support and the foundation facts in one walk. The record itself is left
    // out, so a stored piece can neither support itself nor use up its own place in the limits.
    auto Count = [&](const FKRVBuildRecord& Other) {
        if (Other.Stage == Cancelled || Other.Id == Record.Id)
            return;
        ++WorldCount;
        const bool bOwn = EqualsIgnoreCase(Other.Owner, Record.Owner);
        OwnerCount += bOwn ? 1 : 0;
        if (Record.Support.IsValid() && Other.Id == Record.Support)
            Support = &Other;
        if (bOwn && Other.Definition == Foundation)
        {
            // Plans count here as well, so while a first foundation is unfinished its owner cannot
            // plan a second one.
            bOwnerHasFoundation = true;
            if (Other.Stage == Complete)
            {
                bOwnerHasCompleteFoundation = true;
                // Widened: another record's cell may hold any 32-bit value.
                const int64 Distance = std::abs(int64(Other.CellX) - Record.CellX) + std::abs(int64(Other.CellY) - Record.CellY);
                // Only cells that share a side connect: (-6,3) and (-5,3) are 1 apart, while the
                // diagonal (-5,4) is 2 away.
                bTouchesCamp = bTouchesCamp || Distance == 1;
            }
        }
    };
    // The index knows which pieces are cancelled; the walk skips those first anyway.
    if (Context.Index)
        for (int32 I : Context.Index->GetLive())
            Count(Builds[static_cast<size_t>(I)]);
    else
        for (const FKRVBuildRecord& Other : Builds)
            Count(Other);
    // The counts exclude the piece under test, so an owner's 1200th piece passes with 1199 others
    // and the next one is refused.
    if (WorldCount >= 2400 || OwnerCount >= 1200)
        return Refuse(Reason, PieceLimit);
    if (Record.Definition == Foundation)
    {
        // Keeps a lone finished foundation valid while a second is only planned. The plan makes
        // bOwnerHasFoundation true, but it is not complete and so does not count as contact.
        const bool bRoot = bExisting && Record.Stage == Complete && !bOwnerHasCompleteFoundation;
        if (Record.Support.IsValid() || Record.Rotation != 0 || !(!bOwnerHasFoundation || bTouchesCamp || bRoot))
            return Refuse(Reason, FoundationUnconnected);
        return true;
    }
    // Support is null for an invalid or unknown id and also for a cancelled piece, since Count
    // skips those.
    if (!Support || !EqualsIgnoreCase(Support->Owner, Record.Owner) || Support->Stage != Complete || Support->CellX != Record.CellX ||
        Support->CellY != Record.CellY)
        return Refuse(Reason, NoOwnSupport);
    if (Record.Definition == Door)
    {
        // The leaf fits the opening only when door and frame are turned the same way.
        if (Support->Definition != DoorFrame || Support->Rotation != Record.Rotation)
            return Refuse(Reason, DoorNeedsFrame);
        return true;
    }
    if (Support->Definition != Foundation)
        return Refuse(Reason, PieceNeedsFoundation);
    return true;
}

bool ValidatePlacement(const FKRVWorldRecord& World, const FKRVBuildRecord& Record, FString& Reason, bool bExisting)
{
    return ValidatePlacementIn(World, Record, Reason, bExisting, FKRVPlacementContext{});
}

namespace
{
bool IsKnownStage(FName Stage)
{
    return Stage == KRVNames::Funding || Stage == KRVNames::Building || Stage == KRVNames::Waiting || Stage == Complete || Stage == Cancelled;
}

// Checks what a record says by itself, apart from its neighbours, and returns null when nothing is
// wrong.
const char* CheckBuildRecord(const FKRVWorldRecord& World, const FKRVBuildRecord& Build, const FKRVBuildDefinition& Def)
{
    if (!World.Players.Contains(Build.Owner) || !InRange(Build.CellX, -7, -3) || !InRange(Build.CellY, 3, 7) || !InRange(Build.Rotation, 0, 3) ||
        !InRange(Build.OffsetX, -1, 1) || !InRange(Build.OffsetY, -1, 1) || Build.Revision < 1 || !KRVRecordChecks::InRange(Build.Health, 0.0, Def.Hp) ||
        !KRVRecordChecks::InRange(Build.Remaining, 0.0, 60.0) || !KRVRecordChecks::InRange(Build.Stalled, 0.0, 60.0) || !KRVRecordChecks::InRange(Build.DoorAlpha, 0.0, 1.0))
        return "Invalid build record";
    if (!IsKnownStage(Build.Stage))
        return "Unknown construction stage";
    const bool bFunding = Build.Stage == KRVNames::Funding;
    const bool bPaid = IsBuildFullyPaid(Build);
    // A cancelled record may be paid in part, because a plan can be cancelled while it is being
    // funded.
    if (!bFunding && Build.Stage != Cancelled && !bPaid)
        return "Unpaid competitive construction";
    const bool bInProgress = bFunding || Build.Stage == KRVNames::Building || Build.Stage == KRVNames::Waiting;
    // The countdown does not run during funding, so such a plan must show the full 60 seconds. Nor
    // can it be fully paid, as ContributeToBuild moves it on at once. The 0.001 absorbs
    // single-precision rounding of the tenth.
    if ((Build.Stage == Complete && Build.Remaining != 0.0) || (bFunding && (Build.Remaining != 60.0 || bPaid)) ||
        (bInProgress && static_cast<double>(Build.Health) > static_cast<double>(Def.Hp) * 0.1 + 0.001))
        return "Invalid construction maturity";
    // The ledger may hold only items of the recipe, each between zero and the amount required.
    for (const auto& Entry : Build.Paid)
    {
        const int32* Owed = Def.Recipe.Find(Entry.Key);
        if (Entry.Value < 0 || !Owed || Entry.Value > *Owed)
            return "Invalid material ledger";
    }
    return nullptr;
}

bool IsValidStoredStack(const FKRVStack& Stack, double Now, TSet<FGuid>& SeenInstanceIds)
{
    // The set belongs to the caller, so an id already seen outside these contents is refused as
    // well.
    return IsValidStack(Stack, Now) && SeenInstanceIds.Add(Stack.InstanceId);
}
} // namespace

// Stops at the first failure and leaves its sentence in Error. Ids entered up to then stay in
// SeenInstanceIds.
bool ValidateCampRecordsIn(const FKRVWorldRecord& World, TSet<FGuid>& SeenInstanceIds, FString& Error, bool bUseIndex)
{
    // The hash ties the records to the definitions now loaded. The limit counts cancelled records
    // too.
    if (World.Builds.size() > 5000 || World.BuildDefinitionsHash.empty() || !EqualsIgnoreCase(World.BuildDefinitionsHash, HashBuildDefinitions()))
        return Refuse(Error, "Invalid camp definitions or entity limit");
    for (const auto& Lock : World.BuildLocks)
        if (!World.Players.Contains(Lock.Key) || !KRVRecordChecks::InRange(Lock.Value, 0.0, 1800.0))
            return Refuse(Error, "Invalid parcel lock");

    // Stored pieces are placed as if no parcel were locked, so a lock never invalidates them.
    std::optional<FKRVPlacementIndex> Index;
    FKRVPlacementContext Placement;
    Placement.bIgnoreLocks = true;
    TSet<FGuid> Ids;
    for (const FKRVBuildRecord& Build : World.Builds)
    {
        const FKRVBuildDefinition* Def = FindBuildDefinition(Build.Definition);
        if (!Def || !Build.Id.IsValid() || !Ids.Add(Build.Id))
            return Refuse(Error, "Invalid build record");
        if (const char* Message = CheckBuildRecord(World, Build, *Def))
            return Refuse(Error, Message);
        if (Build.Stage != Cancelled)
        {
            // Built once, at the first piece that is not cancelled, and then reused. It also
            // covers records this loop has not reached yet, which is why the shape code must cope
            // with cells and rotations outside their range.
            if (bUseIndex && !Index)
                Placement.Index = &Index.emplace(World);
            if (!ValidatePlacementIn(World, Build, Error, true, Placement))
                return false;
        }
        // Only a finished piece with storage may hold anything, and the contents have to fit its
        // capacity.
        if ((!Build.Contents.empty() && (Def->StorageKg <= 0.f || Build.Stage != Complete)) || Build.Contents.size() > 1000 ||
            !KRVMassLimits::StorageMassFits(GetCarriedMassKg(Build.Contents), Def->StorageKg))
            return Refuse(Error, "Invalid chest storage");
        for (const FKRVStack& Stack : Build.Contents)
            if (!IsValidStoredStack(Stack, World.SimulationSeconds, SeenInstanceIds))
                return Refuse(Error, "Invalid or duplicated stored instance");
    }
    return true;
}

bool FKRVWorldRecord::ValidateCampRecords(TSet<FGuid>& SeenInstanceIds, FString& Error) const
{
    return ValidateCampRecordsIn(*this, SeenInstanceIds, Error, true);
}
