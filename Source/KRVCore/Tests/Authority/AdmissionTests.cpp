// Admission of profiles on a real survival game mode with its own world store, one slot per test.
#include <gtest/gtest.h>

#include <functional>

#include "EngineLoop.h"
#include "Authority/KRVAuthority.h"
#include "Pawn/KRVCharacter.h"
#include "Pawn/KRVNativeSession.h"
#include "PlatformFile.h"
#include "NarrowPhase.h"
#include "WorldCollision.h"

namespace
{
// Every log line while it lives.
class FLogCapture
{
public:
    // The hook gets this object's address, so the object must stay in place while it lives. The
    // destructor clears the hook instead of putting an earlier one back, so two captures must not
    // overlap.
    FLogCapture() { FLog::SetHook(&Capture, this); }
    ~FLogCapture() { FLog::SetHook(nullptr, nullptr); }
    // Counts lines, not occurrences: a line that holds Text twice still adds 1, because the
    // comparison yields a bool.
    int32 Count(FStringView Text) const
    {
        int32 N = 0;
        for (const FString& L : Lines)
            N += L.find(Text) != FString::npos;
        return N;
    }
    // Grows from construction on and is not cleared by a host restart, so counts in a test that
    // restarts cover the earlier hosts as well.
    TArray<FString> Lines;

private:
    // Static because the hook takes a plain function and a user pointer; User is the capture given
    // in the constructor.
    static void Capture(const FString& Line, void* User) { static_cast<FLogCapture*>(User)->Lines.push_back(Line); }
};

// A repeatable credential of 64 hex digits, so a test can name a player by a short label and get
// the same one after a restart.
FString Credential(const char* Label) { return Sha256HexOfString(Label); }
// The key of a player in the record and in the body maps is the hash of the credential's text. The
// credential itself is not the key, and a change of letter case gives another key.
FString ProfileOf(const FString& Cred) { return Sha256HexOfString(Cred); }

class Admission : public testing::Test
{
protected:
    FString SavedLine;
    FString Slot;
    UWorld* World = nullptr;
    AKRVGameMode* Mode = nullptr;
    // Not reset by StopHost, so pawns joined after a restart do not reuse the spawn points of
    // those joined before it.
    int32 Spawned = 0;

    void SetUp() override
    {
        EnsureEngine();
        FPhysicsModule::StartupModule();
        SavedLine = FCommandLine::Get();
        // A fresh slot keeps the saves of one test away from those of another. It stays the same
        // through Restart, which is what lets the next host find the stored world.
        Slot = "Admission_" + FGuid::NewGuid().ToString();
        FCommandLine::Set(SavedLine + " -KRVSaveSlot=" + Slot);
        StartHost();
    }
    // The host stops while its slot is still on the command line; only then is the line put back
    // for the next test.
    void TearDown() override
    {
        StopHost();
        FCommandLine::Set(SavedLine);
    }
    // Before the game mode starts, Prepare may place actors of its own in the new world.
    void StartHost(const std::function<void(UWorld*)>& Prepare = nullptr, bool bExpectReady = true)
    {
        World = UWorld::CreateWorld(EWorldType::Game, true, FName("Survival"));
        World->SetNetMode(NM_ListenServer);
        if (Prepare)
            Prepare(World);
        Mode = World->SpawnActor<AKRVGameMode>();
        World->SetGameMode(Mode);
        // Error is not looked at: whether the world came up is judged by AuthorityActive, which a
        // test that expects a failed start checks for itself.
        FString Error;
        Mode->InitGame("Survival", FString(), Error);
        Mode->InitGameState();
        World->BeginPlay();
        if (bExpectReady)
        {
            // A failed ASSERT leaves only StartHost, not the test that called it. A test that must
            // not go on without a ready world has to check again after the call.
            ASSERT_TRUE(Mode->AuthorityActive);
        }
    }
    // Does nothing when the world is already gone, so a test may stop the host itself and TearDown
    // can still call this. Pawns, controllers and record pointers taken earlier must not be used
    // afterwards.
    void StopHost()
    {
        if (!World)
            return;
        World->EndPlayAll(EEndPlayReason::Quit);
        World->DestroyWorld(true);
        CollectGarbage();
        World = nullptr;
        Mode = nullptr;
    }
    // The new host shares no objects with the old one, so what it knows about players comes from
    // the store under the same slot.
    void Restart()
    {
        StopHost();
        StartHost();
    }
    // A connected player's fresh pawn, away from every other spawn.
    AKRVCharacter* Join(APlayerController** OutPC = nullptr)
    {
        auto* PC = World->SpawnActor<AKRVSurvivalPlayerController>();
        // Eight pawns to a row, 400 apart, with rows 300 apart. For Spawned = 9 this gives x = 400
        // * 1 and y = 1500 + 300 * 1, so (400, 1800, 100).
        const FVector At(400.0 * (Spawned % 8), 1500.0 + 300.0 * (Spawned / 8), 100.0);
        ++Spawned;
        auto* Pawn = World->SpawnActor<AKRVCharacter>(At, FRotator());
        // Admission ignores a pawn without a controller, so possession has to come before
        // AuthenticateProfile. Join itself admits nobody.
        PC->Possess(Pawn);
        if (OutPC)
            *OutPC = PC;
        return Pawn;
    }
    // Cred is admitted, leaves, and is then dead, its parked body gone; returns its saved position.
    FVector LeaveDead(const FString& Cred)
    {
        APlayerController* PC = nullptr;
        AKRVCharacter* Pawn = Join(&PC);
        Mode->AuthenticateProfile(Pawn, Cred);
        EXPECT_TRUE(Pawn->ProfileReady);
        const FVector Saved = Pawn->GetActorLocation();
        // Logout parks the body under its profile and saves it. The controller is destroyed only
        // afterwards, since Logout still needs it.
        Mode->Logout(PC);
        PC->Destroy();
        // A change to the world is made on a copy and then committed as a whole, so the live
        // record is not edited in place.
        FKRVWorldRecord Copy = Mode->CopyWorldWithBodies();
        FKRVPlayerRecord& Dead = *Copy.Players.Find(ProfileOf(Cred));
        // Death is held in three fields, the life state and two health values. They are set
        // together so that the record does not contradict itself.
        Dead.Slice.LifeState = FName("Dead");
        Dead.Health = 0.f;
        Dead.Slice.Fighter.Health = 0.0;
        EXPECT_TRUE(Mode->CommitWorld(std::move(Copy))) << Mode->Store->LastError;
        // The body goes last, after the commit, so the next admission meets a dead record with no
        // body to resume.
        Mode->PreservedBodies.Find(ProfileOf(Cred))->Get()->Destroy();
        return Saved;
    }
    // Every commit into the journal fails once Faults is installed.
    static void FailJournalRenames(FFaultInjectingPlatformFile& Faults)
    {
        FFaultInjectingPlatformFile::FFault Fault;
        // The fault matches renames under a Journal directory only, so other file work goes on as
        // usual. Adding it has no effect until a FScopedPlatformFile puts Faults in place.
        Fault.Op = EPlatformFileOp::Rename;
        Fault.PathPattern = "*/Journal/*";
        Fault.Times = -1;
        Faults.AddFault(Fault);
    }
    // The tests read this before and after a request: an equal value shows that nothing was
    // committed, and one more shows a single commit.
    int64 Lsn() const { return Mode->Store->Record.LastCommittedLsn; }
    // Null when the profile has no record, which the tests use to show that a refused newcomer
    // left nothing behind.
    const FKRVPlayerRecord* RecordOf(const FString& Cred) const { return Mode->Store->Record.Players.Find(ProfileOf(Cred)); }
};
} // namespace

