// Player admission and bodies: the login check, admitting a profile's pawn, parking a leaving
// player's body, rebuilding the parked bodies at start-up, and the two directions state flows
// between bodies and the world record.
#include "Authority/KRVAuthority.h"
#include "Pawn/KRVCharacter.h"
#include "Pawn/KRVNativeSession.h"
#include "Records/KRVNames.h"
#include "NetWorld.h"

IMPLEMENT_CLASS(AKRVSurvivalPlayerController)

namespace
{
const FName NameReturn("Return");

constexpr const char* NotReadyRefusal = "KRV_CLIENT_NOT_READY: La partida necesita recuperacion; no se ha creado otra vacia.";
constexpr const char* MissingRefusal = "KRV_CLIENT_NOT_READY: Inicia ambos equipos desde el mismo paquete local verificado.";
constexpr const char* MismatchRefusal = "KRV_VERSION_MISMATCH: Codigo o datos distintos entre cliente y anfitrion.";
constexpr const char* JoinOnlyText = "Conexion fallida: revisa IP, puerto y version. ESC para salir.";
constexpr const char* BlockedText = "Partida bloqueada: progreso conservado; consulta los registros.";
constexpr const char* AlreadyConnectedText = "Este perfil ya esta conectado. Usa otro perfil local.";
constexpr const char* ProfileLimitText = "Limite de perfiles del escenario de prueba alcanzado.";
constexpr const char* MissingBodyText = "No se pudo recuperar el cuerpo fisico; progreso conservado.";
constexpr const char* ObstructedText = "Posicion guardada obstruida; progreso conservado.";
constexpr const char* ResumedText = "Partida recuperada. E: recoger; Q/R: equipar; clic: usar herramienta.";

// Limits new profiles only: one that already has a record is admitted even when the table is full.
constexpr int32 MaxPlayerRecords = 64;
// Used with the half height for the start-up test of whether a saved position is free.
constexpr float BodyRadius = 34.f;

bool IsCredentialShape(const FString& Credential)
{
    if (Credential.size() != 64)
        return false;
    // Accepts hex digits in either case. The cast matters because isxdigit is undefined for
    // negative values, which a plain char can hold.
    for (char C : Credential)
        if (!std::isxdigit(static_cast<unsigned char>(C)))
            return false;
    return true;
}

// Every owned living creature of the profile (or of anyone, with an empty profile) is ordered home.
bool OrderOwnedCreaturesHome(FKRVWorldRecord& World, const FString* ProfileId)
{
    bool bChanged = false;
    for (FKRVCreatureRecord& Creature : World.Creatures)
    {
        FKRVCreatureSlice& Slice = Creature.Slice;
        const bool bOwned = ProfileId ? EqualsIgnoreCase(Slice.Owner, *ProfileId) : !Slice.Owner.empty();
        // Without a profile, creatures already on their way home are skipped, so a start-up that
        // finds nothing to do reports no change and needs no commit. With a profile they are
        // written again and count as changed.
        if (!bOwned || Slice.Status == KRVNames::Dead || (!ProfileId && Slice.Order == NameReturn))
            continue;
        Slice.Order = NameReturn;
        // The work assignment is dropped together with the old order.
        Slice.WorkNode = FName();
        bChanged = true;
    }
    return bChanged;
}

// Returns whether a flag was set, which start-up uses to decide if a commit is needed.
bool ClearGuard(FKRVCombatFighter& Fighter)
{
    const bool bHad = Fighter.GuardRequested || Fighter.Guarding;
    Fighter.GuardRequested = false;
    Fighter.Guarding = false;
    return bHad;
}

// Unadmitted pawns have no collision, yet each is admitted where it stands. While the place of a
// new pawn is chosen they count as solid, so that joins at the same moment never share a spot.
class FUnadmittedPawnsHoldTheirSpots
{
public:
    explicit FUnadmittedPawnsHoldTheirSpots(UWorld* World)
    {
        if (World)
            for (TActorIterator<AKRVCharacter> It(World); It; ++It)
                if (!It->ProfileReady && !It->GetActorEnableCollision())
                {
                    // Just the pawns switched on here are remembered, so a pawn that was solid
                    // before stays solid when the guard ends.
                    It->SetActorEnableCollision(true);
                    Held.push_back(TWeakObjectPtr<AKRVCharacter>(*It));
                }
    }
    ~FUnadmittedPawnsHoldTheirSpots()
    {
        // A pawn may have been destroyed while the guard was alive, hence the weak pointers.
        for (const TWeakObjectPtr<AKRVCharacter>& Pawn : Held)
            if (AKRVCharacter* Still = Pawn.Get())
                Still->SetActorEnableCollision(false);
    }
    // A copy would switch the collision off when it dies, while the first guard still counts on
    // it.
    FUnadmittedPawnsHoldTheirSpots(const FUnadmittedPawnsHoldTheirSpots&) = delete;
    FUnadmittedPawnsHoldTheirSpots& operator=(const FUnadmittedPawnsHoldTheirSpots&) = delete;

private:
    TArray<TWeakObjectPtr<AKRVCharacter>> Held;
};

// Admission's placement of a new pawn (its collision already on) at the saved position. A profile's
// first admission has no saved position to protect yet: when another body took its spawn spot, it
// takes the nearest free spot and InOutPosition becomes that spot.
bool PlaceNewPawn(AKRVCharacter* Pawn, FVector& InOutPosition, double Yaw, bool bFirstAdmission)
{
    // A body stands upright, so the saved pitch and roll are left out.
    const FRotator Facing(0.0, Yaw, 0.0);
    if (Pawn->TeleportTo(InOutPosition, Facing))
        return true;
    UWorld* World = Pawn->GetWorld();
    // A returning profile is refused instead of moved, because its saved position must not change
    // without the player.
    if (!bFirstAdmission || !World)
        return false;
    FVector Spot = InOutPosition;
    {
        // Pawn has its collision on already, so this guard does not hold it and will not switch it
        // off at the end of the block. The block ends before the final teleport, when the other
        // unadmitted pawns are no longer solid.
        FUnadmittedPawnsHoldTheirSpots Hold(World);
        if (!World->FindTeleportSpot(Pawn, Spot, Facing))
            return false;
    }
    if (!Pawn->TeleportTo(Spot, Facing))
        return false;
    // Written only after the teleport has succeeded, so on failure the caller's position is
    // unchanged.
    InOutPosition = Spot;
    return true;
}

void SetBodyMovement(AKRVCharacter* Body, const FKRVPlayerSlice& Slice)
{
    if (UKRVPracticeMovement* Move = Body->GetPracticeMovement())
    {
        // A parked body has no controller, and without this flag its movement would stop; one
        // saved in mid-air would hang there.
        Move->bRunPhysicsWithNoController = true;
        Move->SetMovementMode(Slice.Falling ? MOVE_Falling : MOVE_Walking);
        Move->Velocity = Slice.Velocity;
    }
}
} // namespace

