// The loopback tests' plain-login authority class.
#include "Authority/KRVLoopbackFixture.h"

IMPLEMENT_CLASS(AKRVPlainLoginGameMode)
IMPLEMENT_CLASS(AKRVRequestHostMode)
