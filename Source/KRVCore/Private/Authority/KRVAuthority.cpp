// The survival authority: construction, world start-up, the frame tick, the final save and the
// world geometry the rules test against.
#include "Authority/KRVAuthority.h"
#include "Records/KRVNames.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "ConfigCacheIni.h"
#include "Pawn/KRVCharacter.h"
#include "Records/KRVContentFiles.h"
#include "Creatures/KRVCreature.h"
#include "Persistence/KRVRuntimeFolders.h"
#include "Authority/KRVSliceActors.h"
#include "Authority/KRVSliceHooks.h"
#include "Navigation/KRVSliceNavigation.h"

// Brings up the authoritative survival world, keeps its actors in step with the saved record and
// saves it at the end. BeginPlay runs one ordered start-up: definitions, headless check,
// command-line switches, slot, store, then nodes, navigation, creatures and bodies, with
// AuthorityActive set last. An early return skips that assignment, and EndPlay saves only if the
// flag is set and the store is still open. Store->Record is the shared state: node actors take
// their stock from it, and synthetic creatures enter it by committing an edited copy. The free
// functions supply the fixed geometry, node parsing and placement tests these steps rely on.
IMPLEMENT_CLASS(AKRVGameMode)

namespace
{
// A class named by the game when it is linked in, else the engine's base the game mode already has.
template <typename T>
TSubclassOf<T> GameClassOr(const char* Name, TSubclassOf<T> Fallback)
{
    // The lookup is by name, so the class may be absent or derive from something else. Both cases
    // yield the fallback, which keeps the returned class usable as a T.
    UClass* Class = FindClassByName(Name);
    return Class && Class->IsChildOf(T::StaticClass()) ? TSubclassOf<T>(Class) : Fallback;
}

const FString& CommandLine() { return FCommandLine::Get(); }

// Splits a normalised, collapsed absolute path into its segments.
TArray<FString> PathSegments(const FString& Path)
{
    TArray<FString> Segments;
    FString Current;
    for (char C : Path)
    {
        if (C == '/')
        {
            if (!Current.empty())
                Segments.push_back(std::move(Current));
            // A moved-from string has an unspecified value, so it is cleared before the next
            // segment. Empty segments are dropped: "/srv//qa/" gives "srv" and "qa".
            Current.clear();
        }
        else
            Current.push_back(C);
    }
    if (!Current.empty())
        Segments.push_back(std::move(Current));
    return Segments;
}

bool MakeFullCollapsed(const FString& Path, FString& Out)
{
    // Backslashes are turned first so the absolute test and the collapse both see forward slashes.
    // A relative path is taken from the process's current directory, so the result depends on
    // where the process was started.
    FString Full = Path;
    for (char& C : Full)
        if (C == '\\')
            C = '/';
    if (!KRVRuntimeFolders::IsAbsolute(Full, KRVRuntimeFolders::EAbsoluteRule::Linux))
        Full = FPaths::Combine(std::filesystem::current_path().string(), Full);
    return KRVRuntimeFolders::NormalizeAndCollapse(Full, Out);
}
} // namespace

// ---- Geometry ----

bool IsInsideInclusive(const FBox& Box, const FVector& P)
{
    // All six faces count as inside: a point at X = -3300 still lies in the refuge box, while
    // -3299 does not.
    return P.X >= Box.Min.X && P.X <= Box.Max.X && P.Y >= Box.Min.Y && P.Y <= Box.Max.Y && P.Z >= Box.Min.Z &&
           P.Z <= Box.Max.Z;
}

const FBox& GetRefugeBounds()
{
    static const FBox Refuge(FVector(-3900, -300, -300), FVector(-3300, 300, 600));
    return Refuge;
}

bool IsInRefugeReservedArea(const FVector& Point)
{
    // The blocked placement boxes after the refuge box itself.
    const TArray<FBox>& Boxes = GetBlockedPlacementBoxes();
    // Skipping the first element relies on the list being non-empty and on the refuge box staying
    // at its head. Reordering the list would change which areas count as reserved.
    return std::any_of(Boxes.begin() + 1, Boxes.end(), [&](const FBox& Box) { return IsInsideInclusive(Box, Point); });
}

