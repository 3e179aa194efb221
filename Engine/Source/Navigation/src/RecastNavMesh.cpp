// The Recast mesh: one Recast build per tile of the default resolution, tiles built on Core's pool
// and added in tile order, so any number of workers yields the same mesh; Detour answers queries.
//
// Axes: Recast is Y-up. A world point (X, Y, Z) is Recast (X, Z, Y). Swapping two axes mirrors
// space, so every triangle is handed over as (a, c, b) to keep its upward face upward.
#include <DetourNavMesh.h>
#include <DetourNavMeshBuilder.h>
#include <DetourNavMeshQuery.h>
#include <Recast.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <set>

#include "Async.h"
#include "NavigationSystem.h"
#include "RecastSettings.h"

namespace
{
// A route through more polygons than this is cut to its first 2048, and FindPath then reports it
// as partial because the last polygon is not the goal's.
constexpr int32 MaxPathPolys = 2048;
constexpr int32 MaxStraightPoints = 256;
// Size of the search node pool. When a search runs out of nodes, Detour returns the best route
// found so far, marked as partial.
constexpr int32 MaxQueryNodes = 4096;
// Polygon references are 32 bits: the salt keeps 10, tiles and polygons per tile share 22.
constexpr int32 RefBitsForTilesAndPolys = 22;
// Leaves at most 22 - 8 = 14 bits for tiles, so 16,384 tiles, each with at least 256 polygon
// numbers.
constexpr int32 MinPolyBits = 8;
// The default dtQueryFilter passes a polygon only if it has some flag set, so a polygon with flags
// 0 is invisible to the queries below.
constexpr uint16 WalkableFlag = 1;

// Out must hold three floats. Swapping Y and Z is its own inverse, so FromRecast reads the
// components back with the same indices.
void ToRecast(const FVector& V, float* Out)
{
    Out[0] = static_cast<float>(V.X);
    Out[1] = static_cast<float>(V.Z);
    Out[2] = static_cast<float>(V.Y);
}

FVector FromRecast(const float* R) { return FVector(R[0], R[2], R[1]); }

// Smallest number of bits that can number V things: 1 gives 0, 5 gives 3, 8 gives 3. The caller
// keeps V at or below 2^30, so the shift stays inside 32 bits.
int32 CeilLog2(uint32 V)
{
    int32 Bits = 0;
    while ((uint32(1) << Bits) < V)
        ++Bits;
    return Bits;
}

// The settings every tile of one build shares.
struct FTileSettings
{
    // Its bmin and bmax stay zero here; BuildTile fills them in on its own copy.
    rcConfig Base{};
    FBox Bounds;
    // Edge of a tile in cm, a whole number of cells, so neighbouring tiles share one cell grid.
    double TileWorld = 0;
    int32 TilesX = 0;
    int32 TilesY = 0;
    float AgentHeight = 0;
    float AgentRadius = 0;
    // The climb in whole cells turned back into cm, so Detour links tiles by the same step Recast
    // used inside them: 13 cells of 1.25 cm give 16.25.
    float AgentClimb = 0;
    int32 MaxPolysPerTile = 0;
};

// Triangles in Recast space, with the tiles each may touch.
struct FPreparedGeometry
{
    TArray<float> Verts; // nine per triangle
    // Indexed Y * TilesX + X, with triangle numbers in rising order. A triangle near a tile edge
    // is listed under several tiles.
    TArray<TArray<int32>> TrianglesOfTile;
    // Still in world axes, unlike Verts; BuildTile converts them.
    TArray<FBox> NullBoxes;
};

struct FTileResult
{
    // Allocated by Detour. It passes to the mesh when addTile succeeds and must be freed with
    // dtFree when it fails.
    unsigned char* Data = nullptr;
    int32 Size = 0;
    // Empty together with null Data means the tile simply has nothing to walk on, which is not
    // logged.
    FString Error;
};

// Spans the full height of the bounds. The tile count is rounded up, so the last column or row can
// end past the bounds: 960 cm tiles over 2000 cm make three, ending 880 cm beyond.
FBox TileBox(const FTileSettings& S, int32 TX, int32 TY)
{
    const FVector Min(S.Bounds.Min.X + TX * S.TileWorld, S.Bounds.Min.Y + TY * S.TileWorld, S.Bounds.Min.Z);
    return FBox(Min, FVector(Min.X + S.TileWorld, Min.Y + S.TileWorld, S.Bounds.Max.Z));
}

// Gives an inclusive range of tiles, clamped to the grid. A box wholly outside still yields edge
// tiles, so callers must reject such boxes first.
void TileRange(const FTileSettings& S, const FBox& Box, double Margin, int32& X0, int32& Y0, int32& X1, int32& Y1)
{
    // The clamp works on doubles before the cast, so a far-off coordinate cannot overflow int32.
    // With origin -1000 and 960 cm tiles, -40 lands in tile 1.
    auto Cell = [&](double V, double Origin, int32 Count)
    { return static_cast<int32>(std::clamp(std::floor((V - Origin) / S.TileWorld), 0.0, double(Count - 1))); };
    X0 = Cell(Box.Min.X - Margin, S.Bounds.Min.X, S.TilesX);
    X1 = Cell(Box.Max.X + Margin, S.Bounds.Min.X, S.TilesX);
    Y0 = Cell(Box.Min.Y - Margin, S.Bounds.Min.Y, S.TilesY);
    Y1 = Cell(Box.Max.Y + Margin, S.Bounds.Min.Y, S.TilesY);
}

// Runs once on the calling thread before the tasks start; they only read the result, so it needs
// no lock.
FPreparedGeometry Prepare(const FTileSettings& S, const FNavBuildGeometry& G)
{
    FPreparedGeometry P;
    P.NullBoxes = G.NullBoxes;
    P.TrianglesOfTile.resize(size_t(S.TilesX) * S.TilesY);
    // A tile is rasterized past its box by the border, so it also needs the triangles that lie
    // within that distance outside it.
    const double Margin = S.Base.borderSize * S.Base.cs;
    const size_t NumTris = G.Vertices.size() / 3;
    P.Verts.resize(NumTris * 9);
    for (size_t T = 0; T < NumTris; ++T)
    {
        const FVector& A = G.Vertices[T * 3];
        const FVector& B = G.Vertices[T * 3 + 1];
        const FVector& C = G.Vertices[T * 3 + 2];
        // Take A (0,0,0), B (1,0,0), C (0,1,0), facing up. Handed over as A, C, B, the Recast
        // normal is (0,0,1) x (1,0,0) = (0,1,0), still up; as A, B, C it would point down and the
        // floor would not be walkable.
        ToRecast(A, &P.Verts[T * 9]);
        ToRecast(C, &P.Verts[T * 9 + 3]);
        ToRecast(B, &P.Verts[T * 9 + 6]);
        FBox Box(A, A);
        Box += B;
        Box += C;
        // Without this test TileRange would clamp outside triangles into the edge tiles. Height is
        // not tested; Recast drops what misses the tile's height range.
        if (Box.Max.X < S.Bounds.Min.X - Margin || Box.Min.X > S.Bounds.Max.X + Margin ||
            Box.Max.Y < S.Bounds.Min.Y - Margin || Box.Min.Y > S.Bounds.Max.Y + Margin)
            continue;
        int32 X0, Y0, X1, Y1;
        TileRange(S, Box, Margin, X0, Y0, X1, Y1);
        for (int32 Y = Y0; Y <= Y1; ++Y)
            for (int32 X = X0; X <= X1; ++X)
                P.TrianglesOfTile[size_t(Y) * S.TilesX + X].push_back(static_cast<int32>(T));
    }
    return P;
}

// Frees the intermediate Recast objects on whichever return BuildTile takes; the free functions
// accept null. A copy would free them twice.
struct FRecastBuffers
{
    rcHeightfield* Solid = nullptr;
    rcCompactHeightfield* Compact = nullptr;
    rcContourSet* Contours = nullptr;
    rcPolyMesh* Mesh = nullptr;
    rcPolyMeshDetail* Detail = nullptr;
    ~FRecastBuffers()
    {
        rcFreeHeightField(Solid);
        rcFreeCompactHeightfield(Compact);
        rcFreeContourSet(Contours);
        rcFreePolyMesh(Mesh);
        rcFreePolyMeshDetail(Detail);
    }
};

// One tile, from its triangles to Detour data (null data: nothing walkable there).
FTileResult BuildTile(const FTileSettings& S, const FPreparedGeometry& G, int32 TX, int32 TY)
{
    FTileResult Result;
    // False turns off Recast's own log and timers, so failures are reported through Result.Error.
    rcContext Ctx(false);
    // A private copy, since the tasks share S and the bounds below differ per tile.
    rcConfig Cfg = S.Base;
    const FBox Tile = TileBox(S, TX, TY);
    const float Border = Cfg.borderSize * Cfg.cs;
    ToRecast(Tile.Min, Cfg.bmin);
    ToRecast(Tile.Max, Cfg.bmax);
    // Only the two ground axes grow; index 1 is height. The grown box is exactly width by height
    // cells, because both were set to tileSize plus two borders.
    Cfg.bmin[0] -= Border;
    Cfg.bmin[2] -= Border;
    Cfg.bmax[0] += Border;
    Cfg.bmax[2] += Border;

    const TArray<int32>& Tris = G.TrianglesOfTile[size_t(TY) * S.TilesX + TX];
    // Returns with neither data nor error; the caller then removes the old tile and puts nothing
    // in its place.
    if (Tris.empty())
        return Result;
    TArray<float> Verts(Tris.size() * 9);
    // Vertices are not shared between triangles, so an index is just its position: triangle 2 uses
    // 6, 7 and 8.
    TArray<int32> Indices(Tris.size() * 3);
    for (size_t I = 0; I < Tris.size(); ++I)
    {
        std::copy_n(&G.Verts[size_t(Tris[I]) * 9], 9, &Verts[I * 9]);
        for (int32 K = 0; K < 3; ++K)
            Indices[I * 3 + K] = static_cast<int32>(I * 3 + K);
    }
    const int32 NumVerts = static_cast<int32>(Tris.size() * 3);
    const int32 NumTris = static_cast<int32>(Tris.size());
    // Everything starts as unwalkable and marking raises only triangles within the slope limit.
    // Steeper ones are still rasterized and act as obstacles.
    TArray<unsigned char> Areas(Tris.size(), RC_NULL_AREA);

    FRecastBuffers B;
    B.Solid = rcAllocHeightfield();
    // The comma in the return sets the message first and then returns the same Result; the later
    // steps fail in the same way.
    if (!B.Solid || !rcCreateHeightfield(&Ctx, *B.Solid, Cfg.width, Cfg.height, Cfg.bmin, Cfg.bmax, Cfg.cs, Cfg.ch))
        return Result.Error = "heightfield", Result;
    rcMarkWalkableTriangles(&Ctx, Cfg.walkableSlopeAngle, Verts.data(), NumVerts, Indices.data(), NumTris, Areas.data());
    if (!rcRasterizeTriangles(&Ctx, Verts.data(), NumVerts, Indices.data(), Areas.data(), NumTris, *B.Solid,
                              Cfg.walkableClimb))
        return Result.Error = "rasterize", Result;
    // This filter can make spans walkable, while the next two only take walkability away. Run
    // after them, it could bring back ledges or low spaces they had removed.
    rcFilterLowHangingWalkableObstacles(&Ctx, Cfg.walkableClimb, *B.Solid);
    rcFilterLedgeSpans(&Ctx, Cfg.walkableHeight, Cfg.walkableClimb, *B.Solid);
    rcFilterWalkableLowHeightSpans(&Ctx, Cfg.walkableHeight, *B.Solid);

    B.Compact = rcAllocCompactHeightfield();
    if (!B.Compact || !rcBuildCompactHeightfield(&Ctx, Cfg.walkableHeight, Cfg.walkableClimb, *B.Solid, *B.Compact))
        return Result.Error = "compact heightfield", Result;
    // Null boxes before erosion, so the agent keeps its radius from them as from walls.
    for (const FBox& Null : G.NullBoxes)
    {
        // Swapping axes only reorders the components, so Min stays below Max on each axis.
        float Min[3], Max[3];
        ToRecast(Null.Min, Min);
        ToRecast(Null.Max, Max);
        rcMarkBoxArea(&Ctx, Min, Max, RC_NULL_AREA, *B.Compact);
    }
    // The short-circuit keeps the order: erosion first, then the distance field of what is left,
    // then the regions, which are grown from that field.
    if (!rcErodeWalkableArea(&Ctx, Cfg.walkableRadius, *B.Compact) || !rcBuildDistanceField(&Ctx, *B.Compact) ||
        !rcBuildRegions(&Ctx, *B.Compact, Cfg.borderSize, Cfg.minRegionArea, Cfg.mergeRegionArea))
        return Result.Error = "regions", Result;
    B.Contours = rcAllocContourSet();
    if (!B.Contours || !rcBuildContours(&Ctx, *B.Compact, Cfg.maxSimplificationError, Cfg.maxEdgeLen, *B.Contours))
        return Result.Error = "contours", Result;
    // Triangles without any walkable outline, such as steep walls or a strip eroded away, end here
    // as an empty tile and not as an error.
    if (B.Contours->nconts == 0)
        return Result;
    B.Mesh = rcAllocPolyMesh();
    if (!B.Mesh || !rcBuildPolyMesh(&Ctx, *B.Contours, Cfg.maxVertsPerPoly, *B.Mesh))
        return Result.Error = "polygons", Result;
    B.Detail = rcAllocPolyMeshDetail();
    if (!B.Detail || !rcBuildPolyMeshDetail(&Ctx, *B.Mesh, *B.Compact, Cfg.detailSampleDist, Cfg.detailSampleMaxError, *B.Detail))
        return Result.Error = "detail", Result;
    if (B.Mesh->npolys == 0)
        return Result;
    // Polygon references have no room for more, so the whole tile is left out and logged.
    if (B.Mesh->npolys > S.MaxPolysPerTile)
        return Result.Error = Printf("polygons per tile %d above %d", B.Mesh->npolys, S.MaxPolysPerTile), Result;
    for (int32 I = 0; I < B.Mesh->npolys; ++I)
        B.Mesh->flags[I] = B.Mesh->areas[I] == RC_WALKABLE_AREA ? WalkableFlag : 0;

    dtNavMeshCreateParams Params{};
    Params.verts = B.Mesh->verts;
    Params.vertCount = B.Mesh->nverts;
    Params.polys = B.Mesh->polys;
    Params.polyAreas = B.Mesh->areas;
    Params.polyFlags = B.Mesh->flags;
    Params.polyCount = B.Mesh->npolys;
    Params.nvp = B.Mesh->nvp;
    Params.detailMeshes = B.Detail->meshes;
    Params.detailVerts = B.Detail->verts;
    Params.detailVertsCount = B.Detail->nverts;
    Params.detailTris = B.Detail->tris;
    Params.detailTriCount = B.Detail->ntris;
    // Detour takes the agent's sizes in cm, not in cells as rcConfig does.
    Params.walkableHeight = S.AgentHeight;
    Params.walkableRadius = S.AgentRadius;
    Params.walkableClimb = S.AgentClimb;
    Params.tileX = TX;
    Params.tileY = TY;
    Params.tileLayer = 0;
    // The mesh's own bounds have the border already cut off by the contour step. Cfg.bmin and
    // Cfg.bmax still include it and would put the tile in the wrong place.
    rcVcopy(Params.bmin, B.Mesh->bmin);
    rcVcopy(Params.bmax, B.Mesh->bmax);
    Params.cs = Cfg.cs;
    Params.ch = Cfg.ch;
    Params.buildBvTree = true;
    if (!dtCreateNavMeshData(&Params, &Result.Data, &Result.Size))
        Result.Error = "tile data";
    return Result;
}
} // namespace

