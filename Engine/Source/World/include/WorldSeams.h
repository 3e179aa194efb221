#pragma once
// The interfaces through which the collision, networking, rendering and input modules serve a
// world. The world declares them and never includes those modules; each module implements one
// and installs it on the world (or process-wide) at start-up. Without one installed the world
// answers "nothing there": no hits, no network, nothing drawn, no input.
#include "EngineTypes.h"

class UWorld;
class AActor;
class AHUD;
class APlayerController;
class UActorComponent;
class UPrimitiveComponent;
class UFont;

// Collision queries. UWorld's query functions forward here.
class IWorldCollision
{
public:
    virtual ~IWorldCollision() = default;

    virtual bool LineTraceSingleByChannel(FHitResult& OutHit, const FVector& Start, const FVector& End,
                                          ECollisionChannel Channel, const FCollisionQueryParams& Params,
                                          const FCollisionResponseParams& ResponseParams) = 0;
    virtual bool LineTraceMultiByChannel(TArray<FHitResult>& OutHits, const FVector& Start, const FVector& End,
                                         ECollisionChannel Channel, const FCollisionQueryParams& Params,
                                         const FCollisionResponseParams& ResponseParams) = 0;
    virtual bool LineTraceSingleByObjectType(FHitResult& OutHit, const FVector& Start, const FVector& End,
                                             const FCollisionObjectQueryParams& ObjectParams,
                                             const FCollisionQueryParams& Params) = 0;
    virtual bool SweepSingleByChannel(FHitResult& OutHit, const FVector& Start, const FVector& End, const FQuat& Rot,
                                      ECollisionChannel Channel, const FCollisionShape& Shape,
                                      const FCollisionQueryParams& Params,
                                      const FCollisionResponseParams& ResponseParams) = 0;
    virtual bool SweepMultiByChannel(TArray<FHitResult>& OutHits, const FVector& Start, const FVector& End,
                                     const FQuat& Rot, ECollisionChannel Channel, const FCollisionShape& Shape,
                                     const FCollisionQueryParams& Params,
                                     const FCollisionResponseParams& ResponseParams) = 0;
    virtual bool SweepSingleByObjectType(FHitResult& OutHit, const FVector& Start, const FVector& End, const FQuat& Rot,
                                         const FCollisionObjectQueryParams& ObjectParams, const FCollisionShape& Shape,
                                         const FCollisionQueryParams& Params) = 0;
    virtual bool OverlapBlockingTestByChannel(const FVector& Pos, const FQuat& Rot, ECollisionChannel Channel,
                                              const FCollisionShape& Shape, const FCollisionQueryParams& Params,
                                              const FCollisionResponseParams& ResponseParams) = 0;
    virtual bool OverlapAnyTestByChannel(const FVector& Pos, const FQuat& Rot, ECollisionChannel Channel,
                                         const FCollisionShape& Shape, const FCollisionQueryParams& Params,
                                         const FCollisionResponseParams& ResponseParams) = 0;
    virtual bool OverlapAnyTestByObjectType(const FVector& Pos, const FQuat& Rot,
                                            const FCollisionObjectQueryParams& ObjectParams,
                                            const FCollisionShape& Shape, const FCollisionQueryParams& Params) = 0;
    virtual bool OverlapMultiByChannel(TArray<FOverlapResult>& OutOverlaps, const FVector& Pos, const FQuat& Rot,
                                       ECollisionChannel Channel, const FCollisionShape& Shape,
                                       const FCollisionQueryParams& Params,
                                       const FCollisionResponseParams& ResponseParams) = 0;
    virtual bool OverlapMultiByObjectType(TArray<FOverlapResult>& OutOverlaps, const FVector& Pos, const FQuat& Rot,
                                          const FCollisionObjectQueryParams& ObjectParams,
                                          const FCollisionShape& Shape, const FCollisionQueryParams& Params) = 0;

    // Spawn and teleport checks: true when Actor's root shape, placed at Location and Rotation,
    // would overlap geometry that blocks it mutually; OutAdjustment (may be null) receives an
    // offset that clears it, when one is known.
    virtual bool EncroachingBlockingGeometry(const AActor* Actor, const FVector& Location, const FRotator& Rotation,
                                             FVector* OutAdjustment) = 0;
    // MoveComponent's sweep: Component's own shape where it stands, turned to NewRotation and moved
    // by Delta, against components that block it mutually; true with OutHit at the first of them.
    virtual bool SweepComponent(FHitResult& OutHit, const UPrimitiveComponent* Component, const FVector& Delta,
                                const FQuat& NewRotation) = 0;
    // Distance from Point to Component's collision (0 inside), -1 without geometry.
    virtual float GetDistanceToCollision(const UPrimitiveComponent* Component, const FVector& Point,
                                         FVector& OutClosest) = 0;
};

