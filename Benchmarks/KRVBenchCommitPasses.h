#pragma once
// The passes of one commit, each alone on the calling thread and timed in turn: validation, the
// record text, its digest, the envelope (escaping in one pass) and a plain durable write of the
// envelope (pending file, write, fdatasync, no-replace rename, folder sync), which the store's own
// write path is measured against.
#include <benchmark/benchmark.h>

#include "KRVBenchFloor.h"
#include "Persistence/KRVWorldFiles.h"
#include "Persistence/KRVWorldStore.h"

class FCommitPassTimes
{
public:
    static constexpr int32 Count = 5;

    // Times the passes of Candidate as Store would commit it next; false with the failure in OutError.
    bool Time(const FKRVWorldStore& Store, FKRVWorldRecord Candidate, FString& OutError)
    {
        Candidate.LastCommittedLsn = Store.Record.LastCommittedLsn + 1;
        Candidate.LastOperationId = FGuid::NewGuid();
        for (auto& Player : Candidate.Players)
            EnsureFirstLifeId(Player.Value, Candidate.WorldId, Player.Key);
        const FString Target = Store.WorldDir + "/Journal/passes.bin";
        double T = NowSeconds(CLOCK_MONOTONIC);
        const auto Lap = [this, &T](int32 Pass) {
            const double Now = NowSeconds(CLOCK_MONOTONIC);
            Sums[Pass] += Now - T;
            T = Now;
        };
        const bool bValid = FKRVWorldRecord::Validate(Candidate, Store.Record.WorldSlot, Store.Record.DefinitionsHash, OutError);
        Lap(0);
        const FString Payload = WorldRecordToJson(Candidate);
        Lap(1);
        const FString Digest = Sha256HexOfString(Payload);
        Lap(2);
        const FString Envelope = KRVWorldFiles::MakeEnvelopeText(Payload, Digest, KRVWorldFiles::UtcEpochMilliseconds());
        Lap(3);
        FDurableFileOptions Options;
        Options.Flush = EFileFlush::Data;
        Options.Publish = EFilePublish::NoReplace;
        IPlatformFile& Files = FPlatformFileManager::Get().GetPlatformFile();
        const bool bWritten = Files.WriteFileDurably(Target, Envelope.data(), int64(Envelope.size()), Options) == EDurableFileResult::Written;
        Lap(4);
        Files.Unlink(Target);
        Bytes = Envelope.size();
        PayloadBytes = Payload.size();
        ++Runs;
        if (bValid && !bWritten)
            OutError = "the plain durable write failed";
        return bValid && bWritten;
    }

    // The mean of every pass in microseconds, the sum of the four before the write ("passes_us"),
    // the envelope's size and the payload's.
    void Report(benchmark::State& State) const
    {
        const double N = double(std::max<int64>(1, Runs));
        static const char* const Names[Count] = {"validate_us", "encode_us", "hash_us", "envelope_us", "write_us"};
        for (int32 I = 0; I < Count; ++I)
            State.counters[Names[I]] = Sums[I] / N * 1e6;
        State.counters["passes_us"] = (Sums[0] + Sums[1] + Sums[2] + Sums[3]) / N * 1e6;
        State.counters["bytes"] = double(Bytes);
        State.counters["payload_bytes"] = double(PayloadBytes);
    }

private:
    double Sums[Count] = {};
    int64 Runs = 0;
    size_t Bytes = 0;
    size_t PayloadBytes = 0;
};
