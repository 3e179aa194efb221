#pragma once
// Actor components: ticking, registration, the scene hierarchy with relative transforms,
// primitives with collision settings and visibility, the basic shapes, camera, static and
// procedural meshes, and the input component's bindings.
#include <functional>

#include "EngineTypes.h"

class AActor;
class UWorld;
class UStaticMesh;
class UMaterialInterface;

struct FTickFunction
{
    bool bCanEverTick = false;
    bool bStartWithTickEnabled = true;
    bool bTickEvenWhenPaused = false;
    ETickingGroup TickGroup = TG_PrePhysics;
    float TickInterval = 0.f;

    bool IsTickFunctionEnabled() const { return bEnabled; }
    void SetTickFunctionEnable(bool bEnable) { bEnabled = bEnable; }

    // Set at registration from bStartWithTickEnabled.
    bool bEnabled = true;
    float IntervalAccumulator = 0.f;
};
struct FActorTickFunction : FTickFunction
{
};
struct FActorComponentTickFunction : FTickFunction
{
};

class UActorComponent : public UObject
{
    DECLARE_CLASS(UActorComponent, UObject)
    UActorComponent();
    explicit UActorComponent(const FObjectInitializer& Init) : UActorComponent() { (void)Init; }

    FActorComponentTickFunction PrimaryComponentTick;
    TArray<FName> ComponentTags;
    bool bAutoActivate = true;
    bool bWantsInitializeComponent = false;

    AActor* GetOwner() const { return Owner; }
    template <typename T>
    T* GetOwner() const
    {
        return Cast<T>(Owner);
    }
    UWorld* GetWorld() const override;

    void RegisterComponent();
    void UnregisterComponent();
    bool IsRegistered() const { return bRegistered; }
    // Unregisters and marks the component gone.
    void DestroyComponent();
    bool ComponentHasTag(FName Tag) const { return ArrayContains(ComponentTags, Tag); }

    void Activate(bool bReset = false);
    void Deactivate();
    bool IsActive() const { return bIsActive; }
    void SetActive(bool bNewActive) { bNewActive ? Activate() : Deactivate(); }

    void SetComponentTickEnabled(bool bEnabled) { PrimaryComponentTick.SetTickFunctionEnable(bEnabled); }
    bool IsComponentTickEnabled() const { return PrimaryComponentTick.IsTickFunctionEnabled(); }
    virtual void TickComponent(float DeltaTime, ELevelTick TickType, FActorComponentTickFunction* ThisTickFunction);

    void SetIsReplicated(bool bShouldReplicate) { bReplicates = bShouldReplicate; }
    bool GetIsReplicated() const { return bReplicates; }
    void SetCanEverAffectNavigation(bool bRelevant) { bCanEverAffectNavigation = bRelevant; }
    bool CanEverAffectNavigation() const { return bCanEverAffectNavigation; }

    virtual void OnRegister() {}
    virtual void OnUnregister() {}
    virtual void InitializeComponent() {}
    virtual void BeginPlay();
    virtual void EndPlay(EEndPlayReason::Type Reason);
    bool HasBegunPlay() const { return bHasBegunPlay; }

    void PostInitProperties() override;

protected:
    bool bReplicates = false;
    bool bCanEverAffectNavigation = false;

private:
    friend class AActor;
    AActor* Owner = nullptr;
    bool bRegistered = false;
    bool bIsActive = false;
    bool bHasBegunPlay = false;
};

class USceneComponent : public UActorComponent
{
    DECLARE_CLASS(USceneComponent, UActorComponent)
    USceneComponent() = default;
    explicit USceneComponent(const FObjectInitializer& Init) : UActorComponent(Init) {}

