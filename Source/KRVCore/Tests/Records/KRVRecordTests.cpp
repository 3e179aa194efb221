/*
 * Tests the world record tree: member tables, defaults, JSON text, comparison and the strict check
 * applied before a stored document is converted. The generic converter's text is the reference,
 * and the streamed writer must match it byte for byte, whether it works in one pass or in pieces.
 * Most tests start from a world filled by FKRVRecordFiller, turn it into text and read it back
 * through ReadBack, which checks the shape before converting. The remaining ones edit a small
 * document or record in one place and check that exactly this change is noticed.
 */
#include <gtest/gtest.h>

#include <cfloat>

#include "CompareScriptStruct.h"
#include "JsonObjectConverter.h"
#include "Practice/KRVPractice.h"
#include "Records/KRVPrototype.h"
#include "Records/KRVRecordFill.h"

namespace
{
// Each refused shape gives this same text, whatever the cause, and the tests compare it exactly.
const char* const ShapeMessage = "Save shape/type mismatch: missing, unknown, fractional integer or out-of-range field";

// Copies the reflection names into a plain array, so a mismatch can be compared and printed as a
// whole list.
template <typename T>
TArray<FString> DescribedNames()
{
    const auto& Names = KRVReflection::MemberNames<T>();
    return TArray<FString>(Names.begin(), Names.end());
}

// The reference text for the streamed writer. A failed conversion is reported here and the caller
// still gets whatever text there is.
FString ConverterText(const FKRVWorldRecord& World)
{
    FString Text;
    EXPECT_TRUE(FJsonObjectConverter::UStructToJsonObjectString(World, Text));
    return Text;
}

// Starts a new filler on each call, so two calls give equal worlds. The three entries per
// container are what lets the tests index Builds[1].Contents[2] or Jobs[0] without checking sizes.
FKRVWorldRecord MakePopulatedWorld()
{
    FKRVWorldRecord World;
    FKRVRecordFiller Filler;
    Filler.Count = 3;
    Filler.Fill(World);
    return World;
}

// Every member of every record in the tree differs from a default record's member.
template <typename T>
void ExpectAllMembersSet(const T& V, const FString& Path)
{
    if constexpr (KRVReflection::IsDescribed<T>)
    {
        static const T Default{};
        const auto& Names = KRVReflection::MemberNames<T>();
        KRVReflection::ForEachMemberPair(V, Default, [&](size_t I, const auto& Member, const auto& DefaultMember) {
            EXPECT_FALSE(Member == DefaultMember) << Path << "." << Names[I];
            // The comparison above passes as soon as one nested member differs. Descending checks
            // the nested members one by one.
            ExpectAllMembersSet(Member, Path + "." + Names[I]);
            return true;
        });
    }
    else if constexpr (KRVReflection::IsArray<T>)
    {
        // Elements that are scalars match none of the branches and end the walk here; only
        // described elements are examined further.
        for (const auto& E : V)
            ExpectAllMembersSet(E, Path + "[]");
    }
    else if constexpr (KRVReflection::IsMap<T>)
    {
        for (const auto& Pair : V)
            ExpectAllMembersSet(Pair.Value, Path + "[" + KRVReflection::MapKeyText(Pair.Key) + "]");
    }
}

// Parse, strict shape and strict conversion, as a stored world is read.
bool ReadBack(const FString& Text, FKRVWorldRecord& Out, FString& Error)
{
    TSharedPtr<FJsonObject> Object;
    if (!FJsonSerializer::Deserialize(Text, Object))
    {
        Error = "parse";
        return false;
    }
    // The shape check comes first and supplies its own error text. The two other steps set a short
    // word, so a failure shows which step refused the document.
    if (!ValidateSaveShape(Object, Error))
        return false;
    if (!FJsonObjectConverter::JsonObjectToUStruct(Object, &Out, true))
    {
        Error = "conversion";
        return false;
    }
    return true;
}
} // namespace

