/*
 * Holds the global engine object, the local player list of a game instance, and the static helpers
 * that gameplay code calls with a context object. Most of those helpers turn the context into a
 * world through WorldOf and answer with null, zero, false or an empty value when there is none.
 * The option helpers share one walker over URL-style text, and the map loading code uses them too.
 * Renderer queries go through GEngine, so they work with no engine or renderer present.
 */
#include "Engine.h"

IMPLEMENT_CLASS(UPlayer)
IMPLEMENT_CLASS(ULocalPlayer)
IMPLEMENT_CLASS(UGameInstance)
IMPLEMENT_CLASS(UEngine)

UEngine* GEngine = nullptr;

// The test keeps the destruction of a second engine object from clearing the global that points at
// another one.
UEngine::~UEngine()
{
    if (GEngine == this)
        GEngine = nullptr;
}

// Creates the engine on the first call and returns the same object until GEngine is cleared.
UEngine* EnsureEngine()
{
    if (!GEngine)
        GEngine = NewObject<UEngine>(nullptr, nullptr, "GameEngine");
    return GEngine;
}

const char* LexToString(ENetworkFailure::Type Failure)
{
    // Indexed by the enum value, so the order must follow the enum. A value past the end gives
    // "Unknown".
    static const char* const Names[] = {"NetDriverAlreadyExists", "NetDriverCreateFailure", "NetDriverListenFailure",
                                        "ConnectionLost", "ConnectionTimeout", "FailureReceived", "OutdatedClient",
                                        "OutdatedServer", "PendingConnectionFailure", "NetGuidMismatch",
                                        "NetChecksumMismatch"};
    return Failure < std::size(Names) ? Names[Failure] : "Unknown";
}

const char* LexToString(ETravelFailure::Type Failure)
{
    // Also indexed by enum value: a new enumerator needs its name at the same position here.
    static const char* const Names[] = {"NoLevel", "LoadMapFailure", "InvalidURL", "PackageMissing", "PackageVersion",
                                        "NoDownload", "TravelFailure", "CheatCommands", "PendingNetGameCreateFailure",
                                        "CloudSaveFailure", "ServerTravelFailure", "ClientTravelFailure"};
    return Failure < std::size(Names) ? Names[Failure] : "Unknown";
}

// Relies on CreateLocalPlayer passing the game instance as outer; a player built under some other
// kind of object gets null.
UGameInstance* ULocalPlayer::GetGameInstance() const { return Cast<UGameInstance>(GetOuter()); }

// A controller already being destroyed is passed over, so the result may belong to a later player
// in the list.
APlayerController* UGameInstance::GetFirstLocalPlayerController() const
{
    for (ULocalPlayer* LP : LocalPlayers)
        if (LP->PlayerController && !LP->PlayerController->IsActorBeingDestroyed())
            return LP->PlayerController;
    return nullptr;
}

ULocalPlayer* UGameInstance::CreateLocalPlayer(UClass* LocalPlayerClass)
{
    // A null class or one not derived from ULocalPlayer falls back to ULocalPlayer, which also
    // makes the static_cast below valid.
    UClass* Class = LocalPlayerClass && LocalPlayerClass->IsChildOf<ULocalPlayer>() ? LocalPlayerClass : ULocalPlayer::StaticClass();
    ULocalPlayer* LP = static_cast<ULocalPlayer*>(StaticConstructObject(Class, this));
    // Taken before the push, so the first player gets 0 and the next 1. Numbering starts again at
    // 0 after RemoveAllLocalPlayers.
    LP->ControllerId = Num(LocalPlayers);
    LocalPlayers.push_back(LP);
    return LP;
}

void UGameInstance::RemoveAllLocalPlayers()
{
    // The players are marked while the list still holds them; clearing first would lose the
    // pointers.
    for (ULocalPlayer* LP : LocalPlayers)
        LP->MarkAsGarbage();
    LocalPlayers.clear();
}

// Zero is the stored form of no cap, which FEngineLoop::Tick tests before it sleeps.
void UEngine::SetMaxFPS(float InMaxFPS)
{
    // Negative or non-finite means no cap.
    MaxFPS = std::isfinite(InMaxFPS) && InMaxFPS > 0.f ? InMaxFPS : 0.f;
}

