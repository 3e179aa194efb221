// The survival player pawn: components and gear, replicated view of the player's record, the 24
// remote calls, the record apply and write-back, the clock handshake's answer and adoption.
#include "Pawn/KRVCharacter.h"

#include <cmath>
#include <limits>

#include "Authority/KRVAuthority.h"
#include "Combat/KRVMovementDefinitions.h"
#include "Pawn/KRVNativeSession.h"
#include "Pawn/KRVWallClock.h"
#include "Authority/KRVPlayerRules.h"
#include "Authority/KRVSliceActors.h"
#include "NetWorld.h"
#include "PlatformTime.h"
#include "Records/KRVNames.h"

IMPLEMENT_CLASS(AKRVCharacter)

namespace
{
const FName NameStonePick("I_STONE_PICK");
constexpr const char* ExitConfirmedText = "Guardado confirmado. Cerrando...";
constexpr const char* ExitRefusedText = "No se pudo confirmar el guardado. La partida sigue abierta.";
constexpr const char* DodgeRejectedText = "Esquiva rechazada: suelo, recuperacion o resistencia.";
constexpr const char* JoinFailedText = "Conexion fallida: revisa IP, puerto y version. ESC para salir.";

// Long across and thin, unlike the chunkier default head below; OnRep_EquippedTool picks between
// them.
const FVector PickHeadScale(0.06, 0.42, 0.06);
const FVector ToolHeadScale(0.08, 0.22, 0.15);

// Builds the package.object form that LoadObject expects: "Cube" gives
// /Engine/BasicShapes/Cube.Cube.
FString BasicShapePath(const char* Shape) { return FString("/Engine/BasicShapes/") + Shape + "." + Shape; }
FString MaterialPath(const char* Material) { return FString("/Game/Materials/M_") + Material + ".M_" + Material; }

// One row per gear mesh. Location, scale and rotation are relative to the spear or shield root,
// which bSpear selects.
struct FGearPart
{
    const char* Name;
    bool bSpear;
    const char* Shape;
    const char* Material;
    FVector Location;
    FVector Scale;
    FRotator Rotation;
};
const FGearPart GearParts[] = {
    {"OwnedSpearShaft", true, "Cylinder", "Wood", FVector(120, 0, 0), FVector(0.035, 0.035, 2.2), FRotator(-90, 0, 0)},
    {"OwnedSpearTip", true, "Cone", "Flint", FVector(250, 0, 0), FVector(0.09, 0.09, 0.4), FRotator(-90, 0, 0)},
    {"OwnedWoodShield", false, "Cylinder", "Wood", FVector(0, 0, 0), FVector(0.68, 0.68, 0.08), FRotator(-90, 0, 0)},
    {"OwnedShieldBoss", false, "Sphere", "Gold", FVector(6, 0, 0), FVector(0.13, 0.24, 0.24), FRotator(0, 0, 0)},
};
} // namespace

// ---- AKRVCharacter: construction ----

AKRVCharacter::AKRVCharacter(const FObjectInitializer& Init)
    : ACharacter(Init.SetDefaultSubobjectClass<UKRVPracticeMovement>(ACharacter::CharacterMovementComponentName))
{
    PrimaryActorTick.bCanEverTick = true;
    SetReplicates(true);
    SetReplicateMovement(true);
    SetNetUpdateFrequency(30.f);
    bUseControllerRotationYaw = true;
    // Held as a function pointer so the clock source can be swapped; ReadWallClock falls back to
    // the same function if it is null.
    WallClock = &KRVWallClockSeconds;

    UCapsuleComponent* Capsule = GetCapsuleComponent();
    Capsule->SetCapsuleSize(34.f, 88.f);

    Camera = CreateDefaultSubobject<UCameraComponent>("FirstPersonCamera");
    Camera->SetupAttachment(Capsule);
    // 65 cm above the capsule centre, the same standing eye height that GetPawnViewLocation uses.
    // Change both together, or traces would no longer start where the player looks from.
    Camera->SetRelativeLocation(FVector(0, 0, 65));
    Camera->bUsePawnControlRotation = true;
    Camera->SetFieldOfView(90.f);

    Body = CreateDefaultSubobject<UStaticMeshComponent>("RemoteBody");
    Body->SetupAttachment(Capsule);
    Body->SetStaticMesh(LoadObject<UStaticMesh>(nullptr, BasicShapePath("Cylinder")));
    Body->SetRelativeScale3D(FVector(0.55, 0.55, 1.6));
    // The owner sees the hand tool and not this body; the tool parts below are set the other way
    // round, visible to the owner alone.
    Body->SetOwnerNoSee(true);
    // Collision is left to the capsule, so the visible body cannot block anything itself.
    Body->SetCollisionEnabled(ECollisionEnabled::NoCollision);

    // Handle and head hang from this pivot, so Tick swings both by rotating one component. It
    // follows the camera and thus stays in view.
    ToolPivot = CreateDefaultSubobject<USceneComponent>("ToolPivot");
    ToolPivot->SetupAttachment(Camera);
    ToolPivot->SetRelativeLocation(FVector(48, 24, -24));
    // This is the rest pose. Tick writes the rotation anew each frame from the same -15 and -20,
    // so a change here alone would not last.
    ToolPivot->SetRelativeRotation(FRotator(-15, 0, -20));

    ToolHandle = CreateDefaultSubobject<UStaticMeshComponent>("ToolHandle");
    ToolHandle->SetupAttachment(ToolPivot);
    ToolHandle->SetStaticMesh(LoadObject<UStaticMesh>(nullptr, BasicShapePath("Cylinder")));
    ToolHandle->SetRelativeScale3D(FVector(0.045, 0.045, 0.4));
    ToolHandle->SetMaterial(0, LoadObject<UMaterialInterface>(nullptr, MaterialPath("Wood")));

    ToolHead = CreateDefaultSubobject<UStaticMeshComponent>("ToolHead");
    ToolHead->SetupAttachment(ToolPivot);
    ToolHead->SetStaticMesh(LoadObject<UStaticMesh>(nullptr, BasicShapePath("Cube")));
    ToolHead->SetRelativeLocation(FVector(0, 0, 20));
    ToolHead->SetRelativeScale3D(ToolHeadScale);
    ToolHead->SetMaterial(0, LoadObject<UMaterialInterface>(nullptr, MaterialPath("Stone")));

    for (UStaticMeshComponent* Part : {ToolHandle, ToolHead})
    {
        Part->SetCollisionProfileName("NoCollision");
        Part->SetOnlyOwnerSee(true);
        Part->SetCastShadow(false);
    }
    // Nothing is equipped yet; Tick and OnRep_EquippedTool show the tool later.
    SetToolVisible(false);

    // Spear and shield hang from the capsule and not from the camera, and have no owner-only flag,
    // so other players can see them as well.
    SpearRoot = CreateDefaultSubobject<USceneComponent>("SurvivalSpear");
    SpearRoot->SetupAttachment(Capsule);
    ShieldRoot = CreateDefaultSubobject<USceneComponent>("SurvivalShield");
    ShieldRoot->SetupAttachment(Capsule);
    // The names in the table become subobject names and must therefore stay unique within this
    // actor.
    for (const FGearPart& G : GearParts)
    {
        UStaticMeshComponent* Part = CreateDefaultSubobject<UStaticMeshComponent>(G.Name);
        Part->SetupAttachment(G.bSpear ? SpearRoot : ShieldRoot);
        Part->SetStaticMesh(LoadObject<UStaticMesh>(nullptr, BasicShapePath(G.Shape)));
        Part->SetMaterial(0, LoadObject<UMaterialInterface>(nullptr, MaterialPath(G.Material)));
        Part->SetCollisionEnabled(ECollisionEnabled::NoCollision);
        Part->SetRelativeLocation(G.Location);
        Part->SetRelativeScale3D(G.Scale);
        Part->SetRelativeRotation(G.Rotation);
    }

    LocalMenu = CreateDefaultSubobject<UKRVLocalMenu>("LocalMenu");

    if (UKRVPracticeMovement* Move = GetPracticeMovement())
    {
        Move->MaxWalkSpeed = 320.f;
        Move->MaxWalkSpeedCrouched = 170.f;
        // Half of the standing 88, so a crouched body is 88 cm tall instead of 176.
        Move->CrouchedHalfHeight = 44.f;
        Move->bCanEverCrouch = true;
        // Keeps gravity and movement running on a body whose player has left, which has no
        // controller.
        Move->bRunPhysicsWithNoController = true;
        Move->JumpZVelocity = 420.f;
        Move->AirControl = 0.2f;
    }
}

