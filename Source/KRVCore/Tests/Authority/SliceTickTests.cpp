// The world time step and the slice tick's durable-change test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <type_traits>

#include "StructReflection.h"

#include "Authority/KRVAuthorityFixture.h"
#include "Authority/KRVSliceFixture.h"

using KRVWorldFixtures::MakeStack;

namespace
{
// Gives one instance of each kind of record the tests edit by index: the chest is Builds[0], the
// corpse Corpses[0], the capture Captures[0]. Creatures[0] and the first node come from the
// committed new world. The ids are fresh on each call, so two calls give two different worlds;
// comparisons have to start from copies of one.
FKRVWorldRecord TickWorld()
{
    FKRVWorldRecord World = KRVWorldFixtures::MakeCommittedNewWorld("Local");
    // A round clock that the deadlines in TimeStep are measured against: 99.0 is past, 100.0 is
    // due and 100.5 is still to come.
    World.SimulationSeconds = 100.0;
    AddDefaultCheckPlayer(World, KRVCheckFixtures::FixtureProfileId("owner"));
    World.Builds.push_back(KRVWorldFixtures::MakeCompletePiece("B_CHEST_SMALL", KRVCheckFixtures::FixtureProfileId("owner"), -5, 5, 0, FGuid()));
    // The stack is needed by the row that edits Contents[0].Durability, and by the reflection
    // walk, which wants an element in this list.
    World.Builds[0].Contents = {MakeStack("I_STONE", 2, 0.0)};
    FKRVCorpseRecord Corpse;
    Corpse.Id = FGuid::NewGuid();
    // 900 s after the clock, so the corpse does not expire in a short step unless a test pulls
    // this time closer.
    Corpse.ExpiresAt = 1000.0;
    World.Corpses.push_back(Corpse);
    FKRVCaptureRecord Capture;
    Capture.Id = FGuid::NewGuid();
    World.Captures.push_back(Capture);
    return World;
}
// Returns a reference into the record passed in, so edits land in that copy. The map must hold at
// least one player, because begin() of an empty map cannot be dereferenced.
FKRVPlayerRecord& First(FKRVWorldRecord& W) { return W.Players.begin()->Value; }

// The authority with the combat rule's thrust resolution counted.
class ACountingMode : public AKRVGameMode
{
public:
    DECLARE_CLASS(ACountingMode, AKRVGameMode)
    ACountingMode() = default;
    ~ACountingMode() override = default;
    // Records the pawn and does not call the parent, so HitSpent stays as the test armed it. That
    // is why a thrust inside its window is resolved again in the next frame.
    void ResolveThrustImpact(AKRVCharacter* Pawn) override { Resolved.push_back(Pawn); }
    // One entry per call, in call order; the same pawn appears once for each frame that resolved
    // it.
    TArray<AKRVCharacter*> Resolved;
};
IMPLEMENT_CLASS(ACountingMode)
} // namespace

// The table tests need no scene; the frame tests run TickSlice on a counting authority.
class SliceTick : public Authority
{
protected:
    // The base set-up runs first because the spawn below needs its World. The counting authority
    // then takes the place of the fixture's mode, both in the world and in the Mode pointer, so
    // calls through Mode reach the override.
    void SetUp() override
    {
        Authority::SetUp();
        FActorSpawnParameters Params;
        // Spawns even where something overlaps the spot, so the pointer used below does not depend
        // on what stands there.
        Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
        Counting = World->SpawnActor<ACountingMode>(Params);
        World->SetGameMode(Counting);
        Mode = Counting;
    }
    // A creature body of the given health 5 m ahead of At at eye height (the pawn looks along +x).
    AKRVCreature* AddCreatureAhead(const FVector& At, float Health)
    {
        FActorSpawnParameters Params;
        Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
        // Offsets are in centimetres: for At = (0, 0, 100) the body appears at (500, 0, 164).
        AKRVCreature* C = World->SpawnActor<AKRVCreature>(At + FVector(500, 0, 64), FRotator::ZeroRotator, Params);
        // Set on the actor, not in the world record; the Observation test tells living from dead
        // creatures by this value alone.
        C->Health = Health;
        return C;
    }
    // Admits a profile and then fixes its pose. Edit is handed to Admit to change the player's
    // record; the empty default leaves it as the fixture makes it.
    AKRVCharacter* Player(const char* Name, const FVector& At, const std::function<void(FKRVPlayerRecord&)>& Edit = {})
    {
        AKRVCharacter* Pawn = Admit(KRVWorldFixtures::Profile(Name), At, true, Edit);
        // Set after the admission, so the position and the view along +x are the last ones
        // written, whatever pose Admit gave the body.
        Pawn->SetActorLocation(At);
        Pawn->GetController()->SetControlRotation(FRotator(0, 0, 0));
        return Pawn;
    }
    ACountingMode* Counting = nullptr;
};

