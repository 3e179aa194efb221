// Prints the three runtime folders so tests can see how a command line resolves them.
#include "Records/KRVPrototype.h"

int main(int argc, char** argv)
{
    FCommandLine::Set(argc, argv);
    UE_LOG(LogTemp, Display, "runtime=[%s]", GetRuntimeRoot().c_str());
    UE_LOG(LogTemp, Display, "profiles=[%s]", GetClientProfilesRoot().c_str());
    UE_LOG(LogTemp, Display, "settings=[%s]", GetSettingsRoot().c_str());
    return 0;
}