// PreLogin reports a refusal through Error and leaves it empty when it accepts. The rows fix which
// reason wins: the state of the world first, then a missing or wrong protocol or build, and last a
// different build.
TEST_F(Admission, PreLoginOrder)
{
    const FString Own = GetBuildFingerprint();
    ASSERT_FALSE(Own.empty());
    FString Lower = Own;
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char may hold.
    for (char& C : Lower)
        C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    const FString NotReady = "KRV_CLIENT_NOT_READY: La partida necesita recuperacion; no se ha creado otra vacia.";
    const FString Missing = "KRV_CLIENT_NOT_READY: Inicia ambos equipos desde el mismo paquete local verificado.";
    const FString Mismatch = "KRV_VERSION_MISMATCH: Codigo o datos distintos entre cliente y anfitrion.";
    // Each refused row has one thing wrong. The inactive row carries good options, so only the
    // world can be the reason. Protocol 13 with the right build gives Missing, not Mismatch. Own +
    // "00" shows that a matching prefix is not enough, and the lower-case row that the build is
    // compared without regard to case.
    const struct
    {
        bool bActive;
        FString Options;
        FString Expected;
    } Rows[] = {
        {false, "?KRVProtocol=14?KRVBuild=" + Own, NotReady},
        {true, "", Missing},
        {true, "?KRVProtocol=13?KRVBuild=" + Own, Missing},
        {true, "?KRVProtocol=14?KRVBuild=", Missing},
        {true, "?KRVProtocol=14", Missing},
        {true, "?KRVProtocol=14?KRVBuild=" + Sha256HexOfString("other"), Mismatch},
        {true, "?KRVProtocol=14?KRVBuild=" + Own + "00", Mismatch},
        {true, "?Name=Ana?KRVProtocol=14?KRVBuild=" + Lower, ""},
    };
    for (const auto& Row : Rows)
    {
        // The flag is set directly, so the same running world can play both states; it goes back
        // to true after the loop for the rest of the test.
        Mode->AuthorityActive = Row.bActive;
        FString Error;
        Mode->PreLogin(Row.Options, "127.0.0.1:5000", FUniqueNetIdRepl{}, Error);
        EXPECT_EQ(Error, Row.Expected) << Row.Options;
    }
    Mode->AuthorityActive = true;

    // The host's own fingerprint empty: refused as not ready, whatever the client sends.
    SetBuildFingerprintExecutableForTests(FPaths::Combine(FPaths::ProjectSavedDir(), "no-such-executable"));
    FString Error;
    Mode->PreLogin("?KRVProtocol=14?KRVBuild=" + Own, "127.0.0.1:5000", FUniqueNetIdRepl{}, Error);
    EXPECT_EQ(Error, Missing);
    // The override is not part of the fixture, so it is undone by hand. The check above is an
    // EXPECT, which lets the test reach this line even when it fails.
    SetBuildFingerprintExecutableForTests(FString());
}

