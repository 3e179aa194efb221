// A headless host with one joined client whose journal folder is replaced by a regular file
// freezes once, stays frozen while it keeps reporting, serving its client and its stop file, and
// resumes from the frozen record after a restart.
#include <gtest/gtest.h>

#include <filesystem>

#include "PlatformMisc.h"
#include "ScenarioHarness.h"

namespace
{
// The text after Tag on its first line ("" when the line is missing).
FString TextAfter(const FString& Output, FStringView Tag)
{
    const size_t At = Output.find(Tag);
    if (At == FString::npos)
        return FString();
    const size_t From = At + Tag.size();
    return Output.substr(From, Output.find('\n', From) - From);
}
} // namespace

TEST(FreezeScenario, JournalReplacedByAFile)
{
    FScenarioDir D("Freeze");
    FHeadlessHost Host(D / "h/");
    const FString Report = D / "r.json";
    ASSERT_TRUE(Host.Start({"-KRVServerProbeReport=" + Report}));
    ASSERT_TRUE(Host.Process->WaitForLine("KRV_WORLD_READY")) << Host.Process->Output();

    // One admitted client: the freeze has a joined body to tell.
    FScenarioClient Client(D / "c/");
    ASSERT_TRUE(Client.Join(Host.Port));
    ASSERT_TRUE(Host.Process->WaitForLine("KRV_PROFILE_READY ")) << Host.Process->Output() << Client.Process->Output();
    ASSERT_TRUE(WaitForJson(Report, 60, [](const FJsonObject& R) { return Number(R, "activeProfiles") == 1; }));

    // A regular file in place of the folder: the next commit cannot land its record.
    const FString Journal = Host.WorldDir() + "/Journal", Aside = Host.WorldDir() + "/Journal.aside";
    std::filesystem::rename(Journal, Aside);
    ASSERT_TRUE(FFileHelper::SaveStringToFile(FString("not a folder"), Journal));
    ASSERT_TRUE(Host.Process->WaitForLine("KRV_SAVE_BLOCKED ", 30)) << Host.Process->Output();

    // Later reports (one a second): the clock and the sequence number stay where the freeze left
    // them, and the client is still served.
    FPlatformProcess::Sleep(1.5);
    const TSharedPtr<FJsonObject> Frozen = WaitForJson(Report, 10);
    ASSERT_TRUE(Frozen);
    const double FrozenLsn = Number(*Frozen, "lastCommittedLsn");
    const double FrozenSim = Number(*Frozen, "simulationSeconds");
    FPlatformProcess::Sleep(2.5);
    const TSharedPtr<FJsonObject> Later = ReadJsonObjectFile(Report);
    ASSERT_TRUE(Later);
    EXPECT_EQ(Number(*Later, "lastCommittedLsn"), FrozenLsn);
    EXPECT_EQ(Number(*Later, "simulationSeconds"), FrozenSim);
    EXPECT_EQ(Number(*Later, "activeProfiles"), 1);
    EXPECT_TRUE(Client.Process->IsRunning()) << Client.Process->Output();

    // The client leaves while frozen: its body is parked, nothing is written, nothing announced again.
    EXPECT_EQ(Client.Process->TerminateAndWait(), 0) << Client.Process->Output();
    ASSERT_TRUE(Host.Process->WaitForLine("KRV_BODY_PRESERVED actor=")) << Host.Process->Output();
    const TSharedPtr<FJsonObject> Parked =
        WaitForJson(Report, 30, [](const FJsonObject& R) { return Number(R, "dormantBodies") == 1; });
    ASSERT_TRUE(Parked);
    EXPECT_EQ(Number(*Parked, "lastCommittedLsn"), FrozenLsn);

    ASSERT_EQ(Host.Stop(), 2) << Host.Process->Output();
    const FString Out = Host.Process->Output();
    EXPECT_EQ(Host.Process->CountOf("KRV_SAVE_BLOCKED"), 1) << Out;
    EXPECT_FALSE(TextAfter(Out, "LogTemp: Error: KRV_SAVE_BLOCKED ").empty()) << "the store's error follows the tag" << Out;
    EXPECT_NE(Out.find("LogTemp: Error: KRV_HOST_STOP_SAVE_FAILED confirmed_records_preserved\n"), FString::npos) << Out;
    EXPECT_LE(Highest(Sequences(Aside)), static_cast<int64>(FrozenLsn));
    EXPECT_LE(Highest(Sequences(Host.WorldDir() + "/Snapshots")), static_cast<int64>(FrozenLsn));

    // Restored and restarted, the world goes on from the last good commit: the body that was
    // joined then is parked by start-up's one commit, and its player resumes it.
    std::filesystem::remove(Journal);
    std::filesystem::rename(Aside, Journal);
    FHeadlessHost Again(D / "h/");
    ASSERT_TRUE(Again.Start({}, "host2.txt"));
    ASSERT_TRUE(Again.Process->WaitForLine("KRV_WORLD_READY")) << Again.Process->Output();
    EXPECT_EQ(LsnAfter(Again.Process->Output(), "KRV_WORLD_READY"), static_cast<int64>(FrozenLsn) + 1) << Again.Process->Output();
    ASSERT_TRUE(Client.Join(Again.Port, {}, "again.txt"));
    ASSERT_TRUE(Again.Process->WaitForLine("KRV_PROFILE_READY ")) << Again.Process->Output();
    EXPECT_NE(Again.Process->Output().find(" resumedBody=1 "), FString::npos) << Again.Process->Output();
    EXPECT_EQ(Client.Process->TerminateAndWait(), 0);
    EXPECT_EQ(Again.Stop(), 0) << Again.Process->Output();
}
