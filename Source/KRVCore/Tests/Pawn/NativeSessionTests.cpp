// The build fingerprint, the join options, failure classification and connection receipts.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "JsonSerializer.h"
#include "Pawn/KRVCharacter.h"
#include "Pawn/KRVNativeSession.h"
#include "Records/KRVPrototype.h"

namespace
{
// Makes the folder first, then writes the bytes. A second call with the same name replaces the
// content under the same path, which is how a test changes the executable behind the fingerprint's
// back.
FString TempFile(const char* Name, FStringView Bytes)
{
    const FString Path = FPaths::Combine(FPaths::ProjectSavedDir(), "SessionTests", Name);
    IFileManager::Get().MakeDirectory(FPaths::GetPath(Path), true);
    EXPECT_TRUE(FFileHelper::SaveStringToFile(Bytes, Path));
    return Path;
}

// Builds the expected value from its parts without calling MakeBuildFingerprintText or
// GetBuildFingerprint. It hashes the file as it is on disk now, so it follows a changed file even
// while the tested function still returns its cached value. The order of the parts matters,
// because they are joined before the outer hash.
FString ExpectedFingerprint(const FString& Executable)
{
    return Sha256HexOfString(FString("KRV_NATIVE_014|FORMAT5|") + Sha256HexOfFile(Executable) + HashItemDefinitions() +
                             HashBuildDefinitions() + HashCreatureDefinitions() + ComputeRuntimeRulesHash());
}

FString DiagnosticsDir() { return FPaths::Combine(GetRuntimeRoot(), "Diagnostics"); }

TArray<FString> ReceiptFiles()
{
    TArray<FString> Out;
    std::error_code Ec;
    // With the error code overload a missing folder gives an empty range instead of an exception.
    // Tests rely on this to read "no folder" as "no receipts".
    for (const auto& Entry : std::filesystem::directory_iterator(DiagnosticsDir(), Ec))
        Out.push_back(Entry.path().string());
    // Directory iteration has no defined order, so sorting makes the result repeatable.
    std::sort(Out.begin(), Out.end());
    return Out;
}

void ClearReceipts()
{
    std::error_code Ec;
    // Removes the folder itself, not just its files, so the next receipt has to create it again. A
    // plain file standing at that path goes too.
    std::filesystem::remove_all(DiagnosticsDir(), Ec);
}

// The one receipt written since the last clear.
TSharedPtr<FJsonObject> OnlyReceipt(FString* OutText = nullptr)
{
    const TArray<FString> Files = ReceiptFiles();
    EXPECT_EQ(Num(Files), 1);
    // EXPECT_EQ records a failure but carries on, so this guards Files[0]. Callers must check the
    // result for null before reading fields.
    if (Files.empty())
        return nullptr;
    FString Text;
    EXPECT_TRUE(FFileHelper::LoadFileToString(Text, Files[0]));
    if (OutText)
        *OutText = Text;
    TSharedPtr<FJsonObject> Object;
    EXPECT_TRUE(FJsonSerializer::Deserialize(Text, Object));
    return Object;
}

// The order counts here: ProfileReadyReceipt compares this list with the receipt's keys one by
// one, so a moved, added or missing member fails the test.
const char* const ReceiptMembers[] = {"schema",           "status",          "detail",
                                      "createdUtc",       "machineFingerprint", "nativeProtocol",
                                      "localBuildFingerprint", "serverBuildFingerprint", "session",
                                      "ownLife",          "profileReady",    "worldLoaded",
                                      "netMode",          "rawCredentialsIncluded", "humanAcceptance"};

// Gives each test a small stand-alone executable file to fingerprint and an empty receipts folder,
// and destroys the worlds it made. The test path and the folder are shared by the whole process,
// which is why both SetUp and TearDown deal with them.
class Session : public testing::Test
{
protected:
    void SetUp() override
    {
        EnsureEngine();
        SetBuildFingerprintExecutableForTests(TempFile("exe.bin", "exe bytes"));
        ClearReceipts();
    }
    void TearDown() override
    {
        for (UWorld* World : Worlds)
            World->DestroyWorld(true);
        SetBuildFingerprintExecutableForTests(FString());
        ClearReceipts();
    }
    UKRVNativeGameInstance* MakeInstance()
    {
        auto* GI = NewObject<UKRVNativeGameInstance>();
        // Init has to run before a broadcast can reach the instance; the failure tests depend on
        // the handlers it binds to GEngine.
        GI->Init();
        return GI;
    }
    UWorld* MakeWorld(UGameInstance* GI, ENetMode Mode)
    {
        UWorld* World = UWorld::CreateWorld(EWorldType::Game, true, NAME_None);
        World->SetNetMode(Mode);
        World->SetGameInstance(GI);
        // The link is made in both directions: the world finds its instance, and the instance
        // reports this world in its receipts. A second call for the same instance replaces its
        // world, but Worlds keeps both for TearDown.
        GI->SetWorld(World);
        Worlds.push_back(World);
        return World;
    }
    // A locally controlled, admitted pawn of a standalone world.
    AKRVCharacter* MakeReadyPawn(UWorld* World)
    {
        auto* PC = World->SpawnActor<APlayerController>();
        auto* Pawn = World->SpawnActor<AKRVCharacter>();
        PC->Possess(Pawn);
        // OnNativeProfileReady asks for a local controller, this flag and a nonzero Life. The
        // helper meets all three, so a test can take one away and know which condition stopped the
        // call.
        Pawn->ProfileReady = true;
        Pawn->Life = FGuid::NewGuid();
        return Pawn;
    }
    TArray<UWorld*> Worlds;
};
} // namespace

