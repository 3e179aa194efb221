// The native session: build fingerprint, join options, failure classification and connection
// receipts.
#include "Pawn/KRVNativeSession.h"

#include <unistd.h>

#include "JsonSerializer.h"
#include "Pawn/KRVCharacter.h"
#include "Records/KRVPrototype.h"

IMPLEMENT_CLASS(UKRVNativeLocalPlayer)
IMPLEMENT_CLASS(UKRVNativeGameInstance)

namespace
{
// Part of the hashed text, so changing it changes every build fingerprint and makes hosts and
// clients built with different prefixes refuse each other.
constexpr const char* FingerprintPrefix = "KRV_NATIVE_014|FORMAT5|";
// ClassifyNetworkFailure looks for these three tokens anywhere in the failure text, ignoring case,
// so the side that sends the text must keep their spelling.
constexpr const char* VersionToken = "KRV_VERSION_MISMATCH";
constexpr const char* NotReadyToken = "KRV_CLIENT_NOT_READY";
constexpr const char* RecoveryToken = "recuperacion";
constexpr int32 DetailCodePoints = 512;

constexpr const char* VersionMessage = "Version distinta: ambos equipos deben usar el mismo paquete verificado.";
constexpr const char* NotReadyMessage =
    "El paquete, el perfil o la partida aun no estan listos; revisa el diagnostico local.";
constexpr const char* ConnectivityMessage = "No se pudo mantener la conexion. Revisa IP, puerto y anfitrion.";
constexpr const char* TravelMessage = "El mapa o paquete local no pudo abrirse; ejecuta el diagnostico.";
constexpr const char* HostMismatchMessage = "La huella del anfitrion no coincide con este paquete.";
constexpr const char* ReadyDetail = "Mapa y perfil propio listos mediante confirmacion nativa del anfitrion.";

// The game thread is the only caller, so the cache needs no lock.
FString GCachedFingerprint;
// Empty means the running binary is hashed.
FString GExecutableOverride;

// Every byte that does not start a well-formed sequence becomes U+FFFD.
FString ToValidUtf8(FStringView Text)
{
    if (IsValidUtf8(Text))
        return FString(Text);
    FString Out;
    Out.reserve(Text.size());
    for (size_t I = 0; I < Text.size();)
    {
        const unsigned char C = static_cast<unsigned char>(Text[I]);
        // The lead byte gives the sequence length: 0xE2 gives 3, for example. Continuation bytes
        // (0x80 to 0xBF), 0xC0, 0xC1 and anything above 0xF4 cannot start a sequence and give 0.
        const size_t Len = C < 0x80 ? 1 : C >= 0xC2 && C <= 0xDF ? 2 : C >= 0xE0 && C <= 0xEF ? 3 : C >= 0xF0 && C <= 0xF4 ? 4 : 0;
        // The length test comes first so that a sequence cut off by the end of the text counts as
        // malformed instead of being checked as a shorter slice.
        if (Len > 0 && I + Len <= Text.size() && IsValidUtf8(Text.substr(I, Len)))
        {
            Out.append(Text.substr(I, Len));
            I += Len;
        }
        else
        {
            // Only one byte is skipped, so a good character right after a broken one survives: E2
            // 82 41 becomes two U+FFFD and then "A".
            AppendUtf8(Out, 0xFFFD);
            ++I;
        }
    }
    return Out;
}
} // namespace

// ---- Build fingerprint ----

FString MakeBuildFingerprintText(FStringView ExecutableDigest, FStringView ItemsDigest, FStringView BuildsDigest,
                                 FStringView CreaturesDigest, FStringView RulesHash)
{
    FString Text = FingerprintPrefix;
    for (FStringView Part : {ExecutableDigest, ItemsDigest, BuildsDigest, CreaturesDigest, RulesHash})
    {
        // One missing digest voids the whole text. Otherwise a file that could not be hashed would
        // still yield a plausible fingerprint that describes no real build.
        if (Part.empty())
            return FString();
        Text.append(Part);
    }
    return Text;
}

