/*
 * Defines the values that describe what collides with what, what a query asks and what it reports.
 * A channel's number does double duty: it indexes the response array of
 * FCollisionResponseContainer and is the bit position in FCollisionObjectQueryParams. ECC_MAX
 * bounds both, and their accessors quietly tolerate channels outside that range. Actors and
 * components are held as plain pointers that own nothing, so they must outlive the use of the
 * parameters and results that name them.
 */
#pragma once
// Plain collision data shared by components, queries and the scene: channels, responses,
// enabled modes, query shapes, query parameters and hit results.
#include <array>

#include "Containers.h"
#include "MathTypes.h"
#include "Name.h"

// Only pointers to these are used here, so declarations suffice and the header does not depend on
// the object classes.
class AActor;
class UPrimitiveComponent;

// Values are array indices and bit positions, so they must stay contiguous from 0 with ECC_MAX
// last. The object-type mask has 32 bits, which caps the number of channels at 32.
enum ECollisionChannel : uint8
{
    ECC_WorldStatic,
    ECC_WorldDynamic,
    ECC_Pawn,
    ECC_Visibility,
    ECC_Camera,
    ECC_PhysicsBody,
    ECC_GameTraceChannel1,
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
// True for the two modes that take part in queries; PhysicsOnly and NoCollision give false.
inline bool HasQuery(Type T) { return T == QueryOnly || T == QueryAndPhysics; }
} // namespace ECollisionEnabled

inline constexpr int32 CollisionChannelCount = ECC_MAX;

// Names as the INI and the profiles spell them ("WorldStatic", "ECC_WorldStatic" and the
// project name of a game channel are all accepted by the parser).
const char* GetCollisionChannelName(ECollisionChannel Channel);

struct FCollisionResponseContainer
{
    // The braces alone would leave every entry at 0, ECR_Ignore; both constructors then fill in
    // the real starting response.
    std::array<ECollisionResponse, ECC_MAX> Responses{};

    FCollisionResponseContainer() { SetAllChannels(ECR_Block); }
    // Explicit, so a lone response value does not silently turn into a whole container.
    explicit FCollisionResponseContainer(ECollisionResponse All) { SetAllChannels(All); }
    void SetAllChannels(ECollisionResponse R) { Responses.fill(R); }
    // A channel of ECC_MAX or above is dropped without notice, which keeps the write inside the
    // array.
    void SetResponse(ECollisionChannel C, ECollisionResponse R)
    {
        if (C < ECC_MAX)
            Responses[C] = R;
    }
    // An out-of-range channel reads as ECR_Ignore, so it neither blocks nor overlaps.
    ECollisionResponse GetResponse(ECollisionChannel C) const { return C < ECC_MAX ? Responses[C] : ECR_Ignore; }
    friend bool operator==(const FCollisionResponseContainer&, const FCollisionResponseContainer&) = default;
};

// The collision settings a primitive carries as data; the rules that read them live in Physics.
struct FBodyCollisionSettings
{
    ECollisionEnabled::Type Enabled = ECollisionEnabled::QueryAndPhysics;
    ECollisionChannel ObjectType = ECC_WorldStatic;
    FCollisionResponseContainer Responses;
    // Takes part in the comparison below: two settings with identical responses but different
    // profile names are unequal.
    FName ProfileName;
    friend bool operator==(const FBodyCollisionSettings&, const FBodyCollisionSettings&) = default;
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

// A query shape: a line (no extent), a box (half extents), a sphere or a Z-aligned capsule.
struct FCollisionShape
{
    // Decides which of the size fields below carry meaning. A default-constructed shape is a line
    // and uses none of them.
    ECollisionShape::Type ShapeType = ECollisionShape::Line;
    FVector HalfExtent;   // box
    double Radius = 0;    // sphere, capsule
    double HalfHeight = 0; // capsule, cap to cap

