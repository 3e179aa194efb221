// The QA fixtures on an admitted pawn: which switches, slots and worlds qualify, what each grants,
// committed through the authority's real store.
#include <gtest/gtest.h>

#include <functional>

#include "Authority/KRVAuthorityFixture.h"
#include "Camp/KRVCamp.h"
#include "Checks/KRVWorldFixtures.h"

namespace
{
// Each test opens a real store in a directory of its own, admits a pawn and calls ApplyQaFixtures
// directly, with the process command line replaced by the switches under test. The outcome is read
// from the live record, the commit number and the captured log, so a grant is judged both by what
// was committed and by what was said. AdmitInSlot has to come before ApplyQaFixtures, and the
// scoped command line must still be alive at that call. A test that needs a further world calls
// NewMode first.
const FName Wood("I_WOOD");
const FName Fiber("I_FIBER");

// These texts are spelled out here and matched literally, so a change of wording in the
// authority's log fails the tests.
const char* const CombatLine = "KRV_QA_COMBAT_FIXTURE seeded_common_gear_and_research not_from_zero grants=true";
const char* const CaptureLine =
    "KRV_QA_CAPTURE_FIXTURE granted_initial_inputs_and_camp wild_identity_unchanged initialRelocation=false";
const char* const WorkLine = "KRV_QA_WORK_FIXTURE granted_initial_camp_and_owned_MAD1 capturedLegitimately=false initialRelocation=true";

// The process command line replaced for one test.
struct FScopedCommandLine
{
    // The member initialiser runs before the constructor body, so the old line is already held
    // here when Set replaces it.
    FString Saved = FCommandLine::Get();
    explicit FScopedCommandLine(const FString& Line) { FCommandLine::Set(Line); }
    // Runs on an early return from a failed ASSERT too, so one test's switches never reach the
    // next.
    ~FScopedCommandLine() { FCommandLine::Set(Saved); }
};

// Finds the first line that contains Text anywhere, or gives -1. Tests compare two of these
// indexes to prove which line was logged first.
int32 IndexOfLine(const FLogCapture& Log, FStringView Text)
{
    for (int32 I = 0; I < Num(Log.Lines); ++I)
        if (Log.Lines[I].find(Text) != FString::npos)
            return I;
    return -1;
}

int32 Units(const TArray<FKRVStack>& Stacks, const char* Item) { return CountItems(Stacks, FName(Item), 0.0); }

class CampFixtures : public Authority
{
protected:
    // The store of a slot of its own, active, with one admitted pawn.
    AKRVCharacter* AdmitInSlot(const FString& Slot, const std::function<void(FKRVWorldRecord&)>& Edit = {})
    {
        // The new GUID keeps a slot name used by several cases, such as CampTest_a, from finding
        // the world of an earlier one.
        WorldDir = FPaths::ProjectSavedDir() + "CampFixtures_" + FGuid::NewGuid().ToString() + "/Worlds/" + Slot;
        EXPECT_TRUE(Mode->Store->Open(WorldDir, Slot)) << Mode->Store->LastError;
        Mode->AuthorityActive = true;
        // Committed before the pawn is admitted, so the player enters the edited world and the
        // edit is not counted by a test that reads Lsn afterwards.
        if (Edit)
            CommitEdit(Edit);
        return Admit(Profile, FVector(0, 0, 200));
    }
    const FKRVPlayerRecord& Player() const { return PlayerOf(Profile); }
    const FString Profile = KRVWorldFixtures::Profile("camp fixture player");
};

struct FCase
{
    const char* Name;
    const char* Switches;
    const char* Slot;
    // May be left empty: AdmitInSlot tests it and then leaves the opened world as it is.
    std::function<void(FKRVWorldRecord&)> Setup;
    // Nothing committed and nothing said.
    bool bNothing;
};
} // namespace