    // Relative to the parent (or the world without one); the world transform is
    // Relative * ParentWorld, with absolute parts taken from the relative values.
    FVector GetRelativeLocation() const { return RelativeLocation; }
    FRotator GetRelativeRotation() const { return RelativeRotation; }
    FVector GetRelativeScale3D() const { return RelativeScale3D; }
    FTransform GetRelativeTransform() const { return FTransform(RelativeRotation, RelativeLocation, RelativeScale3D); }
    void SetRelativeLocation(const FVector& NewLocation)
    {
        RelativeLocation = NewLocation;
        MarkTransformChanged();
    }
    void SetRelativeRotation(const FRotator& NewRotation)
    {
        RelativeRotation = NewRotation;
        MarkTransformChanged();
    }
    void SetRelativeScale3D(const FVector& NewScale)
    {
        RelativeScale3D = NewScale;
        MarkTransformChanged();
    }
    void SetRelativeLocationAndRotation(const FVector& NewLocation, const FRotator& NewRotation)
    {
        RelativeLocation = NewLocation;
        RelativeRotation = NewRotation;
        MarkTransformChanged();
    }
    void SetRelativeTransform(const FTransform& NewTransform);
    void AddRelativeLocation(const FVector& Delta) { SetRelativeLocation(RelativeLocation + Delta); }
    void SetAbsolute(bool bNewAbsoluteLocation, bool bNewAbsoluteRotation, bool bNewAbsoluteScale);
    bool IsUsingAbsoluteLocation() const { return bAbsoluteLocation; }
    bool IsUsingAbsoluteRotation() const { return bAbsoluteRotation; }
    bool IsUsingAbsoluteScale() const { return bAbsoluteScale; }

    FTransform GetComponentTransform() const;
    FVector GetComponentLocation() const { return GetComponentTransform().GetLocation(); }
    FRotator GetComponentRotation() const { return GetComponentTransform().Rotator(); }
    FQuat GetComponentQuat() const { return GetComponentTransform().GetRotation(); }
    FVector GetComponentScale() const { return GetComponentTransform().GetScale3D(); }
    FVector GetForwardVector() const { return GetComponentQuat().GetForwardVector(); }
    FVector GetRightVector() const { return GetComponentQuat().GetRightVector(); }
    FVector GetUpVector() const { return GetComponentQuat().GetUpVector(); }

    // World-space setters (no sweep): solve for the relative values under the current parent.
    void SetWorldLocation(const FVector& NewLocation);
    void SetWorldRotation(const FRotator& NewRotation);
    void SetWorldRotation(const FQuat& NewRotation);
    void SetWorldScale3D(const FVector& NewScale);
    void SetWorldLocationAndRotation(const FVector& NewLocation, const FRotator& NewRotation);
    void SetWorldTransform(const FTransform& NewTransform);
    void AddWorldOffset(const FVector& Delta) { SetWorldLocation(GetComponentLocation() + Delta); }

    // Moves by Delta and turns to NewRotation. With bSweep, a registered primitive with query
    // collision sweeps its own shape and stops at the first component that blocks it mutually
    // (OutHit tells where); other components, or a move without sweep, are placed as asked.
    // False when nothing moved or turned.
    bool MoveComponent(const FVector& Delta, const FRotator& NewRotation, bool bSweep, FHitResult* OutHit = nullptr,
                       ETeleportType Teleport = ETeleportType::None);
    bool MoveComponent(const FVector& Delta, const FQuat& NewRotation, bool bSweep, FHitResult* OutHit = nullptr,
                       ETeleportType Teleport = ETeleportType::None);

    // Before registration (constructors): records the parent, keeping the relative transform.
    void SetupAttachment(USceneComponent* InParent, FName SocketName = NAME_None);
    bool AttachToComponent(USceneComponent* Parent, const FAttachmentTransformRules& Rules, FName SocketName = NAME_None);
    void DetachFromComponent(const FDetachmentTransformRules& Rules);
    USceneComponent* GetAttachParent() const { return AttachParent; }
    const TArray<USceneComponent*>& GetAttachChildren() const { return AttachChildren; }
    void GetChildrenComponents(bool bIncludeAllDescendants, TArray<USceneComponent*>& Children) const;
    bool IsAttachedTo(const USceneComponent* Other) const;

    // Visibility is the render flag of the component (and optionally its subtree);
    // hidden-in-game is a separate flag. A component draws when visible, not hidden in game and
    // its actor is not hidden.
    void SetVisibility(bool bNewVisibility, bool bPropagateToChildren = false);
    bool IsVisible() const { return bVisible; }
    void SetHiddenInGame(bool bNewHidden, bool bPropagateToChildren = false);
    bool bHiddenInGame = false;
    bool ShouldRender() const;

