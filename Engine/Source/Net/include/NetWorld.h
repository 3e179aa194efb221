#pragma once
// The world side of the network: actors replicate by class through FNetDriver, remote players
// are connections logged in through the game mode, and calls run at once where the caller has
// authority. UWorld reaches all of it through IWorldNetDriver only.
#include <optional>
#include <unordered_map>

#include "Engine.h"
#include "NetDriver.h"

// One replicated member, as GetLifetimeReplicatedProps lists it.
struct FLifetimeProperty
{
    FRepProperty Property;
};

enum ELifetimeCondition : uint8
{
    COND_None,
    COND_InitialOnly,
    COND_OwnerOnly,
    COND_SkipOwner,
};

ERepCondition NetRepCondition(ELifetimeCondition Condition);

template <class C, class T>
FLifetimeProperty NetLifetimeProperty(const char* Name, T C::*Member, ELifetimeCondition Condition,
                                      void (C::*Notify)() = nullptr)
{
    return FLifetimeProperty{MakeRepProperty<AActor>(Name, Member, NetRepCondition(Condition), Notify)};
}

// Inside GetLifetimeReplicatedProps(TArray<FLifetimeProperty>& OutLifetimeProps), after Super's.
#define DOREPLIFETIME(Class, Member) OutLifetimeProps.push_back(NetLifetimeProperty<Class>(#Member, &Class::Member, COND_None))
#define DOREPLIFETIME_CONDITION(Class, Member, Condition)                                                              \
    OutLifetimeProps.push_back(NetLifetimeProperty<Class>(#Member, &Class::Member, Condition))
// With a rep-notify: OnRep runs on clients when a received value differs from the local one.
#define DOREPLIFETIME_WITH_NOTIFY(Class, Member, Condition, OnRep)                                                     \
    OutLifetimeProps.push_back(NetLifetimeProperty<Class>(#Member, &Class::Member, Condition, &Class::OnRep))

// Inside GetRemoteCalls(TArray<FRpcFunction>& OutCalls), after Super's, in slot order.
#define DECLARE_SERVER_CALL(Class, Name)                                                                               \
    OutCalls.push_back(MakeRpcFunction<AActor>(#Name, ERpcDirection::Server, &Class::Name##_Implementation))
#define DECLARE_CLIENT_CALL(Class, Name)                                                                               \
    OutCalls.push_back(MakeRpcFunction<AActor>(#Name, ERpcDirection::Client, &Class::Name##_Implementation))

class UNetDriver;

// The built-in replicated movement of an actor with bReplicateMovement (all zero otherwise, so
// it never costs bytes).
struct FNetReplicatedMovement
{
    bool bActive = false;
    FVector Location;
    FRotator Rotation;
    FVector Velocity;
    uint8 MovementMode = 0;
    bool bIsCrouched = false;
};
BOOST_DESCRIBE_STRUCT(FNetReplicatedMovement, (), (bActive, Location, Rotation, Velocity, MovementMode, bIsCrouched))

// A movement module's part in the replicated movement (the character movement smooths its
// proxies, lets them fall and crouches them). Capture fills the host's values of an active
// actor, Apply takes them on a client; either returning false (or unset) leaves the plain form:
// location, rotation and velocity, snapped.
struct FNetMovementReplication
{
    std::function<bool(const AActor* Actor, FNetReplicatedMovement& Out)> Capture;
    std::function<bool(AActor* Actor, const FNetReplicatedMovement& In)> Apply;
    static FNetMovementReplication& Hooks();
};

// A remote player on the host: the UPlayer of its controller.
class UNetConnection : public UPlayer
{
    DECLARE_CLASS(UNetConnection, UPlayer)
    UNetConnection() = default;
    FNetConnectionId ConnectionId = 0;
    UNetDriver* Driver = nullptr;
    FString RemoteAddress;
};

// The player controller at the top of Actor's owner chain (a pawn's controller counts), or null.
APlayerController* NetOwningPlayerController(const AActor* Actor);

class UNetDriver final : public IWorldNetDriver
{
public:
    // Host: World listens on Port through Transport and becomes a listen server.
    static UNetDriver* Listen(UWorld* World, std::unique_ptr<INetTransport> Transport, uint16 Port, FString& OutError);
    // The driver of the context's world, or null.
    static UNetDriver* Of(const UObject* WorldContext);

    explicit UNetDriver(std::unique_ptr<INetTransport> Transport);
    ~UNetDriver() override;

    // IWorldNetDriver
    void TickDispatch(float DeltaSeconds) override;
    void TickFlush(float DeltaSeconds) override;
    void NotifyActorSpawned(AActor* Actor) override;
    void NotifyActorDestroyed(AActor* Actor) override;
    void ForceNetUpdate(AActor* Actor) override;
    void SendClientRotation(APlayerController* Controller, const FRotator& Rotation, bool bResetCamera) override;
    void SendClientHUD(APlayerController* Controller, const FString& HUDClassName) override;
    void Shutdown() override;
    bool GetServerWorldTimeSeconds(double& OutSeconds) const override;

    bool IsServer() const { return Core.IsServer(); }
    UWorld* GetWorld() const { return World; }
    // Client: the world replicated actors go to (set when the host's map is loaded).
    void SetWorld(UWorld* InWorld) { World = InWorld; }
    FNetDriver& GetCore() { return Core; }

    uint32 GetNetId(const AActor* Actor) const;
    AActor* GetActor(uint32 NetId) const;
    // Host: the connection of a remote player's controller (0 for local players and ownerless actors).
    FNetConnectionId GetOwningConnection(const AActor* Actor) const;
    // Host: ENet's round-trip time of a remote player; 0 for the local player.
    uint32 GetPingMs(const APlayerController* PC) const override;

    // Sends a call of Actor by name: a server call to the host (client), a client call to the
    // owner's connection (host). False when it was dropped.
    bool SendActorCall(const AActor* Actor, const char* Name, ERpcDirection Direction, const TArray<uint8>& Args);
    // An actor's own unreliable message (see FNetDriver::SendUnreliable): client to host, or host
    // to the actor's owning connection. False when dropped.
    bool SendActorUnreliable(const AActor* Actor, const TArray<uint8>& Payload);
    // Where an actor's unreliable messages go: From is the sending connection on the host (a
    // remote player, unchecked: the receiver decides), 0 on a client. The actor must have a net
    // id (false otherwise); the receiver goes with the actor. Null removes it.
    using FUnreliableReceiver = std::function<void(FNetConnectionId From, const TArray<uint8>& Payload)>;
    bool SetUnreliableReceiver(const AActor* Actor, FUnreliableReceiver Receiver);
    const FNetClassInfo* GetClassInfo(const AActor* Actor);

    // Client events for the session that owns the join.
    std::function<void(const FNetWelcome& Welcome)> OnWelcome;
    std::function<void(ENetworkFailure::Type Failure, const FString& Text)> OnFailure;

    // Actor references travel as net ids; a reference to an actor not yet here is set when it
    // arrives. One entry per holder and member: a later one replaces it, a value applied at once
    // drops it, and the holder's entries go with the holder.
    void SetPendingReference(AActor* Holder, const FString& Member, uint32 NetId,
                             std::function<void(AActor* Holder, AActor* Target)> Setter);
    void DropPendingReference(const AActor* Holder, const FString& Member);
    int32 NumPendingReferences() const { return static_cast<int32>(PendingReferences.size()); }

private:
    void InstallHostHooks();
    void InstallClientHooks();
    void ResolvePendingReferences();
    void DropPendingReferencesOf(const AActor* Holder);
    void UpdateOwners();
    void SendViewUpdate();

    FNetDriver Core;
    UWorld* World = nullptr;
    double Clock = 0;
    double ServerTime = -1;
    double ServerTimeReceivedAt = 0;
    std::unordered_map<UClass*, std::unique_ptr<FNetClassInfo>> Classes;
    std::unordered_map<const AActor*, uint32> NetIds;
    std::map<uint32, TWeakObjectPtr<AActor>> Actors;
    std::map<FNetConnectionId, UNetConnection*> Players;
    struct FPendingReference
    {
        TWeakObjectPtr<AActor> Holder;
        FString Member;
        uint32 NetId = 0;
        std::function<void(AActor*, AActor*)> Setter;
    };
    TArray<FPendingReference> PendingReferences;
    std::map<uint32, FUnreliableReceiver> UnreliableReceivers;
    void DeliverUnreliable(FNetConnectionId From, uint32 NetId, const uint8* Data, size_t Size);
    // Client: the local player's controller, whose view goes to the host when it changes.
    TWeakObjectPtr<APlayerController> ViewController;
    std::optional<FRotator> LastSentView;
    double NextViewUpdateAt = 0;
};

// ---- Calls ----

// A server call: runs at once with authority (standalone, the host's own actors); from the
// owning client it goes to the host; anything else is dropped.
template <class C, class... Params, class... Args>
void NetServerCall(C* Actor, const char* Name, void (C::*Impl)(Params...), Args&&... Values)
{
    if (!Actor || Actor->IsActorBeingDestroyed())
        return;
    if (Actor->HasAuthority())
    {
        (Actor->*Impl)(std::forward<Args>(Values)...);
        return;
    }
    if (Actor->GetLocalRole() != ROLE_AutonomousProxy)
        return;
    if (UNetDriver* Driver = UNetDriver::Of(Actor))
        Driver->SendActorCall(Actor, Name, ERpcDirection::Server,
                              FRpcTable::EncodeArgs<std::remove_cvref_t<Params>...>(std::forward<Args>(Values)...));
}

// A client call (host to owner): runs at once when the owner is a local player, goes to a remote
// owner's connection, and is dropped for an actor without an owning player (a parked body).
template <class C, class... Params, class... Args>
void NetClientCall(C* Actor, const char* Name, void (C::*Impl)(Params...), Args&&... Values)
{
    if (!Actor || Actor->IsActorBeingDestroyed() || !Actor->HasAuthority())
        return;
    APlayerController* PC = NetOwningPlayerController(Actor);
    if (!PC)
        return;
    if (PC->IsLocalController())
    {
        (Actor->*Impl)(std::forward<Args>(Values)...);
        return;
    }
    if (UNetDriver* Driver = UNetDriver::Of(Actor))
        Driver->SendActorCall(Actor, Name, ERpcDirection::Client,
                              FRpcTable::EncodeArgs<std::remove_cvref_t<Params>...>(std::forward<Args>(Values)...));
}

// One frame of a world as the engine loop runs it: network receive, the world, network send.
void NetTickWorld(UWorld* World, float DeltaSeconds);

// ---- Start-up ----

// "-Port=N" of a command line: 7777 when absent; false with the reason when not in 1..65535.
bool NetParsePort(FStringView CommandLine, uint16& OutPort, FString& OutError);
// The listen host's start: binds the port of the command line on World over ENet, or logs the
// Fatal line "cannot listen on UDP port N: <reason>" and exits 3 (never a silent local game).
UNetDriver* NetListenOrDie(UWorld* World, FStringView CommandLine);
