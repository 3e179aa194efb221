// The legacy migration of format 2, 3 and 4 worlds to format 5.
#include "KRVWorldStore.h"

bool MigrateLegacyWorld(FJsonObject& Document, int32 Format, FString& OutError)
{
    // Until the migration is built, an older world is refused rather than guessed at.
    (void)Document;
    (void)Format;
    OutError = "Legacy migration not available";
    return false;
}
