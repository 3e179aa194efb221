// Map files and the game mode a map runs with.
#include <cctype>

#include "ContentFiles.h"
#include "EngineLoop.h"

namespace
{
const char* MapsSection = "/Script/EngineSettings.GameMapsSettings";

// Accepts 1 to 64 letters, digits or underscores. A name that passes therefore holds no slash, dot
// or colon, so HasMapFile can join it to a folder. The cast to unsigned char is needed because
// isalnum is undefined for negative char values.
bool IsMapName(FStringView Name)
{
    if (Name.empty() || Name.size() > 64)
        return false;
    for (char C : Name)
        if (!std::isalnum(static_cast<unsigned char>(C)) && C != '_')
            return false;
    return true;
}

// "/Game/Maps/Survival.Survival" or "/Game/Maps/Survival" gives "Survival".
FString MapNameFromPath(FStringView Path)
{
    FStringView S = Path;
    // The folder part goes first, so a dot in a folder name cannot cut the result short:
    // "/A.b/C.C" gives "C".
    if (const size_t Slash = S.rfind('/'); Slash != FStringView::npos)
        S = S.substr(Slash + 1);
    if (const size_t Dot = S.find('.'); Dot != FStringView::npos)
        S = S.substr(0, Dot);
    return FString(S);
}

// One "(Name="X",GameMode="/Script/M.C")" entry into its two values.
bool ParseMapPrefix(FStringView Entry, FString& OutName, FString& OutMode)
{
    FString Text = TrimStartAndEnd(Entry);
    // The size test comes first because front() and back() need a non-empty string, and because a
    // lone bracket must not count as both ends.
    if (Text.size() < 2 || Text.front() != '(' || Text.back() != ')')
        return false;
    Text = Text.substr(1, Text.size() - 2);
    OutName.clear();
    OutMode.clear();
    for (const FString& Part : SplitString(Text, ',', true))
    {
        // Only the first '=' separates key from value, so a later one stays in the value. A part
        // without any fails the whole entry.
        const size_t Eq = Part.find('=');
        if (Eq == FString::npos)
            return false;
        const FString Key = TrimStartAndEnd(FStringView(Part).substr(0, Eq));
        FString Value = TrimStartAndEnd(FStringView(Part).substr(Eq + 1));
        // Quotes are stripped only as a pair, and a value without them is taken as it is.
        if (Value.size() >= 2 && Value.front() == '"' && Value.back() == '"')
            Value = Value.substr(1, Value.size() - 2);
        // An unknown key rejects the entry rather than being skipped. If a key is repeated, the
        // last value wins.
        if (EqualsIgnoreCase(Key, "Name"))
            OutName = Value;
        else if (EqualsIgnoreCase(Key, "GameMode"))
            OutMode = Value;
        else
            return false;
    }
    // Both values are required. An empty Name would be a prefix of any map name and so would hide
    // the entries after it.
    return !OutName.empty() && !OutMode.empty();
}

// Resolves a class named in the config and insists that it derives from Base and can be
// instantiated. What is only the wording for the message. Callers use the result unchecked, so
// they rely on the Fatal log not returning.
UClass* RequireClass(const FString& Name, UClass* Base, const FString& What)
{
    UClass* Class = FindClassByName(Name);
    if (!Class || !Class->IsChildOf(Base) || Class->IsAbstract())
        UE_LOG(LogTemp, Fatal, "Config file %s: %s \"%s\" is not a registered %s class",
               FConfigCacheIni::ResolvePath(GGameIni).c_str(), What.c_str(), Name.c_str(), Base->GetName().c_str());
    return Class;
}
} // namespace