TEST_F(Admission, Credentials)
{
    FLogCapture Log;
    AKRVCharacter* Pawn = Join();
    const int64 Before = Lsn();
    const FString Good = Credential("good");
    // Each value is one step from a valid credential: 63 characters, 65 characters, a letter that
    // is no hex digit, and a trailing space that must not be trimmed away.
    for (const FString& Bad : {Good.substr(0, 63), Good + "A", Good.substr(0, 63) + "G", Good.substr(0, 63) + " "})
    {
        Mode->AuthenticateProfile(Pawn, Bad);
        EXPECT_FALSE(Pawn->ProfileReady) << Bad;
    }
    EXPECT_EQ(Lsn(), Before) << "a malformed credential committed something";
    EXPECT_TRUE(Mode->Store->Record.Players.IsEmpty());
    // Searches for the first 63 digits because all four bad values contain them, while the
    // shortened ones do not contain the whole credential.
    for (const FString& Line : Log.Lines)
        EXPECT_EQ(Line.find(Good.substr(0, 63)), FString::npos) << "a credential reached the log: " << Line;

    // The same digits in two letter cases are two profiles; a first admission keeps the spawn point.
    FString Lower = Good;
    for (char& C : Lower)
        C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    const FVector SpawnPoint = Pawn->GetActorLocation();
    // The same pawn is used after four refusals, so a malformed request must not spoil a later
    // good one.
    Mode->AuthenticateProfile(Pawn, Good);
    ASSERT_TRUE(Pawn->ProfileReady);
    EXPECT_EQ(Pawn->ProfileId, ProfileOf(Good));
    EXPECT_EQ(Pawn->GetActorLocation(), SpawnPoint);
    EXPECT_EQ(Pawn->Health, 200.f);
    EXPECT_FALSE(Pawn->IsHidden());
    EXPECT_TRUE(Pawn->GetActorEnableCollision());
    EXPECT_TRUE(Pawn->Inventory.empty());
    EXPECT_EQ(Lsn(), Before + 1);
    // A value of -1 marks a connected player; leaving sets a time of 0 or more.
    EXPECT_EQ(RecordOf(Good)->Slice.DisconnectedAt, -1.0);
    EXPECT_TRUE(RecordOf(Good)->Slice.Life.IsValid());
    EXPECT_EQ(Pawn->NativeSession, Mode->SessionId) << "the host's reply reached the owner";
    EXPECT_EQ(Pawn->ServerFingerprint, GetBuildFingerprint());
    EXPECT_EQ(Log.Count("KRV_PROFILE_READY " + Pawn->GetName() + " resumedBody=0 life=" + RecordOf(Good)->Slice.Life.ToString()), 1);
    // A second request from the admitted pawn is ignored.
    Mode->AuthenticateProfile(Pawn, Good);
    EXPECT_EQ(Lsn(), Before + 1);

    AKRVCharacter* Second = Join();
    Mode->AuthenticateProfile(Second, Lower);
    ASSERT_TRUE(Second->ProfileReady);
    EXPECT_EQ(Mode->Store->Record.Players.Num(), 2);
    for (const FString& Line : Log.Lines)
        EXPECT_EQ(Line.find(Good), FString::npos) << "a credential reached the log: " << Line;
}

// The limit applies to new profiles only. With 64 stored, an unknown credential is refused without
// a commit, while a known one still gets in.
TEST_F(Admission, ProfileLimit)
{
    // 64 stored profiles, parked apart from each other.
    FKRVWorldRecord Candidate = Mode->Store->Record;
    for (int32 I = 0; I < 64; ++I)
    {
        const FString Id = ProfileOf(Credential(Printf("p%d", I).c_str()));
        FKRVPlayerRecord Record;
        // A grid with 250 between neighbours, well over the 68 that two capsules need, so no
        // restored body obstructs another. I = 10 stands at (-1500, -2250, 100).
        Record.Position = FVector(-2000.0 + 250.0 * (I % 8), -2000.0 - 250.0 * (I / 8), 100.0);
        // These records go straight into the store without an admission, so the life id that an
        // admission would provide is made here.
        EnsureFirstLifeId(Record, Candidate.WorldId, Id);
        Candidate.Players.Add(Id, Record);
    }
    ASSERT_TRUE(Mode->Store->Commit(std::move(Candidate))) << Mode->Store->LastError;
    // The restart turns the stored records into parked bodies; the commit alone places none in the
    // world.
    Restart();
    ASSERT_EQ(Mode->PreservedBodies.Num(), 64);

    AKRVCharacter* Newcomer = Join();
    const int64 Before = Lsn();
    Mode->AuthenticateProfile(Newcomer, Credential("new"));
    EXPECT_FALSE(Newcomer->ProfileReady);
    EXPECT_EQ(Newcomer->Feedback, "Limite de perfiles del escenario de prueba alcanzado.");
    EXPECT_EQ(Lsn(), Before);

    AKRVCharacter* Known = Join();
    AKRVCharacter* Parked = Mode->PreservedBodies.Find(ProfileOf(Credential("p5")))->Get();
    Mode->AuthenticateProfile(Known, Credential("p5"));
    // Known only carried the request, and its controller now drives the parked body. After the
    // collection only Parked is used, which also shows that the resumed body survives it.
    CollectGarbage();
    ASSERT_TRUE(Parked->ProfileReady);
    EXPECT_EQ(Mode->JoinedBodies.Find(ProfileOf(Credential("p5")))->Get(), Parked) << "the parked body is resumed";
    // A restored body is already ProfileReady while parked, so that flag alone proves little. The
    // move from one map to the other and the controller show that it was resumed.
    EXPECT_FALSE(Mode->PreservedBodies.Find(ProfileOf(Credential("p5"))));
    EXPECT_TRUE(Parked->GetController());
}