// Splits the state by who may see it. Inventory, progress, timers and acknowledgements go to the
// owner alone; health, life state, aim, gear and attack phases go to everyone, because other
// clients need them to show this player. A new replicated field needs its entry here or clients
// keep its initial value.
void AKRVCharacter::GetLifetimeReplicatedProps(TArray<FLifetimeProperty>& OutLifetimeProps) const
{
    Super::GetLifetimeReplicatedProps(OutLifetimeProps);
    DOREPLIFETIME(AKRVCharacter, Health);
    DOREPLIFETIME_CONDITION(AKRVCharacter, Stamina, COND_OwnerOnly);
    DOREPLIFETIME_CONDITION(AKRVCharacter, SliceView, COND_OwnerOnly);
    DOREPLIFETIME_CONDITION(AKRVCharacter, ObservedMadSeconds, COND_OwnerOnly);
    DOREPLIFETIME_CONDITION(AKRVCharacter, Research, COND_OwnerOnly);
    DOREPLIFETIME_CONDITION(AKRVCharacter, ResearchRemaining, COND_OwnerOnly);
    DOREPLIFETIME_CONDITION(AKRVCharacter, DownUntil, COND_OwnerOnly);
    DOREPLIFETIME_CONDITION(AKRVCharacter, RespawnAt, COND_OwnerOnly);
    DOREPLIFETIME_CONDITION(AKRVCharacter, RefugeEntryBlockedUntil, COND_OwnerOnly);
    DOREPLIFETIME_CONDITION(AKRVCharacter, RefugeFollowers, COND_OwnerOnly);
    // The notify resets client movement when a new life begins.
    DOREPLIFETIME_WITH_NOTIFY(AKRVCharacter, Life, COND_OwnerOnly, OnRep_Life);
    DOREPLIFETIME(AKRVCharacter, LifeState);
    DOREPLIFETIME_CONDITION(AKRVCharacter, PersonalLevel, COND_OwnerOnly);
    DOREPLIFETIME_CONDITION(AKRVCharacter, NaturalXp, COND_OwnerOnly);
    DOREPLIFETIME_CONDITION(AKRVCharacter, Knowledge, COND_OwnerOnly);
    DOREPLIFETIME_CONDITION(AKRVCharacter, GatherCooldown, COND_OwnerOnly);
    DOREPLIFETIME_CONDITION(AKRVCharacter, ControlRemaining, COND_OwnerOnly);
    DOREPLIFETIME_CONDITION(AKRVCharacter, DodgeUntil, COND_OwnerOnly);
    DOREPLIFETIME_CONDITION(AKRVCharacter, SimulationOffset, COND_OwnerOnly);
    DOREPLIFETIME_CONDITION(AKRVCharacter, CombatAck, COND_OwnerOnly);
    DOREPLIFETIME_CONDITION(AKRVCharacter, SliceAck, COND_OwnerOnly);
    DOREPLIFETIME_CONDITION(AKRVCharacter, SpearDurability, COND_OwnerOnly);
    DOREPLIFETIME_CONDITION(AKRVCharacter, ShieldDurability, COND_OwnerOnly);
    // From here to AttackReadyAt the values are public, so that observers can show the pose and
    // timing of an attack.
    DOREPLIFETIME(AKRVCharacter, ActualAim);
    DOREPLIFETIME(AKRVCharacter, Guarding);
    DOREPLIFETIME(AKRVCharacter, Heavy);
    DOREPLIFETIME(AKRVCharacter, HasSpear);
    DOREPLIFETIME(AKRVCharacter, HasShield);
    DOREPLIFETIME(AKRVCharacter, Sleeping);
    DOREPLIFETIME(AKRVCharacter, CombatPhase);
    DOREPLIFETIME(AKRVCharacter, AttackStarted);
    DOREPLIFETIME(AKRVCharacter, AttackWindupEnd);
    DOREPLIFETIME(AKRVCharacter, AttackActiveEnd);
    DOREPLIFETIME(AKRVCharacter, AttackReadyAt);
    DOREPLIFETIME_CONDITION(AKRVCharacter, Inventory, COND_OwnerOnly);
    DOREPLIFETIME_CONDITION(AKRVCharacter, CraftingItem, COND_OwnerOnly);
    DOREPLIFETIME_CONDITION(AKRVCharacter, CraftingRemaining, COND_OwnerOnly);
    DOREPLIFETIME_CONDITION(AKRVCharacter, Feedback, COND_OwnerOnly);
    DOREPLIFETIME_CONDITION(AKRVCharacter, ProfileReady, COND_OwnerOnly);
    DOREPLIFETIME_CONDITION(AKRVCharacter, EquippedInstance, COND_OwnerOnly);
    // The tool's item name goes to everyone, while the ID of the exact instance stays with the
    // owner.
    DOREPLIFETIME_WITH_NOTIFY(AKRVCharacter, EquippedTool, COND_None, OnRep_EquippedTool);
    DOREPLIFETIME_CONDITION(AKRVCharacter, ConstructionSequence, COND_OwnerOnly);
    DOREPLIFETIME_CONDITION(AKRVCharacter, StorageSequence, COND_OwnerOnly);
    DOREPLIFETIME_CONDITION(AKRVCharacter, OpenChest, COND_OwnerOnly);
    DOREPLIFETIME_CONDITION(AKRVCharacter, ChestRevision, COND_OwnerOnly);
    DOREPLIFETIME_CONDITION(AKRVCharacter, ChestContents, COND_OwnerOnly);
}