// Each row makes one edit on a copy of the same world and compares the copy with the original. The
// rows marked true must reach disk at once; the others may wait.
TEST_F(SliceTick, DurableChange)
{
    using FEdit = std::function<void(FKRVWorldRecord&)>;
    struct FCase
    {
        const char* Name;
        FEdit Edit;
        // The answer expected from HasDurableWorldChange for this single edit.
        bool bDurable;
    };
    const FCase Cases[] = {
        {"nothing", [](FKRVWorldRecord&) {}, false},
        {"player count", [](FKRVWorldRecord& W) { AddDefaultCheckPlayer(W, KRVCheckFixtures::FixtureProfileId("other")); }, true},
        {"creature count", [](FKRVWorldRecord& W) { W.Creatures.clear(); }, true},
        {"capture count", [](FKRVWorldRecord& W) { W.Captures.clear(); }, true},
        {"corpse count", [](FKRVWorldRecord& W) { W.Corpses.clear(); }, true},
        {"build count", [](FKRVWorldRecord& W) { W.Builds.clear(); }, true},
        {"node count", [](FKRVWorldRecord& W) { W.Nodes.Add(FName("EXTRA"), 0); }, true},
        {"node stock", [](FKRVWorldRecord& W) { W.Nodes.begin()->Value -= 1; }, true},
        {"inventory", [](FKRVWorldRecord& W) { First(W).Inventory.push_back(MakeStack("I_WOOD", 1, 0.0)); }, true},
        {"health", [](FKRVWorldRecord& W) { First(W).Health -= 1.f; }, true},
        {"life", [](FKRVWorldRecord& W) { First(W).Slice.Life = FGuid::NewGuid(); }, true},
        {"life state", [](FKRVWorldRecord& W) { First(W).Slice.LifeState = FName("Down"); }, true},
        {"knowledge", [](FKRVWorldRecord& W) { First(W).Slice.Knowledge.push_back(FName("R_SETTLE")); }, true},
        {"research", [](FKRVWorldRecord& W) { First(W).Slice.Research = FName("R_SETTLE"); }, true},
        {"weapon", [](FKRVWorldRecord& W) { First(W).Slice.Weapon = FGuid::NewGuid(); }, true},
        {"shield", [](FKRVWorldRecord& W) { First(W).Slice.Shield = FGuid::NewGuid(); }, true},
        {"corpse link", [](FKRVWorldRecord& W) { First(W).Slice.Corpse = FGuid::NewGuid(); }, true},
        {"capture revision", [](FKRVWorldRecord& W) { W.Captures[0].Revision += 1; }, true},
        {"corpse revision", [](FKRVWorldRecord& W) { W.Corpses[0].Revision += 1; }, true},
        {"corpse contents", [](FKRVWorldRecord& W) { W.Corpses[0].Contents.push_back(MakeStack("I_BONE", 1, 0.0)); }, true},
        {"chest contents", [](FKRVWorldRecord& W) { W.Builds[0].Contents.push_back(MakeStack("I_BONE", 1, 0.0)); }, true},
        {"stack durability", [](FKRVWorldRecord& W) { W.Builds[0].Contents[0].Durability = 0.5f; }, true},
        {"build jobs", [](FKRVWorldRecord& W) { W.Builds[0].Jobs.push_back(FKRVStationTask()); }, true},
        {"build water", [](FKRVWorldRecord& W) { W.Builds[0].WaterLiters = 1.0; }, true},
        {"creature health", [](FKRVWorldRecord& W) { W.Creatures[0].Health -= 1.f; }, true},
        {"creature status", [](FKRVWorldRecord& W) { W.Creatures[0].Slice.Status = FName("Dead"); }, true},
        {"creature owner", [](FKRVWorldRecord& W) { W.Creatures[0].Slice.Owner = "abc"; }, true},
        {"reserved for", [](FKRVWorldRecord& W) { W.Creatures[0].Slice.ReservedFor = "abc"; }, true},
        {"field reserved", [](FKRVWorldRecord& W) { W.Creatures[0].Slice.FieldReserved = true; }, true},
        {"paid work", [](FKRVWorldRecord& W) { W.Creatures[0].Slice.PaidWorkUntil = 5.0; }, true},
        {"cargo", [](FKRVWorldRecord& W) { W.Creatures[0].Slice.Cargo.push_back(MakeStack("I_BONE", 1, 0.0)); }, true},
        // Carried by the next commit of any kind.
        {"simulation time", [](FKRVWorldRecord& W) { W.SimulationSeconds += 1.0; }, false},
        {"positions", [](FKRVWorldRecord& W) { First(W).Position.X += 5.0, W.Creatures[0].Position.X += 5.0; }, false},
        {"cooldowns", [](FKRVWorldRecord& W) { First(W).GatherCooldown = 3.0, First(W).CraftingRemaining = 2.0; }, false},
        {"research progress", [](FKRVWorldRecord& W) { First(W).Slice.ResearchRemaining = 3.0, First(W).Slice.ResearchCursor = 9.0; }, false},
        {"observation", [](FKRVWorldRecord& W) { First(W).Slice.ObservationSeconds.Add(FName("MAD-1"), 1.0); }, false},
        {"node renewal", [](FKRVWorldRecord& W) { W.NodeRenewAt.Add(W.Nodes.begin()->Key, 50.0); }, false},
        {"ledgers", [](FKRVWorldRecord& W) { W.ExpiredUnits.Add(FName("I_WOOD"), 3), W.ConsumedUnits.Add(FName("I_WATER"), 1); }, false},
        {"care banks", [](FKRVWorldRecord& W) { W.Creatures[0].Slice.FoodBankMicro = 7; }, false},
        {"capture progress", [](FKRVWorldRecord& W) { W.Captures[0].ProgressSeconds = 4.0; }, false},
    };
    // Built once and copied for each row. Calling TickWorld again for the second record would draw
    // new corpse and capture ids, and even the row "nothing" would then differ.
    const FKRVWorldRecord Live = TickWorld();
    for (const FCase& C : Cases)
    {
        FKRVWorldRecord Next = Live;
        C.Edit(Next);
        EXPECT_EQ(HasDurableWorldChange(Live, Next), C.bDurable) << C.Name;
    }
    // Owners compare without letter case; so do the player keys.
    FKRVWorldRecord Cased = Live;
    // The two records differ only in "ABC" against "abc", so a comparison by exact letters would
    // report a change here.
    Cased.Creatures[0].Slice.Owner = "ABC";
    FKRVWorldRecord Lower = Cased;
    Lower.Creatures[0].Slice.Owner = "abc";
    EXPECT_FALSE(HasDurableWorldChange(Cased, Lower));
    EXPECT_TRUE(AreStackListsEqual({}, {}));
    // B is a copy of A and keeps its instance id, so the lists compared below differ in the water
    // alone.
    const FKRVStack A = MakeStack("I_WOOD", 2, 0.0);
    FKRVStack B = A;
    B.WaterLiters = 0.5;
    EXPECT_FALSE(AreStackListsEqual({A}, {B}));
    EXPECT_FALSE(AreStackListsEqual({A, B}, {B, A})) << "order matters";
}

