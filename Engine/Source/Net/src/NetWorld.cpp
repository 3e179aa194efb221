/*
 * Connects a world's actors to the replication core. An actor class gets one property layout and
 * one call table, built on first use and cached, and a registered actor gets a net id held in two
 * maps, actor to id and id to actor, that have to change together. On the host, spawned actors are
 * registered with the core and joining players go through the game mode; on a client, the core's
 * hooks create, update and destroy the actors. A reference to an actor that has not arrived waits
 * in a list until it does. A frame dispatches packets, ticks the world, then flushes. The last
 * functions read the port and start listening.
 */
#include "NetWorld.h"

#include <boost/describe.hpp>

#include "Assets.h"
#include "CommandLine.h"
#include "GameFramework.h"
#include "Logging.h"

IMPLEMENT_CLASS(UNetConnection)

namespace
{
// The place a spawn carries (initial only).
struct FNetSpawnPlace
{
    FVector Location;
    FRotator Rotation;
    // Starts at one, not zero, so a default-made place does not scale its actor down to nothing.
    FVector Scale = FVector(1, 1, 1);
};
// The codec works from the described members, so a field added to the struct but not to this list
// would not travel.
BOOST_DESCRIBE_STRUCT(FNetSpawnPlace, (), (Location, Rotation, Scale))

// What a client needs to draw and collide with a replicated static mesh component of a static
// mesh actor (fixed level pieces spawned by the host).
struct FNetStaticMeshLook
{
    // When false, the other fields stay empty and ApplyMeshLook ignores the whole record.
    bool bReplicated = false;
    FString Mesh;
    FString Material;
    FName Profile;
    bool operator==(const FNetStaticMeshLook&) const = default;
};
BOOST_DESCRIBE_STRUCT(FNetStaticMeshLook, (), (bReplicated, Mesh, Material, Profile))

FNetStaticMeshLook CaptureMeshLook(const AActor* A)
{
    FNetStaticMeshLook Look;
    // The cast holds because AddBuiltIns registers this getter only for classes derived from
    // AStaticMeshActor.
    const UStaticMeshComponent* C = static_cast<const AStaticMeshActor*>(A)->GetStaticMeshComponent();
    if (!C || !C->GetIsReplicated())
        return Look;
    Look.bReplicated = true;
    // Assets travel as path names, and an empty string stands for no asset.
    Look.Mesh = C->GetStaticMesh() ? C->GetStaticMesh()->GetPathName() : FString();
    // Only material slot 0 is carried.
    const UMaterialInterface* M = C->GetMaterial(0);
    Look.Material = M ? M->GetPathName() : FString();
    Look.Profile = C->GetCollisionProfileName();
    return Look;
}

// Names from the host are looked up, never trusted: an unknown asset stays unset and an unknown
// collision profile leaves the component's own.
void ApplyMeshLook(AActor* A, const FNetStaticMeshLook& Look)
{
    UStaticMeshComponent* C = static_cast<AStaticMeshActor*>(A)->GetStaticMeshComponent();
    if (!C || !Look.bReplicated)
        return;
    // Once this is set, CaptureMeshLook on the client reports the component's real look instead of
    // an empty record, which the property's comparison relies on.
    C->SetIsReplicated(true);
    // An empty path keeps the mesh the component already has; it does not clear it. The material
    // below follows the same rule.
    if (!Look.Mesh.empty())
        C->SetStaticMesh(LoadObject<UStaticMesh>(nullptr, Look.Mesh));
    if (!Look.Material.empty())
        C->SetMaterial(0, LoadObject<UMaterialInterface>(nullptr, Look.Material));
    if (UPrimitiveComponent::IsKnownCollisionProfile(Look.Profile))
        C->SetCollisionProfileName(Look.Profile);
}

// The core stores objects as void* made from an AActor*, so the way back has to go through AActor*
// first. Casting the void* straight to a derived class could give a wrong address.
AActor* ActorOf(void* Object) { return static_cast<AActor*>(Object); }
const AActor* ActorOf(const void* Object) { return static_cast<const AActor*>(Object); }

// A member read and written through accessors (the built-ins live behind the actor's API).
template <class T, class G, class S>
FRepProperty AccessorProperty(const char* Name, ERepCondition Condition, G Get, S Set)
{
    FRepProperty P;
    P.Name = Name;
    P.Condition = Condition;
    // The cast to T fixes the encoding to T, whatever type the getter returns, so that it matches
    // what Read decodes.
    P.Write = [Get](const void* Object, FNetWriter& W) { NetWrite(W, static_cast<T>(Get(ActorOf(Object)))); };
    P.Read = [Get, Set](FNetReader& R, void* Object, bool& OutChanged) {
        // The value is decoded completely before the actor is touched, so a failed read changes
        // nothing.
        T Value{};
        OutChanged = false;
        if (!NetRead(R, Value))
            return false;
        // With a null Object the bytes are still consumed, which keeps the reader in step for
        // whatever follows. An equal value skips the setter, so its side effects and OutChanged
        // come only with a real difference.
        if (Object && !NetIdentical(static_cast<T>(Get(ActorOf(Object))), Value))
        {
            Set(ActorOf(Object), Value);
            OutChanged = true;
        }
        return true;
    };
    return P;
}

// An actor reference as a net id; on a client one that is not here yet is set when it arrives.
FRepProperty ReferenceProperty(const char* Name, std::function<AActor*(const AActor*)> Get,
                               std::function<void(AActor*, AActor*)> Set)
{
    FRepProperty P;
    P.Name = Name;
    P.Write = [Get](const void* Object, FNetWriter& W) {
        const AActor* A = ActorOf(Object);
        const UNetDriver* Driver = UNetDriver::Of(A);
        // Id 0 means no actor. It also goes out when the target has no net id or the world has no
        // driver of this kind.
        W.WriteVarUint(Driver ? Driver->GetNetId(Get(A)) : 0);
    };
    P.Read = [Get, Set, Member = FString(Name)](FNetReader& R, void* Object, bool& OutChanged) {
        uint32 NetId = 0;
        OutChanged = false;
        if (!R.ReadVarUint(NetId))
            return false;
        // The id has been consumed by this point, so the reader stays in step even without an
        // object.
        if (!Object)
            return true;
        AActor* A = ActorOf(Object);
        UNetDriver* Driver = UNetDriver::Of(A);
        if (!Driver)
            return true;
        // The newest value wins: whatever this read brings, an older reference still waiting for
        // its actor must not land on top of it later.
        if (Driver->GetNetId(Get(A)) == NetId)
        {
            // Example: the member holds actor 5, a read brings 9, which has not arrived, and the
            // next read brings 5 again. The value looks unchanged, but without this drop actor 9
            // would replace 5 on arrival.
            Driver->DropPendingReference(A, Member);
            return true;
        }
        OutChanged = true;
        AActor* Target = NetId ? Driver->GetActor(NetId) : nullptr;
        // While the target is missing the member keeps its old value; ResolvePendingReferences
        // runs the setter later. OutChanged is already true, although nothing has been set yet.
        if (NetId && !Target)
            Driver->SetPendingReference(A, Member, NetId, Set);
        else
        {
            // Reached with a target that is here, or with id 0, in which case Target is null and
            // the setter clears the member.
            Driver->DropPendingReference(A, Member);
            Set(A, Target);
        }
        return true;
    };
    return P;
}

// Adds the properties that the engine's own actor classes replicate. The layout is shared by all
// actors of the class, so Actor serves only for class tests here; reading its state at this point
// would fix one instance's values for the others. The accessors receive the actual actor later.
void AddBuiltIns(FNetClassInfo& Info, const AActor* Actor)
{
    FRepLayout& L = Info.Layout;
    L.AddProperty(AccessorProperty<bool>("bHidden", ERepCondition::None, [](const AActor* A) { return A->IsHidden(); },
                                         [](AActor* A, bool bValue) { A->SetActorHiddenInGame(bValue); }));
    L.AddProperty(AccessorProperty<bool>(
        "bActorEnableCollision", ERepCondition::None, [](const AActor* A) { return A->GetActorEnableCollision(); },
        [](AActor* A, bool bValue) { A->SetActorEnableCollision(bValue); }));
    L.AddProperty(ReferenceProperty("Owner", [](const AActor* A) { return A->GetOwner(); },
                                    [](AActor* A, AActor* Target) { A->SetOwner(Target); }));
    // Gives the starting place even to actors that do not replicate movement. Later movement
    // travels in ReplicatedMovement.
    L.AddProperty(AccessorProperty<FNetSpawnPlace>(
        "SpawnPlace", ERepCondition::InitialOnly,
        [](const AActor* A) { return FNetSpawnPlace{A->GetActorLocation(), A->GetActorRotation(), A->GetActorScale3D()}; },
        [](AActor* A, const FNetSpawnPlace& P) {
            A->SetActorLocationAndRotation(P.Location, P.Rotation);
            A->SetActorScale3D(P.Scale);
        }));
    L.AddProperty(AccessorProperty<FNetReplicatedMovement>(
        "ReplicatedMovement", ERepCondition::None,
        [](const AActor* A) {
            FNetReplicatedMovement M;
            // Without movement replication the record goes out with bActive not set, and the
            // setter below then leaves the receiving actor where it is.
            if (!A->IsReplicatingMovement())
                return M;
            M.bActive = true;
            const FNetMovementReplication& Hooks = FNetMovementReplication::Hooks();
            // A Capture hook that returns true has filled M itself. If it returns false, the plain
            // location, rotation and velocity are written over whatever it left there.
            if (Hooks.Capture && Hooks.Capture(A, M))
                return M;
            const UMovementComponent* Move = A->FindComponentByClass<UMovementComponent>();
            M.Location = A->GetActorLocation();
            M.Rotation = A->GetActorRotation();
            // An actor without a movement component reports zero velocity.
            M.Velocity = Move ? Move->Velocity : FVector::ZeroVector;
            return M;
        },
        [](AActor* A, const FNetReplicatedMovement& M) {
            if (!M.bActive)
                return;
            const FNetMovementReplication& Hooks = FNetMovementReplication::Hooks();
            // Same contract as Capture: true means the hook has dealt with the movement, false
            // falls back to placing the actor directly.
            if (Hooks.Apply && Hooks.Apply(A, M))
                return;
            A->SetActorLocationAndRotation(M.Location, M.Rotation);
            if (UMovementComponent* Move = A->FindComponentByClass<UMovementComponent>())
                Move->Velocity = M.Velocity;
        }));
    if (Actor->IsA<AStaticMeshActor>())
    {
        L.AddProperty(AccessorProperty<FNetStaticMeshLook>("StaticMeshComponent", ERepCondition::InitialOnly, &CaptureMeshLook,
                                                           &ApplyMeshLook));
        L.AddProperty(AccessorProperty<TArray<FName>>(
            "Tags", ERepCondition::InitialOnly, [](const AActor* A) { return A->Tags; },
            [](AActor* A, const TArray<FName>& Tags) { A->Tags = Tags; }));
    }
    if (Actor->IsA<APlayerState>())
    {
        L.AddProperty(AccessorProperty<int32>(
            "PlayerId", ERepCondition::None, [](const AActor* A) { return static_cast<const APlayerState*>(A)->GetPlayerId(); },
            [](AActor* A, int32 Id) { static_cast<APlayerState*>(A)->SetPlayerId(Id); }));
        L.AddProperty(AccessorProperty<FString>(
            "PlayerName", ERepCondition::None,
            [](const AActor* A) { return static_cast<const APlayerState*>(A)->GetPlayerName(); },
            [](AActor* A, const FString& Name) { static_cast<APlayerState*>(A)->SetPlayerName(Name); }));
    }
    // The Cast in the setter turns a target of another class into null, so such a reference clears
    // the player state.
    if (Actor->IsA<APawn>())
        L.AddProperty(ReferenceProperty(
            "PlayerState", [](const AActor* A) -> AActor* { return static_cast<const APawn*>(A)->GetPlayerState(); },
            [](AActor* A, AActor* Target) { static_cast<APawn*>(A)->SetPlayerState(Cast<APlayerState>(Target)); }));
    if (Actor->IsA<AController>())
    {
        L.AddProperty(ReferenceProperty(
            "PlayerState", [](const AActor* A) -> AActor* { return static_cast<const AController*>(A)->PlayerState; },
            [](AActor* A, AActor* Target) { static_cast<AController*>(A)->PlayerState = Cast<APlayerState>(Target); }));
        // The owning client learns its pawn: it possesses it locally, which binds its input.
        L.AddProperty(ReferenceProperty(
            "Pawn", [](const AActor* A) -> AActor* { return static_cast<const AController*>(A)->GetPawn(); },
            [](AActor* A, AActor* Target) {
                AController* C = static_cast<AController*>(A);
                APawn* P = Cast<APawn>(Target);
                // Also covers null to null. Without this test, setting the same pawn again would
                // release it and possess it anew.
                if (C->GetPawn() == P)
                    return;
                if (APawn* Old = C->GetPawn())
                {
                    // The controller lets go before the pawn is told. The test below skips
                    // UnPossessed when the old pawn already belongs to another controller, which
                    // would otherwise lose it.
                    C->SetPawn(nullptr);
                    if (Old->GetController() == C)
                        Old->UnPossessed();
                }
                // A null target stops here and leaves the controller without a pawn.
                if (P)
                {
                    // The controller already points at the pawn when PossessedBy runs, so code
                    // called from there finds both sides linked.
                    C->SetPawn(P);
                    P->PossessedBy(C);
                }
            }));
    }
}
// The owning client's control rotation, after the class's own calls (moves carry it once a
// movement component does). Outside input: a non-finite rotation is dropped, the last valid kept.
constexpr const char* ViewUpdateName = "ServerUpdateView";
// Limits the updates to about 30 a second: after a send at Clock 10.0, the next can go at about
// 10.033.
constexpr double ViewUpdateInterval = 1.0 / 30.0;

FRpcFunction ViewUpdateCall()
{
    FRpcFunction F;
    F.Name = ViewUpdateName;
    F.Direction = ERpcDirection::Server;
    F.Dispatch = [](FNetReader& R, void* Object) {
        FRotator View;
        // The rotation has to fill the payload exactly; missing or left-over bytes return false
        // before the controller is touched.
        if (!NetRead(R, View) || R.IsError() || !R.AtEnd())
            return false;
        // A non-finite rotation is still a well-formed call, so it is skipped and the call returns
        // true. The downcast holds because GetClassInfo adds this call only to player controller
        // classes.
        if (!View.ContainsNaN())
            static_cast<APlayerController*>(ActorOf(Object))->SetControlRotation(View.GetNormalized());
        return true;
    };
    return F;
}

// The host's word on the owning client's control rotation (admission, respawn). Outside input:
// a non-finite rotation is dropped.
constexpr const char* ClientRotationName = "ClientSetRotation";

FRpcFunction ClientRotationCall()
{
    FRpcFunction F;
    F.Name = ClientRotationName;
    F.Direction = ERpcDirection::Client;
    F.Dispatch = [](FNetReader& R, void* Object) {
        FRotator Rotation;
        bool bResetCamera = false;
        // Reads the arguments in the order in which SendClientRotation encodes them. Both have to
        // be present with nothing after them.
        if (!NetRead(R, Rotation) || !NetRead(R, bResetCamera) || R.IsError() || !R.AtEnd())
            return false;
        if (!Rotation.ContainsNaN())
            static_cast<APlayerController*>(ActorOf(Object))->ClientSetRotation(Rotation.GetNormalized(), bResetCamera);
        return true;
    };
    return F;
}

// The host's HUD class for the owning client's controller, by name. Outside input: the name is
// bounded like every name, and only a registered, concrete HUD class is spawned; any other name
// gives the engine's own HUD.
constexpr const char* ClientHUDName = "ClientSetHUD";

FRpcFunction ClientHUDCall()
{
    FRpcFunction F;
    F.Name = ClientHUDName;
    F.Direction = ERpcDirection::Client;
    F.Dispatch = [](FNetReader& R, void* Object) {
        FName ClassName;
        if (!NetRead(R, ClassName) || R.IsError() || !R.AtEnd())
            return false;
        auto* Controller = static_cast<APlayerController*>(ActorOf(Object));
        // None is kept apart from unknown names: it passes null to ClientSetHUD, while a name that
        // is unregistered, abstract or not a HUD becomes AHUD below.
        UClass* Class = ClassName.IsNone() ? nullptr : FindClassByName(ClassName.ToString());
        if (!ClassName.IsNone() && !(Class && Class->IsChildOf(AHUD::StaticClass()) && !Class->IsAbstract()))
            Class = AHUD::StaticClass();
        Controller->ClientSetHUD(Class);
        return true;
    };
    return F;
}
} // namespace

