#pragma once
#include "KRVPrototype.h"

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
