// A scenario client that joins like the game (the game's classes, login options and build
// fingerprint of the real executable) and then acts as a hostile peer: once it has its own pawn and
// another player's, it sends ServerAuthenticate with a credential of its own on the other pawn,
// straight through the driver past the pawn's own check; when the go file appears it sends the
// same call on its own pawn. Run it with a profile name that cannot authenticate by itself.
//
//   KRVForeignCallClient 127.0.0.1:P -KRVClientProfile=bad.name -KRVForeignCallGoFile=<path> ...
#include "GameClientLoop.h"
#include "Pawn/KRVCharacter.h"

namespace
{

struct FForeignCaller
{
    FString Credential = FGuid::NewGuid().ToString() + FGuid::NewGuid().ToString();
    FString GoFile;
    bool bForeignSent = false;
    bool bOwnSent = false;

    // The pawn's call sent as raw as the driver takes it: no role check on this side.
    bool Send(UNetDriver& Driver, AKRVCharacter* Pawn, const char* Which)
    {
        if (!Driver.SendActorCall(Pawn, "ServerAuthenticate", ERpcDirection::Server, FRpcTable::EncodeArgs(Credential)))
            return false;
        UE_LOG(LogTemp, Display, "KRV_TEST_%s_CALL_SENT netId=%u", Which, Driver.GetNetId(Pawn));
        return true;
    }

    void AfterFrame(UWorld* World)
    {
        UNetDriver* Driver = World && World->GetNetMode() == NM_Client ? UNetDriver::Of(World) : nullptr;
        if (!Driver || bOwnSent)
            return;
        AKRVCharacter* Own = nullptr;
        AKRVCharacter* Foreign = nullptr;
        for (TActorIterator<AKRVCharacter> It(World); It; ++It)
        {
            if (!Driver->GetNetId(*It))
                continue;
            if (It->GetLocalRole() == ROLE_AutonomousProxy)
                Own = *It;
            else if (It->GetLocalRole() == ROLE_SimulatedProxy)
                Foreign = *It;
        }
        if (!Own)
            return;
        if (!bForeignSent)
        {
            if (Foreign)
                bForeignSent = Send(*Driver, Foreign, "FOREIGN");
            return;
        }
        if (IFileManager::Get().FileExists(GoFile))
            bOwnSent = Send(*Driver, Own, "OWN");
    }
};

int Run(int argc, char** argv)
{
    FCommandLine::Set(argc, argv);
    FForeignCaller Caller;
    if (!FParse::Value(FCommandLine::Get(), "KRVForeignCallGoFile=", Caller.GoFile) || Caller.GoFile.empty())
    {
        UE_LOG(LogTemp, Error, "KRVForeignCallClient needs -KRVForeignCallGoFile=<path>");
        return 2;
    }
    return GameClientLoop::Run([&](UWorld* World) { Caller.AfterFrame(World); });
}
} // namespace

int main(int argc, char** argv) { return Run(argc, argv); }