// ---- The controller ----

void AKRVSurvivalPlayerController::PawnLeavingGame()
{
    auto* Body = Cast<AKRVCharacter>(GetPawn());
    UWorld* World = GetWorld();
    auto* Mode = World ? Cast<AKRVGameMode>(World->GetAuthGameMode()) : nullptr;
    // An admitted body is parked and released, and the base version, which destroys the pawn, is
    // skipped. A pawn that was never admitted takes the base path.
    if (Body && Body->ProfileReady && Mode)
    {
        Mode->PreserveBody(Body);
        UnPossess();
        return;
    }
    Super::PawnLeavingGame();
}

// ---- Login ----

void AKRVGameMode::PreLogin(const FString& Options, const FString& Address, const FUniqueNetIdRepl& UniqueId,
                            FString& ErrorMessage)
{
    Super::PreLogin(Options, Address, UniqueId, ErrorMessage);
    // Checked before the versions, so a host that is not ready gives that reason even to a client
    // that would not match.
    if (!AuthorityActive || !Store->bOpen)
    {
        ErrorMessage = NotReadyRefusal;
        return;
    }
    const FString Protocol = UGameplayStatics::ParseOption(Options, "KRVProtocol");
    const FString Build = UGameplayStatics::ParseOption(Options, "KRVBuild");
    const FString Own = GetBuildFingerprint();
    // A client that sends no protocol fails the comparison, as the option is then empty. An empty
    // fingerprint on either side refuses too, since two empty ones would otherwise count as equal.
    if (Protocol != Printf("%d", KRVNativeProtocol) || Build.empty() || Own.empty())
        ErrorMessage = MissingRefusal;
    else if (!EqualsIgnoreCase(Build, Own))
        ErrorMessage = MismatchRefusal;
}