// Registers the calls under the names that the senders further down pass as text. Direction
// matters: a client call runs on the owning client, a server call on the host. Renaming or adding
// a call means changing the entry, the sender and the implementation together.
void AKRVCharacter::GetRemoteCalls(TArray<FRpcFunction>& OutCalls) const
{
    Super::GetRemoteCalls(OutCalls);
    DECLARE_CLIENT_CALL(AKRVCharacter, ClientToolSwing);
    DECLARE_SERVER_CALL(AKRVCharacter, ServerRepair);
    DECLARE_CLIENT_CALL(AKRVCharacter, ClientExitAcknowledged);
    DECLARE_CLIENT_CALL(AKRVCharacter, ClientCheckpointResult);
    DECLARE_SERVER_CALL(AKRVCharacter, ServerPrepareExit);
    DECLARE_SERVER_CALL(AKRVCharacter, ServerCheckpoint);
    DECLARE_SERVER_CALL(AKRVCharacter, ServerUseTool);
    DECLARE_SERVER_CALL(AKRVCharacter, ServerEquip);
    DECLARE_SERVER_CALL(AKRVCharacter, ServerAuthenticate);
    DECLARE_SERVER_CALL(AKRVCharacter, ServerCraft);
    DECLARE_SERVER_CALL(AKRVCharacter, ServerGather);
    DECLARE_SERVER_CALL(AKRVCharacter, ServerStorageTransfer);
    DECLARE_SERVER_CALL(AKRVCharacter, ServerCancelBuild);
    DECLARE_SERVER_CALL(AKRVCharacter, ServerBuildInteract);
    DECLARE_SERVER_CALL(AKRVCharacter, ServerPlaceBuild);
    DECLARE_SERVER_CALL(AKRVCharacter, ServerSliceAction);
    DECLARE_CLIENT_CALL(AKRVCharacter, ClientSyncCombatClock);
    DECLARE_SERVER_CALL(AKRVCharacter, ServerSyncCombatClock);
    DECLARE_CLIENT_CALL(AKRVCharacter, ClientCombatDodgeRejected);
    DECLARE_SERVER_CALL(AKRVCharacter, ServerCombatDodge);
    DECLARE_SERVER_CALL(AKRVCharacter, ServerCombatControl);
    DECLARE_SERVER_CALL(AKRVCharacter, ServerCombatAttack);
    DECLARE_CLIENT_CALL(AKRVCharacter, ClientNativeReady);
    DECLARE_SERVER_CALL(AKRVCharacter, ServerInspectSlice);
}

// ---- Life cycle ----

void AKRVCharacter::BeginPlay()
{
    Super::BeginPlay();
    // Rejected definitions leave the built-in movement values.
    FString Error;
    LoadPawnMovementValues(MovementValues, GetPracticeMovement(), Error);
    // One jump at a time, and holding the key adds no height.
    JumpMaxCount = 1;
    JumpMaxHoldTime = 0.f;
    // An unadmitted body stays out of the world until its profile is admitted.
    if (HasAuthority() && !ProfileReady)
    {
        // ApplyPlayerRecord undoes this later: it shows a living body, restores its collision and
        // sets a movement mode for its new life.
        SetActorHiddenInGame(true);
        SetActorEnableCollision(false);
        if (UKRVPracticeMovement* Move = GetPracticeMovement())
            Move->DisableMovement();
    }
}

void AKRVCharacter::EndPlay(EEndPlayReason::Type Reason)
{
    CloseSlicePanel();
    Super::EndPlay(Reason);
}

