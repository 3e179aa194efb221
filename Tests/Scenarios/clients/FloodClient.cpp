// A scenario client that joins like the game (real fingerprint and credential) and, once its own pawn
// is admitted, floods the host for -KRVFloodSeconds=<s> (10 by default), straight through the driver:
//   -KRVFloodKind=slice  -KRVFloodCalls=<n> (512 by default) ServerSliceAction calls a frame with rising
//                        sequence numbers
//   -KRVFloodKind=move   128 move packets a frame of four 1 ms moves each, pressing forward
// It logs where its pawn stood, the end of the flood, and where the host holds it a second later:
//   KRV_TEST_FLOOD_START at=x,y,z
//   KRV_TEST_FLOOD_DONE sent=<calls or packets>
//   KRV_TEST_FLOOD_SETTLED distance=<cm>
// or, when the host cut it off first (its per-frame cap on calls), KRV_TEST_FLOOD_CUT_OFF sent=<n>.
#include <algorithm>

#include "CharacterMovementComponent.h"
#include "GameClientLoop.h"
#include "Pawn/KRVCharacter.h"

namespace
{
constexpr int32 PacketsPerFrame = 128;
constexpr int32 MovesPerPacket = 4;
constexpr double SettleSeconds = 1.0;

struct FFlooder
{
    bool bMoves = false;
    int32 CallsPerFrame = 512;
    double Seconds = 10.0;
    bool bStarted = false;
    bool bDone = false;
    bool bSettled = false;
    double StartedAt = 0;
    double DoneAt = 0;
    FVector From;
    int64 Sent = 0;
    int64 Sequence = 0;
    double Stamp = 0;

    void FloodCalls(UNetDriver& Driver, AKRVCharacter* Pawn)
    {
        for (int32 I = 0; I < CallsPerFrame; ++I)
        {
            const TArray<uint8> Args = FRpcTable::EncodeArgs(FName("POUR_WATER"), FGuid(), FName(), FGuid(), int32(1), int64(0),
                                                             ++Sequence, Pawn->Life);
            Sent += Driver.SendActorCall(Pawn, "ServerSliceAction", ERpcDirection::Server, Args) ? 1 : 0;
        }
    }

    void FloodMoves(UNetDriver& Driver, AKRVCharacter* Pawn, UCharacterMovementComponent& Move)
    {
        if (Move.HasPredictionData_Client())
            Stamp = std::max(Stamp, Move.GetPredictionData_Client_Character()->CurrentTimeStamp);
        for (int32 P = 0; P < PacketsPerFrame; ++P)
        {
            TArray<FCharacterNetworkMove> Moves;
            for (int32 I = 0; I < MovesPerPacket; ++I)
            {
                FCharacterNetworkMove M;
                Stamp += 0.001;
                M.TimeStamp = Stamp;
                M.DeltaTime = 0.001f;
                M.Acceleration = Pawn->GetActorForwardVector() * Move.MaxAcceleration;
                M.ClientLocation = Pawn->GetActorLocation();
                M.ControlRotation = Pawn->GetControlRotation();
                M.MovementMode = static_cast<uint8>(MOVE_Walking);
                Moves.push_back(M);
            }
            TArray<uint8> Packet;
            CharacterMoveWire::WriteServerMovePacket(Moves, Packet);
            Sent += Driver.SendActorUnreliable(Pawn, Packet) ? 1 : 0;
        }
    }

    void AfterFrame(UWorld* World)
    {
        UNetDriver* Driver = World && World->GetNetMode() == NM_Client ? UNetDriver::Of(World) : nullptr;
        if (!Driver && bStarted && !bSettled)
        {
            bSettled = true;
            UE_LOG(LogTemp, Display, "KRV_TEST_FLOOD_CUT_OFF sent=%lld", static_cast<long long>(Sent));
            return;
        }
        AKRVCharacter* Own = Driver ? GameClientLoop::OwnAdmittedPawn(World) : nullptr;
        auto* Move = Own ? Own->GetCharacterMovement<UCharacterMovementComponent>() : nullptr;
        if (!Move || bSettled)
            return;
        const double Now = FPlatformTime::Seconds();
        if (!bStarted)
        {
            bStarted = true;
            StartedAt = Now;
            From = Own->GetActorLocation();
            Sequence = Own->SliceAck;
            UE_LOG(LogTemp, Display, "KRV_TEST_FLOOD_START at=%.1f,%.1f,%.1f", From.X, From.Y, From.Z);
        }
        if (!bDone)
        {
            if (Now - StartedAt < Seconds)
            {
                if (bMoves)
                    FloodMoves(*Driver, Own, *Move);
                else
                    FloodCalls(*Driver, Own);
                return;
            }
            bDone = true;
            DoneAt = Now;
            UE_LOG(LogTemp, Display, "KRV_TEST_FLOOD_DONE sent=%lld", static_cast<long long>(Sent));
        }
        if (Now - DoneAt >= SettleSeconds)
        {
            bSettled = true;
            UE_LOG(LogTemp, Display, "KRV_TEST_FLOOD_SETTLED distance=%.1f", FVector::Dist2D(Own->GetActorLocation(), From));
        }
    }
};

int Run(int argc, char** argv)
{
    FCommandLine::Set(argc, argv);
    FFlooder Flooder;
    FString Kind;
    FParse::Value(FCommandLine::Get(), "KRVFloodKind=", Kind);
    if (Kind != "slice" && Kind != "move")
    {
        UE_LOG(LogTemp, Error, "KRVFloodClient needs -KRVFloodKind=slice or -KRVFloodKind=move");
        return 2;
    }
    Flooder.bMoves = Kind == "move";
    FParse::Value(FCommandLine::Get(), "KRVFloodSeconds=", Flooder.Seconds);
    FParse::Value(FCommandLine::Get(), "KRVFloodCalls=", Flooder.CallsPerFrame);
    return GameClientLoop::Run([&](UWorld* World) { Flooder.AfterFrame(World); });
}
} // namespace

int main(int argc, char** argv) { return Run(argc, argv); }