TEST(KRVRecords, DescribedMembersFollowTheTablesInOrder)
{
    // The order here is the order of the fields in the JSON text, and each field name is the
    // member name with a lower-case first letter: SchemaVersion becomes schemaVersion. Renaming or
    // moving a member therefore changes the stored document.
    EXPECT_EQ(DescribedNames<FKRVWorldRecord>(),
              (TArray<FString>{"SchemaVersion", "PrototypeFormat", "WorldSlot", "WorldId", "DefinitionsHash", "RuntimeRulesHash",
                               "GeneratorVersion", "LastCommittedLsn", "LastOperationId", "SimulationSeconds", "Nodes", "Players",
                               "BuildDefinitionsHash", "Builds", "BuildLocks", "CreatureDefinitionsHash", "Creatures", "Captures",
                               "Corpses", "NodeRenewAt", "NodeHarvestCursor", "ConsumedUnits", "ExpiredUnits", "CareDebitsMicro",
                               "CareWasteMicro", "CreatureSpawnSerial", "NextWildSpawnAt"}));
    EXPECT_EQ(DescribedNames<FKRVPlayerRecord>(),
              (TArray<FString>{"Position", "Rotation", "Health", "Inventory", "EquippedInstance", "CraftingItem", "CraftOperation",
                               "CraftingRemaining", "GatherCooldown", "CraftCooldown", "EquipCooldown", "ConstructionSequence",
                               "StorageSequence", "TransferCooldown", "Slice"}));
    EXPECT_EQ(DescribedNames<FKRVPlayerSlice>(),
              (TArray<FString>{"Life", "Fighter", "Weapon", "Shield", "CombatEpisode", "LifeState", "CombatUntil", "DownUntil",
                               "RespawnAt", "ReviveBlockedUntil", "DownSpent", "Revision", "IntentSequence", "Level", "NaturalXp",
                               "Knowledge", "Research", "ResearchRemaining", "ResearchCursor", "ObservationSeconds",
                               "ObservationCursor", "ResearchOperation", "CraftStation", "DisconnectedAt", "DodgeUntil", "Crouched",
                               "DodgeFrom", "DodgeDirection", "Velocity", "Falling", "RefugeEntryBlockedUntil", "RestGraceUntil",
                               "Corpse"}));
    EXPECT_EQ(DescribedNames<FKRVCombatFighter>(),
              (TArray<FString>{"Health", "Stamina", "Durability", "ShieldDurability", "AttackStart", "WindupEnd", "ActiveEnd",
                               "ReadyAt", "LastExertion", "ControlEnd", "ImmuneUntil", "Heavy", "Cancelled", "HitSpent",
                               "GuardRequested", "Guarding", "GuardBroken", "ActionSequence", "WeaponAim"}));
    // SaveShapeEdgeCases initialises a stack by position, with its values in this same order.
    EXPECT_EQ(DescribedNames<FKRVStack>(),
              (TArray<FString>{"InstanceId", "ItemId", "Count", "Durability", "ExpiresAt", "WaterLiters"}));
    EXPECT_EQ(DescribedNames<FKRVBuildRecord>(),
              (TArray<FString>{"Id", "Owner", "Definition", "CellX", "CellY", "Rotation", "OffsetX", "OffsetY", "Support", "Stage",
                               "Paid", "Remaining", "Stalled", "Health", "DoorAlpha", "DoorTargetOpen", "Revision", "Contents",
                               "FuelSeconds", "WaterLiters", "Jobs"}));
    EXPECT_EQ(DescribedNames<FKRVStationTask>(),
              (TArray<FString>{"Id", "Owner", "Item", "Research", "Remaining", "Cursor", "PaidInputs", "ReservedOutputKg"}));
    EXPECT_EQ(DescribedNames<FKRVCreatureRecord>(),
              (TArray<FString>{"Id", "Definition", "Position", "Home", "Goal", "Velocity", "LastThreat", "Yaw", "Health", "Stamina",
                               "Brain", "ThreatProfile", "LostTarget", "RestRemaining", "RecoveryDelay", "BrainRemaining",
                               "SenseRemaining", "BlockedSeconds", "WanderIndex", "BlockedNotified", "AvoidanceRemaining",
                               "AvoidanceYaw", "Slice"}));
    EXPECT_EQ(DescribedNames<FKRVCreatureSlice>(),
              (TArray<FString>{"Status", "Owner", "ReservedFor", "Seed", "Genome", "Habitat", "Harness", "Encounter", "Order",
                               "WorkNode", "Cargo", "AdaptUntil", "ReplacementUntil", "FieldReserved", "FoodBankMicro",
                               "WaterBankMicro", "FoodRemainder", "WaterRemainder", "CareCursorMicros", "FoodBankExpiresAt",
                               "CombatUntil", "RestDebtMicro", "MissingFoodSeconds", "ReactivationRemaining", "WorkAccumulatorKg",
                               "PaidWorkUntil", "PaidWorkFrom", "ActiveSeconds", "RestUntil", "Revision", "SpawnOrdinal"}));
    EXPECT_EQ(DescribedNames<FKRVCaptureRecord>(),
              (TArray<FString>{"Id", "Creature", "Seed", "Concession", "Phase", "ProgressSeconds", "Interactions", "Marks", "Stress",
                               "EscapeUntil", "StartedAt", "Deadline", "AbsentSince", "LastInteractionAt", "DeployUntil",
                               "LastHostileWorkAt", "AdvanceCursor", "PendingMark", "EscapeSecured", "CorralClosed",
                               "CorralGateOpen", "PropsRemoved", "CorralCenter", "BaitPaid", "BaitReserved", "Revision", "KitPaid",
                               "Complete", "Expired", "Anchor", "AnimalGoal"}));
    EXPECT_EQ(DescribedNames<FKRVCorpseRecord>(),
              (TArray<FString>{"Id", "Life", "Owner", "Position", "ExpiresAt", "Revision", "Contents", "Expired", "Creature"}));
    EXPECT_EQ(DescribedNames<FKRVSliceView>(),
              (TArray<FString>{"Target", "Kind", "Status", "Title", "Hint", "Revision", "Owner", "CorralClosed", "GateOpen", "Health",
                               "Stamina", "MaxHealth", "MaxStamina", "Food", "Water", "Mass", "Capacity", "Seconds", "Total",
                               "Stress", "Phase", "Marks", "PendingMark", "Contents", "Genome"}));
    // For these two only the number of members is fixed, not their names.
    EXPECT_EQ(KRVReflection::MemberCount<FKRVPracticeDefinitions>, 22u);
    EXPECT_EQ(KRVReflection::MemberCount<FKRVPracticeMovementValues>, 13u);
    // The types the tables give, where a wrong width would change the document.
    static_assert(std::is_same_v<decltype(FKRVPlayerRecord::Health), float>);
    // The fighter's health is a double while the player's is a float. A float is widened before it
    // is written, so the two can give different digits for the same decimal value.
    static_assert(std::is_same_v<decltype(FKRVCombatFighter::Health), double>);
    static_assert(std::is_same_v<decltype(FKRVWorldRecord::LastCommittedLsn), int64>);
    static_assert(std::is_same_v<decltype(FKRVStack::Durability), float>);
}