const TArray<FKRVFixedNode>& GetFixedResourceNodes()
{
    // Built once on first use; later calls return the same array, so references into it stay
    // valid. The ids are the keys under which stock is looked up in the saved record, so changing
    // how they are formed would detach a node from its stored amount.
    static const TArray<FKRVFixedNode> Nodes = []
    {
        TArray<FKRVFixedNode> Out;
        struct FRow
        {
            const char* Item;
            double Y;
            double Z;
        };
        const FRow Rows[] = {{"I_WOOD", 0, 100}, {"I_STONE", 360, 55}, {"I_FLINT", -360, 45}, {"I_FIBER", -650, 55}};
        // Five columns of four rows give 20 nodes, with X running from 240 to 2440 in steps of
        // 550. Column 2 wood is N2_I_WOOD at (1340, 0, 100).
        for (int32 C = 0; C < 5; ++C)
            for (const FRow& Row : Rows)
                Out.push_back({FName(Printf("N%d_%s", C, Row.Item)), FName(Row.Item), FVector(240.0 + 550.0 * C, Row.Y, Row.Z)});
        // Eight more wood nodes continue the numbering in two columns. J = 5 lands at (-1400,
        // -900), J = 6 at (-900, -900), and J = 12 at (-900, -2400), because integer division
        // moves Y on after every second node.
        for (int32 J = 5; J <= 12; ++J)
            Out.push_back({FName(Printf("N%d_I_WOOD", J)), KRVNames::Wood,
                           FVector(-900.0 - 500.0 * (J % 2), -900.0 - 500.0 * ((J - 5) / 2), 100.0)});
        return Out;
    }();
    return Nodes;
}

TArray<FKRVScenarioNode> ReadScenarioNodes(FStringView Text)
{
    // Text that does not parse, or lacks the array, gives an empty list. A malformed entry is
    // skipped by itself and the good ones around it are kept in file order.
    TArray<FKRVScenarioNode> Nodes;
    TSharedPtr<FJsonObject> Root;
    if (!FJsonSerializer::Deserialize(Text, Root) || !Root)
        return Nodes;
    const TSharedPtr<FJsonValue> Array = Root->TryGetField("scenarioNodes");
    const TArray<TSharedPtr<FJsonValue>>* Entries = nullptr;
    if (!Array || !Array->TryGetArray(Entries))
        return Nodes;
    for (const TSharedPtr<FJsonValue>& Entry : *Entries)
    {
        const TSharedPtr<FJsonObject>* Object = nullptr;
        if (!Entry || !Entry->TryGetObject(Object) || !*Object)
            continue;
        const TSharedPtr<FJsonValue> Id = (*Object)->TryGetField("id");
        const TSharedPtr<FJsonValue> Item = (*Object)->TryGetField("itemId");
        const TSharedPtr<FJsonValue> Position = (*Object)->TryGetField("positionCm");
        const TArray<TSharedPtr<FJsonValue>>* Coordinates = nullptr;
        // The type tests come before any conversion, so a numeric id is refused rather than turned
        // into a name. A position must have exactly three coordinates.
        if (!Id || Id->Type != EJson::String || !Item || Item->Type != EJson::String || !Position ||
            !Position->TryGetArray(Coordinates) || Coordinates->size() != 3)
            continue;
        double Xyz[3] = {};
        bool bNumbers = true;
        // Once one coordinate fails, the short circuit stops further reads; the null test guards
        // the type access that follows it.
        for (int32 I = 0; I < 3; ++I)
            bNumbers = bNumbers && (*Coordinates)[I] && (*Coordinates)[I]->Type == EJson::Number &&
                       (*Coordinates)[I]->TryGetNumber(Xyz[I]);
        if (!bNumbers)
            continue;
        FString IdText, ItemText;
        Id->TryGetString(IdText);
        Item->TryGetString(ItemText);
        Nodes.push_back({FName(IdText), FName(ItemText), FVector(Xyz[0], Xyz[1], Xyz[2])});
    }
    return Nodes;
}