void AKRVGameMode::PostLogin(APlayerController* NewPlayer)
{
    Super::PostLogin(NewPlayer);
    if (!NewPlayer)
        return;
    UE_LOG(LogTemp, Display, "KRV_PLAYER_CONNECTED %s", NewPlayer->GetName().c_str());
    // A player without a net connection gets no deadline. Real time is used so that a paused world
    // does not extend the wait.
    if (NewPlayer->GetNetConnection())
        AdmissionDeadlines.push_back({NewPlayer, GetWorld()->GetRealTimeSeconds() + AdmissionDeadlineSeconds});
}

void AKRVGameMode::DisconnectLateAdmissions()
{
    const double Now = GetWorld()->GetRealTimeSeconds();
    // Returning true drops the entry: the controller is gone, its pawn was admitted, or the time
    // has run out. While the deadline lies ahead the entry stays for the next call.
    std::erase_if(AdmissionDeadlines, [this, Now](const FAdmissionDeadline& Entry) {
        APlayerController* Controller = Entry.Controller.Get();
        if (!Controller)
            return true;
        // The pawn is looked up on each pass because admission may have given the controller a
        // parked body in place of the one it joined with.
        const auto* Pawn = Cast<AKRVCharacter>(Controller->GetPawn());
        if (Pawn && Pawn->ProfileReady)
            return true;
        if (Now < Entry.Deadline)
            return false;
        UNetConnection* Connection = Controller->GetNetConnection();
        if (Connection && Connection->Driver)
        {
            UE_LOG(LogTemp, Warning, "KRV_ADMISSION_TIMEOUT %s: no profile admitted within %.0f s; disconnected",
                   Controller->GetName().c_str(), AdmissionDeadlineSeconds);
            Connection->Driver->GetCore().DisconnectConnection(Connection->ConnectionId, ENetDisconnectReason::NotAdmitted);
        }
        return true;
    });
}

void AKRVGameMode::Logout(AController* Exiting)
{
    if (Exiting)
        if (auto* Body = Cast<AKRVCharacter>(Exiting->GetPawn()))
        {
            PreserveBody(Body);
            // An admitted body stays in the world: the controller lets go before the engine would destroy it.
            if (Body->ProfileReady)
                Exiting->UnPossess();
        }
    // The stale keys are gathered first, because removing entries while walking the map would
    // disturb the iteration.
    TArray<FString> Gone;
    for (const auto& Entry : JoinedBodies)
        if (!Entry.Value.IsValid())
            Gone.push_back(Entry.Key);
    for (const FString& Key : Gone)
        JoinedBodies.Remove(Key);
    Super::Logout(Exiting);
}

// ---- Where a new pawn goes ----

AActor* AKRVGameMode::ChoosePlayerStart(AController* Player)
{
    // The guard lives until the base call has returned its choice, so the start is picked while
    // the waiting pawns still count as solid.
    FUnadmittedPawnsHoldTheirSpots Hold(GetWorld());
    return Super::ChoosePlayerStart(Player);
}

APawn* AKRVGameMode::SpawnDefaultPawnFor(AController* NewPlayer, AActor* StartSpot)
{
    // The pawn created inside the base call is not among those held, so the end of the guard does
    // not touch its collision.
    FUnadmittedPawnsHoldTheirSpots Hold(GetWorld());
    return Super::SpawnDefaultPawnFor(NewPlayer, StartSpot);
}

// ---- Admission ----