TEST(KRVRecords, DefaultsAsTheirJson)
{
    // The whole text is compared, which fixes the field order, the absence of spaces, 32 zeros for
    // an empty id and 0 without a decimal point for doubles.
    EXPECT_EQ(WorldRecordToJson(FKRVWorldRecord{}),
              "{\"schemaVersion\":8,\"prototypeFormat\":5,\"worldSlot\":\"\",\"worldId\":\"00000000000000000000000000000000\","
              "\"definitionsHash\":\"\",\"runtimeRulesHash\":\"\",\"generatorVersion\":\"prototype-arena-1\",\"lastCommittedLsn\":0,"
              "\"lastOperationId\":\"00000000000000000000000000000000\",\"simulationSeconds\":0,\"nodes\":{},\"players\":{},"
              "\"buildDefinitionsHash\":\"\",\"builds\":[],\"buildLocks\":{},\"creatureDefinitionsHash\":\"\",\"creatures\":[],"
              "\"captures\":[],\"corpses\":[],\"nodeRenewAt\":{},\"nodeHarvestCursor\":{},\"consumedUnits\":{},\"expiredUnits\":{},"
              "\"careDebitsMicro\":{},\"careWasteMicro\":{},\"creatureSpawnSerial\":0,\"nextWildSpawnAt\":0}");

    auto JsonOf = [](const auto& Record) {
        FString Text;
        EXPECT_TRUE(FJsonObjectConverter::UStructToJsonObjectString(Record, Text));
        return Text;
    };
    // Text is the JSON of a default record and Parts are pieces that must occur in it.
    struct FCase
    {
        FString Text;
        TArray<const char*> Parts;
    };
    // The comma after a number closes it, so "level":1, cannot match a level of 10. Parts that
    // span several fields also fix their order.
    const FCase Cases[] = {
        {JsonOf(FKRVPlayerRecord{}),
         {"\"position\":{\"x\":0,\"y\":0,\"z\":100}", "\"health\":200,", "\"lifeState\":\"Alive\"", "\"knowledge\":[\"R_BASIC\"]",
          "\"level\":1,", "\"craftingItem\":\"None\"", "\"research\":\"None\"", "\"disconnectedAt\":-1,",
          "\"downSpent\":false,\"revision\":0,", "\"fighter\":{\"health\":200,\"stamina\":100,", "\"attackStart\":-100,",
          "\"immuneUntil\":-100,\"heavy\":false,\"cancelled\":true,\"hitSpent\":true,\"guardRequested\":false"}},
        {JsonOf(FKRVCreatureRecord{}),
         {"\"definition\":\"MAD-1\"", "\"position\":{\"x\":1100,\"y\":-2200,\"z\":21.875},\"home\":{\"x\":1100,\"y\":-2200,\"z\":21.875},"
                                      "\"goal\":{\"x\":1100,\"y\":-2200,\"z\":21.875}",
          "\"health\":350,\"stamina\":150,\"brain\":\"WildIdle\"", "\"restRemaining\":2,", "\"status\":\"Wild\"",
          "\"seed\":\"00000000000000000000000000000000\"", "\"genome\":[0,0,0,0,0]", "\"order\":\"Wait\"", "\"revision\":1,"}},
        {JsonOf(FKRVCaptureRecord{}),
         {"\"absentSince\":-1,\"lastInteractionAt\":-100,", "\"lastHostileWorkAt\":-100,", "\"pendingMark\":-1,",
          "\"corralGateOpen\":true,", "\"revision\":1,"}},
        {JsonOf(FKRVBuildRecord{}), {"\"stage\":\"Funding\"", "\"remaining\":60,", "\"health\":0,", "\"revision\":1,"}},
        {JsonOf(FKRVCorpseRecord{}), {"\"revision\":1,"}},
        {JsonOf(FKRVSliceView{}), {"\"gateOpen\":true,", "\"pendingMark\":-1,", "\"revision\":0,"}},
    };
    for (const FCase& C : Cases)
        for (const char* Part : C.Parts)
            EXPECT_NE(C.Text.find(Part), FString::npos) << Part << " in " << C.Text;

    // Default-constructed, with no definitions loaded, so these are the values in the code itself.
    const FKRVPracticeDefinitions Practice;
    EXPECT_EQ(Practice.ShieldDurability, 180.0);
    EXPECT_EQ(Practice.ShieldWearPerBlockedImpact, 1.0);
    EXPECT_EQ(Practice.Damage, 0.0);
    EXPECT_EQ(Practice.MeleePitchMaxDegreesPerSecond, 0.0);
    const FKRVPracticeMovementValues& M = Practice.Movement;
    const double Movement[] = {M.WalkSpeed,      M.SprintSpeed,       M.BackwardSpeed, M.CrouchSpeed, M.SprintStaminaPerSecond,
                               M.JumpStamina,    M.DodgeStamina,      M.RegenPerSecond, M.RegenDelaySeconds, M.DodgeDistance,
                               M.DodgeSeconds,   M.SprintAccelerationSeconds, M.JumpZVelocity};
    // Paired by position with the array above; 13 is also the member count checked in the first
    // test.
    const double Expected[] = {320, 650, 300, 170, 10, 12, 25, 12, 2, 250, 0.6, 0.8, 420};
    for (size_t I = 0; I < 13; ++I)
        EXPECT_EQ(Movement[I], Expected[I]) << I;
}

