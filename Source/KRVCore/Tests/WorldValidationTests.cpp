/*
 * Checks that world validation accepts a newly committed world and a busy one, each under its own
 * name and the current item hash.
 */
#include <gtest/gtest.h>

#include "KRVWorldFixtures.h"

using namespace KRVWorldFixtures;

TEST(WorldValidation, SmokeNewAndBusy)
{
    FKRVWorldRecord World = MakeCommittedNewWorld("Local");
    FString Error;
    EXPECT_TRUE(FKRVWorldRecord::Validate(World, "Local", HashItemDefinitions(), Error)) << Error;
    FKRVWorldRecord Busy = MakeBusyWorld({});
    Error.clear();
    EXPECT_TRUE(FKRVWorldRecord::Validate(Busy, "Bench", HashItemDefinitions(), Error)) << Error;
}