void AKRVGameMode::AuthenticateProfile(AKRVCharacter* Pawn, const FString& Credential)
{
    if (!Pawn)
        return;
    if (!AuthorityActive)
    {
        Pawn->Feedback = FParse::Param(FCommandLine::Get(), "KRVJoinOnly") ? JoinOnlyText : BlockedText;
        return;
    }
    // These cases are refused without feedback; a pawn already admitted is left as it is.
    if (!Store->bOpen || Pawn->ProfileReady || !IsCredentialShape(Credential))
        return;
    // Only the digest of the credential exactly as sent is kept: the credential itself goes no further.
    const FString ProfileId = Sha256HexOfString(Credential);
    // An entry whose body no longer exists does not block the profile from joining again.
    if (const TWeakObjectPtr<AKRVCharacter>* Joined = JoinedBodies.Find(ProfileId); Joined && Joined->IsValid())
    {
        Pawn->Feedback = AlreadyConnectedText;
        return;
    }
    APlayerController* Controller = Cast<APlayerController>(Pawn->GetController());
    if (!Controller)
        return;

    // Everything up to the commit works on this copy. The live record and the body maps change
    // only after CommitWorld succeeds, so a refusal in between needs to undo no more than the
    // pawn's collision.
    FKRVWorldRecord Candidate = CopyWorldWithBodies();
    const bool bFirstAdmission = !Candidate.Players.Find(ProfileId);
    if (bFirstAdmission)
    {
        if (Candidate.Players.Num() >= MaxPlayerRecords)
        {
            Pawn->Feedback = ProfileLimitText;
            return;
        }
        FKRVPlayerRecord Fresh;
        // A new profile starts where its pawn was spawned; PlaceNewPawn may still move it if that
        // spot has been taken.
        Fresh.Position = Pawn->GetActorLocation();
        Fresh.Rotation = FRotator();
        Fresh.Health = 200.f;
        EnsureFirstLifeId(Fresh, Candidate.WorldId, ProfileId);
        Candidate.Players.Add(ProfileId, std::move(Fresh));
    }
    AKRVCharacter* Parked = nullptr;
    // The entry may be present while its body is gone, in which case Parked stays null and the
    // profile counts as having no parked body.
    if (const TWeakObjectPtr<AKRVCharacter>* Entry = PreservedBodies.Find(ProfileId))
        Parked = Entry->Get();
    FKRVPlayerRecord* CandidateRecord = Candidate.Players.Find(ProfileId);
    // Asks the stored record, not the candidate, because a first admission has just been added to
    // the candidate. Dead profiles pass, since start-up creates no body for them.
    if (!Parked && CandidateRecord->Slice.LifeState != KRVNames::Dead && Store->Record.Players.Find(ProfileId))
    {
        // The body should be parked in the world; its restore failed, so nothing is invented.
        Pawn->Feedback = MissingBodyText;
        return;
    }
    // Copied because the candidate is moved into the commit below, after which CandidateRecord
    // must not be used; the rest of the method reads R.
    FKRVPlayerRecord R = *CandidateRecord;
    if (!Parked)
    {
        // Collision has to be on for the teleport to test whether the body fits.
        Pawn->SetActorEnableCollision(true);
        if (!PlaceNewPawn(Pawn, R.Position, R.Rotation.Yaw, bFirstAdmission))
        {
            // An unadmitted pawn must not stay solid where nobody sees it.
            Pawn->SetActorEnableCollision(false);
            Pawn->Feedback = ObstructedText;
            return;
        }
        // Record and body agree on where a first admission ended up.
        CandidateRecord->Position = R.Position;
    }
    // A negative value marks the profile as connected; parking and start-up replace it with a
    // simulation time.
    CandidateRecord->Slice.DisconnectedAt = -1.0;
    if (!CommitWorld(std::move(Candidate)))
    {
        // Undoes the switch made for the placement. With a parked body the new pawn was never made
        // solid.
        if (!Parked)
            Pawn->SetActorEnableCollision(false);
        return;
    }

    AKRVCharacter* Body = Pawn;
    if (Parked)
    {
        // The profile leaves the parked map, and the controller takes the parked body before the
        // temporary pawn is destroyed, so it is never left holding a destroyed one.
        PreservedBodies.Remove(ProfileId);
        Controller->Possess(Parked);
        Pawn->Destroy();
        Body = Parked;
    }
    const bool bDead = R.Slice.LifeState == KRVNames::Dead;
    Body->ProfileId = ProfileId;
    Body->ProfileReady = true;
    Body->ExitPending = false;
    Body->Health = R.Health;
    // A dead player is joined all the same, with a body that is neither seen nor solid. This also
    // overrides the collision switched on for the placement.
    Body->SetActorHiddenInGame(bDead);
    Body->SetActorEnableCollision(!bDead);
    SetBodyMovement(Body, R.Slice);
    JoinedBodies.Add(ProfileId, TWeakObjectPtr<AKRVCharacter>(Body));
    Controller->SetControlRotation(R.Rotation);
    Controller->ClientSetRotation(R.Rotation, true);
    SyncAllBodies();
    Body->Feedback = ResumedText;
    Body->ForceNetUpdate();
    ApplyQaFixtures(Body);
    Body->ClientNativeReady(GetBuildFingerprint(), SessionId);
    UE_LOG(LogTemp, Display, "KRV_PROFILE_READY %s resumedBody=%d life=%s", Body->GetName().c_str(), Parked ? 1 : 0,
           R.Slice.Life.ToString().c_str());
}

