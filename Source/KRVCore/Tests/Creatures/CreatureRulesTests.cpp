// The wild brain, stamina and wander goal.
#include <gtest/gtest.h>

#include <cmath>

#include "Creatures/KRVCreature.h"

namespace
{
// Passed to StepBrain as the profile of a sensed threat. The memory checks compare ThreatProfile
// with it, so it must differ from the "other" passed while nothing is sensed.
const FString Threat = Sha256HexOfString("threat");

FKRVCreatureRecord Wild()
{
    // Clearing the rest lets the first StepBrain of a test choose a wander goal at once. With rest
    // left, the step would only count it down and keep the old goal.
    FKRVCreatureRecord C = MakeWildCreatureRecord(FGuid(1, 2, 3, 4));
    C.RestRemaining = 0.0;
    return C;
}
} // namespace

TEST(CreatureBrain, StagesAndMemory)
{
    FKRVCreatureRecord C = Wild();
    const FVector S(500.0, -2200.0, 88.0);
    // Each step moves the brain on by one stage at most. The repeated Flee shows that the last
    // stage holds while the threat is still sensed.
    for (const char* Stage : {"Investigate", "WildThreat", "Flee", "Flee"})
    {
        C.StepBrain(0.2, true, S, Threat);
        EXPECT_EQ(C.Brain, FName(Stage));
    }
    const double Lose = GetCreatureDefinition().LoseTargetSeconds;
    // The two unsensed steps add up to exactly LoseTargetSeconds: half a second short of it the
    // memory holds, and on reaching it the threat is forgotten. The zero position and "other" come
    // with bSensed false, so they must not overwrite what is remembered.
    C.StepBrain(Lose - 0.5, false, FVector(), "other");
    EXPECT_EQ(C.ThreatProfile, Threat);
    EXPECT_EQ(C.LastThreat, S);
    C.StepBrain(0.5, false, FVector(), "other");
    EXPECT_TRUE(C.ThreatProfile.empty());
    EXPECT_EQ(C.LostTarget, 0.0);
    EXPECT_EQ(C.Brain, FName("WildIdle")) << "the step that forgets the threat is already one without threat";

    // A blocked creature threatened starts over at investigation.
    FKRVCreatureRecord Blocked = Wild();
    Blocked.Brain = FName("Blocked");
    Blocked.StepBrain(0.2, true, S, Threat);
    EXPECT_EQ(Blocked.Brain, FName("Investigate"));
    EXPECT_EQ(Blocked.Goal, Blocked.Position);
}

TEST(CreatureBrain, ExhaustionAndRecovery)
{
    FKRVCreatureRecord C = Wild();
    C.Stamina = 0.f;
    C.Goal = FVector(0, 0, 0);
    C.StepBrain(0.2, false, FVector(), "");
    EXPECT_EQ(C.Brain, FName("Exhausted"));
    EXPECT_EQ(C.Goal, C.Position);

    // Rounded to float like Stamina itself, so the cases sit exactly on the boundary, and
    // nextafter gives the largest float below it.
    const float Fifth = static_cast<float>(0.2 * GetCreatureMaxStamina(C));
    struct FCase
    {
        const char* Label;
        float Stamina;
        bool bSensed;
        bool bRemembered;
        const char* Brain;
    };
    // Leaving Exhausted takes both a fifth of the maximum stamina and no sensed threat. A threat
    // that is only remembered doesn't hold the creature there, but sends it to Flee instead of
    // WildIdle.
    const FCase Cases[] = {
        {"just below a fifth", std::nextafter(Fifth, 0.f), false, false, "Exhausted"},
        {"a fifth, nothing sensed", Fifth, false, false, "WildIdle"},
        {"a fifth, threat sensed", Fifth, true, true, "Exhausted"},
        {"a fifth, threat remembered", Fifth, false, true, "Flee"},
    };
    for (const FCase& K : Cases)
    {
        FKRVCreatureRecord E = Wild();
        E.Brain = FName("Exhausted");
        E.Stamina = K.Stamina;
        if (K.bRemembered)
            E.ThreatProfile = Threat;
        E.StepBrain(0.2, K.bSensed, FVector(0, 0, 0), Threat);
        EXPECT_EQ(E.Brain, FName(K.Brain)) << K.Label;
    }
}

TEST(CreatureBrain, FleeDirectionAndLeash)
{
    const FKRVCreatureDefinition& Def = GetCreatureDefinition();
    FKRVCreatureRecord C = Wild();
    C.Brain = FName("WildThreat");
    // The threat stands on the creature itself, so the two positions give no direction and the +X
    // fallback decides the goal.
    C.StepBrain(0.2, true, C.Position, Threat);
    EXPECT_EQ(C.Brain, FName("Flee"));
    EXPECT_NEAR(C.Goal.X, C.Position.X + 900.0, 1e-9) << "fleeing from its own position goes along +X";
    EXPECT_EQ(C.Goal.Y, C.Position.Y);

    FKRVCreatureRecord Far = Wild();
    Far.Brain = FName("Flee");
    // Running 900 cm outward from LeashRadius - 300 would end at LeashRadius + 600, so the goal is
    // pulled back to LeashRadius - 100 from home. The 5 cm of extra height shows that the goal
    // takes its Z from Home, not from Position.
    Far.Position = Far.Home + FVector(Def.LeashRadius - 300.0, 0.0, 5.0);
    Far.StepBrain(0.2, true, Far.Home, Threat);
    EXPECT_NEAR(FVector::Dist2D(Far.Goal, Far.Home), Def.LeashRadius - 100.0, 1e-6);
    EXPECT_EQ(Far.Goal.Z, Far.Home.Z);
    EXPECT_GT(Far.Goal.X, Far.Home.X);
}

