#pragma once
// Reading the practice host's report in scenarios: events, and a headless practice host with its
// report in its own folder (rows, flags and texts are the harness's Objects, Flag and Text).
#include "ScenarioHarness.h"

namespace KRVPracticeReport
{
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
