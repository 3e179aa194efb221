/*
 * Keeps a priority-ordered list of timed velocity sources for character movement, and copies,
 * compares and serialises that list. A source enters through ApplyRootMotionSource, which gives it
 * an ID and a place in the list. PrepareRootMotion must run before the velocity getters on each
 * tick, because it fills the StepVelocity they read. NetWrite and NetRead share one field order,
 * and operator== compares the bytes NetWrite produces, so a change to the format also changes what
 * counts as equal.
 */
#include "RootMotionSource.h"

#include <algorithm>

#include "NetSerialization.h"

namespace
{
bool FiniteVector(const FVector& V) { return !V.ContainsNaN(); }

// Values a peer may send: finite, and times and speeds inside sane bounds.
bool SaneFloat(float V, float Limit) { return FMath::IsFinite(V) && V >= -Limit && V <= Limit; }
} // namespace

bool FRootMotionSource::Matches(const FRootMotionSource& Other) const
{
    // The ID alone is not enough, since IDs wrap and each group hands out its own; type and name
    // must agree too.
    return GetTypeTag() == Other.GetTypeTag() && LocalID == Other.LocalID && InstanceName == Other.InstanceName;
}

void FRootMotionSource_ConstantForce::PrepareRootMotion(float MovementTickTime, const UCharacterMovementComponent& Movement)
{
    (void)Movement;
    double SimulationTime = MovementTickTime;
    // Without DisablePartialEndTick the last step runs only for the time that is left, so the
    // source covers exactly Force x Duration.
    if (IsTimeOutEnabled() && !Settings.HasFlag(ERootMotionSourceSettingsFlags::DisablePartialEndTick))
        SimulationTime = FMath::Clamp<double>(static_cast<double>(Duration) - CurrentTime, 0.0, MovementTickTime);
    // Scales the force so that velocity times the full tick covers only the time left. With
    // Duration 0.5, CurrentTime 0.48 and a tick of 0.05, SimulationTime is 0.02 and the multiplier
    // 0.4, so the step moves Force x 0.02. A tick near zero takes 1.0 to avoid dividing by it.
    const double Multiplier = MovementTickTime > UE_SMALL_NUMBER ? SimulationTime / MovementTickTime : 1.0;
    StepVelocity = Force * Multiplier;
    CurrentTime = static_cast<float>(CurrentTime + (Settings.HasFlag(ERootMotionSourceSettingsFlags::DisablePartialEndTick)
                                                        ? MovementTickTime
                                                        : SimulationTime));
    // The tolerance absorbs float rounding in the summed ticks, which could otherwise leave a tiny
    // remainder and cost one more, almost empty step.
    if (IsTimeOutEnabled() && Duration - CurrentTime <= 1e-5f)
    {
        // Lifts a time just short of Duration up to it, but keeps an overshoot, which happens when
        // DisablePartialEndTick lets the last tick run in full.
        CurrentTime = FMath::Max(CurrentTime, Duration);
        bFinished = true;
    }
}

void FRootMotionSource_ConstantForce::NetWriteBody(FNetWriter& W) const { ::NetWrite(W, Force); }

bool FRootMotionSource_ConstantForce::NetReadBody(FNetReader& R)
{
    // The limit is on the squared length, so 1e12 allows a force of up to 1e6.
    return ::NetRead(R, Force) && FiniteVector(Force) && Force.SizeSquared() <= 1e12;
}

FRootMotionSourceGroup::FRootMotionSourceGroup(const FRootMotionSourceGroup& Other) { *this = Other; }

FRootMotionSourceGroup& FRootMotionSourceGroup::operator=(const FRootMotionSourceGroup& Other)
{
    // Without this check, self-assignment would clear the very list it is about to copy.
    if (this == &Other)
        return *this;
    RootMotionSources.clear();
    // Sources are cloned because sharing the pointers would let a tick in one group advance
    // CurrentTime in the other.
    for (const TSharedPtr<FRootMotionSource>& S : Other.RootMotionSources)
        RootMotionSources.push_back(S->Clone());
    LastLocalID = Other.LastLocalID;
    LastOverrideVelocity = Other.LastOverrideVelocity;
    return *this;
}