bool IsIsolatedPackageQaRoot(const FString& RuntimeRoot, const FString& PackageQaDir)
{
    // True only for a root strictly below the QA folder, compared segment by segment without
    // regard to case. With /p/Saved/PackageQA as the folder, /p/Saved/PackageQA/run1 passes, but
    // the folder itself and /p/Saved/PackageQA2/run1 do not. A path that cannot be normalised
    // counts as not isolated.
    FString Root, Qa;
    if (!MakeFullCollapsed(RuntimeRoot, Root) || !MakeFullCollapsed(PackageQaDir, Qa))
        return false;
    const TArray<FString> RootSegments = PathSegments(Root);
    const TArray<FString> QaSegments = PathSegments(Qa);
    if (RootSegments.size() <= QaSegments.size())
        return false;
    for (size_t I = 0; I < QaSegments.size(); ++I)
        if (!EqualsIgnoreCase(RootSegments[I], QaSegments[I]))
            return false;
    return true;
}

bool PlaceSyntheticCreatures(const UWorld* World, const FGuid& WorldId, const FVector& Anchor, int32 Count,
                             TArray<FKRVCreatureRecord>& OutCreatures)
{
    // Fills the list from a fixed grid scan, so the same world and anchor are tried in the same
    // order. On failure the list still holds the creatures that did fit, so callers must check the
    // result before using it.
    OutCreatures.clear();
    const FKRVCreatureDefinition& Def = GetCreatureDefinition();
    // Spawns stay at least 100 inside the leash and within 1400 of the anchor: a leash of 1200
    // gives a radius of 1100.
    const double Radius = FMath::Min(Def.LeashRadius - 100.0, 1400.0);
    // The steepest allowed slope becomes the smallest allowed Z of a unit ground normal. For
    // example, 45 degrees gives about 0.707, and a steeper surface has a smaller Z.
    const double MinNormalZ = std::cos(static_cast<double>(Def.MaxGroundSlopeDegrees) * 3.14159265358979323846 / 180.0);
    const FCollisionQueryParams Params(FName("SyntheticNativeBodyPlacement"), false);
    for (int32 I = 0; I < 1024 && Num(OutCreatures) < Count; ++I)
    {
        // The 15.5 offset centres the 32 by 32 grid on the anchor, so the nearest points are 70
        // away on each axis. With a radius of 1400, I = 0 is about 3069 out and is skipped; the
        // first cell in reach is I = 205, at grid offset (-2.5, -9.5), about 1375 out.
        const double Gx = (I % 32) - 15.5;
        const double Gy = (I / 32) - 15.5;
        if (140.0 * std::sqrt(Gx * Gx + Gy * Gy) > Radius)
            continue;
        const double X = Anchor.X + 140.0 * Gx;
        const double Y = Anchor.Y + 140.0 * Gy;
        FHitResult Hit;
        if (!World || !World->LineTraceSingleByChannel(Hit, FVector(X, Y, Anchor.Z + 500.0), FVector(X, Y, Anchor.Z - 500.0),
                                                       ECC_WorldStatic, Params))
            continue;
        if (Hit.ImpactNormal.Z < MinNormalZ)
            continue;
        // The point is the centre of the body, so it is raised by the half height plus 1. Without
        // that gap the box would touch the ground it was traced to when the overlap test runs.
        const FVector Point(X, Y, Hit.ImpactPoint.Z + Def.BoxHalfExtent.Z + 1.0);
        if (IsInsideInclusive(GetRefugeBounds(), Point) || IsInRefugeReservedArea(Point))
            continue;
        if (World->OverlapBlockingTestByChannel(Point, FQuat::Identity, ECC_Pawn, FCollisionShape::MakeBox(Def.BoxHalfExtent)))
            continue;
        FKRVCreatureRecord Creature = MakeWildCreatureRecord(WorldId);
        // Counts the creatures placed, not the grid cells tried, so ordinals and the ids made from
        // them run 0, 1, 2 without gaps.
        const int32 Ordinal = Num(OutCreatures);
        Creature.Slice.SpawnOrdinal = Ordinal;
        Creature.Id = MakeWildCreatureId(WorldId, Ordinal);
        EnsureWildGenome(Creature, WorldId, true);
        Creature.Position = Point;
        Creature.WanderIndex = Ordinal % 12;
        // The goal is worked out from the record, so the position and wander index are filled in
        // first.
        Creature.Goal = GetWanderGoal(Creature);
        OutCreatures.push_back(std::move(Creature));
    }
    return Num(OutCreatures) >= Count;
}