namespace
{
// One change of one member of a world record, and whether the durable-change rules want a commit.
struct FMemberChange
{
    // Dotted member names without indices, such as "Builds.Contents.Durability". A change of a
    // container's size carries the suffix " +1" for an array or " +key" for a map.
    FString Path;
    // Works on whichever record it is given, so it can be built from the sample world and later
    // applied to a fresh copy.
    std::function<void(FKRVWorldRecord&)> Edit;
    bool bDurable;
};

// Finds the rule declared for exactly this path, or null when there is none. Null means the member
// counts as durable unless a rule further up already passes it over.
const FKRVDurableMemberRule* RuleAt(const FString& Path)
{
    for (const FKRVDurableMemberRule& Rule : GetDurableChangeRules())
        if (Path == Rule.Path)
            return &Rule;
    return nullptr;
}

// Leads from a whole world record to one member by reference. Getters are composed level by level,
// so the walk can reach a nested member in any copy of the sample, not just in the sample itself.
template <typename T>
using TGetter = std::function<T&(FKRVWorldRecord&)>;

// Replaces a value with a different one of the same type. A type with no branch stops the build:
// the assertion depends on T, so it fires only when the walk really meets such a member, and a new
// kind of member cannot go untested.
template <typename T>
void ChangeLeaf(T& Value)
{
    // The bool test has to come before the arithmetic one, because bool is an arithmetic type too.
    // Adding 1 to true gives true again, and the edit would change nothing.
    if constexpr (std::is_same_v<T, bool>)
        Value = !Value;
    else if constexpr (std::is_arithmetic_v<T>)
        Value = T(Value + 1);
    else if constexpr (std::is_same_v<T, FString>)
        Value += "x";
    else if constexpr (std::is_same_v<T, FName>)
        Value = FName(Value.ToString() + "X");
    else if constexpr (std::is_same_v<T, FGuid>)
        Value = FGuid::NewGuid();
    else
        static_assert(sizeof(T) == 0, "a member kind the walk does not know");
}

// Declared ahead because WalkMember and WalkRecordOf call each other: a record holds members, and
// a member can be a record or a container of records.
template <typename T>
void WalkRecordOf(const FString& Prefix, const TGetter<T>& Get, bool bPassedOver, const FKRVWorldRecord& Sample, TArray<FMemberChange>& Out);

// bPassedOver: a rule above this member already passes it over; bCountOnly: only the number of
// elements of this container counts.
template <typename M>
void WalkMember(const FString& Path, const TGetter<M>& Get, bool bPassedOver, const FKRVWorldRecord& Sample, TArray<FMemberChange>& Out)
{
    // Null for a member without a rule of its own; both tests below check for that.
    const FKRVDurableMemberRule* Rule = RuleAt(Path);
    // Inherited downwards: once a member is passed over, everything below it is expected to be
    // passed over as well.
    const bool bTimeOnly = bPassedOver || (Rule && Rule->Rule == EKRVDurableRule::TimeOnly);
    // Affects the elements and not the container: adding an element is still expected to be
    // durable, while edits inside one are not. The array branch is the one that reads it.
    const bool bCountOnly = Rule && Rule->Rule == EKRVDurableRule::CountOnly;
    if constexpr (KRVReflection::IsDescribed<M>)
        WalkRecordOf<M>(Path, Get, bTimeOnly, Sample, Out);
    else if constexpr (KRVReflection::IsArray<M>)
    {
        using E = typename KRVReflection::TArrayTraits<M>::Element;
        // The size change is its own entry. It looks at bTimeOnly alone, so a count-only array
        // still expects a commit when it grows.
        Out.push_back({Path + " +1", [Get](FKRVWorldRecord& W) { Get(W).push_back(E()); }, !bTimeOnly});
        // The cast is needed because getters take a mutable record; the sample is only read here.
        if (Get(const_cast<FKRVWorldRecord&>(Sample)).empty())
        {
            // An empty array would leave its element's members unvisited without a word. That is
            // accepted for a time-only array, where nothing below could be durable; for others the
            // test fails and names the path to fill.
            EXPECT_TRUE(bTimeOnly) << "the sample world needs an element in " << Path;
            return;
        }
        // Index 0 exists in each record the edit is applied to, because those are copies of the
        // sample just checked.
        const TGetter<E> First = [Get](FKRVWorldRecord& W) -> E& { return Get(W)[0]; };
        // The path gets no index, so one rule speaks for all elements of the array. A count-only
        // array hands down "passed over" from here on.
        WalkMember<E>(Path, First, bTimeOnly || bCountOnly, Sample, Out);
    }
    else if constexpr (KRVReflection::IsMap<M>)
    {
        using K = typename KRVReflection::TMapTraits<M>::Key;
        using V = typename KRVReflection::TMapTraits<M>::Value;
        // The key must not occur in the sample, since adding one that exists would leave the
        // number of entries as it was. K is built from text, so maps keyed by FName or FString
        // both fit.
        Out.push_back({Path + " +key", [Get](FKRVWorldRecord& W) { Get(W).Add(K("ZZ_ADDED"), V()); }, !bTimeOnly});
        const M& Entries = Get(const_cast<FKRVWorldRecord&>(Sample));
        if (Entries.Num() == 0)
        {
            EXPECT_TRUE(bTimeOnly) << "the sample world needs an entry in " << Path;
            return;
        }
        // Copied, because the getter below outlives this call and has to look the key up in other
        // records.
        const K Key = Entries.begin()->Key;
        // Find gives a pointer; it is not null because each edited record is a copy of the sample
        // and still holds this key.
        const TGetter<V> Value = [Get, Key](FKRVWorldRecord& W) -> V& { return *Get(W).Find(Key); };
        WalkMember<V>(Path, Value, bTimeOnly, Sample, Out);
    }
    else
        Out.push_back({Path, [Get](FKRVWorldRecord& W) { ChangeLeaf(Get(W)); }, !bTimeOnly});
}

template <typename T>
void WalkRecordOf(const FString& Prefix, const TGetter<T>& Get, bool bPassedOver, const FKRVWorldRecord& Sample, TArray<FMemberChange>& Out)
{
    // Calls the lambda once per reflected member of T at compile time. Each D carries the member's
    // name and its pointer-to-member, so M differs from call to call and WalkMember picks its
    // branch by type.
    boost::mp11::mp_for_each<KRVReflection::TMembers<T>>([&](auto D) {
        using M = std::remove_cvref_t<decltype(std::declval<T&>().*D.pointer)>;
        // Top-level members stand without a leading dot: "Players" first, then "Players.Slice" one
        // level down. The rules have to spell their paths the same way.
        const FString Path = Prefix.empty() ? FString(D.name) : Prefix + "." + D.name;
        // A local copy for the getter to capture by value, since D ends with this call.
        const auto Pointer = D.pointer;
        // Chains the parent's getter with this member. The return type is written out because a
        // lambda would otherwise return a copy, and the edit would be lost.
        const TGetter<M> Member = [Get, Pointer](FKRVWorldRecord& W) -> M& { return Get(W).*Pointer; };
        WalkMember<M>(Path, Member, bPassedOver, Sample, Out);
    });
}

} // namespace

