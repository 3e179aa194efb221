// Record text on every commit and on every open: the streamed writer against the DOM path and
// against memcpy of the same bytes (the floor), and parse + strict shape + strict conversion.
#include <benchmark/benchmark.h>

#include <cstring>

#include "JsonObjectConverter.h"
#include "JsonWriter.h"
#include "Records/KRVPrototype.h"

namespace
{
FKRVStack MakeStack(int32 I)
{
    static const char* const Items[] = {"I_WOOD", "I_STONE", "I_RATION_PLANT", "I_SPEAR", "I_WATERSKIN"};
    FKRVStack S;
    S.InstanceId = FGuid::NewGuid();
    S.ItemId = FName(Items[I % 5]);
    S.Count = 1 + I % 20;
    S.Durability = 0.37f * static_cast<float>(I % 100);
    S.ExpiresAt = I % 3 == 0 ? 14400.0 + I : 0.0;
    S.WaterLiters = I % 5 == 4 ? 1.5 : 0.0;
    return S;
}

// 64 players x 200 stacks, 4,096 creatures, 1,024 captures, 500 builds with contents.
FKRVWorldRecord MakeBusyWorld()
{
    FKRVWorldRecord W;
    W.WorldSlot = "Bench";
    W.WorldId = FGuid::NewGuid();
    W.DefinitionsHash = Sha256HexOfString("items");
    W.SimulationSeconds = 123456.789;
    for (int32 N = 0; N < 20; ++N)
    {
        W.Nodes.Add(FName(Printf("N%d_I_WOOD", N)), 30 - N);
        W.NodeRenewAt.Add(FName(Printf("N%d_I_WOOD", N)), 1000.25 * N);
    }
    for (int32 P = 0; P < 64; ++P)
    {
        FKRVPlayerRecord Player;
        Player.Position = FVector(100.5 * P, -37.25 * P, 100);
        Player.Slice.Life = FGuid::NewGuid();
        Player.Slice.ObservationSeconds.Add(FName("MAD-1"), 14.75);
        for (int32 I = 0; I < 200; ++I)
            Player.Inventory.push_back(MakeStack(I));
        // The key is the hash of a different text for each P, so the players stay distinct. Moving
        // Player hands over its 200 stacks instead of copying them.
        W.Players.Add(Sha256HexOfString(Printf("player %d", P)), std::move(Player));
    }
    for (int32 B = 0; B < 500; ++B)
    {
        FKRVBuildRecord Build;
        Build.Id = FGuid::NewGuid();
        // Players has to be filled before this loop, because begin() is dereferenced here. All 500
        // builds share that one owner.
        Build.Owner = W.Players.begin()->Key;
        Build.Definition = FName("B_CHEST_WOOD");
        // Cells fill a grid 20 wide, so no two builds share one: B = 47 lands on (7, 2).
        Build.CellX = B % 20;
        Build.CellY = B / 20;
        Build.Stage = FName("Complete");
        Build.Paid.Add(FName("I_WOOD"), 12);
        Build.Health = 250.f;
        for (int32 I = 0; I < 8; ++I)
            Build.Contents.push_back(MakeStack(I));
        W.Builds.push_back(std::move(Build));
    }
    for (int32 C = 0; C < 4096; ++C)
    {
        FKRVCreatureRecord Creature;
        Creature.Id = FGuid::NewGuid();
        Creature.Slice.Seed = FGuid::NewGuid();
        Creature.Position = FVector(1100.0 + C, -2200.0 + 0.5 * C, 21.875);
        // The added 0.1 gives every yaw a fraction, so the writers format non-integral floats
        // here, from 0.1 to 359.1.
        Creature.Yaw = static_cast<float>(C % 360) + 0.1f;
        W.Creatures.push_back(std::move(Creature));
    }
    for (int32 C = 0; C < 1024; ++C)
    {
        FKRVCaptureRecord Capture;
        Capture.Id = FGuid::NewGuid();
        // Creatures must already be filled. There are 4,096 of them, so C stays in range and each
        // capture names a different creature.
        Capture.Creature = W.Creatures[static_cast<size_t>(C)].Id;
        Capture.ProgressSeconds = 0.25 * C;
        W.Captures.push_back(std::move(Capture));
    }
    return W;
}

// Both records are static locals built on the first call, whichever one is asked for, and shared
// by the later benchmarks. The callers therefore ask for the record before their timed loop, which
// keeps the cost of building the busy world out of the results. Any value but 0 selects the busy
// one.
const FKRVWorldRecord& World(int64 Which)
{
    static const FKRVWorldRecord Fresh;
    static const FKRVWorldRecord Busy = MakeBusyWorld();
    return Which == 0 ? Fresh : Busy;
}

// Call this after the timed loop, when State.iterations() covers the whole run. Bytes is the size
// of one text, so 10 iterations over 2,000 bytes report 20,000 bytes processed.
void Label(benchmark::State& State, size_t Bytes)
{
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Bytes));
    State.counters["bytes"] = static_cast<double>(Bytes);
    State.SetLabel(State.range(0) == 0 ? "fresh" : "busy");
}