// Runs presentation on all machines, then handles the join and the login of the local player, and
// finally animates the tool. A failed join leaves early, so tool and probes are skipped.
void AKRVCharacter::Tick(float DeltaSeconds)
{
    Super::Tick(DeltaSeconds);
    TickCombatPresentation(DeltaSeconds);

    const bool bLocal = IsLocallyControlled();
    // A join-only client that did not reach a host opens nothing of its own.
    if (bLocal && GetNetMode() == NM_Standalone && FParse::Param(FCommandLine::Get(), "KRVJoinOnly"))
    {
        // Logs once, although this branch runs every frame; the flag serves as the marker.
        if (!ProfileRequested)
        {
            UE_LOG(LogTemp, Display, "KRV_JOIN_FAILED_LOCAL_CREDENTIAL_BLOCKED");
            ProfileRequested = true;
        }
        // The game instance knows why the join failed (version, readiness); else the generic sentence.
        UWorld* World = GetWorld();
        const auto* GI = World ? Cast<UKRVNativeGameInstance>(World->GetGameInstance()) : nullptr;
        Feedback = GI && !GI->ConnectionMessage.empty() ? GI->ConnectionMessage : FString(JoinFailedText);
        return;
    }

    // Sends the credential once. The host answers by replicating ProfileReady, which ends this
    // branch for good reason even before the flag is considered.
    if (bLocal && !ProfileReady && !ProfileRequested)
    {
        // Set before the attempt, so a credential that cannot be loaded leaves its error in
        // Feedback and is not tried again each frame.
        ProfileRequested = true;
        FString Error;
        const FString Credential = LoadOrCreateLocalCredential(Error);
        if (Credential.empty())
            Feedback = Error;
        else
            ServerAuthenticate(Credential);
    }

    ToolSwingRemaining = std::max(0.0, ToolSwingRemaining - DeltaSeconds);
    if (bLocal)
    {
        // Recomputed each frame for the local player, so build mode hides the tool even if
        // OnRep_EquippedTool has just shown it.
        SetToolVisible(!BuildMode && !EquippedTool.IsNone());
        if (BuildMode)
            DrawCampOverlay();
    }
    // Half a sine wave over 0.3 seconds. With 0.3 left the swing is 0, with 0.15 left it is 1 and
    // the pitch reaches -15 - 55 = -70, and at 0 the tool is back at rest. No extra case is needed
    // for an idle tool.
    const float Swing = std::sin(float(UE_PI) * float(ToolSwingRemaining) / 0.3f);
    ToolPivot->SetRelativeRotation(FRotator(-15.f - 55.f * Swing, 0.f, -20.f));
    TickProbes();
}

// Crouching halves the capsule to 44, so the lower offset of 37 puts the eye 81 cm above the
// ground, against 88 + 65 = 153 standing. Without a root component only the offset is returned.
FVector AKRVCharacter::GetPawnViewLocation() const
{
    const FVector Eye(0, 0, bIsCrouched ? 37.0 : 65.0);
    const USceneComponent* Root = GetRootComponent();
    return Root ? Root->GetComponentLocation() + Eye : Eye;
}

// A jump needs a ready body and no dodge in progress; the base class then applies its own rules.
bool AKRVCharacter::CanJumpInternal_Implementation() const
{
    return IsCombatReady() && !(DodgeUntil > GetSimulationTime()) && Super::CanJumpInternal_Implementation();
}

// Stamina is paid by the host. On a client there is no game mode, so this returns false there.
bool AKRVCharacter::RequestJumpStamina(double Cost)
{
    AKRVGameMode* GameMode = GetAuthorityGameMode();
    return GameMode && GameMode->PayJumpStamina(this, Cost);
}

// The second argument passes the visibility on to attached children.
void AKRVCharacter::SetToolVisible(bool bVisible)
{
    ToolHandle->SetVisibility(bVisible, true);
    ToolHead->SetVisibility(bVisible, true);
}

void AKRVCharacter::OnRep_EquippedTool()
{
    SetToolVisible(!EquippedTool.IsNone());
    ToolHead->SetRelativeScale3D(EquippedTool == NameStonePick ? PickHeadScale : ToolHeadScale);
}

// Clears a held jump and leftover movement, so input from the previous life does not carry over.
// ApplyPlayerRecord does the same when it sees a new life.
void AKRVCharacter::OnRep_Life()
{
    StopJumping();
    if (UKRVPracticeMovement* Move = GetPracticeMovement())
        Move->ResetMovementState();
}

const FKRVStack* AKRVCharacter::GetSelectedInventoryStack() const { return FindSelectedInventoryStack(Inventory, SelectedInstance); }

// Returns the first actor along the view line, ignoring this pawn, whose own capsule surrounds the
// eye. No world and no hit both give null.
AActor* AKRVCharacter::TraceFromEyes(double DistanceCm, FName Tag, ECollisionChannel Channel) const
{
    UWorld* World = GetWorld();
    if (!World)
        return nullptr;
    FVector Eye;
    FRotator View;
    GetActorEyesViewPoint(Eye, View);
    const FCollisionQueryParams Params(Tag, false, this);
    FHitResult Hit;
    if (!World->LineTraceSingleByChannel(Hit, Eye, Eye + View.Vector() * DistanceCm, Channel, Params))
        return nullptr;
    return Hit.GetActor();
}

AKRVResource* AKRVCharacter::FindGatherTarget() const
{
    // Reach is 300 cm, and a body without a controller has no target. A hit on any other kind of
    // actor becomes null through the cast.
    return GetController() ? Cast<AKRVResource>(TraceFromEyes(300.0, FName("KRVGather"))) : nullptr;
}

// ---- Clocks and readiness ----