// ---- The game mode ----

AKRVGameMode::AKRVGameMode()
{
    DefaultPawnClass = GameClassOr<APawn>("KRVCharacter", DefaultPawnClass);
    PlayerControllerClass = GameClassOr<APlayerController>("KRVSurvivalPlayerController", PlayerControllerClass);
    HUDClass = GameClassOr<AHUD>("KRVHUD", HUDClass);
    PrimaryActorTick.bCanEverTick = true;
    SetActorTickEnabled(true);
    SessionId = FGuid::NewGuid();
    Store = std::make_unique<FKRVWorldStore>();
}

AKRVGameMode::~AKRVGameMode()
{
    // The declared order: caches, the stop file, the body maps, then the store (its lock goes).
    CreatureWaypoints.Empty();
    CreatureRepathAt.Empty();
    StopFile = FString();
    PreservedBodies.Empty();
    JoinedBodies.Empty();
    Store.reset();
}

void AKRVGameMode::BeginPlay()
{
    Super::BeginPlay();
    RunStartUp();
}

void AKRVGameMode::RunStartUp()
{
    // The order matters: the slot is checked before it becomes a folder name, the store opens
    // before any node reads its stock, and AuthorityActive is set after the last step that can
    // fail.
    FString Error;
    bDefinitionsLoaded = LoadPracticeDefinitions(Definitions, Error);
    if (!bDefinitionsLoaded)
    {
        UE_LOG(LogTemp, Error, "KRV_COMBAT_DEFINITIONS_BLOCKED %s", Error.c_str());
        // A headless host still gets its stop file (or its refusal), so it can be stopped.
        ConfigureHeadlessHost();
        return;
    }
    if (!ConfigureHeadlessHost())
        return;

    const FString& Line = CommandLine();
    const bool bStandalone = GetNetMode() == NM_Standalone;
    // A join-only process that finds itself standalone must not open a local world in place of the
    // one it was meant to join.
    if (bStandalone && FParse::Param(Line, "KRVJoinOnly"))
    {
        UE_LOG(LogTemp, Display, "KRV_JOIN_FAILED_LOCAL_WORLD_BLOCKED");
        return;
    }

    Slot = bStandalone ? "Local" : "LAN";
    FString GivenSlot;
    // An explicit slot wins over the visual probe, and the probe's fresh GUID gives each run its
    // own world. The flag is kept because the QA switches below demand a slot that was named on
    // purpose.
    const bool bExplicitSlot = FParse::Value(Line, "KRVSaveSlot=", GivenSlot);
    if (bExplicitSlot)
        Slot = GivenSlot;
    else if (FParse::Param(Line, "KRVVisualProbe"))
        Slot = "Visual_" + FGuid::NewGuid().ToString();

    const FString RuntimeRoot = GetRuntimeRoot();
    const FString PackageQa = FPaths::Combine(FPaths::ProjectSavedDir(), "PackageQA");
    const auto QaSlotAllowed = [&](const char* Prefix)
    { return bExplicitSlot && StartsWithIgnoreCase(Slot, Prefix) && IsIsolatedPackageQaRoot(RuntimeRoot, PackageQa); };
    if (FParse::Param(Line, "KRVSliceCombatFixture") && !QaSlotAllowed("SliceCombatQA_"))
    {
        UE_LOG(LogTemp, Error, "KRV_FIXTURE_REJECTED requires_unique_PackageQA_root_and_explicit_SliceCombatQA_slot");
        return;
    }
    int32 SyntheticCount = 0;
    if (FParse::Value(Line, "KRVSyntheticActors=", SyntheticCount))
    {
        // A load run needs all three: a listed count, an explicit slot starting with SliceLoadQA_,
        // and a runtime root below PackageQA. A count of 16 with the slot defaulted to Local is
        // rejected.
        const bool bSupported = SyntheticCount == 8 || SyntheticCount == 16 || SyntheticCount == 32 || SyntheticCount == 64;
        if (!bSupported || !QaSlotAllowed("SliceLoadQA_"))
        {
            UE_LOG(LogTemp, Error, "KRV_SYNTHETIC_LOAD_REJECTED isolated_QA_slot_and_supported_count_required");
            return;
        }
    }
    else
        SyntheticCount = 0;

    // The store has never been opened here, so its LastError is still empty: name the rule.
    if (!FKRVWorldStore::IsValidSlotName(Slot))
    {
        UE_LOG(LogTemp, Error, "KRV_RECOVERY_BLOCKED Invalid save slot");
        return;
    }
    if (!Store->Open(FPaths::Combine(RuntimeRoot, "Worlds", Slot), Slot))
    {
        UE_LOG(LogTemp, Error, "KRV_RECOVERY_BLOCKED %s", Store->LastError.c_str());
        // Among hundreds of journal files the operator needs the one to set aside.
        if (!Store->LastErrorFile.empty())
            UE_LOG(LogTemp, Error, "KRV_RECOVERY_BLOCKED_FILE %s", Store->LastErrorFile.c_str());
        return;
    }

    FString StateReport;
    // Written before any synthetic creatures are committed, so the report shows the record as it
    // was opened.
    if (FParse::Value(Line, "KRVStateReport=", StateReport) && !StateReport.empty())
        FFileHelper::SaveStringToFile(WorldRecordToJson(Store->Record), StateReport);

    SpawnFixedResourceNodes();
    SetupSliceNavigation();
    SpawnScenarioNodes();
    // Runs before the creature actors are synced, so they are made from the replaced list rather
    // than from the creature it removes.
    if (SyntheticCount > 0 && !RunSyntheticLoad(SyntheticCount))
        return;
    SyncBuildActors();
    SyncCreatureActors();
    SyncSlicePresentationActors();
    RestorePhysicalBodies();

    // A commit that failed during the last steps froze the store: stay inactive, silently.
    if (!Store->bOpen)
        return;
    const FKRVWorldRecord& Live = Store->Record;
    // Both marks start at the loaded clock: a world resumed at 5000 seconds counts from 5000, not
    // from zero.
    LastCommitSeconds = Live.SimulationSeconds;
    LastSnapshotSeconds = Live.SimulationSeconds;
    AuthorityActive = true;
    FString Version;
    GConfig->GetString("/Script/EngineSettings.GeneralProjectSettings", "ProjectVersion", Version, GGameIni);
    UE_LOG(LogTemp, Display,
           "KRV_WORLD_READY resources=40 creatures=%d rules=0.8 prototype=%s lsn=%lld backupRecovery=%d migration=%d slot=%s",
           Num(Live.Creatures), Version.c_str(), static_cast<long long>(Live.LastCommittedLsn), Store->bBackupRecovery ? 1 : 0,
           Store->MigratedFromFormat, Slot.c_str());
}

