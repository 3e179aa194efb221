// A creature's actor. Its components are added by whoever builds its presentation.
#include "Authority/KRVSliceActors.h"

IMPLEMENT_CLASS(AKRVCreature)

AKRVCreature::AKRVCreature() { SetRootComponent(CreateDefaultSubobject<USceneComponent>("Root")); }