    void OnUnregister() override;
    void BeginDestroy() override;

protected:
    // Tells the world this component (and so its attached subtree) now stands elsewhere.
    void MarkTransformChanged();
    FVector RelativeLocation;
    FRotator RelativeRotation;
    FVector RelativeScale3D = FVector(1, 1, 1);
    bool bAbsoluteLocation = false;
    bool bAbsoluteRotation = false;
    bool bAbsoluteScale = false;
    bool bVisible = true;

private:
    void SetWorldTransformInternal(const FTransform& World, bool bSetLocation, bool bSetRotation, bool bSetScale);
    // The relative values that put the component at World, without telling anyone.
    void ApplyWorldTransform(const FTransform& World, bool bSetLocation, bool bSetRotation, bool bSetScale);
    USceneComponent* AttachParent = nullptr;
    TArray<USceneComponent*> AttachChildren;
};

class UPrimitiveComponent : public USceneComponent
{
    DECLARE_CLASS(UPrimitiveComponent, USceneComponent)
    UPrimitiveComponent() = default;
    explicit UPrimitiveComponent(const FObjectInitializer& Init) : USceneComponent(Init) {}

    // Collision settings, as data the collision module reads.
    void SetCollisionEnabled(ECollisionEnabled::Type NewType);
    ECollisionEnabled::Type GetCollisionEnabled() const { return BodyInstance.Enabled; }
    // Also false while the owning actor's collision is off.
    bool IsQueryCollisionEnabled() const;
    void SetCollisionObjectType(ECollisionChannel Channel);
    ECollisionChannel GetCollisionObjectType() const { return BodyInstance.ObjectType; }
    void SetCollisionResponseToAllChannels(ECollisionResponse Response) { BodyInstance.Responses.SetAllChannels(Response); }
    void SetCollisionResponseToChannel(ECollisionChannel Channel, ECollisionResponse Response)
    {
        BodyInstance.Responses.SetResponse(Channel, Response);
    }
    void SetCollisionResponseToChannels(const FCollisionResponseContainer& NewResponses) { BodyInstance.Responses = NewResponses; }
    ECollisionResponse GetCollisionResponseToChannel(ECollisionChannel Channel) const
    {
        return BodyInstance.Responses.GetResponse(Channel);
    }
    const FCollisionResponseContainer& GetCollisionResponseToChannels() const { return BodyInstance.Responses; }
    // Named presets through the installed resolver (the collision module's profile table); without
    // one, the engine's basic profiles. An unknown name is Fatal (a content fault). Overlap events
    // are not generated here, so bUpdateOverlaps changes nothing.
    void SetCollisionProfileName(FName ProfileName, bool bUpdateOverlaps = true);
    FName GetCollisionProfileName() const { return BodyInstance.ProfileName; }
    const FBodyCollisionSettings& GetBodyCollisionSettings() const { return BodyInstance; }
    void SetGenerateOverlapEvents(bool bInGenerate) { bGenerateOverlapEvents = bInGenerate; }
    bool GetGenerateOverlapEvents() const { return bGenerateOverlapEvents; }
    // Fills the settings of a profile; false for an unknown name.
    using FProfileResolver = bool (*)(FName ProfileName, FBodyCollisionSettings& OutSettings);
    static void SetCollisionProfileResolver(FProfileResolver Resolver);
    static bool ResolveBuiltInProfile(FName ProfileName, FBodyCollisionSettings& OutSettings);
    // The installed resolver's answer (or the built-in one's): false, and no Fatal line, for an
    // unknown name, so names from outside can be checked first.
    static bool IsKnownCollisionProfile(FName ProfileName);

    void SetOwnerNoSee(bool bNewOwnerNoSee) { bOwnerNoSee = bNewOwnerNoSee; }
    void SetOnlyOwnerSee(bool bNewOnlyOwnerSee) { bOnlyOwnerSee = bNewOnlyOwnerSee; }
    void SetCastShadow(bool bNewCastShadow) { CastShadow = bNewCastShadow; }
    bool bOwnerNoSee = false;
    bool bOnlyOwnerSee = false;
    bool CastShadow = true;

    // Bounds in the component's own space; the world box follows the component transform.
    virtual FBox CalcLocalBounds() const { return FBox(); }
    FBox GetWorldBounds() const;
    // Distance from Point to this component's collision and the closest point on it: 0 inside
    // (the point itself), -1 without collision geometry or with collision off.
    float GetDistanceToCollision(const FVector& Point, FVector& ClosestPointOnCollision) const;
    // Tells the world the collision geometry (extent, radius, mesh, hulls) changed.
    void MarkCollisionGeometryChanged();