uint16 FRootMotionSourceGroup::ApplyRootMotionSource(TSharedPtr<FRootMotionSource> Source)
{
    if (!Source)
        return 0;
    // The counter wraps from 65535 to 0 and is then moved on to 1, because 0 is the result for a
    // null source.
    if (++LastLocalID == 0)
        LastLocalID = 1;
    Source->LocalID = LastLocalID;
    Source->bFinished = false;
    // Highest priority first; equal priorities keep their order of application.
    auto Pos = std::find_if(RootMotionSources.begin(), RootMotionSources.end(),
                            [&](const TSharedPtr<FRootMotionSource>& S) { return S->Priority < Source->Priority; });
    // Insertion comes before the first strictly lower priority: adding 3 to 5, 3, 1 gives 5, 3, 3,
    // 1 with the new one third. Source is moved from only here, after the search has read its
    // priority.
    RootMotionSources.insert(Pos, std::move(Source));
    return LastLocalID;
}

void FRootMotionSourceGroup::RemoveByName(FName InstanceName)
{
    std::erase_if(RootMotionSources, [&](const TSharedPtr<FRootMotionSource>& S) { return S->InstanceName == InstanceName; });
}

void FRootMotionSourceGroup::RemoveByID(uint16 ID)
{
    std::erase_if(RootMotionSources, [&](const TSharedPtr<FRootMotionSource>& S) { return S->LocalID == ID; });
}

TSharedPtr<FRootMotionSource> FRootMotionSourceGroup::GetByName(FName InstanceName) const
{
    // With duplicate names, the first hit is the one of highest priority, whereas RemoveByName
    // drops them all.
    for (const TSharedPtr<FRootMotionSource>& S : RootMotionSources)
        if (S->InstanceName == InstanceName)
            return S;
    return nullptr;
}

bool FRootMotionSourceGroup::HasOverrideVelocity() const
{
    return std::any_of(RootMotionSources.begin(), RootMotionSources.end(),
                       [](const TSharedPtr<FRootMotionSource>& S) { return S->AccumulateMode == ERootMotionAccumulateMode::Override; });
}

bool FRootMotionSourceGroup::HasAdditiveVelocity() const
{
    return std::any_of(RootMotionSources.begin(), RootMotionSources.end(),
                       [](const TSharedPtr<FRootMotionSource>& S) { return S->AccumulateMode == ERootMotionAccumulateMode::Additive; });
}

void FRootMotionSourceGroup::PrepareRootMotion(float DeltaTime, const UCharacterMovementComponent& Movement)
{
    for (const TSharedPtr<FRootMotionSource>& S : RootMotionSources)
        if (!S->bFinished)
            S->PrepareRootMotion(DeltaTime, Movement);
}

// Overrides don't blend: the first one in the list, so the one of highest priority, wins outright.
// When there is none, the result is false and both outputs keep their old values.
bool FRootMotionSourceGroup::GetOverrideVelocity(FVector& OutVelocity, bool& bOutIgnoreZ) const
{
    for (const TSharedPtr<FRootMotionSource>& S : RootMotionSources)
        if (S->AccumulateMode == ERootMotionAccumulateMode::Override)
        {
            OutVelocity = S->StepVelocity;
            bOutIgnoreZ = S->Settings.HasFlag(ERootMotionSourceSettingsFlags::IgnoreZAccumulate);
            return true;
        }
    return false;
}

FVector FRootMotionSourceGroup::GetAdditiveVelocity() const
{
    FVector Sum;
    for (const TSharedPtr<FRootMotionSource>& S : RootMotionSources)
        if (S->AccumulateMode == ERootMotionAccumulateMode::Additive)
            Sum += S->StepVelocity;
    return Sum;
}

// Carries only elapsed time and the finished flag over from matching sources. Sources without a
// match keep their own state, and StepVelocity stays as it was until the next PrepareRootMotion.
void FRootMotionSourceGroup::UpdateStateFrom(const FRootMotionSourceGroup& Saved)
{
    for (const TSharedPtr<FRootMotionSource>& S : RootMotionSources)
        for (const TSharedPtr<FRootMotionSource>& Old : Saved.RootMotionSources)
            if (S->Matches(*Old))
            {
                S->CurrentTime = Old->CurrentTime;
                S->bFinished = Old->bFinished;
            }
}