AKRVGameMode* AKRVCharacter::GetAuthorityGameMode() const
{
    // The engine keeps the game mode on the host alone, so a null result also means "not the
    // host". The server implementations below rely on that and drop the call.
    const UWorld* World = GetWorld();
    return World ? World->GetAuthGameMode<AKRVGameMode>() : nullptr;
}

// The host reads the game mode. A client adds the replicated SimulationOffset to its estimate of
// the server's world time: with an offset of 960 and a world time of 41, the simulation stands at
// 1001. The later fallbacks cover a client whose world or game state has not arrived.
double AKRVCharacter::GetSimulationTime() const
{
    if (const AKRVGameMode* GameMode = GetAuthorityGameMode())
        return GameMode->GetSimulationSeconds();
    const UWorld* World = GetWorld();
    if (!World)
        return SimulationOffset;
    if (const AGameStateBase* GameState = World->GetGameState())
        return GameState->GetServerWorldTimeSeconds() + SimulationOffset;
    return World->GetTimeSeconds() + SimulationOffset;
}

double AKRVCharacter::ReadWallClock() const { return WallClock ? WallClock() : KRVWallClockSeconds(); }

// A client uses its wall clock plus the offset learned from the ping exchange, independent of
// replicated world time.
double AKRVCharacter::GetServerClockEstimate() const
{
    if (HasAuthority())
        return GetSimulationTime();
    if (ClockSynced)
        return ReadWallClock() + ClockOffset;
    // Before the first accepted reply the estimate is the lowest double, so it lies before any
    // real deadline and nothing appears to have been reached.
    return std::numeric_limits<double>::lowest();
}

// The first test holds on both sides. After it a client trusts the replicated ControlRemaining,
// while the host asks its own state and also requires loaded definitions and a ready authority.
// The negated comparison makes a NaN health count as not ready.
bool AKRVCharacter::IsCombatReady() const
{
    if (!ProfileReady || ExitPending || !(Health > 0.f) || LifeState != KRVNames::Alive)
        return false;
    if (!HasAuthority())
        return ControlRemaining <= 0.f;
    const AKRVGameMode* GameMode = GetAuthorityGameMode();
    if (!GetController() || !GameMode || !GameMode->bDefinitionsLoaded || !GameMode->IsSliceAuthorityReady() ||
        !(Fighter.Health > 0.0))
        return false;
    // Ready again at the very moment ControlEnd is reached, matching the comparison in
    // ApplyPlayerRecord.
    return !(Fighter.ControlEnd > GetSimulationTime());
}

// ---- Record apply and write-back ----

bool IsRecordInRefuge(const FKRVPlayerRecord& Record) { return IsInsideInclusive(GetRefugeBounds(), Record.Position); }

// Carries a stored record onto the pawn in three stages: the replicated fields, then visibility
// and collision, then movement. It may run repeatedly for the same life; the comparison with the
// previous life and with the last started dodge keeps a repeat from resetting or restarting
// movement.
void AKRVCharacter::ApplyPlayerRecord(const FKRVPlayerRecord& Record)
{
    const FKRVPlayerSlice& Slice = Record.Slice;
    // Has to be read before Life is overwritten below, otherwise a new life could not be
    // recognised.
    const FGuid PreviousLife = Life;
    const bool bNewLife = Slice.Life != PreviousLife;

    Fighter = Slice.Fighter;
    Health = Record.Health;
    // Fighter keeps full precision for the rules; the single-precision copies are what clients
    // receive.
    Stamina = float(Fighter.Stamina);
    Life = Slice.Life;
    LifeState = Slice.LifeState;
    PersonalLevel = Slice.Level;
    NaturalXp = Slice.NaturalXp;
    Knowledge = Slice.Knowledge;
    GatherCooldown = float(Record.GatherCooldown);
    DodgeUntil = Slice.DodgeUntil;
    const double* Observed = Slice.ObservationSeconds.Find(FName("MAD-1"));
    // A player who has not observed this entry has no key, which counts as zero seconds.
    ObservedMadSeconds = Observed ? float(*Observed) : 0.f;
    Research = Slice.Research;
    ResearchRemaining = float(Slice.ResearchRemaining);
    DownUntil = Slice.DownUntil;
    RespawnAt = Slice.RespawnAt;
    RefugeEntryBlockedUntil = Slice.RefugeEntryBlockedUntil;
    CombatAck = Fighter.ActionSequence;
    // Takes the larger value, so applying a record with an older sequence cannot move the
    // acknowledgement back: 12 held and 10 stored leaves 12. CombatAck above simply follows the
    // record.
    SliceAck = std::max(SliceAck, Slice.IntentSequence);
    SpearDurability = float(Fighter.Durability);
    ShieldDurability = float(Fighter.ShieldDurability);
    HasSpear = Slice.Weapon.IsValid();
    HasShield = Slice.Shield.IsValid();

    const double Now = GetSimulationTime();
    const UWorld* World = GetWorld();
    // The difference that lets clients rebuild simulation time. At simulation time 1000 and world
    // time 40 it is 960.
    SimulationOffset = Now - (World ? World->GetTimeSeconds() : 0.0);
    // A body sleeps once it has had no controller for 60 seconds after leaving: with a departure
    // at 100 it sleeps from 160. A negative DisconnectedAt means there is no departure to count
    // from.
    Sleeping = !GetController() && Slice.DisconnectedAt >= 0.0 && Now >= Slice.DisconnectedAt + 60.0;

    const bool bDead = LifeState == KRVNames::Dead;
    // A dead body is neither seen nor touched; the next living record brings both back.
    SetActorHiddenInGame(bDead);
    SetActorEnableCollision(!bDead);

    UKRVPracticeMovement* Move = GetPracticeMovement();
    // Stored movement is restored only when a life begins. Doing it on each apply would overwrite
    // the motion in progress.
    if (bNewLife)
    {
        StopJumping();
        if (Move)
        {
            Move->ResetMovementState();
            Move->SetMovementMode(Slice.Falling ? MOVE_Falling : MOVE_Walking);
            // Comes last, so that neither the reset nor the mode change can overwrite the stored
            // velocity.
            Move->Velocity = Slice.Velocity;
        }
        // The first life on this pawn has no predecessor and is not moved here. Only a later one,
        // meaning a respawn, stands up and goes to the recorded position.
        if (PreviousLife.IsValid())
        {
            UnCrouch();
            if (IsRecordInRefuge(Record))
                GetCapsuleComponent()->SetCollisionResponseToChannel(ECC_Pawn, ECR_Ignore);
            // Only yaw is taken from the record, so the capsule stays upright.
            SetActorLocationAndRotation(Record.Position, FRotator(0.0, Record.Rotation.Yaw, 0.0));
        }
    }

    if (!Move)
        return;
    if (LifeState == KRVNames::Alive && Now >= Fighter.ControlEnd)
    {
        // A dodge is recognised by its end time. Applying the same record again finds that time
        // already in LastDodgeStartedUntil and leaves the running dodge alone; without a usable
        // direction none is started.
        if (DodgeUntil > Now && DodgeUntil != LastDodgeStartedUntil && !Slice.DodgeDirection.IsNearlyZero(0.0001))
        {
            // Only the unfinished share is played. If a full dodge were 300 cm in 0.5 seconds, one
            // with 0.2 seconds left would cover 120 cm, so the speed is unchanged and the end time
            // still holds.
            const double Remaining = DodgeUntil - Now;
            const double Distance = Remaining * MovementValues.DodgeDistance / MovementValues.DodgeSeconds;
            Move->StartDodge(Slice.DodgeDirection, float(Distance), float(Remaining));
            LastDodgeStartedUntil = DodgeUntil;
        }
    }
    else
    {
        // Reached when the player is not alive or is still held by a control effect: a dodge in
        // progress ends and the body stops at once.
        Move->EndDodge();
        Move->StopMovementImmediately();
    }
}