// Owns the Detour mesh, its query and the grid they were built on; they are replaced together, so
// a tile index in Dirty always refers to this grid.
struct FRecastTileCache
{
    dtNavMesh* Mesh = nullptr;
    // A search writes to the query's node pool even when called from const methods, so two threads
    // must not query one mesh at the same time.
    mutable dtNavMeshQuery* Query = nullptr;
    FTileSettings Settings;
    std::set<int32> Dirty; // tile index Y * TilesX + X, rebuilt lowest first

    ~FRecastTileCache()
    {
        // The query points into the mesh, so it goes first.
        dtFreeNavMeshQuery(Query);
        dtFreeNavMesh(Mesh);
    }
};

IMPLEMENT_CLASS(ARecastNavMesh)

int32 ARecastNavMesh::ClimbCells(const FNavMeshResolutionParam& Param)
{
    // Written as a negated comparison so that a NaN cell height is refused along with zero and
    // negative ones.
    if (!(Param.CellHeight > 0) || !std::isfinite(Param.AgentMaxStepHeight))
        return 0;
    // Rounded down, so the agent is never given a higher step than configured: 16.25 / 1.25 is 13,
    // and 17 / 1.25 = 13.6 is 13 too.
    return std::max(0, static_cast<int32>(std::floor(Param.AgentMaxStepHeight / Param.CellHeight)));
}

