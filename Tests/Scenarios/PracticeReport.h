#pragma once
// Reading the practice host's report in scenarios: rows, flags, texts and events, and a headless
// practice host with its report in its own folder.
#include "ScenarioHarness.h"

namespace KRVPracticeReport
{
inline TArray<TSharedPtr<FJsonObject>> Objects(const FJsonObject& Object, const char* Key)
{
    TArray<TSharedPtr<FJsonObject>> Out;
    const TArray<TSharedPtr<FJsonValue>>* Array = nullptr;
    if (Object.TryGetArrayField(Key, Array))
        for (const TSharedPtr<FJsonValue>& Value : *Array)
            Out.push_back(Value->AsObject());
    return Out;
}

inline bool Flag(const FJsonObject& Object, const char* Key)
{
    bool Value = false;
    Object.TryGetBoolField(Key, Value);
    return Value;
}

inline FString Text(const FJsonObject& Object, const char* Key)
{
    FString Value;
    Object.TryGetStringField(Key, Value);
    return Value;
}

// The humans of a report (dummy left out), in report order.
inline TArray<TSharedPtr<FJsonObject>> Humans(const FJsonObject& Report)
{
    TArray<TSharedPtr<FJsonObject>> Out;
    for (const TSharedPtr<FJsonObject>& Row : Objects(Report, "players"))
        if (!Flag(*Row, "dummy"))
            Out.push_back(Row);
    return Out;
}

inline TSharedPtr<FJsonObject> DummyRow(const FJsonObject& Report)
{
    for (const TSharedPtr<FJsonObject>& Row : Objects(Report, "players"))
        if (Flag(*Row, "dummy"))
            return Row;
    return nullptr;
}

// The report of a live round R.
inline bool IsLiveRound(const FJsonObject& R, double Round) { return Number(R, "round") == Round && Flag(R, "live"); }

inline bool HasEvent(const FJsonObject& R, const char* Kind, double Round, double Humans)
{
    for (const TSharedPtr<FJsonObject>& E : Objects(R, "events"))
        if (Text(*E, "kind") == Kind && Number(*E, "round") == Round && Number(*E, "humans") == Humans)
            return true;
    return false;
}

struct FPracticeHost : FHeadlessHost
{
    explicit FPracticeHost(const FString& InDir) : FHeadlessHost(InDir) { Map = "Practice"; }
    FString Report() const { return Dir + "r.json"; }
};
} // namespace KRVPracticeReport