// One shared instance, made on first use. The movement property looks it up at each capture and
// apply, so hooks set after a layout was cached still take effect.
FNetMovementReplication& FNetMovementReplication::Hooks()
{
    static FNetMovementReplication Instance;
    return Instance;
}

// Translates the engine's condition into the core's. A condition without a case of its own
// replicates without restriction, the same as COND_None.
ERepCondition NetRepCondition(ELifetimeCondition Condition)
{
    switch (Condition)
    {
    case COND_InitialOnly:
        return ERepCondition::InitialOnly;
    case COND_OwnerOnly:
        return ERepCondition::OwnerOnly;
    case COND_SkipOwner:
        return ERepCondition::SkipOwner;
    case COND_None:
        break;
    }
    return ERepCondition::None;
}

// Walks up the owner chain and returns the first player controller it meets, directly or through a
// pawn. For an item owned by a pawn, the first step finds nothing and the second takes the pawn's
// controller. Null means the chain ended without one.
APlayerController* NetOwningPlayerController(const AActor* Actor)
{
    for (const AActor* A = Actor; A; A = A->GetOwner())
    {
        if (const APlayerController* PC = Cast<APlayerController>(A))
            return const_cast<APlayerController*>(PC);
        // A pawn whose controller is missing or is not a player controller does not end the
        // search; the walk goes on to the pawn's own owner.
        if (const APawn* P = Cast<APawn>(A))
            if (APlayerController* PC = Cast<APlayerController>(P->GetController()))
                return PC;
    }
    return nullptr;
}

