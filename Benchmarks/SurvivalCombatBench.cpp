// Survival combat on a loaded host (64 players, 4,096 creatures with bodies, 5,000 complete camp
// pieces): one history frame, the 64 live thrusts of one step, and a jump's payment against one
// fdatasync of a file the size of the committed record.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include "Authority/KRVSliceActors.h"
#include "Camp/KRVCamp.h"
#include "Checks/KRVWorldFixtures.h"
#include "KRVBenchAuthority.h"

namespace
{
class ABenchCreature : public AKRVCreature
{
    DECLARE_CLASS(ABenchCreature, AKRVCreature)
    ABenchCreature()
    {
        Box = CreateDefaultSubobject<UBoxComponent>("Collision");
        Box->SetupAttachment(GetRootComponent());
        Box->SetBoxExtent(FVector(60, 30, 50));
        Box->SetCollisionProfileName("NoCollision");
    }
    UBoxComponent* Box = nullptr;
};
IMPLEMENT_CLASS(ABenchCreature)

void AddPlayers(FKRVWorldRecord& Candidate)
{
    for (int32 P = 0; P < 64; ++P)
    {
        const FString Profile = Sha256HexOfString(Printf("bench fighter %d", P));
        FKRVPlayerRecord& Player = KRVWorldFixtures::AddPlayer(Candidate, Profile);
        Player.Position = FVector(3000.0 + 300.0 * (P % 8), 300.0 * (P / 8), 90);
        EnsureFirstLifeId(Player, Candidate.WorldId, Profile);
    }
}

// The loaded host: creatures and pieces go into the live record directly (the benchmark measures the
// frame and the thrusts, which read it; nothing here is committed).
struct FLoadedHost : FBenchAuthority
{
    bool Load(benchmark::State& State)
    {
        if (!Start(State, "SurvivalCombatBench", &AddPlayers))
            return false;
        FKRVWorldRecord& Live = Mode->Store->Record;
        FActorSpawnParameters Params;
        Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
        for (int32 I = 0; I < 4096; ++I)
        {
            FKRVCreatureRecord Creature = KRVWorldFixtures::MakeWildCreature(Live, I);
            Creature.Position = FVector(-6000.0 + 180.0 * (I % 64), -6000.0 + 180.0 * (I / 64), 50);
            auto* Actor = World->SpawnActor<ABenchCreature>(Creature.Position, FRotator(), Params);
            Actor->CreatureId = Creature.Id;
            Actor->Health = Creature.Health;
            Live.Creatures.push_back(Creature);
        }
        for (int32 I = 0; I < 5000; ++I)
        {
            FKRVBuildRecord Piece = KRVWorldFixtures::MakeCompletePiece("B_WALL_WOOD", Live.Players.begin()->Key, 100 + I % 100,
                                                                        100 + I / 100, I % 4, FGuid());
            Live.Builds.push_back(Piece);
        }
        for (AKRVCharacter* Pawn : Pawns)
            Pawn->Life = FindPlayerRecord(Live, Pawn->ProfileId)->Slice.Life;
        Mode->bDefinitionsLoaded = LoadPracticeDefinitions(Mode->Definitions, Error);
        return true;
    }
    // The world clock one 60 Hz step on.
    double NextStep() { return Mode->Store->Record.SimulationSeconds += 1.0 / 60.0; }
    FString Error;
};

void BM_CaptureCombatHistoryFrame(benchmark::State& State)
{
    FLoadedHost Host;
    if (!Host.Load(State))
        return;
    for (auto _ : State)
    {
        Host.NextStep();
        Host.Mode->CaptureCombatHistoryFrame();
    }
    State.counters["bodies"] = double(Host.Mode->CombatHistory.Frames.back().Bodies.size());
    State.counters["obstacles"] = double(Host.Mode->CombatHistory.Frames.back().Obstacles.size());
}
BENCHMARK(BM_CaptureCombatHistoryFrame)->Unit(benchmark::kMillisecond);

// Every player's thrust live in one step, aimed where nothing stands (each resolution takes its frame).
void BM_ResolveThrustImpactStep(benchmark::State& State)
{
    FLoadedHost Host;
    if (!Host.Load(State))
        return;
    for (auto _ : State)
    {
        const double Now = Host.NextStep();
        for (AKRVCharacter* Pawn : Host.Pawns)
        {
            FKRVCombatFighter& F = Pawn->Fighter;
            F.Cancelled = F.HitSpent = false;
            F.AttackStart = F.WindupEnd = Now - 0.1;
            F.ActiveEnd = Now + 0.5;
            F.WeaponAim = FRotator(0, 90, 0);
            Host.Mode->ResolveThrustImpact(Pawn);
        }
    }
}
BENCHMARK(BM_ResolveThrustImpactStep)->Unit(benchmark::kMillisecond);

void BM_PayJumpStamina(benchmark::State& State)
{
    FLoadedHost Host;
    if (!Host.Start(State, "SurvivalJumpBench", &AddPlayers))
        return;
    Host.Mode->bDefinitionsLoaded = LoadPracticeDefinitions(Host.Mode->Definitions, Host.Error);
    AKRVCharacter* Pawn = Host.Pawns[0];
    Pawn->Life = FindPlayerRecord(Host.Mode->Store->Record, Pawn->ProfileId)->Slice.Life;
    const double Cost = Host.Mode->Definitions.Movement.JumpStamina;
    int64 Refused = 0;
    for (auto _ : State)
    {
        State.PauseTiming();
        Pawn->Fighter.Stamina = 100.0;
        Pawn->Fighter.LastExertion = -100.0;
        State.ResumeTiming();
        Refused += Host.Mode->PayJumpStamina(Pawn, Cost) ? 0 : 1;
    }
    State.counters["refused"] = double(Refused);
}
BENCHMARK(BM_PayJumpStamina)->Unit(benchmark::kMillisecond);

// One write and fdatasync of a file the size of that world's committed record.
void BM_FdatasyncRecordSize(benchmark::State& State)
{
    FLoadedHost Host;
    if (!Host.Start(State, "SurvivalSyncBench", &AddPlayers))
        return;
    const FString Text = WorldRecordToJson(Host.Mode->Store->Record);
    const FString Path = Host.Root + "/sync.bin";
    const int Fd = ::open(Path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    for (auto _ : State)
    {
        if (::pwrite(Fd, Text.data(), Text.size(), 0) != ssize_t(Text.size()) || ::fdatasync(Fd) != 0)
            State.SkipWithError("write failed");
    }
    ::close(Fd);
    State.counters["bytes"] = double(Text.size());
}
BENCHMARK(BM_FdatasyncRecordSize)->Unit(benchmark::kMillisecond);
} // namespace