// Every member of a world record in turn, found by reflection: a change is durable unless the
// declared rules pass the member over, so a new member reaches disk until someone declares it
// time-only.
TEST_F(SliceTick, DurableChangeCoversEveryReflectedMember)
{
    // Starts from TickWorld and fills the containers that are still empty, since the walk takes
    // one element or entry from each container whose contents count.
    FKRVWorldRecord Live = TickWorld();
    FKRVPlayerRecord& P = First(Live);
    P.Inventory = {MakeStack("I_WOOD", 1, 0.0)};
    P.Slice.ObservationSeconds.Add(FName("MAD-1"), 1.0);
    if (P.Slice.Knowledge.empty())
        P.Slice.Knowledge.push_back(FName("R_BASIC"));
    Live.Builds[0].Paid.Add(FName("I_WOOD"), 1);
    Live.Builds[0].Jobs.push_back(FKRVStationTask());
    // Needs the job pushed just before; the walk then goes from Builds through Jobs into
    // PaidInputs.
    Live.Builds[0].Jobs[0].PaidInputs.Add(FName("I_WOOD"), 1);
    Live.Creatures[0].Slice.Cargo = {MakeStack("I_STONE", 1, 0.0)};
    Live.Corpses[0].Contents = {MakeStack("I_BONE", 1, 0.0)};
    Live.BuildLocks.Add(KRVCheckFixtures::FixtureProfileId("owner"), 1.0);
    // Five ledgers of the same type, each given one entry so that the walk also tests a changed
    // amount, not just an added key.
    for (TMap<FName, int64>* Ledger : {&Live.NodeHarvestCursor, &Live.ConsumedUnits, &Live.ExpiredUnits, &Live.CareDebitsMicro, &Live.CareWasteMicro})
        Ledger->Add(FName("I_WOOD"), 1);
    Live.NodeRenewAt.Add(Live.Nodes.begin()->Key, 50.0);

    TArray<FMemberChange> Changes;
    // Starts at the record itself: an empty prefix, a getter that returns its argument, and
    // nothing passed over yet.
    WalkRecordOf<FKRVWorldRecord>(FString(), TGetter<FKRVWorldRecord>([](FKRVWorldRecord& W) -> FKRVWorldRecord& { return W; }), false,
                                  Live, Changes);
    // Guards against a walk that finds little or nothing, in which case the loops below would pass
    // without testing much.
    ASSERT_GT(Changes.size(), 250u);
    for (const FMemberChange& C : Changes)
    {
        FKRVWorldRecord Next = Live;
        C.Edit(Next);
        EXPECT_EQ(HasDurableWorldChange(Live, Next), C.bDurable) << C.Path;
        // Comparing the edited record with itself must report no change, so a true above comes
        // from the edit and not from a member that never compares equal.
        EXPECT_FALSE(HasDurableWorldChange(Next, Next)) << C.Path;
    }
    // Every rule names a member the walk met.
    for (const FKRVDurableMemberRule& Rule : GetDurableChangeRules())
        EXPECT_TRUE(std::any_of(Changes.begin(), Changes.end(), [&](const FMemberChange& C) { return C.Path.starts_with(Rule.Path); }))
            << Rule.Path;
}