// The network driver of a world: the frame loop receives at frame start (before any tick) and
// sends at frame end.
class IWorldNetDriver
{
public:
    virtual ~IWorldNetDriver() = default;
    virtual void TickDispatch(float DeltaSeconds) = 0;
    virtual void TickFlush(float DeltaSeconds) = 0;
    virtual void NotifyActorSpawned(AActor* Actor) { (void)Actor; }
    virtual void NotifyActorDestroyed(AActor* Actor) { (void)Actor; }
    virtual void ForceNetUpdate(AActor* Actor) { (void)Actor; }
    // Host: tells a remote player's own machine the rotation its controller now has.
    virtual void SendClientRotation(APlayerController* Controller, const FRotator& Rotation, bool bResetCamera)
    {
        (void)Controller, (void)Rotation, (void)bResetCamera;
    }
    // Host: tells a remote player's own machine which HUD class its controller shows.
    virtual void SendClientHUD(APlayerController* Controller, const FString& HUDClassName)
    {
        (void)Controller, (void)HUDClassName;
    }
    // A client's estimate of the host's world time; false where the world's own time holds.
    virtual bool GetServerWorldTimeSeconds(double& OutSeconds) const
    {
        (void)OutSeconds;
        return false;
    }
    // Host: the round trip of the connection that owns Controller, ms (0 for a local or unknown one).
    virtual uint32 GetPingMs(const APlayerController* Controller) const
    {
        (void)Controller;
        return 0;
    }
    // Closes every connection (world teardown).
    virtual void Shutdown() {}
};

// Drawing: the HUD's canvas and the frame's presentation.
class IWorldCanvas
{
public:
    virtual ~IWorldCanvas() = default;
    // A null font is the engine's small font.
    virtual void DrawText(const FString& Text, const FLinearColor& Color, float X, float Y, const UFont* Font,
                          float Scale) = 0;
    virtual void DrawRect(const FLinearColor& Color, float X, float Y, float W, float H) = 0;
    virtual void DrawLine(float X0, float Y0, float X1, float Y1, const FLinearColor& Color, float Thickness) = 0;
    virtual void GetTextSize(const FString& Text, float& OutWidth, float& OutHeight, const UFont* Font,
                             float Scale) const = 0;
    virtual FVector2D GetSize() const = 0;
};

class IWorldRenderer
{
public:
    virtual ~IWorldRenderer() = default;
    // The canvas a HUD draws on this frame (null: nothing is drawn).
    virtual IWorldCanvas* BeginHUD(AHUD* HUD) = 0;
    virtual void EndHUD(AHUD* HUD) { (void)HUD; }
    // Presents the world's frame (after every HUD drew).
    virtual void RenderFrame(UWorld* World, float DeltaSeconds) = 0;
    virtual bool ProjectWorldToScreen(const APlayerController* PC, const FVector& WorldLocation,
                                      FVector2D& OutScreen) const = 0;
    virtual void GetViewportSize(int32& OutX, int32& OutY) const = 0;
    // Every visible static mesh of the world presented and none pending (at least one counted).
    virtual bool IsPresentationReady(const UWorld* World) const = 0;
    // Readiness data per primitive and of the background work.
    virtual bool HasRenderProxy(const UPrimitiveComponent* Component) const = 0;
    virtual bool IsPipelinePrecompilePending(const UPrimitiveComponent* Component) const = 0;
    virtual uint32 GetOutstandingShaderJobs() const { return 0; }
    virtual uint32 GetPipelineCacheRemaining() const { return 0; }
};

// Input: turns device or injected key events into the input components' bindings.
class IWorldInput
{
public:
    virtual ~IWorldInput() = default;
    virtual void ProcessInput(UWorld* World, float DeltaSeconds) = 0;
    // One key event for one player controller (the menu driver injects these).
    virtual bool InputKey(APlayerController* PC, FName Key, uint8 Event, float Amount) = 0;
    virtual bool InputAxis(APlayerController* PC, FName Key, float Delta) = 0;
    // The cursor in viewport pixels; false without a mouse.
    virtual bool GetMousePosition(const APlayerController* PC, FVector2D& OutPosition) const = 0;
};