// The counterpart of ApplyPlayerRecord, for the values the pawn changes itself. Other fields,
// including position and inventory, stay as the caller supplied them.
void AKRVCharacter::WritePlayerRecord(FKRVPlayerRecord& Record) const
{
    Record.Health = float(Fighter.Health);
    // Copies the whole fighter first; the rounded health must follow, or this line would put the
    // double value back.
    Record.Slice.Fighter = Fighter;
    // The stored fighter health stays representable in single precision, as the record's.
    Record.Slice.Fighter.Health = double(Record.Health);
    Record.Slice.Crouched = bIsCrouched;
    Record.Slice.Velocity = GetVelocity();
    const UKRVPracticeMovement* Move = GetPracticeMovement();
    Record.Slice.Falling = Move && Move->IsFalling();
    // Keeps whichever sequence is further on, so an intent already handled does not become new
    // again after saving.
    Record.Slice.IntentSequence = std::max(Record.Slice.IntentSequence, SliceAck);
}

// ---- Remote calls: senders ----

void AKRVCharacter::ClientToolSwing() { NetClientCall(this, "ClientToolSwing", &AKRVCharacter::ClientToolSwing_Implementation); }
// The senders in this section only hand over the arguments together with the call's registered
// name. The work is in the _Implementation of the same name, whose parameters must keep the same
// order and number.
void AKRVCharacter::ServerRepair(FGuid Tool, float ExpectedDurability, int64 Sequence)
{
    NetServerCall(this, "ServerRepair", &AKRVCharacter::ServerRepair_Implementation, Tool, ExpectedDurability, Sequence);
}
void AKRVCharacter::ClientExitAcknowledged(bool Success, const FString& Message)
{
    NetClientCall(this, "ClientExitAcknowledged", &AKRVCharacter::ClientExitAcknowledged_Implementation, Success, Message);
}
void AKRVCharacter::ClientCheckpointResult(bool Success, const FString& Message)
{
    NetClientCall(this, "ClientCheckpointResult", &AKRVCharacter::ClientCheckpointResult_Implementation, Success, Message);
}
void AKRVCharacter::ServerPrepareExit() { NetServerCall(this, "ServerPrepareExit", &AKRVCharacter::ServerPrepareExit_Implementation); }
void AKRVCharacter::ServerCheckpoint() { NetServerCall(this, "ServerCheckpoint", &AKRVCharacter::ServerCheckpoint_Implementation); }
void AKRVCharacter::ServerUseTool() { NetServerCall(this, "ServerUseTool", &AKRVCharacter::ServerUseTool_Implementation); }
void AKRVCharacter::ServerEquip(FName ItemId) { NetServerCall(this, "ServerEquip", &AKRVCharacter::ServerEquip_Implementation, ItemId); }
void AKRVCharacter::ServerAuthenticate(const FString& Credential)
{
    NetServerCall(this, "ServerAuthenticate", &AKRVCharacter::ServerAuthenticate_Implementation, Credential);
}
void AKRVCharacter::ServerCraft(FName ItemId) { NetServerCall(this, "ServerCraft", &AKRVCharacter::ServerCraft_Implementation, ItemId); }
void AKRVCharacter::ServerGather() { NetServerCall(this, "ServerGather", &AKRVCharacter::ServerGather_Implementation); }
// Revision is the chest state the player was looking at and Sequence numbers the request; both
// travel along for the host to judge.
void AKRVCharacter::ServerStorageTransfer(FGuid Chest, int64 Revision, int64 Sequence, FGuid Item, int32 Count, bool Deposit)
{
    NetServerCall(this, "ServerStorageTransfer", &AKRVCharacter::ServerStorageTransfer_Implementation, Chest, Revision,
                  Sequence, Item, Count, Deposit);
}
void AKRVCharacter::ServerCancelBuild(FGuid Id, int64 Revision, int64 Sequence)
{
    NetServerCall(this, "ServerCancelBuild", &AKRVCharacter::ServerCancelBuild_Implementation, Id, Revision, Sequence);
}
void AKRVCharacter::ServerBuildInteract(FGuid Id, int64 Revision, int64 Sequence)
{
    NetServerCall(this, "ServerBuildInteract", &AKRVCharacter::ServerBuildInteract_Implementation, Id, Revision, Sequence);
}
void AKRVCharacter::ServerPlaceBuild(FName Kind, int32 X, int32 Y, int32 Quarter, int32 OffsetX, int32 OffsetY, int64 Sequence)
{
    NetServerCall(this, "ServerPlaceBuild", &AKRVCharacter::ServerPlaceBuild_Implementation, Kind, X, Y, Quarter, OffsetX,
                  OffsetY, Sequence);
}
// One call carries many kinds of action, told apart by Action. InLife names the life the request
// was made in, so the host can tell it from a later one.
void AKRVCharacter::ServerSliceAction(FName Action, FGuid Target, FName Definition, FGuid Item, int32 Count, int64 Revision,
                                      int64 Sequence, FGuid InLife)
{
    NetServerCall(this, "ServerSliceAction", &AKRVCharacter::ServerSliceAction_Implementation, Action, Target, Definition,
                  Item, Count, Revision, Sequence, InLife);
}
// Echo is the client's own ping time returned, which lets the client match the reply to its ping.
void AKRVCharacter::ClientSyncCombatClock(double Echo, double ServerClock)
{
    NetClientCall(this, "ClientSyncCombatClock", &AKRVCharacter::ClientSyncCombatClock_Implementation, Echo, ServerClock);
}
void AKRVCharacter::ServerSyncCombatClock(double ClientClock)
{
    NetServerCall(this, "ServerSyncCombatClock", &AKRVCharacter::ServerSyncCombatClock_Implementation, ClientClock);
}
void AKRVCharacter::ClientCombatDodgeRejected(int64 Sequence)
{
    NetClientCall(this, "ClientCombatDodgeRejected", &AKRVCharacter::ClientCombatDodgeRejected_Implementation, Sequence);
}
// The quantized type sends a direction in reduced precision and is meant for components between -1
// and 1, so the host receives a slightly rounded vector.
void AKRVCharacter::ServerCombatDodge(FVector_NetQuantizeNormal Direction, FGuid InLife, int64 Sequence)
{
    NetServerCall(this, "ServerCombatDodge", &AKRVCharacter::ServerCombatDodge_Implementation, Direction, InLife, Sequence);
}
void AKRVCharacter::ServerCombatControl(uint8 Action, FGuid InLife, int64 Sequence)
{
    NetServerCall(this, "ServerCombatControl", &AKRVCharacter::ServerCombatControl_Implementation, Action, InLife, Sequence);
}
void AKRVCharacter::ServerCombatAttack(bool Strong, FGuid InLife, int64 Sequence, double ClientTime)
{
    NetServerCall(this, "ServerCombatAttack", &AKRVCharacter::ServerCombatAttack_Implementation, Strong, InLife, Sequence,
                  ClientTime);
}
void AKRVCharacter::ClientNativeReady(const FString& InServerFingerprint, FGuid Session)
{
    NetClientCall(this, "ClientNativeReady", &AKRVCharacter::ClientNativeReady_Implementation, InServerFingerprint, Session);
}
void AKRVCharacter::ServerInspectSlice(FGuid Target, FGuid InLife)
{
    NetServerCall(this, "ServerInspectSlice", &AKRVCharacter::ServerInspectSlice_Implementation, Target, InLife);
}