// Runs AdvanceSliceWorld on bare records, without a store. The step does not move the clock here:
// the test sets SimulationSeconds itself, and deadlines are compared with that value.
TEST_F(SliceTick, TimeStep)
{
    FKRVSliceActionContext Context;
    MakeCheckActionContext(Context, "A", "B");
    FKRVWorldRecord Base = TickWorld();
    FKRVPlayerRecord& P = First(Base);
    // Spoiled at Now, never spoiling, and later.
    P.Inventory = {MakeStack("I_MEAT", 2, 0.0), MakeStack("I_WOOD", 3, 0.0), MakeStack("I_MEAT", 1, 0.0), MakeStack("I_PLANT", 1, 0.0)};
    // Equal to the clock, which already counts as spoiled. Together with the single unit due at
    // 99.0 this gives the 3 units of I_MEAT expected in the ledger.
    P.Inventory[0].ExpiresAt = 100.0;
    P.Inventory[2].ExpiresAt = 99.0;
    // Half a second ahead of the clock, so the plant must survive the step.
    P.Inventory[3].ExpiresAt = 100.5;
    Base.Corpses[0].ExpiresAt = 100.0;
    Base.Corpses[0].Contents = {MakeStack("I_BONE", 4, 0.0)};
    const FName NodeA = Base.Nodes.begin()->Key;
    // 31 is chosen to differ from the 30 expected afterwards: a due renewal sets the stock to 30
    // and does not add to what is left.
    Base.Nodes.begin()->Value = 31;
    Base.NodeRenewAt.Add(NodeA, 100.0);
    Base.NodeRenewAt.Add(FName("GONE"), 10.0);

    // NaN is listed because it fails every ordered comparison; a guard written as "step <= 0"
    // alone would let it through.
    for (double Bad : {0.0, -1.0, std::nan("")})
    {
        FKRVWorldRecord Same = Base;
        AdvanceSliceWorld(Same, Bad, Context);
        // The JSON text compares the whole stored record at once, so a stray write to some other
        // member would show as well.
        EXPECT_EQ(WorldRecordToJson(Same), WorldRecordToJson(Base)) << Bad;
    }
    FKRVWorldRecord W = Base;
    AdvanceSliceWorld(W, 0.016, Context);
    const FKRVPlayerRecord& After = First(W);
    ASSERT_EQ(After.Inventory.size(), 2u);
    EXPECT_EQ(After.Inventory[0].ItemId, FName("I_WOOD"));
    EXPECT_EQ(After.Inventory[1].ItemId, FName("I_PLANT"));
    EXPECT_EQ(W.ExpiredUnits.FindRef(FName("I_MEAT")), 3);
    EXPECT_EQ(After.Slice.Revision, 2);
    EXPECT_TRUE(W.Corpses[0].Expired);
    EXPECT_TRUE(W.Corpses[0].Contents.empty());
    EXPECT_EQ(W.ExpiredUnits.FindRef(FName("I_BONE")), 4);
    EXPECT_EQ(W.Corpses[0].Revision, 2);
    EXPECT_EQ(W.Nodes.FindRef(NodeA), 30);
    EXPECT_FALSE(W.NodeRenewAt.Contains(NodeA));
    EXPECT_TRUE(W.NodeRenewAt.Contains(FName("GONE"))) << "a renewal of an unknown node stays";

    // Research: four steps of 0.25 s complete 1 s; a 10 s stall gives 0.25 s.
    FKRVWorldRecord R = TickWorld();
    FKRVPlayerSlice& S = First(R).Slice;
    S.Research = FName("R_BASIC");
    S.ResearchRemaining = 1.0;
    // Progress is measured from this cursor to the clock, so it starts at the clock's 100.0.
    S.ResearchCursor = 100.0;
    S.ResearchOperation = FGuid::NewGuid();
    // Copied before the loop, while the full second of research is still to do.
    FKRVWorldRecord Stall = R;
    // 0.25 is exact in binary, so four steps take 1.0 to exactly 0 and the fourth one completes.
    for (int32 Step = 0; Step < 4; ++Step)
    {
        // The clock moves before the step, so each step sees 0.25 s between the cursor and now.
        R.SimulationSeconds += 0.25;
        AdvanceSliceWorld(R, 0.25, Context);
    }
    EXPECT_TRUE(First(R).Slice.Research.IsNone());
    EXPECT_EQ(First(R).Slice.Knowledge, (TArray<FName>{FName("R_BASIC")})) << "already known: not duplicated";
    EXPECT_EQ(First(R).Slice.Revision, 2);
    EXPECT_FALSE(First(R).Slice.ResearchOperation.IsValid());
    Stall.SimulationSeconds += 10.0;
    AdvanceSliceWorld(Stall, 10.0, Context);
    // 1.0 - 0.25: a single step credits at most a quarter of a second, although 10 s went by.
    EXPECT_EQ(First(Stall).Slice.ResearchRemaining, 0.75);
    // The cursor jumps all the way to the clock, so the 9.75 s that were not credited are not made
    // up by later steps.
    EXPECT_EQ(First(Stall).Slice.ResearchCursor, 110.0);

    // Combat flags clear only once every deadline has passed.
    FKRVWorldRecord F = TickWorld();
    First(F).Slice.DownSpent = true;
    First(F).Slice.CombatEpisode = FGuid::NewGuid();
    // Half a second after the clock, so one deadline is still running and the flags must stay.
    First(F).Slice.CombatUntil = 100.5;
    FKRVWorldRecord G = F;
    AdvanceSliceWorld(F, 0.1, Context);
    EXPECT_TRUE(First(F).Slice.DownSpent);
    // A deadline equal to the clock counts as passed. G was copied before F's step and differs
    // from it in this value alone.
    First(G).Slice.CombatUntil = 100.0;
    AdvanceSliceWorld(G, 0.1, Context);
    EXPECT_FALSE(First(G).Slice.DownSpent);
    EXPECT_FALSE(First(G).Slice.CombatEpisode.IsValid());

    // A downed player whose time ran out dies in the step; the flag reset, which reads the state
    // again after the death, does not apply to him in the same step.
    FKRVWorldRecord D = TickWorld();
    FString Discarded;
    ASSERT_TRUE(DefeatPlayer(D, D.Players.begin()->Key, false, Discarded));
    const FGuid Episode = FGuid::NewGuid();
    First(D).Slice.CombatEpisode = Episode;
    // Exactly the end of the downed time; the boundary already means death.
    D.SimulationSeconds = First(D).Slice.DownUntil;
    AdvanceSliceWorld(D, 0.1, Context);
    EXPECT_EQ(First(D).Slice.LifeState, FName("Dead"));
    EXPECT_TRUE(First(D).Slice.DownSpent);
    EXPECT_EQ(First(D).Slice.CombatEpisode, Episode);
}