    // The world collision's entry for this component (-1: none), so a move finds it without a
    // search; written by the collision module only, which checks it against its own entries.
    int32 CollisionEntry = -1;

    // Presentation readiness, answered by the installed renderer (none: no proxy, nothing pending).
    bool HasRenderProxy() const;
    // True while the primitive's pipeline state is still being compiled (and moves it forward).
    bool CheckPSOPrecachingAndBoostPriority() const;

protected:
    FBodyCollisionSettings BodyInstance{ECollisionEnabled::QueryAndPhysics, ECC_WorldStatic, FCollisionResponseContainer(), "BlockAll"};
    bool bGenerateOverlapEvents = true;

private:
    void NotifyCollisionChanged(ECollisionEnabled::Type WasEnabled, ECollisionChannel WasType);
};

class UShapeComponent : public UPrimitiveComponent
{
    DECLARE_CLASS(UShapeComponent, UPrimitiveComponent)
    UShapeComponent();
    explicit UShapeComponent(const FObjectInitializer& Init) : UShapeComponent() { (void)Init; }
    // The shape in world units (scaled), for queries.
    virtual FCollisionShape GetCollisionShape(double Inflation = 0.0) const = 0;
};

class UBoxComponent : public UShapeComponent
{
    DECLARE_CLASS(UBoxComponent, UShapeComponent)
    UBoxComponent() = default;
    explicit UBoxComponent(const FObjectInitializer& Init) : UShapeComponent(Init) {}
    void SetBoxExtent(const FVector& InBoxExtent, bool bUpdateOverlaps = true)
    {
        (void)bUpdateOverlaps;
        BoxExtent = InBoxExtent;
        MarkCollisionGeometryChanged();
    }
    void InitBoxExtent(const FVector& InBoxExtent) { SetBoxExtent(InBoxExtent); }
    FVector GetUnscaledBoxExtent() const { return BoxExtent; }
    FVector GetScaledBoxExtent() const;
    FCollisionShape GetCollisionShape(double Inflation = 0.0) const override;
    FBox CalcLocalBounds() const override { return FBox(-BoxExtent, BoxExtent); }

private:
    FVector BoxExtent = FVector(32, 32, 32);
};

class USphereComponent : public UShapeComponent
{
    DECLARE_CLASS(USphereComponent, UShapeComponent)
    USphereComponent() = default;
    explicit USphereComponent(const FObjectInitializer& Init) : UShapeComponent(Init) {}
    void SetSphereRadius(float InSphereRadius, bool bUpdateOverlaps = true)
    {
        (void)bUpdateOverlaps;
        SphereRadius = InSphereRadius;
        MarkCollisionGeometryChanged();
    }
    void InitSphereRadius(float InSphereRadius) { SetSphereRadius(InSphereRadius); }
    float GetUnscaledSphereRadius() const { return SphereRadius; }
    // The smallest axis of the scale, as the engine does for spheres.
    float GetScaledSphereRadius() const;
    FCollisionShape GetCollisionShape(double Inflation = 0.0) const override;
    FBox CalcLocalBounds() const override { return FBox(FVector(-SphereRadius), FVector(SphereRadius)); }

private:
    float SphereRadius = 32.f;
};

class UCapsuleComponent : public UShapeComponent
{
    DECLARE_CLASS(UCapsuleComponent, UShapeComponent)
    UCapsuleComponent() = default;
    explicit UCapsuleComponent(const FObjectInitializer& Init) : UShapeComponent(Init) {}
    // The half height includes the hemispheres and is never below the radius.
    void SetCapsuleSize(float InRadius, float InHalfHeight);
    void InitCapsuleSize(float InRadius, float InHalfHeight) { SetCapsuleSize(InRadius, InHalfHeight); }
    void SetCapsuleRadius(float InRadius) { SetCapsuleSize(InRadius, CapsuleHalfHeight); }
    void SetCapsuleHalfHeight(float InHalfHeight) { SetCapsuleSize(CapsuleRadius, InHalfHeight); }
    float GetUnscaledCapsuleRadius() const { return CapsuleRadius; }
    float GetUnscaledCapsuleHalfHeight() const { return CapsuleHalfHeight; }
    // Radius scales with the smaller of X and Y, half height with Z.
    float GetScaledCapsuleRadius() const;
    float GetScaledCapsuleHalfHeight() const;
    FCollisionShape GetCollisionShape(double Inflation = 0.0) const override;
    FBox CalcLocalBounds() const override
    {
        return FBox(FVector(-CapsuleRadius, -CapsuleRadius, -CapsuleHalfHeight),
                    FVector(CapsuleRadius, CapsuleRadius, CapsuleHalfHeight));
    }

private:
    float CapsuleRadius = 22.f;
    float CapsuleHalfHeight = 44.f;
};