bool UPrimitiveComponent::HasRenderProxy() const
{
    return GEngine && GEngine->Renderer && GEngine->Renderer->HasRenderProxy(this);
}

bool UPrimitiveComponent::CheckPSOPrecachingAndBoostPriority() const
{
    return GEngine && GEngine->Renderer && GEngine->Renderer->IsPipelinePrecompilePending(this);
}

// Built on first request and then kept. The const_cast is there because the font needs this engine
// as its outer, while the getter itself is const.
UFont* UEngine::GetSmallFont() const
{
    if (!SmallFont)
    {
        SmallFont = NewObject<UFont>(const_cast<UEngine*>(this), nullptr, "SmallFont");
        SmallFont->AssetPath = "/Engine/EngineFonts/Roboto.Roboto";
        SmallFont->FaceFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
        // 13 px em: a line height of 15.13 px at scale 1, within the 16 px the fixed HUD steps allow.
        SmallFont->BaseSize = 13.f;
    }
    return SmallFont;
}

// Same lazy scheme as GetSmallFont, with its own cached object and a 14 px size.
UFont* UEngine::GetMediumFont() const
{
    if (!MediumFont)
    {
        MediumFont = NewObject<UFont>(const_cast<UEngine*>(this), nullptr, "MediumFont");
        MediumFont->AssetPath = "/Engine/EngineFonts/RobotoMedium.RobotoMedium";
        MediumFont->FaceFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
        MediumFont->BaseSize = 14.f;
    }
    return MediumFont;
}

// Null and duplicates are ignored, so a world appears at most once in the list.
void UEngine::AddWorld(UWorld* World)
{
    if (World && !ArrayContains(Worlds, World))
        Worlds.push_back(World);
}

void UEngine::RemoveWorld(UWorld* World) { std::erase(Worlds, World); }

// ---- Gameplay statics ----

namespace
{
// Walks "?A=1?B?C=x": calls Visit(key, value, hasValue) for each option until it returns true.
template <typename F>
bool ForEachOption(FStringView Options, F&& Visit)
{
    // For "?A=1?B?C=x" the first pass finds Start 1 and End 4 and visits A with 1. The next visits
    // B with an empty value, the last C with x. Text before the first question mark is skipped, so
    // a map name in front does no harm.
    size_t Pos = 0;
    while (Pos < Options.size())
    {
        size_t Start = Options.find('?', Pos);
        if (Start == FStringView::npos)
            return false;
        ++Start;
        size_t End = Options.find('?', Start);
        if (End == FStringView::npos)
            End = Options.size();
        const FStringView Pair = Options.substr(Start, End - Start);
        // The split is at the first equals sign, so "K=a=b" has the value "a=b". With no equals
        // sign, substr(0, npos) takes the whole pair as key, and the visitor cannot tell "?B" from
        // "?B=".
        const size_t Eq = Pair.find('=');
        if (Visit(Pair.substr(0, Eq), Eq == FStringView::npos ? FStringView() : Pair.substr(Eq + 1)))
            return true;
        // End sits on the next question mark, which the following search must find again, or on
        // the end of the text, which stops the loop.
        Pos = End;
    }
    return false;
}

UWorld* WorldOf(const UObject* Context) { return Context ? Context->GetWorld() : nullptr; }
} // namespace

// The first match wins when a key is repeated, and keys compare without regard to case. An absent
// key and a key with no value both give an empty string; HasOption tells them apart.
FString UGameplayStatics::ParseOption(FStringView Options, FStringView Key)
{
    FString Out;
    ForEachOption(Options, [&](FStringView K, FStringView V)
                  {
                      if (!EqualsIgnoreCase(K, Key))
                          return false;
                      Out = FString(V);
                      return true;
                  });
    return Out;
}

bool UGameplayStatics::HasOption(FStringView Options, FStringView Key)
{
    return ForEachOption(Options, [&](FStringView K, FStringView) { return EqualsIgnoreCase(K, Key); });
}

int32 UGameplayStatics::GetIntOption(FStringView Options, FStringView Key, int32 DefaultValue)
{
    // DefaultValue covers just an absent key. A key that is present with no number still goes
    // through Atoi.
    return HasOption(Options, Key) ? Atoi(ParseOption(Options, Key)) : DefaultValue;
}

