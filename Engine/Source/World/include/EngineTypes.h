#pragma once
// Plain engine types shared by the world and the modules that plug into it: tick groups, end-play
// reasons, net modes, spawn parameters, and the collision vocabulary (channels, responses,
// shapes, query parameters, hit results) that the collision module answers in.
#include "Color.h"
#include "UObject.h"

class AActor;
class APawn;
class UPrimitiveComponent;

enum ETickingGroup : uint8
{
    TG_PrePhysics,
    TG_StartPhysics,
    TG_DuringPhysics,
    TG_EndPhysics,
    TG_PostPhysics,
    TG_PostUpdateWork,
    TG_LastDemotable,
    TG_NewlySpawned,
    TG_MAX
};

enum ELevelTick : uint8
{
    LEVELTICK_TimeOnly,
    LEVELTICK_ViewportsOnly,
    LEVELTICK_All,
    LEVELTICK_PauseTick,
};

namespace EEndPlayReason
{
enum Type : uint8
{
    Destroyed,
    LevelTransition,
    EndPlayInEditor,
    RemovedFromWorld,
    Quit,
};
}

enum ENetMode : uint8
{
    NM_Standalone,
    NM_DedicatedServer,
    NM_ListenServer,
    NM_Client,
};

enum ENetRole : uint8
{
    ROLE_None,
    ROLE_SimulatedProxy,
    ROLE_AutonomousProxy,
    ROLE_Authority,
};

namespace EWorldType
{
enum Type : uint8
{
    None,
    Game,
    Editor,
    PIE,
    EditorPreview,
    GamePreview,
    Inactive,
};
}

enum class ETeleportType : uint8
{
    None,
    TeleportPhysics,
    ResetPhysics,
};

enum class ESpawnActorCollisionHandlingMethod : uint8
{
    Undefined,
    AlwaysSpawn,
    AdjustIfPossibleButAlwaysSpawn,
    AdjustIfPossibleButDontSpawnIfColliding,
    DontSpawnIfColliding,
};

struct FActorSpawnParameters
{
    FName Name;
    AActor* Owner = nullptr;
    APawn* Instigator = nullptr;
    ESpawnActorCollisionHandlingMethod SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::Undefined;
    bool bNoFail = false;
    // Construction stops before OnConstruction and BeginPlay until FinishSpawning.
    bool bDeferConstruction = false;
};

// ---- Collision vocabulary -------------------------------------------------------------------

enum ECollisionChannel : uint8
{
    ECC_WorldStatic,
    ECC_WorldDynamic,
    ECC_Pawn,
    ECC_Visibility,
    ECC_Camera,
    ECC_PhysicsBody,
    ECC_Vehicle,
    ECC_Destructible,
    ECC_GameTraceChannel1,
    ECC_GameTraceChannel2,
    ECC_GameTraceChannel3,
    ECC_GameTraceChannel4,
    ECC_MAX
};

enum ECollisionResponse : uint8
{
    ECR_Ignore,
    ECR_Overlap,
    ECR_Block,
    ECR_MAX
};

namespace ECollisionEnabled
{
enum Type : uint8
{
    NoCollision,
    QueryOnly,
    PhysicsOnly,
    QueryAndPhysics,
};
}
inline bool CollisionEnabledHasQuery(ECollisionEnabled::Type T)
{
    return T == ECollisionEnabled::QueryOnly || T == ECollisionEnabled::QueryAndPhysics;
}

// Object types for queries by object type; the values are the channels.
enum EObjectTypeQuery : uint8
{
    ObjectTypeQuery1 = ECC_WorldStatic,
    ObjectTypeQuery2 = ECC_WorldDynamic,
    ObjectTypeQuery3 = ECC_Pawn,
};

struct FCollisionResponseContainer
{
    ECollisionResponse Responses[ECC_MAX];

    FCollisionResponseContainer() { SetAllChannels(ECR_Block); }
    explicit FCollisionResponseContainer(ECollisionResponse All) { SetAllChannels(All); }
    void SetAllChannels(ECollisionResponse R)
    {
        for (ECollisionResponse& E : Responses)
            E = R;
    }
    void SetResponse(ECollisionChannel Channel, ECollisionResponse R) { Responses[Channel] = R; }
    ECollisionResponse GetResponse(ECollisionChannel Channel) const { return Responses[Channel]; }
    friend bool operator==(const FCollisionResponseContainer& A, const FCollisionResponseContainer& B)
    {
        for (int I = 0; I < ECC_MAX; ++I)
            if (A.Responses[I] != B.Responses[I])
                return false;
        return true;
    }
};

struct FCollisionResponseParams
{
    FCollisionResponseContainer CollisionResponse;
    FCollisionResponseParams() = default;
    explicit FCollisionResponseParams(ECollisionResponse All) : CollisionResponse(All) {}
    static FCollisionResponseParams DefaultResponseParam;
};

namespace ECollisionShape
{
enum Type : uint8
{
    Line,
    Box,
    Sphere,
    Capsule,
};
}

struct FCollisionShape
{
    ECollisionShape::Type ShapeType = ECollisionShape::Line;
    FVector HalfExtent; // box half extent; sphere (R, R, R); capsule (R, R, HalfHeight)

