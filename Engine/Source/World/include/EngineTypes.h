/*
 * Supplies the enums and small option structs that callers fill in and pass to spawning,
 * attachment, ticking and end-play code; there is no behaviour here. The older enums are unscoped,
 * so their enumerators spill into the surrounding scope, which is why they carry a prefix or sit
 * in a namespace of their own. Every field of the structs has a default, so a caller sets just
 * what differs.
 */
#pragma once
// Plain engine types shared by the world and the modules that plug into it: tick groups, end-play
// reasons, net modes, spawn parameters, attachment rules; the collision vocabulary is in
// CollisionTypes.h.
#include "CollisionTypes.h"
#include "Color.h"
#include "UObject.h"

// AActor and APawn are used below only through pointers, so these declarations are enough and
// their full headers are not needed.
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
    // Equals the number of groups before it (TG_PrePhysics is 0, TG_NewlySpawned is 7, so this is
    // 8); a new group must go above it to be counted.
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
    // Last on purpose of comparisons: Mode < NM_Client holds for the other three modes, so
    // reordering changes such tests.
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
    // Undefined is distinct from every real method, so a request that chose nothing can be told
    // from one that asked for AlwaysSpawn.
    ESpawnActorCollisionHandlingMethod SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::Undefined;
    bool bNoFail = false;
    // Construction stops before OnConstruction and BeginPlay until FinishSpawning.
    bool bDeferConstruction = false;
};

struct FAttachmentTransformRules
{
    bool bKeepWorld = false;
    bool bSnapToTarget = false;
    // Separate from bSnapToTarget, so location and rotation can snap while scale does not.
    bool bSnapScale = false;
    static const FAttachmentTransformRules KeepRelativeTransform;
    static const FAttachmentTransformRules KeepWorldTransform;
    static const FAttachmentTransformRules SnapToTargetNotIncludingScale;
    static const FAttachmentTransformRules SnapToTargetIncludingScale;
};

struct FDetachmentTransformRules
{
    // True by default, unlike the attachment rules, whose default keeps the relative transform.
    bool bKeepWorld = true;
    static const FDetachmentTransformRules KeepRelativeTransform;
    static const FDetachmentTransformRules KeepWorldTransform;
};