ARecastNavMesh::ARecastNavMesh() { ApplyRecastSettingsFromConfig(*this); }
// Defaulted here, where FRecastTileCache is a complete type and can be destroyed.
ARecastNavMesh::~ARecastNavMesh() = default;

namespace
{
// Builds the tiles in Order on Workers pool tasks and adds them in Order's order.
void BuildAndAddTiles(FRecastTileCache& Cache, const FPreparedGeometry& G, const TArray<int32>& Order, int32 Workers)
{
    // One slot per tile. An index is claimed by a single task, so the slots are written without a
    // lock.
    TArray<FTileResult> Results(Order.size());
    std::atomic<size_t> Next{0};
    auto Work = [&]
    {
        // The shared counter hands out the next unbuilt tile, so a slow tile does not hold up the
        // other tasks. With three tiles per row, index 7 is tile (1, 2).
        for (size_t I = Next++; I < Order.size(); I = Next++)
            Results[I] = BuildTile(Cache.Settings, G, Order[I] % Cache.Settings.TilesX, Order[I] / Cache.Settings.TilesX);
    };
    TArray<TFuture<void>> Tasks;
    const int32 Count = std::max(1, std::min<int32>(Workers, static_cast<int32>(Order.size())));
    for (int32 W = 0; W < Count; ++W)
        Tasks.push_back(Async(EAsyncExecution::ThreadPool, Work));
    // The tasks hold references to locals of this function, so it must not return, nor read
    // Results, before they have ended.
    for (const TFuture<void>& T : Tasks)
        T.Wait();
    // Back on one thread, since adding a tile changes the mesh and its neighbours' links. The
    // fixed order makes the outcome independent of which task finished first.
    for (size_t I = 0; I < Order.size(); ++I)
    {
        const int32 TX = Order[I] % Cache.Settings.TilesX, TY = Order[I] / Cache.Settings.TilesX;
        // The old tile goes even if the new one is empty or failed; otherwise its outdated
        // polygons would stay. Removal also invalidates its polygon references, so a NodeRef must
        // not be kept across a rebuild.
        if (dtTileRef Old = Cache.Mesh->getTileRefAt(TX, TY, 0))
            Cache.Mesh->removeTile(Old, nullptr, nullptr);
        FTileResult& R = Results[I];
        if (!R.Error.empty())
            UE_LOG(LogTemp, Error, "Navigation: tile (%d, %d) left out: %s", TX, TY, R.Error.c_str());
        if (!R.Data)
            continue;
        // With this flag Detour owns and later frees the data, but only if it accepts the tile.
        if (dtStatusFailed(Cache.Mesh->addTile(R.Data, R.Size, DT_TILE_FREE_DATA, 0, nullptr)))
        {
            dtFree(R.Data);
            UE_LOG(LogTemp, Error, "Navigation: tile (%d, %d) left out: Detour refused it", TX, TY);
        }
    }
}
} // namespace

