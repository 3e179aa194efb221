// The headless host: its configuration check, the suppressed local pawn, the stop file and the
// server report.
#include "Authority/KRVAuthority.h"

#include "Engine.h"
#include "PlatformFile.h"
#include "Pawn/KRVCharacter.h"

#include "Persistence/KRVRuntimeFolders.h"

namespace
{
// Runs a listen server without a local character, stops it on request and reports its state as
// JSON. Configuration at start-up arms the stop path by keeping a non-empty StopFile; a refusal or
// a handled stop clears it, which disarms both the file and the signal. Each poll either handles a
// stop, by saving, reporting and requesting exit with status 0 or 2, or writes a report when one
// is due. Reports are gathered from the store and the live characters, formatted as text, then
// swapped into place whole.
const char* JsonBool(bool bValue) { return bValue ? "true" : "false"; }
} // namespace

FString FormatServerReport(const FKRVServerReport& Report)
{
    FString Bodies = "[";
    // A body without a controller counts as dormant: three bodies with one connected give
    // dormantBodies 2. The headless and listenDriver values are fixed text, not read from the
    // report.
    int32 Dormant = 0;
    for (size_t I = 0; I < Report.Bodies.size(); ++I)
    {
        const FKRVServerReportBody& Body = Report.Bodies[I];
        if (I > 0)
            Bodies += ",";
        Bodies += Printf("{\"actor\":\"%s\",\"life\":\"%s\",\"connected\":%s,\"collision\":%s,\"hidden\":%s,\"health\":%.6f}",
                         Body.Actor.c_str(), Body.Life.c_str(), JsonBool(Body.bConnected), JsonBool(Body.bCollision),
                         JsonBool(Body.bHidden), Body.Health);
        Dormant += Body.bConnected ? 0 : 1;
    }
    Bodies += "]";
    return Printf("{\"nativeProtocol\":14,\"dormantBodies\":%d,\"bodies\":%s,\"headless\":true,\"listenDriver\":true,"
                  "\"worldReady\":%s,\"activeProfiles\":%d,\"storedProfiles\":%d,\"characters\":%d,"
                  "\"locallyControlledCharacters\":%d,\"simulationSeconds\":%.9f,\"lastCommittedLsn\":%lld,\"maxFPS\":%.1f,"
                  "\"stopRequested\":%s,\"checkpointPass\":%s}",
                  Dormant, Bodies.c_str(), JsonBool(Report.bWorldReady), Report.ActiveProfiles, Report.StoredProfiles,
                  Report.Characters, Report.LocallyControlledCharacters, Report.SimulationSeconds,
                  static_cast<long long>(Report.LastCommittedLsn), Report.MaxFPS, JsonBool(Report.bStopRequested),
                  JsonBool(Report.bCheckpointPass));
}

bool ReplaceFileAtomically(const FString& Path, FStringView Text)
{
    // A report is read while the host runs: replaced whole by the replacing rename, its folder
    // flushed so the new name holds (the file itself is written again every report).
    FDurableFileOptions Options;
    Options.Flush = EFileFlush::None;
    Options.Publish = EFilePublish::Replace;
    Options.bFlushFolder = true;
    return FPlatformFileManager::Get().GetPlatformFile().WriteFileDurably(Path, Text.data(), int64(Text.size()), Options) ==
           EDurableFileResult::Written;
}

bool AKRVGameMode::ConfigureHeadlessHost()
{
    const FString& Line = FCommandLine::Get();
    // An ordinary game returns true here with nothing else changed. False means the host was
    // refused and exit with status 2 has been requested, so start-up must not go on.
    bHeadlessHost = FParse::Param(Line, "KRVHeadlessHost");
    if (!bHeadlessHost)
        return true;
    const bool bGiven = FParse::Value(Line, "KRVStopFile=", StopFile);
    if (GetNetMode() != NM_ListenServer || !bGiven || StopFile.empty() ||
        !KRVRuntimeFolders::IsAbsolute(StopFile, KRVRuntimeFolders::EAbsoluteRule::Linux))
    {
        UE_LOG(LogTemp, Error, "KRV_HOST_CONFIGURATION_REJECTED requires_listen_url_and_absolute_stop_file");
        // bHeadlessHost stays true after a refusal, so polling continues; the cleared path keeps a
        // rejected value from being treated as a stop request.
        StopFile.clear();
        FPlatformMisc::RequestExitWithStatus(false, 2);
        return false;
    }
    // Done after the absolute check, so the folder lookup here and the later polling use the same
    // forward-slash path.
    for (char& C : StopFile)
        if (C == '\\')
            C = '/';
    // The host still starts: the folder may be made later, and a signal stops it meanwhile.
    const FString StopFolder = FPaths::GetPath(StopFile);
    if (!StopFolder.empty() && !FPaths::DirectoryExists(StopFolder))
        UE_LOG(LogTemp, Warning,
               "KRV_HOST_STOP_FOLDER_MISSING %s (no stop file can be created there until it exists; SIGTERM also stops "
               "the host)",
               StopFolder.c_str());
    // A supervisor's SIGTERM (or Ctrl-C) stops the host as the stop file does: saved, or exit 2.
    FPlatformMisc::SetGameStopsOnSignal(true);
    UEngine* Engine = EnsureEngine();
    Engine->SetMaxFPS(60.f);
    UE_LOG(LogTemp, Display, "KRV_HEADLESS_HOST_STARTED game_target_listen_driver no_local_character maxFPS=%.1f",
           static_cast<double>(Engine->GetMaxFPS()));
    return true;
}

