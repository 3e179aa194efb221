#pragma once
// The camp probe's lookups over what a client sees: build actors by cell, the funding left on a
// piece, how much to take from a supply chest and which supply chest to try.
#include "CoreMinimal.h"

class AKRVBuildActor;
class UWorld;

// The first build actor of World (actor order) with the definition whose Position x / 400 and
// y / 400, rounded (halves up), equal the cell, with the quarter and Y offset, not "Cancelled";
// the X offset is not compared. Null when none (a non-finite position never matches).
AKRVBuildActor* FindCampBuildActor(const UWorld* World, FName Definition, int32 CellX, int32 CellY, int32 Quarter,
                                   int32 OffsetY);
// Units of Item the piece still needs by its funding text ("<name> <paid>/<required>"; the item's
// catalog name matched ignoring case, the paid count read like Atoi); Required when the text does
// not name the item or lacks the "/".
int32 RemainingFundingCount(const AKRVBuildActor& Piece, FName Item, int32 Required);
// The units one withdrawal asks for: min(wanted, stack count) and, for an item of positive mass,
// no more than the 40 kg the probe assumes it may carry. Below 1 means no request.
int32 CampWithdrawalCount(int32 Wanted, int32 StackCount, double CarriedKg, double ItemKg);
// B when B's id (zero for a missing B) is the one remembered for the item (zero without an entry),
// else A; either may be null.
AKRVBuildActor* ChooseSupplyChest(AKRVBuildActor* A, AKRVBuildActor* B, const TMap<FName, FGuid>& Remembered,
                                  FName Item);
