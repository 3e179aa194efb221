// Until the player rules land: each refuses without a sentence (the handler then answers its
// generic refusal) and the station step changes nothing. Delete this file with their arrival.
#include "KRVSliceRules.h"

bool StartResearch(FKRVWorldRecord&, const FString&, FName, const FGuid&, const FKRVSliceActionContext&, FString&) { return false; }
bool StartStationCraft(FKRVWorldRecord&, const FString&, FName, const FGuid&, const FKRVSliceActionContext&, FString&) { return false; }
bool DefeatPlayer(FKRVWorldRecord&, const FString&, bool, FString&) { return false; }
bool RespawnPlayer(FKRVWorldRecord&, const FString&, FString&) { return false; }
bool LootCorpse(FKRVWorldRecord&, const FString&, const FGuid&, int64, const FGuid&, int32, int64, FString&) { return false; }
void AdvanceStationTasks(FKRVWorldRecord&) {}