void ARecastNavMesh::RebuildAll(const FNavBuildGeometry& Geometry)
{
    // The old mesh and its dirty marks go first, so every early return below leaves no mesh and
    // queries fail.
    Tiles.reset();
    if (!Geometry.Bounds.IsValid)
        return;
    const FNavMeshResolutionParam& Res = NavMeshResolutionParams[int32(ENavigationDataResolution::Default)];
    auto Settings = std::make_unique<FRecastTileCache>();
    FTileSettings& S = Settings->Settings;
    S.Bounds = Geometry.Bounds;
    const FVector Size = S.Bounds.GetSize();
    const double HeightCells = Size.Z / Res.CellHeight;
    // The negation also catches NaN. Recast keeps span heights in a few bits, so a taller volume
    // cannot be represented.
    if (!(HeightCells <= RC_SPAN_MAX_HEIGHT))
    {
        UE_LOG(LogTemp, Error, "Navigation: bounds span %.2f cm, %.0f height cells of %.4f cm, above Recast's %d; no mesh",
               Size.Z, HeightCells, Res.CellHeight, RC_SPAN_MAX_HEIGHT);
        return;
    }
    rcConfig& C = S.Base;
    C.cs = Res.CellSize;
    C.ch = Res.CellHeight;
    C.walkableSlopeAngle = AgentMaxSlope;
    // Height and radius are rounded up and the climb down, so cell rounding never lets the agent
    // through where it would not fit.
    C.walkableHeight = static_cast<int>(std::ceil(AgentHeight / C.ch));
    C.walkableClimb = ClimbCells(Res);
    C.walkableRadius = static_cast<int>(std::ceil(AgentRadius / C.cs));
    C.maxEdgeLen = static_cast<int>(1200.f / C.cs);
    C.maxSimplificationError = 1.3f;
    // Zero keeps even tiny islands. Regions under 400 cells, a 20 by 20 patch, are merged into a
    // neighbour where possible.
    C.minRegionArea = 0;
    C.mergeRegionArea = 400;
    C.maxVertsPerPoly = DT_VERTS_PER_POLYGON;
    C.tileSize = std::max(1, static_cast<int>(std::floor(TileSizeUU / C.cs)));
    // Erosion eats walkableRadius cells inward from the edge of the heightfield; the border keeps
    // that loss, with three cells to spare, outside the tile proper.
    C.borderSize = C.walkableRadius + 3;
    C.width = C.height = C.tileSize + C.borderSize * 2;
    C.detailSampleDist = C.cs * 6.f;
    C.detailSampleMaxError = C.ch;
    S.TileWorld = double(C.tileSize) * C.cs;
    // A partly covered tile counts as a whole one, and a flat side still gets one.
    S.TilesX = std::max(1, static_cast<int32>(std::ceil(Size.X / S.TileWorld)));
    S.TilesY = std::max(1, static_cast<int32>(std::ceil(Size.Y / S.TileWorld)));
    S.AgentHeight = AgentHeight;
    S.AgentRadius = AgentRadius;
    S.AgentClimb = static_cast<float>(C.walkableClimb * C.ch);
    // Multiplied as doubles: 208,334 tiles a side would overflow int32. Counts above 2^30 are
    // given 31 bits, which the next check refuses.
    const double TileCount = double(S.TilesX) * S.TilesY;
    const int32 TileBits = TileCount > double(1 << 30) ? 31 : CeilLog2(static_cast<uint32>(TileCount));
    if (TileBits > RefBitsForTilesAndPolys - MinPolyBits)
    {
        UE_LOG(LogTemp, Error, "Navigation: %d x %d tiles need %d reference bits, above %d; no mesh", S.TilesX, S.TilesY,
               TileBits, RefBitsForTilesAndPolys - MinPolyBits);
        return;
    }
    const int32 PolyBits = RefBitsForTilesAndPolys - TileBits;
    // Nine tiles take 4 bits and leave 18, which is 262,144 polygons; the cap then brings that
    // down to 65,535.
    S.MaxPolysPerTile = std::min(1 << PolyBits, 0xffff);

    dtNavMeshParams Params{};
    // The corner of tile (0, 0). It must match TileBox, because Detour finds the tile of a query
    // point from this origin and the tile size.
    ToRecast(S.Bounds.Min, Params.orig);
    Params.tileWidth = static_cast<float>(S.TileWorld);
    // Detour's tile height is the extent along the second ground axis, not upward.
    Params.tileHeight = static_cast<float>(S.TileWorld);
    Params.maxTiles = 1 << TileBits;
    Params.maxPolys = 1 << PolyBits;
    Settings->Mesh = dtAllocNavMesh();
    Settings->Query = dtAllocNavMeshQuery();
    // On failure the local Settings frees whatever was allocated, and Tiles stays null.
    if (!Settings->Mesh || !Settings->Query || dtStatusFailed(Settings->Mesh->init(&Params)) ||
        dtStatusFailed(Settings->Query->init(Settings->Mesh, MaxQueryNodes)))
    {
        UE_LOG(LogTemp, Error, "Navigation: Detour refused %d tiles of %d polygons; no mesh", Params.maxTiles, Params.maxPolys);
        return;
    }
    const FPreparedGeometry G = Prepare(S, Geometry);
    TArray<int32> Order(size_t(S.TilesX) * S.TilesY);
    for (size_t I = 0; I < Order.size(); ++I)
        Order[I] = static_cast<int32>(I);
    BuildAndAddTiles(*Settings, G, Order, NumBuildWorkers > 0 ? NumBuildWorkers : KRVAsyncDetail::GetThreadPoolSize());
    Tiles = std::move(Settings);
}

