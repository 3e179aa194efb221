#pragma once
// The player-like steps the gathering probes (network, recovery, repair) share: the nodes they
// look for, the stacks they judge and the view they turn.
#include "CoreMinimal.h"
#include "Records/KRVPrototype.h"

class AKRVCharacter;
class AKRVResource;

// The items the gathering probes name.
namespace KRVProbeItems
{
inline const FName Wood("I_WOOD");
inline const FName Flint("I_FLINT");
inline const FName Fiber("I_FIBER");
inline const FName Stone("I_STONE");
inline const FName Axe("I_STONE_AXE");
inline const FName Pick("I_STONE_PICK");
} // namespace KRVProbeItems

// The first stack of Item, or null.
const FKRVStack* FindFirstStack(const TArray<FKRVStack>& Stacks, FName Item);
// Units of Item whatever their spoil time.
int32 CountProbeItems(const TArray<FKRVStack>& Stacks, FName Item);
// The node of Item with at least one unit nearest the pawn (horizontally; the first met wins a tie), or null.
AKRVResource* FindNearestStockedNode(const AKRVCharacter& Pawn, FName Item);
// Turns the pawn's controller from its view point onto Target.
void AimProbeAt(AKRVCharacter& Pawn, const FVector& Target);
// The horizontal part of Target - From.
FVector HorizontalOffset(const FVector& From, const FVector& Target);
// The network observer's minimum watch: KRVNetObserverSeconds= within 35..65, 35 when absent or
// not a finite number.
double ReadNetObserverSeconds();
