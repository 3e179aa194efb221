// A second process for the world-store tests: holds a world lock until it is killed.
#include "KRVWorldFiles.h"

int main(int argc, char** argv)
{
    FCommandLine::Set(argc, argv);
    FString LockPath;
    if (FParse::Value(FCommandLine::Get(), "HoldLock=", LockPath))
    {
        int Fd = KRVWorldFiles::OpenWorldLock(LockPath);
        if (Fd < 0)
        {
            UE_LOG(LogTemp, Display, "LOCK_REFUSED");
            return 1;
        }
        UE_LOG(LogTemp, Display, "LOCK_HELD");
        // Bounded, in case the parent never kills us.
        FPlatformProcess::Sleep(60.0);
        KRVWorldFiles::CloseWorldLock(Fd);
        return 0;
    }
    return 2;
}
