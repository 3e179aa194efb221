/*
 * Loads the practice mode's tuning numbers from JSON into one FKRVPracticeDefinitions and refuses
 * the whole set if a required part is absent or out of bounds. The loader parses the item, combat
 * and movement files, picks the spear and shield out of the item array, and hands their
 * sub-objects to table-driven readers that store each number through a member pointer. Lengths and
 * speeds arrive in metres and are scaled to centimetres after reading and before the limit check,
 * so that order must be kept. Defs is filled in place, so its contents count only when the loader
 * returns true.
 */
#include <cmath>

#include "Records/KRVContentFiles.h"
#include "Practice/KRVPractice.h"

namespace
{
// Each failed stage of the loader puts one of these sentences in Error; on success Error is left
// untouched.
constexpr const char* FilesMissing = "Faltan las definiciones de practica; el mundo de supervivencia no se ha abierto.";
constexpr const char* FilesInvalid = "Las definiciones de practica no son validas.";
constexpr const char* SpearOrShieldMissing = "No se encontro la lanza o el escudo de practica.";
constexpr const char* CombatFieldsMissing = "Faltan campos de combate de practica.";
constexpr const char* ShieldWearMissing = "Falta el contrato provisional de desgaste del escudo.";
constexpr const char* OutOfLimits = "Las magnitudes de practica estan fuera de sus limites.";
// Applies to the number as written in the JSON, before any unit conversion. A range of 50 m passes
// here and is turned down later by WithinLimits, once it has become 5000 cm.
constexpr double MaxBoundedNumber = 10000.0;

// One table row: a JSON key and the member that receives its number. The movement values need
// their own row type because a member pointer is tied to the class it points into.
struct FBoundedField
{
    const char* Key;
    double FKRVPracticeDefinitions::* Member;
};

struct FMovementField
{
    const char* Key;
    double FKRVPracticeMovementValues::* Member;
};

// Reads the fields in order and stops at the first that fails.
template <typename TRecord, typename TField, size_t N>
bool ReadAll(const FJsonObject& Object, TRecord& Record, const TField (&Fields)[N])
{
    // N is deduced from the table, so supporting another number takes just one more row. Fields
    // stored before a failure keep their new values.
    for (const TField& Field : Fields)
        if (!ReadBoundedNumber(Object, Field.Key, Record.*(Field.Member)))
            return false;
    return true;
}

// Returns null when the key is absent or is not an object. The pointer is borrowed from Parent, so
// the parsed document must stay alive while it is used.
const FJsonObject* ObjectField(const FJsonObject& Parent, FStringView Key)
{
    const TSharedPtr<FJsonObject>* Child = nullptr;
    return Parent.TryGetObjectField(Key, Child) && *Child ? Child->get() : nullptr;
}

// Each table must be paired with the object that holds its keys: durability sits on the item
// itself, while the attack and guard numbers sit in nested objects. The && chain stops at the
// first bad table, leaving later members as they were.
bool ReadCombatBlock(FKRVPracticeDefinitions& D, const FJsonObject& SpearCombat, const FJsonObject& Spear, const FJsonObject& Normal,
                     const FJsonObject& Heavy, const FJsonObject& Shield, const FJsonObject& ShieldGuard, const FJsonObject& Combat)
{
    using R = FKRVPracticeDefinitions;
    static const FBoundedField SpearCombatFields[] = {{"damage", &R::Damage},
                                                      {"cycleSeconds", &R::CycleSeconds},
                                                      {"rangeM", &R::RangeCm},
                                                      {"staminaCost", &R::StaminaCost},
                                                      {"unitDurability", &R::UnitDurability}};
    static const FBoundedField SpearFields[] = {{"durability", &R::SpearDurability}};
    static const FBoundedField NormalFields[] = {{"windupFraction", &R::WindupFraction}, {"recoveryFraction", &R::RecoveryFraction}};
    static const FBoundedField HeavyFields[] = {{"damageMultiplier", &R::HeavyDamageMultiplier},
                                                {"staminaMultiplier", &R::HeavyStaminaMultiplier},
                                                {"cycleMultiplier", &R::HeavyCycleMultiplier},
                                                {"windupFraction", &R::HeavyWindupFraction},
                                                {"recoveryFraction", &R::HeavyRecoveryFraction}};
    static const FBoundedField ShieldFields[] = {{"durability", &R::ShieldDurability}};
    static const FBoundedField GuardFields[] = {{"arcDegrees", &R::GuardArcDegrees},
                                                {"absorption", &R::GuardAbsorption},
                                                {"staminaPerRawDamage", &R::GuardStaminaPerRawDamage},
                                                {"holdStaminaPerSecond", &R::GuardHoldStaminaPerSecond}};
    // The turn-rate limits are read from the root of the combat file, not from the normal or heavy
    // attack block.
    static const FBoundedField AimFields[] = {{"meleeYawMaxDegreesPerSecond", &R::MeleeYawMaxDegreesPerSecond},
                                              {"meleePitchMaxDegreesPerSecond", &R::MeleePitchMaxDegreesPerSecond}};
    return ReadAll(SpearCombat, D, SpearCombatFields) && ReadAll(Spear, D, SpearFields) && ReadAll(Normal, D, NormalFields) &&
           ReadAll(Heavy, D, HeavyFields) && ReadAll(Shield, D, ShieldFields) && ReadAll(ShieldGuard, D, GuardFields) &&
           ReadAll(Combat, D, AimFields);
}

bool ReadMovementBlock(FKRVPracticeMovementValues& M, const FJsonObject& Movement)
{
    using V = FKRVPracticeMovementValues;
    static const FMovementField ValueFields[] = {{"walkMps", &V::WalkSpeed},
                                                 {"sprintMps", &V::SprintSpeed},
                                                 {"backwardMps", &V::BackwardSpeed},
                                                 {"crouchMps", &V::CrouchSpeed},
                                                 {"sprintStaminaPerSecond", &V::SprintStaminaPerSecond},
                                                 {"jumpStamina", &V::JumpStamina},
                                                 {"dodgeStamina", &V::DodgeStamina},
                                                 {"regenPerSecond", &V::RegenPerSecond},
                                                 {"regenDelaySeconds", &V::RegenDelaySeconds},
                                                 {"dodgeMeters", &V::DodgeDistance},
                                                 {"dodgeSeconds", &V::DodgeSeconds},
                                                 {"sprintAccelerationSeconds", &V::SprintAccelerationSeconds}};
    // This key is already in centimetres per second, so the loader leaves it out of the scaling by
    // 100.
    static const FMovementField FixtureFields[] = {{"jumpZVelocityCmPerSecond", &V::JumpZVelocity}};
    const FJsonObject* Values = ObjectField(Movement, "values");
    const FJsonObject* Fixture = ObjectField(Movement, "technicalFixture");
    return Values && Fixture && ReadAll(*Values, M, ValueFields) && ReadAll(*Fixture, M, FixtureFields);
}

// Expects converted units: 1000 means 10 m or 10 m/s, and 500 means a 5 m dodge. Lower bounds are
// not repeated because ReadBoundedNumber has already required values above zero.
bool WithinLimits(const FKRVPracticeDefinitions& D)
{
    const FKRVPracticeMovementValues& M = D.Movement;
    // Windup and recovery must add up to less than the full cycle, so that some time remains
    // between them. Fractions of 0.35 and 0.45 leave 0.2 of the cycle, while 0.5 and 0.5 are
    // refused.
    return M.SprintSpeed >= M.WalkSpeed && M.SprintSpeed <= 1000.0 && M.DodgeDistance <= 500.0 && M.JumpStamina <= 100.0 &&
           M.DodgeStamina <= 100.0 && D.WindupFraction + D.RecoveryFraction < 1.0 && D.HeavyWindupFraction + D.HeavyRecoveryFraction < 1.0 &&
           D.GuardAbsorption <= 1.0 && D.GuardArcDegrees <= 180.0 && D.RangeCm <= 1000.0 && D.StaminaCost <= 100.0 &&
           D.SpearDurability >= D.UnitDurability;
}

// Sets the message and returns false, so a caller can report and leave in one statement.
bool Fail(FString& Error, const char* Sentence)
{
    Error = Sentence;
    return false;
}
} // namespace