// ---- Remote calls: host implementations forward to the rules unchanged ----

void AKRVCharacter::ServerRepair_Implementation(FGuid Tool, float ExpectedDurability, int64 Sequence)
{
    if (AKRVGameMode* GameMode = GetAuthorityGameMode())
        GameMode->HandleRepair(this, Tool, ExpectedDurability, Sequence);
}

// The client always gets an answer, because it waits for one before it quits. A refusal carries
// the reason in Feedback if there is one, and the general sentence otherwise.
void AKRVCharacter::ServerPrepareExit_Implementation()
{
    AKRVGameMode* GameMode = GetAuthorityGameMode();
    if (GameMode && GameMode->HandlePrepareExit(this))
        ClientExitAcknowledged(true, ExitConfirmedText);
    else
        ClientExitAcknowledged(false, Feedback.empty() ? FString(ExitRefusedText) : Feedback);
}

void AKRVCharacter::ServerCheckpoint_Implementation()
{
    AKRVGameMode* GameMode = GetAuthorityGameMode();
    // Without a game mode the result is false and the client is still told.
    const bool bResult = GameMode && GameMode->HandleCheckpoint(this, false);
    ClientCheckpointResult(bResult, Feedback);
}

void AKRVCharacter::ServerUseTool_Implementation()
{
    // The flag asks for the equipped tool; ServerGather goes to the same handler with false, for
    // bare hands.
    if (AKRVGameMode* GameMode = GetAuthorityGameMode())
        GameMode->HandleGather(this, true);
}

void AKRVCharacter::ServerEquip_Implementation(FName ItemId)
{
    if (AKRVGameMode* GameMode = GetAuthorityGameMode())
        GameMode->HandleEquip(this, ItemId);
}

void AKRVCharacter::ServerAuthenticate_Implementation(FString Credential)
{
    if (AKRVGameMode* GameMode = GetAuthorityGameMode())
        GameMode->AuthenticateProfile(this, Credential);
}

void AKRVCharacter::ServerCraft_Implementation(FName ItemId)
{
    if (AKRVGameMode* GameMode = GetAuthorityGameMode())
        GameMode->HandleCraft(this, ItemId);
}

void AKRVCharacter::ServerGather_Implementation()
{
    if (AKRVGameMode* GameMode = GetAuthorityGameMode())
        GameMode->HandleGather(this, false);
}