void ARecastNavMesh::MarkDirty(const FBox& Area)
{
    if (!Tiles || !Area.IsValid)
        return;
    const FTileSettings& S = Tiles->Settings;
    // An area clear of the bounds must stop here, or TileRange would clamp it and dirty the edge
    // tiles for nothing.
    if (!S.Bounds.Intersect(Area.ExpandBy(S.Base.borderSize * S.Base.cs)))
        return;
    int32 X0, Y0, X1, Y1;
    TileRange(S, Area, S.Base.borderSize * S.Base.cs, X0, Y0, X1, Y1);
    // Only marks the tiles; RebuildDirtyAreas builds them. Dirty is a set, so marking a tile twice
    // still rebuilds it once.
    for (int32 Y = Y0; Y <= Y1; ++Y)
        for (int32 X = X0; X <= X1; ++X)
            Tiles->Dirty.insert(Y * S.TilesX + X);
}

bool ARecastNavMesh::HasDirtyTiles() const { return Tiles && !Tiles->Dirty.empty(); }

int32 ARecastNavMesh::RebuildDirtyAreas(const FNavBuildGeometry& Geometry, int32 MaxTiles)
{
    // Reuses the grid of the last RebuildAll and does not read Geometry.Bounds, so changed bounds
    // need RebuildAll.
    if (!Tiles || Tiles->Dirty.empty() || MaxTiles <= 0)
        return 0;
    TArray<int32> Order;
    // Takes the lowest indices up to MaxTiles and leaves the rest marked: five dirty tiles with a
    // limit of 2 take three calls.
    while (!Tiles->Dirty.empty() && static_cast<int32>(Order.size()) < MaxTiles)
    {
        Order.push_back(*Tiles->Dirty.begin());
        Tiles->Dirty.erase(Tiles->Dirty.begin());
    }
    const FPreparedGeometry G = Prepare(Tiles->Settings, Geometry);
    BuildAndAddTiles(*Tiles, G, Order, NumBuildWorkers > 0 ? NumBuildWorkers : KRVAsyncDetail::GetThreadPoolSize());
    // Counts the tiles processed, including those that came out empty or failed.
    return static_cast<int32>(Order.size());
}