// ---- Driver ----

UNetDriver::UNetDriver(std::unique_ptr<INetTransport> Transport) : Core(std::move(Transport))
{
    // Both sets go in at construction, because whether this driver will listen is decided only
    // later. The hooks capture this, so the driver has to stay at one address.
    InstallHostHooks();
    InstallClientHooks();
}

UNetDriver::~UNetDriver()
{
    // Logout removes a connection from Players before marking it, so the ones left here have not
    // been marked by it.
    for (auto& [Id, Connection] : Players)
        Connection->MarkAsGarbage();
}

// Returns null for a null context, for an object without a world, and for a world whose driver is
// missing or of another kind.
UNetDriver* UNetDriver::Of(const UObject* WorldContext)
{
    UWorld* World = WorldContext ? WorldContext->GetWorld() : nullptr;
    return World ? dynamic_cast<UNetDriver*>(World->GetNetDriver()) : nullptr;
}

UNetDriver* UNetDriver::Listen(UWorld* World, std::unique_ptr<INetTransport> Transport, uint16 Port, FString& OutError)
{
    auto Driver = std::make_unique<UNetDriver>(std::move(Transport));
    // Set before listening, because the host hooks reach the game mode and the world time through
    // it.
    Driver->World = World;
    // A failure leaves the world as it was: its net mode and driver change only once the port is
    // open.
    if (!Driver->Core.Listen(Port, OutError))
        return nullptr;
    World->SetNetMode(NM_ListenServer);
    // Ownership moves to the world in the next step, so the raw pointer is taken first. It is
    // valid for as long as the world keeps the driver.
    UNetDriver* Raw = Driver.get();
    World->SetNetDriver(std::move(Driver));
    // Actors already in the world (the map's, the game state) replicate as well.
    for (AActor* A : TArray<AActor*>(World->GetActorList()))
        if (A && A->IsActorInitialized() && !A->IsActorBeingDestroyed())
            Raw->NotifyActorSpawned(A);
    return Raw;
}

