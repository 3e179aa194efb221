// Native sessions between real processes: admission, departure and resumption of bodies, refused
// joins and their receipts, a killed client, a restart with parked bodies, a listen host's own pawn.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "ScenarioHarness.h"

namespace
{
// The prefix stops before the rest of the line, so it serves both as a marker to search for and as
// the prefix LsnAfter takes to read the "lsn=" that follows it.
const char* const Ready = "KRV_WORLD_READY";
const char* const ProfileReady = "KRV_PROFILE_READY ";
// Ends in the underscore before the instance part of the controller's name, so it counts
// controllers whatever their suffix. Tests that wait for one more connection take the count first
// and wait for that count plus one.
const char* const Connected = "KRV_PLAYER_CONNECTED KRVSurvivalPlayerController_";

// Uppercase hex of the SHA-256 of Size bytes: 32 digest bytes give 64 characters. The case
// matters, because the results are compared as text with receipts and used as keys into the host's
// state.
FString Sha256Upper(const void* Bytes, size_t Size)
{
    unsigned char Digest[32];
    unsigned int Length = 0;
    EVP_Digest(Bytes, Size, Digest, &Length, EVP_sha256(), nullptr);
    FString Hex;
    // The width of two keeps leading zeros, so a byte of 10 gives "0A" and the text length stays
    // at two characters per byte.
    for (unsigned int I = 0; I < Length; ++I)
        Hex += Printf("%02X", Digest[I]);
    return Hex;
}
// Hashes the characters without a terminating zero. Applied to the text of a credential file it
// gives the id under which the host's final state lists that player.
FString Sha256Upper(const FString& Text) { return Sha256Upper(Text.data(), Text.size()); }

// One "KRV_PROFILE_READY <pawn> resumedBody=<0|1> life=<32 hex>" line of a host.
struct FAdmission
{
    // The actor name, the same text as "actor" in a report's bodies and in the KRV_BODY_PRESERVED
    // line, so it can be compared with both.
    FString Pawn;
    // 0 for a new body, 1 for a parked one taken up again; -1 until a parsed line fills it in.
    int32 Resumed = -1;
    // Stays the same when a profile resumes its body, also across a host restart, and equals
    // "ownLife" in the client's receipt.
    FString Life;
};

// Scans the whole output anew at each call and returns the admissions in the order they were
// printed, so element N - 1 is the N-th admission since that process started. A restarted host
// with its own output file counts from one again.
TArray<FAdmission> Admissions(const FString& Out)
{
    // The newline belongs to the pattern: a line that is still being written does not match until
    // it is complete, so a life is not taken from half a line. Being static, the expression is
    // compiled once, which helps because the waits below call this in a loop.
    static const std::regex Line("LogTemp: Display: KRV_PROFILE_READY (\\S+) resumedBody=([01]) life=([0-9A-F]{32})\n");
    TArray<FAdmission> Found;
    for (std::sregex_iterator It(Out.begin(), Out.end(), Line), End; It != End; ++It)
        Found.push_back({(*It)[1].str(), std::stoi((*It)[2].str()), (*It)[3].str()});
    return Found;
}

// Waits for the host's Count-th admission.
std::optional<FAdmission> WaitForAdmission(FScenarioProcess& Host, size_t Count, double TimeoutSeconds = 60.0)
{
    // The deadline is fixed before the first read, so the time spent reading and parsing counts
    // against the timeout as well.
    const double Until = FPlatformTime::Seconds() + TimeoutSeconds;
    // The output is looked at before the clock, so an admission that is already there is found
    // even with a timeout of zero.
    do
    {
        const TArray<FAdmission> Found = Admissions(Host.Output());
        // Count starts at 1 and must not be 0, as Count - 1 is the index. With three admissions in
        // the output and Count = 2 the result is the second one, not the latest, so a repeated
        // call gives the same answer.
        if (Found.size() >= Count)
            return Found[Count - 1];
        FPlatformProcess::Sleep(0.02);
    } while (FPlatformTime::Seconds() < Until);
    return std::nullopt;
}

// The connection receipts in a Diagnostics folder.
TArray<FString> Receipts(const FString& Folder)
{
    // Matched against the whole file name, so other diagnostics and names with an extra ending are
    // left out.
    static const std::regex Name("Connection_[0-9A-F]{32}\\.json");
    TArray<FString> Out;
    // The paths come in the order FilesIn lists them, which says nothing about age. Tests
    // therefore expect exactly one receipt or pick theirs by its status.
    for (const FString& File : FilesIn(Folder))
        if (std::regex_match(File, Name))
            Out.push_back(Folder + "/" + File);
    return Out;
}

// A server report for which Accept holds, read within the timeout.
TSharedPtr<FJsonObject> WaitForReport(const FString& Path, const std::function<bool(const FJsonObject&)>& Accept)
{
    // Null after 60 seconds without an accepted report. Callers assert on the result before they
    // dereference it.
    return WaitForJson(Path, 60, Accept);
}

// The build fingerprint as the executable and the project's definitions give it.
FString ExpectedFingerprint(const FString& RulesHash)
{
    // An unreadable file gives "" instead of 64 characters, which the length check below turns
    // into a failure.
    const auto FileDigest = [](const FString& Path)
    {
        TArray<uint8> Bytes;
        return FFileHelper::LoadFileToArray(Bytes, Path) ? Sha256Upper(Bytes.data(), Bytes.size()) : FString();
    };
    const FString Data = FPaths::ProjectContentDir() + "Data/";
    // The order of the parts is part of the fingerprint: executable, items, builds, creatures,
    // then the rules hash. Swapping two of them gives another digest from the same files.
    const FString Text = "KRV_NATIVE_014|FORMAT5|" + FileDigest(KRV_EMBERHOLD_EXE) + FileDigest(Data + "PrototypeItems.json") +
                         FileDigest(Data + "PrototypeBuilds.json") + FileDigest(Data + "PrototypeCreatures.json") + RulesHash;
    // 23 characters of prefix, four file digests of 64 and a rules hash of 64: 23 + 256 + 64 =
    // 343. One missing file would leave 279, so the cause shows here rather than as two unequal
    // hashes later. An EXPECT is needed because a fatal assertion cannot stand in a function that
    // returns a value.
    EXPECT_EQ(Text.size(), 343u);
    return Sha256Upper(Text);
}

// The first 16 hex digits of the SHA-256 of the host name, computed here independently for
// comparison with the receipt.
FString MachineFingerprint()
{
    // Zero-filled and passed as one byte shorter, so the name is terminated even when it fills the
    // remaining 255 bytes.
    char Name[256] = {};
    gethostname(Name, sizeof(Name) - 1);
    return Sha256Upper(FString(Name)).substr(0, 16);
}
} // namespace