TEST(KRVRecords, PopulatedWorldStreamsAsTheConverterAndRoundTrips)
{
    const FKRVWorldRecord World = MakePopulatedWorld();
    // Fails early if the filler left the maps empty, since a round trip of empty containers would
    // prove little.
    ASSERT_EQ(World.Players.Num(), 3);
    ExpectAllMembersSet(World, "World");
    const FString Streamed = WorldRecordToJson(World);
    ASSERT_FALSE(Streamed.empty());
    EXPECT_EQ(Streamed, ConverterText(World));
    // Maps keep insertion order in the text, not sorted order.
    EXPECT_LT(Streamed.find("\"zeta_"), Streamed.find("\"Alpha_"));

    FKRVWorldRecord Back;
    FString Error;
    ASSERT_TRUE(ReadBack(Streamed, Back, Error)) << Error;
    FString Path;
    // Run beside == because it names the path of the first difference, where == only says that
    // there is one.
    EXPECT_TRUE(CompareScriptStruct(World, Back, Path)) << Path;
    EXPECT_TRUE(Back == World);
    // Writing the record again gives the same text, so map order and number digits survive the
    // reading.
    EXPECT_EQ(WorldRecordToJson(Back), Streamed);

    // Every single scalar member: the change is seen by == and survives the round trip.
    int64 Changed = 0;
    // There is no upper bound because the number of scalars is not known beforehand. Number 0 is
    // SchemaVersion, and the loop ends when the index lies past the last scalar and Mutate returns
    // false.
    for (;; ++Changed)
    {
        // A fresh copy each time, so a mutated world differs from World in exactly one scalar.
        FKRVWorldRecord Mutated = World;
        FKRVRecordMutator Mutator{Changed};
        if (!Mutator.Mutate(Mutated))
            break;
        // An ASSERT, because a member missing from the comparison would otherwise fail once for
        // every scalar below it.
        ASSERT_FALSE(Mutated == World) << "scalar " << Changed;
        FKRVWorldRecord MutatedBack;
        ASSERT_TRUE(ReadBack(WorldRecordToJson(Mutated), MutatedBack, Error)) << Changed << " " << Error;
        ASSERT_TRUE(CompareScriptStruct(Mutated, MutatedBack, Path)) << Changed << " " << Path;
    }
    // Without this a Mutate that finds nothing would end the loop at once and the test would pass
    // empty.
    EXPECT_GT(Changed, 0);
}

TEST(KRVRecords, CompareScriptStructNamesTheFirstDifference)
{
    const FKRVWorldRecord World = MakePopulatedWorld();
    // Copied, because the cases use the key after changing other copies of the world.
    const FString Player = World.Players.begin()->Key;
    struct FCase
    {
        std::function<void(FKRVWorldRecord&)> Change;
        FString Path;
    };
    // Map entries are named by key and array entries by index. Containers of different length are
    // reported as the container itself, as with Genome and the added node. The removed player is
    // different: the key exists in the first record and has no partner in the second, so the path
    // names that key.
    const FCase Cases[] = {
        {[](FKRVWorldRecord& W) { W.SchemaVersion = 1; }, "SchemaVersion"},
        {[&](FKRVWorldRecord& W) { W.Players.Find(Player)->Slice.Fighter.WeaponAim.Yaw += 1; },
         "Players[" + Player + "].Slice.Fighter.WeaponAim.Yaw"},
        {[](FKRVWorldRecord& W) { W.Builds[1].Contents[2].Count += 1; }, "Builds[1].Contents[2].Count"},
        {[](FKRVWorldRecord& W) { W.Creatures[0].Slice.Genome.pop_back(); }, "Creatures[0].Slice.Genome"},
        {[](FKRVWorldRecord& W) { W.Nodes.Add(FName("N_new"), 1); }, "Nodes"},
        {[&](FKRVWorldRecord& W) { W.Players.Remove(Player); }, "Players[" + Player + "]"},
    };
    for (const FCase& C : Cases)
    {
        FKRVWorldRecord Changed = World;
        C.Change(Changed);
        FString Path;
        // The argument order matters for the removed player: World comes first, so its keys are
        // the ones looked up in Changed.
        EXPECT_FALSE(CompareScriptStruct(World, Changed, Path));
        EXPECT_EQ(Path, C.Path);
    }
}