// ---- Departure ----

void AKRVGameMode::PreserveBody(AKRVCharacter* Pawn)
{
    if (!IsValid(Pawn) || !Pawn->ProfileReady)
        return;
    // Only the body registered as joined for its profile is parked. Since the entry is removed
    // below, a second call for the same departure does nothing.
    const TWeakObjectPtr<AKRVCharacter>* Registered = JoinedBodies.Find(Pawn->ProfileId);
    if (!Registered || Registered->Get() != Pawn)
        return;
    const FString ProfileId = Pawn->ProfileId;
    if (AuthorityActive && Store->bOpen)
    {
        FKRVWorldRecord Candidate = CopyWorldWithBodies();
        if (FKRVPlayerRecord* Record = Candidate.Players.Find(ProfileId))
        {
            // Only the horizontal speed is cleared, so a fall goes on: (300, 0, -500) is saved as
            // (0, 0, -500). The live body is treated the same way further down.
            Record->Slice.Velocity.X = 0.0;
            Record->Slice.Velocity.Y = 0.0;
            ClearGuard(Record->Slice.Fighter);
            // Simulation time, which is never negative here, marks the profile as offline until
            // its next admission sets -1 again.
            Record->Slice.DisconnectedAt = Candidate.SimulationSeconds;
        }
        OrderOwnedCreaturesHome(Candidate, &ProfileId);
        // A failed commit freezes the world; the body is parked all the same.
        CommitWorld(std::move(Candidate));
    }
    // The profile moves from one map to the other. ProfileReady stays true, which tells Logout to
    // release the body instead of letting it be destroyed.
    JoinedBodies.Remove(ProfileId);
    PreservedBodies.Add(ProfileId, TWeakObjectPtr<AKRVCharacter>(Pawn));
    Pawn->ExitPending = false;
    // Nobody is left to look into the chest, so the body's view of it is emptied.
    Pawn->OpenChest = FGuid();
    Pawn->ChestContents.clear();
    if (UKRVPracticeMovement* Move = Pawn->GetPracticeMovement())
    {
        // StopMovementImmediately clears the whole velocity, so the fall speed is saved before it
        // and put back after it.
        const double FallSpeed = Move->Velocity.Z;
        Move->StopMovementImmediately();
        Move->Velocity.Z = FallSpeed;
        Move->bRunPhysicsWithNoController = true;
    }
    Pawn->ForceNetUpdate();
    UE_LOG(LogTemp, Display, "KRV_BODY_PRESERVED actor=%s", Pawn->GetName().c_str());
}

// ---- Start-up ----

