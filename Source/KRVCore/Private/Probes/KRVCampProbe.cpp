// The camp probe. Until it lands it takes no frame, so the later probes run as before.
#include "Pawn/KRVCharacter.h"

bool AKRVCharacter::TickCampProbe()
{
    return false;
}
