#pragma once
// The native session: the build fingerprint two processes must share to play together, the
// client's join options, and the game instance that turns every join outcome into a status, a
// Spanish message and one connection receipt under the runtime root's Diagnostics folder.
#include "Engine.h"

class AKRVCharacter;

// The game's protocol: the join option "KRVProtocol" and the receipt's "nativeProtocol".
inline constexpr int32 KRVNativeProtocol = 14;

// ---- Build fingerprint ----

// SHA-256 of MakeBuildFingerprintText over the executable, the item, building and creature
// definition files and the runtime rules hash; "" when a part is missing. The first non-empty
// value is kept for the process. It only tells builds apart: it is no access check.
FString GetBuildFingerprint();
// "KRV_NATIVE_014|FORMAT5|" followed by the five digests; "" when any of them is empty.
FString MakeBuildFingerprintText(FStringView ExecutableDigest, FStringView ItemsDigest, FStringView BuildsDigest,
                                 FStringView CreaturesDigest, FStringView RulesHash);
// Test binaries only: hash this file instead of the running executable ("" restores that) and
// forget the cached value.
void SetBuildFingerprintExecutableForTests(const FString& Path);

// ---- Connection outcomes ----

struct FKRVConnectionOutcome
{
    FName Status;
    FString Message;
};
// Version first (token or an outdated side), then readiness, else connectivity; tokens ignore case.
FKRVConnectionOutcome ClassifyNetworkFailure(ENetworkFailure::Type Failure, FStringView Text);
FKRVConnectionOutcome ClassifyTravelFailure();
// A remote failure text as a receipt detail: its first 512 code points, never a split sequence
// (bytes that are not UTF-8 become U+FFFD first).
FString CutFailureText(FStringView Text);

// One receipt, member for member.
struct FKRVConnectionReceipt
{
    FString Status;
    FString Detail;
    FString CreatedUtc;
    FString MachineFingerprint;
    FString LocalBuildFingerprint;
    FString ServerBuildFingerprint;
    FGuid Session;
    FGuid OwnLife;
    bool bProfileReady = false;
    bool bWorldLoaded = false;
    FString NetMode;
};
// The receipt's pretty JSON text, members in their fixed order; "" when it cannot be written.
FString MakeConnectionReceiptText(const FKRVConnectionReceipt& Receipt);
// The first 16 upper-case digits of the SHA-256 of the computer's name.
FString GetMachineFingerprint();
// "none" without a world, "client", "listen_host", or "standalone" for every other mode.
FString DescribeNetMode(const UWorld* World);

// ---- Classes named by Config/DefaultGame.ini ----

class UKRVNativeLocalPlayer : public ULocalPlayer
{
    DECLARE_CLASS(UKRVNativeLocalPlayer, ULocalPlayer)
    UKRVNativeLocalPlayer() = default;
    // Exactly "?KRVProtocol=14?KRVBuild=" and the build fingerprint.
    FString GetGameLoginOptions() const override;
};

class UKRVNativeGameInstance : public UGameInstance
{
    DECLARE_CLASS(UKRVNativeGameInstance, UGameInstance)
    UKRVNativeGameInstance() = default;
    ~UKRVNativeGameInstance() override;
    void Init() override;
    void Shutdown() override;

    void HandleNetworkFailure(UWorld* World, UNetDriver* NetDriver, ENetworkFailure::Type Failure, const FString& Text);
    void HandleTravelFailure(UWorld* World, ETravelFailure::Type Failure, const FString& Text);
    // The local pawn's notice after the host's admission reply reached it.
    void OnNativeProfileReady(AKRVCharacter* Pawn, const FString& HostFingerprint, const FGuid& Session);
    void WriteConnectionReceipt(const FString& Status, const FString& Detail, const FString& HostFingerprint,
                                const FGuid& Session, const FGuid& OwnLife, bool bProfileReady);

    FString ConnectionMessage;
    FName ConnectionStatus;
    FDelegateHandle NetworkFailureHandle;
    FDelegateHandle TravelFailureHandle;

private:
    void RecordFailure(UWorld* World, const FKRVConnectionOutcome& Outcome, FStringView Text);
};
