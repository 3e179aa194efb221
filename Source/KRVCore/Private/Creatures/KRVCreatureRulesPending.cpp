// Until the creature rules land: each refuses without a sentence and the steps change nothing.
// Delete this file with their arrival.
#include "Authority/KRVSliceRules.h"

bool OpenCaptureEncounter(FKRVWorldRecord&, const FString&, const FGuid&, const FKRVSliceActionContext&, FString&) { return false; }
bool PlaceCaptureMark(FKRVWorldRecord&, const FString&, const FGuid&, int32, int64, const FKRVSliceActionContext&, FString&) { return false; }
bool OrderCreature(FKRVWorldRecord&, const FString&, const FGuid&, FName, FName, const FKRVSliceActionContext&, FString&) { return false; }
bool AdvanceCaptures(FKRVWorldRecord&, double, const FKRVSliceActionContext&) { return false; }
void AdvanceCreatureCare(FKRVWorldRecord&, double, const FKRVSliceActionContext&) {}
