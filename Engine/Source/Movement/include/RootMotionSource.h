#pragma once
// Root-motion sources: velocities that drive or add to a character's movement for a while. Only
// the constant force is built; the group runs them by priority each movement step.
#include "CollisionTypes.h"
#include "Name.h"
#include "SharedPointer.h"

class ACharacter;
class FNetWriter;
class FNetReader;
class UCharacterMovementComponent;

enum class ERootMotionAccumulateMode : uint8
{
    Override = 0,
    Additive = 1,
};

enum class ERootMotionSourceSettingsFlags : uint8
{
    UseSensitiveLiftoffCheck = 0x01,
    DisablePartialEndTick = 0x02,
    IgnoreZAccumulate = 0x04,
};

struct FRootMotionSourceSettings
{
    uint8 Flags = 0;
    bool HasFlag(ERootMotionSourceSettingsFlags F) const { return (Flags & static_cast<uint8>(F)) != 0; }
    void SetFlag(ERootMotionSourceSettingsFlags F) { Flags |= static_cast<uint8>(F); }
    void UnSetFlag(ERootMotionSourceSettingsFlags F) { Flags &= static_cast<uint8>(~static_cast<uint8>(F)); }
    friend bool operator==(const FRootMotionSourceSettings&, const FRootMotionSourceSettings&) = default;
};

enum class ERootMotionFinishVelocityMode : uint8
{
    MaintainLastRootMotionVelocity = 0,
    SetVelocity = 1,
    ClampVelocity = 2,
};

struct FRootMotionFinishVelocitySettings
{
    ERootMotionFinishVelocityMode Mode = ERootMotionFinishVelocityMode::MaintainLastRootMotionVelocity;
    FVector SetVelocity;
    float ClampVelocity = 0.f;
    friend bool operator==(const FRootMotionFinishVelocitySettings&, const FRootMotionFinishVelocitySettings&) = default;
};

struct FRootMotionSource
{
    virtual ~FRootMotionSource() = default;

    FName InstanceName;
    uint16 Priority = 0;
    uint16 LocalID = 0;
    ERootMotionAccumulateMode AccumulateMode = ERootMotionAccumulateMode::Override;
    // Negative: until removed.
    float Duration = -1.f;
    float CurrentTime = 0.f;
    FRootMotionSourceSettings Settings;
    FRootMotionFinishVelocitySettings FinishVelocityParams;
    // This step's velocity (after PrepareRootMotion).
    FVector StepVelocity;
    bool bFinished = false;

    virtual TSharedPtr<FRootMotionSource> Clone() const = 0;
    // Computes this step's velocity for MovementTickTime and advances the source's time.
    virtual void PrepareRootMotion(float MovementTickTime, const UCharacterMovementComponent& Movement) = 0;
    // Stable wire tag of the source's type.
    virtual uint8 GetTypeTag() const = 0;
    virtual void NetWriteBody(FNetWriter& W) const = 0;
    virtual bool NetReadBody(FNetReader& R) = 0;
    bool IsTimeOutEnabled() const { return Duration >= 0.f; }
    virtual bool Matches(const FRootMotionSource& Other) const;
    // The velocity the maintain finish mode leaves behind.
    virtual FVector GetMaintainVelocity() const { return StepVelocity; }
};

struct FRootMotionSource_ConstantForce : FRootMotionSource
{
    FVector Force;

    TSharedPtr<FRootMotionSource> Clone() const override { return MakeShared<FRootMotionSource_ConstantForce>(*this); }
    void PrepareRootMotion(float MovementTickTime, const UCharacterMovementComponent& Movement) override;
    uint8 GetTypeTag() const override { return 1; }
    FVector GetMaintainVelocity() const override { return Force; }
    void NetWriteBody(FNetWriter& W) const override;
    bool NetReadBody(FNetReader& R) override;
};

// The active sources of one character, in application order.
struct FRootMotionSourceGroup
{
    FRootMotionSourceGroup() = default;
    // Deep copies: a saved move or a correction holds its own sources.
    FRootMotionSourceGroup(const FRootMotionSourceGroup& Other);
    FRootMotionSourceGroup& operator=(const FRootMotionSourceGroup& Other);
    FRootMotionSourceGroup(FRootMotionSourceGroup&&) = default;
    FRootMotionSourceGroup& operator=(FRootMotionSourceGroup&&) = default;

    TArray<TSharedPtr<FRootMotionSource>> RootMotionSources;
    uint16 LastLocalID = 0;
    // Velocity of the last step's overriding sources (for the maintain finish mode).
    FVector LastOverrideVelocity;

    uint16 ApplyRootMotionSource(TSharedPtr<FRootMotionSource> Source);
    void RemoveByName(FName InstanceName);
    void RemoveByID(uint16 ID);
    TSharedPtr<FRootMotionSource> GetByName(FName InstanceName) const;
    bool HasActiveRootMotionSources() const { return !RootMotionSources.empty(); }
    bool HasOverrideVelocity() const;
    bool HasAdditiveVelocity() const;
    void PrepareRootMotion(float DeltaTime, const UCharacterMovementComponent& Movement);
    // Highest-priority overriding source's velocity; false when none.
    bool GetOverrideVelocity(FVector& OutVelocity, bool& bOutIgnoreZ) const;
    FVector GetAdditiveVelocity() const;
    // Takes the time of the sources that both hold (a replay restores where each source was).
    void UpdateStateFrom(const FRootMotionSourceGroup& Saved);
    void Clear() { RootMotionSources.clear(); }
    bool operator==(const FRootMotionSourceGroup& Other) const;

    static constexpr int32 MaxSourcesOnWire = 16;
    void NetWrite(FNetWriter& W) const;
    bool NetRead(FNetReader& R);
};