// Splits a start argument at its first '?': "Survival?game=X" gives Map "Survival" and Options
// "?game=X", with the question mark kept. An empty argument stands for the configured default map.
FStartUrl ParseStartUrl(const FString& Argument)
{
    FStartUrl Url;
    FString Text = Argument;
    if (Text.empty())
    {
        FString DefaultMap;
        if (!GConfig->GetString(MapsSection, "GameDefaultMap", DefaultMap, GGameIni))
            UE_LOG(LogTemp, Fatal, "Config file %s: no GameDefaultMap", FConfigCacheIni::ResolvePath(GGameIni).c_str());
        // Reducing the configured path to its bare name also removes the ".Survival" suffix, whose
        // dot would make the test below take the map for an address.
        Text = MapNameFromPath(DefaultMap);
    }
    const size_t Q = Text.find('?');
    // Without a '?', Q is npos and substr takes the whole text.
    Url.Map = Text.substr(0, Q);
    Url.Options = Q == FString::npos ? FString() : Text.substr(Q);
    // An address is a join; whether it parses is the join's to say (a travel failure, not Fatal).
    if (Url.Map.find(':') != FString::npos || Url.Map.find('.') != FString::npos || EqualsIgnoreCase(Url.Map, "localhost"))
    {
        // Addresses return here because IsMapName would reject their dots and colons.
        Url.bIsAddress = true;
        return Url;
    }
    // This also catches options without a map: "?game=X" is not empty, so no default is filled in,
    // and Map ends up empty.
    if (!IsMapName(Url.Map))
        UE_LOG(LogTemp, Fatal, "Ill-formed map name '%s' (letters, digits and _ only)", Url.Map.c_str());
    return Url;
}

// Returns the first command line argument that is neither a dash switch nor a Key=Value pair. An
// empty result makes ParseStartUrl use the default map.
FString GetStartArgument()
{
    for (const FString& Arg : FCommandLine::GetArguments())
    {
        if (Arg.empty() || Arg[0] == '-')
            continue;
        // Only the text before '?' is searched for '=', so "Survival?game=X" is kept while
        // "Width=800" is skipped.
        const size_t Q = Arg.find('?');
        if (FStringView(Arg).substr(0, Q).find('=') != FStringView::npos)
            continue; // Key=Value switch without a dash
        return Arg;
    }
    return FString();
}

// Returns 0 when the switch is absent, which no accepted value can equal, so callers can read 0 as
// "no fixed step".
double ParseFixedDeltaSeconds(const FString& CommandLine)
{
    FString Text;
    if (!FParse::Value(CommandLine, "FixedDeltaSeconds=", Text))
        return 0.0;
    char* End = nullptr;
    const double V = Text.empty() ? 0.0 : std::strtod(Text.c_str(), &End);
    // The End comparison demands that the whole text was a number: for "1/60" strtod stops at the
    // slash, and the value is refused instead of being read as 1. The empty test must come before
    // it, since End is still null in that case.
    if (Text.empty() || End != Text.c_str() + Text.size() || !std::isfinite(V) || !(V > 0.0) || V > 1.0)
        UE_LOG(LogTemp, Fatal, "Invalid -FixedDeltaSeconds=%s: expected a number in (0, 1]", Text.c_str());
    return V;
}

// Picks the mode by falling priority: the "game" option, the first matching map prefix, the global
// default, then plain AGameModeBase.
UClass* FindGameModeClassForMap(const FString& MapName, const FString& Options)
{
    const FString Override = UGameplayStatics::ParseOption(Options, "game");
    if (!Override.empty())
    {
        UClass* Class = FindClassByName(Override);
        if (!Class || !Class->IsChildOf<AGameModeBase>() || Class->IsAbstract())
            UE_LOG(LogTemp, Fatal, "Unknown game mode class '%s' in the start options", Override.c_str());
        return Class;
    }
    TArray<FString> Prefixes;
    GConfig->GetArray(MapsSection, "GameModeMapPrefixes", Prefixes, GGameIni);
    // The first match in config order wins, not the longest. With "Surv" listed before "Survival",
    // the map Survival gets the mode of "Surv", so longer prefixes must come first. Entries after
    // the match are not parsed, and a malformed one there goes unreported.
    for (const FString& Entry : Prefixes)
    {
        FString Name, Mode;
        if (!ParseMapPrefix(Entry, Name, Mode))
            UE_LOG(LogTemp, Fatal, "Config file %s: malformed GameModeMapPrefixes entry %s",
                   FConfigCacheIni::ResolvePath(GGameIni).c_str(), Entry.c_str());
        if (StartsWithIgnoreCase(MapName, Name))
            return RequireClass(Mode, AGameModeBase::StaticClass(), "game mode");
    }
    FString Global;
    if (GConfig->GetString(MapsSection, "GlobalDefaultGameMode", Global, GGameIni))
        return RequireClass(Global, AGameModeBase::StaticClass(), "game mode");
    return AGameModeBase::StaticClass();
}

