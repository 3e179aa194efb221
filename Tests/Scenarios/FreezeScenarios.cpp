// A headless host whose journal folder is replaced by a regular file freezes once, stays frozen
// while it keeps reporting and serving its stop file, and resumes at the frozen lsn after a restart.
#include <gtest/gtest.h>

#include <filesystem>

#include "PlatformMisc.h"
#include "ScenarioHarness.h"

namespace
{
double Number(const FJsonObject& Object, const char* Key)
{
    double Value = -1;
    Object.TryGetNumberField(Key, Value);
    return Value;
}
} // namespace

TEST(FreezeScenario, JournalReplacedByAFile)
{
    FScenarioDir D("Freeze");
    FHeadlessHost Host(D.Root());
    const FString Report = D / "r.json";
    ASSERT_TRUE(Host.Start({"-KRVServerProbeReport=" + Report}));
    ASSERT_TRUE(Host.Process->WaitForLine("KRV_WORLD_READY")) << Host.Process->Output();
    ASSERT_TRUE(WaitForJson(Report, 30));

    // A regular file in place of the folder: the next commit cannot land its record.
    const FString Journal = Host.WorldDir() + "/Journal", Aside = Host.WorldDir() + "/Journal.aside";
    std::filesystem::rename(Journal, Aside);
    ASSERT_TRUE(FFileHelper::SaveStringToFile(FString("not a folder"), Journal));
    ASSERT_TRUE(Host.Process->WaitForLine("KRV_SAVE_BLOCKED ", 30)) << Host.Process->Output();

    // Later reports (one a second): the clock and the sequence number stay where the freeze left them.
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

    ASSERT_EQ(Host.Stop(), 2) << Host.Process->Output();
    const FString Out = Host.Process->Output();
    EXPECT_EQ(Host.Process->CountOf("KRV_SAVE_BLOCKED "), 1) << Out;
    EXPECT_NE(Out.find("KRV_HOST_STOP_SAVE_FAILED confirmed_records_preserved"), FString::npos) << Out;

    // Restored and restarted, the world resumes at the last good commit.
    std::filesystem::remove(Journal);
    std::filesystem::rename(Aside, Journal);
    FHeadlessHost Again(D.Root());
    ASSERT_TRUE(Again.Start({}, "host2.txt"));
    ASSERT_TRUE(Again.Process->WaitForLine("KRV_WORLD_READY")) << Again.Process->Output();
    EXPECT_NE(Again.Process->Output().find(Printf("lsn=%lld ", static_cast<long long>(FrozenLsn))), FString::npos)
        << Again.Process->Output();
    EXPECT_EQ(Again.Stop(), 0);
}