void AKRVGameMode::EndPlay(EEndPlayReason::Type EndPlayReason)
{
    // After a handled headless stop the flag is already false, so the world is not saved a second
    // time here.
    if (AuthorityActive && Store && Store->bOpen)
        FinalSave();
    AuthorityActive = false;
    // Without this host's stop path a signal ends the process as the engine does.
    if (bHeadlessHost)
        FPlatformMisc::SetGameStopsOnSignal(false);
    Super::EndPlay(EndPlayReason);
}

void AKRVGameMode::FinalSave()
{
    // The snapshot is published only after the commit succeeds, so it cannot get ahead of the
    // committed record.
    if (CommitWorld(CopyWorldWithBodies()))
        Store->PublishSnapshot();
}

// ---- Nodes ----

AKRVResource* AKRVGameMode::SpawnNodeActor(FName NodeId, FName ItemId, const FVector& Location)
{
    UWorld* World = GetWorld();
    AKRVResource* Node = World ? World->SpawnActor<AKRVResource>(Location, FRotator(0, 0, 0)) : nullptr;
    if (!Node)
        return nullptr;
    Node->NodeId = NodeId;
    // A node without an entry in the record keeps the actor's own default stock. Returns null when
    // there is no world or the spawn fails.
    if (const int32* Stock = Store->Record.Nodes.Find(NodeId))
        Node->Remaining = *Stock;
    Node->SetItemId(ItemId);
    return Node;
}

