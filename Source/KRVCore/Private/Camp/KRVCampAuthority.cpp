// A camp piece's actor. Its components are added by whoever builds its presentation.
#include "Authority/KRVSliceActors.h"

IMPLEMENT_CLASS(AKRVBuildActor)

AKRVBuildActor::AKRVBuildActor() { SetRootComponent(CreateDefaultSubobject<USceneComponent>("Root")); }