// Switches, slots and world states that must leave the world as it was.
TEST_F(CampFixtures, GrantsRefusedPreconditions)
{
    const FString Other = KRVWorldFixtures::Profile("someone else");
    const FCase Cases[] = {
        {"camp fixture on another slot", "-KRVCampFixture", "Local", {}, true},
        {"camp fixture after a build exists", "-KRVCampFixture", "CampTest_a",
         [&](FKRVWorldRecord& W)
         {
             KRVWorldFixtures::AddPlayer(W, Other);
             // The piece belongs to a profile other than the admitted pawn's, so the case shows
             // that a build of another owner is enough to refuse the camp.
             W.Builds.push_back(MakeCompleteBuildRecord(FName("B_FOUNDATION_WOOD"), Other, -3, 3, 0, FGuid(), 0, 0));
         },
         true},
        {"combat switch hides the camp fixture", "-KRVCampFixture -KRVSliceCombatFixture", "CampTest_a", {}, true},
        {"combat fixture on another slot", "-KRVSliceCombatFixture", "CampTest_a", {}, true},
        {"no switch", "", "SliceCombatQA_a", {}, true},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        NewMode();
        FScopedCommandLine Line(Case.Switches);
        FLogCapture Log;
        AKRVCharacter* Pawn = AdmitInSlot(Case.Slot, Case.Setup);
        // A copy, not a reference, taken after admission: the comparison then covers the whole
        // record and only what ApplyQaFixtures did.
        const FKRVWorldRecord Before = Live();
        Mode->ApplyQaFixtures(Pawn);
        EXPECT_EQ(Live(), Before);
        // The combat, capture and work lines all start with this prefix, so one search rules out
        // all three.
        EXPECT_EQ(IndexOfLine(Log, "KRV_QA_"), -1);
    }
}

TEST_F(CampFixtures, GrantsCampFixtureOncePerWorld)
{
    FScopedCommandLine Line("-KRVCampFixture");
    // The slot prefix ignores case.
    AKRVCharacter* Pawn = AdmitInSlot("camptest_A");
    // Read after admission. Exactly one more commit then proves that experience, items, the
    // equipped tool and all three builds were saved together, not piece by piece.
    const int64 Before = Lsn();
    Mode->ApplyQaFixtures(Pawn);
    ASSERT_EQ(Lsn(), Before + 1) << Mode->Store->LastError;

    const FKRVPlayerRecord& P = Player();
    EXPECT_EQ(P.Slice.NaturalXp, 200);
    EXPECT_EQ(P.Slice.Level, 3);
    EXPECT_TRUE(ArrayContains(P.Slice.Knowledge, FName("R_SETTLE")));
    EXPECT_EQ(Units(P.Inventory, "I_WOOD"), 30);
    EXPECT_EQ(Units(P.Inventory, "I_FIBER"), 20);
    EXPECT_EQ(Units(P.Inventory, "I_STONE_AXE"), 1);
    EXPECT_TRUE(P.EquippedInstance.IsValid());
    // The record, the tool lookup and the live pawn must all name the same instance; a pawn
    // updated without its record, or the reverse, fails here.
    EXPECT_EQ(P.EquippedInstance, FindUsableTool(P.Inventory, FName("I_STONE_AXE")));
    EXPECT_EQ(Pawn->EquippedInstance, P.EquippedInstance);

    const TArray<FKRVBuildRecord>& Builds = Live().Builds;
    // Fatal, because the checks below index three builds.
    ASSERT_EQ(Num(Builds), 3);
    EXPECT_EQ(Builds[0].Definition, FName("B_FOUNDATION_WOOD"));
    EXPECT_EQ(Builds[0].Health, 4200.f);
    for (int32 I = 0; I < 3; ++I)
    {
        SCOPED_TRACE(I);
        const FKRVBuildRecord& B = Builds[I];
        EXPECT_EQ(B.Owner, Profile);
        EXPECT_EQ(B.CellX, -6);
        EXPECT_EQ(B.CellY, 6);
        EXPECT_EQ(B.Stage, FName("Complete"));
        EXPECT_EQ(B.Remaining, 0.0);
        // A granted piece carries its full recipe as paid, just as if it had been funded.
        EXPECT_EQ(B.Paid, FindBuildDefinitionChecked(B.Definition).Recipe);
        // Element 0 is the foundation; what follows holds for the two chests on it.
        if (I == 0)
            continue;
        EXPECT_EQ(B.Definition, FName("B_CHEST_SMALL"));
        EXPECT_EQ(B.Support, Builds[0].Id);
        // Both chests share one cell and one support, so this offset alone separates them: -1 for
        // the first, 1 for the second.
        EXPECT_EQ(B.OffsetY, I == 1 ? -1 : 1);
        EXPECT_EQ(B.Health, 1500.f);
        ASSERT_EQ(Num(B.Contents), 4);
        // The wood is expected as stacks of 100 and 40, so the split and the order are tested and
        // not just the total of 140.
        const TPair<FName, int32> Expected[] = {{Wood, 100}, {Wood, 40}, {Fiber, 50}, {FName("I_CORD"), 2}};
        for (int32 S = 0; S < 4; ++S)
        {
            EXPECT_EQ(B.Contents[S].ItemId, Expected[S].Key);
            EXPECT_EQ(B.Contents[S].Count, Expected[S].Value);
            EXPECT_TRUE(B.Contents[S].InstanceId.IsValid());
            EXPECT_EQ(B.Contents[S].Durability, 0.f);
            EXPECT_EQ(B.Contents[S].ExpiresAt, 0.0);
        }
    }
    // The chests hold equal goods, but filling the second by copying the first would duplicate
    // instance ids.
    EXPECT_NE(Builds[1].Contents[0].InstanceId, Builds[2].Contents[0].InstanceId);

    // A second player admitted later finds the builds and gets nothing.
    const FString Second = KRVWorldFixtures::Profile("second camp player");
    AKRVCharacter* Later = Admit(Second, FVector(300, 0, 200));
    // Taken after the second admission, so the new player's own record does not count as a change.
    const FKRVWorldRecord After = Live();
    Mode->ApplyQaFixtures(Later);
    EXPECT_EQ(Live(), After);
}