void LoadMapInto(UWorld* World, const FString& MapName)
{
    LoadMapFileInto(World, FindMapFile(MapName));
}

FString FindMapFile(const FString& MapName)
{
    const FString Dir = FPaths::ProjectContentDir() + "Maps/";
    const FString FileName = ContentFiles::FindFileIgnoringCase(Dir, MapName + ".json");
    if (FileName.empty())
        UE_LOG(LogTemp, Fatal, "Content file %s%s.json: unknown map '%s'", Dir.c_str(), MapName.c_str(), MapName.c_str());
    // The path uses the file name that the lookup returned rather than MapName as typed, and
    // LoadMapFileInto later names the world after it.
    return Dir + FileName;
}

// The quiet counterpart of FindMapFile: an ill-formed or unknown name gives false instead of a
// Fatal log.
bool HasMapFile(const FString& MapName)
{
    return IsMapName(MapName) && !ContentFiles::FindFileIgnoringCase(FPaths::ProjectContentDir() + "Maps/", MapName + ".json").empty();
}

// Works in two phases: every entry is checked and resolved into Pending, then everything is
// spawned in that order. The world must accept spawns, so it may not be tearing down.
void LoadMapFileInto(UWorld* World, const FString& Path)
{
    using namespace ContentFiles;
    const FString FileName = FPaths::GetCleanFilename(Path);
    const TSharedPtr<FJsonObject> Root = LoadObject(Path);
    RequireKeys(*Root, {"format", "actors", "playerStarts"}, {}, Path, "map");
    if (ReadInteger(*Root, "format", Path, "map") != 1)
        Fail(Path, "unsupported \"format\" (1 expected)");
    World->SetMapName(FPaths::GetBaseFilename(Path));

    // One actor ready to spawn, with names already resolved to classes and assets. A null Mesh or
    // Material means the file gave none.
    struct FPending
    {
        UClass* Class;
        FTransform Transform;
        UStaticMesh* Mesh = nullptr;
        UMaterialInterface* Material = nullptr;
        TArray<FName> Tags;
    };
    // Read the whole file before spawning anything, so a fault leaves no half-built world behind.
    TArray<FPending> Pending;
    bool bHasGround = false;
    const TArray<TSharedPtr<FJsonValue>>& Actors = ReadArray(*Root, "actors", Path, "map");
    for (size_t I = 0; I < Actors.size(); ++I)
    {
        // Names the entry in error messages, for instance "actors[3]".
        const FString Where = Printf("actors[%zu]", I);
        const FJsonObject& A = AsObject(Actors[I], Path, Where);
        RequireKeys(A, {"class", "location"}, {"rotation", "scale", "mesh", "material", "tags"}, Path, Where);
        FPending P;
        const FString ClassName = ReadString(A, "class", Path, Where);
        P.Class = FindClassByName(ClassName);
        if (!P.Class || !P.Class->IsChildOf<AActor>() || P.Class->IsAbstract())
            Fail(Path, Printf("%s: \"%s\" is not a registered actor class", Where.c_str(), ClassName.c_str()));
        const FVector Location = ReadVector(A, "location", Path, Where);
        const FVector Rot = A.HasField("rotation") ? ReadVector(A, "rotation", Path, Where) : FVector::ZeroVector;
        const FVector Scale = A.HasField("scale") ? ReadVector(A, "scale", Path, Where) : FVector(1, 1, 1);
        // The rotation array is pitch, yaw, roll in that order, so [0, 90, 0] turns the actor by
        // 90 degrees of yaw.
        P.Transform = FTransform(FRotator(Rot.X, Rot.Y, Rot.Z), Location, Scale);
        const bool bMeshActor = P.Class->IsChildOf<AStaticMeshActor>();
        if ((A.HasField("mesh") || A.HasField("material")) && !bMeshActor)
            Fail(Path, Printf("%s: \"mesh\" and \"material\" need a StaticMeshActor", Where.c_str()));
        if (A.HasField("mesh"))
        {
            const FString MeshPath = ReadString(A, "mesh", Path, Where);
            P.Mesh = LoadObject<UStaticMesh>(nullptr, MeshPath);
            if (!P.Mesh)
                Fail(Path, Printf("%s: unknown mesh \"%s\"", Where.c_str(), MeshPath.c_str()));
            // Any mesh counts as ground, wherever it lies. A StaticMeshActor entry without a
            // "mesh" key does not.
            bHasGround = true;
        }
        if (A.HasField("material"))
        {
            const FString MaterialPath = ReadString(A, "material", Path, Where);
            P.Material = LoadObject<UMaterialInterface>(nullptr, MaterialPath);
            if (!P.Material)
                Fail(Path, Printf("%s: unknown material \"%s\"", Where.c_str(), MaterialPath.c_str()));
        }
        if (A.HasField("tags"))
            for (const auto& Tag : ReadArray(A, "tags", Path, Where))
            {
                // The null and type tests must precede GetStringRef, which is meant for string
                // values only.
                if (!Tag || Tag->Type != EJson::String || Tag->GetStringRef().empty())
                    Fail(Path, Printf("%s: every tag must be a non-empty string", Where.c_str()));
                P.Tags.push_back(FName(Tag->GetStringRef()));
            }
        Pending.push_back(std::move(P));
    }
    if (!bHasGround)
        Fail(Path, "the map holds no static-mesh geometry (a ground is required)");
    const TArray<TSharedPtr<FJsonValue>>& Starts = ReadArray(*Root, "playerStarts", Path, "map");
    if (Starts.empty())
        Fail(Path, "the map has no player start");
    // Player starts join the same list behind the actors, so they spawn last and get the higher
    // spawn ordinals.
    for (size_t I = 0; I < Starts.size(); ++I)
    {
        const FString Where = Printf("playerStarts[%zu]", I);
        const FJsonObject& S = AsObject(Starts[I], Path, Where);
        RequireKeys(S, {"location"}, {"yaw"}, Path, Where);
        FPending P;
        P.Class = APlayerStart::StaticClass();
        const double Yaw = S.HasField("yaw") ? ReadNumber(S, "yaw", Path, Where) : 0.0;
        P.Transform = FTransform(FRotator(0, Yaw, 0), ReadVector(S, "location", Path, Where));
        Pending.push_back(std::move(P));
    }

    FActorSpawnParameters Params;
    // Placed actors stay exactly where the file puts them, even when they touch or overlap their
    // neighbours.
    Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
    for (const FPending& P : Pending)
    {
        AActor* Actor = World->SpawnActor(P.Class, P.Transform, Params);
        if (!Actor)
            Fail(Path, Printf("cannot spawn %s", P.Class->GetName().c_str()));
        // Tags, mesh and material are applied once SpawnActor has returned, so code that runs
        // during the spawn itself does not see them yet.
        Actor->Tags = P.Tags;
        if (AStaticMeshActor* MeshActor = Cast<AStaticMeshActor>(Actor))
        {
            MeshActor->GetStaticMeshComponent()->SetStaticMesh(P.Mesh);
            if (P.Material)
                MeshActor->GetStaticMeshComponent()->SetMaterial(0, P.Material);
        }
    }
}