// Returns the SHA-256 of the joined digests, computed once and then served from the cache. An
// empty result means some digest was unavailable; it is not cached, so the next call tries again.
FString GetBuildFingerprint()
{
    if (!GCachedFingerprint.empty())
        return GCachedFingerprint;
    // The file behind /proc/self/exe is the running binary even when its path was replaced.
    const FString Executable = GExecutableOverride.empty() ? FString("/proc/self/exe") : GExecutableOverride;
    const FString Text = MakeBuildFingerprintText(Sha256HexOfFile(Executable), HashItemDefinitions(), HashBuildDefinitions(),
                                                  HashCreatureDefinitions(), ComputeRuntimeRulesHash());
    if (Text.empty())
        return FString();
    GCachedFingerprint = Sha256HexOfString(Text);
    return GCachedFingerprint;
}

// The cache must be dropped with the path, or the fingerprint of the previous executable would
// still be returned. An empty path goes back to the running binary.
void SetBuildFingerprintExecutableForTests(const FString& Path)
{
    GExecutableOverride = Path;
    GCachedFingerprint.clear();
}

// ---- Connection outcomes ----

FKRVConnectionOutcome ClassifyNetworkFailure(ENetworkFailure::Type Failure, FStringView Text)
{
    // Version problems are tested first, so a text that carries both a version token and a
    // not-ready token is reported as a version mismatch. The engine's outdated codes count even
    // when the text has no token.
    if (ContainsIgnoreCase(Text, VersionToken) || Failure == ENetworkFailure::OutdatedClient ||
        Failure == ENetworkFailure::OutdatedServer)
        return {FName("VERSION_MISMATCH"), VersionMessage};
    if (ContainsIgnoreCase(Text, NotReadyToken) || ContainsIgnoreCase(Text, RecoveryToken))
        return {FName("PROFILE_OR_WORLD_NOT_READY"), NotReadyMessage};
    // Whatever matched nothing above ends here, including failures with an empty text.
    return {FName("CONNECTIVITY"), ConnectivityMessage};
}

FKRVConnectionOutcome ClassifyTravelFailure() { return {FName("TRAVEL_OR_PACKAGE_NOT_READY"), TravelMessage}; }

// Repairs the text before cutting it, so the limit counts whole code points and never splits one.
// A text of 600 characters keeps its first 512; a malformed byte counts as one.
FString CutFailureText(FStringView Text) { return Utf8Left(ToValidUtf8(Text), DetailCodePoints); }

// Builds the receipt as indented JSON, or returns an empty text when serialization fails. The
// detail and the server fingerprint can come from the other side of the connection, so they are
// repaired to valid UTF-8 first.
FString MakeConnectionReceiptText(const FKRVConnectionReceipt& Receipt)
{
    auto Object = MakeShared<FJsonObject>();
    Object->SetStringField("schema", "KRV_NATIVE_CONNECTION_014");
    Object->SetStringField("status", Receipt.Status);
    Object->SetStringField("detail", ToValidUtf8(Receipt.Detail));
    Object->SetStringField("createdUtc", Receipt.CreatedUtc);
    Object->SetStringField("machineFingerprint", Receipt.MachineFingerprint);
    Object->SetIntegerField("nativeProtocol", KRVNativeProtocol);
    Object->SetStringField("localBuildFingerprint", Receipt.LocalBuildFingerprint);
    Object->SetStringField("serverBuildFingerprint", ToValidUtf8(Receipt.ServerBuildFingerprint));
    Object->SetStringField("session", Receipt.Session.ToString());
    Object->SetStringField("ownLife", Receipt.OwnLife.ToString());
    Object->SetBoolField("profileReady", Receipt.bProfileReady);
    Object->SetBoolField("worldLoaded", Receipt.bWorldLoaded);
    Object->SetStringField("netMode", Receipt.NetMode);
    // This and the next field are fixed values, not derived from the receipt.
    Object->SetBoolField("rawCredentialsIncluded", false);
    Object->SetStringField("humanAcceptance", "PENDING");
    FString Text;
    if (!FJsonSerializer::Serialize(Object, Text, EJsonPrint::Pretty))
        return FString();
    return Text;
}