class UCameraComponent : public USceneComponent
{
    DECLARE_CLASS(UCameraComponent, USceneComponent)
    UCameraComponent() = default;
    explicit UCameraComponent(const FObjectInitializer& Init) : USceneComponent(Init) {}
    // Horizontal field of view in degrees.
    float FieldOfView = 90.f;
    bool bUsePawnControlRotation = false;
    void SetFieldOfView(float InFieldOfView) { FieldOfView = InFieldOfView; }
};

class UMeshComponent : public UPrimitiveComponent
{
    DECLARE_CLASS(UMeshComponent, UPrimitiveComponent)
    UMeshComponent();
    explicit UMeshComponent(const FObjectInitializer& Init) : UMeshComponent() { (void)Init; }
    virtual void SetMaterial(int32 ElementIndex, UMaterialInterface* Material);
    // The slot's material, else the mesh's own, else null (drawn with the default material).
    virtual UMaterialInterface* GetMaterial(int32 ElementIndex) const;
    // What the slot draws with: its material, else the engine's default material.
    UMaterialInterface* GetMaterialOrDefault(int32 ElementIndex) const;
    int32 GetNumOverrideMaterials() const { return Num(OverrideMaterials); }

protected:
    TArray<UMaterialInterface*> OverrideMaterials;
};

class UStaticMeshComponent : public UMeshComponent
{
    DECLARE_CLASS(UStaticMeshComponent, UMeshComponent)
    UStaticMeshComponent() = default;
    explicit UStaticMeshComponent(const FObjectInitializer& Init) : UMeshComponent(Init) {}
    bool SetStaticMesh(UStaticMesh* NewMesh);
    UStaticMesh* GetStaticMesh() const { return StaticMesh; }
    UMaterialInterface* GetMaterial(int32 ElementIndex) const override;
    FBox CalcLocalBounds() const override;

private:
    UStaticMesh* StaticMesh = nullptr;
};

struct FProcMeshTangent
{
    FVector TangentX = FVector(1, 0, 0);
    bool bFlipTangentY = false;
    FProcMeshTangent() = default;
    FProcMeshTangent(const FVector& InTangentX, bool bInFlipTangentY) : TangentX(InTangentX), bFlipTangentY(bInFlipTangentY) {}
    FProcMeshTangent(double X, double Y, double Z) : TangentX(X, Y, Z) {}
};

struct FProcMeshVertex
{
    FVector Position;
    FVector Normal = FVector(0, 0, 1);
    FProcMeshTangent Tangent;
    FLinearColor Color = FLinearColor::White;
    FVector2D UV0;
};

struct FProcMeshSection
{
    TArray<FProcMeshVertex> ProcVertexBuffer;
    TArray<uint32> ProcIndexBuffer;
    FBox SectionLocalBox;
    bool bEnableCollision = false;
    bool bSectionVisible = true;
    void Reset() { *this = FProcMeshSection(); }
};

class UProceduralMeshComponent : public UMeshComponent
{
    DECLARE_CLASS(UProceduralMeshComponent, UMeshComponent)
    UProceduralMeshComponent() = default;
    explicit UProceduralMeshComponent(const FObjectInitializer& Init) : UMeshComponent(Init) {}