void AKRVGameMode::RestorePhysicalBodies()
{
    UWorld* World = GetWorld();
    if (!World)
        return;
    // Pawns still waiting for admission are made non-solid, as they would otherwise block the
    // overlap tests below.
    for (TActorIterator<AKRVCharacter> It(World); It; ++It)
        if (!It->ProfileReady)
            It->SetActorEnableCollision(false);

    FKRVWorldRecord Candidate = Store->Record;
    bool bChanged = false;
    for (auto& Entry : Candidate.Players)
    {
        FKRVPlayerSlice& Slice = Entry.Value.Slice;
        // A negative value here means the record was last saved while the player was connected, so
        // the departure was never recorded. It is dated to the saved simulation time.
        if (Slice.DisconnectedAt < 0.0)
        {
            Slice.DisconnectedAt = Candidate.SimulationSeconds;
            bChanged = true;
        }
        // The |= runs ClearGuard for every player; a short-circuiting || would skip it once
        // something had changed.
        bChanged |= ClearGuard(Slice.Fighter);
    }
    bChanged |= OrderOwnedCreaturesHome(Candidate, nullptr);
    // A failed commit freezes the store and the world does not become ready.
    if (bChanged && !Store->Commit(std::move(Candidate)))
        return;

    // Read from the store again, so the bodies are built from the committed state and not from the
    // candidate, which may have been moved away.
    for (const auto& Entry : Store->Record.Players)
    {
        const FKRVPlayerRecord& Record = Entry.Value;
        if (Record.Slice.LifeState == KRVNames::Dead)
            continue;
        // The test uses the height the body will have, 44 crouched or 88 standing, so a player
        // saved under a low ceiling is not reported as blocked.
        const float HalfHeight = Record.Slice.Crouched ? 44.f : 88.f;
        if (World->OverlapBlockingTestByChannel(Record.Position, FQuat::Identity, ECC_Pawn,
                                                FCollisionShape::MakeCapsule(BodyRadius, HalfHeight)))
        {
            UE_LOG(LogTemp, Error, "KRV_BODY_RESTORE_BLOCKED position_obstructed");
            // The profile keeps its record but has no parked body, so a later admission is
            // answered with MissingBodyText.
            continue;
        }
        const FTransform Place(FRotator(0.0, Record.Rotation.Yaw, 0.0), Record.Position);
        // Spawned deferred so that the capsule height and the crouch state are in place before
        // construction and BeginPlay. AlwaysSpawn fits because the position was tested just above.
        auto* Body = World->SpawnActorDeferred<AKRVCharacter>(AKRVCharacter::StaticClass(), Place, nullptr, nullptr,
                                                               ESpawnActorCollisionHandlingMethod::AlwaysSpawn);
        if (!Body)
        {
            UE_LOG(LogTemp, Error, "KRV_BODY_RESTORE_BLOCKED spawn_failed");
            continue;
        }
        Body->GetCapsuleComponent()->SetCapsuleHalfHeight(HalfHeight);
        Body->bIsCrouched = Record.Slice.Crouched;
        // The wish to crouch must match the crouched state, or the movement would stand the body
        // up on its next update.
        if (UKRVPracticeMovement* Move = Body->GetPracticeMovement())
            Move->bWantsToCrouch = Record.Slice.Crouched;
        Body->FinishSpawning(Place);
        Body->ProfileId = Entry.Key;
        Body->ProfileReady = true;
        Body->Health = Record.Health;
        Body->SetActorHiddenInGame(false);
        Body->SetActorEnableCollision(true);
        // In these places the capsule ignores the pawn channel, so a body left there does not
        // stand in the way of other pawns.
        if (IsRecordInRefuge(Record) || IsInRefugeReservedArea(Record.Position))
            Body->GetCapsuleComponent()->SetCollisionResponseToChannel(ECC_Pawn, ECR_Ignore);
        SetBodyMovement(Body, Record.Slice);
        // The body waits here under its profile until AuthenticateProfile hands it to a controller
        // or the world ends.
        PreservedBodies.Add(Entry.Key, TWeakObjectPtr<AKRVCharacter>(Body));
    }
    SyncAllBodies();
}

