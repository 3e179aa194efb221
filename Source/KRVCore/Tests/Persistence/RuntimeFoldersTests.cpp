/*
 * Checks how runtime folders are chosen from command-line overrides. The pure path helpers are
 * called directly, while whole command lines go to a probe program in a child process, because a
 * refused override ends the process with a fatal log line and status 3. Each case then looks for
 * its expected text in the child's output.
 */
#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "Records/KRVPrototype.h"
#include "Persistence/KRVRuntimeFolders.h"

using namespace KRVRuntimeFolders;

TEST(RuntimeFolders, PureNormalisationKeepsTheWindowsExamples)
{
    // A trailing slash is dropped except where it is the root itself: / and // and C:/ stay whole.
    const char* Cases[][2] = {
        {"D:\\Data\\Host1\\", "D:/Data/Host1"}, {"/", "/"}, {"//", "//"}, {"C:/", "C:/"},
        {"/a/", "/a"},                          {"/srv/krv/", "/srv/krv"}, {"//host/share/", "//host/share"},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(NormalizeDirectory(C[0]), C[1]) << C[0];
    FString Out;
    EXPECT_TRUE(NormalizeAndCollapse("D:\\Data\\x\\..\\Settings", Out));
    EXPECT_EQ(Out, "D:/Data/Settings");
    // There is nothing above the drive root, so the .. cannot be resolved and the call fails.
    EXPECT_FALSE(NormalizeAndCollapse("C:/..", Out));
    EXPECT_TRUE(IsAbsolute("C:/x", EAbsoluteRule::Windows));
    EXPECT_FALSE(IsAbsolute("C:/x", EAbsoluteRule::Linux));
    // Two leading backslashes count as absolute under the Linux rule too, so refusing a share as
    // the profiles root, as in the cases below, takes more than this test.
    EXPECT_TRUE(IsAbsolute("\\\\share", EAbsoluteRule::Linux));
    EXPECT_FALSE(IsAbsolute("", EAbsoluteRule::Linux));
}

namespace
{
FChildRunResult Probe(const TArray<FString>& Args)
{
    TArray<FString> All = Args;
    All.push_back("-SavedDir=" + FPaths::ProjectSavedDir() + "ProbeSaved");
    return FChildProcess::RunToCompletion(KRV_FOLDER_PROBE, All, 30.0);
}
} // namespace

TEST(RuntimeFolders, CommandLineCases)
{
    const FString Saved = FPaths::ProjectSavedDir() + "ProbeSaved/";
    struct FCase
    {
        TArray<FString> Args;
        int Status;
        FString Expect;
    };
    // The runtime root may be a // share but the profiles root may not. An empty override is an
    // error, not a request for the default, and /.. passes as absolute but fails later, with its
    // own message.
    const FCase Cases[] = {
        {{}, 0, "runtime=[" + Saved + "]\nLogTemp: Display: profiles=[" + Saved + "ClientProfiles]\nLogTemp: Display: settings=[" + Saved + "Settings]"},
        {{"-KRVRuntimeRoot=/srv/krv/"}, 0, "runtime=[/srv/krv]\nLogTemp: Display: profiles=[/srv/krv/ClientProfiles]"},
        {{"-KRVRuntimeRoot=/"}, 0, "runtime=[/]\nLogTemp: Display: profiles=[/ClientProfiles]"},
        {{"-KRVRuntimeRoot=//share/x"}, 0, "runtime=[//share/x]"},
        {{"-KRVRuntimeRoot=\"/a b/c\""}, 0, "runtime=[/a b/c]"},
        {{"-KRVSettingsRoot=/d/x/../Settings"}, 0, "settings=[/d/Settings]"},
        {{"-KRVRuntimeRoot=Saved/Test"}, 3, "LogTemp: Fatal: KRVRuntimeRoot must be an absolute local data directory"},
        {{"-KRVRuntimeRoot="}, 3, "LogTemp: Fatal: KRVRuntimeRoot must be an absolute local data directory"},
        {{"-KRVRuntimeRoot=C:/x"}, 3, "LogTemp: Fatal: KRVRuntimeRoot must be an absolute local data directory"},
        {{"-KRVClientProfilesRoot=//share/p"}, 3, "LogTemp: Fatal: Runtime identity/settings override must be an absolute local directory"},
        {{"-KRVClientProfilesRoot=\\\\share\\p"}, 3, "LogTemp: Fatal: Runtime identity/settings override must be an absolute local directory"},
        {{"-KRVSettingsRoot=relative"}, 3, "LogTemp: Fatal: Runtime identity/settings override must be an absolute local directory"},
        {{"-KRVSettingsRoot=C:/x"}, 3, "LogTemp: Fatal: Runtime identity/settings override must be an absolute local directory"},
        {{"-KRVSettingsRoot=/.."}, 3, "LogTemp: Fatal: Runtime directory override could not be normalized"},
    };
    for (const FCase& C : Cases)
    {
        const FChildRunResult R = Probe(C.Args);
        const FString Label = C.Args.empty() ? FString("(none)") : C.Args[0];
        EXPECT_EQ(R.Status, C.Status) << Label << "\n" << R.Output;
        EXPECT_NE(R.Output.find(C.Expect), FString::npos) << Label << "\n" << R.Output;
    }
}