// Gives the first 16 hex digits of the SHA-256 of the host name, so receipts from one machine can
// be matched without writing its name.
FString GetMachineFingerprint()
{
    char Name[256] = {};
    // One byte is held back from the zero-filled buffer, so the name stays terminated even when it
    // is cut. On failure the name is emptied and a fingerprint is still returned.
    if (::gethostname(Name, sizeof(Name) - 1) != 0)
        Name[0] = '\0';
    return Sha256HexOfString(Name).substr(0, 16);
}

// Names the mode for receipts. Modes other than client and listen server all read as "standalone",
// and a null world reads as "none".
FString DescribeNetMode(const UWorld* World)
{
    if (!World)
        return "none";
    switch (World->GetNetMode())
    {
    case NM_Client:
        return "client";
    case NM_ListenServer:
        return "listen_host";
    default:
        return "standalone";
    }
}

// ---- The local player ----

FString UKRVNativeLocalPlayer::GetGameLoginOptions() const { return Printf("?KRVProtocol=%d?KRVBuild=", KRVNativeProtocol) + GetBuildFingerprint(); }

// ---- The game instance ----

UKRVNativeGameInstance::~UKRVNativeGameInstance() = default;

void UKRVNativeGameInstance::Init()
{
    Super::Init();
    if (!GEngine)
        return;
    // The handles are kept because Shutdown needs them to remove exactly these two bindings.
    // Without an engine they stay invalid, which Shutdown checks.
    NetworkFailureHandle = GEngine->OnNetworkFailure.AddUObject(this, &UKRVNativeGameInstance::HandleNetworkFailure);
    TravelFailureHandle = GEngine->OnTravelFailure.AddUObject(this, &UKRVNativeGameInstance::HandleTravelFailure);
}

void UKRVNativeGameInstance::Shutdown()
{
    if (GEngine)
    {
        if (NetworkFailureHandle.IsValid())
            GEngine->OnNetworkFailure.Remove(NetworkFailureHandle);
        if (TravelFailureHandle.IsValid())
            GEngine->OnTravelFailure.Remove(TravelFailureHandle);
    }
    // Resetting the handles makes a repeated Shutdown find nothing left to remove.
    NetworkFailureHandle.Reset();
    TravelFailureHandle.Reset();
    Super::Shutdown();
}

// Common end of both failure handlers: keeps the outcome for display and writes a receipt. A null
// world is accepted, since a failure can arrive before any world exists.
void UKRVNativeGameInstance::RecordFailure(UWorld* World, const FKRVConnectionOutcome& Outcome, FStringView Text)
{
    // Another instance's world (a test host in the same process) is not ours to judge.
    if (World && World->GetGameInstance() != this)
        return;
    ConnectionStatus = Outcome.Status;
    ConnectionMessage = Outcome.Message;
    // A failure receipt carries no host fingerprint, session or life, even if a profile was ready
    // earlier.
    WriteConnectionReceipt(Outcome.Status.ToString(), CutFailureText(Text), FString(), FGuid(), FGuid(), false);
}

void UKRVNativeGameInstance::HandleNetworkFailure(UWorld* World, UNetDriver* NetDriver, ENetworkFailure::Type Failure,
                                                  const FString& Text)
{
    (void)NetDriver;
    // Classification sees the full text, so a token beyond the 512 code points kept in the receipt
    // still counts.
    RecordFailure(World, ClassifyNetworkFailure(Failure, Text), Text);
}

void UKRVNativeGameInstance::HandleTravelFailure(UWorld* World, ETravelFailure::Type Failure, const FString& Text)
{
    (void)Failure;
    RecordFailure(World, ClassifyTravelFailure(), Text);
}