TEST_F(Admission, Sentences)
{
    AKRVCharacter* A = Join();
    Mode->AuthenticateProfile(A, Credential("a"));
    ASSERT_TRUE(A->ProfileReady);
    EXPECT_EQ(A->Feedback, "Partida recuperada. E: recoger; Q/R: equipar; clic: usar herramienta.");

    // Another client with the same credential while A is joined.
    AKRVCharacter* B = Join();
    const int64 Before = Lsn();
    Mode->AuthenticateProfile(B, Credential("a"));
    EXPECT_FALSE(B->ProfileReady);
    EXPECT_EQ(B->Feedback, "Este perfil ya esta conectado. Usa otro perfil local.");
    EXPECT_EQ(Lsn(), Before);

    // A pawn without a controller is ignored silently.
    auto* Loose = World->SpawnActor<AKRVCharacter>(FVector(3000, 3000, 100), FRotator());
    // Loose was spawned without Join, so nobody possesses it. Its empty Feedback shows that the
    // request ended before any sentence was chosen.
    Mode->AuthenticateProfile(Loose, Credential("loose"));
    EXPECT_FALSE(Loose->ProfileReady);
    EXPECT_EQ(Loose->Feedback, "");

    // A world that is not ready.
    Mode->AuthorityActive = false;
    AKRVCharacter* C = Join();
    Mode->AuthenticateProfile(C, Credential("c"));
    EXPECT_EQ(C->Feedback, "Partida bloqueada: progreso conservado; consulta los registros.");
    const FString Line = FCommandLine::Get();
    // The switch is added after the host started and still changes the sentence, so it is read
    // when the request is handled. Line keeps the save slot, which must stay on the command line.
    FCommandLine::Set(Line + " -KRVJoinOnly");
    Mode->AuthenticateProfile(C, Credential("c"));
    EXPECT_EQ(C->Feedback, "Conexion fallida: revisa IP, puerto y version. ESC para salir.");
    FCommandLine::Set(Line);
    Mode->AuthorityActive = true;

    // A departed player who is now dead comes back hidden and without collision.
    const FVector Saved = LeaveDead(Credential("d"));
    AKRVCharacter* DAgain = Join();
    Mode->AuthenticateProfile(DAgain, Credential("d"));
    ASSERT_TRUE(DAgain->ProfileReady) << "a dead player needs no parked body";
    EXPECT_EQ(DAgain->GetActorLocation(), Saved);
    EXPECT_TRUE(DAgain->IsHidden());
    EXPECT_FALSE(DAgain->GetActorEnableCollision());
    AKRVCharacter* Blocker = Join();
    Mode->AuthenticateProfile(Blocker, Credential("blocker"));
    ASSERT_TRUE(Blocker->ProfileReady);

    // A living player whose parked body is gone is refused; the world runs on.
    APlayerController* PC = nullptr;
    AKRVCharacter* E = Join(&PC);
    Mode->AuthenticateProfile(E, Credential("e"));
    Mode->Logout(PC);
    PC->Destroy();
    // The same loss as for the dead player above, but this record is alive. A living player must
    // resume the parked body and is not given the new pawn in its place.
    Mode->PreservedBodies.Find(ProfileOf(Credential("e")))->Get()->Destroy();
    AKRVCharacter* EAgain = Join();
    Mode->AuthenticateProfile(EAgain, Credential("e"));
    EXPECT_EQ(EAgain->Feedback, "No se pudo recuperar el cuerpo fisico; progreso conservado.");
    EXPECT_FALSE(EAgain->ProfileReady);
}

namespace
{
const char* const ObstructedText = "Posicion guardada obstruida; progreso conservado.";
// Two upright capsules of radius 34 just touch when their axes are 68 apart; anything nearer
// overlaps.
constexpr double TwoRadii = 2 * 34.0;

// The horizontal and vertical distance between two bodies' centres.
double Apart(const AActor* A, const AActor* B) { return FVector::Dist(A->GetActorLocation(), B->GetActorLocation()); }

// A blocking cube of the given half extent.
AStaticMeshActor* AddBlock(UWorld* World, const FVector& Center, const FVector& HalfExtent)
{
    auto* Block = World->SpawnActor<AStaticMeshActor>(Center, FRotator());
    Block->GetStaticMeshComponent()->SetStaticMesh(LoadObject<UStaticMesh>(nullptr, "/Engine/BasicShapes/Cube.Cube"));
    // The engine cube is 100 wide, so its half extent is 50. A half extent of (500, 500, 200)
    // becomes a scale of (10, 10, 4).
    Block->SetActorScale3D(HalfExtent / 50.0);
    return Block;
}
} // namespace

