#pragma once
// Shared fixture: a fresh world per test, everything freed afterwards.
#include <gtest/gtest.h>

#include "Engine.h"

class WorldTest : public testing::Test
{
protected:
    void SetUp() override
    {
        FPlatformMisc::ResetExitRequestForTests();
        World = UWorld::CreateWorld(EWorldType::Game, false, "TestWorld");
    }
    void TearDown() override
    {
        if (World)
            World->DestroyWorld(false);
        DestroyAllObjects();
        FPlatformMisc::ResetExitRequestForTests();
    }
    UWorld* World = nullptr;
};

// Records the life-cycle calls of every probe actor into one shared log.
inline TArray<FString>& ProbeLog()
{
    static TArray<FString> Log;
    return Log;
}
