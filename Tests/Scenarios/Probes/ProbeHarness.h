#pragma once
// What the probe chains add to the scenario harness: a report wait that also ends when the run
// exited, the byte form of probe reports and a check of screenshot evidence.
#include "ScenarioHarness.h"

// Re-reads Path until it parses as an object for which Accept holds (a torn file is "not yet"), or
// until Run has exited and a last read still does not hold; null then, or at the time-out.
TSharedPtr<FJsonObject> WaitForReport(FScenarioProcess& Run, const FString& Path, double TimeoutSeconds,
                                      const std::function<bool(const FJsonObject&)>& Accept = nullptr);
// "" when the file has the probes' report form: no byte-order mark, every line break CRLF, nested
// lines indented with tabs only; otherwise what is wrong.
FString ReportFormProblem(const FString& Path);
// "" when the file is a PNG that decodes, at least MinWidth x MinHeight, not one flat colour.
FString ScreenshotProblem(const FString& Path, int32 MinWidth = 64, int32 MinHeight = 64);
// The strings of an array field, in order.
TArray<FString> StringsOf(const FJsonObject& Object, const char* Key);
bool Contains(const TArray<FString>& Values, const FString& Value);
// A string field ("" when absent) and a boolean field (false when absent) of a report.
FString Field(const FJsonObject& Object, const char* Key);
bool Flag(const FJsonObject& Object, const char* Key);