TEST(KRVRecords, SaveShapeEdgeCases)
{
    // The smallest world in which each path edited below exists: one player with one stack, and
    // one node.
    FKRVWorldRecord World;
    FKRVPlayerRecord Player;
    Player.Inventory.push_back(FKRVStack{FGuid(1, 2, 3, 4), FName("I_WOOD"), 1, 0.f, 0.0, 0.0});
    World.Players.Add("P1", Player);
    World.Nodes.Add(FName("N0_I_WOOD"), 30);
    const FString Base = WorldRecordToJson(World);

    auto Root = [](FJsonObject& O) -> FJsonObject& { return O; };
    // Returns a shared pointer into the document, so an edit made through it changes the document
    // itself.
    auto PlayerOf = [](FJsonObject& O) { return O.GetObjectField("players")->GetObjectField("P1"); };
    auto StackOf = [&](FJsonObject& O) { return PlayerOf(O)->GetArrayField("inventory")[0]->AsObject(); };
    // Takes the value as JSON text, so a case controls the kind exactly: 8, "8" and true arrive as
    // a number, a string and a boolean.
    auto Set = [](FJsonObject& O, const char* Field, const char* Json) {
        TSharedPtr<FJsonValue> V;
        ASSERT_TRUE(FJsonSerializer::Deserialize(Json, V)) << Json;
        O.SetField(Field, V);
    };
    struct FCase
    {
        const char* What;
        std::function<void(FJsonObject&)> Edit;
        bool bPasses;
    };
    // Integers are tested on both sides of their limits. The int64 limit of 9007199254740000 lies
    // below 2^53 = 9007199254740992, up to which a double holds each whole number exactly. Numeric
    // strings and booleans pass where a number is expected, but a number does not pass as a
    // boolean, a guid or a string. Finite values too large for a float, such as 1e39, are refused
    // for float members only.
    const FCase Cases[] = {
        {"complete", [](FJsonObject&) {}, true},
        {"nested player member missing", [&](FJsonObject& O) { PlayerOf(O)->RemoveField("gatherCooldown"); }, false},
        {"extra top member", [&](FJsonObject& O) { Set(Root(O), "futureUnknownField", "1"); }, false},
        {"extra fighter member", [&](FJsonObject& O) { Set(*PlayerOf(O)->GetObjectField("slice")->GetObjectField("fighter"), "x", "1"); }, false},
        {"extra stack member", [&](FJsonObject& O) { Set(*StackOf(O), "extra", "0"); }, false},
        {"fractional int32", [&](FJsonObject& O) { Set(O, "schemaVersion", "8.5"); }, false},
        {"int32 max", [&](FJsonObject& O) { Set(O, "schemaVersion", "2147483647"); }, true},
        {"int32 max + 1", [&](FJsonObject& O) { Set(O, "schemaVersion", "2147483648"); }, false},
        {"int32 min", [&](FJsonObject& O) { Set(O, "schemaVersion", "-2147483648"); }, true},
        {"int32 min - 1", [&](FJsonObject& O) { Set(O, "schemaVersion", "-2147483649"); }, false},
        {"int64 bound", [&](FJsonObject& O) { Set(O, "lastCommittedLsn", "9007199254740000"); }, true},
        {"int64 bound + 1", [&](FJsonObject& O) { Set(O, "lastCommittedLsn", "9007199254740001"); }, false},
        {"int64 -bound - 1", [&](FJsonObject& O) { Set(O, "lastCommittedLsn", "-9007199254740001"); }, false},
        {"whole written with a point", [&](FJsonObject& O) { Set(O, "lastCommittedLsn", "12.0"); }, true},
        {"numeric string", [&](FJsonObject& O) { Set(O, "schemaVersion", "\"8\""); }, true},
        {"non-numeric string", [&](FJsonObject& O) { Set(O, "schemaVersion", "\"8x\""); }, false},
        {"boolean as a number", [&](FJsonObject& O) { Set(O, "creatureSpawnSerial", "true"); }, true},
        {"number as a boolean", [&](FJsonObject& O) { Set(*PlayerOf(O)->GetObjectField("slice"), "downSpent", "1"); }, false},
        {"float 1e39", [&](FJsonObject& O) { Set(*PlayerOf(O), "health", "1e39"); }, false},
        {"float max widened", [&](FJsonObject& O) { Set(*PlayerOf(O), "health", "3.4028234663852886e+38"); }, true},
        {"double 1e300", [&](FJsonObject& O) { Set(O, "simulationSeconds", "1e300"); }, true},
        {"guid as number", [&](FJsonObject& O) { Set(O, "worldId", "12"); }, false},
        {"guid lower-case digits", [&](FJsonObject& O) { Set(O, "worldId", "\"0123456789abcdef0123456789abcdef\""); }, true},
        {"guid short", [&](FJsonObject& O) { Set(O, "worldId", "\"0123\""); }, false},
        {"string as number", [&](FJsonObject& O) { Set(O, "worldSlot", "5"); }, false},
        {"name as null", [&](FJsonObject& O) { Set(*StackOf(O), "itemId", "null"); }, false},
        {"vector missing axis", [&](FJsonObject& O) { PlayerOf(O)->GetObjectField("position")->RemoveField("z"); }, false},
        {"array where object", [&](FJsonObject& O) { Set(O, "nodes", "[]"); }, false},
        {"fractional map value", [&](FJsonObject& O) { Set(*O.GetObjectField("nodes"), "N0_I_WOOD", "1.5"); }, false},
        {"map keys of any text", [&](FJsonObject& O) { Set(*O.GetObjectField("nodes"), "any key \xE2\x9C\x93 ?", "3"); }, true},
        {"fractional stack count", [&](FJsonObject& O) { Set(*StackOf(O), "count", "1.5"); }, false},
        {"genome element fractional",
         [&](FJsonObject& O) { Set(O, "creatures", "[]"); Set(*PlayerOf(O)->GetObjectField("slice"), "knowledge", "[\"R_BASIC\",1]"); },
         false},
        {"upper-case member names",
         [&](FJsonObject& O) {
             // Fetched before the field is removed, then stored under the other spelling. It
             // passes because member names are matched without regard to case.
             const TSharedPtr<FJsonValue> V = O.TryGetField("schemaVersion");
             O.RemoveField("schemaVersion");
             O.SetField("SCHEMAVERSION", V);
         },
         true},
    };
    for (const FCase& C : Cases)
    {
        TSharedPtr<FJsonObject> Doc;
        // Parsed anew for each case, since Edit changes the document in place.
        ASSERT_TRUE(FJsonSerializer::Deserialize(Base, Doc));
        C.Edit(*Doc);
        FString Before;
        // Taken after the edit, so the comparison further down shows only what the validation
        // itself did.
        ASSERT_TRUE(FJsonSerializer::Serialize(Doc, Before));
        FString Error;
        EXPECT_EQ(ValidateSaveShape(Doc, Error), C.bPasses) << C.What;
        // On success the error stays empty; on refusal it is the one shared message.
        EXPECT_EQ(Error, C.bPasses ? "" : ShapeMessage) << C.What;
        FString After;
        ASSERT_TRUE(FJsonSerializer::Serialize(Doc, After));
        EXPECT_EQ(After, Before) << C.What << ": the document must stay unchanged";
        if (C.bPasses)
        {
            FKRVWorldRecord Converted;
            // What passes the shape check must also pass the strict conversion, otherwise a
            // document could be accepted and then fail to load.
            EXPECT_TRUE(FJsonObjectConverter::JsonObjectToUStruct(Doc, &Converted, true)) << C.What;
        }
    }

    // Arrays and maps hold at most 10,000 entries.
    for (const int32 Count : {10000, 10001})
    {
        FKRVWorldRecord Big = World;
        // The added entries are default stacks; only their number matters here.
        FindPlayerRecordChecked(Big, "P1").Inventory.resize(static_cast<size_t>(Count));
        TSharedPtr<FJsonObject> Doc;
        ASSERT_TRUE(FJsonSerializer::Deserialize(WorldRecordToJson(Big), Doc));
        FString Error;
        EXPECT_EQ(ValidateSaveShape(Doc, Error), Count == 10000) << Count;
    }

    // Duplicate keys: the later value wins in the first one's place and counts once.
    const FString Body = Base.substr(1, Base.size() - 2);
    // Body is the base text without its outer braces, so a field can be put before or after the
    // others. In the first row 8.5 is replaced by the later valid 8 and passes; in the second the
    // 8.5 comes last and is refused. The last two do the same with the kind of a container.
    const std::pair<FString, bool> Duplicates[] = {
        {"{\"SchemaVersion\":8.5," + Body + "}", true},
        {"{" + Body + ",\"SCHEMAVERSION\":8.5}", false},
        {"{" + Body + ",\"Captures\":[]}", true},
        {"{" + Body + ",\"captures\":{}}", false},
    };
    for (const auto& [Text, bPasses] : Duplicates)
    {
        TSharedPtr<FJsonObject> Doc;
        ASSERT_TRUE(FJsonSerializer::Deserialize(Text, Doc));
        FString Error;
        EXPECT_EQ(ValidateSaveShape(Doc, Error), bPasses) << Text;
    }
    // A missing or non-object document.
    FString Error;
    // A null document is refused with the usual message instead of being dereferenced.
    EXPECT_FALSE(ValidateSaveShape(nullptr, Error));
    EXPECT_EQ(Error, ShapeMessage);
}

