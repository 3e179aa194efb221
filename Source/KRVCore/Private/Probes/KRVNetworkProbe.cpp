// The network probe. Until it lands it does nothing.
#include "Pawn/KRVCharacter.h"

void AKRVCharacter::TickNetworkProbe() {}