// Time-only frames move the live record without a commit; a durable change commits once.
TEST_F(SliceTick, FramesCommitOnlyDurableChanges)
{
    Activate();
    const FString Owner = KRVWorldFixtures::Profile("owner");
    Player("owner", FVector(0, 0, 100), [](FKRVPlayerRecord& P) { P.GatherCooldown = 4.0; });
    const double Start = Live().SimulationSeconds;
    const int64 Before = Lsn();
    const FString Journal = WorldDir + "/Journal";
    for (int32 Frame = 1; Frame <= 10; ++Frame)
    {
        // The test calls TickSlice directly and moves the clock itself, by the same 0.016 s it
        // passes as the frame length.
        Live().SimulationSeconds += 0.016;
        Mode->TickSlice(0.016f);
    }
    EXPECT_EQ(Lsn(), Before) << "time alone never commits";
    // Shows that the quiet frames did work: the cursor follows the clock in the live record
    // although no commit was written.
    EXPECT_EQ(PlayerOf(Owner).Slice.ObservationCursor, Live().SimulationSeconds) << "the live record moved";
    EXPECT_GT(Live().SimulationSeconds, Start);

    // A chest stack spoils: one commit, then quiet frames again.
    CommitEdit([&](FKRVWorldRecord& W) {
        // Pushed before the chest, which refers to it through Slab.Id; CommitEdit sends both to
        // the store together.
        const FKRVBuildRecord Slab = KRVWorldFixtures::MakeCompletePiece("B_FOUNDATION_WOOD", Owner, -5, 5, 0, FGuid());
        W.Builds.push_back(Slab);
        W.Builds.push_back(KRVWorldFixtures::MakeCompletePiece("B_CHEST_SMALL", Owner, -5, 5, 0, Slab.Id));
        W.Builds.back().Contents = {MakeStack("I_WOOD", 2, 0.0), MakeStack("I_MEAT", 1, 0.0)};
        // 0.01 s ahead of the clock, so the next 0.016 s frame passes it. Index 1 is the meat; the
        // wood stays and leaves the one stack expected below.
        W.Builds.back().Contents[1].ExpiresAt = W.SimulationSeconds + 0.01;
    });
    const int64 BeforeSpoil = Lsn();
    Live().SimulationSeconds += 0.016;
    Mode->TickSlice(0.016f);
    EXPECT_EQ(Lsn(), BeforeSpoil + 1);
    EXPECT_EQ(Live().Builds.back().Contents.size(), 1u);
    EXPECT_EQ(Live().ExpiredUnits.FindRef(FName("I_MEAT")), 1);
    Live().SimulationSeconds += 0.016;
    Mode->TickSlice(0.016f);
    EXPECT_EQ(Lsn(), BeforeSpoil + 1);

    // Research completing commits once; the live and the stored record agree afterwards.
    CommitEdit([&](FKRVWorldRecord& W) {
        FKRVPlayerSlice& S = FindPlayerRecordChecked(W, Owner).Slice;
        S.Research = FName("R_BASIC");
        // With frames of 0.016 s, the first leaves 0.004 s, the second completes the research and
        // the third has nothing to do, so three frames give one commit.
        S.ResearchRemaining = 0.02;
        S.ResearchCursor = W.SimulationSeconds;
        S.ResearchOperation = FGuid::NewGuid();
    });
    const int64 BeforeResearch = Lsn();
    for (int32 Frame = 0; Frame < 3; ++Frame)
    {
        Live().SimulationSeconds += 0.016;
        Mode->TickSlice(0.016f);
    }
    EXPECT_EQ(Lsn(), BeforeResearch + 1);
    EXPECT_TRUE(ArrayContains(PlayerOf(Owner).Slice.Knowledge, FName("R_BASIC")));
    EXPECT_TRUE(Mode->Store->bOpen);

    // Nothing happens while the store is closed or the authority inactive.
    Mode->AuthorityActive = false;
    // Taken after the authority was switched off, so any later difference comes from the TickSlice
    // call.
    const FString Json = WorldRecordToJson(Live());
    Mode->TickSlice(0.016f);
    EXPECT_EQ(WorldRecordToJson(Live()), Json);
}