TEST_F(CampFixtures, GrantsCombatFixtureOncePerPlayer)
{
    FScopedCommandLine Line("-KRVSliceCombatFixture");
    FLogCapture Log;
    AKRVCharacter* Pawn = AdmitInSlot("slicecombatqa_1");
    const int64 Before = Lsn();
    Mode->ApplyQaFixtures(Pawn);
    ASSERT_EQ(Lsn(), Before + 1) << Mode->Store->LastError;
    EXPECT_EQ(Log.CountOf(CombatLine), 1);

    const FKRVPlayerRecord& P = Player();
    EXPECT_EQ(P.Slice.NaturalXp, 200);
    EXPECT_EQ(P.Slice.Level, 3);
    // Counted rather than looked up, so a second copy of the same knowledge fails.
    EXPECT_EQ(std::count(P.Slice.Knowledge.begin(), P.Slice.Knowledge.end(), FName("R_SETTLE")), 1);
    // The exact count shows that nothing else was given and makes the two index accesses below
    // valid.
    ASSERT_EQ(Num(P.Inventory), 2);
    EXPECT_EQ(P.Inventory[0].ItemId, FName("I_SPEAR"));
    EXPECT_EQ(P.Inventory[1].ItemId, FName("I_SHIELD_WOOD"));
    EXPECT_EQ(P.Slice.Weapon, P.Inventory[0].InstanceId);
    EXPECT_EQ(P.Slice.Shield, P.Inventory[1].InstanceId);
    EXPECT_GT(P.Slice.Fighter.Durability, 0.0);
    // The fighter state has durability values of its own, which must start equal to those of the
    // equipped stacks. The check above keeps two zeros from passing as a match.
    EXPECT_EQ(P.Slice.Fighter.Durability, double(P.Inventory[0].Durability));
    EXPECT_EQ(P.Slice.Fighter.ShieldDurability, double(P.Inventory[1].Durability));
    EXPECT_TRUE(Live().Builds.empty());

    // Seeded once: NaturalXp is no longer 0.
    Mode->ApplyQaFixtures(Pawn);
    // The refused second call must not even make an empty commit.
    EXPECT_EQ(Lsn(), Before + 1);
    EXPECT_EQ(Log.CountOf(CombatLine), 1);

    // A player who already carries something is not seeded either.
    const FString Carrier = KRVWorldFixtures::Profile("carrier");
    AKRVCharacter* Other = Admit(Carrier, FVector(300, 0, 200), true,
                                 [](FKRVPlayerRecord& R) { AddItems(R.Inventory, FName("I_STONE"), 1, 0.0, 80.f); });
    // Taken with the stone already carried, so any difference comes from the fixture call.
    const FKRVWorldRecord After = Live();
    Mode->ApplyQaFixtures(Other);
    EXPECT_EQ(Live(), After);
}

