/*
 * Stateless lookups and small view helpers that each work on what the caller passes in, so a probe
 * can call them afresh on every frame. FindFirstStack returns a pointer into the caller's own
 * array and FindNearestStockedNode a pointer to a live actor, so neither result should be kept
 * once the inventory or the world may have changed.
 */
#include "Probes/KRVProbeSteps.h"

#include <limits>

#include "Authority/KRVSliceActors.h"
#include "Pawn/KRVCharacter.h"

const FKRVStack* FindFirstStack(const TArray<FKRVStack>& Stacks, FName Item)
{
    for (const FKRVStack& Stack : Stacks)
        if (Stack.ItemId == Item)
            return &Stack;
    return nullptr;
}

int32 CountProbeItems(const TArray<FKRVStack>& Stacks, FName Item) { return CountItems(Stacks, Item, -1.0); }

AKRVResource* FindNearestStockedNode(const AKRVCharacter& Pawn, FName Item)
{
    AKRVResource* Best = nullptr;
    double BestDistance = std::numeric_limits<double>::max();
    const FVector At = Pawn.GetActorLocation();
    for (TActorIterator<AKRVResource> It(Pawn.GetWorld()); It; ++It)
    {
        if (It->ItemId != Item || It->Remaining < 1)
            continue;
        // Height is ignored, and the strict comparison below keeps the earlier node on a tie.
        const double Distance = FVector::Dist2D(At, It->GetActorLocation());
        if (Distance < BestDistance)
        {
            Best = *It;
            BestDistance = Distance;
        }
    }
    return Best;
}

void AimProbeAt(AKRVCharacter& Pawn, const FVector& Target)
{
    if (AController* Controller = Pawn.GetController())
        Controller->SetControlRotation((Target - Pawn.GetPawnViewLocation()).Rotation());
}

FVector HorizontalOffset(const FVector& From, const FVector& Target)
{
    return FVector(Target.X - From.X, Target.Y - From.Y, 0.0);
}
