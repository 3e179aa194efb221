/*
 * Reads the single creature definition from JSON and derives from it the limits that stepping,
 * care and validation share. GetCreatureDefinition loads it on first use and keeps it, and a
 * creature's genome then scales its health, stamina, cargo and work rate. StepBrain turns sensing
 * into a brain label and a goal, while StepStamina charges movement and restores stamina at rest.
 * ValidateCreatures checks stored records against the same limits, so a changed constant in one
 * place usually needs its partner changed too.
 */
#include <cmath>

#include "Records/KRVContentFiles.h"
#include "Creatures/KRVCreature.h"
#include "Records/KRVRecordChecks.h"
#include "Records/KRVNames.h"
#include "Authority/KRVSliceRules.h"

using namespace KRVRecordChecks;

namespace
{
// Fatal logging ends the process. Callers rely on this and use their pointers afterwards without
// another test.
[[noreturn]] void DefinitionMissing() { UE_LOG(LogTemp, Fatal, "Missing canonical MAD-1 creature definition"); }

// The returned reference points into the parsed JSON tree, so it is valid only while the root
// value is alive.
const FJsonObject& RequireObject(const FJsonObject& Parent, FStringView Key)
{
    const TSharedPtr<FJsonObject>* Child = nullptr;
    if (!Parent.TryGetObjectField(Key, Child) || !*Child)
        DefinitionMissing();
    return **Child;
}

// A missing field and a field of another type both give an empty string; numbers are not
// converted.
FString StringOrEmpty(const FJsonObject& Object, FStringView Key)
{
    const TSharedPtr<FJsonValue> Value = Object.TryGetField(Key);
    return Value && Value->Type == EJson::String ? Value->GetStringRef() : FString();
}

// The data is in metres and the game works in centimetres, hence the factor 100 on lengths and
// speeds. Definition fields must be filled here before GetCreatureDefinition hands the record out
// as const.
void LoadCreatureDefinition(FKRVCreatureDefinition& Def)
{
    using KRVContentFiles::NumberOr;
    TSharedPtr<FJsonValue> Root;
    const TArray<TSharedPtr<FJsonValue>>* Elements = nullptr;
    const TSharedPtr<FJsonObject>* Entry = nullptr;
    // Exactly one entry with the expected id is accepted. The tests run left to right, so each
    // pointer is checked before the next one uses it.
    if (!KRVContentFiles::ReadJsonValue(KRVContentFiles::DataPath("PrototypeCreatures.json"), Root) || !Root->TryGetArray(Elements) ||
        Elements->size() != 1 || !(*Elements)[0] || !(*Elements)[0]->TryGetObject(Entry) || !*Entry ||
        !EqualsIgnoreCase(StringOrEmpty(**Entry, "id"), "MAD-1"))
        DefinitionMissing();
    const FJsonObject& Creature = **Entry;
    // Every sub-object must be there and the box complete; the rest of the game expects a whole record.
    const FJsonObject& Stats = RequireObject(Creature, "stats");
    const FJsonObject& Movement = RequireObject(Creature, "movement");
    const FJsonObject& Ai = RequireObject(Creature, "ai");
    const FJsonObject& Dimensions = RequireObject(Creature, "dimensionsM");
    const FJsonObject& Collision = RequireObject(Creature, "collision");
    const TArray<TSharedPtr<FJsonValue>>* Box = nullptr;
    if (!Collision.TryGetArrayField("boxSizeM", Box) || Box->size() != 3)
        DefinitionMissing();
    double BoxM[3];
    for (size_t I = 0; I < 3; ++I)
        if (!(*Box)[I] || (*Box)[I]->Type != EJson::Number || !(*Box)[I]->TryGetNumber(BoxM[I]))
            DefinitionMissing();

    auto F = [](double V) { return static_cast<float>(V); };
    Def.Name = StringOrEmpty(Creature, "name");
    Def.Health = F(NumberOr(Stats, "hp"));
    Def.Stamina = F(NumberOr(Stats, "stamina"));
    Def.Dimensions = FVector(NumberOr(Dimensions, "length") * 100.0, NumberOr(Dimensions, "bodyWidth") * 100.0,
                             NumberOr(Dimensions, "height") * 100.0);
    // Half extents in centimetres: a 2 m side becomes 2 * 50 = 100.
    Def.BoxHalfExtent = FVector(BoxM[0] * 50.0, BoxM[1] * 50.0, BoxM[2] * 50.0);
    Def.WalkSpeed = F(NumberOr(Movement, "walkSpeedMps") * 100.0);
    Def.MaxSpeed = F(NumberOr(Movement, "maxSpeedMps") * 100.0);
    Def.Acceleration = F(NumberOr(Movement, "accelerationMps2") * 100.0);
    Def.TurnDegreesPerSecond = F(NumberOr(Movement, "turnDegreesPerSecond"));
    Def.MaxGroundSlopeDegrees = F(NumberOr(Movement, "maxGroundSlopeDegrees"));
    Def.StepHeight = F(NumberOr(Movement, "stepHeightM") * 100.0);
    Def.StaminaRegenPerSecond = F(NumberOr(Movement, "staminaRegenPerSecond"));
    Def.StaminaDelaySeconds = F(NumberOr(Movement, "staminaDelaySeconds"));
    Def.StaminaMovePerSecond = F(NumberOr(Movement, "staminaMovePerSecond"));
    Def.BrainTickSeconds = NumberOr(Ai, "brainTickSeconds");
    Def.SensoryUpdateSeconds = NumberOr(Ai, "sensoryUpdateSeconds");
    Def.SightRange = NumberOr(Ai, "sightM") * 100.0;
    Def.HearingRange = NumberOr(Ai, "hearingM") * 100.0;
    Def.LoseTargetSeconds = NumberOr(Ai, "loseTargetSeconds");
    Def.LeashRadius = NumberOr(Ai, "leashM") * 100.0;
    Def.BlockedRepathSeconds = NumberOr(Ai, "blockedRepathSeconds");
    Def.BlockedNotifySeconds = NumberOr(Ai, "blockedNotifySeconds");
    const TArray<TSharedPtr<FJsonValue>>* Drops = nullptr;
    // Drops are optional, unlike the sub-objects above, and an entry that isn't an object is
    // skipped.
    if (Creature.TryGetArrayField("drops", Drops))
    {
        for (const TSharedPtr<FJsonValue>& Drop : *Drops)
        {
            const TSharedPtr<FJsonObject>* Object = nullptr;
            if (!Drop || !Drop->TryGetObject(Object) || !*Object)
                continue;
            const double Count = NumberOr(**Object, "count");
            // Truncated toward zero and kept inside int32.
            const int32 Units = static_cast<int32>(std::clamp(Count, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
            Def.Drops.Add(FName(StringOrEmpty(**Object, "itemId")), Units);
        }
    }
    Def.Cargo = NumberOr(Stats, "cargo");
    Def.Primary = NumberOr(Stats, "primary");
    Def.FoodRest = NumberOr(Stats, "foodRest");
    Def.WaterRest = NumberOr(Stats, "waterRest");
    Def.ActiveMultiplier = NumberOr(Stats, "activeMultiplier");
    Def.Armor = NumberOr(Stats, "armor");
}

// A gene the genome doesn't have counts as 0, which means no bonus, so an empty or short genome is
// fine.
double Gene(const FKRVCreatureRecord& Creature, size_t Index)
{
    return Index < Creature.Slice.Genome.size() ? static_cast<double>(Creature.Slice.Genome[Index]) : 0.0;
}
} // namespace

// The local static is filled on the first call, and C++ lets only one thread do it while others
// wait.
const FKRVCreatureDefinition& GetCreatureDefinition()
{
    // Never reloaded for the life of the process, even if the file changes.
    static const FKRVCreatureDefinition Definition = []
    {
        FKRVCreatureDefinition Def;
        LoadCreatureDefinition(Def);
        return Def;
    }();
    return Definition;
}

namespace
{
// The id follows entirely from the world id and the ordinal, and CheckCreature derives it again to
// verify stored records. Changing the text used here would make every existing creature id
// invalid.
FGuid WildCreatureId(const FString& WorldDigits, int32 SpawnOrdinal) { return DeriveGuid(WorldDigits + ":MAD-1:wild-" + std::to_string(SpawnOrdinal)); }
} // namespace

FGuid MakeWildCreatureId(const FGuid& WorldId, int32 SpawnOrdinal) { return WildCreatureId(WorldId.ToString(), SpawnOrdinal); }

// Only the height is set here; X and Y keep the record's defaults. Home and goal are copied from
// the position, so the height has to be set first.
FKRVCreatureRecord MakeWildCreatureRecord(const FGuid& WorldId)
{
    const FKRVCreatureDefinition& Def = GetCreatureDefinition();
    FKRVCreatureRecord Creature;
    Creature.Id = MakeWildCreatureId(WorldId, 0);
    Creature.Health = Def.Health;
    Creature.Stamina = Def.Stamina;
    // CheckCreature builds its standard home with the same 9.0 offset and tolerates a distance of
    // 1 at most, so the two must change together.
    Creature.Position.Z = Def.BoxHalfExtent.Z - 9.0;
    Creature.Home = Creature.Position;
    Creature.Goal = Creature.Position;
    return Creature;
}

// Each gene point adds 2 percent of the base: a gene of 5 gives 1.10 times the defined health.
double GetCreatureMaxHealth(const FKRVCreatureRecord& Creature)
{
    return static_cast<double>(GetCreatureDefinition().Health) * (1.0 + 0.02 * Gene(Creature, 0));
}

double GetCreatureMaxStamina(const FKRVCreatureRecord& Creature)
{
    return static_cast<double>(GetCreatureDefinition().Stamina) * (1.0 + 0.02 * Gene(Creature, 2));
}

double GetCreatureCargoCapacity(const FKRVCreatureRecord& Creature) { return GetCreatureDefinition().Cargo * (1.0 + 0.03 * Gene(Creature, 3)); }

double GetCreaturePrimaryRate(const FKRVCreatureRecord& Creature) { return GetCreatureDefinition().Primary * (1.0 + 0.02 * Gene(Creature, 4)); }

// The banks still weigh something: 0.2 kg per food unit and 1 kg per water unit. A food bank of
// 500000 and a water bank of 2000000 add 0.1 + 2.0 = 2.1 kg to the cargo.
double GetCreatureCarriedMass(const FKRVCreatureRecord& Creature)
{
    return static_cast<double>(GetCarriedMassKg(Creature.Slice.Cargo)) + static_cast<double>(Creature.Slice.FoodBankMicro) * 0.0000002 +
           static_cast<double>(Creature.Slice.WaterBankMicro) * 0.000001;
}

// Twelve points lie on a circle of radius 650 around home, 30 degrees apart. Index 3 is at 90
// degrees, so the goal is about 650 along Y from home, and index 12 starts the circle again.
FVector GetWanderGoal(const FKRVCreatureRecord& Creature)
{
    // Single precision, as the angle and its sine and cosine always were.
    const float Theta = static_cast<float>(Creature.WanderIndex % 12) * 0.5235988f;
    return FVector(Creature.Home.X + static_cast<double>(650.f * std::cos(Theta)), Creature.Home.Y + static_cast<double>(650.f * std::sin(Theta)),
                   Creature.Home.Z);
}

namespace
{
// Horizontal unit vector of V, or zero when it is too short to have a direction.
FVector HorizontalUnit(const FVector& V)
{
    const double SizeSquared = V.X * V.X + V.Y * V.Y;
    // Written as a negated comparison so that NaN also ends up as the zero vector instead of
    // reaching the division.
    if (!(SizeSquared >= 1e-8))
        return FVector(0.0, 0.0, 0.0);
    const double Size = std::sqrt(SizeSquared);
    return FVector(V.X / Size, V.Y / Size, 0.0);
}

double DistSquared2D(const FVector& A, const FVector& B) { return FVector::DistSquared2D(A, B); }
} // namespace

// Updates the memory of the threat first, then handles exhaustion, then calm wandering, and last
// the reaction to a threat. Each stage may return early, so an exhausted creature neither wanders
// nor flees. It only chooses the label and the goal; the position isn't changed here.
void FKRVCreatureRecord::StepBrain(double DeltaSeconds, bool bSensed, const FVector& ThreatLocation, const FString& InThreatProfile)
{
    const FKRVCreatureDefinition& Def = GetCreatureDefinition();
    if (bSensed)
    {
        LastThreat = ThreatLocation;
        ThreatProfile = InThreatProfile;
        LostTarget = 0.0;
    }
    else if (!ThreatProfile.empty())
    {
        // A threat out of sight is remembered until LoseTargetSeconds have passed, and the
        // creature keeps reacting to the last known place. The cap keeps the timer inside the
        // range CheckCreature accepts.
        LostTarget = std::min(LostTarget + DeltaSeconds, Def.LoseTargetSeconds);
        if (LostTarget >= Def.LoseTargetSeconds)
        {
            ThreatProfile.clear();
            LostTarget = 0.0;
        }
    }
    const bool bThreat = !ThreatProfile.empty();
    if (Stamina <= 0.f)
    {
        Brain = FName("Exhausted");
        Goal = Position;
        return;
    }
    if (Brain == FName("Exhausted"))
    {
        // Recovery needs a fifth of the maximum stamina, not just more than zero, so the creature
        // doesn't flip between fleeing and collapsing. While a threat is sensed it stays exhausted
        // whatever its stamina.
        if (static_cast<double>(Stamina) < 0.2 * GetCreatureMaxStamina(*this) || bSensed)
        {
            Goal = Position;
            return;
        }
        Brain = FName(bThreat ? "Flee" : "WildIdle");
    }
    if (!bThreat)
    {
        if (Brain != FName("Blocked"))
            Brain = FName("WildIdle");
        RestRemaining = std::max(RestRemaining - DeltaSeconds, 0.0);
        // The squared limits stand for distances of 35 to the goal and 1000 to home. Until it is
        // within 35 the creature keeps walking, and an idle one that has strayed past 1000 is sent
        // home instead.
        if (DistSquared2D(Position, Goal) >= 1225.0)
        {
            if (Brain == FName("WildIdle") && DistSquared2D(Position, Home) > 1000000.0)
                Goal = Home;
            return;
        }
        if (RestRemaining > 0.0)
            return;
        // Widened so that no stored index can overflow the step.
        WanderIndex = static_cast<int32>((static_cast<int64>(WanderIndex) + 1) % 100000001);
        Goal = GetWanderGoal(*this);
        // The pause starts when the goal is chosen and also runs down during the walk, so a walk
        // longer than two seconds leads straight on to the next goal.
        RestRemaining = 2.0;
        return;
    }
    // One stage per call: an idle creature goes through "Investigate" and "WildThreat" and flees
    // on the third call. It stands still until then.
    if (Brain == FName("WildIdle") || Brain == FName("Blocked"))
        Brain = FName("Investigate");
    else if (Brain == FName("Investigate"))
        Brain = FName("WildThreat");
    else
        Brain = FName("Flee");
    if (Brain != FName("Flee"))
    {
        Goal = Position;
        return;
    }
    FVector Direction = HorizontalUnit(Position - LastThreat);
    // When the creature stands on the threat's position there is no direction away from it, so it
    // flees along positive X.
    if (std::fabs(Direction.X) <= 1e-4 && std::fabs(Direction.Y) <= 1e-4 && std::fabs(Direction.Z) <= 1e-4)
        Direction = FVector(1.0, 0.0, 0.0);
    Goal = FVector(Position.X + Direction.X * 900.0, Position.Y + Direction.Y * 900.0, Position.Z);
    // The goal is kept 100 inside the leash. With a radius of 3000, a flight goal 3500 from home
    // is pulled back along the same line to 2900.
    const double Leash = Def.LeashRadius - 100.0;
    if (DistSquared2D(Goal, Home) > Leash * Leash || Leash < 0.0)
    {
        const FVector Out = HorizontalUnit(Goal - Home);
        Goal = FVector(Home.X + Out.X * Leash, Home.Y + Out.Y * Leash, Home.Z);
    }
}

// Any movement restarts the full recovery delay, so stamina returns only after an unbroken pause.
void FKRVCreatureRecord::StepStamina(double DeltaSeconds, bool bMoving)
{
    const FKRVCreatureDefinition& Def = GetCreatureDefinition();
    const double Current = Stamina;
    if (bMoving)
    {
        Stamina = static_cast<float>(std::max(Current - static_cast<double>(Def.StaminaMovePerSecond) * DeltaSeconds, 0.0));
        RecoveryDelay = Def.StaminaDelaySeconds;
        return;
    }
    // Only the time beyond the remaining delay regenerates: a 1.0 s step with 0.4 s of delay left
    // restores 0.6 s worth. This keeps the result independent of how the pause is cut into steps.
    const double Regenerating = std::max(DeltaSeconds - RecoveryDelay, 0.0);
    Stamina = static_cast<float>(std::min(GetCreatureMaxStamina(*this), Current + Regenerating * static_cast<double>(Def.StaminaRegenPerSecond)));
    RecoveryDelay = std::max(RecoveryDelay - DeltaSeconds, 0.0);
}

namespace
{

// A label missing from this set makes the whole world fail validation, so a new brain state has to
// be added here as well.
bool IsStoredBrainLabel(FName Brain)
{
    static const TSet<FName> Labels = {FName("WildIdle"), FName("Investigate"), FName("WildThreat"), FName("Flee"),      FName("Exhausted"),
                                       FName("Blocked"),  FName("OwnedWait"),   FName("Following"),  FName("Working"),   FName("Returning"),
                                       FName("Adapting"), FName("Hibernating"), FName("Recovering"), KRVNames::Dead,      FName("Capture"),
                                       FName("Escape"),   FName("NoFood"),      FName("NoWater"),    FName("Resting")};
    return Labels.Contains(Brain);
}

// Returns the first problem found, or null for a sound record. SeenIds is shared across all
// creatures of one run, which is how a duplicate id is caught.
const char* CheckCreature(const FKRVWorldRecord& World, const FString& WorldDigits, const FKRVCreatureRecord& C, TSet<FGuid>& SeenIds)
{
    const FKRVCreatureDefinition& Def = GetCreatureDefinition();
    const int32 Ordinal = C.Slice.SpawnOrdinal;
    if (!C.Id.IsValid() || !SeenIds.Add(C.Id) || Ordinal < 0 || Ordinal > World.CreatureSpawnSerial || C.Definition != FName("MAD-1") ||
        C.Id != WildCreatureId(WorldDigits, Ordinal))
        return "Invalid creature identity";
    for (const FVector* V : {&C.Position, &C.Home, &C.Goal, &C.LastThreat, &C.Velocity})
        if (!IsBoundedVector(*V, 1000000.0))
            return "Invalid creature vector";
    const FVector StandardHome(1100.0, -2200.0, Def.BoxHalfExtent.Z - 9.0);
    const double Leash = Def.LeashRadius + 1.0;
    const double Speed = static_cast<double>(Def.MaxSpeed) + 0.1;
    // The leash applies to wild creatures only, since owned ones may follow their owner away from
    // home; the outer bound of 7400 holds for both. Small margins absorb rounding.
    if (FVector::DistSquared(C.Home, StandardHome) > 1.0 ||
        (C.Slice.Status == KRVNames::Wild && (Leash < 0.0 || DistSquared2D(C.Position, C.Home) > Leash * Leash)) ||
        std::fabs(C.Position.X) > 7400.0 || std::fabs(C.Position.Y) > 7400.0 || Speed < 0.0 || C.Velocity.SizeSquared() > Speed * Speed)
        return "Creature exceeds movement bounds";
    const bool bDead = C.Slice.Status == KRVNames::Dead;
    // Zero health is allowed only together with the dead status. The maxima include the genome
    // bonus, so a value above the base definition can be valid.
    if (!InRange(C.Yaw, -180.001, 180.001) || !IsFinite(C.Health) || C.Health < 0.f || (C.Health == 0.f && !bDead) ||
        static_cast<double>(C.Health) > GetCreatureMaxHealth(C) + 0.001 || !IsFinite(C.Stamina) || C.Stamina < 0.f ||
        static_cast<double>(C.Stamina) > GetCreatureMaxStamina(C) + 0.001)
        return "Invalid creature vital state";
    // The upper bound matches the wrap in StepBrain, which takes the index modulo 100000001.
    if (!IsStoredBrainLabel(C.Brain) || C.WanderIndex < 0 || C.WanderIndex > 100000000)
        return "Unsupported creature state";
    for (double Timer : {C.LostTarget, C.RestRemaining, C.RecoveryDelay, C.BrainRemaining, C.SenseRemaining, C.BlockedSeconds, C.AvoidanceRemaining})
        if (!InRange(Timer, 0.0, 86400.0))
            return "Invalid creature timer";
    if (C.AvoidanceRemaining > 1.5 || !InRange(C.AvoidanceYaw, -180.001, 180.001))
        return "Invalid local steering state";
    // A remembered threat must be a player of this world, so removing a player also means clearing
    // the creatures that remember them.
    if ((!C.ThreatProfile.empty() && !World.Players.Contains(C.ThreatProfile)) || C.LostTarget > Def.LoseTargetSeconds + 0.001 ||
        C.RestRemaining > 5.0 || C.RecoveryDelay > static_cast<double>(Def.StaminaDelaySeconds) + 0.001 ||
        C.BrainRemaining > Def.BrainTickSeconds + 0.001 || C.SenseRemaining > Def.SensoryUpdateSeconds + 0.001)
        return "Invalid creature sensory state";
    return nullptr;
}
} // namespace

// The stored hash must match the current definitions, because the limits checked next come from
// them. At least one creature and at most 4096 are accepted, and Error is written only on failure.
bool ValidateCreatures(const FKRVWorldRecord& World, FString& Error)
{
    const FString Digest = HashCreatureDefinitions();
    if (World.CreatureDefinitionsHash.empty() || !EqualsIgnoreCase(World.CreatureDefinitionsHash, Digest) || World.Creatures.empty() ||
        World.Creatures.size() > 4096)
    {
        Error = "Creature catalog or population mismatch";
        return false;
    }
    const FString WorldDigits = World.WorldId.ToString();
    TSet<FGuid> SeenIds;
    for (const FKRVCreatureRecord& Creature : World.Creatures)
        if (const char* Message = CheckCreature(World, WorldDigits, Creature, SeenIds))
        {
            Error = Message;
            return false;
        }
    return true;
}

// Decides both whether OrderCreature accepts an order and whether AdvanceCreatureCare sends a
// creature home. The owner must be known, alive, at least level 3, connected, and within 6000 with
// a clear line. The access hook comes last, so it is asked only when the cheaper tests have
// passed.
bool IsOwnerInCommandRange(const FKRVWorldRecord& World, const FKRVCreatureRecord& Creature,
                           const FKRVSliceActionContext& Context)
{
    const FKRVPlayerRecord* Owner = FindPlayerRecord(World, Creature.Slice.Owner);
    return Owner && Owner->Slice.LifeState == KRVNames::Alive && Owner->Health > 0.f && Owner->Slice.Level >= 3 &&
           Context.ConnectedProfiles.Contains(Creature.Slice.Owner) &&
           FVector::Dist(Owner->Position, Creature.Position) <= 6000.0 &&
           AskHook(Context.PhysicalAccess, Owner->Position, Creature.Position);
}

// The first match in array order wins, and null means none is left. The pointer leads into the
// caller's array and is invalid once that array reallocates.
const FKRVCreatureRecord* FindWildCreature(const TArray<FKRVCreatureRecord>& Creatures)
{
    static const FName WildReturning("WildReturning"), Capturing("Capturing");
    for (const FKRVCreatureRecord& Creature : Creatures)
        if (Creature.Slice.Status == KRVNames::Wild || Creature.Slice.Status == WildReturning ||
            Creature.Slice.Status == Capturing)
            return &Creature;
    return nullptr;
}