// The rows share one world, and admitted bodies of earlier rows stay in it. Each row therefore has
// its own credentials and a spawn point away from the others.
TEST_F(Admission, FirstJoinTakesTheNearestFreeSpot)
{
    enum class EOccupant
    {
        None,
        AdmittedBody,
        UnadmittedPawn,
        NoFreeSpotInReach,
    };
    // The search goes out in rings 34 apart. Beside an occupant at the spawn point the first ring
    // still overlaps, since 34 is less than 68, and the second at 68 just touches, hence the
    // TwoRadii in that row.
    const struct
    {
        const char* What;
        EOccupant Occupant;
        bool bAdmitted;
        double FromSpawn; // where the admitted body stands, from its spawn point
    } Rows[] = {
        {"free spawn", EOccupant::None, true, 0},
        {"spawn occupied by an admitted body", EOccupant::AdmittedBody, true, TwoRadii},
        // An unadmitted pawn blocks nothing: the newcomer stays, and the other steps aside when admitted.
        {"spawn occupied by an unadmitted pawn", EOccupant::UnadmittedPawn, true, 0},
        {"no free spot in reach", EOccupant::NoFreeSpotInReach, false, 0},
    };
    int32 Row = 0;
    for (const auto& R : Rows)
    {
        const FString Cred = Credential(Printf("row%d", Row).c_str());
        const FString OtherCred = Credential(Printf("other%d", Row).c_str());
        ++Row;
        AKRVCharacter* Pawn = Join();
        const FVector Spawn = Pawn->GetActorLocation();
        AKRVCharacter* Other = nullptr;
        AStaticMeshActor* Block = nullptr;
        switch (R.Occupant)
        {
        case EOccupant::None:
            break;
        case EOccupant::AdmittedBody:
            Other = Join();
            Mode->AuthenticateProfile(Other, OtherCred);
            ASSERT_TRUE(Other->ProfileReady) << R.What;
            // Moved after its own admission, when it has collision. Placed there earlier, it would
            // count as an unadmitted pawn, which is the next case.
            Other->SetActorLocation(Spawn);
            break;
        case EOccupant::UnadmittedPawn:
            Other = Join();
            Other->SetActorLocation(Spawn);
            break;
        // Ten rings of 34 reach 340, and the capsule adds 34, so 374 in all stays inside the 500
        // that the block covers to each side.
        case EOccupant::NoFreeSpotInReach:
            // Wider than the search reaches (ten rings of one radius, the capsule around them).
            Block = AddBlock(World, Spawn, FVector(500, 500, 200));
            break;
        }
        const int64 Before = Lsn();
        Mode->AuthenticateProfile(Pawn, Cred);
        EXPECT_EQ(Pawn->ProfileReady, R.bAdmitted) << R.What;
        if (R.bAdmitted)
        {
            EXPECT_NEAR(FVector::Dist(Pawn->GetActorLocation(), Spawn), R.FromSpawn, 1e-6) << R.What;
            ASSERT_TRUE(RecordOf(Cred)) << R.What;
            // The record must hold the spot the body was moved to, not the spawn point; otherwise
            // a restart would put the player back on top of the occupant.
            EXPECT_EQ(RecordOf(Cred)->Position, Pawn->GetActorLocation()) << R.What << ": record and body agree";
            EXPECT_TRUE(Pawn->GetActorEnableCollision()) << R.What;
            EXPECT_EQ(Lsn(), Before + 1) << R.What;
        }
        else
        {
            EXPECT_EQ(Pawn->Feedback, ObstructedText) << R.What;
            EXPECT_EQ(Pawn->GetActorLocation(), Spawn) << R.What;
            EXPECT_FALSE(Pawn->GetActorEnableCollision()) << R.What << ": a refused pawn stays out of the way";
            EXPECT_FALSE(RecordOf(Cred)) << R.What;
            EXPECT_EQ(Lsn(), Before) << R.What << ": nothing committed";
        }
        // Now the first pawn is admitted and solid on the shared spot, so it is the second one
        // that has to step aside.
        if (R.Occupant == EOccupant::UnadmittedPawn)
        {
            Mode->AuthenticateProfile(Other, OtherCred);
            ASSERT_TRUE(Other->ProfileReady) << R.What;
            EXPECT_EQ(RecordOf(OtherCred)->Position, Other->GetActorLocation()) << R.What;
        }
        if (Other)
        {
            // The tolerance allows for bodies that touch and fall short of 68 by no more than the
            // engine counts as contact.
            EXPECT_GE(Apart(Pawn, Other), TwoRadii - CollisionOverlapTolerance) << R.What;
        }
        if (Block)
            Block->Destroy();
    }
}

// The counterpart of the first join: a newcomer may be moved to a free spot near its spawn point,
// but a stored position is either free or the player is refused.
TEST_F(Admission, ReturningPlayersTakenSpotIsStillRefused)
{
    // A dead player needs no parked body, so its admission teleports a new pawn to the saved spot.
    const FVector Saved = LeaveDead(Credential("d"));
    AKRVCharacter* Blocker = Join();
    Mode->AuthenticateProfile(Blocker, Credential("blocker"));
    ASSERT_TRUE(Blocker->ProfileReady);
    // The blocker is admitted first and then moved, so it has collision and really occupies the
    // saved spot.
    Blocker->SetActorLocation(Saved);

    AKRVCharacter* Again = Join();
    const FVector Spawn = Again->GetActorLocation();
    const int64 Before = Lsn();
    Mode->AuthenticateProfile(Again, Credential("d"));
    EXPECT_FALSE(Again->ProfileReady);
    EXPECT_EQ(Again->Feedback, ObstructedText);
    EXPECT_EQ(Again->GetActorLocation(), Spawn) << "a saved position is never moved aside";
    EXPECT_FALSE(Again->GetActorEnableCollision());
    EXPECT_EQ(RecordOf(Credential("d"))->Position, Saved);
    EXPECT_EQ(Lsn(), Before);
}

