#pragma once
// Both player pawns' start: the movement values of the practice definitions and the jump speed
// they give the pawn's movement.
#include "CoreMinimal.h"
#include "Practice/KRVPractice.h"

class UKRVPracticeMovement;

// Values and Move's jump speed (Move may be null) from the practice definitions; false with Error,
// both left as they were, when the definitions are rejected.
bool LoadPawnMovementValues(FKRVPracticeMovementValues& Values, UKRVPracticeMovement* Move, FString& Error);
