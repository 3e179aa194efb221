#pragma once
// Names and folders shared by the registered checks. Every check works under the project's
// saved folder (a fresh one per run), never in a player's world.
#include <cmath>

#include "AutomationTest.h"
#include "Camp/KRVCamp.h"
#include "Authority/KRVSliceRules.h"
#include "JsonSerializer.h"
#include "Practice/KRVPractice.h"
#include "Records/KRVPrototype.h"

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

// The practice checks' definitions: false, with the loader's sentence as the check's error, when
// they do not load.
inline bool LoadPracticeDefinitionsOrReport(FAutomationTestBase& Test, FKRVPracticeDefinitions& Defs)
{
    FString Error;
    if (LoadPracticeDefinitions(Defs, Error))
        return true;
    Test.AddError(Error);
    return false;
}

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

// The whole text of an evidence save, or false when it is missing or unreadable (nothing is created then).
inline bool LoadEvidence(const char* Relative, FString& OutText) { return FFileHelper::LoadFileToString(OutText, EvidencePath(Relative)); }

// "%020lld_fixture.json": the snapshot name an evidence save is placed under.
inline FString EvidenceSnapshotName(int64 Lsn) { return Printf("%020lld_fixture.json", static_cast<long long>(Lsn)); }

// An envelope of the payload text as the engine's default JSON writer prints it; utcEpochMs only when asked.
inline FString MakeFixtureEnvelope(const FString& Payload, bool bWithTime = false)
{
    const TSharedPtr<FJsonObject> Envelope = MakeShared<FJsonObject>();
    Envelope->SetStringField("payload", Payload);
    Envelope->SetStringField("sha256", Sha256HexOfString(Payload));
    if (bWithTime)
        Envelope->SetNumberField("utcEpochMs", 0);
    FString Text;
    return FJsonSerializer::Serialize(Envelope, Text, EJsonPrint::Pretty) ? Text : FString();
}

// Creates Folder/Snapshots and writes the envelope of Payload there as Name; the envelope text, or "" on failure.
inline FString WriteFixtureSnapshot(const FString& Folder, const FString& Name, const FString& Payload, bool bWithTime = false)
{
    const FString Envelope = MakeFixtureEnvelope(Payload, bWithTime);
    if (Envelope.empty() || !IFileManager::Get().MakeDirectory(Folder + "/Snapshots", true) ||
        !FFileHelper::SaveStringToFile(Envelope, Folder + "/Snapshots/" + Name))
        return FString();
    return Envelope;
}

// Folder/Migrations/v<From>_before_format5_lsn_<Lsn>/Snapshots/<Name>.
inline FString MigrationBackupPath(const FString& Folder, int32 FromFormat, int64 Lsn, const FString& Name)
{
    return Folder + "/Migrations/" + Printf("v%d_before_format5_lsn_%020lld", FromFormat, static_cast<long long>(Lsn)) + "/Snapshots/" + Name;
}

// Whether ValidatePlacement lets the piece stand (Existing: a stored record tested again).
inline bool AllowsPlacement(const FKRVWorldRecord& World, const FKRVBuildRecord& Piece, bool bExisting = false)
{
    FString Reason;
    return ValidatePlacement(World, Piece, Reason, bExisting);
}

// Round(4 x Seconds) steps of 0.25 s (halves up), each moving the clock, then the captures and, when
// asked, the creature care; less than one step does nothing.
inline void AdvanceCheckTime(FKRVWorldRecord& World, const FKRVSliceActionContext& Context, double Seconds, bool bCare)
{
    const int64 Steps = static_cast<int64>(std::floor(Seconds * 4.0 + 0.5));
    for (int64 I = 0; I < Steps; ++I)
    {
        World.SimulationSeconds += 0.25;
        AdvanceCaptures(World, 0.25, Context);
        if (bCare)
            AdvanceCreatureCare(World, 0.25, Context);
    }
}

// A fixture player's profile id has the form of a real one: 64 upper-case hexadecimal digits.
inline FString FixtureProfileId(const char* Label) { return Sha256HexOfString(Label); }
} // namespace KRVCheckFixtures