// Here the game mode places the pawns itself through HandleStartingNewPlayer, unlike Join, which
// picks the location in the test.
TEST_F(Admission, NewPawnsOfOneFrameTakeSpotsOfTheirOwn)
{
    // Two starts and three players in one frame: each start once, then beside the first.
    const FVector Starts[] = {FVector(0, 1500, 82), FVector(400, 1500, 82)};
    for (const FVector& At : Starts)
        World->SpawnActor<APlayerStart>(At, FRotator(0, -90, 0));
    TArray<AKRVCharacter*> Pawns;
    for (int32 I = 0; I < 3; ++I)
    {
        auto* PC = World->SpawnActor<AKRVSurvivalPlayerController>();
        Mode->HandleStartingNewPlayer(PC);
        auto* Pawn = Cast<AKRVCharacter>(PC->GetPawn());
        ASSERT_TRUE(Pawn);
        EXPECT_FALSE(Pawn->GetActorEnableCollision()) << "unadmitted pawns still have no collision";
        EXPECT_TRUE(Pawn->IsHidden());
        Pawns.push_back(Pawn);
    }
    EXPECT_EQ(Pawns[0]->GetActorLocation(), Starts[0]);
    EXPECT_EQ(Pawns[1]->GetActorLocation(), Starts[1]);
    // Both starts are taken, so the third pawn stands one capsule width, 68, beside the first
    // start. The second start is 400 away, which leaves at least 332 between them.
    EXPECT_NEAR(FVector::Dist(Pawns[2]->GetActorLocation(), Starts[0]), TwoRadii, 1e-6);
    EXPECT_GE(Apart(Pawns[2], Pawns[1]), TwoRadii);

    // Admitted in any order, each where it was spawned.
    for (int32 I : {2, 0, 1})
    {
        const FVector Spawned = Pawns[I]->GetActorLocation();
        // The third pawn goes first although it touches the first one's spot. Nobody moves, since
        // two capsules exactly 68 apart touch without overlapping.
        Mode->AuthenticateProfile(Pawns[I], Credential(Printf("p%d", I).c_str()));
        ASSERT_TRUE(Pawns[I]->ProfileReady) << I;
        EXPECT_EQ(Pawns[I]->GetActorLocation(), Spawned) << I;
    }
}

TEST_F(Admission, FailedCommitLeavesThePawnOutOfTheWay)
{
    AKRVCharacter* Pawn = Join();
    // Declared outside the scope below, so it outlives the time in which the host works through
    // it.
    FFaultInjectingPlatformFile Faults;
    FailJournalRenames(Faults);
    {
        FScopedPlatformFile Scope(Faults);
        Mode->AuthenticateProfile(Pawn, Credential("a"));
        // Shows that a rename was tried and failed, so the refusal comes from the commit and not
        // from an earlier check.
        EXPECT_GE(Faults.GetInjectedCount(), 1);
        EXPECT_FALSE(Pawn->ProfileReady);
        EXPECT_FALSE(Pawn->GetActorEnableCollision()) << "an unadmitted pawn stays without collision";
        // The store's threads are done with the faulty file before it goes.
        StopHost();
    }
}

