// A second process for the world-store tests:
//   -HoldLock=<path>                 holds a world lock until it is killed;
//   -HoldStore=<folder> -Slot=<s>    holds an open world store until it is killed;
//   -CrashLoop=<folder> -Slot=<s> -AckFd=<n>
//                                    commits in a loop, publishing every tenth, and writes each
//                                    acknowledged sequence ("A <lsn>") and each publication
//                                    ("P <lsn>" before, "Q <lsn>" after) to descriptor n.
// The record committed at sequence L has SimulationSeconds L and stock L % 31 on N0_I_WOOD, so
// the parent can tell exactly which commit it recovered.
#include <unistd.h>

#include "Persistence/KRVWorldFiles.h"
#include "Persistence/KRVWorldStore.h"

namespace
{
bool Report(int Fd, char Tag, int64 Lsn)
{
    const FString Line = Printf("%c %lld\n", Tag, static_cast<long long>(Lsn));
    return ::write(Fd, Line.data(), Line.size()) == static_cast<ssize_t>(Line.size());
}

int CrashLoop(const FString& Folder, const FString& Slot, int AckFd)
{
    FKRVWorldStore Store;
    if (!Store.Open(Folder, Slot))
    {
        UE_LOG(LogTemp, Display, "STORE_REFUSED %s", Store.LastError.c_str());
        return 1;
    }
    // Bounded, in case the parent never kills us.
    for (const double Until = FPlatformTime::Seconds() + 120.0; FPlatformTime::Seconds() < Until;)
    {
        FKRVWorldRecord Candidate = Store.Record;
        const int64 Lsn = Candidate.LastCommittedLsn + 1;
        Candidate.SimulationSeconds = double(Lsn);
        Candidate.Nodes.Add(FName("N0_I_WOOD"), int32(Lsn % 31));
        if (!Store.Commit(std::move(Candidate)) || !Report(AckFd, 'A', Lsn))
            return 1;
        if (Lsn % 10 == 0)
        {
            if (!Report(AckFd, 'P', Lsn) || !Store.PublishSnapshot() || !Report(AckFd, 'Q', Lsn))
                return 1;
        }
    }
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    FCommandLine::Set(argc, argv);
    const FString& Line = FCommandLine::Get();
    FString LockPath, Folder, Slot;
    FParse::Value(Line, "Slot=", Slot);
    if (FParse::Value(Line, "HoldLock=", LockPath))
    {
        int Fd = KRVWorldFiles::OpenWorldLock(LockPath);
        if (Fd < 0)
        {
            UE_LOG(LogTemp, Display, "LOCK_REFUSED");
            return 1;
        }
        UE_LOG(LogTemp, Display, "LOCK_HELD");
        FPlatformProcess::Sleep(60.0);
        KRVWorldFiles::CloseWorldLock(Fd);
        return 0;
    }
    if (FParse::Value(Line, "HoldStore=", Folder))
    {
        FKRVWorldStore Store;
        if (!Store.Open(Folder, Slot))
        {
            UE_LOG(LogTemp, Display, "STORE_REFUSED %s", Store.LastError.c_str());
            return 1;
        }
        UE_LOG(LogTemp, Display, "STORE_HELD");
        FPlatformProcess::Sleep(60.0);
        return 0;
    }
    int32 AckFd = -1;
    if (FParse::Value(Line, "CrashLoop=", Folder) && FParse::Value(Line, "AckFd=", AckFd))
        return CrashLoop(Folder, Slot, AckFd);
    return 2;
}
