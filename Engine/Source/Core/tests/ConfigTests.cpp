/*
 * Checks config parsing on text held in memory, then the cache that loads whole files from disk. A
 * parse fault comes back from Parse as false plus a message with file and line, and the caller
 * carries on. The same fault met through the cache ends the process, so those checks run as death
 * tests on files written under the run's saved folder.
 */
#include <gtest/gtest.h>

#include "CoreMinimal.h"

TEST(ConfigFile, ReadsEngineIniOperatorsInOrder)
{
    const char* Text = "; comment\r\n"
                       "# another\n"
                       "[/Script/EngineSettings.GeneralProjectSettings]\n"
                       "ProjectVersion=0.15.0\n"
                       "  Name = \"Quoted value\"  \n"
                       "[/Script/Engine.Maps]\n"
                       "+Map=A\n"
                       "+Map=B\n"
                       "+Map=A\n"
                       ".Map=A\n"
                       "-Map=B\n"
                       "Single=1\n"
                       "Single=2\n"
                       "+Gone=x\n"
                       "!Gone=ClearArray\n"
                       "[/Script/EngineSettings.GeneralProjectSettings]\n"
                       "Extra=Yes\n";
    // Map goes [A], [A, B], stays so because + skips a value already present, becomes [A, B, A]
    // through the dot operator, and ends as [A, A] once the minus line removes B. A plain key
    // replaces its earlier value.
    FConfigFile File;
    FString Error;
    ASSERT_TRUE(File.Parse(Text, "/x/Test.ini", Error)) << Error;
    const FConfigSection* Project = File.Sections.Find("/script/enginesettings.generalprojectsettings");
    ASSERT_NE(Project, nullptr) << "section names ignore case";
    EXPECT_EQ(*Project->FindLast("projectversion"), "0.15.0");
    EXPECT_EQ(*Project->FindLast("Name"), "Quoted value");
    EXPECT_EQ(*Project->FindLast("Extra"), "Yes") << "a repeated section header continues the section";
    const FConfigSection* Maps = File.Sections.Find("/Script/Engine.Maps");
    ASSERT_NE(Maps, nullptr);
    EXPECT_EQ(Maps->FindAll("Map"), (TArray<FString>{"A", "A"}));
    EXPECT_EQ(Maps->FindAll("Single"), (TArray<FString>{"2"}));
    EXPECT_TRUE(Maps->FindAll("Gone").empty());
}

TEST(ConfigFile, MalformedLinesNameFileAndLine)
{
    const struct
    {
        const char* Text;
        const char* Error;
    } Cases[] = {
        {"Key=Value\n", "/x/Bad.ini:1: entry before any section"},
        {"[S]\njust words\n", "/x/Bad.ini:2: line is neither a section nor Key=Value"},
        {"[S]\n=Value\n", "/x/Bad.ini:2: empty key"},
        {"[S\n", "/x/Bad.ini:1: malformed section header"},
        {"[S]\n\n\n+=v\n", "/x/Bad.ini:4: empty key"},
    };
    for (const auto& Case : Cases)
    {
        FConfigFile File;
        FString Error;
        EXPECT_FALSE(File.Parse(Case.Text, "/x/Bad.ini", Error)) << Case.Text;
        EXPECT_EQ(Error, Case.Error);
    }
}

TEST(ConfigCache, ProjectFilesAndFatalFaults)
{
    FConfigCacheIni Cache;
    FString Version;
    ASSERT_TRUE(Cache.GetString("/Script/EngineSettings.GeneralProjectSettings", "ProjectVersion", Version, GGameIni));
    EXPECT_EQ(Version, "0.15.0");
    // An absent key in a readable file is an ordinary false, unlike the file faults below.
    EXPECT_FALSE(Cache.GetString("/Script/EngineSettings.GeneralProjectSettings", "NoSuchKey", Version, GGameIni));

    const FString Dir = FPaths::ProjectSavedDir() + "ConfigTests/";
    IFileManager::Get().MakeDirectory(Dir, true);
    FFileHelper::SaveStringToFile("[S]\nok=1\nbroken line\n", Dir + "Broken.ini");
    // EXPECT_EXIT runs the call in a child process, so the exit with code 3 leaves this test
    // running.
    EXPECT_EXIT(Cache.Find(Dir + "Broken.ini"), testing::ExitedWithCode(3), "Fatal: Config file .*Broken.ini:3: line is neither");
    EXPECT_EXIT(Cache.Find(Dir + "Missing.ini"), testing::ExitedWithCode(3), "Fatal: Config file .*Missing.ini is missing");
    // The value alone is 1048577 characters, one past 1 MiB, so the file exceeds the limit
    // whatever the header adds.
    FFileHelper::SaveStringToFile("[S]\nk=" + FString((1 << 20) + 1, 'x') + "\n", Dir + "Huge.ini");
    EXPECT_EXIT(Cache.Find(Dir + "Huge.ini"), testing::ExitedWithCode(3), "larger than 1 MiB");
}