TEST_F(Admission, RestoreAndPreserve)
{
    FLogCapture Log;
    APlayerController* PC = nullptr;
    AKRVCharacter* A = Join(&PC);
    Mode->AuthenticateProfile(A, Credential("a"));
    ASSERT_TRUE(A->ProfileReady);
    const FString Id = ProfileOf(Credential("a"));
    // An owned creature, a raised guard and a fall in progress at the moment of leaving.
    {
        // The creature starts out working for the player, so that the departure has an order and a
        // work node to take back.
        FKRVWorldRecord Copy = Mode->CopyWorldWithBodies();
        ASSERT_FALSE(Copy.Creatures.empty());
        Copy.Creatures[0].Slice.Owner = Id;
        Copy.Creatures[0].Slice.Status = FName("Owned");
        Copy.Creatures[0].Slice.Order = FName("Work");
        Copy.Creatures[0].Slice.WorkNode = FName("N1_I_WOOD");
        ASSERT_TRUE(Mode->CommitWorld(std::move(Copy))) << Mode->Store->LastError;
    }
    A->Fighter.GuardRequested = A->Fighter.Guarding = true;
    // Has both a sideways and a downward part: a parked body drops the first and keeps the second,
    // so it goes on falling but does not drift.
    A->GetPracticeMovement()->Velocity = FVector(120, -40, -300);
    A->OpenChest = FGuid::NewGuid();
    const FVector Where(700, 2600, 140);
    A->SetActorLocation(Where);

    Mode->Logout(PC);
    // Logout has already parked the body. The second call must change nothing, which the single
    // log line below confirms.
    Mode->PreserveBody(A);
    PC->Destroy();
    EXPECT_EQ(Log.Count("KRV_BODY_PRESERVED actor=" + A->GetName()), 1) << "one preservation per departure";
    EXPECT_TRUE(IsValid(A)) << "the body stays in the world";
    EXPECT_EQ(A->GetController(), nullptr);
    EXPECT_EQ(Mode->PreservedBodies.Find(Id)->Get(), A);
    EXPECT_FALSE(Mode->JoinedBodies.Find(Id));
    EXPECT_EQ(A->GetPracticeMovement()->Velocity, FVector(0, 0, -300));
    EXPECT_FALSE(A->OpenChest.IsValid());
    const FKRVPlayerRecord* R = Mode->Store->Record.Players.Find(Id);
    EXPECT_EQ(R->Position, Where);
    EXPECT_EQ(R->Slice.Velocity, FVector(0, 0, -300));
    EXPECT_FALSE(R->Slice.Fighter.GuardRequested || R->Slice.Fighter.Guarding);
    EXPECT_GE(R->Slice.DisconnectedAt, 0.0);
    // A worker whose owner leaves is sent back and loses its node in the same saved record as the
    // departure.
    EXPECT_EQ(Mode->Store->Record.Creatures[0].Slice.Order, FName("Return"));
    EXPECT_TRUE(Mode->Store->Record.Creatures[0].Slice.WorkNode.IsNone());

    // A restart rebuilds the parked body; the player resumes it with the same life.
    const FGuid Life = R->Slice.Life;
    // Life was copied out beforehand because R points into the store of the host that ends here.
    Restart();
    ASSERT_EQ(Mode->PreservedBodies.Num(), 1);
    AKRVCharacter* Restored = Mode->PreservedBodies.Find(Id)->Get();
    EXPECT_TRUE(Restored->ProfileReady);
    EXPECT_FALSE(Restored->IsHidden());
    EXPECT_TRUE(Restored->GetActorEnableCollision());
    EXPECT_EQ(Restored->GetActorLocation(), Where);
    AKRVCharacter* Fresh = Join();
    Mode->AuthenticateProfile(Fresh, Credential("a"));
    EXPECT_EQ(Mode->JoinedBodies.Find(Id)->Get(), Restored);
    EXPECT_EQ(Log.Count("KRV_PROFILE_READY " + Restored->GetName() + " resumedBody=1 life=" + Life.ToString()), 1);

    // A restart while the player is connected marks it departed in one commit.
    const int64 Before = Lsn();
    // Makes the stored player look connected, so the next start finds a departure that was never
    // recorded.
    Mode->Store->Record.Players.Find(Id)->Slice.DisconnectedAt = -1.0;
    ASSERT_TRUE(Mode->CommitWorld(FKRVWorldRecord(Mode->Store->Record)));
    Restart();
    EXPECT_GE(Mode->Store->Record.Players.Find(Id)->Slice.DisconnectedAt, 0.0);
    // One commit is the one made above and at least one more comes from the start that marks the
    // departure.
    EXPECT_GE(Lsn(), Before + 2);

    // A saved position that is blocked after the restart costs the body, not the world.
    Mode->PreservedBodies.Find(Id)->Get()->SetActorLocation(FVector(3000, 3000, 100));
    StopHost();
    const auto Wall = [](UWorld* W)
    {
        // Runs as Prepare, so the cube stands before the game mode restores any body. It keeps its
        // scale of 1 and covers 50 to each side of the saved position.
        auto* Block = W->SpawnActor<AStaticMeshActor>(FVector(3000, 3000, 100), FRotator());
        Block->GetStaticMeshComponent()->SetStaticMesh(LoadObject<UStaticMesh>(nullptr, "/Engine/BasicShapes/Cube.Cube"));
    };
    StartHost(Wall);
    ASSERT_TRUE(Mode && Mode->AuthorityActive) << "the world runs";
    EXPECT_EQ(Log.Count("LogTemp: Error: KRV_BODY_RESTORE_BLOCKED position_obstructed"), 1);
    EXPECT_TRUE(Mode->PreservedBodies.IsEmpty());
    AKRVCharacter* Again = Join();
    Mode->AuthenticateProfile(Again, Credential("a"));
    EXPECT_EQ(Again->Feedback, "No se pudo recuperar el cuerpo fisico; progreso conservado.");

    // A restore whose commit fails restores nothing, not even the blocked body's error line, and
    // the world does not become ready.
    Mode->Store->Record.Players.Find(Id)->Slice.DisconnectedAt = -1.0;
    // Marking the player as connected again gives the next start something to commit; that commit
    // is the one that the fault breaks.
    ASSERT_TRUE(Mode->CommitWorld(FKRVWorldRecord(Mode->Store->Record)));
    // Stopped before the fault is in place, so this shutdown can still write.
    StopHost();
    FFaultInjectingPlatformFile Faults;
    FailJournalRenames(Faults);
    {
        FScopedPlatformFile Scope(Faults);
        // Log still holds the lines of the earlier starts, so the checks compare with these counts
        // and not with zero.
        const int32 ReadyLines = Log.Count("KRV_WORLD_READY"), BlockedLines = Log.Count("KRV_BODY_RESTORE_BLOCKED");
        StartHost(Wall, false);
        EXPECT_GE(Faults.GetInjectedCount(), 1);
        EXPECT_FALSE(Mode->AuthorityActive);
        EXPECT_FALSE(Mode->Store->bOpen) << "the store is frozen";
        EXPECT_TRUE(Mode->PreservedBodies.IsEmpty());
        EXPECT_EQ(Log.Count("KRV_WORLD_READY"), ReadyLines);
        EXPECT_EQ(Log.Count("KRV_BODY_RESTORE_BLOCKED"), BlockedLines);
        // The store's threads are done with the faulty file before it goes.
        StopHost();
    }
}