TEST(CreatureBrain, WanderAndHome)
{
    FKRVCreatureRecord C = Wild();
    // The index is advanced before it is used: 2 becomes 3, and 3 * 0.5235988 is about 1.5708 rad,
    // a quarter turn. The cosine is then nearly 0 and the goal lies 650 cm from home along +Y.
    C.WanderIndex = 2;
    C.StepBrain(0.1, false, FVector(), "");
    EXPECT_EQ(C.WanderIndex, 3);
    EXPECT_NEAR(C.Goal.X, C.Home.X + 650.0 * std::cos(static_cast<float>(3) * 0.5235988f), 1e-3);
    EXPECT_NEAR(C.Goal.Y, C.Home.Y + 650.0, 1e-3);
    EXPECT_EQ(C.Goal.Z, C.Home.Z);
    // The step that picks the goal sets the full rest and doesn't take its own 0.1 s off it.
    EXPECT_EQ(C.RestRemaining, 2.0);
    // Resting at an unreached goal changes nothing but the rest.
    const FVector Goal = C.Goal;
    C.StepBrain(0.5, false, FVector(), "");
    EXPECT_EQ(C.Goal, Goal);
    EXPECT_EQ(C.RestRemaining, 1.5);

    FKRVCreatureRecord Last = Wild();
    // The index wraps to 0 here instead of growing on. INT32_MAX below has no successor in an
    // int32, so there only a non-negative result is asked for.
    Last.WanderIndex = 100000000;
    Last.StepBrain(0.1, false, FVector(), "");
    EXPECT_EQ(Last.WanderIndex, 0);
    FKRVCreatureRecord Huge = Wild();
    Huge.WanderIndex = INT32_MAX;
    Huge.StepBrain(0.1, false, FVector(), "");
    EXPECT_GE(Huge.WanderIndex, 0);

    for (const char* Brain : {"WildIdle", "Blocked"})
    {
        FKRVCreatureRecord Away = Wild();
        Away.Brain = FName(Brain);
        Away.Position = Away.Home + FVector(1001.0, 0.0, 0.0);
        // The goal differs from both Position and Home, so the check can tell a kept goal from one
        // sent home. WildIdle turns back, while Blocked keeps its goal.
        Away.Goal = Away.Position + FVector(0.0, 100.0, 0.0);
        const FVector Before = Away.Goal;
        Away.StepBrain(0.1, false, FVector(), "");
        EXPECT_EQ(Away.Goal, FName(Brain) == FName("Blocked") ? Before : Away.Home) << Brain;
        EXPECT_EQ(Away.Brain, FName(Brain));
    }
}

TEST(CreatureStamina, DelayDrainAndPartition)
{
    const FKRVCreatureDefinition& Def = GetCreatureDefinition();
    FKRVCreatureRecord C = Wild();
    C.Stamina = 1.f;
    // Two seconds of draining use up more than the single point left. Stamina stops at 0 and the
    // recovery delay is set to its full length.
    C.StepStamina(2.0, true);
    EXPECT_EQ(C.Stamina, 0.f);
    EXPECT_EQ(C.RecoveryDelay, Def.StaminaDelaySeconds);
    C.StepStamina(1.0, false);
    EXPECT_EQ(C.Stamina, 0.f);
    // The part of a step that outlasts the delay already regenerates. After 1 s of rest nothing
    // has come back; 2 s more end the delay and leave one second of regeneration.
    C.StepStamina(2.0, false);
    EXPECT_FLOAT_EQ(C.Stamina, Def.StaminaRegenPerSecond);

    // Any cutting of a rest gives the same stamina, capped at the maximum.
    for (const double Rest : {3.0, 7.5, 40.0})
    {
        FKRVCreatureRecord Whole = Wild(), Cut = Wild();
        Whole.Stamina = Cut.Stamina = 0.f;
        Whole.RecoveryDelay = Cut.RecoveryDelay = Def.StaminaDelaySeconds;
        Whole.StepStamina(Rest, false);
        // Quarter seconds cut the rests into 12, 30 and 160 steps. Some of them fall within the
        // delay, and the longest rest also tests the cap.
        for (double Left = Rest; Left > 1e-9; Left -= 0.25)
            Cut.StepStamina(std::min(0.25, Left), false);
        EXPECT_NEAR(Whole.Stamina, Cut.Stamina, 0.001) << Rest;
        EXPECT_LE(Whole.Stamina, static_cast<float>(GetCreatureMaxStamina(Whole)));
    }
}
