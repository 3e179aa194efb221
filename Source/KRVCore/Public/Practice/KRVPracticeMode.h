#pragma once
// The practice arena's game mode: a volatile duel ground without a world store. It loads the
// combat definitions, runs the round cycle, spawns and removes the dummy, keeps the fighters'
// lag-compensation history, resolves each thrust against it and writes the optional report.
#include "Combat/KRVCombat.h"
#include "GameFramework.h"
#include "JsonObject.h"
#include "Practice/KRVPractice.h"

class AKRVPracticeCharacter;

class AKRVPracticeMode : public AGameModeBase
{
    DECLARE_CLASS(AKRVPracticeMode, AGameModeBase)
    AKRVPracticeMode();

    // ---- Engine operations, in slot order ----
    void BeginPlay() override;
    void Tick(float DeltaSeconds) override;
    void HandleStartingNewPlayer_Implementation(APlayerController* NewPlayer) override;
    void Logout(AController* Exiting) override;

    // ---- Rounds ----
    void StartRound();
    // Standalone only: restart the round (Reset) or cycle the dummy's behaviour.
    void ApplySoloOption(bool Reset);
    // Ends the live round with Message; the next starts Delay seconds later.
    void ScheduleRound(double Delay, const FString& Message);

    // ---- Thrusts and history ----
    void RecordCombatHistory();
    void ResolveThrust(AKRVPracticeCharacter* Attacker);

    // ---- Report ----
    // Only with KRVPracticeServerReport=; Fields gets "kind", "time" and "actor" appended.
    void RecordServerEvent(const FString& Kind, const AKRVPracticeCharacter* Actor, TSharedPtr<FJsonObject> Fields);
    void WriteServerReport(bool Stopping);
    // The report's text (pretty JSON); empty when a number in it is not finite.
    FString BuildServerReport(bool Stopping) const;

    double WorldTime() const;

    FKRVPracticeDefinitions Definitions;
    FKRVCombatHistory CombatHistory;
    bool bDefinitionsLoaded = false;
    bool bRoundLive = false;
    int64 Round = 0;
    double NextRoundAt = 0.0;
    FString RoundMessage;
    int32 DummyMode = 0;
    FString StopFile;
    bool bHeadlessHost = false;
    double NextReportAt = 0.0;
    TWeakObjectPtr<AKRVPracticeCharacter> DummyRef;
    TArray<TSharedPtr<FJsonValue>> Events;

    static constexpr int32 MaxEvents = 128;
};