// Accepts values above 0 and up to 10000 inclusive: 0 and -1 fail, 10000 passes. Out may already
// have been overwritten when the result is false, so callers must go by the return value.
bool ReadBoundedNumber(const FJsonObject& Object, FStringView Key, double& Out)
{
    // The lenient reader also takes numeric strings and booleans; only a real number counts here.
    const bool bRead = Object.TryGetNumberField(Key, Out);
    const TSharedPtr<FJsonValue> Value = Object.TryGetField(Key);
    return bRead && Value && Value->Type == EJson::Number && std::isfinite(Out) && Out > 0.0 && Out <= MaxBoundedNumber;
}

bool LoadPracticeDefinitions(FKRVPracticeDefinitions& Defs, FString& Error)
{
    FString ItemsText, CombatText, MovementText;
    if (!FFileHelper::LoadFileToString(ItemsText, KRVContentFiles::DataPath("PrototypePracticeItems.json")) ||
        !FFileHelper::LoadFileToString(CombatText, KRVContentFiles::DataPath("PrototypePracticeCombat.json")) ||
        !FFileHelper::LoadFileToString(MovementText, KRVContentFiles::DataPath("PrototypePracticeMovement.json")))
        return Fail(Error, FilesMissing);

    TSharedPtr<FJsonValue> Items;
    TSharedPtr<FJsonObject> Combat, Movement;
    const TArray<TSharedPtr<FJsonValue>>* Elements = nullptr;
    // The order of the tests matters, as each pointer is checked before it is followed. The items
    // file must be an array of exactly two elements, and the other two files must have an object
    // at the root.
    if (!FJsonSerializer::Deserialize(ItemsText, Items) || !Items || !Items->TryGetArray(Elements) || Elements->size() != 2 ||
        !FJsonSerializer::Deserialize(CombatText, Combat) || !Combat || !FJsonSerializer::Deserialize(MovementText, Movement) || !Movement)
        return Fail(Error, FilesInvalid);

    // Both point into the parsed items document, which stays alive because Items holds it until
    // the function returns.
    const FJsonObject* Spear = nullptr;
    const FJsonObject* Shield = nullptr;
    for (const TSharedPtr<FJsonValue>& Element : *Elements)
    {
        const TSharedPtr<FJsonObject>* Object = nullptr;
        // Unusable elements are skipped rather than reported here. With only two elements,
        // skipping one leaves Spear or Shield null, and so does giving both the same id; the check
        // after the loop catches either case.
        if (!Element || !Element->TryGetObject(Object) || !*Object)
            continue;
        const TSharedPtr<FJsonValue> Id = (*Object)->TryGetField("id");
        if (!Id || Id->Type != EJson::String)
            continue;
        // A later element with the same id wins.
        if (EqualsIgnoreCase(Id->GetStringRef(), "I_SPEAR"))
            Spear = Object->get();
        else if (EqualsIgnoreCase(Id->GetStringRef(), "I_SHIELD_WOOD"))
            Shield = Object->get();
    }
    if (!Spear || !Shield)
        return Fail(Error, SpearOrShieldMissing);

    const FJsonObject* SpearCombat = ObjectField(*Spear, "combat");
    const FJsonObject* ShieldGuard = ObjectField(*Shield, "shield");
    const FJsonObject* Normal = ObjectField(*Combat, "normalMelee");
    const FJsonObject* Heavy = ObjectField(*Combat, "heavyMelee");
    if (!SpearCombat || !ShieldGuard || !Normal || !Heavy)
        return Fail(Error, CombatFieldsMissing);

    // An invalid combat block is only reported after the balance and movement files were read.
    const bool bCombatValid = ReadCombatBlock(Defs, *SpearCombat, *Spear, *Normal, *Heavy, *Shield, *ShieldGuard, *Combat);

    TSharedPtr<FJsonObject> Balance;
    // The wear of one blocked impact may equal the shield's durability but not exceed it: with
    // durability 100, a wear of 100 passes and 101 fails. ShieldDurability must therefore be read
    // before this point.
    if (!KRVContentFiles::ReadJsonObject(KRVContentFiles::DataPath("PrototypeSliceBalance.json"), Balance) ||
        !ReadBoundedNumber(*Balance, "shieldWearPerBlockedImpact", Defs.ShieldWearPerBlockedImpact) ||
        Defs.ShieldWearPerBlockedImpact > Defs.ShieldDurability)
        return Fail(Error, ShieldWearMissing);

    // The JSON key is rangeM, so 2.5 becomes 250 here. Scaling twice, or after WithinLimits, would
    // make the limits compare the wrong unit.
    Defs.RangeCm *= 100.0;
    const bool bMovementValid = ReadMovementBlock(Defs.Movement, *Movement);
    FKRVPracticeMovementValues& M = Defs.Movement;
    // Only speeds and the dodge distance are scaled; stamina amounts and durations have no length
    // in them.
    M.WalkSpeed *= 100.0;
    M.SprintSpeed *= 100.0;
    M.BackwardSpeed *= 100.0;
    M.CrouchSpeed *= 100.0;
    M.DodgeDistance *= 100.0;

    // WithinLimits runs only when both blocks were read in full, so it never judges leftover
    // values. A missing movement field ends in this same message.
    if (!bCombatValid || !bMovementValid || !WithinLimits(Defs))
        return Fail(Error, OutOfLimits);
    return true;
}