// Builds the layout and call table on the first request for a class, using the given actor as a
// sample. What GetLifetimeReplicatedProps and GetRemoteCalls return must therefore depend on the
// class and not on the instance. Calls travel as slot numbers, so host and client have to build
// the same table.
const FNetClassInfo* UNetDriver::GetClassInfo(const AActor* Actor)
{
    // The lookup inserts an empty slot for a new class, and the empty slot is the sign to build.
    std::unique_ptr<FNetClassInfo>& Slot = Classes[Actor->GetClass()];
    if (!Slot)
    {
        auto Info = std::make_unique<FNetClassInfo>();
        Info->ClassName = Actor->GetClass()->GetFName();
        AddBuiltIns(*Info, Actor);
        TArray<FLifetimeProperty> Props;
        Actor->GetLifetimeReplicatedProps(Props);
        for (FLifetimeProperty& P : Props)
            Info->Layout.AddProperty(std::move(P.Property));
        TArray<FRpcFunction> Calls;
        Actor->GetRemoteCalls(Calls);
        for (FRpcFunction& F : Calls)
            Info->Calls.AddFunction(std::move(F));
        if (Actor->IsA<APlayerController>())
        {
            Info->Calls.AddFunction(ViewUpdateCall());
            Info->Calls.AddFunction(ClientRotationCall());
            Info->Calls.AddFunction(ClientHUDCall());
        }
        // Stored only when complete. The info lives on the heap, so pointers handed to the core
        // stay valid when the map grows.
        Slot = std::move(Info);
    }
    return Slot.get();
}