// A record with enough stacks has its players' text made in parts side by side: joined, they are
// the converter's text byte for byte (uneven parts, escaped and non-ASCII keys), and a number with
// no text in any part refuses the whole record.
TEST(KRVRecords, LargeRecordsStreamAsTheConverterInParts)
{
    FKRVWorldRecord World = MakePopulatedWorld();
    // A copy, not a reference, because the loop adds to the map the player comes from.
    const FKRVPlayerRecord Filled = World.Players.begin()->Value;
    for (int32 P = 0; P < 64; ++P)
    {
        FKRVPlayerRecord Player = Filled;
        // 130, 131 or 132 stacks in turn, so the players' texts differ in length.
        Player.Inventory.resize(130 + size_t(P % 3), Filled.Inventory[0]);
        // Each stack gets its own id, so a part that is lost, repeated or out of place changes the
        // text.
        for (size_t I = 0; I < Player.Inventory.size(); ++I)
            Player.Inventory[I].InstanceId = FGuid(uint32(P), uint32(I), 7u, 9u);
        // The key holds a quote, a backslash, a newline, a control character, a tab and characters
        // of two and three bytes, so escaping is exercised in the keys as well.
        World.Players.Add(Printf("p%d \"\\\n\x01\t \xc3\xb1\xe2\x82\xac", P), std::move(Player));
    }
    const FString Streamed = WorldRecordToJson(World);
    // Over 8,300 stacks. The check keeps the test from passing on a record too small to be split.
    ASSERT_GT(Streamed.size(), 1000000u);
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both texts, each over a million
    // characters, on failure.
    EXPECT_TRUE(Streamed == ConverterText(World)) << "the joined parts differ from one pass";

    // The first player, one further in and the last, so the bad number falls in different places
    // of the record.
    for (const int32 At : {0, 20, World.Players.Num() - 1})
    {
        FKRVWorldRecord Broken = World;
        (Broken.Players.begin() + At)->Value.Health = std::numeric_limits<float>::quiet_NaN();
        EXPECT_EQ(WorldRecordToJson(Broken), "") << At;
    }
}

