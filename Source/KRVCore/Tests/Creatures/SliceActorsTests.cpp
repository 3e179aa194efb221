// The capture and corpse actors the host keeps in step with the live record: props by phase, the
// corral and its gate, removal, corpse poses, the actor index, the corpse bound, and a client's copy.
#include "Authority/KRVAuthorityFixture.h"
#include "Authority/KRVPlayerRules.h"
#include "Authority/KRVSliceHooks.h"
#include "Authority/KRVSurvivalLoopback.h"
#include "Creatures/KRVCreature.h"

namespace
{
// Actors already being destroyed are left out, because the iterator may still meet them before
// they are gone from the world.
template <class T>
int32 CountActors(const UWorld* World)
{
    int32 N = 0;
    for (TActorIterator<T> It(World); It; ++It)
        N += It->IsActorBeingDestroyed() ? 0 : 1;
    return N;
}

// Returns the last actor the iterator yields, or null when there is none. It doesn't check for a
// second one, so the caller must know that at most one exists.
template <class T>
T* OnlyActor(const UWorld* World)
{
    T* Found = nullptr;
    for (TActorIterator<T> It(World); It; ++It)
        Found = *It;
    return Found;
}

// Only full query and physics collision counts; a part with queries alone is reported as not
// colliding.
bool Collides(const UPrimitiveComponent* Part) { return Part->GetCollisionEnabled() == ECollisionEnabled::QueryAndPhysics; }

// Which of the actor's props show: marks, dam, posts (gate posts counted apart).
struct FShown
{
    int32 Marks = 0;
    bool bMark[3] = {false, false, false};
    bool bDam = false;
    int32 Posts = 0;
    int32 GatePosts = 0;
    // Stays true only while the dam and every post collide exactly when they are visible.
    bool bCollisionFollows = true;
};

// Reads the components rather than the record or the replicated fields, so the same check serves
// the host's actor and a client's copy.
FShown Shown(const AKRVCaptureActor& Actor)
{
    FShown S;
    for (size_t I = 0; I < Actor.Markers.size() && I < 3; ++I)
    {
        S.bMark[I] = Actor.Markers[I]->IsVisible();
        S.Marks += S.bMark[I] ? 1 : 0;
    }
    S.bDam = Actor.Dam->IsVisible();
    S.bCollisionFollows = Collides(Actor.Dam) == S.bDam;
    const TArray<FVector> Offsets = GetCorralPostOffsets();
    for (size_t K = 0; K < Actor.Posts.size(); ++K)
    {
        const bool bVisible = Actor.Posts[K]->IsVisible();
        // Checked before hidden posts are skipped, since an invisible post that still blocks is
        // one of the cases this must catch.
        S.bCollisionFollows = S.bCollisionFollows && Collides(Actor.Posts[K]) == bVisible;
        if (!bVisible)
            continue;
        ++S.Posts;
        // Gate posts are recognised by place: the middle of the corral's +X side. Offsets and
        // Posts share their index, and a visible gate post is counted in Posts as well.
        if (Offsets[K].X > 149.0 && std::fabs(Offsets[K].Y) < 70.0)
            ++S.GatePosts;
    }
    return S;
}

// Fields not set here keep their defaults, and the tests rely on that for an encounter that starts
// in phase 0 with no marks placed.
FKRVCaptureRecord MakeCapture(const FVector& Anchor)
{
    FKRVCaptureRecord C;
    C.Id = FGuid::NewGuid();
    C.Creature = FGuid::NewGuid();
    C.Seed = FGuid::NewGuid();
    C.Anchor = C.AnimalGoal = Anchor;
    return C;
}

FKRVCorpseRecord MakeCorpse(const FVector& Position, bool bCreature, bool bExpired)
{
    FKRVCorpseRecord C;
    C.Id = FGuid::NewGuid();
    C.Life = FGuid::NewGuid();
    C.Position = Position;
    C.Creature = bCreature;
    C.Expired = bExpired;
    // Only a filler for tests that just sync actors. Tests that commit the record or step the
    // world set a later time themselves.
    C.ExpiresAt = 10.0;
    return C;
}
} // namespace