// Returns 0 for null and for an unregistered actor. Callers use it as a truth value, so 0 cannot
// be a real id.
uint32 UNetDriver::GetNetId(const AActor* Actor) const
{
    auto It = Actor ? NetIds.find(Actor) : NetIds.end();
    return It == NetIds.end() ? 0 : It->second;
}

AActor* UNetDriver::GetActor(uint32 NetId) const
{
    auto It = Actors.find(NetId);
    // The map holds weak pointers, so a known id can still give null once its actor is gone.
    return It == Actors.end() ? nullptr : It->second.Get();
}

FNetConnectionId UNetDriver::GetOwningConnection(const AActor* Actor) const
{
    const UNetConnection* C = Actor ? Actor->GetNetConnection() : nullptr;
    // A connection that belongs to another driver counts as none, because its id would mean
    // nothing to this core.
    return C && C->Driver == this ? C->ConnectionId : 0;
}

uint32 UNetDriver::GetPingMs(const APlayerController* PC) const
{
    const UNetConnection* C = PC ? PC->NetConnection : nullptr;
    return C && C->Driver == this ? Core.GetPingMs(C->ConnectionId) : 0;
}

void UNetDriver::InstallHostHooks()
{
    FNetDriver::FHostHooks& H = Core.Host;
    H.PreLogin = [this](const FString& Options, const FString& Address, const FString& UniqueId, FString& Error) {
        AGameModeBase* Mode = World ? World->GetAuthGameMode() : nullptr;
        if (!Mode)
        {
            // The hook returns nothing, so Error is its only way to report a refusal.
            Error = "The host is not running a game.";
            return;
        }
        Mode->PreLogin(Options, Address, FUniqueNetIdRepl{UniqueId}, Error);
    };
    H.Login = [this](FNetConnection& C, const FString& Options, FNetWelcome& Welcome, FString& Error) {
        AGameModeBase* Mode = World ? World->GetAuthGameMode() : nullptr;
        if (!Mode)
            return false;
        UNetConnection* Connection = NewObject<UNetConnection>();
        // The connection is filled in before Login receives it, since GetOwningConnection depends
        // on its driver and id.
        Connection->ConnectionId = C.Id;
        Connection->Driver = this;
        Connection->RemoteAddress = C.Address;
        APlayerController* PC = Mode->Login(Connection, ROLE_AutonomousProxy, FString(), Options, FUniqueNetIdRepl{C.UniqueId}, Error);
        if (!PC)
        {
            // The connection has not entered Players yet, so Logout would not find it and it has
            // to be marked here.
            Connection->MarkAsGarbage();
            return false;
        }
        PC->NetConnection = Connection;
        Players[C.Id] = Connection;
        Welcome.Map = FName(World->GetMapName());
        Welcome.PlayerId = PC->PlayerState ? PC->PlayerState->GetPlayerId() : 0;
        Welcome.ControllerNetId = GetNetId(PC);
        // The controller may have been registered during Login, before its NetConnection was set
        // just above, and so without an owner. Setting it here avoids waiting for UpdateOwners in
        // the next flush.
        Core.SetObjectOwner(Welcome.ControllerNetId, C.Id);
        return true;
    };
    H.PostLogin = [this](FNetConnection& C) {
        auto It = Players.find(C.Id);
        AGameModeBase* Mode = World ? World->GetAuthGameMode() : nullptr;
        APlayerController* PC = It == Players.end() ? nullptr : It->second->PlayerController;
        // The player may have left, or lost its controller, since Login.
        if (!Mode || !PC)
            return;
        Mode->PostLogin(PC);
        Mode->HandleStartingNewPlayer(PC);
    };
    H.Logout = [this](FNetConnection& C) {
        auto It = Players.find(C.Id);
        if (It == Players.end())
            return;
        UNetConnection* Connection = It->second;
        // Removed before the cleanup, so code that calls back into the driver no longer finds this
        // player.
        Players.erase(It);
        if (APlayerController* PC = Connection->PlayerController; PC && !PC->IsActorBeingDestroyed())
            PC->OnNetCleanup(Connection);
        Connection->MarkAsGarbage();
    };
    H.GetWorldTime = [this] { return World ? World->GetTimeSeconds() : 0.0; };
    H.OnUnreliable = [this](FNetConnection& From, uint32 NetId, void*, const uint8* Data, size_t Size) {
        DeliverUnreliable(From.Id, NetId, Data, Size);
    };
}