    // Like the other factories, sets the type and its own sizes and leaves the remaining fields at
    // their defaults. Sizes are stored as given, without range checks.
    static FCollisionShape MakeBox(const FVector& HalfExtent)
    {
        FCollisionShape S;
        S.ShapeType = ECollisionShape::Box;
        S.HalfExtent = HalfExtent;
        return S;
    }
    static FCollisionShape MakeSphere(double Radius)
    {
        FCollisionShape S;
        S.ShapeType = ECollisionShape::Sphere;
        S.Radius = Radius;
        return S;
    }
    static FCollisionShape MakeCapsule(double Radius, double HalfHeight)
    {
        FCollisionShape S;
        S.ShapeType = ECollisionShape::Capsule;
        S.Radius = Radius;
        S.HalfHeight = HalfHeight;
        return S;
    }
    bool IsLine() const { return ShapeType == ECollisionShape::Line; }
};

struct FCollisionQueryParams
{
    FName TraceTag;
    bool bTraceComplex = false;
    TArray<const AActor*> IgnoredActors;
    TArray<const UPrimitiveComponent*> IgnoredComponents;

    FCollisionQueryParams() = default;
    // A null IgnoreActor adds no entry, so callers can pass an optional actor straight through.
    explicit FCollisionQueryParams(FName InTraceTag, bool bInTraceComplex = false, const AActor* IgnoreActor = nullptr)
        : TraceTag(InTraceTag), bTraceComplex(bInTraceComplex)
    {
        if (IgnoreActor)
            IgnoredActors.push_back(IgnoreActor);
    }
    void AddIgnoredActor(const AActor* Actor)
    {
        if (Actor)
            IgnoredActors.push_back(Actor);
    }
    // Goes through AddIgnoredActor so null entries are filtered out. Actors already listed are
    // added again, as nothing checks for duplicates.
    void AddIgnoredActors(const TArray<const AActor*>& Actors)
    {
        for (const AActor* A : Actors)
            AddIgnoredActor(A);
    }
    void AddIgnoredComponent(const UPrimitiveComponent* Component)
    {
        if (Component)
            IgnoredComponents.push_back(Component);
    }
    bool IsIgnored(const AActor* Actor, const UPrimitiveComponent* Component) const;
};

// The engine's default response parameters: every channel block, i.e. the component's own response decides.
struct FCollisionResponseParams
{
    FCollisionResponseContainer CollisionResponse;
    static const FCollisionResponseParams DefaultResponseParam;
};

struct FCollisionObjectQueryParams
{
    // One bit per channel: ECC_WorldDynamic (1) and ECC_Pawn (2) together give 2 | 4 = 6.
    uint32 ObjectTypesToQuery = 0;

    FCollisionObjectQueryParams() = default;
    explicit FCollisionObjectQueryParams(ECollisionChannel Single) { AddObjectTypesToQuery(Single); }
    // An empty list leaves the mask at 0, for which IsValid is false.
    FCollisionObjectQueryParams(std::initializer_list<ECollisionChannel> Types)
    {
        for (ECollisionChannel C : Types)
            AddObjectTypesToQuery(C);
    }
    void AddObjectTypesToQuery(ECollisionChannel C)
    {
        // The bound also keeps the shift below the width of the mask; larger channels are ignored.
        if (C < ECC_MAX)
            ObjectTypesToQuery |= 1u << C;
    }
    void RemoveObjectTypesToQuery(ECollisionChannel C)
    {
        // Clears just this channel's bit, so removing a type that was not set changes nothing.
        if (C < ECC_MAX)
            ObjectTypesToQuery &= ~(1u << C);
    }
    bool HasObjectType(ECollisionChannel C) const { return C < ECC_MAX && (ObjectTypesToQuery & (1u << C)) != 0; }
    bool IsValid() const { return ObjectTypesToQuery != 0; }
};

struct FHitResult
{
    bool bBlockingHit = false;
    bool bStartPenetrating = false;
    // Stays at 1.0, the end of the trace, until a hit is recorded.
    double Time = 1.0;
    double Distance = 0.0;
    FVector Location;
    FVector ImpactPoint;
    FVector Normal;
    FVector ImpactNormal;
    FVector TraceStart;
    FVector TraceEnd;
    double PenetrationDepth = 0.0;
    AActor* HitActor = nullptr;
    UPrimitiveComponent* Component = nullptr;

    FHitResult() = default;
    AActor* GetActor() const { return HitActor; }
    UPrimitiveComponent* GetComponent() const { return Component; }
    // Time is assigned after the whole-object reset, which would otherwise put it back to 1.0. The
    // actor and component pointers become null as well.
    void Reset(double InTime = 1.0)
    {
        *this = FHitResult();
        Time = InTime;
    }
    // A blocking hit that began inside the target is excluded, so callers wanting those cases must
    // test bStartPenetrating themselves.
    bool IsValidBlockingHit() const { return bBlockingHit && !bStartPenetrating; }
};
