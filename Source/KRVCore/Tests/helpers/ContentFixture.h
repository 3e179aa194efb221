/*
 * Lets a test load content in a separate process, where a Fatal refusal ends the child and not the
 * test. A test creates a project, writes or removes data files in it, and then starts a probe,
 * which reads those files from disk; edits must therefore come before the run. Every run is
 * pointed at the project's folder, and its exit status and output come back together. Folder names
 * are unique, so projects do not share files.
 */
#pragma once
// A throw-away project folder holding content files, and a child process that loads from it.
#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "CoreMinimal.h"

namespace KRVContentFixture
{
inline const char* const ShippedFiles[] = {
    "PrototypeItems.json",          "PrototypeBuilds.json",         "PrototypeCreatures.json",
    "PrototypePracticeItems.json",  "PrototypePracticeCombat.json", "PrototypePracticeMovement.json",
    "PrototypeSliceBalance.json",   "PrototypeSliceDependencies.json", "PrototypeSliceLegacy.json",
};

inline FString ShippedText(const char* Name)
{
    FString Text;
    EXPECT_TRUE(FFileHelper::LoadFileToString(Text, FPaths::ProjectContentDir() + "Data/" + Name)) << Name;
    return Text;
}

struct FRun
{
    // Stays -1 when the child gave no exit status, for instance because the wait ran out.
    int Status = -1;
    FString Output;
};

class FProject
{
public:
    // With bShipped the shipped data files are copied in first.
    explicit FProject(bool bShipped = false)
        : Dir(FPaths::ProjectSavedDir() + "Fixture_" + FGuid::NewGuid().ToString() + "/")
    {
        IFileManager::Get().MakeDirectory(Dir + "Content/Data", true);
        IFileManager::Get().MakeDirectory(Dir + "Config", true);
        if (bShipped)
            for (const char* Name : ShippedFiles)
                Write(Name, ShippedText(Name));
    }
    FString DataPath(const char* Name) const { return Dir + "Content/Data/" + Name; }
    void Write(const char* Name, FStringView Text) const { EXPECT_TRUE(FFileHelper::SaveStringToFile(Text, DataPath(Name))) << Name; }
    void Remove(const char* Name) const { IFileManager::Get().Delete(DataPath(Name)); }

    // Runs Executable with -ProjectDir= at this folder and a saved folder inside it.
    FRun Run(const FString& Executable, TArray<FString> Args, const TArray<FString>& Environment = {}) const
    {
        Args.push_back("-ProjectDir=" + Dir);
        Args.push_back("-SavedDir=" + Dir + "Saved");
        FChildProcess Child;
        // A new name for each run, so several runs of one project keep separate outputs.
        const FString Out = Dir + FGuid::NewGuid().ToString() + ".out";
        EXPECT_TRUE(Child.Start(Executable, Args, Out, Environment));
        FRun Result;
        Result.Status = Child.Wait(60).value_or(-1);
        Result.Output = Child.ReadOutput();
        return Result;
    }
    FRun Probe(const char* What) const { return Run(KRV_CONTENT_PROBE, {Printf("-Load=%s", What)}); }

    FString Dir;
};
} // namespace KRVContentFixture