bool FRootMotionSourceGroup::operator==(const FRootMotionSourceGroup& Other) const
{
    // State that is not written, such as StepVelocity, does not affect equality, nor do sources
    // beyond MaxSourcesOnWire.
    FNetWriter A, B;
    NetWrite(A);
    Other.NetWrite(B);
    return A.GetBuffer() == B.GetBuffer();
}

void FRootMotionSourceGroup::NetWrite(FNetWriter& W) const
{
    // The list runs from high to low priority, so the cut drops the lowest priorities.
    const size_t Count = FMath::Min(RootMotionSources.size(), static_cast<size_t>(MaxSourcesOnWire));
    W.WriteU8(static_cast<uint8>(Count));
    W.WriteFixed(LastLocalID);
    for (size_t I = 0; I < Count; ++I)
    {
        const FRootMotionSource& S = *RootMotionSources[I];
        // The tag goes first because the reader needs the type before it can create the object;
        // the type's own body goes last.
        W.WriteU8(S.GetTypeTag());
        ::NetWrite(W, S.InstanceName);
        W.WriteFixed(S.Priority);
        W.WriteFixed(S.LocalID);
        W.WriteU8(static_cast<uint8>(S.AccumulateMode));
        ::NetWrite(W, S.Duration);
        ::NetWrite(W, S.CurrentTime);
        W.WriteU8(S.Settings.Flags);
        W.WriteU8(static_cast<uint8>(S.FinishVelocityParams.Mode));
        ::NetWrite(W, S.FinishVelocityParams.SetVelocity);
        ::NetWrite(W, S.FinishVelocityParams.ClampVelocity);
        W.WriteU8(S.bFinished ? 1 : 0);
        S.NetWriteBody(W);
    }
}

bool FRootMotionSourceGroup::NetRead(FNetReader& R)
{
    uint8 Count = 0;
    uint16 LastID = 0;
    if (!R.ReadU8(Count) || Count > MaxSourcesOnWire || !R.ReadFixed(LastID))
        return false;
    // Sources are collected in a local list, so a failure at any point leaves the group as it was.
    TArray<TSharedPtr<FRootMotionSource>> Sources;
    for (uint8 I = 0; I < Count; ++I)
    {
        uint8 Tag = 0, Mode = 0, Flags = 0, Finish = 0, bDone = 0;
        if (!R.ReadU8(Tag) || Tag != 1)
            return false;
        TSharedPtr<FRootMotionSource_ConstantForce> S = MakeShared<FRootMotionSource_ConstantForce>();
        // Enum bytes are range-checked here, before the casts below, and the order of reads must
        // mirror NetWrite exactly.
        if (!::NetRead(R, S->InstanceName) || !R.ReadFixed(S->Priority) || !R.ReadFixed(S->LocalID) || !R.ReadU8(Mode) ||
            Mode > 1 || !::NetRead(R, S->Duration) || !::NetRead(R, S->CurrentTime) || !R.ReadU8(Flags) ||
            !R.ReadU8(Finish) || Finish > 2 || !::NetRead(R, S->FinishVelocityParams.SetVelocity) ||
            !::NetRead(R, S->FinishVelocityParams.ClampVelocity) || !R.ReadU8(bDone) || bDone > 1 || !S->NetReadBody(R))
            return false;
        if (!SaneFloat(S->Duration, 3600.f) || !SaneFloat(S->CurrentTime, 3600.f) ||
            !SaneFloat(S->FinishVelocityParams.ClampVelocity, 1e6f) || !FiniteVector(S->FinishVelocityParams.SetVelocity) ||
            S->FinishVelocityParams.SetVelocity.SizeSquared() > 1e12)
            return false;
        S->AccumulateMode = static_cast<ERootMotionAccumulateMode>(Mode);
        S->Settings.Flags = Flags;
        S->FinishVelocityParams.Mode = static_cast<ERootMotionFinishVelocityMode>(Finish);
        S->bFinished = bDone != 0;
        Sources.push_back(std::move(S));
    }
    // Reached only once every source has passed its checks; list and ID counter are replaced
    // together.
    RootMotionSources = std::move(Sources);
    LastLocalID = LastID;
    return true;
}
