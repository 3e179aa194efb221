#include "Practice/KRVPracticeCharacter.h"

IMPLEMENT_CLASS(AKRVPracticeCharacter)

AKRVPracticeCharacter::AKRVPracticeCharacter(const FObjectInitializer& Init) : ACharacter(Init)
{
    LocalMenu = CreateDefaultSubobject<UKRVLocalMenu>("LocalMenu");
}