// The record text in pieces (as a commit makes it): for any number of pieces the pieces joined are
// the converter's text, and a number with no text fails only the piece that holds it.
TEST(KRVRecords, RecordPiecesJoinToTheConverterText)
{
    FKRVWorldRecord World = MakePopulatedWorld();
    const FKRVPlayerRecord Filled = World.Players.begin()->Value;
    for (int32 P = 0; P < 64; ++P)
    {
        FKRVPlayerRecord Player = Filled;
        Player.Inventory.resize(130, Filled.Inventory[0]);
        for (size_t I = 0; I < Player.Inventory.size(); ++I)
            Player.Inventory[I].InstanceId = FGuid(uint32(P), uint32(I), 3u, 5u);
        World.Players.Add(Printf("k%d \"\xc3\xb1\\", P), std::move(Player));
    }
    const FString Expected = ConverterText(World);
    const int32 Players = World.Players.Num();
    // The same limit of nine gives one piece here and nine for the large world below, so the size
    // of the record decides as well.
    EXPECT_EQ(WorldRecordJsonPieceCount(MakePopulatedWorld(), 9), 1) << "a small record is one piece";
    EXPECT_EQ(WorldRecordJsonPieceCount(World, 2), 1);
    // bSmallFirst may move the cuts between pieces but not change the joined text, so both
    // settings are compared with the same reference.
    for (const bool bSmallFirst : {false, true})
        for (const int32 Max : {3, 5, 9, 16, Players + 1, Players + 40})
        {
            const int32 Count = WorldRecordJsonPieceCount(World, Max);
            // A piece holds at least one player, and one more piece holds the members after them.
            // With 67 players that makes 68 at most, so a limit of 107 still gives 68.
            EXPECT_EQ(Count, std::min(Max, Players + 1)) << Max;
            FString Joined, Piece;
            for (int32 I = 0; I < Count; ++I)
            {
                // Count must be the same for all pieces of one text, since the cuts are worked out
                // from it. The same Piece string is reused and must hold only the current piece
                // after each call.
                ASSERT_TRUE(WriteWorldRecordJsonPiece(World, I, Count, Piece, bSmallFirst)) << Max << " " << I;
                EXPECT_FALSE(Piece.empty());
                Joined += Piece;
            }
            EXPECT_TRUE(Joined == Expected) << "pieces of " << Count << " differ from one pass" << (bSmallFirst ? ", first small" : "");
            // Valid indexes run from 0 to Count - 1.
            EXPECT_FALSE(WriteWorldRecordJsonPiece(World, Count, Count, Piece, bSmallFirst));
        }
    // Nine pieces: eight ranges of eight players and the members after them.
    for (const auto& [At, FailingPiece] : {std::pair{0, 0}, std::pair{8, 1}, std::pair{Players - 1, 7}, std::pair{-1, 8}})
    {
        // 67 players do not divide evenly into eight ranges: index 8 falls in the second range and
        // index 66 in the last. An index of -1 leaves the players intact and breaks
        // NextWildSpawnAt, a member after them, so only piece 8 fails.
        FKRVWorldRecord Broken = World;
        if (At >= 0)
            (Broken.Players.begin() + At)->Value.Health = std::numeric_limits<float>::quiet_NaN();
        else
            Broken.NextWildSpawnAt = std::numeric_limits<double>::infinity();
        FString Piece;
        // All the other pieces must still be written, so a caller has to check each result and not
        // just the last.
        for (int32 I = 0; I < 9; ++I)
            EXPECT_EQ(WriteWorldRecordJsonPiece(Broken, I, 9, Piece), I != FailingPiece) << At << " " << I;
    }
}