void AKRVGameMode::HandleStartingNewPlayer_Implementation(APlayerController* NewPlayer)
{
    // The host's own controller gets no pawn, while remote players take the normal route. The
    // switch is read from the command line, so this does not depend on BeginPlay having already
    // set bHeadlessHost.
    if (NewPlayer && FParse::Param(FCommandLine::Get(), "KRVHeadlessHost") && NewPlayer->IsLocalPlayerController())
    {
        UE_LOG(LogTemp, Display, "KRV_HOST_LOCAL_PAWN_SUPPRESSED");
        return;
    }
    Super::HandleStartingNewPlayer_Implementation(NewPlayer);
}

bool AKRVGameMode::PollHeadlessStop()
{
    // Returns true only on the poll that handles a stop, and false for games that are not
    // headless.
    if (!bHeadlessHost)
        return false;
    UWorld* World = GetWorld();
    // Without a character the local controller may hold a spectator pawn. Its collision is turned
    // off on every poll, since a pawn created later would otherwise be able to block others.
    if (World)
        for (APlayerController* PC : World->GetPlayerControllers())
            if (PC && PC->IsLocalPlayerController() && PC->GetSpectatorPawn())
                PC->GetSpectatorPawn()->SetActorEnableCollision(false);

    if (!StopFile.empty() && (FPlatformMisc::IsStopSignalled() || FPaths::FileExists(StopFile)))
    {
        // Stays false if the world never became active or its store is closed, so stopping a host
        // whose start-up was blocked ends with status 2. The snapshot is tried only after a
        // successful commit.
        bool bSaved = false;
        if (AuthorityActive && Store->bOpen)
            bSaved = CommitWorld(CopyWorldWithBodies()) && Store->PublishSnapshot();
        // Cleared before the last report, which therefore says worldReady false, and before
        // EndPlay, which would otherwise save again.
        AuthorityActive = false;
        if (bSaved)
        {
            FString StatePath;
            if (FParse::Value(FCommandLine::Get(), "KRVShutdownStateReport=", StatePath) && !StatePath.empty())
                FFileHelper::SaveStringToFile(WorldRecordToJson(Store->Record), StatePath);
            WriteServerProbeReport(true, true);
            UE_LOG(LogTemp, Display, "KRV_HOST_STOP_CONFIRMED lsn=%lld", static_cast<long long>(Store->Record.LastCommittedLsn));
        }
        else
        {
            WriteServerProbeReport(true, false);
            UE_LOG(LogTemp, Error, "KRV_HOST_STOP_SAVE_FAILED confirmed_records_preserved");
        }
        // Only the first stop counts; the loop ends after this frame.
        StopFile.clear();
        FPlatformMisc::RequestExitWithStatus(false, bSaved ? 0 : 2);
        return true;
    }
    const double Now = FPlatformTime::Seconds();
    if (AuthorityActive && Now >= NextServerReportAt)
    {
        // Counted from now rather than from the missed time, so a slow frame causes no burst: a
        // report due at 10.0 but written at 10.4 puts the next at 11.4.
        NextServerReportAt = Now + 1.0;
        WriteServerProbeReport(false, false);
    }
    return false;
}

FKRVServerReport AKRVGameMode::BuildServerReport(bool bStopRequested, bool bCheckpointPass) const
{
    FKRVServerReport Report;
    Report.bWorldReady = AuthorityActive;
    Report.StoredProfiles = Store->Record.Players.Num();
    Report.SimulationSeconds = Store->Record.SimulationSeconds;
    Report.LastCommittedLsn = Store->Record.LastCommittedLsn;
    // Without an engine the frame cap is reported as 0.
    Report.MaxFPS = GEngine ? static_cast<double>(GEngine->GetMaxFPS()) : 0.0;
    Report.bStopRequested = bStopRequested;
    Report.bCheckpointPass = bCheckpointPass;
    if (UWorld* World = GetWorld())
        for (TActorIterator<AKRVCharacter> It(World); It; ++It)
        {
            AKRVCharacter* Body = *It;
            ++Report.Characters;
            if (Body->IsLocallyControlled())
                ++Report.LocallyControlledCharacters;
            // A character without a ready profile or a stored record is counted in Characters but
            // left out of Bodies, so the two totals can differ.
            const FKRVPlayerRecord* Record = Body->ProfileReady ? Store->Record.Players.Find(Body->ProfileId) : nullptr;
            if (!Record)
                continue;
            Report.Bodies.push_back({Body->GetName(), Record->Slice.Life.ToString(), Body->GetController() != nullptr,
                                     Body->GetActorEnableCollision(), Body->IsHidden(), static_cast<double>(Body->Health)});
        }
    // Active profiles are counted from the joined bodies, not from the characters above; an entry
    // whose body is gone or has no controller does not count.
    for (const auto& Entry : JoinedBodies)
        if (const AKRVCharacter* Body = Entry.Value.Get(); Body && Body->ProfileReady && Body->GetController())
            ++Report.ActiveProfiles;
    return Report;
}

void AKRVGameMode::WriteServerProbeReport(bool bStopRequested, bool bCheckpointPass)
{
    FString Path;
    // Without this switch no report is built, so the regular calls cost only the lookup.
    if (!FParse::Value(FCommandLine::Get(), "KRVServerProbeReport=", Path) || Path.empty())
        return;
    // The write result is ignored: a failed report neither stops the host nor changes its exit
    // status.
    ReplaceFileAtomically(Path, FormatServerReport(BuildServerReport(bStopRequested, bCheckpointPass)));
}