bool ARecastNavMesh::ProjectPoint(const FVector& Point, FNavLocation& OutLocation, const FVector& Extent) const
{
    if (!Tiles || Point.ContainsNaN() || Extent.ContainsNaN())
        return false;
    float Center[3], Half[3], Nearest[3];
    ToRecast(Point, Center);
    ToRecast(FVector(std::fabs(Extent.X), std::fabs(Extent.Y), std::fabs(Extent.Z)), Half);
    dtQueryFilter Filter;
    dtPolyRef Ref = 0;
    // Detour reports success with reference 0 when the box holds no polygon. OutLocation is left
    // untouched on failure.
    if (dtStatusFailed(Tiles->Query->findNearestPoly(Center, Half, &Filter, &Ref, Nearest)) || Ref == 0)
        return false;
    // Detour takes any polygon whose bounds meet the box; the point found must lie in it too.
    const FVector Found = FromRecast(Nearest);
    const FVector D = Found - Point;
    // Allows for the float rounding of the trip through Recast space.
    const double Slack = 1e-3;
    if (std::fabs(D.X) > std::fabs(Extent.X) + Slack || std::fabs(D.Y) > std::fabs(Extent.Y) + Slack ||
        std::fabs(D.Z) > std::fabs(Extent.Z) + Slack)
        return false;
    OutLocation.Location = Found;
    OutLocation.NodeRef = Ref;
    return true;
}

