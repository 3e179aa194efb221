#pragma once
// The practice pawn's driver (members of AKRVPracticeCharacter, Practice/KRVPracticeCharacter.h):
// the visual probe against the training dummy and the control script.
#include "CoreMinimal.h"
#include "JsonObject.h"

// The report in the probes' form straight onto Path; nothing for an empty path.
void WritePracticeProbeReport(const FString& Path, const TSharedPtr<FJsonObject>& Report);
