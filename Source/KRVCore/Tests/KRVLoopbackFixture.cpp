// The loopback tests' plain-login authority class.
#include "KRVLoopbackFixture.h"

IMPLEMENT_CLASS(AKRVPlainLoginGameMode)