UGameInstance* UGameplayStatics::GetGameInstance(const UObject* WorldContextObject)
{
    UWorld* World = WorldOf(WorldContextObject);
    return World ? World->GetGameInstance() : nullptr;
}

// PlayerIndex counts local controllers, not positions in the world's list. With remote, local,
// local and index 1, the remote one leaves Index at 0, the first local one raises it to 1, and the
// second is returned.
APlayerController* UGameplayStatics::GetPlayerController(const UObject* WorldContextObject, int32 PlayerIndex)
{
    const TArray<APlayerController*> PCs = WorldOf(WorldContextObject) ? WorldOf(WorldContextObject)->GetPlayerControllers()
                                                                        : TArray<APlayerController*>();
    int32 Index = 0;
    for (APlayerController* PC : PCs)
        if (PC->IsLocalController() && Index++ == PlayerIndex)
            return PC;
    return nullptr;
}

APawn* UGameplayStatics::GetPlayerPawn(const UObject* WorldContextObject, int32 PlayerIndex)
{
    APlayerController* PC = GetPlayerController(WorldContextObject, PlayerIndex);
    // While the player has no ordinary pawn the result can be the spectator pawn.
    return PC ? PC->GetPawnOrSpectator() : nullptr;
}

AGameModeBase* UGameplayStatics::GetGameMode(const UObject* WorldContextObject)
{
    UWorld* World = WorldOf(WorldContextObject);
    return World ? World->GetAuthGameMode() : nullptr;
}

AGameStateBase* UGameplayStatics::GetGameState(const UObject* WorldContextObject)
{
    UWorld* World = WorldOf(WorldContextObject);
    return World ? World->GetGameState() : nullptr;
}

// With a game mode the request goes through it, and its answer is returned, so a pause can be
// refused. A world without one, such as a client map, has its flag set directly.
bool UGameplayStatics::SetGamePaused(const UObject* WorldContextObject, bool bPaused)
{
    UWorld* World = WorldOf(WorldContextObject);
    if (!World)
        return false;
    if (AGameModeBase* Mode = World->GetAuthGameMode())
        return bPaused ? Mode->SetPause(World->GetFirstPlayerController()) : Mode->ClearPause();
    World->SetPaused(bPaused);
    return true;
}

bool UGameplayStatics::IsGamePaused(const UObject* WorldContextObject)
{
    UWorld* World = WorldOf(WorldContextObject);
    return World && World->IsPaused();
}

void UGameplayStatics::GetAllActorsOfClass(const UObject* WorldContextObject, UClass* ActorClass, TArray<AActor*>& OutActors)
{
    // Cleared before the checks, so a missing world or class leaves an empty array and not the
    // caller's old contents.
    OutActors.clear();
    if (UWorld* World = WorldOf(WorldContextObject); World && ActorClass)
        for (TActorIterator<AActor> It(World, ActorClass); It; ++It)
            OutActors.push_back(*It);
}

double UGameplayStatics::GetTimeSeconds(const UObject* WorldContextObject)
{
    UWorld* World = WorldOf(WorldContextObject);
    return World ? World->GetTimeSeconds() : 0.0;
}

double UGameplayStatics::GetRealTimeSeconds(const UObject* WorldContextObject)
{
    UWorld* World = WorldOf(WorldContextObject);
    return World ? World->GetRealTimeSeconds() : 0.0;
}

FString UGameplayStatics::GetCurrentLevelName(const UObject* WorldContextObject)
{
    UWorld* World = WorldOf(WorldContextObject);
    return World ? World->GetMapName() : FString();
}

// Ignores its arguments and asks for the whole process to exit. The request is noticed by the main
// loop, so code after this call still runs.
void UKismetSystemLibrary::QuitGame(const UObject* WorldContextObject, APlayerController* SpecificPlayer,
                                    EQuitPreference::Type QuitPreference, bool bIgnorePlatformRestrictions)
{
    (void)WorldContextObject, (void)SpecificPlayer, (void)QuitPreference, (void)bIgnorePlatformRestrictions;
    FPlatformMisc::RequestExit(false);
}
