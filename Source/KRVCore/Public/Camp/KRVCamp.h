#pragma once
#include <functional>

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
// The cell whose centre is nearest to a world coordinate (halves upward), saturated to int32 (0 for NaN).
inline int32 NearestCellIndex(double Coordinate) { return FMath::RoundToInt(Coordinate / 400.0); }
// The cell centre on top of the slab: (CellX x 400, CellY x 400, 40).
FVector GetBuildCellOrigin(const FKRVBuildRecord& Record);
// Interpenetration deeper than 0.05 cm in height and on every edge axis; touching is not overlapping.
bool DoPrismsOverlap(const FKRVPiecePrism& A, const FKRVPiecePrism& B);
// (-A, -B), (A, -B), (A, B), (-A, B).
TArray<FVector2D> MakeCenteredRectangle(float A, float B);
// Local corners p become the cell centre plus R^Rotation(p + Offset), R(x, y) = (-y, x).
FKRVPiecePrism PlacePiecePolygon(const FKRVBuildRecord& Record, const TArray<FVector2D>& Local, float ZMin, float ZMax,
                                 const FVector2D& Offset);

// A new record (new Id, record defaults otherwise) of a piece placed there.
FKRVBuildRecord MakeBuildPlacement(FName Definition, const FString& Owner, int32 CellX, int32 CellY, int32 Rotation, int32 OffsetX,
                                   int32 OffsetY);
// A complete, fully paid piece at full health with a new Id; Definition must be in the catalog.
FKRVBuildRecord MakeCompleteBuildRecord(FName Definition, const FString& Owner, int32 CellX, int32 CellY, int32 Rotation,
                                        const FGuid& Support, int32 OffsetX, int32 OffsetY);
// Every recipe entry has exactly its count in Paid; false for a definition outside the catalog.
bool IsBuildFullyPaid(const FKRVBuildRecord& Build);
// Whether the piece may stand where its record puts it (Existing: a stored record tested again). On
// refusal Reason holds the Spanish sentence; on success it is left as it was.
bool ValidatePlacement(const FKRVWorldRecord& World, const FKRVBuildRecord& Record, FString& Reason, bool bExisting);

// ---- Plans, storage and doors ----
namespace KRVCampText
{
inline constexpr const char* OutsideParcel = "Coordenadas de construccion fuera de la parcela.";
inline constexpr const char* NeedsLevel = "Necesitas el nivel y el estudio de esta construccion.";
inline constexpr const char* CannotPlace = "Colocacion fuera de alcance, sin suelo o espacio ocupado.";
inline constexpr const char* NeedsSight = "La colocacion necesita linea de vision.";
inline constexpr const char* TooManyPlans = "Termina o cancela uno de tus planos sin pagar.";
inline constexpr const char* Placed = "Plano colocado. Acercate y pulsa E para aportar materiales.";
inline constexpr const char* NotYours = "Pieza ajena, fuera de alcance, obstruida o desactualizada.";
inline constexpr const char* NothingOwed = "No llevas materiales pendientes para este plano.";
inline constexpr const char* StillBuilding = "La pieza sigue en construccion.";
inline constexpr const char* Saved = "Operacion guardada.";
inline constexpr const char* Cancelled = "Plano cancelado; los aportes ya consumidos no se devuelven.";
inline constexpr const char* TransferRefused = "Transferencia rechazada: peso, cantidad o estado desactualizado.";
inline constexpr const char* Transferred = "Objetos transferidos y guardados.";
inline constexpr const char* PieceLimit = "Limite de piezas del escenario alcanzado.";
} // namespace KRVCampText

// Validation's bound on a player's construction and storage sequences: a counter there cannot rise.
inline constexpr int64 MaxOperationSequence = 9007199254740000LL;
// Validation's bound on the records of a world, cancelled ones included.
inline constexpr int32 MaxBuildRecords = 5000;
// Plans a player may keep in "Funding" at once.
inline constexpr int32 MaxFundingPlans = 4;

// The piece with Id, or null.
FKRVBuildRecord* FindBuildRecord(TArray<FKRVBuildRecord>& Builds, const FGuid& Id);
const FKRVBuildRecord* FindBuildRecord(const TArray<FKRVBuildRecord>& Builds, const FGuid& Id);

// Moves Count units of the stack Item between the player's inventory and the own complete storage
// piece Chest (Deposit: into the piece), under the piece's revision, the storage sequence, the
// transfer cooldown and the mass limits; unequips deposited gear. False changes nothing.
bool ApplyStorageTransfer(FKRVWorldRecord& World, const FString& ProfileId, const FGuid& Chest, int64 Revision, int64 Sequence,
                          const FGuid& Item, int32 Count, bool bDeposit);

// Whether a record's volume is physically free (pawns blocking); the camp tick asks it.
using FKRVPlacementClear = std::function<bool(const FKRVBuildRecord& Build)>;
// One camp frame on a world copy: parcel locks count down, plans build, wait, complete or cancel in
// record order (later ones seeing earlier completions), and complete doors swing while clear. A
// non-finite or negative step counts as 0. True when the copy must be committed now (a stage change
// or a door arriving).
bool AdvanceCampRecords(FKRVWorldRecord& World, double DeltaSeconds, const FKRVPlacementClear& IsClear);
