/*
 * Tests the Core layer's files, paths, command-line switches, logging and child processes.
 * Behaviour that ends a process or depends on its switches is tested from outside: the helper
 * executable runs with a mode word as its first argument, and the test compares its exit status
 * and captured output. Status 3 stands for a Fatal end and 0 for a normal one. Test files go under
 * the project's saved folder, except for one test that builds a small project tree in the
 * temporary folder.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "ChildProcess.h"
#include "CoreMinimal.h"

namespace
{
// The first entry of Args reaches the helper as argv[1], its mode. A mode the helper does not know
// returns 9, so a misspelt one fails any test that expects 0 or 3.
FChildRunResult RunHelper(const TArray<FString>& Args) { return FChildProcess::RunToCompletion(KRV_CORE_FATAL_HELPER, Args, 30.0); }
} // namespace

TEST(Files, ByteOrderMarks)
{
    const FString Dir = FPaths::ProjectSavedDir();
    struct FCase
    {
        const char* Name;
        TArray<uint8> Bytes;
        FString Expected;
    };
    // In the utf16le case, 3D D8 25 DD are the little-endian units D83D and DD25, a surrogate
    // pair: 0x10000 + (0x3D << 10) + 0x125 = 0x1F525, which takes the four bytes F0 9F 94 A5 in
    // UTF-8.
    const FCase Cases[] = {
        {"plain", {'o', 'k'}, "ok"},
        {"utf8bom", {0xEF, 0xBB, 0xBF, 'h', 0xC3, 0xB3}, "h\xC3\xB3"},
        {"utf16le", {0xFF, 0xFE, 'h', 0, 0xF3, 0, 0x3D, 0xD8, 0x25, 0xDD}, "h\xC3\xB3\xF0\x9F\x94\xA5"},
        {"utf16be", {0xFE, 0xFF, 0, 'h', 0, 0xF3}, "h\xC3\xB3"},
        {"empty", {}, ""},
    };
    for (const FCase& C : Cases)
    {
        const FString Path = Dir + C.Name;
        ASSERT_TRUE(FFileHelper::SaveArrayToFile(C.Bytes, Path));
        // Starts non-empty so that the empty case proves something: a load that left the string
        // alone would still hold "unset".
        FString Text = "unset";
        EXPECT_TRUE(FFileHelper::LoadFileToString(Text, Path)) << C.Name;
        EXPECT_EQ(Text, C.Expected) << C.Name;
    }
    // A missing file gives false, while the empty file above loads with true, so callers can tell
    // the two apart.
    FString Missing;
    EXPECT_FALSE(FFileHelper::LoadFileToString(Missing, Dir + "does-not-exist"));
    // Reading the raw bytes back shows that saving adds no byte order mark: exactly the three
    // UTF-8 bytes are on disk.
    ASSERT_TRUE(FFileHelper::SaveStringToFile("h\xC3\xB3", Dir + "saved"));
    TArray<uint8> Raw;
    ASSERT_TRUE(FFileHelper::LoadFileToArray(Raw, Dir + "saved"));
    EXPECT_EQ(Raw, (TArray<uint8>{'h', 0xC3, 0xB3}));
}

TEST(Paths, CollapseAndNormalize)
{
    struct FCase
    {
        const char* In;
        bool bOk;
        const char* Out;
    };
    // Each ".." removes the folder before it and fails when none is left: "/a/.." stops at "/",
    // but "/a/../.." would climb above the root. Only a whole segment of two dots counts, so "b.."
    // is an ordinary name.
    const FCase Cases[] = {
        {"D:/Data/x/../Settings", true, "D:/Data/Settings"},
        {"/a/./b/../c", true, "/a/c"},
        {"/a/b/..", true, "/a"},
        {"/a/..", true, "/"},
        {"C:/..", false, ""},
        {"/..", false, ""},
        {"/a/../..", false, ""},
        {"/a/b../c", true, "/a/b../c"},
    };
    for (const FCase& C : Cases)
    {
        FString P = C.In;
        EXPECT_EQ(FPaths::CollapseRelativeDirectories(P), C.bOk) << C.In;
        // After a failure only the return value is promised; the test leaves open what P then
        // holds.
        if (C.bOk)
        {
            EXPECT_EQ(P, C.Out) << C.In;
        }
    }
    // A trailing slash goes unless the path is a root, where it carries meaning: "/", "//" and
    // "C:/" stay as they are.
    const char* Dirs[][2] = {{"D:\\Data\\Host1\\", "D:/Data/Host1"}, {"/", "/"}, {"//", "//"}, {"C:/", "C:/"},
                             {"/srv/krv/", "/srv/krv"}, {"//host/share/", "//host/share"}};
    for (const auto& D : Dirs)
    {
        FString P = D[0];
        FPaths::NormalizeDirectoryName(P);
        EXPECT_EQ(P, D[1]) << D[0];
    }
    // A slash on both sides of the join becomes one, and a join without a slash gets one.
    EXPECT_EQ(FPaths::Combine("/a/", "/b"), "/a/b");
    EXPECT_EQ(FPaths::Combine("/a", "b", "c.json"), "/a/b/c.json");
    EXPECT_EQ(FPaths::GetCleanFilename("/x/y/z.json"), "z.json");
    EXPECT_EQ(FPaths::GetBaseFilename("/x/y/z.json"), "z");
}

TEST(Paths, ProjectAndSavedFoldersAreAbsolute)
{
    const FChildRunResult Default = RunHelper({"project"});
    ASSERT_EQ(Default.Status, 0) << Default.Output;
    const FString Project = FPaths::ProjectDir();
    // The expected text uses this process's own ProjectDir(), so both executables must resolve to
    // the same project. That path ends with a slash, which is why "Saved/" follows directly.
    EXPECT_NE(Default.Output.find("project=" + Project + " saved=" + Project + "Saved/"), FString::npos) << Default.Output;

    // Passed without a final slash but expected back with one, so code that appends file names to
    // the saved folder can rely on it.
    const FString Saved = FPaths::ProjectSavedDir() + "Other";
    const FChildRunResult Moved = RunHelper({"project", "-SavedDir=" + Saved});
    EXPECT_NE(Moved.Output.find("saved=" + Saved + "/"), FString::npos) << Moved.Output;

    struct FBad
    {
        const char* Switch;
        const char* Line;
    };
    // An empty value counts as not absolute and is Fatal; it does not fall back to the folder
    // found without the switch.
    const FBad Bad[] = {{"-SavedDir=relative/dir", "LogTemp: Fatal: -SavedDir= must be an absolute path"},
                        {"-ProjectDir=", "LogTemp: Fatal: -ProjectDir= must be an absolute path"},
                        {"-ProjectDir=/nonexistent-root/x/..", ""}};
    for (const FBad& B : Bad)
    {
        const FChildRunResult R = RunHelper({"project", B.Switch});
        if (*B.Line)
        {
            EXPECT_EQ(R.Status, 3) << B.Switch;
            EXPECT_NE(R.Output.find(B.Line), FString::npos) << R.Output;
        }
    }
}

TEST(Paths, ProjectFolderFoundFromABuildFolderAnywhere)
{
    // Copies of the helper in a folder outside the checkout, as an out-of-tree build folder places them.
    namespace fs = std::filesystem;
    // mkdtemp replaces the XXXXXX in place, so it needs the string's own writable buffer, and
    // Outside holds the real path only after the call.
    FString Outside = (fs::temp_directory_path() / "krv-paths-XXXXXX").string();
    ASSERT_NE(::mkdtemp(Outside.data()), nullptr);
    // Ends with a slash because it is compared as text with the helper's ProjectDir(), which does
    // too.
    const FString Other = Outside + "/other/";
    // Only "other" gets Content and Config, so the helper in other/bin has a project folder above
    // it and the one in bin has none.
    for (const char* Sub : {"bin", "other/Content", "other/Config", "other/bin"})
        fs::create_directories(Outside + "/" + Sub);
    for (const char* Bin : {"/bin/helper", "/other/bin/helper"})
        fs::copy_file(KRV_CORE_FATAL_HELPER, Outside + Bin);

    struct FCase
    {
        const char* Executable;
        FString Switch;
        FString Project;
    };
    const FCase Cases[] = {
        // Nothing above: the checkout the build came from.
        {"/bin/helper", "", FPaths::ProjectDir()},
        // A project folder above the executable comes first.
        {"/other/bin/helper", "", Other},
        // The switch wins over both.
        {"/bin/helper", "-ProjectDir=" + Other, Other},
        {"/other/bin/helper", "-ProjectDir=" + FPaths::ProjectDir(), FPaths::ProjectDir()},
    };
    for (const FCase& C : Cases)
    {
        TArray<FString> Args = {"project"};
        if (!C.Switch.empty())
            Args.push_back(C.Switch);
        const FChildRunResult R = FChildProcess::RunToCompletion(Outside + C.Executable, Args, 30.0);
        EXPECT_EQ(R.Status, 0) << C.Executable << " " << C.Switch << ": " << R.Output;
        // The space after the path closes the match; without it a longer path with the same
        // beginning would pass.
        EXPECT_NE(R.Output.find("project=" + C.Project + " "), FString::npos) << C.Executable << " " << C.Switch << ": " << R.Output;
    }
    fs::remove_all(Outside);
}

TEST(Logging, DisplayFatalAndCheck)
{
    const FChildRunResult Display = RunHelper({"display"});
    EXPECT_EQ(Display.Status, 0);
    // The whole output is compared, so a repeated line or a time stamp on the console would fail
    // here.
    EXPECT_EQ(Display.Output, "LogTemp: Display: Hello world\n");

    const FChildRunResult Fatal = RunHelper({"fatal-log"});
    EXPECT_EQ(Fatal.Status, 3);
    // Standard output and standard error share the file here, so the line shows twice.
    EXPECT_EQ(Fatal.Output, "LogTemp: Fatal: Helper fatal 42\nLogTemp: Fatal: Helper fatal 42\n");

    const FChildRunResult Check = RunHelper({"check"});
    EXPECT_EQ(Check.Status, 3);
    EXPECT_NE(Check.Output.find("LogTemp: Fatal: Assertion failed: argc < 0 [File:"), FString::npos) << Check.Output;
    // 22 is the line of the check call in the helper's source; adding or removing lines above it
    // there means changing this number.
    EXPECT_NE(Check.Output.find("FatalHelper.cpp] [Line: 22]"), FString::npos) << Check.Output;
}

// The hook runs outside the log lock: a hook that logs, trips a check or logs a Fatal line
// still ends the process with 3 instead of waiting on a lock its own thread holds.
TEST(Logging, HooksThatLogOrFailStillEndWithThree)
{
    struct FCase
    {
        const char* Mode;
        TArray<FString> Expected; // in this order in the output
    };
    // 23 is the length of "LogTemp: Display: first": 18 for the prefix with its space and 5 for
    // the word, so the hook gets the line without its newline. In the other two modes the hook
    // ends the process on that first line, so "last" is not expected.
    const FCase Cases[] = {
        {"hook-logs", {"LogTemp: Display: first\n", "LogTemp: Display: hook saw 23 bytes\n", "LogTemp: Fatal: last\n"}},
        {"hook-checks", {"LogTemp: Display: first\n", "LogTemp: Fatal: Assertion failed: Line.empty()"}},
        {"hook-fatal", {"LogTemp: Display: first\n", "LogTemp: Fatal: hook fatal\n"}},
    };
    for (const FCase& C : Cases)
    {
        const FChildRunResult R = RunHelper({C.Mode});
        EXPECT_EQ(R.Status, 3) << C.Mode << "\n" << R.Output;
        size_t At = 0;
        for (const FString& Part : C.Expected)
        {
            // Each search starts where the previous part was found, which is what enforces the
            // order.
            At = R.Output.find(Part, At);
            EXPECT_NE(At, FString::npos) << C.Mode << ": " << Part << "\n" << R.Output;
            if (At == FString::npos)
                break;
        }
    }
}

TEST(Logging, FileGetsStampedLinesAndUnwritableFileWarnsOnce)
{
    const FString LogPath = FPaths::ProjectSavedDir() + "logs/run.log";
    const FChildRunResult R = RunHelper({"logfile", "-LogFile=" + LogPath});
    EXPECT_EQ(R.Status, 0) << R.Output;
    FString Text;
    ASSERT_TRUE(FFileHelper::LoadFileToString(Text, LogPath));
    // Lines in the file carry bracketed fields before the text, the first one ending in Z; the
    // console lines have none.
    EXPECT_EQ(Text.front(), '[');
    EXPECT_NE(Text.find("Z][" ), FString::npos) << Text;
    EXPECT_NE(Text.find("]LogTemp: Warning: into the file\n"), FString::npos) << Text;

    // Nothing can be created under /proc, even by root, so the open fails. That costs only a
    // warning: the line still reaches the output and the status stays 0, unlike the relative path
    // below, which is Fatal.
    const FChildRunResult Blocked = RunHelper({"logfile", "-LogFile=/proc/no-such-dir/x.log"});
    EXPECT_EQ(Blocked.Status, 0);
    EXPECT_NE(Blocked.Output.find("LogTemp: Warning: Cannot open the log file /proc/no-such-dir/x.log"), FString::npos)
        << Blocked.Output;
    EXPECT_NE(Blocked.Output.find("LogTemp: Warning: into the file"), FString::npos);

    const FChildRunResult Relative = RunHelper({"logfile", "-LogFile=rel.log"});
    EXPECT_EQ(Relative.Status, 3);
    EXPECT_NE(Relative.Output.find("LogTemp: Fatal: -LogFile= must be an absolute path"), FString::npos);
}

TEST(Logging, LinesFromManyThreadsStayWholeWhileTheFileChanges)
{
    const FString LogPath = FPaths::ProjectSavedDir() + "logs/threads.log";
    const FChildRunResult R = RunHelper({"threads", LogPath});
    ASSERT_EQ(R.Status, 0) << R.Output;
    TSet<FString> Seen;
    for (const FString& Line : SplitString(R.Output, '\n', true))
    {
        EXPECT_TRUE(Line.starts_with("LogTemp: Display: writer ")) << Line;
        EXPECT_TRUE(Seen.Add(Line)) << "twice: " << Line;
    }
    // Four writers with 200 lines each, all different, make 800. A lost, torn or doubled line
    // fails this count or one of the checks in the loop.
    EXPECT_EQ(Seen.Num(), 800);
    FString Text;
    ASSERT_TRUE(FFileHelper::LoadFileToString(Text, LogPath));
    for (const FString& Line : SplitString(Text, '\n', true))
    {
        // Each file line must be one that the output also had, once the part up to the bracket is
        // cut off. The number of lines in the file is not checked.
        const size_t Stamp = Line.find("]LogTemp: Display: writer ");
        EXPECT_TRUE(Line.front() == '[' && Stamp != FString::npos && Seen.Contains(Line.substr(Stamp + 1))) << Line;
    }
}

TEST(ChildProcess, BoundedWaitAndKill)
{
    FChildProcess Child;
    ASSERT_TRUE(Child.Start("/bin/sleep", {"30"}, FPaths::ProjectSavedDir() + "sleep.out"));
    // An empty result means the child is still running after the wait; sleep 30 far outlasts this
    // one.
    EXPECT_FALSE(Child.Wait(0.05).has_value());
    EXPECT_TRUE(Child.IsRunning());
    Child.Kill();
    // A child ended by a signal reports 128 plus its number, here 137 for SIGKILL. The -1 turns a
    // wait that runs out into an ordinary failure.
    EXPECT_EQ(Child.Wait(1.0).value_or(-1), 128 + 9);
}