class SliceActors : public Authority
{
protected:
    // This is the store's own record, not a copy. Edits skip Commit, and the actors follow at the
    // next SyncSlicePresentationActors.
    FKRVWorldRecord& Live() { return Mode->Store->Record; }
    AKRVCaptureActor* Capture() { return Live().Captures.empty() ? nullptr : Mode->FindCaptureActor(Live().Captures[0].Id); }
};

TEST_F(SliceActors, Visibility)
{
    OpenStore();
    // The anchor lies at the height of the body's centre, so the ground is H below it. That is why
    // the expected prop heights are written as 6 - H and 25 - H.
    const double H = GetCreatureDefinition().BoxHalfExtent.Z;
    const FVector Anchor(1000.0, -2000.0, 21.875);
    Live().Captures.push_back(MakeCapture(Anchor));
    Mode->SyncSlicePresentationActors();
    ASSERT_EQ(CountActors<AKRVCaptureActor>(World), 1);
    AKRVCaptureActor* Actor = Capture();
    ASSERT_NE(Actor, nullptr);
    EXPECT_EQ(Actor->GetActorLocation(), Anchor);
    FShown S = Shown(*Actor);
    EXPECT_EQ(S.Marks, 2);
    EXPECT_FALSE(S.bMark[2]);
    EXPECT_FALSE(S.bDam);
    EXPECT_EQ(S.Posts, 0);
    EXPECT_TRUE(S.bCollisionFollows);
    EXPECT_TRUE(Actor->Markers[1]->GetComponentLocation().Equals(Anchor + FVector(-300.0, 200.0, 6.0 - H), 1e-6));

    // Both phase-0 marks show the dam; its box blocks like any world-dynamic body.
    Live().Captures[0].Marks = 3;
    // Marks holds one bit per mark: 3 is 1 + 2, so marks 0 and 1 are both placed.
    Mode->SyncSlicePresentationActors();
    S = Shown(*Actor);
    EXPECT_TRUE(S.bDam);
    EXPECT_TRUE(S.bCollisionFollows);
    EXPECT_EQ(Actor->Dam->GetCollisionObjectType(), ECC_WorldDynamic);
    EXPECT_TRUE(Actor->Dam->GetComponentLocation().Equals(Anchor + FVector(-300.0, 0.0, 25.0 - H), 1e-6));

    // The corral: 36 posts round its centre, the three gate posts hidden while the gate is open.
    FKRVCaptureRecord& Record = Live().Captures[0];
    // Record refers to an element of Captures, so no capture may be added or removed while it is
    // in use.
    Record.Phase = 2;
    Record.Marks = 2;
    Record.CorralClosed = true;
    Record.CorralGateOpen = false;
    // Moved 40 cm off the anchor so that the post check below can tell a corral built round
    // CorralCenter from one built round the actor.
    Record.CorralCenter = Anchor + FVector(40.0, 0.0, 0.0);
    Mode->SyncSlicePresentationActors();
    S = Shown(*Actor);
    EXPECT_EQ(S.Marks, 3);
    EXPECT_EQ(S.Posts, 36);
    EXPECT_EQ(S.GatePosts, 3);
    EXPECT_TRUE(S.bCollisionFollows);
    EXPECT_TRUE(Actor->Posts[5]->GetComponentLocation().Equals(Record.CorralCenter + GetCorralPostOffsets()[5] - FVector(0, 0, H), 1e-6));
    Record.CorralGateOpen = true;
    Mode->SyncSlicePresentationActors();
    S = Shown(*Actor);
    // 36 posts less the 3 of the gate. The rest of the ring must keep both its visibility and its
    // collision.
    EXPECT_EQ(S.Posts, 33);
    EXPECT_EQ(S.GatePosts, 0);
    EXPECT_TRUE(S.bCollisionFollows);

    // Complete: marks go, dam and corral stay; lost: everything goes.
    Record.Complete = true;
    Record.Phase = 3;
    Mode->SyncSlicePresentationActors();
    S = Shown(*Actor);
    EXPECT_EQ(S.Marks, 0);
    EXPECT_TRUE(S.bDam);
    EXPECT_EQ(S.Posts, 33);
    // PropsRemoved wins over Complete, which had kept the dam and corral standing. The actor
    // itself remains and only its props go, along with their collision.
    Record.PropsRemoved = true;
    Mode->SyncSlicePresentationActors();
    S = Shown(*Actor);
    EXPECT_EQ(S.Marks + S.Posts, 0);
    EXPECT_FALSE(S.bDam);
    EXPECT_TRUE(S.bCollisionFollows);

    // Replicated values out of range choose nothing past the props.
    Actor->Removed = false;
    // The fields are written on the actor and OnRep_State is called by hand, as if the values had
    // arrived by replication. The record isn't involved, so no sync may run before the checks.
    Actor->Complete = false;
    Actor->Phase = 1000000;
    Actor->Marks = -1;
    Actor->OnRep_State();
    EXPECT_EQ(Shown(*Actor).Marks, 3);
    // A phase below the range shows two marks, as phase 0 does, while the huge one above shows
    // three.
    Actor->Phase = -5;
    Actor->OnRep_State();
    EXPECT_EQ(Shown(*Actor).Marks, 2);

    // Corpses: a creature's lies 20 cm low, a player's 60 cm; an expired one is hidden.
    Live().Corpses = {MakeCorpse(FVector(10, 20, 30), true, false), MakeCorpse(FVector(50, 60, 70), false, false),
                      MakeCorpse(FVector(0, 0, 0), true, true)};
    Mode->SyncSlicePresentationActors();
    ASSERT_EQ(CountActors<AKRVCorpseActor>(World), 3);
    AKRVCorpseActor* Beast = Mode->FindCorpseActor(Live().Corpses[0].Id);
    AKRVCorpseActor* Person = Mode->FindCorpseActor(Live().Corpses[1].Id);
    AKRVCorpseActor* Old = Mode->FindCorpseActor(Live().Corpses[2].Id);
    ASSERT_TRUE(Beast && Person && Old);
    // Both corpses end at Z 10: 30 - 20 for the creature and 70 - 60 for the player.
    EXPECT_EQ(Beast->GetActorLocation(), FVector(10, 20, 10));
    EXPECT_EQ(Beast->Body->GetRelativeScale3D(), FVector(0.9, 0.6, 0.25));
    EXPECT_EQ(Person->GetActorLocation(), FVector(50, 60, 10));
    EXPECT_EQ(Person->Body->GetRelativeScale3D(), FVector(0.5, 1.2, 0.3));
    EXPECT_FALSE(Beast->IsHidden());
    // An expired corpse keeps its actor, which is why three were counted above.
    EXPECT_TRUE(Old->IsHidden());
    EXPECT_EQ(Beast->Body->GetCollisionEnabled(), ECollisionEnabled::NoCollision);

    // A second sync with unchanged records spawns nothing and gives the same actors.
    Mode->SyncSlicePresentationActors();
    EXPECT_EQ(CountActors<AKRVCorpseActor>(World), 3);
    EXPECT_EQ(CountActors<AKRVCaptureActor>(World), 1);
    EXPECT_EQ(Mode->FindCorpseActor(Live().Corpses[0].Id), Beast);
    EXPECT_EQ(Capture(), Actor);
}

