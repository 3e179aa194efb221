/*
 * Exercises the object system through a handful of small reflected classes: lookup by name,
 * naming, subobject creation, casts, weak pointers, iteration and delegates. Objects live in a
 * process-wide table, so the fixture empties it after each of its tests. The lifetime tests follow
 * one order: create, mark as garbage, check what handles, iterators or bindings see, and in two of
 * them collect and check again. A marked object's memory may still be read until CollectGarbage
 * runs; after that only handles to it are used.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Delegates.h"
#include "UObject.h"

namespace
{
class UTestPart : public UObject
{
    DECLARE_CLASS(UTestPart, UObject)
};
class UTestSpecialPart : public UTestPart
{
    DECLARE_CLASS(UTestSpecialPart, UTestPart)
};
class UTestOther : public UObject
{
    DECLARE_CLASS(UTestOther, UObject)
};
class UTestHolder : public UObject
{
    DECLARE_CLASS(UTestHolder, UObject)
    UTestHolder(const FObjectInitializer& Init) : UObject(Init)
    {
        // The string is the key a derived class uses to swap the part's class, so it must match
        // the name in UTestSpecialHolder's override.
        Part = CreateDefaultSubobject<UTestPart>("MainPart");
        Spare = CreateDefaultSubobject<UTestPart>("SparePart");
        // Sampled here because the result after construction would not show whether the object can
        // already be weakly referenced while its constructor runs.
        bWeakSelfValidInConstructor = TWeakObjectPtr<UTestHolder>(this).IsValid();
    }
    UTestPart* Part = nullptr;
    UTestPart* Spare = nullptr;
    bool bWeakSelfValidInConstructor = false;
    int32 Calls = 0;
    // Adds the payload rather than counting calls, so a total shows which broadcasts arrived: 2
    // then 3 gives 5.
    void OnEvent(int32 V) { Calls += V; }
};
class UTestSpecialHolder : public UTestHolder
{
    // The override has to travel in the initializer handed to the base, because UTestHolder's
    // constructor creates the parts before this class's own body runs.
    DECLARE_CLASS(UTestSpecialHolder, UTestHolder)
    UTestSpecialHolder(const FObjectInitializer& Init)
        : UTestHolder(Init.SetDefaultSubobjectClass<UTestSpecialPart>("MainPart"))
    {
    }
};
} // namespace

IMPLEMENT_CLASS(UTestPart)
IMPLEMENT_CLASS(UTestSpecialPart)
IMPLEMENT_CLASS(UTestOther)
IMPLEMENT_CLASS(UTestHolder)
IMPLEMENT_CLASS(UTestSpecialHolder)

class ObjectTest : public testing::Test
{
protected:
    // Without this, objects left by one test would show up in the iterator counts of another.
    void TearDown() override { DestroyAllObjects(); }
};

TEST_F(ObjectTest, ClassesAreFoundByNameWithoutPrefixIgnoringCase)
{
    EXPECT_EQ(FindClassByName("TestPart"), UTestPart::StaticClass());
    EXPECT_EQ(FindClassByName("testspecialpart"), UTestSpecialPart::StaticClass());
    // A full script path resolves by the part after the dot.
    EXPECT_EQ(FindClassByName("/Script/Engine.TestHolder"), UTestHolder::StaticClass());
    // Lookup does not strip the U, so the C++ spelling finds nothing.
    EXPECT_EQ(FindClassByName("UTestPart"), nullptr);
    EXPECT_EQ(FindClassByName(""), nullptr);
    EXPECT_TRUE(UTestSpecialPart::StaticClass()->IsChildOf<UTestPart>());
    EXPECT_FALSE(UTestPart::StaticClass()->IsChildOf<UTestSpecialPart>());
}

TEST_F(ObjectTest, NamesCountPerClassAndKeepOnlySafeCharacters)
{
    // Counters are per class and per process, so read the next number from a first object.
    UTestOther* First = NewObject<UTestOther>();
    const FString Prefix = "TestOther_";
    // rfind from position 0 can only match at the start, making this a prefix test. It is an
    // ASSERT because the substr below relies on it.
    ASSERT_EQ(First->GetName().rfind(Prefix, 0), 0u);
    // If the first object is TestOther_4, N is 4 and the next two must be TestOther_5 and
    // TestOther_6.
    const int64 N = Atoi64(First->GetName().substr(Prefix.size()));
    EXPECT_EQ(NewObject<UTestOther>()->GetName(), Printf("TestOther_%lld", static_cast<long long>(N + 1)));
    // Another class does not advance this counter.
    NewObject<UTestPart>();
    EXPECT_EQ(NewObject<UTestOther>()->GetName(), Printf("TestOther_%lld", static_cast<long long>(N + 2)));

    const struct
    {
        const char* Given;
        // Each rejected character becomes its own underscore, without merging: the space and the
        // opening quote give the double underscore in with__quote_.
        const char* Expected;
    } Cases[] = {{"Plain_Name1", "Plain_Name1"}, {"with \"quote\"", "with__quote_"}, {"back\\slash", "back_slash"}, {"line\nbreak", "line_break"}};
    for (const auto& Case : Cases)
        EXPECT_EQ(NewObject<UTestOther>(nullptr, nullptr, Case.Given)->GetName(), Case.Expected) << Case.Given;
}

TEST_F(ObjectTest, SubobjectsKeepNamesAndHonourClassOverrides)
{
    UTestHolder* Plain = NewObject<UTestHolder>();
    // Stops the test here on null, since the following lines dereference Part.
    ASSERT_NE(Plain->Part, nullptr);
    EXPECT_EQ(Plain->Part->GetName(), "MainPart");
    EXPECT_EQ(Plain->Part->GetOuter(), Plain);
    EXPECT_EQ(Plain->Part->GetClass(), UTestPart::StaticClass());
    EXPECT_TRUE(Plain->bWeakSelfValidInConstructor);
    EXPECT_EQ(Plain->Part->GetPathName(), Plain->GetName() + ".MainPart");

    UTestSpecialHolder* Special = NewObject<UTestSpecialHolder>();
    EXPECT_EQ(Special->Part->GetClass(), UTestSpecialPart::StaticClass());
    EXPECT_EQ(Special->Spare->GetClass(), UTestPart::StaticClass()) << "an override applies to its own name only";
    // The override belongs to that construction: a plain holder made afterwards is unaffected.
    EXPECT_EQ(NewObject<UTestHolder>()->Part->GetClass(), UTestPart::StaticClass());
}

TEST_F(ObjectTest, CastFollowsTheClassTree)
{
    UObject* Special = NewObject<UTestSpecialPart>();
    UObject* Other = NewObject<UTestOther>();
    EXPECT_EQ(Cast<UTestPart>(Special), Special);
    EXPECT_EQ(Cast<UTestPart>(Other), nullptr);
    // The static_cast gives the template a typed null pointer to deduce from.
    EXPECT_EQ(Cast<UTestPart>(static_cast<UObject*>(nullptr)), nullptr);
    EXPECT_EQ(CastChecked<UTestPart>(Special), Special);
    EXPECT_TRUE(Special->IsA<UTestPart>());
    EXPECT_FALSE(Other->IsA<UTestPart>());
}

TEST(ObjectDeathTest, FailedCastCheckedIsFatal)
{
    // The statement runs in a child process, so its object never reaches this process's table and
    // no fixture is needed. The number is matched by pattern because it depends on how many
    // objects were made before.
    EXPECT_EXIT(
        {
            UObject* Other = NewObject<UTestOther>();
            CastChecked<UTestPart>(Other);
        },
        testing::ExitedWithCode(3), "Fatal: CastChecked failed: TestOther_[0-9]+ of class TestOther is not a TestPart");
    EXPECT_EXIT(CastChecked<UTestPart>(static_cast<UObject*>(nullptr)), testing::ExitedWithCode(3), "is null");
}

TEST_F(ObjectTest, WeakPointersGoNullWhenMarkedAndStayNullAfterSlotReuse)
{
    UTestHolder* Holder = NewObject<UTestHolder>();
    TWeakObjectPtr<UTestHolder> Weak(Holder);
    TWeakObjectPtr<UTestPart> WeakPart(Holder->Part);
    // A handle to a derived class converts to one of its base and tracks the same object.
    TWeakObjectPtr<UObject> Widened = Weak;
    EXPECT_EQ(Weak.Get(), Holder);
    EXPECT_EQ(Widened.Get(), Holder);

    Holder->MarkAsGarbage();
    EXPECT_EQ(Weak.Get(), nullptr) << "null from the moment of marking, before memory goes";
    EXPECT_TRUE(Weak.IsStale());
    // Reading Holder->Part is still valid here, as marking leaves the memory in place until
    // collection.
    EXPECT_EQ(WeakPart.Get(), Holder->Part) << "the subobject itself is not marked yet";

    // Holder dangles from here on, so only the handles are checked. The loop below makes eight
    // holders with two parts each, 24 objects, far more than the three slots released here.
    CollectGarbage();
    EXPECT_EQ(WeakPart.Get(), nullptr) << "inner objects go with their outer";
    // New objects reuse the freed slots; old handles must not resolve to them.
    for (int I = 0; I < 8; ++I)
        NewObject<UTestHolder>();
    EXPECT_EQ(Weak.Get(), nullptr);
    EXPECT_EQ(WeakPart.Get(), nullptr);
    // A handle that never pointed at anything is null but not stale, which separates "never set"
    // from "object gone".
    EXPECT_FALSE(TWeakObjectPtr<UTestHolder>().IsStale());
}

TEST_F(ObjectTest, IteratorVisitsLiveObjectsOfClassAndSubclasses)
{
    UTestPart* A = NewObject<UTestPart>();
    UTestSpecialPart* B = NewObject<UTestSpecialPart>();
    UTestPart* C = NewObject<UTestPart>();
    NewObject<UTestOther>();
    // Marked but not collected, so C still occupies its slot and the iterator itself has to skip
    // it.
    C->MarkAsGarbage();
    TArray<UTestPart*> Seen;
    for (TObjectIterator<UTestPart> It; It; ++It)
        Seen.push_back(*It);
    // Table order reuses freed slots, so compare as a set.
    std::sort(Seen.begin(), Seen.end());
    TArray<UTestPart*> Expected{A, B};
    std::sort(Expected.begin(), Expected.end());
    EXPECT_EQ(Seen, Expected);
    int32 Special = 0;
    for (TObjectIterator<UTestSpecialPart> It; It; ++It)
        ++Special;
    // Only B counts, since iterating a subclass must leave out plain UTestPart objects.
    EXPECT_EQ(Special, 1);
}

TEST_F(ObjectTest, WeakBindingsAreSkippedOnceTheirObjectIsGone)
{
    TMulticastDelegate<int32> Event;
    UTestHolder* Kept = NewObject<UTestHolder>();
    UTestHolder* Gone = NewObject<UTestHolder>();
    int32 LambdaCalls = 0;
    Event.AddUObject(Kept, &UTestHolder::OnEvent);
    Event.AddUObject(Gone, &UTestHolder::OnEvent);
    // The lambda is bound to no object, so its handle is the means of removing it.
    const FDelegateHandle Lambda = Event.AddLambda([&](int32 V) { LambdaCalls += V; });
    Event.Broadcast(2);
    EXPECT_EQ(Kept->Calls, 2);
    EXPECT_EQ(Gone->Calls, 2);

    Gone->MarkAsGarbage();
    Event.Broadcast(3);
    EXPECT_EQ(Kept->Calls, 5);
    // Gone is read before collection, while its memory still exists; the total stays at 2 because
    // the second broadcast skipped it.
    EXPECT_EQ(Gone->Calls, 2);
    CollectGarbage();
    // The binding to Gone is still registered with its object destroyed, so this call must get
    // past it without touching that memory.
    Event.Broadcast(1);
    EXPECT_EQ(Kept->Calls, 6);
    EXPECT_TRUE(Event.Remove(Lambda));
    Event.Broadcast(1);
    // 2 + 3 + 1 = 6; the broadcast after Remove adds nothing.
    EXPECT_EQ(LambdaCalls, 6);
}