void BM_RecordJson_Streamed(benchmark::State& State)
{
    const FKRVWorldRecord& W = World(State.range(0));
    size_t Bytes = 0;
    for (auto _ : State)
    {
        FString Text = WorldRecordToJson(W);
        // Text ends with the iteration, so its size is saved for Label. Creating and releasing the
        // string are both inside the measured time.
        Bytes = Text.size();
        benchmark::DoNotOptimize(Text.data());
    }
    Label(State, Bytes);
}
BENCHMARK(BM_RecordJson_Streamed)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_RecordJson_Dom(benchmark::State& State)
{
    const FKRVWorldRecord& W = World(State.range(0));
    size_t Bytes = 0;
    for (auto _ : State)
    {
        // A new string on each pass makes this path pay for growing its output, as the streamed
        // one does.
        FString Text;
        FJsonObjectConverter::UStructToJsonObjectString(W, Text);
        Bytes = Text.size();
        benchmark::DoNotOptimize(Text.data());
    }
    Label(State, Bytes);
}
BENCHMARK(BM_RecordJson_Dom)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_RecordJson_MemcpyFloor(benchmark::State& State)
{
    const FString Text = WorldRecordToJson(World(State.range(0)));
    // The destination gets its full size before timing, so the loop copies bytes without
    // allocating.
    FString Copy(Text.size(), '\0');
    for (auto _ : State)
    {
        std::memcpy(Copy.data(), Text.data(), Text.size());
        benchmark::DoNotOptimize(Copy.data());
        // Makes the compiler treat the copied bytes as observed, so it cannot drop the repeated
        // memcpy.
        benchmark::ClobberMemory();
    }
    Label(State, Text.size());
}
BENCHMARK(BM_RecordJson_MemcpyFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_RecordJson_ParseShapeStrict(benchmark::State& State)
{
    const FString Text = WorldRecordToJson(World(State.range(0)));
    for (auto _ : State)
    {
        TSharedPtr<FJsonObject> Object;
        FString Error;
        FKRVWorldRecord Record;
        // The steps run in order and stop at the first failure: the shape test only sees an object
        // that parsed, and the conversion only one whose shape passed.
        const bool bOk = FJsonSerializer::Deserialize(Text, Object) && ValidateSaveShape(Object, Error) &&
                         FJsonObjectConverter::JsonObjectToUStruct(Object, &Record, true);
        // A read that stops early costs less than a full one, so the run is marked as an error and
        // its time does not pass for a result.
        if (!bOk)
            State.SkipWithError("record did not read back");
        benchmark::DoNotOptimize(Record.SchemaVersion);
    }
    Label(State, Text.size());
}
BENCHMARK(BM_RecordJson_ParseShapeStrict)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_RecordJson_ParseOnly(benchmark::State& State)
{
    const FString Text = WorldRecordToJson(World(State.range(0)));
    for (auto _ : State)
    {
        // The object is local to the iteration, so releasing the parsed tree is timed too. The gap
        // to BM_RecordJson_ParseShapeStrict is roughly the price of the shape test and the
        // conversion.
        TSharedPtr<FJsonObject> Object;
        benchmark::DoNotOptimize(FJsonSerializer::Deserialize(Text, Object));
    }
    Label(State, Text.size());
}
BENCHMARK(BM_RecordJson_ParseOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
} // namespace

namespace
{
// The envelope's escaping of the record text: every key and string of the payload is quoted.
void BM_RecordJson_EscapeForEnvelope(benchmark::State& State)
{
    const FString Payload = WorldRecordToJson(World(State.range(0)));
    FString Out;
    for (auto _ : State)
    {
        // Without this each pass would append to the previous output and the string would grow for
        // the whole run.
        Out.clear();
        JsonText::AppendString(Out, Payload);
        benchmark::DoNotOptimize(Out.data());
    }
    // The rate counts payload bytes read, not the longer escaped text written.
    Label(State, Payload.size());
}
BENCHMARK(BM_RecordJson_EscapeForEnvelope)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
} // namespace
