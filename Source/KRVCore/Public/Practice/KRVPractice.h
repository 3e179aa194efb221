#pragma once
// Combat and movement magnitudes of the practice arena; a load overwrites every field.
#include "JsonObject.h"
#include "Records/KRVPrototype.h"

struct FKRVPracticeMovementValues
{
    double WalkSpeed = 320.0;
    double SprintSpeed = 650.0;
    double BackwardSpeed = 300.0;
    double CrouchSpeed = 170.0;
    double SprintStaminaPerSecond = 10.0;
    double JumpStamina = 12.0;
    double DodgeStamina = 25.0;
    double RegenPerSecond = 12.0;
    double RegenDelaySeconds = 2.0;
    double DodgeDistance = 250.0;
    double DodgeSeconds = 0.6;
    double SprintAccelerationSeconds = 0.8;
    double JumpZVelocity = 420.0;
    friend bool operator==(const FKRVPracticeMovementValues&, const FKRVPracticeMovementValues&) = default;
};
BOOST_DESCRIBE_STRUCT(FKRVPracticeMovementValues, (),
                      (WalkSpeed, SprintSpeed, BackwardSpeed, CrouchSpeed, SprintStaminaPerSecond, JumpStamina,
                       DodgeStamina, RegenPerSecond, RegenDelaySeconds, DodgeDistance, DodgeSeconds,
                       SprintAccelerationSeconds, JumpZVelocity))

struct FKRVPracticeDefinitions
{
    double Damage = 0.0;
    double CycleSeconds = 0.0;
    double RangeCm = 0.0;
    double StaminaCost = 0.0;
    double UnitDurability = 0.0;
    double SpearDurability = 0.0;
    double WindupFraction = 0.0;
    double RecoveryFraction = 0.0;
    double HeavyDamageMultiplier = 0.0;
    double HeavyStaminaMultiplier = 0.0;
    double HeavyCycleMultiplier = 0.0;
    double HeavyWindupFraction = 0.0;
    double HeavyRecoveryFraction = 0.0;
    double GuardArcDegrees = 0.0;
    double GuardAbsorption = 0.0;
    double GuardStaminaPerRawDamage = 0.0;
    double GuardHoldStaminaPerSecond = 0.0;
    double ShieldDurability = 180.0;
    double ShieldWearPerBlockedImpact = 1.0;
    double MeleeYawMaxDegreesPerSecond = 0.0;
    double MeleePitchMaxDegreesPerSecond = 0.0;
    FKRVPracticeMovementValues Movement;
    friend bool operator==(const FKRVPracticeDefinitions&, const FKRVPracticeDefinitions&) = default;
};
BOOST_DESCRIBE_STRUCT(FKRVPracticeDefinitions, (),
                      (Damage, CycleSeconds, RangeCm, StaminaCost, UnitDurability, SpearDurability, WindupFraction,
                       RecoveryFraction, HeavyDamageMultiplier, HeavyStaminaMultiplier, HeavyCycleMultiplier,
                       HeavyWindupFraction, HeavyRecoveryFraction, GuardArcDegrees, GuardAbsorption,
                       GuardStaminaPerRawDamage, GuardHoldStaminaPerSecond, ShieldDurability,
                       ShieldWearPerBlockedImpact, MeleeYawMaxDegreesPerSecond, MeleePitchMaxDegreesPerSecond, Movement))

// Reads the three practice files and the shield wear of the balance file into Defs, field by field;
// false with one Spanish sentence in Error otherwise. No cache, no log.
bool LoadPracticeDefinitions(FKRVPracticeDefinitions& Defs, FString& Error);

// True only for a JSON number that is finite, above 0 and at most 10000; Out is written even on failure.
bool ReadBoundedNumber(const FJsonObject& Object, FStringView Key, double& Out);
