// At the record bounds (4,096 creatures of which 768 owned, 1,024 open captures, 4,096 corpses,
// 2,400 pieces, 64 connected players): one world step's AdvanceCaptures plus AdvanceCreatureCare,
// and SyncSlicePresentationActors with nothing and with everything changed, p50 / p99 against the
// 16.7 ms frame; the actor index against the linear search.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "KRVBenchAuthority.h"
#include "Authority/KRVSliceRules.h"
#include "Checks/KRVWorldFixtures.h"
#include "Creatures/KRVCreature.h"

namespace
{
// Both fixtures below take their sizes from here. MakeCareWorld also relies on them by index: it
// needs 1,024 captures and at least 1,792 creatures.
KRVWorldFixtures::FBusyWorldSize BoundSize()
{
    KRVWorldFixtures::FBusyWorldSize Size;
    Size.Creatures = 4096;
    Size.Captures = 1024;
    Size.Corpses = 4096;
    Size.Builds = 2400;
    return Size;
}

// The bound world with its first 1,024 creatures in open captures and the next 768 owned and at
// work or waiting, fed and watered.
FKRVWorldRecord MakeCareWorld(FKRVSliceActionContext& Context)
{
    FKRVWorldRecord World = KRVWorldFixtures::MakeBusyWorld(BoundSize());
    const TArray<FString> Players = World.Players.GetKeys();
    const double Now = World.SimulationSeconds;
    for (size_t I = 0; I < World.Captures.size(); ++I)
    {
        FKRVCaptureRecord& Capture = World.Captures[I];
        FKRVCreatureRecord& Creature = World.Creatures[I];
        Capture.Concession = Players[I % Players.size()];
        Capture.Anchor = Capture.AnimalGoal = Creature.Position;
        // Phases run 0, 1, 2 in turn, and only phase 1 has a pending mark. Captures 0, 1 and 2 get
        // marks -1, 0 and -1.
        Capture.Phase = static_cast<int32>(I % 3);
        Capture.PendingMark = Capture.Phase == 1 ? 0 : -1;
        Capture.Interactions = 1;
        Capture.AdvanceCursor = Now;
        // The link is kept on both sides: the creature names the capture as its encounter and is
        // reserved for the same player who holds the concession.
        Creature.Slice.Status = FName("Capturing");
        Creature.Slice.ReservedFor = Capture.Concession;
        Creature.Slice.Encounter = Capture.Id;
    }
    for (size_t I = 0; I < 768; ++I)
    {
        // The offset skips the creatures already in captures, so none is both capturing and owned.
        // It must follow the capture count if that changes.
        FKRVCreatureRecord& Creature = World.Creatures[1024 + I];
        FKRVCreatureSlice& S = Creature.Slice;
        S.Owner = Players[I % Players.size()];
        S.Status = FName("Ready");
        S.Order = FName(I % 2 ? "Follow" : "Wait");
        // Every fourth creature has the field reserved. Those indices are even, so all 192 of them
        // have the Wait order.
        S.FieldReserved = I % 4 == 0;
        FKRVStack Harness = KRVWorldFixtures::MakeStack("I_HARNESS_MAD-1", 1, Now);
        // The harness is named by instance id, and that same stack goes into the cargo below, so
        // the id refers to an item the creature carries.
        S.Harness = Harness.InstanceId;
        S.Cargo = {Harness, KRVWorldFixtures::MakeStack("I_RATION_PLANT", 10, Now)};
        S.FoodBankMicro = 5000000;
        S.FoodBankExpiresAt = Now + 1000.0;
        S.WaterBankMicro = 20000000;
        // The cursor is in whole microseconds while the world clock is in seconds, so a clock of
        // 2.5 becomes 2500000.
        S.CareCursorMicros = static_cast<int64>(Now * 1000000.0);
        S.PaidWorkFrom = Now;
        // Paid work covers one second, which is the first four steps of 0.25 s. The food bank's
        // expiry at 1,000 s outlasts the whole 50 s run.
        S.PaidWorkUntil = Now + 1.0;
    }
    Context = FKRVSliceActionContext();
    for (const FString& Id : Players)
        Context.ConnectedProfiles.Add(Id);
    // The hooks answer yes at once, so the step is timed without physical queries. They capture
    // nothing, so they stay valid after World is returned.
    Context.PhysicalAccess = [](const FVector&, const FVector&) { return true; };
    Context.OutsideShelter = [](const FString&, const FVector&) { return true; };
    Context.CreatureAtHome = [](const FKRVCreatureRecord&) { return true; };
    Context.CorralClosure = [](const FKRVCaptureRecord&, const FKRVCreatureRecord&) { return true; };
    Context.DamPlacement = [](const FKRVCaptureRecord&) { return true; };
    return World;
}

// Needs at least one sample and sorts the caller's array in place, which loses the frame order.
// With 200 samples p99 is index 198, the second largest; with 60 it is index 59, the maximum.
void Report(benchmark::State& State, TArray<double>& Ms)
{
    std::sort(Ms.begin(), Ms.end());
    State.counters["p50_ms"] = Ms[Ms.size() / 2];
    State.counters["p99_ms"] = Ms[Ms.size() * 99 / 100];
    State.counters["frame_ms"] = 1000.0 / 60.0;
}

void BM_CaptureAndCareStep(benchmark::State& State)
{
    FKRVSliceActionContext Context;
    FKRVWorldRecord World = MakeCareWorld(Context);
    TArray<double> Ms;
    for (auto _ : State)
    {
        // The clock moves before the two calls and by the same 0.25 they are given. The world
        // carries over between iterations, so 200 of them advance it by 50 s.
        World.SimulationSeconds += 0.25;
        const double T0 = FPlatformTime::Seconds();
        AdvanceCaptures(World, 0.25, Context);
        AdvanceCreatureCare(World, 0.25, Context);
        Ms.push_back((FPlatformTime::Seconds() - T0) * 1e3);
    }
    Report(State, Ms);
}
BENCHMARK(BM_CaptureAndCareStep)->Iterations(200)->Unit(benchmark::kMillisecond);

// The bound's captures and corpses, valid for a commit: encounters lost, corpses fresh.
void FillPresentation(FKRVWorldRecord& Candidate)
{
    const FKRVWorldRecord Busy = KRVWorldFixtures::MakeBusyWorld(BoundSize());
    // The corpses come from the busy world, so its clock is taken too and their times keep their
    // meaning.
    Candidate.SimulationSeconds = Busy.SimulationSeconds;
    Candidate.Corpses = Busy.Corpses;
    // The reference stays valid through the loop because only Captures grows. All 1,024 captures
    // name this one creature.
    const FKRVCreatureRecord& First = Candidate.Creatures.at(0);
    for (int32 I = 0; I < 1024; ++I)
    {
        FKRVCaptureRecord Capture;
        Capture.Id = FGuid::NewGuid();
        Capture.Creature = First.Id;
        Capture.Seed = First.Slice.Seed;
        Capture.Expired = true;
        Capture.KitPaid = true;
        // Captures stand on a grid 64 wide and 16 deep, 100 apart. Number 130 is at x 200, y 200.
        Capture.Anchor = Capture.AnimalGoal = FVector(100.0 * (I % 64), 100.0 * (I / 64), 20.0);
        Candidate.Captures.push_back(Capture);
    }
}

void BM_SyncSlicePresentationActors(benchmark::State& State)
{
    const bool bChanged = State.range(0) != 0;
    FBenchAuthority A;
    if (!A.Start(State, "PresentationBench", &FillPresentation))
        return;
    // The first sync runs before the loop, so bringing the actors in line with the loaded record
    // is not part of the samples.
    A.Mode->SyncSlicePresentationActors();
    FKRVWorldRecord& Live = A.Mode->Store->Record;
    TArray<double> Ms;
    for (auto _ : State)
    {
        if (bChanged)
        {
            // Every record changes what its actor shows.
            for (FKRVCaptureRecord& C : Live.Captures)
            {
                C.Revision += 1;
                // Flipping the lowest bit makes the marks differ from the previous frame each time
                // without the value growing.
                C.Marks ^= 1;
            }
            for (FKRVCorpseRecord& C : Live.Corpses)
            {
                C.Revision += 1;
                C.Position.Z += 1.0;
            }
        }
        // The clock starts after the records are edited, so the p50 and p99 counters cover the
        // sync alone. The benchmark's own time per iteration includes the edits.
        const double T0 = FPlatformTime::Seconds();
        A.Mode->SyncSlicePresentationActors();
        Ms.push_back((FPlatformTime::Seconds() - T0) * 1e3);
    }
    Report(State, Ms);
}
BENCHMARK(BM_SyncSlicePresentationActors)->Arg(0)->Arg(1)->Iterations(60)->Unit(benchmark::kMillisecond);

// 256 corpse look-ups among 4,096 corpse and 1,024 capture actors: the index, then a linear search.
void BM_CorpseActorLookup(benchmark::State& State)
{
    const bool bLinear = State.range(0) != 0;
    FBenchAuthority A;
    if (!A.Start(State, "PresentationLookupBench", &FillPresentation))
        return;
    A.Mode->SyncSlicePresentationActors();
    const TArray<FKRVCorpseRecord>& Corpses = A.Mode->Store->Record.Corpses;
    int64 Found = 0;
    for (auto _ : State)
        for (size_t I = 0; I < 256; ++I)
        {
            // The stride of 15 spreads the look-ups over the array. The last index is 3825, below
            // 4,096, so no corpse is asked for twice in a pass.
            const FGuid& Id = Corpses[(I * 15) % Corpses.size()].Id;
            if (!bLinear)
                Found += A.Mode->FindCorpseActor(Id) ? 1 : 0;
            else
                for (TActorIterator<AKRVCorpseActor> It(A.World); It; ++It)
                    if (It->CorpseId == Id)
                    {
                        ++Found;
                        // The search stops at the first match, so its cost depends on how far
                        // along the actor is.
                        break;
                    }
        }
    // This is the total over all iterations, 256 for each when every corpse has its actor.
    State.counters["found"] = static_cast<double>(Found);
}
BENCHMARK(BM_CorpseActorLookup)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
} // namespace