void UNetDriver::InstallClientHooks()
{
    FNetDriver::FClientHooks& H = Core.Client;
    H.OnWelcome = [this](const FNetWelcome& Welcome) {
        if (OnWelcome)
            OnWelcome(Welcome);
    };
    H.CreateObject = [this](const FName& ClassName, uint32 NetId, const FNetClassInfo*& OutClass) -> void* {
        // Looked up among the registered classes only; an unknown name adds nothing anywhere.
        UClass* Class = World ? FindClassByName(ClassName.GetPlainText()) : nullptr;
        // Null tells the core that nothing was created. The class must be a concrete actor class
        // before it is spawned.
        if (!Class || !Class->IsChildOf(AActor::StaticClass()) || Class->IsAbstract())
            return nullptr;
        FActorSpawnParameters Params;
        // Construction waits so that the initial properties can be applied first; the BeginPlay
        // hook finishes the spawn.
        Params.bDeferConstruction = true;
        // The actor starts at the default transform and gets its real place afterwards, so
        // something standing at the origin must not prevent the spawn.
        Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
        AActor* A = World->SpawnActor(Class, FTransform(), Params);
        if (!A)
            return nullptr;
        // The host keeps authority. OnOwnership raises the local role later if this client
        // controls the actor.
        A->SetRole(ROLE_SimulatedProxy);
        A->SetRemoteRole(ROLE_Authority);
        // The client world learns its game state from the host.
        if (AGameStateBase* GameState = Cast<AGameStateBase>(A))
            World->SetGameState(GameState);
        OutClass = GetClassInfo(A);
        // Registered before the hook returns, so properties read next can already turn this actor
        // into its id and back.
        NetIds[A] = NetId;
        Actors[NetId] = A;
        return static_cast<void*>(A);
    };
    H.BeginPlay = [this](uint32, void* Object) {
        AActor* A = ActorOf(Object);
        // By now the transform holds the place set by the initial properties, so the spawn
        // finishes there and not at the origin.
        A->FinishSpawning(A->GetActorTransform(), true);
        ResolvePendingReferences();
    };
    H.DestroyObject = [this](uint32 NetId, void* Object) {
        AActor* A = ActorOf(Object);
        DropPendingReferencesOf(A);
        // The entries go before Destroy. If that leads back to NotifyActorDestroyed, it finds no
        // id and returns, and does not ask the core to forget an object it is already removing.
        NetIds.erase(A);
        Actors.erase(NetId);
        UnreliableReceivers.erase(NetId);
        if (!A->IsActorBeingDestroyed())
            A->Destroy(true);
    };
    H.OnOwnership = [this](uint32, void* Object, bool bOwned) {
        AActor* A = ActorOf(Object);
        // Owning an actor is not enough for the autonomous role: an owned item that is neither a
        // pawn nor a controller stays a simulated proxy.
        const bool bControlled = A->IsA<APawn>() || A->IsA<AController>();
        A->SetRole(bOwned && bControlled ? ROLE_AutonomousProxy : ROLE_SimulatedProxy);
        APlayerController* PC = Cast<APlayerController>(A);
        UGameInstance* GI = World ? World->GetGameInstance() : nullptr;
        if (!bOwned || !PC || !GI || !GI->GetFirstGamePlayer())
            return;
        // Ownership can be reported more than once, so a player that is already attached is not
        // set again.
        if (PC->Player != GI->GetFirstGamePlayer())
            PC->SetPlayer(GI->GetFirstGamePlayer());
        // From now on SendViewUpdate reports this controller's rotation.
        ViewController = PC;
        // A pawn that arrived before the controller was ours binds its input now.
        if (APawn* P = PC->GetPawn(); P && !P->InputComponent)
            P->PossessedBy(PC);
    };
    H.OnServerTime = [this](double Time) {
        // The two values belong together: GetServerWorldTimeSeconds adds the Clock time passed
        // since this moment.
        ServerTime = Time;
        ServerTimeReceivedAt = Clock;
    };
    H.OnFailure = [this](ENetworkFailure::Type Failure, const FString& Text) {
        if (OnFailure)
            OnFailure(Failure, Text);
    };
    // On a client the sender is passed as connection 0.
    H.OnUnreliable = [this](uint32 NetId, void*, const uint8* Data, size_t Size) { DeliverUnreliable(0, NetId, Data, Size); };
}

void UNetDriver::SetPendingReference(AActor* Holder, const FString& Member, uint32 NetId,
                                     std::function<void(AActor*, AActor*)> Setter)
{
    // There is one entry per holder and member. A newer id replaces the waiting one, so only the
    // latest reference can land.
    for (FPendingReference& P : PendingReferences)
        if (P.Holder.Get() == Holder && P.Member == Member)
        {
            P.NetId = NetId;
            P.Setter = std::move(Setter);
            return;
        }
    PendingReferences.push_back({TWeakObjectPtr<AActor>(Holder), Member, NetId, std::move(Setter)});
}