FPathFindingResult ARecastNavMesh::FindPath(const FVector& Start, const FVector& End) const
{
    FPathFindingResult Result;
    if (!Tiles || Start.ContainsNaN() || End.ContainsNaN())
        return Result;
    // The ends are found as a projection would find them, within the agent's reach.
    const FVector Extent(AgentRadius * 2.0, AgentRadius * 2.0, AgentHeight);
    FNavLocation From, To;
    if (!ProjectPoint(Start, From, Extent) || !ProjectPoint(End, To, Extent))
        return Result;
    dtQueryFilter Filter;
    float S[3], E[3];
    ToRecast(From.Location, S);
    ToRecast(To.Location, E);
    TArray<dtPolyRef> Polys(MaxPathPolys);
    int32 NumPolys = 0;
    const dtStatus Status = Tiles->Query->findPath(From.NodeRef, To.NodeRef, S, E, &Filter, Polys.data(), &NumPolys, MaxPathPolys);
    if (dtStatusFailed(Status) || NumPolys <= 0)
        return Result;
    auto Path = std::make_shared<FNavigationPath>();
    // Partial if the search could not reach the goal or if the polygon buffer cut the route short.
    Path->bPartial = dtStatusDetail(Status, DT_PARTIAL_RESULT) || Polys[NumPolys - 1] != To.NodeRef;
    float EndOnPath[3];
    // A full route ends at the projected goal. A partial one must end on its own last polygon, so
    // the closest point there replaces it.
    rcVcopy(EndOnPath, E);
    if (Path->bPartial)
        Tiles->Query->closestPointOnPoly(Polys[NumPolys - 1], E, EndOnPath, nullptr);
    TArray<float> Points(size_t(MaxStraightPoints) * 3);
    TArray<unsigned char> Flags(MaxStraightPoints);
    TArray<dtPolyRef> Refs(MaxStraightPoints);
    int32 NumPoints = 0;
    if (dtStatusFailed(Tiles->Query->findStraightPath(S, EndOnPath, Polys.data(), NumPolys, Points.data(), Flags.data(),
                                                      Refs.data(), &NumPoints, MaxStraightPoints)) ||
        NumPoints <= 0)
        return Result;
    for (int32 I = 0; I < NumPoints; ++I)
        Path->PathPoints.push_back(FNavPathPoint{FromRecast(&Points[size_t(I) * 3])});
    // Set only once the points are in; earlier exits return a Result without a path.
    Path->bValid = true;
    Result.Path = std::move(Path);
    return Result;
}