TEST_F(CampFixtures, GrantsCaptureCampBeforeTheCombatLine)
{
    FScopedCommandLine Line("-KRVSliceCombatFixture -KRVNativeCaptureFixture");
    FLogCapture Log;
    AKRVCharacter* Pawn = AdmitInSlot("SliceCombatQA_capture");
    ASSERT_EQ(Num(Live().Creatures), 1);
    // Copied by value before the grant; a reference would compare the creature with itself at the
    // end.
    const FKRVCreatureRecord Wild = Live().Creatures[0];
    Mode->ApplyQaFixtures(Pawn);
    const int32 Capture = IndexOfLine(Log, CaptureLine);
    const int32 Combat = IndexOfLine(Log, CombatLine);
    // A missing line has index -1, and any combat line would then pass as later. This check must
    // therefore come before the comparison.
    ASSERT_GE(Capture, 0);
    EXPECT_GT(Combat, Capture);

    struct FGrant
    {
        const char* Definition;
        int32 CellX, CellY, Support, OffsetY;
    };
    // Support: index of the granted piece it stands on, -1 for none.
    const FGrant Grants[] = {{"B_FOUNDATION_WOOD", -6, 3, -1, 0},       {"B_FOUNDATION_WOOD", -5, 3, -1, 0},
                             {"B_FOUNDATION_WOOD", -6, 4, -1, 0},       {"B_HABITAT", -6, 3, 0, 0},
                             {"B_STATION_S_TROUGH", -5, 3, 1, 0},       {"B_STATION_S_WATER_TROUGH", -6, 4, 2, 0},
                             {"B_CHEST_SMALL", -5, 3, 1, -1}};
    const TArray<FKRVBuildRecord>& Builds = Live().Builds;
    ASSERT_EQ(Num(Builds), 7);
    for (int32 I = 0; I < 7; ++I)
    {
        SCOPED_TRACE(Grants[I].Definition);
        const FKRVBuildRecord& B = Builds[I];
        EXPECT_EQ(B.Definition, FName(Grants[I].Definition));
        EXPECT_EQ(B.CellX, Grants[I].CellX);
        EXPECT_EQ(B.CellY, Grants[I].CellY);
        // Ids are new in each run, so the expected support is taken from the committed piece at
        // that index; a foundation expects the empty id.
        EXPECT_EQ(B.Support, Grants[I].Support < 0 ? FGuid() : Builds[Grants[I].Support].Id);
        EXPECT_EQ(B.OffsetY, Grants[I].OffsetY);
        EXPECT_EQ(B.Rotation, 0);
        EXPECT_EQ(B.OffsetX, 0);
        EXPECT_EQ(B.Owner, Profile);
        EXPECT_EQ(B.Stage, FName("Complete"));
        EXPECT_EQ(B.Health, FindBuildDefinitionChecked(B.Definition).Hp);
        EXPECT_EQ(B.Paid, FindBuildDefinitionChecked(B.Definition).Recipe);
    }

    const FKRVPlayerRecord& P = Player();
    EXPECT_TRUE(ArrayContains(P.Slice.Knowledge, FName("R_SPECIES_MAD-1")));
    EXPECT_EQ(P.Slice.ObservationSeconds.FindRef(FName("MAD-1")), 15.0);
    for (const auto& [Item, Count] : {std::pair{"I_SPEAR", 1}, std::pair{"I_SHIELD_WOOD", 1}, std::pair{"I_CAPTURE_KIT_1", 1},
                                      std::pair{"I_HARNESS_MAD-1", 1}, std::pair{"I_RATION_PLANT", 8}, std::pair{"I_WATERSKIN", 2}})
        EXPECT_EQ(Units(P.Inventory, Item), Count) << Item;
    for (const FKRVStack& Stack : P.Inventory)
    {
        // The loop alone would pass with no waterskin at all; the count of 2 checked above makes
        // it meaningful.
        if (Stack.ItemId == FName("I_WATERSKIN"))
        {
            EXPECT_EQ(Stack.WaterLiters, 2.0);
        }
    }
    EXPECT_EQ(Live().Creatures[0], Wild);
}