// The index gives the linear search's answer: the first actor in spawn order showing the id, also
// when an earlier actor shows it later, or when the indexed actor is destroyed.
TEST_F(SliceActors, IndexMatchesTheLinearSearch)
{
    OpenStore();
    const FGuid A = FGuid::NewGuid();
    // The reference answer: a plain walk over the actors that skips those being destroyed.
    auto Linear = [&](const FGuid& Id) -> AKRVCorpseActor* {
        for (TActorIterator<AKRVCorpseActor> It(World); It; ++It)
            if (It->CorpseId == Id && !It->IsActorBeingDestroyed())
                return *It;
        return nullptr;
    };
    // Asking before any actor has the id makes sure that a miss isn't remembered once Second takes
    // the id.
    EXPECT_EQ(Mode->FindCorpseActor(A), nullptr);
    AKRVCorpseActor* First = World->SpawnActor<AKRVCorpseActor>();
    AKRVCorpseActor* Second = World->SpawnActor<AKRVCorpseActor>();
    AKRVCorpseActor* Third = World->SpawnActor<AKRVCorpseActor>();
    // CorpseId is set directly on the actors, with no sync to tell the index, so the lookup has to
    // notice the change by itself.
    Second->CorpseId = A;
    EXPECT_EQ(Mode->FindCorpseActor(A), Second);
    First->CorpseId = A;
    Third->CorpseId = A;
    // Second was the answer a moment ago and still shows the id, yet First comes earlier in spawn
    // order and must replace it.
    EXPECT_EQ(Mode->FindCorpseActor(A), First);
    EXPECT_EQ(Linear(A), First);
    First->Destroy();
    EXPECT_EQ(Mode->FindCorpseActor(A), Linear(A));
    // With First gone, the answer falls back to Second and not to Third, which also shows the id.
    EXPECT_EQ(Mode->FindCorpseActor(A), Second);
}