    // Per-vertex arrays may be empty or shorter than Vertices (missing entries take defaults);
    // a triangle index outside the vertices drops that triangle.
    void CreateMeshSection_LinearColor(int32 SectionIndex, const TArray<FVector>& Vertices, const TArray<int32>& Triangles,
                                       const TArray<FVector>& Normals, const TArray<FVector2D>& UV0,
                                       const TArray<FLinearColor>& VertexColors,
                                       const TArray<FProcMeshTangent>& Tangents, bool bCreateCollision,
                                       bool bSRGBConversion = false);
    void ClearMeshSection(int32 SectionIndex);
    void ClearAllMeshSections();
    void SetMeshSectionVisible(int32 SectionIndex, bool bNewVisibility);
    bool IsMeshSectionVisible(int32 SectionIndex) const;
    int32 GetNumSections() const { return Num(Sections); }
    const FProcMeshSection* GetProcMeshSection(int32 SectionIndex) const;

    void AddCollisionConvexMesh(const TArray<FVector>& ConvexVerts);
    void ClearCollisionConvexMeshes()
    {
        ConvexMeshes.clear();
        MarkCollisionGeometryChanged();
    }
    const TArray<TArray<FVector>>& GetCollisionConvexMeshes() const { return ConvexMeshes; }

    bool bUseComplexAsSimpleCollision = true;
    bool bUseAsyncCooking = false;
    FBox CalcLocalBounds() const override;
    // Counts every change of the sections, so a renderer can keep what it built from them.
    uint32 GetMeshRevision() const { return MeshRevision; }

private:
    TArray<FProcMeshSection> Sections;
    TArray<TArray<FVector>> ConvexMeshes;
    uint32 MeshRevision = 0;
};

enum EInputEvent : uint8
{
    IE_Pressed,
    IE_Released,
    IE_Repeat,
    IE_DoubleClick,
    IE_Axis,
};

struct FInputActionBinding
{
    FName ActionName;
    EInputEvent KeyEvent = IE_Pressed;
    bool bConsumeInput = true;
    bool bExecuteWhenPaused = false;
    TWeakObjectPtr<UObject> Target;
    std::function<void()> Handler;
};

struct FInputAxisBinding
{
    FName AxisName;
    bool bConsumeInput = true;
    bool bExecuteWhenPaused = false;
    TWeakObjectPtr<UObject> Target;
    std::function<void(float)> Handler;
    float AxisValue = 0.f;
};

// Bindings by name; the input module reads them and calls the handlers. A handler whose
// object is gone is skipped.
class UInputComponent : public UActorComponent
{
    DECLARE_CLASS(UInputComponent, UActorComponent)
    UInputComponent() = default;
    explicit UInputComponent(const FObjectInitializer& Init) : UActorComponent(Init) {}

    template <typename UserClass>
    FInputActionBinding& BindAction(FName ActionName, EInputEvent KeyEvent, UserClass* Object, void (UserClass::*Method)())
    {
        TWeakObjectPtr<UserClass> Weak(Object);
        FInputActionBinding Binding;
        Binding.ActionName = ActionName;
        Binding.KeyEvent = KeyEvent;
        Binding.Target = Weak;
        Binding.Handler = [Weak, Method]()
        {
            if (UserClass* O = Weak.Get())
                (O->*Method)();
        };
        ActionBindings.push_back(std::move(Binding));
        return ActionBindings.back();
    }
    template <typename UserClass>
    FInputAxisBinding& BindAxis(FName AxisName, UserClass* Object, void (UserClass::*Method)(float))
    {
        TWeakObjectPtr<UserClass> Weak(Object);
        FInputAxisBinding Binding;
        Binding.AxisName = AxisName;
        Binding.Target = Weak;
        Binding.Handler = [Weak, Method](float V)
        {
            if (UserClass* O = Weak.Get())
                (O->*Method)(V);
        };
        AxisBindings.push_back(std::move(Binding));
        return AxisBindings.back();
    }
    // An axis the input module fills but nobody handles (read with GetAxisValue).
    void BindAxis(FName AxisName)
    {
        FInputAxisBinding Binding;
        Binding.AxisName = AxisName;
        AxisBindings.push_back(std::move(Binding));
    }
    float GetAxisValue(FName AxisName) const;
    void ClearActionBindings() { ActionBindings.clear(); }
    void ClearBindingValues();

    TArray<FInputActionBinding> ActionBindings;
    TArray<FInputAxisBinding> AxisBindings;
    bool bBlockInput = false;
    int32 Priority = 0;
};