AKRVResource* AKRVGameMode::SpawnResourceNode(int32 Column, FName ItemId, const FVector& Location)
{
    // Builds the same id form as the fixed table: column 2 with I_WOOD is N2_I_WOOD, and so finds
    // that node's stock.
    return SpawnNodeActor(FName(Printf("N%d_%s", Column, ItemId.ToString().c_str())), ItemId, Location);
}

void AKRVGameMode::SpawnFixedResourceNodes()
{
    for (const FKRVFixedNode& Node : GetFixedResourceNodes())
        SpawnNodeActor(Node.NodeId, Node.ItemId, Node.Location);
}

void AKRVGameMode::SpawnScenarioNodes()
{
    FString Text;
    if (FFileHelper::LoadFileToString(Text, KRVContentFiles::DataPath("PrototypeSliceDependencies.json")))
        SpawnScenarioNodesFromText(Text);
}

void AKRVGameMode::SpawnScenarioNodesFromText(FStringView Text)
{
    for (const FKRVScenarioNode& Node : ReadScenarioNodes(Text))
        if (Store->Record.Nodes.Find(Node.NodeId))
            SpawnNodeActor(Node.NodeId, Node.ItemId, Node.Location);
}

void AKRVGameMode::SyncResourceActors()
{
    UWorld* World = GetWorld();
    if (!World)
        return;
    for (TActorIterator<AKRVResource> It(World); It; ++It)
    {
        AKRVResource* Node = *It;
        const int32* Stock = Store->Record.Nodes.Find(Node->NodeId);
        // Actors unknown to the record are left alone, and unchanged ones are skipped so they
        // cause no network update.
        if (!Stock || *Stock == Node->Remaining)
            continue;
        Node->Remaining = *Stock;
        // The engine does not run C++ rep-notify functions on the server by itself, so it is
        // called by hand to apply the change here as on clients.
        Node->OnRep_Remaining();
        Node->ForceNetUpdate();
    }
}

bool AKRVGameMode::RunSyntheticLoad(int32 Count)
{
    const FKRVWorldRecord& Live = Store->Record;
    // Only a world with exactly one creature and no players is refilled. Any other world is kept
    // as it is and still counts as success, so reopening a filled load slot does not replace its
    // creatures.
    if (Num(Live.Creatures) != 1 || !Live.Players.IsEmpty())
        return true;
    FKRVWorldRecord Candidate = Live;
    Candidate.Creatures.clear();
    const FKRVCreatureRecord Template = MakeWildCreatureRecord(Candidate.WorldId);
    TArray<FKRVCreatureRecord> Placed;
    if (!PlaceSyntheticCreatures(GetWorld(), Candidate.WorldId, Template.Home, Count, Placed))
    {
        UE_LOG(LogTemp, Error, "KRV_SYNTHETIC_LOAD_REJECTED insufficient_physical_space");
        return false;
    }
    Candidate.Creatures = std::move(Placed);
    // Ordinals start at zero, so the serial is that of the last creature placed: 16 creatures give
    // 15.
    Candidate.CreatureSpawnSerial = Count - 1;
    if (!Store->Commit(std::move(Candidate)))
        return false;
    UE_LOG(LogTemp, Display, "KRV_SYNTHETIC_NATIVE_ACTORS count=%d human_players_equivalent=0 initial_fixture=1", Count);
    return true;
}

// The leading :: picks the free function; without it the name would resolve to this member, which
// takes no arguments.
void AKRVGameMode::SetupSliceNavigation() { ::SetupSliceNavigation(this, GetCreatureDefinition().StepHeight); }