TEST(KRVRecords, NonFiniteNumbersAndWidenedFloats)
{
    FKRVWorldRecord World;
    FKRVPlayerRecord Player;
    // The largest float, written with the digits of the double it widens to. Reading it back must
    // neither overflow nor round to a neighbour.
    Player.Health = FLT_MAX;
    World.Players.Add("P", Player);
    const FString Text = WorldRecordToJson(World);
    EXPECT_NE(Text.find("\"health\":3.4028234663852886e+38,"), FString::npos);
    FKRVWorldRecord Back;
    FString Error;
    ASSERT_TRUE(ReadBack(Text, Back, Error)) << Error;
    EXPECT_EQ(FindPlayerRecordChecked(Back, "P").Health, FLT_MAX);

    const double Bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    for (const double B : Bad)
    {
        FKRVWorldRecord Broken = World;
        // Places the bad double in a map value deep inside the player, to show that the check
        // reaches nested containers. The float member below covers the other width.
        FindPlayerRecordChecked(Broken, "P").Slice.ObservationSeconds.Add(FName("MAD-1"), B);
        EXPECT_EQ(WorldRecordToJson(Broken), "");
        // Only the return value is checked here; what the converter leaves in the string after a
        // failure is not fixed by this test.
        FString Converted = "untouched";
        EXPECT_FALSE(FJsonObjectConverter::UStructToJsonObjectString(Broken, Converted));
        FKRVWorldRecord BrokenFloat = World;
        FindPlayerRecordChecked(BrokenFloat, "P").Health = static_cast<float>(B);
        EXPECT_EQ(WorldRecordToJson(BrokenFloat), "");
    }
}

TEST(KRVRecords, PlayerLookupIgnoresCaseAndCopiesAreDeep)
{
    FKRVWorldRecord World = MakePopulatedWorld();
    const FString Upper = Sha256HexOfString("QA_lookup");
    // Two hex digits for each of the 32 bytes; a failed digest would be an empty key.
    ASSERT_EQ(Upper.size(), 64u);
    World.Players.Add(Upper, FKRVPlayerRecord{});
    const FString Lower = ToLower(Upper);
    // The digest must contain at least one letter, otherwise both spellings are equal and the
    // lookup proves nothing.
    ASSERT_NE(Lower, Upper);
    // Compares addresses: the lookup returns the entry in the map, not a copy, so a caller can
    // change the record through it.
    EXPECT_EQ(FindPlayerRecord(World, Lower), &FindPlayerRecordChecked(World, Upper));
    EXPECT_EQ(FindPlayerRecord(World, "nobody"), nullptr);
    const FKRVWorldRecord& ConstWorld = World;
    EXPECT_NE(FindPlayerRecord(ConstWorld, Lower), nullptr);
    // The checked lookup ends the process with exit code 3 for an unknown player, so it is run in
    // a child process. Callers that cannot be sure of the player use FindPlayerRecord and test for
    // null.
    EXPECT_EXIT(FindPlayerRecordChecked(World, "nobody"), testing::ExitedWithCode(3), "");

    // A second copy taken before the edits, so that World can be compared with its own earlier
    // state.
    const FKRVWorldRecord Saved = World;
    FKRVWorldRecord Copy = World;
    // The edits reach different depths: an array in a map value, a count in a stack, a list in the
    // slice, a map inside a job and whole arrays. Storage shared between copies at one of these
    // levels would change World too.
    FindPlayerRecordChecked(Copy, Lower).Inventory.push_back(FKRVStack{});
    Copy.Players.begin()->Value.Inventory[0].Count += 5;
    Copy.Players.begin()->Value.Slice.Knowledge.push_back(FName("R_MORE"));
    Copy.Builds[0].Contents.clear();
    Copy.Builds[0].Jobs[0].PaidInputs.Add(FName("I_NEW"), 2);
    Copy.Creatures[1].Slice.Cargo[0].ItemId = FName("I_OTHER");
    Copy.ConsumedUnits.Add(FName("I_X"), 1);
    Copy.Corpses.pop_back();
    FString Path;
    // World must still equal the snapshot; the path names the container that was shared if it does
    // not.
    EXPECT_TRUE(CompareScriptStruct(Saved, World, Path)) << Path;
    EXPECT_FALSE(Copy == World);
}