TEST_F(CampFixtures, GrantsWorkCreatureOnlyToAWorldOfOneCreature)
{
    FScopedCommandLine Line("-KRVSliceCombatFixture -KRVNativeWorkFixture");
    {
        FLogCapture Log;
        AKRVCharacter* Pawn = AdmitInSlot("SliceCombatQA_work");
        Mode->ApplyQaFixtures(Pawn);
        const int32 Work = IndexOfLine(Log, WorkLine);
        ASSERT_GE(Work, 0);
        EXPECT_GT(IndexOfLine(Log, CombatLine), Work);
        ASSERT_EQ(Num(Live().Builds), 7);
        // Read after the grant, because the creature's slice is what the work fixture rewrites.
        const FKRVCreatureRecord& C = Live().Creatures[0];
        const FKRVCreatureSlice& S = C.Slice;
        EXPECT_EQ(S.Status, FName("Ready"));
        EXPECT_EQ(S.Owner, Profile);
        EXPECT_TRUE(S.ReservedFor.empty());
        // Index 3 is where the capture test above finds B_HABITAT.
        EXPECT_EQ(S.Habitat, Live().Builds[3].Id);
        EXPECT_EQ(S.Order, FName("Wait"));
        ASSERT_EQ(Num(S.Cargo), 1);
        EXPECT_EQ(S.Cargo[0].ItemId, FName("I_HARNESS_MAD-1"));
        // The harness is named by instance id and lies in the creature's own cargo, so the two
        // must agree.
        EXPECT_EQ(S.Harness, S.Cargo[0].InstanceId);
        EXPECT_EQ(S.FoodBankMicro, 10000000);
        EXPECT_EQ(S.WaterBankMicro, 20000000);
        EXPECT_EQ(S.FoodBankExpiresAt, Live().SimulationSeconds + 86400.0);
        // X -2400 and Y 1200 are the centre of the habitat's cell (-6, 3), at 400 cm a cell.
        EXPECT_EQ(C.Position, FVector(-2400.0, 1200.0, 71.875));
        EXPECT_EQ(C.Yaw, 0.f);
        EXPECT_EQ(Units(Player().Inventory, "I_CAPTURE_KIT_1"), 0);
    }
    // Two creatures: the combat seeding alone.
    NewMode();
    // The first capture ended with its block, so the counts below see the second world's lines
    // only.
    FLogCapture Log;
    AKRVCharacter* Pawn = AdmitInSlot("SliceCombatQA_two",
                                      [](FKRVWorldRecord& W)
                                      {
                                          // A new world already holds one creature, so adding one
                                          // makes two. The serial is set to the number given to
                                          // the added creature.
                                          W.CreatureSpawnSerial = 1;
                                          W.Creatures.push_back(KRVWorldFixtures::MakeWildCreature(W, 1));
                                      });
    Mode->ApplyQaFixtures(Pawn);
    EXPECT_EQ(Log.CountOf(WorkLine), 0);
    EXPECT_EQ(Log.CountOf(CombatLine), 1);
    // The refusal covers the camp as well as the creature: no pieces are left behind.
    EXPECT_TRUE(Live().Builds.empty());
    EXPECT_EQ(Player().Slice.NaturalXp, 200);
}

TEST_F(CampFixtures, GrantsFailedCommitSaysNoCombatLine)
{
    FScopedCommandLine Line("-KRVSliceCombatFixture -KRVNativeCaptureFixture");
    FLogCapture Log;
    AKRVCharacter* Pawn = AdmitInSlot("SliceCombatQA_frozen");
    // Set after admission, so the admission can still be saved and the fixture's commit is the one
    // that fails.
    FailRecordFiles("Journal");
    Mode->ApplyQaFixtures(Pawn);
    EXPECT_FALSE(Mode->Store->bOpen);
    EXPECT_EQ(Log.CountOf("KRV_SAVE_BLOCKED"), 1);
    // The capture line is said even though nothing could be saved, so of these two lines only the
    // combat line is withheld on failure.
    EXPECT_EQ(Log.CountOf(CaptureLine), 1);
    EXPECT_EQ(Log.CountOf(CombatLine), 0);
}
