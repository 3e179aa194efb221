// The recording game mode shared by the pawn's, the input's and the HUD's tests.
#include "Pawn/KRVRecordingGameMode.h"

IMPLEMENT_CLASS(ARecordingGameMode)