// Final check of a join: compares the host's fingerprint with the local one and records either a
// mismatch or a ready profile. A pawn that is not locally controlled, or an invalid life or
// session, changes nothing.
void UKRVNativeGameInstance::OnNativeProfileReady(AKRVCharacter* Pawn, const FString& HostFingerprint, const FGuid& Session)
{
    if (!Pawn || !Pawn->IsLocallyControlled() || !Pawn->ProfileReady || !Pawn->Life.IsValid() || !Session.IsValid())
        return;
    const FString Local = GetBuildFingerprint();
    // The empty test is needed because an empty host fingerprint would equal a local one that
    // could not be computed. With a host value present, an empty local one is a mismatch.
    if (HostFingerprint.empty() || !EqualsIgnoreCase(HostFingerprint, Local))
    {
        ConnectionStatus = FName("VERSION_MISMATCH");
        ConnectionMessage = HostMismatchMessage;
        WriteConnectionReceipt("VERSION_MISMATCH", HostMismatchMessage, HostFingerprint, Session, Pawn->Life, false);
        return;
    }
    // Success wipes the status and message of an earlier failed attempt, so an empty status means
    // there is no problem to show.
    ConnectionMessage.clear();
    ConnectionStatus = FName();
    WriteConnectionReceipt("NATIVE_PROFILE_READY", ReadyDetail, HostFingerprint, Session, Pawn->Life, true);
}

// Writes one new file per outcome under Diagnostics. The GUID in the name keeps receipts from
// overwriting each other.
void UKRVNativeGameInstance::WriteConnectionReceipt(const FString& Status, const FString& Detail, const FString& HostFingerprint,
                                                    const FGuid& Session, const FGuid& OwnLife, bool bProfileReady)
{
    const FString Folder = FPaths::Combine(GetRuntimeRoot(), "Diagnostics");
    // Without the folder this returns before the log line too.
    if (!IFileManager::Get().MakeDirectory(Folder, true))
        return;
    FKRVConnectionReceipt Receipt;
    Receipt.Status = Status;
    Receipt.Detail = Detail;
    Receipt.CreatedUtc = FDateTime::UtcNow().ToIso8601();
    Receipt.MachineFingerprint = GetMachineFingerprint();
    Receipt.LocalBuildFingerprint = GetBuildFingerprint();
    Receipt.ServerBuildFingerprint = HostFingerprint;
    Receipt.Session = Session;
    Receipt.OwnLife = OwnLife;
    Receipt.bProfileReady = bProfileReady;
    // Describes this instance's current world at the time of writing, not the world passed to the
    // failure handler.
    Receipt.bWorldLoaded = GetWorld() != nullptr;
    Receipt.NetMode = DescribeNetMode(GetWorld());
    // A failed save is not retried; the outcome is still logged.
    FFileHelper::SaveStringToFile(MakeConnectionReceiptText(Receipt),
                                  FPaths::Combine(Folder, "Connection_" + FGuid::NewGuid().ToString() + ".json"));
    UE_LOG(LogTemp, Display, "KRV_NATIVE_CONNECTION_RECEIPT status=%s", Status.c_str());
}

// ---- The pawn's notice ----

void AKRVCharacter::NotifyNativeProfileReady()
{
    // Calls made before all of these hold have no effect and can simply be repeated.
    // NativeReadyNotified then limits the pawn to one notice.
    if (!IsLocallyControlled() || !ProfileReady || !Life.IsValid() || !NativeSession.IsValid() || NativeReadyNotified)
        return;
    UWorld* World = GetWorld();
    auto* GI = World ? Cast<UKRVNativeGameInstance>(World->GetGameInstance()) : nullptr;
    if (!GI)
        return;
    GI->OnNativeProfileReady(this, ServerFingerprint, NativeSession);
    // Set only after an instance received the notice, so a call made without one can be repeated
    // later. A fingerprint mismatch also counts as notified.
    NativeReadyNotified = true;
}
