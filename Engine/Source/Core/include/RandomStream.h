#pragma once
#include "CoreTypes.h"

// The engine's replayable stream: state = state * 196314165 + 907633515 (mod 2^32), fraction
// from the upper 23 bits as a float mantissa in [1, 2) minus 1.
class FRandomStream
{
public:
    FRandomStream() = default;
    explicit FRandomStream(int32 InSeed) { Initialize(InSeed); }
    void Initialize(int32 InSeed) { InitialSeed = InSeed; Seed = uint32(InSeed); }
    void Reset() { Seed = uint32(InitialSeed); }
    int32 GetInitialSeed() const { return InitialSeed; }
    uint32 GetCurrentSeed() const { return Seed; }

    float GetFraction();
    float FRand() { return GetFraction(); }
    uint32 GetUnsignedInt();
    // trunc(fraction * n); 0 for n <= 0.
    int32 RandHelper(int32 N);
    // Min + RandHelper(Max - Min + 1).
    int32 RandRange(int32 Min, int32 Max);
    float FRandRange(float Min, float Max) { return Min + (Max - Min) * GetFraction(); }

private:
    void MutateSeed() { Seed = Seed * 196314165u + 907633515u; }
    int32 InitialSeed = 0;
    uint32 Seed = 0;
};
