#pragma once
// Placement and camp validation internals shared with the tests: the per-piece shapes and the
// per-cell neighbour index that validation uses instead of the plain pairwise loop.
#include <unordered_map>

#include "Camp/KRVCamp.h"

// A piece with everything the pairwise rules test: its prisms, for a door its nine swing
// positions, for a habitat its free zone, and the box round all of them.
struct FKRVPieceShape
{
    TArray<FKRVPiecePrism> Prisms;
    TArray<TArray<FKRVPiecePrism>> Swings;
    bool bDoor = false;
    bool bHabitat = false;
    FKRVPiecePrism Zone;
    // False when a coordinate is not finite (such a prism never interpenetrates).
    bool bBounded = false;
    double MinX = 0, MinY = 0, MaxX = 0, MaxY = 0;
};

FKRVPieceShape MakePieceShape(const FKRVBuildRecord& Record);

// The shapes of the world's pieces that are not cancelled, bucketed by the 400 cm cells their
// boxes reach. Candidates come back in record order.
class FKRVPlacementIndex
{
public:
    explicit FKRVPlacementIndex(const FKRVWorldRecord& World);
    // Indices into Builds of the pieces whose box meets Shape's box, ascending.
    void FindCandidates(const FKRVPieceShape& Shape, TArray<int32>& Out) const;
    const FKRVPieceShape& GetShape(int32 BuildIndex) const { return Shapes[static_cast<size_t>(BuildIndex)]; }
    // Indices of the pieces that are not cancelled, ascending.
    const TArray<int32>& GetLive() const { return Live; }

private:
    TArray<FKRVPieceShape> Shapes;
    TArray<int32> Live;
    std::unordered_map<uint64, TArray<int32>> Buckets;
    // Pieces whose box spans too many cells to bucket: always candidates.
    TArray<int32> Wide;
};

struct FKRVPlacementContext
{
    // Validation tests stored pieces as if no parcel were locked.
    bool bIgnoreLocks = false;
    const FKRVPlacementIndex* Index = nullptr;
};

bool ValidatePlacementIn(const FKRVWorldRecord& World, const FKRVBuildRecord& Record, FString& Reason, bool bExisting,
                         const FKRVPlacementContext& Context);
// The camp checks with the neighbour index (bUseIndex) or the plain pairwise loop; same answers.
bool ValidateCampRecordsIn(const FKRVWorldRecord& World, TSet<FGuid>& SeenInstanceIds, FString& Error, bool bUseIndex);
