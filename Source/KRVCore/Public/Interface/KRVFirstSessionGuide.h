#pragma once
// The first-session guide: the one next step a new player needs, chosen from a small state record
// that the pawn fills every drawn frame.
//
// The state's members by the names the checks' guide input uses: ProfileReady = Ready,
// HasFirstTool = HasStoneTool, KnowsSettle = KnowsSettlement, OwnsFocusedCreature = AtOwnCreature,
// FocusedCapture = AtCapture, HoldsConcession = ViewOwned, HasLinkedCreature = HasFollowers,
// Level = PlayerLevel, TargetStatus = ViewStatus, TargetSeconds = ViewSeconds.
#include "CoreMinimal.h"
#include "Records/KRVPrototype.h"

struct FKRVFirstSessionState
{
    bool Ready = false;
    bool HasStoneTool = false;
    bool KnowsSettlement = false;
    bool KnowsSpecies = false;
    bool HasCaptureKit = false;
    bool HasHarness = false;
    bool AtOwnCreature = false;
    bool AtCapture = false;
    bool ViewOwned = false;
    bool HasFollowers = false;
    int32 PlayerLevel = 1;
    int32 CapturePhase = 0;
    FName LifeState;
    FName ViewStatus;
    double ViewSeconds = 0.0;
};

struct FKRVFirstSessionGuide
{
    FString Heading;
    FString Step;
    FString Note;
};

// Some stone axe or pick with durability left.
bool FindUsableStoneTool(const TArray<FKRVStack>& Inventory);
// The first of the sixteen rules that applies; reads nothing but State.
FKRVFirstSessionGuide SelectFirstSessionGuide(const FKRVFirstSessionState& State);