void UNetDriver::DropPendingReference(const AActor* Holder, const FString& Member)
{
    std::erase_if(PendingReferences, [&](const FPendingReference& P) {
        const AActor* H = P.Holder.Get();
        // Entries whose holder is gone are cleared on the way.
        return !H || (H == Holder && P.Member == Member);
    });
}

void UNetDriver::DropPendingReferencesOf(const AActor* Holder)
{
    std::erase_if(PendingReferences, [&](const FPendingReference& P) {
        const AActor* H = P.Holder.Get();
        return !H || H == Holder;
    });
}

void UNetDriver::ResolvePendingReferences()
{
    for (size_t I = 0; I < PendingReferences.size();)
    {
        FPendingReference& P = PendingReferences[I];
        AActor* Holder = P.Holder.Get();
        AActor* Target = GetActor(P.NetId);
        // Still waiting for its target. A dead holder does not stop here: its entry is removed
        // below without calling the setter.
        if (Holder && !Target)
        {
            ++I;
            continue;
        }
        FPendingReference Done = std::move(P);
        PendingReferences.erase(PendingReferences.begin() + static_cast<std::ptrdiff_t>(I));
        if (Holder)
            Done.Setter(Holder, Target);
    }
}

void UNetDriver::NotifyActorSpawned(AActor* Actor)
{
    // The NetIds test makes a repeated notification do nothing, so an actor keeps its first id.
    if (!Core.IsServer() || !Actor || !Actor->GetIsReplicated() || !Actor->HasAuthority() || NetIds.count(Actor))
        return;
    const uint32 NetId = Core.AddObject(static_cast<void*>(Actor), GetClassInfo(Actor), Actor->GetNetUpdateFrequency(),
                                        Actor->bOnlyRelevantToOwner);
    NetIds[Actor] = NetId;
    Actors[NetId] = Actor;
    // An actor whose owner is set after spawning starts with connection 0 here; UpdateOwners
    // corrects that at the next flush.
    Core.SetObjectOwner(NetId, GetOwningConnection(Actor));
}

void UNetDriver::NotifyActorDestroyed(AActor* Actor)
{
    DropPendingReferencesOf(Actor);
    auto It = NetIds.find(Actor);
    if (It == NetIds.end())
        return;
    // Copied out first, because erasing the entry invalidates It.
    const uint32 NetId = It->second;
    NetIds.erase(It);
    Actors.erase(NetId);
    UnreliableReceivers.erase(NetId);
    if (Core.IsServer())
        Core.RemoveObject(NetId);
    else
        Core.ForgetClientObject(NetId);
}

void UNetDriver::ForceNetUpdate(AActor* Actor)
{
    if (const uint32 NetId = GetNetId(Actor); NetId && Core.IsServer())
        Core.ForceNetUpdate(NetId);
}

// Reads owner and update frequency again on each host flush, so a change to either reaches the
// core without a notification.
void UNetDriver::UpdateOwners()
{
    for (auto& [NetId, Weak] : Actors)
        if (const AActor* A = Weak.Get())
        {
            Core.SetObjectOwner(NetId, GetOwningConnection(A));
            Core.SetUpdateFrequency(NetId, A->GetNetUpdateFrequency());
        }
}

void UNetDriver::TickDispatch(float DeltaSeconds)
{
    // TickFlush uses the same Clock without advancing it, so both halves of a frame share one
    // time.
    Clock += DeltaSeconds;
    Core.TickDispatch(Clock);
    ResolvePendingReferences();
}

void UNetDriver::TickFlush(float DeltaSeconds)
{
    (void)DeltaSeconds;
    // The host refreshes the owners before the core sends, so owner-dependent data follows the
    // current owner. The client makes its view call first, so the flush after it can carry it.
    if (Core.IsServer())
        UpdateOwners();
    else
        SendViewUpdate();
    Core.TickFlush(Clock);
}

void UNetDriver::SendViewUpdate()
{
    const APlayerController* PC = ViewController.Get();
    if (!PC || PC->GetLocalRole() != ROLE_AutonomousProxy || Clock < NextViewUpdateAt)
        return;
    const FRotator View = PC->GetControlRotation();
    // The first view has nothing to compare with and goes out; after that, an unchanged view sends
    // nothing.
    if (LastSentView && NetIdentical(View, *LastSentView))
        return;
    if (SendActorCall(PC, ViewUpdateName, ERpcDirection::Server, FRpcTable::EncodeArgs(View)))
    {
        // Recorded only after a successful send, so a failed one is tried again at the next flush.
        LastSentView = View;
        NextViewUpdateAt = Clock + ViewUpdateInterval;
    }
}

void UNetDriver::SendClientRotation(APlayerController* Controller, const FRotator& Rotation, bool bResetCamera)
{
    if (Core.IsServer())
        SendActorCall(Controller, ClientRotationName, ERpcDirection::Client, FRpcTable::EncodeArgs(Rotation, bResetCamera));
}

void UNetDriver::SendClientHUD(APlayerController* Controller, const FString& HUDClassName)
{
    // Encoded as an FName because ClientHUDCall decodes one.
    if (Core.IsServer())
        SendActorCall(Controller, ClientHUDName, ERpcDirection::Client, FRpcTable::EncodeArgs(FName(HUDClassName)));
}