class CreatureDeath : public SliceActors
{
};

TEST_F(CreatureDeath, Bound)
{
    OpenStore();
    FKRVWorldRecord W = Live();
    ASSERT_FALSE(W.Creatures.empty());
    W.SimulationSeconds = 100.0;
    W.Corpses.clear();
    for (int32 I = 0; I < MaxCorpses; ++I)
    {
        // The list is filled to its bound with just one expired corpse, at index 2. The clock at
        // 100 is well short of ExpiresAt, so the flag alone marks the corpse that can give way.
        FKRVCorpseRecord C = MakeCorpse(FVector(I, 0, 0), false, I == 2);
        C.ExpiresAt = 1000.0;
        W.Corpses.push_back(C);
    }
    ASSERT_TRUE(Mode->Store->Commit(W)) << Mode->Store->LastError;
    Mode->SyncSlicePresentationActors();
    ASSERT_EQ(CountActors<AKRVCorpseActor>(World), MaxCorpses);
    // The id is copied because the next commit changes the list, and index 2 may then hold another
    // corpse.
    const FGuid Gone = Live().Corpses[2].Id;
    ASSERT_NE(Mode->FindCorpseActor(Gone), nullptr);

    FKRVWorldRecord Next = Live();
    Next.Creatures[0].Health = 0.f;
    FString Message;
    ASSERT_TRUE(ConfirmCreatureDeath(Next, Next.Creatures[0].Id, Message)) << Message;
    // The size stays at the bound: the expired corpse makes room for the creature's, which is read
    // from the back of the list below.
    ASSERT_EQ(Next.Corpses.size(), static_cast<size_t>(MaxCorpses));
    ASSERT_TRUE(Mode->Store->Commit(Next)) << Mode->Store->LastError;
    Mode->SyncSlicePresentationActors();
    EXPECT_EQ(CountActors<AKRVCorpseActor>(World), MaxCorpses);
    EXPECT_EQ(Mode->FindCorpseActor(Gone), nullptr);
    EXPECT_NE(Mode->FindCorpseActor(Live().Corpses.back().Id), nullptr);

    // None expired: the death is refused and nothing changes.
    FKRVWorldRecord Full = Live();
    Full.Corpses[0].Expired = false;
    for (FKRVCorpseRecord& C : Full.Corpses)
        C.Expired = false;
    // The first death has already been confirmed on this creature. Its status is put back to Wild
    // so that the refusal comes from the full corpse list.
    Full.Creatures[0].Slice.Status = FName("Wild");
    // Taken after the set-up edits, so the comparison covers only what the refused call might have
    // changed.
    const FKRVWorldRecord Before = Full;
    EXPECT_FALSE(ConfirmCreatureDeath(Full, Full.Creatures[0].Id, Message));
    EXPECT_EQ(Message, "No se pudo reservar el botin canonico; la muerte no se publica.");
    EXPECT_TRUE(Full == Before);
}

