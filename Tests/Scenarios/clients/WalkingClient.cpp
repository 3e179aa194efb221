// A scenario client that joins like the game and, once its own pawn is admitted, walks for 1.5 s
// in the direction -KRVTestWalkYaw=<degrees> gives, then stands. It logs where it started, when
// the host first acknowledged a move and where it stands a second after the walk (the host's
// corrections bring it back to where the host holds it):
//   KRV_TEST_WALK_START at=x,y,z
//   KRV_TEST_FIRST_ACK after=<seconds>
//   KRV_TEST_WALKED distance=<cm> at=x,y,z
// With -KRVTestHostName=<name> it answers that name itself as 127.0.0.1 (every other name fails),
// so a join by name needs no change to the machine's resolver.
#include "CharacterMovementComponent.h"
#include "GameClientLoop.h"
#include "NetTransport.h"
#include "Pawn/KRVCharacter.h"

namespace
{
constexpr double WalkSeconds = 1.5;
constexpr double SettleSeconds = 1.0;

struct FWalker
{
    FVector Direction = FVector(1, 0, 0);
    bool bStarted = false;
    bool bAcked = false;
    bool bDone = false;
    double StartedAt = 0;
    FVector From;

    static FString Where(const FVector& At) { return Printf("%.1f,%.1f,%.1f", At.X, At.Y, At.Z); }

    void AfterFrame(UWorld* World)
    {
        if (bDone || !World || World->GetNetMode() != NM_Client)
            return;
        AKRVCharacter* Own = GameClientLoop::OwnAdmittedPawn(World);
        auto* Move = Own ? Own->GetCharacterMovement<UCharacterMovementComponent>() : nullptr;
        if (!Move)
            return;
        const double Now = FPlatformTime::Seconds();
        if (!bStarted)
        {
            bStarted = true;
            StartedAt = Now;
            From = Own->GetActorLocation();
            UE_LOG(LogTemp, Display, "KRV_TEST_WALK_START at=%s", Where(From).c_str());
        }
        const double Elapsed = Now - StartedAt;
        if (!bAcked && Move->HasPredictionData_Client() && Move->GetPredictionData_Client_Character()->LastAckedMove)
        {
            bAcked = true;
            UE_LOG(LogTemp, Display, "KRV_TEST_FIRST_ACK after=%.2f", Elapsed);
        }
        if (Elapsed < WalkSeconds)
            Own->AddMovementInput(Direction, 1.f);
        else if (Elapsed >= WalkSeconds + SettleSeconds)
        {
            bDone = true;
            const FVector At = Own->GetActorLocation();
            UE_LOG(LogTemp, Display, "KRV_TEST_WALKED distance=%.1f at=%s", FVector::Dist2D(At, From), Where(At).c_str());
        }
    }
};

int Run(int argc, char** argv)
{
    FCommandLine::Set(argc, argv);
    FWalker Walker;
    double Yaw = 0;
    if (FParse::Value(FCommandLine::Get(), "KRVTestWalkYaw=", Yaw))
        Walker.Direction = FRotator(0, Yaw, 0).Vector();
    FString Name;
    if (FParse::Value(FCommandLine::Get(), "KRVTestHostName=", Name) && !Name.empty())
        SetNetNameResolverForTests([Name](const FString& Asked, FString& OutIpv4) {
            if (!EqualsIgnoreCase(Asked, Name))
                return false;
            OutIpv4 = "127.0.0.1";
            return true;
        });
    return GameClientLoop::Run([&](UWorld* World) { Walker.AfterFrame(World); });
}
} // namespace

int main(int argc, char** argv) { return Run(argc, argv); }