void UNetDriver::Shutdown() { Core.Shutdown(); }

bool UNetDriver::GetServerWorldTimeSeconds(double& OutSeconds) const
{
    // The host answers false because it has no estimate to give; a negative ServerTime counts as
    // no time received.
    if (Core.IsServer() || ServerTime < 0)
        return false;
    // Example: time 100.0 received at Clock 20.0 gives 102.5 when Clock is 22.5.
    OutSeconds = ServerTime + (Clock - ServerTimeReceivedAt);
    return true;
}

bool UNetDriver::SendActorCall(const AActor* Actor, const char* Name, ERpcDirection Direction, const TArray<uint8>& Args)
{
    const uint32 NetId = GetNetId(Actor);
    if (!NetId)
        return false;
    const FNetClassInfo* Info = GetClassInfo(Actor);
    const int32 Slot = Info->Calls.FindSlot(Name);
    // The slot test comes first, so Find is not called with a negative slot. A call declared for
    // the other direction is refused like an unknown name.
    if (Slot < 0 || Info->Calls.Find(static_cast<uint16>(Slot))->Direction != Direction)
    {
        UE_LOG(LogTemp, Error, "Net: %s has no remote call %s", Info->ClassName.GetPlainText().c_str(), Name);
        return false;
    }
    // A client call goes to whoever owns the actor now, not at the last send (a possession in this frame).
    if (Direction == ERpcDirection::Client && Core.IsServer())
        Core.SetObjectOwner(NetId, GetOwningConnection(Actor));
    return Core.SendCall(NetId, static_cast<uint16>(Slot), Args);
}

bool UNetDriver::SendActorUnreliable(const AActor* Actor, const TArray<uint8>& Payload)
{
    const uint32 NetId = GetNetId(Actor);
    return NetId && Core.SendUnreliable(NetId, Payload);
}

bool UNetDriver::SetUnreliableReceiver(const AActor* Actor, FUnreliableReceiver Receiver)
{
    const uint32 NetId = GetNetId(Actor);
    if (!NetId)
        return false;
    // An empty receiver unregisters. The entry is keyed by net id, so it goes away when the actor
    // is unregistered.
    if (Receiver)
        UnreliableReceivers[NetId] = std::move(Receiver);
    else
        UnreliableReceivers.erase(NetId);
    return true;
}

void UNetDriver::DeliverUnreliable(FNetConnectionId From, uint32 NetId, const uint8* Data, size_t Size)
{
    // A payload for an actor without a receiver is dropped.
    auto It = UnreliableReceivers.find(NetId);
    if (It == UnreliableReceivers.end())
        return;
    // Copied out: the receiver may replace itself.
    const FUnreliableReceiver Receiver = It->second;
    Receiver(From, TArray<uint8>(Data, Data + Size));
}

void NetTickWorld(UWorld* World, float DeltaSeconds)
{
    // Received data is applied before the world ticks, and the flush afterwards can send what that
    // tick changed.
    if (IWorldNetDriver* Net = World->GetNetDriver())
        Net->TickDispatch(DeltaSeconds);
    World->Tick(LEVELTICK_All, DeltaSeconds);
    // The world's frame may have ended it (a failure falls back outside the frame).
    if (IWorldNetDriver* Net = World->GetNetDriver())
        Net->TickFlush(DeltaSeconds);
}

// ---- Start-up ----

bool NetParsePort(FStringView CommandLine, uint16& OutPort, FString& OutError)
{
    FString Text;
    // The default stands when no port is given, and it is also left in place when the given one is
    // refused.
    OutPort = 7777;
    if (!FParse::Value(CommandLine, "Port=", Text))
        return true;
    uint32 Value = 0;
    // Five digits are enough for 65535, and they keep the sum at 99999 or less, far from overflow.
    // An empty value is refused.
    bool bDigits = !Text.empty() && Text.size() <= 5;
    for (char Ch : Text)
    {
        bDigits = bDigits && Ch >= '0' && Ch <= '9';
        // After a non-digit the sum means nothing, but bDigits is then false and tested first.
        // Thus 77a fails on its letter, 70000 fails on the range, and 00080 gives 80.
        Value = Value * 10 + static_cast<uint32>(Ch - '0');
    }
    if (!bDigits || Value < 1 || Value > 65535)
    {
        OutError = "not a port in 1..65535";
        return false;
    }
    OutPort = static_cast<uint16>(Value);
    return true;
}

UNetDriver* NetListenOrDie(UWorld* World, FStringView CommandLine)
{
    uint16 Port = 0;
    FString Error;
    if (!NetParsePort(CommandLine, Port, Error))
    {
        // NetParsePort does not hand back the text it refused, so it is read again for the
        // message, which shows at most 32 characters of it.
        FString Text;
        FParse::Value(CommandLine, "Port=", Text);
        UE_LOG(LogTemp, Fatal, "cannot listen on UDP port %s: %s", Utf8Left(Text, 32).c_str(), Error.c_str());
    }
    UNetDriver* Driver = UNetDriver::Listen(World, std::make_unique<FEnetTransport>(), Port, Error);
    if (!Driver)
        UE_LOG(LogTemp, Fatal, "cannot listen on UDP port %u: %s", static_cast<unsigned>(Port), Error.c_str());
    return Driver;
}