TEST_F(Session, FingerprintText)
{
    const FString Exe = TempFile("exe.bin", "exe bytes");
    SetBuildFingerprintExecutableForTests(Exe);
    const FString D = Sha256HexOfString("x");
    const FString Text = MakeBuildFingerprintText(D, D, D, D, D);
    // The prefix "KRV_NATIVE_014|FORMAT5|" has 23 characters and each of the five hashes 64, so 23
    // + 5 * 64 = 343.
    EXPECT_EQ(Text.size(), 343u);
    EXPECT_EQ(Text, "KRV_NATIVE_014|FORMAT5|" + D + D + D + D + D);
    for (int32 Empty = 0; Empty < 5; ++Empty)
    {
        FString Parts[5] = {D, D, D, D, D};
        // Empties one part per round, so a missing hash in any of the five positions must void the
        // whole text rather than give a shorter one that still looks valid.
        Parts[Empty].clear();
        EXPECT_EQ(MakeBuildFingerprintText(Parts[0], Parts[1], Parts[2], Parts[3], Parts[4]), "") << Empty;
    }

    // The fingerprint of the running data, recomputed by hand; the login options carry it.
    const FString First = GetBuildFingerprint();
    EXPECT_EQ(First, ExpectedFingerprint(Exe));
    EXPECT_TRUE(std::regex_match(First, std::regex("[0-9A-F]{64}")));
    EXPECT_EQ(NewObject<UKRVNativeLocalPlayer>()->GetGameLoginOptions(), "?KRVProtocol=14?KRVBuild=" + First);

    // Cached: a changed executable is not read again in this process...
    TempFile("exe.bin", "exe bytez");
    EXPECT_EQ(GetBuildFingerprint(), First);
    // ...while a fresh computation sees the changed byte.
    SetBuildFingerprintExecutableForTests(Exe);
    // Setting the path again drops the cached value even though the path is the same one as
    // before.
    EXPECT_NE(GetBuildFingerprint(), First);
    EXPECT_EQ(GetBuildFingerprint(), ExpectedFingerprint(Exe));

    // An unreadable part gives the empty fingerprint, which is not cached.
    const FString Later = FPaths::Combine(FPaths::ProjectSavedDir(), "SessionTests", "later.bin");
    SetBuildFingerprintExecutableForTests(Later);
    EXPECT_EQ(GetBuildFingerprint(), "");
    // The option keeps its name with nothing after the equals sign, so the login text has the same
    // shape when the fingerprint can't be made.
    EXPECT_EQ(NewObject<UKRVNativeLocalPlayer>()->GetGameLoginOptions(), "?KRVProtocol=14?KRVBuild=");
    TempFile("later.bin", "now here");
    // The file appeared without another call to set the path, so this result also proves that the
    // empty fingerprint was worked out anew.
    EXPECT_EQ(GetBuildFingerprint(), ExpectedFingerprint(Later));
}