    static FCollisionShape MakeBox(const FVector& BoxHalfExtent) { return {ECollisionShape::Box, BoxHalfExtent}; }
    static FCollisionShape MakeSphere(double Radius) { return {ECollisionShape::Sphere, FVector(Radius)}; }
    static FCollisionShape MakeCapsule(double Radius, double HalfHeight)
    {
        return {ECollisionShape::Capsule, FVector(Radius, Radius, HalfHeight)};
    }
    bool IsLine() const { return ShapeType == ECollisionShape::Line; }
    bool IsBox() const { return ShapeType == ECollisionShape::Box; }
    bool IsSphere() const { return ShapeType == ECollisionShape::Sphere; }
    bool IsCapsule() const { return ShapeType == ECollisionShape::Capsule; }
    FVector GetBox() const { return HalfExtent; }
    double GetSphereRadius() const { return HalfExtent.X; }
    double GetCapsuleRadius() const { return HalfExtent.X; }
    double GetCapsuleHalfHeight() const { return HalfExtent.Z; }
};

struct FCollisionQueryParams
{
    FName TraceTag;
    FName OwnerTag;
    bool bTraceComplex = false;
    bool bFindInitialOverlaps = true;
    bool bReturnFaceIndex = false;
    bool bReturnPhysicalMaterial = false;
    bool bIgnoreBlocks = false;
    bool bIgnoreTouches = false;
    TArray<const AActor*> IgnoredActors;
    TArray<const UPrimitiveComponent*> IgnoredComponents;

    FCollisionQueryParams() = default;
    FCollisionQueryParams(FName InTraceTag, bool bInTraceComplex = false, const AActor* InIgnoreActor = nullptr)
        : TraceTag(InTraceTag), bTraceComplex(bInTraceComplex)
    {
        if (InIgnoreActor)
            IgnoredActors.push_back(InIgnoreActor);
    }
    void AddIgnoredActor(const AActor* Actor)
    {
        if (Actor)
            IgnoredActors.push_back(Actor);
    }
    void AddIgnoredActors(const TArray<AActor*>& Actors)
    {
        for (const AActor* A : Actors)
            AddIgnoredActor(A);
    }
    void AddIgnoredComponent(const UPrimitiveComponent* Component)
    {
        if (Component)
            IgnoredComponents.push_back(Component);
    }
    static FCollisionQueryParams DefaultQueryParam;
};

struct FCollisionObjectQueryParams
{
    uint32 ObjectTypesToQuery = 0; // bit per channel

    FCollisionObjectQueryParams() = default;
    explicit FCollisionObjectQueryParams(ECollisionChannel Channel) { AddObjectTypesToQuery(Channel); }
    explicit FCollisionObjectQueryParams(const TArray<EObjectTypeQuery>& Types)
    {
        for (EObjectTypeQuery T : Types)
            AddObjectTypesToQuery(static_cast<ECollisionChannel>(T));
    }
    void AddObjectTypesToQuery(ECollisionChannel Channel) { ObjectTypesToQuery |= 1u << Channel; }
    void RemoveObjectTypesToQuery(ECollisionChannel Channel) { ObjectTypesToQuery &= ~(1u << Channel); }
    bool IsValid() const { return ObjectTypesToQuery != 0; }
    bool Contains(ECollisionChannel Channel) const { return (ObjectTypesToQuery & (1u << Channel)) != 0; }
    static FCollisionObjectQueryParams DefaultObjectQueryParam;
};

struct FHitResult
{
    bool bBlockingHit = false;
    bool bStartPenetrating = false;
    double Time = 1.0;
    double Distance = 0.0;
    double PenetrationDepth = 0.0;
    FVector Location;
    FVector ImpactPoint;
    FVector Normal;
    FVector ImpactNormal;
    FVector TraceStart;
    FVector TraceEnd;
    int32 Item = -1;
    int32 FaceIndex = -1;
    FName BoneName;
    TWeakObjectPtr<AActor> HitActor;
    TWeakObjectPtr<UPrimitiveComponent> Component;

    FHitResult() = default;
    AActor* GetActor() const;
    UPrimitiveComponent* GetComponent() const;
    bool IsValidBlockingHit() const { return bBlockingHit && !bStartPenetrating; }
};

struct FOverlapResult
{
    TWeakObjectPtr<AActor> OverlapActor;
    TWeakObjectPtr<UPrimitiveComponent> Component;
    int32 ItemIndex = -1;
    bool bBlockingHit = false;
    AActor* GetActor() const;
    UPrimitiveComponent* GetComponent() const;
};

struct FAttachmentTransformRules
{
    bool bKeepWorld = false;
    bool bSnapToTarget = false;
    bool bSnapScale = false;
    static const FAttachmentTransformRules KeepRelativeTransform;
    static const FAttachmentTransformRules KeepWorldTransform;
    static const FAttachmentTransformRules SnapToTargetNotIncludingScale;
    static const FAttachmentTransformRules SnapToTargetIncludingScale;
};

struct FDetachmentTransformRules
{
    bool bKeepWorld = true;
    static const FDetachmentTransformRules KeepRelativeTransform;
    static const FDetachmentTransformRules KeepWorldTransform;
};