// Follows one profile through a join, a departure and a return on the same host, comparing what
// the host prints, what its report says and what the client's receipt records at each stage.
TEST(SessionScenario, JoinLeaveResume)
{
    // Declared before the host and the client, so it is destroyed after them and the folder
    // outlives the objects whose processes write in it.
    FScenarioDir D("JoinLeaveResume");
    FReportingHost H(D / "h/");
    ASSERT_TRUE(H.StartReady()) << H.Process->Output();
    // The search for the client's connection starts here, since a controller of the host itself
    // may have been reported before the world was ready.
    const size_t ReadyAt = H.Process->Output().find(Ready);
    FScenarioClient A(D / "a/");
    ASSERT_TRUE(A.Join(H.Port));
    const std::optional<FAdmission> First = WaitForAdmission(*H.Process, 1);
    ASSERT_TRUE(First) << H.Process->Output() << A.Process->Output();
    EXPECT_EQ(First->Resumed, 0);
    // One copy taken after the admission, so both lines are in it and their positions can be
    // compared.
    const FString HostOut = H.Process->Output();
    const size_t ConnectedAt = HostOut.find(FString("LogTemp: Display: ") + Connected, ReadyAt);
    EXPECT_NE(ConnectedAt, FString::npos) << HostOut;
    // The connection has to be printed before the profile is ready: admission is a later step of a
    // player who is already connected.
    EXPECT_LT(ConnectedAt, HostOut.find(ProfileReady));

    // The report is a file of its own and can lag behind the output, so the test waits for the new
    // count instead of reading it once.
    const TSharedPtr<FJsonObject> Joined =
        WaitForReport(H.Report(), [](const FJsonObject& R) { return Number(R, "activeProfiles") == 1; });
    ASSERT_TRUE(Joined);
    EXPECT_EQ(Number(*Joined, "storedProfiles"), 1);
    const TArray<TSharedPtr<FJsonObject>> Bodies = Objects(*Joined, "bodies");
    ASSERT_EQ(Bodies.size(), 1u);
    EXPECT_EQ(Text(*Bodies[0], "actor"), First->Pawn);
    EXPECT_TRUE(Flag(*Bodies[0], "connected"));
    EXPECT_TRUE(Flag(*Bodies[0], "collision"));
    EXPECT_FALSE(Flag(*Bodies[0], "hidden"));
    EXPECT_EQ(Number(*Bodies[0], "health"), 200.0);
    // Kept for the return further down: the same number of characters then shows that resuming
    // took over the parked pawn and did not spawn a second one.
    const double Characters = Number(*Joined, "characters");

    // Waiting for this line first lets the folder be read just once below, with the receipt
    // already expected in it.
    ASSERT_TRUE(A.Process->WaitForLine("LogTemp: Display: KRV_NATIVE_CONNECTION_RECEIPT status=NATIVE_PROFILE_READY\n"))
        << A.Process->Output();
    const TArray<FString> Written = Receipts(A.Diagnostics());
    ASSERT_EQ(Written.size(), 1u);
    const FString ReceiptText = ReadText(Written[0]);
    const TSharedPtr<FJsonObject> Receipt = ReadJsonObjectFile(Written[0]);
    ASSERT_TRUE(Receipt) << ReceiptText;
    // The complete member list in file order. It is compared as an array, so an added, missing or
    // moved member fails the test, not just a wrong value.
    const TArray<FString> Members = {"schema",       "status",          "detail",     "createdUtc",
                                     "machineFingerprint",              "nativeProtocol",
                                     "localBuildFingerprint",           "serverBuildFingerprint",
                                     "session",      "ownLife",         "profileReady", "worldLoaded",
                                     "netMode",      "rawCredentialsIncluded",        "humanAcceptance"};
    EXPECT_EQ(Receipt->Values.GetKeys(), Members);
    EXPECT_EQ(Text(*Receipt, "schema"), "KRV_NATIVE_CONNECTION_014");
    EXPECT_EQ(Text(*Receipt, "status"), "NATIVE_PROFILE_READY");
    EXPECT_EQ(Text(*Receipt, "detail"), "Mapa y perfil propio listos mediante confirmacion nativa del anfitrion.");
    EXPECT_EQ(Text(*Receipt, "netMode"), "client");
    EXPECT_EQ(Number(*Receipt, "nativeProtocol"), 14);
    EXPECT_TRUE(Flag(*Receipt, "profileReady"));
    EXPECT_TRUE(Flag(*Receipt, "worldLoaded"));
    EXPECT_FALSE(Flag(*Receipt, "rawCredentialsIncluded"));
    EXPECT_EQ(Text(*Receipt, "humanAcceptance"), "PENDING");
    EXPECT_TRUE(std::regex_match(Text(*Receipt, "createdUtc"), std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z")));
    EXPECT_EQ(Text(*Receipt, "machineFingerprint"), MachineFingerprint());
    // Ties the two sides together: the life the host printed at admission is the one the client
    // recorded.
    EXPECT_EQ(Text(*Receipt, "ownLife"), First->Life);
    EXPECT_TRUE(std::regex_match(Text(*Receipt, "session"), std::regex("[0-9A-F]{32}")));
    // VersionMismatch expects the all-zero form for a join that was turned away, so an admitted
    // one has to differ from it.
    EXPECT_NE(Text(*Receipt, "session"), FString(32, '0'));
    // The secret of the profile. The receipt may contain neither this text nor its hash, which is
    // the player's id on the host, nor the address that was joined.
    const FString Credential = ReadText(A.Profiles() + "/Default.credential");
    ASSERT_EQ(Credential.size(), 64u);
    EXPECT_EQ(ReceiptText.find(Credential), FString::npos);
    EXPECT_EQ(ReceiptText.find(Sha256Upper(Credential)), FString::npos);
    EXPECT_EQ(ReceiptText.find("127.0.0.1"), FString::npos);

    // SIGTERM: a clean exit and one parked body.
    EXPECT_EQ(A.Process->TerminateAndWait(), 0) << A.Process->Output();
    // The newline closes the name, so a pawn whose name ends in _1 is not confused with one ending
    // in _12.
    const FString Preserved = "KRV_BODY_PRESERVED actor=" + First->Pawn + "\n";
    ASSERT_TRUE(H.Process->WaitForLine(Preserved)) << H.Process->Output();
    const TSharedPtr<FJsonObject> Left = WaitForReport(H.Report(), [](const FJsonObject& R) { return Number(R, "dormantBodies") == 1; });
    ASSERT_TRUE(Left);
    EXPECT_EQ(Number(*Left, "activeProfiles"), 0);

    // Uses another output name so that the first run's client.txt survives; the search for the
    // credential at the end reads both.
    ASSERT_TRUE(A.Join(H.Port, {}, "again.txt"));
    // The host still runs, so its output holds the first admission as well and the return is
    // number 2.
    const std::optional<FAdmission> Second = WaitForAdmission(*H.Process, 2);
    ASSERT_TRUE(Second) << H.Process->Output() << A.Process->Output();
    EXPECT_EQ(Second->Pawn, First->Pawn);
    EXPECT_EQ(Second->Resumed, 1);
    EXPECT_EQ(Second->Life, First->Life);
    const TSharedPtr<FJsonObject> Back = WaitForReport(H.Report(), [](const FJsonObject& R) { return Number(R, "activeProfiles") == 1; });
    ASSERT_TRUE(Back);
    EXPECT_EQ(Number(*Back, "characters"), Characters);
    // Still one: taking the body up again must not print a second preservation before the player
    // leaves again.
    EXPECT_EQ(H.Process->CountOf(Preserved), 1);
    EXPECT_EQ(A.Process->TerminateAndWait(), 0);
    // The final state is read after the host has exited, when nothing writes to it any more.
    ASSERT_EQ(H.Stop(), 0) << H.Process->Output();

    // Both fingerprints are the one this build and its definitions give.
    const TSharedPtr<FJsonObject> Final = ReadJsonObjectFile(H.Final());
    ASSERT_TRUE(Final);
    // The rules hash comes from the host's own final state, while the other parts are hashed here
    // from the files, so this checks the fingerprint's composition and not the rules hash itself.
    const FString Expected = ExpectedFingerprint(Text(*Final, "runtimeRulesHash"));
    EXPECT_EQ(Text(*Receipt, "localBuildFingerprint"), Expected);
    EXPECT_EQ(Text(*Receipt, "serverBuildFingerprint"), Expected);
    // Covers the host and both runs of the client: the raw credential may not appear in any of the
    // three outputs.
    for (const FString& Out : {H.Process->Output(), A.Process->Output(), ReadText(A.Dir + "client.txt")})
        EXPECT_EQ(Out.find(Credential), FString::npos);
}

// Two clients with the same credential: the second is connected but not admitted while the first
// plays, and gets the body once the first has left.
TEST(SessionScenario, DuplicateProfile)
{
    FScenarioDir D("DuplicateProfile");
    FReportingHost H(D / "h/");
    ASSERT_TRUE(H.StartReady()) << H.Process->Output();
    FScenarioClient A(D / "a/");
    ASSERT_TRUE(A.Join(H.Port));
    const std::optional<FAdmission> First = WaitForAdmission(*H.Process, 1);
    ASSERT_TRUE(First) << H.Process->Output();

    FScenarioClient B(D / "b/");
    // Has to come after A's admission, when the credential exists, and before B's first join, so
    // that B presents A's identity rather than one of its own.
    std::filesystem::copy(A.Profiles(), B.Profiles(), std::filesystem::copy_options::recursive);
    // Counted before B starts; A's connection is in the output already and would satisfy a plain
    // wait for the line.
    const int32 Before = H.Process->CountOf(Connected);
    ASSERT_TRUE(B.Join(H.Port));
    ASSERT_TRUE(H.Process->WaitForCount(Connected, Before + 1)) << H.Process->Output();
    // The absence of an admission cannot be waited for, so the host gets three more seconds of
    // simulation in which a wrong one would show up.
    LetHostRun(H.Report(), 3.0);
    EXPECT_EQ(Admissions(H.Process->Output()).size(), 1u);
    const TSharedPtr<FJsonObject> Report = ReadJsonObjectFile(H.Report());
    ASSERT_TRUE(Report);
    EXPECT_EQ(Number(*Report, "activeProfiles"), 1);
    EXPECT_TRUE(Receipts(B.Diagnostics()).empty());
    EXPECT_EQ(B.Process->TerminateAndWait(), 0);

    EXPECT_EQ(A.Process->TerminateAndWait(), 0);
    // B may come back only after this line: until the body is parked the profile still counts as
    // in use.
    ASSERT_TRUE(H.Process->WaitForLine("KRV_BODY_PRESERVED actor=" + First->Pawn + "\n")) << H.Process->Output();
    ASSERT_TRUE(B.Join(H.Port, {}, "again.txt"));
    // The refused attempt added no admission, so the successful one is the second, not the third.
    const std::optional<FAdmission> Resumed = WaitForAdmission(*H.Process, 2);
    ASSERT_TRUE(Resumed) << H.Process->Output();
    EXPECT_EQ(Resumed->Pawn, First->Pawn);
    EXPECT_EQ(Resumed->Resumed, 1);
    EXPECT_EQ(B.Process->TerminateAndWait(), 0);
    EXPECT_EQ(H.Stop(), 0);
}

// One player present and one gone: the report has to list both bodies and keep connected, parked
// and stored counts apart.
TEST(SessionScenario, ConnectedAndParkedBodies)
{
    FScenarioDir D("ConnectedAndParked");
    FReportingHost H(D / "h/");
    ASSERT_TRUE(H.StartReady()) << H.Process->Output();
    FScenarioClient A(D / "a/"), C(D / "c/");
    ASSERT_TRUE(A.Join(H.Port));
    // A is admitted before C starts, so the second admission is certain to be C's and its pawn
    // name can be used for the departure.
    ASSERT_TRUE(WaitForAdmission(*H.Process, 1)) << H.Process->Output();
    ASSERT_TRUE(C.Join(H.Port));
    const std::optional<FAdmission> OfC = WaitForAdmission(*H.Process, 2);
    ASSERT_TRUE(OfC) << H.Process->Output();
    EXPECT_EQ(C.Process->TerminateAndWait(), 0);
    ASSERT_TRUE(H.Process->WaitForLine("KRV_BODY_PRESERVED actor=" + OfC->Pawn + "\n")) << H.Process->Output();
    const TSharedPtr<FJsonObject> Report = WaitForReport(H.Report(), [](const FJsonObject& R) { return Number(R, "dormantBodies") == 1; });
    ASSERT_TRUE(Report);
    // With A playing and C parked: two bodies and two characters, one active profile, one dormant
    // body, two stored profiles.
    EXPECT_EQ(Objects(*Report, "bodies").size(), 2u);
    EXPECT_EQ(Number(*Report, "activeProfiles"), 1);
    EXPECT_EQ(Number(*Report, "storedProfiles"), 2);
    EXPECT_EQ(Number(*Report, "characters"), 2);
    EXPECT_EQ(A.Process->TerminateAndWait(), 0);
    EXPECT_EQ(H.Stop(), 0);
}

// A client that dies without saying goodbye has its body parked just like one that leaves
// properly, and exactly once.
TEST(SessionScenario, KilledClientParked)
{
    FScenarioDir D("KilledClient");
    FReportingHost H(D / "h/");
    ASSERT_TRUE(H.StartReady()) << H.Process->Output();
    FScenarioClient A(D / "a/");
    ASSERT_TRUE(A.Join(H.Port));
    const std::optional<FAdmission> First = WaitForAdmission(*H.Process, 1);
    ASSERT_TRUE(First) << H.Process->Output();
    A.Process->Kill();
    // The status is not checked, since a killed process has no clean one; the wait makes sure it
    // is gone before the host is observed.
    A.Process->WaitForExit();
    const FString Preserved = "KRV_BODY_PRESERVED actor=" + First->Pawn + "\n";
    // The host only learns of a killed client when its connection times out.
    ASSERT_TRUE(H.Process->WaitForLine(Preserved, 60)) << H.Process->Output();
    // Two more seconds of simulation give a second preservation of the same body the chance to
    // appear before the count is taken.
    LetHostRun(H.Report(), 2.0);
    EXPECT_EQ(H.Process->CountOf(Preserved), 1);
    const TSharedPtr<FJsonObject> Report = ReadJsonObjectFile(H.Report());
    ASSERT_TRUE(Report);
    EXPECT_EQ(Number(*Report, "dormantBodies"), 1);
    EXPECT_EQ(Number(*Report, "activeProfiles"), 0);
    EXPECT_EQ(H.Stop(), 0);
}

// Stops a host with one player gone and one still connected, then starts another on the same
// folders and checks that both bodies return as parked.
TEST(SessionScenario, RestartRestoresBodies)
{
    FScenarioDir D("RestartRestores");
    FReportingHost H(D / "h/");
    ASSERT_TRUE(H.StartReady()) << H.Process->Output();
    FScenarioClient A(D / "a/"), C(D / "c/");
    ASSERT_TRUE(A.Join(H.Port));
    const std::optional<FAdmission> OfA = WaitForAdmission(*H.Process, 1);
    ASSERT_TRUE(OfA) << H.Process->Output();
    EXPECT_EQ(A.Process->TerminateAndWait(), 0);
    ASSERT_TRUE(H.Process->WaitForLine("KRV_BODY_PRESERVED actor=" + OfA->Pawn + "\n")) << H.Process->Output();
    ASSERT_TRUE(C.Join(H.Port));
    ASSERT_TRUE(WaitForAdmission(*H.Process, 2)) << H.Process->Output();

    ASSERT_EQ(H.Stop(), 0) << H.Process->Output();
    // The sequence number of the confirmed stop. The restarted host has to report N + 1 when
    // ready, so nothing was lost or added in between.
    const int64 N = LsnAfter(H.Process->Output(), "KRV_HOST_STOP_CONFIRMED");
    ASSERT_GT(N, 0) << H.Process->Output();
    const TSharedPtr<FJsonObject> Final = ReadJsonObjectFile(H.Final());
    ASSERT_TRUE(Final);
    // The host stores players under the hash of their credential, so the keys can be derived from
    // the clients' files.
    const FString IdOfA = Sha256Upper(ReadText(A.Profiles() + "/Default.credential"));
    const FString IdOfC = Sha256Upper(ReadText(C.Profiles() + "/Default.credential"));
    const TSharedPtr<FJsonObject> Players = Final->GetObjectField("players");
    // Checked before the loop, which dereferences the entries of both players without further
    // tests.
    ASSERT_TRUE(Players && Players->HasField(IdOfA) && Players->HasField(IdOfC));
    for (const FString& Id : {IdOfA, IdOfC})
    {
        const TSharedPtr<FJsonObject> Slice = Players->GetObjectField(Id)->GetObjectField("slice");
        const TSharedPtr<FJsonObject> Fighter = Slice->GetObjectField("fighter");
        EXPECT_FALSE(Flag(*Fighter, "guardRequested"));
        EXPECT_FALSE(Flag(*Fighter, "guarding"));
        // A left; C was still connected when the host stopped.
        if (Id == IdOfA)
        {
            // Number returns -1 for an absent field, so this also requires the departure time to
            // be there at all. A negative value stands for a player who is still connected.
            EXPECT_GE(Number(*Slice, "disconnectedAt"), 0);
        }
        else
        {
            EXPECT_LT(Number(*Slice, "disconnectedAt"), 0);
        }
    }
    // The host's departure reaches C as a lost connection.
    const double Until = FPlatformTime::Seconds() + 60;
    // C has its ready receipt from the join as well, so the search goes by status. A file that
    // does not parse yet is skipped and read again on the next round.
    auto HasConnectivity = [&]
    {
        for (const FString& Path : Receipts(C.Diagnostics()))
            if (const TSharedPtr<FJsonObject> Receipt = ReadJsonObjectFile(Path); Receipt && Text(*Receipt, "status") == "CONNECTIVITY")
                return true;
        return false;
    };
    while (!HasConnectivity() && FPlatformTime::Seconds() < Until)
        FPlatformProcess::Sleep(0.05);
    EXPECT_TRUE(HasConnectivity()) << C.Process->Output();
    EXPECT_EQ(C.Process->TerminateAndWait(), 0);

    // The same folder as H, hence the same runtime root and world. H has to have exited first,
    // because a world in use by another host is blocked, as WorldNotReady shows.
    FReportingHost Again(D / "h/");
    ASSERT_TRUE(Again.StartReady("restart.txt")) << Again.Process->Output();
    EXPECT_EQ(LsnAfter(Again.Process->Output(), Ready), N + 1) << Again.Process->Output();
    const TSharedPtr<FJsonObject> Report = WaitForReport(Again.Report(), [](const FJsonObject& R) { return Flag(R, "worldReady"); });
    ASSERT_TRUE(Report);
    const TArray<TSharedPtr<FJsonObject>> Bodies = Objects(*Report, "bodies");
    EXPECT_EQ(Bodies.size(), 2u);
    // Clients are not carried over a restart: even C, connected at the stop, has to come back as a
    // parked body.
    for (const TSharedPtr<FJsonObject>& Body : Bodies)
        EXPECT_FALSE(Flag(*Body, "connected"));
    ASSERT_TRUE(A.Join(Again.Port, {}, "again.txt"));
    // A new process with its own output, so counting starts again at 1 although it is A's second
    // admission overall.
    const std::optional<FAdmission> Back = WaitForAdmission(*Again.Process, 1);
    ASSERT_TRUE(Back) << Again.Process->Output();
    EXPECT_EQ(Back->Resumed, 1);
    EXPECT_EQ(Back->Life, OfA->Life);
    EXPECT_EQ(A.Process->TerminateAndWait(), 0);
    ASSERT_EQ(Again.Stop(), 0);
    // C, connected when the host stopped and never back, was marked departed by the restart.
    const TSharedPtr<FJsonObject> Later = ReadJsonObjectFile(Again.Final());
    ASSERT_TRUE(Later);
    const TSharedPtr<FJsonObject> LaterPlayers = Later->GetObjectField("players");
    ASSERT_TRUE(LaterPlayers && LaterPlayers->HasField(IdOfC));
    EXPECT_GE(Number(*LaterPlayers->GetObjectField(IdOfC)->GetObjectField("slice"), "disconnectedAt"), 0);
}

// A client whose data differ by one byte is refused before it becomes a player, and its receipt
// names the reason.
TEST(SessionScenario, VersionMismatch)
{
    FScenarioDir D("VersionMismatch");
    FReportingHost H(D / "h/");
    ASSERT_TRUE(H.StartReady()) << H.Process->Output();
    const size_t ReadyAt = H.Process->Output().find(Ready);
    // The edit is made in a copy, so the host and the other tests keep the unchanged definitions.
    const FString Project = ScenarioProject(D, "project");
    const FString Items = Project + "/Content/Data/PrototypeItems.json";
    // A newline at the end leaves the JSON content as it was but changes the file's bytes, and the
    // fingerprint is taken over the bytes. This is the smallest edit that must be noticed.
    ASSERT_TRUE(FFileHelper::SaveStringToFile(ReadText(Items) + "\n", Items));
    FScenarioClient X(D / "x/");
    ASSERT_TRUE(X.Join(H.Port, {"-ProjectDir=" + Project}));
    ASSERT_TRUE(X.Process->WaitForLine("LogTemp: Display: KRV_NATIVE_CONNECTION_RECEIPT status=VERSION_MISMATCH\n"))
        << X.Process->Output();
    ASSERT_TRUE(X.Process->WaitForLine("LogTemp: Display: KRV_JOIN_FAILED_LOCAL_WORLD_BLOCKED\n")) << X.Process->Output();
    const TArray<FString> Written = Receipts(X.Diagnostics());
    ASSERT_EQ(Written.size(), 1u);
    const TSharedPtr<FJsonObject> Receipt = ReadJsonObjectFile(Written[0]);
    ASSERT_TRUE(Receipt);
    EXPECT_EQ(Text(*Receipt, "status"), "VERSION_MISMATCH");
    // rfind with start 0 can match only at the beginning, so this is a prefix test; more text may
    // follow in the detail.
    EXPECT_EQ(Text(*Receipt, "detail").rfind("KRV_VERSION_MISMATCH: Codigo o datos distintos entre cliente y anfitrion.", 0), 0u)
        << Text(*Receipt, "detail");
    EXPECT_EQ(Text(*Receipt, "session"), FString(32, '0'));
    // Searched from the ready line on, as in JoinLeaveResume: after it no player may have been
    // connected at all.
    EXPECT_EQ(H.Process->Output().find("KRV_PLAYER_CONNECTED", ReadyAt), FString::npos) << H.Process->Output();
    EXPECT_EQ(X.Process->TerminateAndWait(), 0);
    EXPECT_EQ(H.Stop(), 0);
}

// Two joins that fail for different reasons: a host whose world is not available and a port where
// no host was started. Each has to give its own status.
TEST(SessionScenario, WorldNotReady)
{
    FScenarioDir D("WorldNotReady");
    FReportingHost Owner(D / "owner/");
    ASSERT_TRUE(Owner.StartReady()) << Owner.Process->Output();
    FHeadlessHost Locked(D / "locked/");
    // Both hosts now point at one world, which Owner is already running. It has to be set before
    // Start, which builds the arguments from it.
    Locked.RuntimeRoot = Owner.RuntimeRoot;
    // Start and not StartReady, since this host stays blocked and would not report a ready world.
    ASSERT_TRUE(Locked.Start({}));
    ASSERT_TRUE(Locked.Process->WaitForLine("KRV_RECOVERY_BLOCKED")) << Locked.Process->Output();

    struct FCase
    {
        const char* Name;
        int32 Port;
        const char* Status;
        const char* Detail; // contained in the receipt's detail; null: not checked
    };
    // Built after Locked has started, because Port holds the port of the last start and is 0
    // before it.
    const FCase Cases[] = {
        {"locked", Locked.Port, "PROFILE_OR_WORLD_NOT_READY",
         "KRV_CLIENT_NOT_READY: La partida necesita recuperacion; no se ha creado otra vacia."},
        {"unused", FindFreeLoopbackUdpPort(), "CONNECTIVITY", nullptr},
    };
    std::vector<std::unique_ptr<FScenarioClient>> Clients;
    // All clients are started before the first is waited for, so their waiting times overlap
    // instead of adding up.
    for (const FCase& Case : Cases)
    {
        // The division binds first, giving the root plus the name plus "/". The "locked" client
        // thus shares the folder locked/ with that host, but the host's runtime root is Owner's,
        // so locked/rt/Diagnostics belongs to the client.
        Clients.push_back(std::make_unique<FScenarioClient>(D / Case.Name + "/"));
        ASSERT_TRUE(Clients.back()->Join(Case.Port));
    }
    for (size_t I = 0; I < Clients.size(); ++I)
    {
        FScenarioClient& X = *Clients[I];
        const FCase& Case = Cases[I];
        ASSERT_TRUE(X.Process->WaitForLine(FString("KRV_NATIVE_CONNECTION_RECEIPT status=") + Case.Status + "\n"))
            << Case.Name << X.Process->Output();
        const TArray<FString> Written = Receipts(X.Diagnostics());
        ASSERT_EQ(Written.size(), 1u) << Case.Name;
        const TSharedPtr<FJsonObject> Receipt = ReadJsonObjectFile(Written[0]);
        ASSERT_TRUE(Receipt) << Case.Name;
        EXPECT_EQ(Text(*Receipt, "status"), Case.Status) << Case.Name;
        // The case without a host has no expected detail; there the test checks instead that no
        // credential was created for a join that reached nobody.
        if (Case.Detail)
            EXPECT_NE(Text(*Receipt, "detail").find(Case.Detail), FString::npos) << Case.Name << Text(*Receipt, "detail");
        else
            EXPECT_FALSE(FPaths::FileExists(X.Profiles() + "/Default.credential")) << Case.Name;
        EXPECT_EQ(X.Process->TerminateAndWait(), 0) << Case.Name;
    }
    // A host that was blocked from its world exits with status 2 even when stopped in the regular
    // way, so scripts can tell it from a normal end.
    EXPECT_EQ(Locked.Stop(), 2);
    EXPECT_EQ(Owner.Stop(), 0);
}

// A host that also plays: its own pawn goes through the same admission and gets a receipt, and
// after a restart it resumes the same life.
TEST(SessionScenario, ListenHostOwnPawn)
{
    FScenarioDir D("ListenHostOwnPawn");
    // Both runs share the folders, so the second finds the first one's world and profile; only the
    // port and the output file differ. FScenarioProcess is used directly because FHeadlessHost
    // would add the headless option.
    const auto Start = [&](FScenarioProcess& Host, const char* Output)
    {
        return Host.Start({"Survival?listen", "-Port=" + std::to_string(FindFreeLoopbackUdpPort()), "-KRVClientProfile=host",
                           "-KRVRuntimeRoot=" + (D / "rt"), "-KRVClientProfilesRoot=" + (D / "prof"),
                           "-KRVSettingsRoot=" + (D / "set"), "-SavedDir=" + (D / "saved")},
                          D / Output);
    };
    FScenarioProcess Host;
    ASSERT_TRUE(Start(Host, "host.txt"));
    const std::optional<FAdmission> Own = WaitForAdmission(Host, 1);
    ASSERT_TRUE(Own) << Host.Output();
    EXPECT_EQ(Own->Resumed, 0);
    ASSERT_TRUE(Host.WaitForLine("KRV_NATIVE_CONNECTION_RECEIPT status=NATIVE_PROFILE_READY\n")) << Host.Output();
    // A listen host writes its receipt below its own runtime root, with "listen_host" as the net
    // mode where a joining client has "client".
    const TArray<FString> Written = Receipts(D / "rt/Diagnostics");
    ASSERT_EQ(Written.size(), 1u);
    const TSharedPtr<FJsonObject> Receipt = ReadJsonObjectFile(Written[0]);
    ASSERT_TRUE(Receipt);
    EXPECT_EQ(Text(*Receipt, "netMode"), "listen_host");
    Host.Terminate();
    ASSERT_EQ(Host.WaitForExit(), 0) << Host.Output();
    // Read after the exit, when the last snapshot is on disk. The restart has to become ready at
    // the next number: a final snapshot of 40 means lsn=41.
    const int64 FinalSnapshot = Highest(Sequences(D / "rt/Worlds/LAN/Snapshots"));
    ASSERT_GT(FinalSnapshot, 0);

    FScenarioProcess Again;
    ASSERT_TRUE(Start(Again, "again.txt"));
    ASSERT_TRUE(Again.WaitForLine(Ready)) << Again.Output();
    EXPECT_EQ(LsnAfter(Again.Output(), Ready), FinalSnapshot + 1) << Again.Output();
    const std::optional<FAdmission> Back = WaitForAdmission(Again, 1);
    ASSERT_TRUE(Back) << Again.Output();
    EXPECT_EQ(Back->Resumed, 1);
    EXPECT_EQ(Back->Life, Own->Life);
    Again.Terminate();
    EXPECT_EQ(Again.WaitForExit(), 0);
}

// The first standalone run creates the profile's credential and the second uses it without
// touching the file.
TEST(ProfileScenario, StandaloneCredentialOnce)
{
    FScenarioDir D("StandaloneCredential");
    const FString Credential = D / "prof/solo.credential";
    // The process lives inside the lambda and has exited before it returns, so the files can be
    // examined between the runs.
    const auto Run = [&](const char* Output)
    {
        FScenarioProcess Game;
        EXPECT_TRUE(Game.Start({"Survival", "-KRVRuntimeRoot=" + (D / "rt"), "-KRVClientProfilesRoot=" + (D / "prof"),
                                "-KRVClientProfile=solo", "-SavedDir=" + (D / "saved")},
                               D / Output));
        // Admission is awaited before the game is ended, since the run must get far enough to have
        // used its credential.
        EXPECT_TRUE(WaitForAdmission(Game, 1)) << Game.Output();
        Game.Terminate();
        EXPECT_EQ(Game.WaitForExit(), 0) << Game.Output();
    };
    Run("first.txt");
    EXPECT_TRUE(FPaths::FileExists(D / "prof/solo.lock"));
    const FString Secret = ReadText(Credential);
    ASSERT_TRUE(std::regex_match(Secret, std::regex("[0-9A-F]{64}")));
    // The time is remembered as well as the text: a rewrite with the same content would pass a
    // comparison of the text alone.
    const auto Written = std::filesystem::last_write_time(Credential);
    // The mask keeps the nine permission bits plus the set-id and sticky bits, and the value has
    // to be exactly read and write for the owner, 0600.
    EXPECT_EQ(std::filesystem::status(Credential).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    Run("second.txt");
    EXPECT_EQ(ReadText(Credential), Secret);
    EXPECT_EQ(std::filesystem::last_write_time(Credential), Written);
    // Goes through everything the two runs left, including their captured output and saved
    // folders. The credential file itself is the one exception.
    for (const auto& Entry : std::filesystem::recursive_directory_iterator(D.Root()))
    {
        if (Entry.is_regular_file() && Entry.path() != std::filesystem::path(Credential))
        {
            EXPECT_EQ(ReadText(Entry.path().string()).find(Secret), FString::npos) << Entry.path();
        }
    }
}

// With nobody to join, a join-only client creates neither a local world nor a credential, says so
// once, and keeps running.
TEST(ClientScenario, JoinOnlyWithoutHost)
{
    FScenarioDir D("JoinOnlyWithoutHost");
    FScenarioClient X(D / "x/");
    ASSERT_TRUE(X.Join(FindFreeLoopbackUdpPort()));
    const char* const CredentialBlocked = "LogTemp: Display: KRV_JOIN_FAILED_LOCAL_CREDENTIAL_BLOCKED\n";
    ASSERT_TRUE(X.Process->WaitForLine(CredentialBlocked)) << X.Process->Output();
    EXPECT_TRUE(X.Process->WaitForLine("LogTemp: Display: KRV_JOIN_FAILED_LOCAL_WORLD_BLOCKED\n")) << X.Process->Output();
    // It runs on, and the refusal is not repeated frame after frame.
    FPlatformProcess::Sleep(2.0);
    EXPECT_TRUE(X.Process->IsRunning());
    // After two more seconds the line must still be there once, which is what would fail if the
    // check printed on every frame.
    EXPECT_EQ(X.Process->CountOf(CredentialBlocked), 1);
    for (const FString& Name : FilesIn(X.Profiles()))
        EXPECT_EQ(Name.find(".credential"), FString::npos) << Name;
    EXPECT_EQ(X.Process->TerminateAndWait(), 0) << X.Process->Output();
}

// A client may not speak for another player's pawn. The foreign call must change nothing on the
// host, and the same credential must still work afterwards on the sender's own pawn.
TEST(SessionScenario, ForeignPawnCallDropped)
{
    FScenarioDir D("ForeignPawnCall");
    FReportingHost H(D / "h/");
    ASSERT_TRUE(H.StartReady()) << H.Process->Output();
    // The host's own suppressed player counts as connected too.
    const int32 Before = H.Process->CountOf(Connected);
    // V's profile name is unusable, so V's pawn stays unadmitted, waiting for a credential.
    FScenarioClient V(D / "v/");
    // A name the profile code does not accept keeps V connected without a credential, which leaves
    // an unadmitted pawn for T to aim at.
    ASSERT_TRUE(V.Join(H.Port, {"-KRVClientProfile=bad.name"}));
    ASSERT_TRUE(H.Process->WaitForCount(Connected, Before + 1)) << H.Process->Output();

    // T joins with the game's fingerprint and sends its own credential on V's pawn.
    FScenarioClient T(D / "t/");
    T.Program = KRV_FOREIGN_CALL_CLIENT;
    // The test program holds back its second call until this file exists, so the host's state can
    // be checked between the two.
    const FString Go = D / "t/go";
    // T gets the unusable name too, so the regular client code sends no credential of its own and
    // the calls under test are the ones the program makes.
    ASSERT_TRUE(T.Join(H.Port, {"-KRVClientProfile=bad.name", "-KRVForeignCallGoFile=" + Go}));
    ASSERT_TRUE(H.Process->WaitForCount(Connected, Before + 2)) << H.Process->Output() << T.Process->Output();
    ASSERT_TRUE(T.Process->WaitForLine("LogTemp: Display: KRV_TEST_FOREIGN_CALL_SENT netId=")) << T.Process->Output();
    // The line says that the call was sent, not that it arrived. Another second of simulation lets
    // the host handle it before the absence of effects is checked.
    LetHostRun(H.Report(), 1.0);
    const TSharedPtr<FJsonObject> After = ReadJsonObjectFile(H.Report());
    ASSERT_TRUE(After);
    // All three counts have to stay empty: a wrongly accepted call would have stored a profile,
    // made it active and listed a body.
    EXPECT_EQ(Number(*After, "storedProfiles"), 0);
    EXPECT_EQ(Number(*After, "activeProfiles"), 0);
    EXPECT_TRUE(Objects(*After, "bodies").empty());
    EXPECT_EQ(Number(*After, "characters"), 2) << "V's pawn was the only other one";
    EXPECT_EQ(H.Process->CountOf(ProfileReady), 0) << H.Process->Output();

    // The same call on its own pawn is admitted. Calls of one connection keep their order, so the
    // foreign one reached the host first and took nothing: the credential's profile is still free.
    ASSERT_TRUE(FFileHelper::SaveStringToFile("go", Go));
    ASSERT_TRUE(T.Process->WaitForLine("LogTemp: Display: KRV_TEST_OWN_CALL_SENT netId=")) << T.Process->Output();
    // Still number 1, because the dropped call produced no admission.
    const std::optional<FAdmission> Own = WaitForAdmission(*H.Process, 1);
    ASSERT_TRUE(Own) << H.Process->Output() << T.Process->Output();
    EXPECT_EQ(Own->Resumed, 0);
    // The readiness goes to the pawn's owner: T, never V.
    ASSERT_TRUE(T.Process->WaitForLine("LogTemp: Display: KRV_NATIVE_CONNECTION_RECEIPT status=NATIVE_PROFILE_READY\n"))
        << T.Process->Output();
    const TSharedPtr<FJsonObject> Admitted =
        WaitForReport(H.Report(), [](const FJsonObject& R) { return Number(R, "activeProfiles") == 1; });
    ASSERT_TRUE(Admitted);
    EXPECT_EQ(Number(*Admitted, "storedProfiles"), 1);
    const TArray<TSharedPtr<FJsonObject>> Bodies = Objects(*Admitted, "bodies");
    ASSERT_EQ(Bodies.size(), 1u);
    EXPECT_EQ(Text(*Bodies[0], "actor"), Own->Pawn);
    EXPECT_EQ(H.Process->CountOf(ProfileReady), 1) << H.Process->Output();
    // V shares the host with T but must receive nothing, neither a line nor a file.
    EXPECT_EQ(V.Process->CountOf("KRV_NATIVE_CONNECTION_RECEIPT"), 0) << V.Process->Output();
    EXPECT_TRUE(Receipts(V.Diagnostics()).empty());
    // A dropped call is no fault of the connection.
    EXPECT_EQ(H.Process->CountOf("Net: disconnecting"), 0) << H.Process->Output();

    EXPECT_EQ(T.Process->TerminateAndWait(), 0);
    EXPECT_EQ(V.Process->TerminateAndWait(), 0);
    EXPECT_EQ(H.Stop(), 0);
}

namespace
{
// Every player's saved position in a world state report.
TMap<FString, FVector> PlayerPositions(const FJsonObject& State)
{
    // Keyed by player id. Players without a position object are left out rather than placed at the
    // origin, so callers check the number of entries too.
    TMap<FString, FVector> Out;
    const TSharedPtr<FJsonObject> Players = State.GetObjectField("players");
    if (!Players)
        return Out;
    for (const auto& Entry : Players->Values)
    {
        const TSharedPtr<FJsonObject> Player = Entry.Value ? Entry.Value->AsObject() : nullptr;
        const TSharedPtr<FJsonObject> At = Player ? Player->GetObjectField("position") : nullptr;
        if (At)
            Out.Add(Entry.Key, FVector(Number(*At, "x"), Number(*At, "y"), Number(*At, "z")));
    }
    return Out;
}

// Bodies stand apart: no two closer than two capsule radii (touching is not overlapping).
void ExpectApart(const TMap<FString, FVector>& Positions)
{
    // The inner loop starts after the outer index, so each pair is measured once: three players
    // give 0-1, 0-2 and 1-2. With fewer than two there is nothing to check.
    const TArray<FString> Ids = Positions.GetKeys();
    for (size_t I = 0; I < Ids.size(); ++I)
        for (size_t J = I + 1; J < Ids.size(); ++J)
        {
            const double Apart = FVector::Dist(*Positions.Find(Ids[I]), *Positions.Find(Ids[J]));
            // 68 is twice a radius of 34. The thousandth below it absorbs rounding when two bodies
            // stand exactly side by side.
            EXPECT_GE(Apart, 68.0 - 1e-3) << Ids[I] << " and " << Ids[J];
        }
}

// Includes the log prefix and the newline, so it matches this status and no longer one that starts
// alike.
const char* const ReadyReceipt = "LogTemp: Display: KRV_NATIVE_CONNECTION_RECEIPT status=NATIVE_PROFILE_READY\n";
using FClients = std::vector<std::unique_ptr<FScenarioClient>>;

// Every one of Clients admitted on Host as a new profile within TimeoutSeconds, each with its
// receipt, and the host's report counting them all joined among Characters pawns.
void ExpectAllAdmitted(FReportingHost& Host, const FClients& Clients, double TimeoutSeconds, int32 Characters)
{
    // A fatal failure here leaves just this function. Callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE so that their test ends with it.
    ASSERT_TRUE(WaitForAdmission(*Host.Process, Clients.size(), TimeoutSeconds)) << Host.Process->Output();
    for (const FAdmission& Admitted : Admissions(Host.Process->Output()))
        EXPECT_EQ(Admitted.Resumed, 0) << Admitted.Pawn;
    for (const auto& Client : Clients)
        EXPECT_TRUE(Client->Process->WaitForLine(ReadyReceipt, 30)) << Client->Process->Output();
    // Converted because report numbers are read as double.
    const double Joined = static_cast<double>(Clients.size());
    // Both counts must hold in the same report. Characters includes parked bodies: 24 joined
    // clients among 8 parked ones are 24 active profiles and 32 characters.
    EXPECT_TRUE(WaitForReport(Host.Report(), [&](const FJsonObject& R)
                              { return Number(R, "activeProfiles") == Joined && Number(R, "characters") == Characters; }))
        << ReadText(Host.Report());
}

// Stops Host with status 0, then its clients; the players' positions of its final state.
TMap<FString, FVector> StopAll(FReportingHost& Host, const FClients& Clients)
{
    // The host goes first, while its players are connected, so the final state holds them where
    // they stood. The clients then still have to exit with 0 after losing it.
    EXPECT_EQ(Host.Stop(), 0) << Host.Process->Output();
    for (const auto& Client : Clients)
        EXPECT_EQ(Client->Process->TerminateAndWait(), 0);
    const TSharedPtr<FJsonObject> Final = ReadJsonObjectFile(Host.Final());
    // An absent final state gives an empty map, which the callers' checks on the number of players
    // report.
    return Final ? PlayerPositions(*Final) : TMap<FString, FVector>();
}
} // namespace

// New profiles joining at the same moment are all admitted, each at a spot of its own, and come
// back there after a restart; later joins around the occupied starts are admitted too.
TEST(SessionScenario, SimultaneousFirstJoins)
{
    FScenarioDir D("SimultaneousFirstJoins");
    FReportingHost H(D / "h/");
    ASSERT_TRUE(H.StartReady()) << H.Process->Output();
    FClients Clients;
    // The objects are made first and joined in a loop of their own, so the eight starts follow
    // each other as closely as possible and the joins compete for the same places.
    for (int32 I = 0; I < 8; ++I)
        Clients.push_back(std::make_unique<FScenarioClient>(D / Printf("c%d/", I)));
    for (const auto& Client : Clients)
        ASSERT_TRUE(Client->Join(H.Port));
    ASSERT_NO_FATAL_FAILURE(ExpectAllAdmitted(H, Clients, 30, 8));
    const TMap<FString, FVector> Saved = StopAll(H, Clients);
    // Needed before the distances: a player missing from the record would otherwise just not be
    // compared.
    ASSERT_EQ(Saved.Num(), 8);
    ExpectApart(Saved);

    // The restart restores every body where its record says.
    FReportingHost Again(D / "h/");
    ASSERT_TRUE(Again.StartReady("restart.txt")) << Again.Process->Output();
    EXPECT_EQ(Again.Process->CountOf("KRV_BODY_RESTORE_BLOCKED"), 0) << Again.Process->Output();
    const TSharedPtr<FJsonObject> Restored = WaitForReport(Again.Report(), [](const FJsonObject& R) { return Flag(R, "worldReady"); });
    ASSERT_TRUE(Restored);
    const TArray<TSharedPtr<FJsonObject>> Bodies = Objects(*Restored, "bodies");
    EXPECT_EQ(Bodies.size(), 8u);
    for (const TSharedPtr<FJsonObject>& Body : Bodies)
    {
        // A parked body keeps its collision and stays visible, so it really occupies its place
        // when the later clients arrive.
        EXPECT_TRUE(Flag(*Body, "collision"));
        EXPECT_FALSE(Flag(*Body, "hidden"));
    }

    // Later joins, one a second, while the starts are taken by the parked bodies.
    FClients Later;
    // 24 new profiles on top of the 8 parked ones make the 32 characters expected below.
    for (int32 I = 0; I < 24; ++I)
    {
        Later.push_back(std::make_unique<FScenarioClient>(D / Printf("l%d/", I)));
        ASSERT_TRUE(Later.back()->Join(Again.Port));
        FPlatformProcess::Sleep(1.0);
    }
    ASSERT_NO_FATAL_FAILURE(ExpectAllAdmitted(Again, Later, 60, 32));
    const TMap<FString, FVector> Now = StopAll(Again, Later);
    EXPECT_EQ(Now.Num(), 32);
    ExpectApart(Now);
    // The eight earlier players are looked up by id among the 32, so the comparison is with their
    // own record and not with whoever stands nearby.
    for (const auto& Entry : Saved)
    {
        const FVector* Back = Now.Find(Entry.Key);
        ASSERT_TRUE(Back) << Entry.Key;
        // A tenth of a unit allows for saving and loading but not for a body pushed aside by a
        // newcomer.
        EXPECT_LT(FVector::Dist(*Back, Entry.Value), 0.1) << Entry.Key << " did not stay where its record said";
    }
}

namespace
{
// "x,y,z" right after the first Tag in Output.
std::optional<FVector> PointAfter(const FString& Output, const FString& Tag)
{
    // The first occurrence counts. A caller interested in a later one passes the rest of the
    // output, starting where it wants the search to begin.
    const size_t At = Output.find(Tag);
    if (At == FString::npos)
        return std::nullopt;
    FVector P;
    // All three numbers must parse; a line cut off after two gives no point instead of one with a
    // leftover coordinate.
    if (std::sscanf(Output.c_str() + At + Tag.size(), "%lf,%lf,%lf", &P.X, &P.Y, &P.Z) != 3)
        return std::nullopt;
    return P;
}
} // namespace

// A player moves at once, on the first join and on every return: one profile joins, walks, waits and
// leaves four times. The host never refuses a move for its time stamp, every session's first moves
// are acknowledged (the first join's pawn reached the client before admission turned its movement
// on), and each session starts where the host parked the body the last one walked to (so the host
// followed).
TEST(SessionScenario, RejoinMovesAtOnce)
{
    FScenarioDir D("RejoinMovesAtOnce");
    FReportingHost H(D / "h/");
    ASSERT_TRUE(H.StartReady()) << H.Process->Output();
    FScenarioClient A(D / "a/");
    A.Program = KRV_WALKING_CLIENT;
    // Empty in the first session, which has no earlier position to be compared with.
    std::optional<FVector> LastStop;
    for (int32 Session = 0; Session < 4; ++Session)
    {
        SCOPED_TRACE(Session);
        const FString Output = Printf("session%d.txt", Session);
        // Back and forth, so the body stays near its start.
        ASSERT_TRUE(A.Join(H.Port, {Session % 2 ? "-KRVTestWalkYaw=0" : "-KRVTestWalkYaw=180"}, Output));
        // The one host collects all sessions in its output, so session 0 is admission 1 and
        // session 3 is admission 4.
        const std::optional<FAdmission> Admitted = WaitForAdmission(*H.Process, size_t(Session) + 1);
        ASSERT_TRUE(Admitted) << H.Process->Output() << A.Process->Output();
        EXPECT_EQ(Admitted->Resumed, Session > 0 ? 1 : 0);
        ASSERT_TRUE(A.Process->WaitForLine("LogTemp: Display: KRV_TEST_WALKED distance=", 30)) << A.Process->Output();
        // One copy taken after the walk has been reported, so the start, the acknowledgement and
        // the end are all searched in the same text.
        const FString Out = A.Process->Output();
        const std::optional<FVector> Start = PointAfter(Out, "KRV_TEST_WALK_START at=");
        const size_t WalkedAt = Out.find("KRV_TEST_WALKED ");
        // The start line has an " at=" of its own. Searching from the walked line on makes sure
        // the end point is the one that is read.
        const std::optional<FVector> Stop = PointAfter(Out.substr(WalkedAt), " at=");
        ASSERT_TRUE(Start && Stop) << Out;
        // Acknowledged while walking, and 1.5 s at up to 320 cm/s: a host refusing the moves would
        // have pulled the pawn back to its start, a client without movement would not have left it.
        EXPECT_LT(Out.find("KRV_TEST_FIRST_ACK after="), WalkedAt) << Out;
        double Walked = 0;
        // "KRV_TEST_WALKED " has 16 characters and "distance=" has 9, so 25 further on the number
        // begins. If it cannot be read, Walked stays 0 and the next check fails.
        std::sscanf(Out.c_str() + WalkedAt + 25, "%lf", &Walked);
        // At 320 cm/s, 1.5 s give at most 480 cm. 150 leaves room for acceleration yet is far more
        // than a pawn that was pulled back would show.
        EXPECT_GT(Walked, 150.0) << Out;
        if (LastStop)
        {
            EXPECT_LT(FVector::Dist(*Start, *LastStop), 5.0) << "the parked body is where the last session walked to";
        }
        // Set after the comparison, so the next session is measured against this one's end.
        LastStop = Stop;
        // Ten seconds in the world, then the player leaves.
        LetHostRun(H.Report(), 10.0);
        EXPECT_EQ(A.Process->TerminateAndWait(), 0) << A.Process->Output();
        // The same pawn is parked each time and prints the same line, so a plain wait would be
        // satisfied by an earlier session. The count has to reach 1 after session 0 and 4 after
        // session 3.
        ASSERT_TRUE(H.Process->WaitForCount("KRV_BODY_PRESERVED actor=" + Admitted->Pawn + "\n", Session + 1)) << H.Process->Output();
    }
    EXPECT_EQ(H.Process->CountOf("time stamp not rising"), 0) << H.Process->Output();
    EXPECT_EQ(H.Process->CountOf("refused a client move"), 0) << H.Process->Output();
    ASSERT_EQ(H.Stop(), 0) << H.Process->Output();
    // The record keeps where the host held the body at the last departure.
    const TSharedPtr<FJsonObject> Final = ReadJsonObjectFile(H.Final());
    ASSERT_TRUE(Final && LastStop);
    const TMap<FString, FVector> Saved = PlayerPositions(*Final);
    // Four sessions of one profile leave a single player in the record, so the first entry of the
    // map is the one to compare.
    ASSERT_EQ(Saved.Num(), 1);
    EXPECT_LT(FVector::Dist(Saved.begin()->Value, *LastStop), 5.0);
}

// Every resume tells the client it is ready, as a first admission does: on the same host, after a
// stop-file restart and after the host was killed while the player was connected.
TEST(SessionScenario, ResumeGetsReceipt)
{
    FScenarioDir D("ResumeGetsReceipt");
    FReportingHost H(D / "h/");
    ASSERT_TRUE(H.StartReady()) << H.Process->Output();
    FScenarioClient A(D / "a/");
    // Empty until the first admission sets it; from then on every join is held to the same life.
    FString Life;
    // Numbers the output files across all three hosts, so a wait for the ready line reads the
    // current join's file and not an earlier one.
    int32 Joins = 0;
    // One join of A on Host, admitted with Resumed, ending in a ready receipt for the same life.
    // The ready receipts written so far (a lost host may add a connectivity one besides).
    const auto ReadyReceipts = [&]
    {
        // Inside this lambda the name hides the file's Ready constant.
        TArray<TSharedPtr<FJsonObject>> Ready;
        for (const FString& Path : Receipts(A.Diagnostics()))
            if (const TSharedPtr<FJsonObject> Receipt = ReadJsonObjectFile(Path); Receipt && Text(*Receipt, "status") == "NATIVE_PROFILE_READY")
                Ready.push_back(Receipt);
        return Ready;
    };
    // Admission is the position in that host's output, not among all joins: it is 1 and 2 on the
    // first host and 1 again on each restarted one.
    const auto JoinAndExpectReceipt = [&](FReportingHost& Host, int32 Resumed, size_t Admission)
    {
        // Receipts of earlier joins stay in the folder, so the test looks for one more than before
        // instead of exactly one.
        const size_t Before = ReadyReceipts().size();
        ASSERT_TRUE(A.Join(Host.Port, {}, Printf("join%d.txt", Joins++)));
        const std::optional<FAdmission> Admitted = WaitForAdmission(*Host.Process, Admission);
        ASSERT_TRUE(Admitted) << Host.Process->Output() << A.Process->Output();
        EXPECT_EQ(Admitted->Resumed, Resumed);
        if (Life.empty())
            Life = Admitted->Life;
        EXPECT_EQ(Admitted->Life, Life);
        ASSERT_TRUE(A.Process->WaitForLine(ReadyReceipt, 30)) << A.Process->Output();
        const TArray<TSharedPtr<FJsonObject>> Ready = ReadyReceipts();
        ASSERT_EQ(Ready.size(), Before + 1);
        // Goes through the older receipts too: all of them have to name the same life.
        for (const TSharedPtr<FJsonObject>& Receipt : Ready)
        {
            EXPECT_TRUE(Flag(*Receipt, "profileReady"));
            EXPECT_EQ(Text(*Receipt, "ownLife"), Life);
        }
    };
    // The assertions in the lambda return from the lambda alone; this wrapper carries a fatal
    // failure on to the test.
    ASSERT_NO_FATAL_FAILURE(JoinAndExpectReceipt(H, 0, 1));
    EXPECT_EQ(A.Process->TerminateAndWait(), 0);
    ASSERT_TRUE(H.Process->WaitForLine("KRV_BODY_PRESERVED actor=")) << H.Process->Output();
    // The same host.
    ASSERT_NO_FATAL_FAILURE(JoinAndExpectReceipt(H, 1, 2));
    EXPECT_EQ(A.Process->TerminateAndWait(), 0);
    // The first departure's line is still in the output, so the second one is recognized by the
    // count.
    ASSERT_TRUE(H.Process->WaitForCount("KRV_BODY_PRESERVED actor=", 2)) << H.Process->Output();

    // After a stop-file restart.
    ASSERT_EQ(H.Stop(), 0) << H.Process->Output();
    FReportingHost Again(D / "h/");
    ASSERT_TRUE(Again.StartReady("restart.txt")) << Again.Process->Output();
    ASSERT_NO_FATAL_FAILURE(JoinAndExpectReceipt(Again, 1, 1));

    // After the host is killed with the player connected.
    Again.Process->Kill();
    // The killed host has to be gone before another starts on the same folders, since a running
    // one would keep the world blocked.
    Again.Process->WaitForExit();
    // A leaves after its host has died, so no departure was recorded and the next host has to work
    // out from its records that the player is gone.
    EXPECT_EQ(A.Process->TerminateAndWait(), 0);
    FReportingHost Killed(D / "h/");
    ASSERT_TRUE(Killed.StartReady("killed.txt")) << Killed.Process->Output();
    ASSERT_NO_FATAL_FAILURE(JoinAndExpectReceipt(Killed, 1, 1));
    EXPECT_EQ(A.Process->TerminateAndWait(), 0);
    EXPECT_EQ(Killed.Stop(), 0) << Killed.Process->Output();
}