TEST_F(Session, FailureClassification)
{
    const FString Version = "Version distinta: ambos equipos deben usar el mismo paquete verificado.";
    const FString NotReady = "El paquete, el perfil o la partida aun no estan listos; revisa el diagnostico local.";
    const FString Connectivity = "No se pudo mantener la conexion. Revisa IP, puerto y anfitrion.";
    FString Long;
    // 600 characters of two bytes make 1200 bytes, more than the 1024 the detail keeps. As 1024 is
    // even, the cut falls between characters and leaves 512 whole ones.
    for (int32 I = 0; I < 600; ++I)
        Long += "\xC3\xB1"; // U+00F1, two bytes each
    // The rows also fix the order of the checks. A version marker wins over a not-ready marker in
    // the same text, and the two outdated types mean a version mismatch whatever the text says. A
    // lower-case marker is still recognised. In the last row \xFF and the unfinished \xC3 each
    // become one U+FFFD, the bytes EF BF BD.
    const struct
    {
        ENetworkFailure::Type Type;
        FString Text;
        const char* Status;
        FString Message;
        FString Detail;
    } Rows[] = {
        {ENetworkFailure::PendingConnectionFailure, "KRV_VERSION_MISMATCH: x KRV_CLIENT_NOT_READY", "VERSION_MISMATCH", Version,
         "KRV_VERSION_MISMATCH: x KRV_CLIENT_NOT_READY"},
        {ENetworkFailure::OutdatedServer, "", "VERSION_MISMATCH", Version, ""},
        {ENetworkFailure::OutdatedClient, "KRV_CLIENT_NOT_READY", "VERSION_MISMATCH", Version, "KRV_CLIENT_NOT_READY"},
        {ENetworkFailure::PendingConnectionFailure, "krv_client_not_ready: tarde", "PROFILE_OR_WORLD_NOT_READY", NotReady,
         "krv_client_not_ready: tarde"},
        {ENetworkFailure::PendingConnectionFailure, "La partida necesita RECUPERACION", "PROFILE_OR_WORLD_NOT_READY", NotReady,
         "La partida necesita RECUPERACION"},
        {ENetworkFailure::ConnectionTimeout, "timed out", "CONNECTIVITY", Connectivity, "timed out"},
        {ENetworkFailure::ConnectionLost, Long, "CONNECTIVITY", Connectivity, Long.substr(0, 1024)},
        // Bytes that are not UTF-8 from a peer still make a readable receipt.
        {ENetworkFailure::ConnectionLost, "bad \xFF\xC3", "CONNECTIVITY", Connectivity, "bad \xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    UKRVNativeGameInstance* GI = MakeInstance();
    for (const auto& Row : Rows)
    {
        // One instance serves all rows, so the old receipt must go before each broadcast or
        // OnlyReceipt would count two.
        ClearReceipts();
        // A failure without a world is accepted, unlike one from another instance's world further
        // down. The instance has no world yet either, hence worldLoaded false and netMode "none"
        // below.
        GEngine->BroadcastNetworkFailure(nullptr, nullptr, Row.Type, Row.Text);
        EXPECT_EQ(GI->ConnectionStatus.ToString(), Row.Status) << Row.Text;
        EXPECT_EQ(GI->ConnectionMessage, Row.Message) << Row.Text;
        const TSharedPtr<FJsonObject> R = OnlyReceipt();
        ASSERT_TRUE(R);
        EXPECT_EQ(R->GetStringField("status"), Row.Status);
        EXPECT_EQ(R->GetStringField("detail"), Row.Detail);
        EXPECT_EQ(R->GetStringField("serverBuildFingerprint"), "");
        // A zero FGuid is written as 32 zeros, not as an empty string.
        EXPECT_EQ(R->GetStringField("session"), FString(32, '0'));
        EXPECT_EQ(R->GetStringField("ownLife"), FString(32, '0'));
        EXPECT_FALSE(R->GetBoolField("profileReady"));
        EXPECT_FALSE(R->GetBoolField("worldLoaded"));
        EXPECT_EQ(R->GetStringField("netMode"), "none");
    }

    // A travel failure, on this instance's own world.
    ClearReceipts();
    // From here the instance has a world, so the same receipt fields change to true and
    // "standalone".
    UWorld* Own = MakeWorld(GI, NM_Standalone);
    GEngine->BroadcastTravelFailure(Own, ETravelFailure::ClientTravelFailure, "Cannot load the host's map Arena");
    EXPECT_EQ(GI->ConnectionStatus.ToString(), "TRAVEL_OR_PACKAGE_NOT_READY");
    EXPECT_EQ(GI->ConnectionMessage, "El mapa o paquete local no pudo abrirse; ejecuta el diagnostico.");
    TSharedPtr<FJsonObject> R = OnlyReceipt();
    ASSERT_TRUE(R);
    EXPECT_EQ(R->GetStringField("detail"), "Cannot load the host's map Arena");
    EXPECT_TRUE(R->GetBoolField("worldLoaded"));
    EXPECT_EQ(R->GetStringField("netMode"), "standalone");

    // Another instance's world is ignored entirely.
    ClearReceipts();
    UWorld* Foreign = MakeWorld(NewObject<UGameInstance>(), NM_Client);
    GEngine->BroadcastNetworkFailure(Foreign, nullptr, ENetworkFailure::ConnectionLost, "lost");
    GEngine->BroadcastTravelFailure(Foreign, ETravelFailure::TravelFailure, "lost");
    // Handling the foreign network failure would have changed this to CONNECTIVITY, so the old
    // travel status shows that it was left alone.
    EXPECT_EQ(GI->ConnectionStatus.ToString(), "TRAVEL_OR_PACKAGE_NOT_READY");
    EXPECT_TRUE(ReceiptFiles().empty());

    // After Shutdown, and once the instance is gone, nothing is bound any more.
    GI->Shutdown();
    // Uses a null world on purpose: the rows above show that such a failure is handled while the
    // instance is bound, so silence now can only come from Shutdown.
    GEngine->BroadcastNetworkFailure(nullptr, nullptr, ENetworkFailure::ConnectionLost, "lost");
    EXPECT_EQ(GI->ConnectionStatus.ToString(), "TRAVEL_OR_PACKAGE_NOT_READY");
    UKRVNativeGameInstance* Gone = MakeInstance();
    // This instance is never shut down. Its binding must lapse because the object is garbage, and
    // IsBound below must not count it.
    Gone->MarkAsGarbage();
    GEngine->BroadcastNetworkFailure(nullptr, nullptr, ENetworkFailure::ConnectionLost, "lost");
    EXPECT_TRUE(ReceiptFiles().empty());
    EXPECT_FALSE(GEngine->OnNetworkFailure.IsBound());
}

TEST_F(Session, ProfileReadyReceipt)
{
    UKRVNativeGameInstance* GI = MakeInstance();
    UWorld* World = MakeWorld(GI, NM_Standalone);
    AKRVCharacter* Pawn = MakeReadyPawn(World);
    const FString Local = GetBuildFingerprint();
    // Stops here if the fingerprint could not be made, since the comparisons below would then test
    // nothing.
    ASSERT_FALSE(Local.empty());
    const FGuid Session = FGuid::NewGuid();

    // A case-only difference matches.
    FString Lower = Local;
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char& C : Lower)
        C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    // Leaves an old message behind so that the test can see success clear it, along with the
    // status.
    GI->ConnectionMessage = "old";
    GI->OnNativeProfileReady(Pawn, Lower, Session);
    EXPECT_TRUE(GI->ConnectionStatus.IsNone());
    EXPECT_EQ(GI->ConnectionMessage, "");
    FString Text;
    TSharedPtr<FJsonObject> R = OnlyReceipt(&Text);
    ASSERT_TRUE(R);
    // Members in their fixed order, nothing else.
    EXPECT_EQ(R->Values.GetKeys(), TArray<FString>(std::begin(ReceiptMembers), std::end(ReceiptMembers)));
    EXPECT_EQ(R->GetStringField("schema"), "KRV_NATIVE_CONNECTION_014");
    EXPECT_EQ(R->GetStringField("status"), "NATIVE_PROFILE_READY");
    EXPECT_EQ(R->GetStringField("detail"), "Mapa y perfil propio listos mediante confirmacion nativa del anfitrion.");
    EXPECT_TRUE(std::regex_match(R->GetStringField("createdUtc"), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
    EXPECT_EQ(R->GetStringField("machineFingerprint"), GetMachineFingerprint());
    EXPECT_TRUE(std::regex_match(GetMachineFingerprint(), std::regex("[0-9A-F]{16}")));
    EXPECT_EQ(R->GetNumberField("nativeProtocol"), 14.0);
    EXPECT_EQ(R->GetStringField("localBuildFingerprint"), Local);
    // The host's text is kept as it was sent, in lower case, although the comparison ignores case.
    // The local one stays in upper case.
    EXPECT_EQ(R->GetStringField("serverBuildFingerprint"), Lower);
    EXPECT_EQ(R->GetStringField("session"), Session.ToString());
    EXPECT_EQ(R->GetStringField("ownLife"), Pawn->Life.ToString());
    EXPECT_TRUE(R->GetBoolField("profileReady"));
    EXPECT_TRUE(R->GetBoolField("worldLoaded"));
    EXPECT_EQ(R->GetStringField("netMode"), "standalone");
    EXPECT_FALSE(R->GetBoolField("rawCredentialsIncluded"));
    EXPECT_EQ(R->GetStringField("humanAcceptance"), "PENDING");
    EXPECT_EQ(Text.substr(0, 3), "{\r\n") << "pretty form, no byte-order mark";

    // An empty or different host fingerprint is a mismatch with the host's values kept.
    for (const FString& Host : {FString(), Sha256HexOfString("other")})
    {
        ClearReceipts();
        GI->OnNativeProfileReady(Pawn, Host, Session);
        EXPECT_EQ(GI->ConnectionStatus.ToString(), "VERSION_MISMATCH");
        EXPECT_EQ(GI->ConnectionMessage, "La huella del anfitrion no coincide con este paquete.");
        R = OnlyReceipt();
        ASSERT_TRUE(R);
        EXPECT_EQ(R->GetStringField("detail"), "La huella del anfitrion no coincide con este paquete.");
        EXPECT_EQ(R->GetStringField("serverBuildFingerprint"), Host);
        EXPECT_EQ(R->GetStringField("session"), Session.ToString());
        // The pawn itself is still ready; the mismatch alone makes the receipt say false.
        EXPECT_FALSE(R->GetBoolField("profileReady"));
    }

    // Zero session, a pawn not ready, without life or not locally controlled: nothing at all.
    ClearReceipts();
    // A marker value: success would clear it and a mismatch would replace it, so finding it
    // unchanged at the end shows that none of the calls below got through.
    GI->ConnectionStatus = FName("CONNECTIVITY");
    GI->OnNativeProfileReady(Pawn, Local, FGuid());
    GI->OnNativeProfileReady(nullptr, Local, Session);
    Pawn->ProfileReady = false;
    GI->OnNativeProfileReady(Pawn, Local, Session);
    // Each condition is restored before the next is broken, so one fault at a time is tested. The
    // fingerprint matches throughout and can't be the reason for a refusal.
    Pawn->ProfileReady = true;
    const FGuid Life = Pawn->Life;
    Pawn->Life = FGuid();
    GI->OnNativeProfileReady(Pawn, Local, Session);
    Pawn->Life = Life;
    // Without its controller the pawn is no longer locally controlled, while ProfileReady and Life
    // are valid again.
    Pawn->GetController()->UnPossess();
    GI->OnNativeProfileReady(Pawn, Local, Session);
    EXPECT_TRUE(ReceiptFiles().empty());
    EXPECT_EQ(GI->ConnectionStatus.ToString(), "CONNECTIVITY");

    // Two outcomes at once leave two files; net modes as the receipt names them.
    const struct
    {
        ENetMode Mode;
        const char* Name;
    } Modes[] = {{NM_Client, "client"}, {NM_ListenServer, "listen_host"}, {NM_DedicatedServer, "standalone"}};
    for (const auto& M : Modes)
    {
        // A dedicated server has no name of its own and is described as "standalone".
        World->SetNetMode(M.Mode);
        EXPECT_EQ(DescribeNetMode(World), M.Name);
    }
    EXPECT_EQ(DescribeNetMode(nullptr), "none");
    GI->WriteConnectionReceipt("CONNECTIVITY", "a", "", FGuid(), FGuid(), false);
    GI->WriteConnectionReceipt("CONNECTIVITY", "b", "", FGuid(), FGuid(), false);
    // If the second write reused the first one's file name, only one file would be left.
    EXPECT_EQ(Num(ReceiptFiles()), 2);

    // Without a world: worldLoaded false, netMode "none".
    ClearReceipts();
    // Only the instance forgets the world; the fixture's list still holds it, so TearDown destroys
    // it as usual.
    GI->SetWorld(nullptr);
    GI->WriteConnectionReceipt("CONNECTIVITY", "", "", FGuid(), FGuid(), false);
    R = OnlyReceipt();
    ASSERT_TRUE(R);
    EXPECT_FALSE(R->GetBoolField("worldLoaded"));
    EXPECT_EQ(R->GetStringField("netMode"), "none");
}

TEST_F(Session, UnmakeableDiagnosticsDropsTheReceiptButSetsTheStatus)
{
    UKRVNativeGameInstance* GI = MakeInstance();
    IFileManager::Get().MakeDirectory(GetRuntimeRoot(), true);
    // SetUp removed the folder, so its path is free for a plain file, and no directory can then be
    // made there. The root is created first because writing this file needs it.
    ASSERT_TRUE(FFileHelper::SaveStringToFile("not a folder", DiagnosticsDir()));
    GEngine->BroadcastNetworkFailure(nullptr, nullptr, ENetworkFailure::ConnectionLost, "lost");
    EXPECT_EQ(GI->ConnectionStatus.ToString(), "CONNECTIVITY");
    EXPECT_TRUE(FPaths::FileExists(DiagnosticsDir()));
    // The blocking file must survive: the receipt is dropped, and nothing is deleted to make room
    // for it.
    EXPECT_FALSE(FPaths::DirectoryExists(DiagnosticsDir()));
    IFileManager::Get().Delete(DiagnosticsDir());
}

TEST_F(Session, PawnHandsTheReplyOverOncePerReply)
{
    UKRVNativeGameInstance* GI = MakeInstance();
    UWorld* World = MakeWorld(GI, NM_Standalone);
    AKRVCharacter* Pawn = MakeReadyPawn(World);
    // The tick is what hands a stored reply to the game instance. Ticking before any reply has
    // come must write nothing, even though the pawn is otherwise ready.
    Pawn->TickCombatPresentation(0.f);
    EXPECT_TRUE(ReceiptFiles().empty()) << "no reply yet";
    Pawn->ClientNativeReady_Implementation(GetBuildFingerprint(), FGuid::NewGuid());
    Pawn->TickCombatPresentation(0.f);
    // The second tick must find the reply already used, so the count stays at one.
    Pawn->TickCombatPresentation(0.f);
    EXPECT_EQ(Num(ReceiptFiles()), 1);
    Pawn->ClientNativeReady_Implementation("", FGuid::NewGuid());
    Pawn->TickCombatPresentation(0.f);
    // Receipts are not cleared in between: one from the first reply plus one from the second. The
    // empty fingerprint of the second doesn't stop the handover; it is reported as a mismatch.
    EXPECT_EQ(Num(ReceiptFiles()), 2);
    EXPECT_EQ(GI->ConnectionStatus.ToString(), "VERSION_MISMATCH");

    // Another kind of game instance is never told.
    ClearReceipts();
    UGameInstance* Plain = NewObject<UGameInstance>();
    UWorld* Other = MakeWorld(Plain, NM_Standalone);
    AKRVCharacter* OtherPawn = MakeReadyPawn(Other);
    // The reply and the pawn are as good as in the first case, so only the type of the game
    // instance can explain the missing receipt.
    OtherPawn->ClientNativeReady_Implementation(GetBuildFingerprint(), FGuid::NewGuid());
    OtherPawn->TickCombatPresentation(0.f);
    EXPECT_TRUE(ReceiptFiles().empty());
}