namespace
{
// Tiles present and their polygons.
std::pair<int32, int32> CountTilesAndPolys(const FRecastTileCache* Tiles)
{
    std::pair<int32, int32> Counts{0, 0};
    if (!Tiles)
        return Counts;
    // Walks slots, not grid positions; an unused slot has no header. The const cast selects the
    // public overload of getTile.
    for (int32 I = 0; I < Tiles->Mesh->getMaxTiles(); ++I)
        if (const dtMeshTile* T = static_cast<const dtNavMesh*>(Tiles->Mesh)->getTile(I); T && T->header)
        {
            ++Counts.first;
            Counts.second += T->header->polyCount;
        }
    return Counts;
}
} // namespace

int32 ARecastNavMesh::GetNumTiles() const { return CountTilesAndPolys(Tiles.get()).first; }

int32 ARecastNavMesh::GetNumPolys() const { return CountTilesAndPolys(Tiles.get()).second; }

// Goes by grid position, not by Detour's slots, and holds base vertices and polygon corners.
// Areas, flags and detail heights are not part of it.
TArray<float> ARecastNavMesh::GetMeshFingerprint() const
{
    TArray<float> Out;
    if (!Tiles)
        return Out;
    const FTileSettings& S = Tiles->Settings;
    for (int32 TY = 0; TY < S.TilesY; ++TY)
        for (int32 TX = 0; TX < S.TilesX; ++TX)
        {
            const dtMeshTile* T = Tiles->Mesh->getTileAt(TX, TY, 0);
            if (!T || !T->header)
                continue;
            Out.push_back(float(TX));
            Out.push_back(float(TY));
            Out.insert(Out.end(), T->verts, T->verts + size_t(T->header->vertCount) * 3);
            for (int32 P = 0; P < T->header->polyCount; ++P)
                for (int32 V = 0; V < T->polys[P].vertCount; ++V)
                    Out.push_back(float(T->polys[P].verts[V]));
        }
    return Out;
}
