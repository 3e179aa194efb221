#pragma once
// Names and folders shared by the registered checks. Every check works under the project's
// saved folder (a fresh one per run), never in a player's world.
#include "KRVPrototype.h"

namespace KRVCheckFixtures
{
// Isolated stores: area folder under Tests and the slot prefix of each.
struct FStoreFixture
{
    const char* Area;
    const char* SlotPrefix;
};
inline constexpr FStoreFixture StationPacking{"StationPacking", "StationPacking_"};
inline constexpr FStoreFixture CreatureDeath{"CreatureDeath", "CreatureDeath_"};
inline constexpr FStoreFixture HabitatSpace{"HabitatSpace", "HabitatSpace_"};
inline constexpr FStoreFixture EscapeRecovery{"EscapeRecovery", "EscapeRecovery_"};
inline constexpr FStoreFixture ContendedLoot{"ContendedLoot", "ContendedLoot_"};
inline constexpr FStoreFixture CaptureContract{"CaptureContract", "CaptureContract_"};
inline constexpr FStoreFixture SliceMigration{"SliceMigration", "MigrationQA_"};
inline constexpr const char* SliceMigrationSeedArea = "SliceMigrationSeed";
inline constexpr FStoreFixture Persistence{"Persistence", "Unit_"};
// The two evidence checks use the bare GUID as folder and the evidence record's own slot.
inline constexpr const char* CampMigrationArea = "CampMigration";
inline constexpr const char* CreatureMigrationArea = "CreatureMigration";

inline constexpr const char* CampEvidence = "Tests/Evidence/Recovery_20261027_203242/before_restart.json";
inline constexpr const char* CreatureEvidence = "Tests/Evidence/Camp_20261027_212533/before_second_restart.json";

// 32 upper-case hexadecimal digits of a new GUID.
inline FString NewGuidDigits() { return FGuid::NewGuid().ToString(); }

// Prefix followed by a new GUID's digits.
inline FString MakeSlot(const char* Prefix) { return FString(Prefix) + NewGuidDigits(); }

// ProjectSaved/Tests/<Area>
inline FString AreaFolder(const char* Area) { return FPaths::ProjectSavedDir() + "Tests/" + Area; }

// ProjectSaved/Tests/<Area>/<Slot>
inline FString WorldFolder(const char* Area, const FString& Slot) { return AreaFolder(Area) + "/" + Slot; }

// The packaged-layout root: ProjectSaved/PackageQA/<Slot>, world in <root>/Worlds/<Slot>.
inline FString MakePreparedSlot() { return MakeSlot("Prepared_"); }
inline FString PackagedRuntimeRoot(const FString& Slot) { return FPaths::ProjectSavedDir() + "PackageQA/" + Slot; }
inline FString PackagedWorldFolder(const FString& Slot) { return PackagedRuntimeRoot(Slot) + "/Worlds/" + Slot; }

// Evidence saves are read below the project folder, not the saved folder.
inline FString EvidencePath(const char* Relative) { return FPaths::ProjectDir() + Relative; }

// A fixture player's profile id has the form of a real one: 64 upper-case hexadecimal digits.
inline FString FixtureProfileId(const char* Label) { return Sha256HexOfString(Label); }
} // namespace KRVCheckFixtures