void AKRVCharacter::ServerStorageTransfer_Implementation(FGuid Chest, int64 Revision, int64 Sequence, FGuid Item, int32 Count,
                                                         bool Deposit)
{
    if (AKRVGameMode* GameMode = GetAuthorityGameMode())
        GameMode->HandleStorageTransfer(this, Chest, Revision, Sequence, Item, Count, Deposit);
}

void AKRVCharacter::ServerCancelBuild_Implementation(FGuid Id, int64 Revision, int64 Sequence)
{
    // Cancelling and interacting share one handler, and the last argument is the sole difference
    // between them.
    if (AKRVGameMode* GameMode = GetAuthorityGameMode())
        GameMode->HandleBuildInteract(this, Id, Revision, Sequence, true);
}

void AKRVCharacter::ServerBuildInteract_Implementation(FGuid Id, int64 Revision, int64 Sequence)
{
    if (AKRVGameMode* GameMode = GetAuthorityGameMode())
        GameMode->HandleBuildInteract(this, Id, Revision, Sequence, false);
}

void AKRVCharacter::ServerPlaceBuild_Implementation(FName Kind, int32 X, int32 Y, int32 Quarter, int32 OffsetX, int32 OffsetY,
                                                    int64 Sequence)
{
    if (AKRVGameMode* GameMode = GetAuthorityGameMode())
        GameMode->HandlePlaceBuild(this, Kind, X, Y, Quarter, OffsetX, OffsetY, Sequence);
}

void AKRVCharacter::ServerSliceAction_Implementation(FName Action, FGuid Target, FName Definition, FGuid Item, int32 Count,
                                                     int64 Revision, int64 Sequence, FGuid InLife)
{
    if (AKRVGameMode* GameMode = GetAuthorityGameMode())
        GameMode->HandleSliceAction(this, Action, Target, Definition, Item, Count, Revision, Sequence, InLife);
}

// Time is read once and used for both the check and the answer. LastClockAnswerAt lets the check
// consider when this player was last answered; a ping that is not accepted gets no reply.
void AKRVCharacter::ServerSyncCombatClock_Implementation(double ClientClock)
{
    const double Now = GetSimulationTime();
    // The client's value goes back untouched, since the client compares it with the time it sent.
    if (ProfileReady && GetController() && AcceptCombatClockPing(ClientClock, Now, LastClockAnswerAt))
        ClientSyncCombatClock(ClientClock, Now);
}

void AKRVCharacter::ServerCombatDodge_Implementation(FVector_NetQuantizeNormal Direction, FGuid InLife, int64 Sequence)
{
    if (AKRVGameMode* GameMode = GetAuthorityGameMode())
        GameMode->HandleCombatDodge(this, Direction, InLife, Sequence);
}

void AKRVCharacter::ServerCombatControl_Implementation(uint8 Action, FGuid InLife, int64 Sequence)
{
    if (AKRVGameMode* GameMode = GetAuthorityGameMode())
        GameMode->HandleCombatControl(this, Action, InLife, Sequence);
}

// ClientTime is the attack moment as the client saw it; it is forwarded as received, and the
// handler decides what to make of it.
void AKRVCharacter::ServerCombatAttack_Implementation(bool Strong, FGuid InLife, int64 Sequence, double ClientTime)
{
    if (AKRVGameMode* GameMode = GetAuthorityGameMode())
        GameMode->HandleCombatAttack(this, Strong, InLife, Sequence, ClientTime);
}

void AKRVCharacter::ServerInspectSlice_Implementation(FGuid Target, FGuid InLife)
{
    if (AKRVGameMode* GameMode = GetAuthorityGameMode())
        GameMode->InspectSliceTarget(this, Target, InLife);
}

// ---- Remote calls: owning client implementations ----

void AKRVCharacter::ClientToolSwing_Implementation() { ToolSwingRemaining = 0.3; }

// The menu is told the result before anything else happens. Only a confirmed save closes the game;
// a refusal leaves the message on screen and the session running.
void AKRVCharacter::ClientExitAcknowledged_Implementation(bool Success, FString Message)
{
    Feedback = Message;
    if (LocalMenu)
        LocalMenu->OnExitAcknowledged(Success, Message);
    if (!Success)
        return;
    UE_LOG(LogTemp, Display, "KRV_EXIT_ACK_RECEIVED");
    UKismetSystemLibrary::QuitGame(this, Cast<APlayerController>(GetController()), EQuitPreference::Quit, false);
}

void AKRVCharacter::ClientCheckpointResult_Implementation(bool Success, FString Message)
{
    Feedback = Message;
    if (LocalMenu)
        LocalMenu->OnCheckpointResult(Success, Message);
}

void AKRVCharacter::ClientSyncCombatClock_Implementation(double Echo, double ServerClock)
{
    // The reply time comes from the same wall clock that GetServerClockEstimate later adds
    // ClockOffset to; mixing in another clock would make the offset meaningless. The helper works
    // on the pawn's own clock fields, including the flag that switches the estimate on.
    AdoptCombatClockReply(ClockPingSentAt, ClockOffset, ClockBestRoundTrip, ClockLastReplyAt, ClockSynced, Echo, ServerClock,
                          ReadWallClock());
}

void AKRVCharacter::ClientCombatDodgeRejected_Implementation(int64 Sequence)
{
    // A late answer must not stop a newer dodge: if number 7 is pending and the refusal of 6
    // arrives, it is ignored.
    if (Sequence != PendingDodgeSequence)
        return;
    if (UKRVPracticeMovement* Move = GetPracticeMovement())
        Move->EndDodge();
    Feedback = DodgeRejectedText;
}

void AKRVCharacter::ClientNativeReady_Implementation(FString InServerFingerprint, FGuid Session)
{
    ServerFingerprint = InServerFingerprint;
    NativeSession = Session;
    // Cleared after the fingerprint and session are stored, so code that sees the flag down finds
    // the new pair in place.
    NativeReadyNotified = false;
}
