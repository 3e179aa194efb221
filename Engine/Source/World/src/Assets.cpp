#include "Assets.h"

IMPLEMENT_CLASS(UMaterialInterface)
IMPLEMENT_CLASS(UMaterial)
IMPLEMENT_CLASS(UStaticMesh)
IMPLEMENT_CLASS(UFont)
