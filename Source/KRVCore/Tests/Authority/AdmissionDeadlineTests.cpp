// The admission deadline on the loopback network: a joined connection whose pawn is never admitted
// (here a second process of the same profile, refused as already connected) is disconnected 30 s
// after its login, and nothing is written for it.
#include <gtest/gtest.h>

#include "Authority/KRVAuthorityFixture.h"
#include "Authority/KRVSurvivalLoopback.h"

namespace
{
class AdmissionDeadline : public KRVLoopback::FSurvivalLoopbackTest
{
protected:
    int32 RemoteControllers() const
    {
        int32 Count = 0;
        for (APlayerController* Controller : World->GetPlayerControllers())
            Count += Controller->NetConnection ? 1 : 0;
        return Count;
    }
};
} // namespace

TEST_F(AdmissionDeadline, AnUnadmittedConnectionIsDisconnected)
{
    FLogCapture Log;
    UGameInstance* SecondGI = NewObject<UGameInstance>();
    SecondGI->CreateLocalPlayer(UKRVNativeLocalPlayer::StaticClass());
    auto Second = std::make_unique<FNetClientSession>(SecondGI, FNetTravel{&KRVLoopback::OpenSurvivalClientMap, "Survival"});
    Second->Join("127.0.0.1:7777", std::make_unique<FLoopbackTransport>(Network));
    auto StepBoth = [&](int32 Frames) {
        for (int32 I = 0; I < Frames; ++I)
        {
            Step();
            Second->Tick(Dt);
        }
    };
    StepBoth(120);
    ASSERT_EQ(RemoteControllers(), 2) << "the second client joined";
    ASSERT_EQ(Mode->JoinedBodies.Num(), 1) << "and was not admitted";
    const int32 Players = Mode->Store->Record.Players.Num();

    // Well inside the deadline it stays; past it the host lets it go.
    StepBoth(static_cast<int32>(25.0 / Dt));
    EXPECT_EQ(RemoteControllers(), 2);
    EXPECT_EQ(Log.CountOf("KRV_ADMISSION_TIMEOUT"), 0);
    StepBoth(static_cast<int32>(6.0 / Dt));
    EXPECT_EQ(RemoteControllers(), 1);
    EXPECT_EQ(Log.CountOf("KRV_ADMISSION_TIMEOUT"), 1);
    EXPECT_EQ(Mode->Store->Record.Players.Num(), Players) << "nothing is committed for it";
    EXPECT_TRUE(HostPawn() && HostPawn()->ProfileReady) << "the admitted player stays";

    Second.reset();
    if (UWorld* W = SecondGI->GetWorld())
        W->DestroyWorld(true);
}