// Three pawns stand 5000 cm apart, each facing its own creature: one can learn, one is downed and
// one looks at a dead body. Just the first may gain observation time, and none of it may cause a
// commit.
TEST_F(SliceTick, Observation)
{
    Activate();
    const FVector At(0, 0, 100);
    AKRVCharacter* Watcher = Player("watcher", At);
    AddCreatureAhead(At, 100.f);
    const FVector Far(0, 5000, 100);
    AKRVCharacter* Downed = Player("downed", Far, [](FKRVPlayerRecord& P) {
        P.Health = 0.f;
        P.Slice.Fighter.Health = 0.0;
        P.Slice.LifeState = FName("Down");
        // Far beyond the 40 s this test runs, so the player stays down and does not die on the
        // way.
        P.Slice.DownUntil = 1.0e4;
        // An odd value that the clock would not produce by chance, so an untouched cursor can be
        // recognised at the end.
        P.Slice.ObservationCursor = 0.5;
    });
    AddCreatureAhead(Far, 100.f);
    const FVector Dead(0, 10000, 100);
    AKRVCharacter* Mourner = Player("mourner", Dead);
    AddCreatureAhead(Dead, 0.f);
    const int64 Before = Lsn();
    const FName Species("MAD-1");
    for (int32 Frame = 1; Frame <= 400; ++Frame)
    {
        Live().SimulationSeconds += 0.1;
        Mode->TickSlice(0.1f);
        if (Frame == 1)
        {
            // A frame of 0.1 s credits 0.05 s. At that rate 400 frames would give 20 s, so the
            // exact 15.0 checked after the loop also shows a ceiling.
            EXPECT_EQ(PlayerOf(Watcher->ProfileId).Slice.ObservationSeconds.FindRef(Species), 0.05);
        }
    }
    EXPECT_EQ(PlayerOf(Watcher->ProfileId).Slice.ObservationSeconds.FindRef(Species), 15.0);
    EXPECT_EQ(PlayerOf(Watcher->ProfileId).Slice.ObservationCursor, Live().SimulationSeconds);
    EXPECT_FALSE(PlayerOf(Downed->ProfileId).Slice.ObservationSeconds.Contains(Species));
    EXPECT_EQ(PlayerOf(Downed->ProfileId).Slice.ObservationCursor, 0.5) << "a downed player keeps the cursor";
    EXPECT_FALSE(PlayerOf(Mourner->ProfileId).Slice.ObservationSeconds.Contains(Species)) << "a dead creature teaches nothing";
    // The cursor moves on even when nothing was learned, so time spent without a living target is
    // not credited later.
    EXPECT_EQ(PlayerOf(Mourner->ProfileId).Slice.ObservationCursor, Live().SimulationSeconds);
    EXPECT_EQ(Lsn(), Before);
}

