// A capture encounter's actor. Its components are added by whoever builds its presentation.
#include "Authority/KRVSliceActors.h"

IMPLEMENT_CLASS(AKRVCaptureActor)

AKRVCaptureActor::AKRVCaptureActor() { SetRootComponent(CreateDefaultSubobject<USceneComponent>("Root")); }