// Pull copies the state of bodies into a record, push copies the record back onto the bodies.
// CopyWorldWithBodies does the first on a copy, and CommitWorld and SyncAllBodies lead to the
// second.
TEST_F(Admission, BodyPullPush)
{
    APlayerController* PC = nullptr;
    AKRVCharacter* A = Join(&PC);
    Mode->AuthenticateProfile(A, Credential("a"));
    ASSERT_TRUE(A->ProfileReady);
    const FString Id = ProfileOf(Credential("a"));

    // Pull: pose and control rotation, except while an exit is pending.
    A->SetActorLocation(FVector(500, 1800, 120));
    PC->SetControlRotation(FRotator(0, 75, 0));
    FKRVWorldRecord Copy = Mode->CopyWorldWithBodies();
    EXPECT_EQ(Copy.Players.Find(Id)->Position, FVector(500, 1800, 120));
    // The rotation comes from the controller, which is the only thing turned here.
    EXPECT_EQ(Copy.Players.Find(Id)->Rotation, FRotator(0, 75, 0));
    EXPECT_NE(Mode->Store->Record.Players.Find(Id)->Position, FVector(500, 1800, 120)) << "the live record is untouched";
    A->ExitPending = true;
    A->SetActorLocation(FVector(900, 1800, 120));
    // Pulls into the same copy again. The body is at x = 900, but the pending exit keeps the 500
    // from the first pull.
    Mode->PullBodiesIntoRecord(Copy, Mode->JoinedBodies);
    EXPECT_EQ(Copy.Players.Find(Id)->Position, FVector(500, 1800, 120));
    A->ExitPending = false;

    // Push: inventory, equipped tool, counters; a chest view closes without a reachable chest.
    FKRVStack Pick;
    Pick.InstanceId = FGuid::NewGuid();
    Pick.ItemId = FName("I_STONE_PICK");
    Pick.Count = 1;
    Pick.Durability = 1.f;
    Copy = Mode->CopyWorldWithBodies();
    FKRVPlayerRecord& Rec = *Copy.Players.Find(Id);
    Rec.Inventory.push_back(Pick);
    // A tool is equipped by the id of its stack, not by its item name. The push has to look the
    // stack up in the inventory to show I_STONE_PICK on the body.
    Rec.EquippedInstance = Pick.InstanceId;
    Rec.StorageSequence = 4;
    Rec.ConstructionSequence = 7;
    ASSERT_TRUE(Mode->CommitWorld(std::move(Copy))) << Mode->Store->LastError;
    EXPECT_EQ(Num(A->Inventory), 1);
    EXPECT_EQ(A->EquippedTool, FName("I_STONE_PICK"));
    EXPECT_EQ(A->StorageSequence, 4);
    EXPECT_EQ(A->ConstructionSequence, 7);
    // A random id matches no chest in the world, so the sync must close the view and reset its
    // revision.
    A->OpenChest = FGuid::NewGuid();
    A->ChestRevision = 3;
    Mode->SyncAllBodies();
    EXPECT_FALSE(A->OpenChest.IsValid());
    EXPECT_EQ(A->ChestRevision, 0);

    // An equipped instance that no stack holds shows no tool.
    Mode->Store->Record.Players.Find(Id)->Inventory.clear();
    Mode->SyncAllBodies();
    EXPECT_TRUE(A->EquippedTool.IsNone());
    // Clears the id left without a stack, so the steps below copy a consistent record.
    Mode->Store->Record.Players.Find(Id)->EquippedInstance = FGuid();

    // Field-reserved creatures of the profile count as followers, letter case ignored.
    FString Lower = Id;
    for (char& C : Lower)
        C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    Copy = Mode->CopyWorldWithBodies();
    ASSERT_FALSE(Copy.Creatures.empty());
    Copy.Creatures[0].Slice.ReservedFor = Lower;
    Copy.Creatures[0].Slice.FieldReserved = true;
    // Assigned directly instead of committed, so the follower count checked below comes from the
    // sync alone.
    Mode->Store->Record = Copy;
    Mode->SyncAllBodies();
    EXPECT_EQ(A->RefugeFollowers, 1);

    // A body that is gone is skipped both ways; an unadmitted one is not pulled.
    AKRVCharacter* Stranger = Join();
    Mode->JoinedBodies.Add(ProfileOf(Credential("ghost")), TWeakObjectPtr<AKRVCharacter>(Stranger));
    // The map holds a weak pointer, so its entry stays while the body is gone. Both calls below
    // have to cope with that entry.
    Stranger->Destroy();
    Copy = Mode->CopyWorldWithBodies();
    Mode->SyncAllBodies();
    // Still only the first player: the ghost's entry in the map must not create a record.
    EXPECT_EQ(Copy.Players.Num(), 1);
}
