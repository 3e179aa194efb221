#pragma once
// What every pawn probe shares: switches read afresh each frame, the activation rule, the report
// writer with its final-verdict latch, screenshots and the texts of log lines. The probes
// themselves are members of AKRVCharacter (Pawn/KRVCharacter.h), one source each in Probes/.
#include "CoreMinimal.h"
#include "JsonObject.h"
#include "JsonValue.h"

class APawn;

// The report path switch every pawn probe reads.
inline constexpr FStringView ProbeReportSwitch = "KRVProbeReport=";

// A bare switch given as -Name on the command line as it is now (never cached).
bool HasProbeSwitch(FStringView Name);
// The value of a switch such as "KRVProbeReport=" as it is now: false when absent, true with ""
// when present and empty.
bool ReadProbeValue(FStringView Match, FString& Out);

enum class EKRVProbeActivation : uint8
{
    Inactive, // none of the probe's switches, or the pawn is not locally controlled: the next probe may run
    Held,     // no player controller (yet): the frame is taken and nothing moves on
    Active,   // the probe runs its frame
};
// The activation rule of a pawn probe, given whether any of its own switches is present.
EKRVProbeActivation ActivateProbe(const APawn& Pawn, bool bAnySwitch);

// The report's text in the pretty form (tabs, CRLF); "" when the writer refuses it.
FString ProbeReportText(const TSharedPtr<FJsonObject>& Report);
// Writes Text straight onto Path (no pending file, result unchecked); nothing for an empty path.
void SaveProbeReportText(const FString& Text, const FString& Path);
// The report path named by PathSwitch now; "" when the switch is absent or empty.
FString ProbeReportPath(FStringView PathSwitch = ProbeReportSwitch);

// Ends the process for a final verdict (status 0 on a pass, 1 otherwise) and sets the latch.
void EndProbeProcess(bool& bFinalWritten, bool bPass);

// One verdict of a probe: the report onto the path of PathSwitch (none when absent or empty, or
// when the report holds a non-finite number), then Line as a Display line of LogTemp; a final
// verdict then ends the process. Once a final verdict went out (bFinalWritten), nothing is
// written or logged again and false is returned.
bool WriteProbeVerdict(bool& bFinalWritten, const TSharedPtr<FJsonObject>& Report, const FString& Line, bool bPass,
                       bool bFinal, FStringView PathSwitch = ProbeReportSwitch);

// Asks for the next rendered frame, user interface shown, under the name exactly as given.
void RequestProbeScreenshot(const FString& Name);

// "X=%3.3f Y=%3.3f Z=%3.3f", the form of vectors in probe log lines.
FString ProbeVectorText(const FVector& V);
// A probe's recorded names as a JSON array of strings, in the order first recorded.
TArray<TSharedPtr<FJsonValue>> ProbeNamesToJson(const TSet<FName>& Names);
// Whether the host's last sentence contains Part, ignoring letter case.
bool FeedbackContains(FStringView Feedback, FStringView Part);