namespace
{
using SliceActorsLoopback = KRVLoopback::FSurvivalLoopbackTest;
} // namespace

// A client's capture and corpse actors rebuild the same props from the replicated state.
TEST_F(SliceActorsLoopback, ClientRebuildsTheProps)
{
    // A complete encounter (the world step leaves it alone) with its corral's gate open.
    FKRVWorldRecord& Live = Mode->Store->Record;
    // Record is a local copy that is pushed into the store below. Its values serve as the expected
    // ones later, but editing it after the push would not reach the host.
    FKRVCaptureRecord Record = MakeCapture(Live.Creatures.at(0).Position);
    Record.Creature = Live.Creatures[0].Id;
    Record.Seed = Live.Creatures[0].Slice.Seed;
    Record.StartedAt = Live.SimulationSeconds;
    Record.Deadline = Live.SimulationSeconds + 1200.0;
    Record.KitPaid = true;
    Record.Complete = true;
    Record.Phase = 3;
    Record.CorralClosed = true;
    Record.CorralGateOpen = true;
    Record.CorralCenter = Record.Anchor;
    Live.Captures.push_back(Record);
    FKRVCorpseRecord Corpse = MakeCorpse(FVector(0, 0, 100), true, false);
    // Far enough ahead that the world steps below don't expire the corpse before the test does so
    // itself.
    Corpse.ExpiresAt = Live.SimulationSeconds + 1000.0;
    Live.Corpses.push_back(Corpse);
    Mode->SyncSlicePresentationActors();
    // The sync changes the host's actors only; these steps give replication time to carry them to
    // the client's world.
    Step(30);
    UWorld* ClientWorld = ClientGI->GetWorld();
    AKRVCaptureActor* Client = OnlyActor<AKRVCaptureActor>(ClientWorld);
    ASSERT_NE(Client, nullptr);
    EXPECT_EQ(Client->EncounterId, Record.Id);
    EXPECT_EQ(Client->CreatureId, Record.Creature);
    EXPECT_TRUE(Client->GetActorLocation().Equals(Record.Anchor, 0.01));
    FShown S = Shown(*Client);
    EXPECT_EQ(S.Marks, 0);
    EXPECT_TRUE(S.bDam);
    EXPECT_EQ(S.Posts, 33);
    EXPECT_TRUE(S.bCollisionFollows);
    AKRVCorpseActor* Body = OnlyActor<AKRVCorpseActor>(ClientWorld);
    ASSERT_NE(Body, nullptr);
    EXPECT_EQ(Body->Body->GetRelativeScale3D(), FVector(0.9, 0.6, 0.25));

    // The change is made in the store's record and synced again. Client and Body are not looked up
    // anew, so the checks show that the existing client actors are updated in place, with the
    // three gate posts back: 33 + 3 = 36.
    Mode->Store->Record.Captures[0].CorralGateOpen = false;
    Mode->Store->Record.Corpses[0].Expired = true;
    Mode->SyncSlicePresentationActors();
    Step(30);
    EXPECT_EQ(Shown(*Client).Posts, 36);
    EXPECT_TRUE(Body->IsHidden());
    Mode->Store->Record.Captures[0].PropsRemoved = true;
    Mode->SyncSlicePresentationActors();
    Step(30);
    S = Shown(*Client);
    EXPECT_EQ(S.Marks + S.Posts, 0);
    EXPECT_FALSE(S.bDam);
}
