#pragma once
#include "Records/KRVPrototype.h"

// One camp piece definition of "Data/PrototypeBuilds.json".
struct FKRVBuildDefinition
{
    FString Name;
    float Hp = 0.f;
    // For a station, its "outputsLimitKg".
    float StorageKg = 0.f;
    double PlaceSeconds = 60.0;
    // Station box in cm.
    FVector Dimensions = FVector(0.0, 0.0, 0.0);
    int32 UnlockLevel = 3;
    FName StationId;
    FName RequiresResearch;
    double FuelSecondsPerUnit = 0.0;
    TMap<FName, int32> Recipe;
};

using FKRVBuildCatalog = TMap<FName, FKRVBuildDefinition>;

// The building catalog in first-appearance order, loaded while it is empty. A missing or invalid file is Fatal.
const FKRVBuildCatalog& GetBuildDefinitions();
const FKRVBuildDefinition* FindBuildDefinition(FName DefinitionId);
const FKRVBuildCatalog::ElementType* FindBuildDefinitionPair(FName DefinitionId);
// Only for ids already known to be in the catalog.
const FKRVBuildDefinition& FindBuildDefinitionChecked(FName DefinitionId);

// Node id to initial stock: the 28 fixed nodes, then the scenario nodes of
// "Data/PrototypeSliceDependencies.json", read anew on every call.
TMap<FName, int32> GetResourceNodeContract();

// Parcel grid: 400 cm cells, CellX -7..-3 and CellY 3..7; every piece but the slab stands on z 40.
// One solid part of a camp piece: a convex polygon in world x and y between two heights, cm.
struct FKRVPiecePrism
{
    TArray<FVector2D> Corners;
    float ZMin = 0.f;
    float ZMax = 0.f;
};

// The prisms of a piece from its record and definition; empty for a definition without geometry.
TArray<FKRVPiecePrism> GetPieceBoxes(const FKRVBuildRecord& Record);
// The reference point of a piece (habitat: its first post's axis; frame: its lintel); (0, 0, 0) without prisms.
FVector GetPieceCenter(const FKRVBuildRecord& Record);
// The cell centre on top of the slab: (CellX x 400, CellY x 400, 40).
FVector GetBuildCellOrigin(const FKRVBuildRecord& Record);
// Interpenetration deeper than 0.05 cm in height and on every edge axis; touching is not overlapping.
bool DoPrismsOverlap(const FKRVPiecePrism& A, const FKRVPiecePrism& B);
// (-A, -B), (A, -B), (A, B), (-A, B).
TArray<FVector2D> MakeCenteredRectangle(float A, float B);
// Local corners p become the cell centre plus R^Rotation(p + Offset), R(x, y) = (-y, x).
FKRVPiecePrism PlacePiecePolygon(const FKRVBuildRecord& Record, const TArray<FVector2D>& Local, float ZMin, float ZMax,
                                 const FVector2D& Offset);

// Every recipe entry has exactly its count in Paid; false for a definition outside the catalog.
bool IsBuildFullyPaid(const FKRVBuildRecord& Build);
// Whether the piece may stand where its record puts it (Existing: a stored record tested again). On
// refusal Reason holds the Spanish sentence; on success it is left as it was.
bool ValidatePlacement(const FKRVWorldRecord& World, const FKRVBuildRecord& Record, FString& Reason, bool bExisting);
