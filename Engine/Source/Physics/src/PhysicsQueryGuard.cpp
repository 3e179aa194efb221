/*
 * Decides whether a physics query may run by testing its vectors and rotation for finite, in-range
 * values. A refused query is logged with its call site as key, at most once a second for each
 * site, while the refusal itself is returned every time. The mutex covers only the table of last
 * warnings.
 */
#include "PhysicsQueryGuard.h"

#include <mutex>
#include <unordered_map>

#include "Logging.h"
#include "PlatformTime.h"

namespace PhysicsQueryGuard
{
bool IsSane(double V) { return std::isfinite(V) && FMath::Abs(V) <= MaxCoordinate; }
bool IsSane(const FVector& V) { return IsSane(V.X) && IsSane(V.Y) && IsSane(V.Z); }
bool IsSane(const FQuat& Q)
{
    // Unit length is not required: length 0.8 passes with 0.64, a zero quaternion fails.
    return std::isfinite(Q.X) && std::isfinite(Q.Y) && std::isfinite(Q.Z) && std::isfinite(Q.W) && Q.SizeSquared() > 0.5;
}

bool Accept(const char* Query, std::initializer_list<FVector> Vectors, const FQuat& Rotation,
            const std::source_location& Site)
{
    bool bSane = IsSane(Rotation);
    for (const FVector& V : Vectors)
        bSane = bSane && IsSane(V);
    if (bSane)
        return true;
    static std::mutex Lock;
    static std::unordered_map<FString, double> LastWarning;
    const FString Key = Printf("%s:%u", Site.file_name(), static_cast<unsigned>(Site.line()));
    const double Now = FPlatformTime::Seconds();
    {
        std::lock_guard<std::mutex> Guard(Lock);
        auto It = LastWarning.find(Key);
        if (It != LastWarning.end() && Now - It->second < 1.0)
            return false;
        LastWarning[Key] = Now;
    }
    UE_LOG(LogTemp, Warning, "%s refused: non-finite or out-of-range input (%s)", Query, Key.c_str());
    return false;
}
} // namespace PhysicsQueryGuard