TEST_F(SliceTick, Thrusts)
{
    Activate();
    AKRVCharacter* Missed = Player("missed", FVector(0, 0, 100));
    AKRVCharacter* Cancelled = Player("cancelled", FVector(0, 3000, 100));
    AKRVCharacter* Active = Player("active", FVector(0, 6000, 100));
    AKRVCharacter* Orphan = Player("orphan", FVector(0, 9000, 100));
    const double Now = Live().SimulationSeconds;
    // Arms the body's fighter state and not the record. The times are relative to Now, and the
    // clock is not moved in this test, so each window stays open or closed through both ticks.
    auto Arm = [&](AKRVCharacter* Pawn, double WindupEnd, double ActiveEnd, bool bCancelled) {
        Pawn->Fighter.Cancelled = bCancelled;
        Pawn->Fighter.HitSpent = false;
        Pawn->Fighter.AttackStart = Now - 2.0;
        Pawn->Fighter.WindupEnd = WindupEnd;
        Pawn->Fighter.ActiveEnd = ActiveEnd;
    };
    // The window closed half a second ago with the hit unspent: the tick has to mark it spent, in
    // one commit.
    Arm(Missed, Now - 1.0, Now - 0.5, false);
    Arm(Cancelled, Now - 1.0, Now - 0.5, true);
    // The window runs from 0.1 s ago to 0.5 s ahead, so this thrust goes to ResolveThrustImpact
    // and is not marked as missed.
    Arm(Active, Now - 0.1, Now + 0.5, false);
    // An admitted pawn whose record went missing is skipped without a commit.
    Arm(Orphan, Now - 1.0, Now - 0.5, false);
    // Removed from the live record while the pawn stays in the world; the tick must cope with a
    // body that has no player entry.
    Live().Players.Remove(Orphan->ProfileId);
    const int64 Before = Lsn();
    Mode->TickSlice(0.016f);
    EXPECT_EQ(Lsn(), Before + 1) << "one commit: the missed thrust";
    EXPECT_TRUE(PlayerOf(Missed->ProfileId).Slice.Fighter.HitSpent);
    EXPECT_TRUE(Missed->Fighter.HitSpent) << "the body follows the commit";
    EXPECT_FALSE(PlayerOf(Cancelled->ProfileId).Slice.Fighter.HitSpent);
    // Holds the active pawn alone: the missed, cancelled and orphaned thrusts must not reach the
    // combat rule.
    EXPECT_EQ(Counting->Resolved, (TArray<AKRVCharacter*>{Active}));
    // The same instant again. The missed thrust is already spent, so a second commit here would
    // mean that the tick does not look at HitSpent.
    Mode->TickSlice(0.016f);
    EXPECT_EQ(Lsn(), Before + 1) << "not marked again";
    EXPECT_FALSE(Cancelled->Fighter.HitSpent);
    EXPECT_EQ(Counting->Resolved.size(), 2u) << "the active window resolves every frame until the combat rule spends it";
}
