/*
 * Resolves the runtime, client profile and settings directories from command-line switches.
 * Without its switch, the runtime root is the project's saved directory, and the other two are
 * subfolders of the runtime root. Each getter resolves its path on first use and keeps it, so the
 * command line must be set before then and later changes have no effect.
 */
#include "Persistence/KRVRuntimeFolders.h"

#include <mutex>

#include "Records/KRVPrototype.h"

namespace KRVRuntimeFolders
{
bool IsAbsolute(FStringView Path, EAbsoluteRule Rule)
{
    if (Path.empty())
        return false;
    if (Path[0] == '/')
        return true;
    if (Path.size() >= 2 && Path[0] == '\\' && Path[1] == '\\')
        return true;
    // "C:/Data" is absolute under the Windows rule only; the Linux rule treats it as relative.
    if (Rule == EAbsoluteRule::Windows && Path.size() >= 2 && Path[1] == ':' &&
        ((Path[0] >= 'A' && Path[0] <= 'Z') || (Path[0] >= 'a' && Path[0] <= 'z')))
        return true;
    return false;
}

FString NormalizeDirectory(FStringView Path)
{
    FString Out(Path);
    FPaths::NormalizeDirectoryName(Out);
    return Out;
}

bool NormalizeAndCollapse(FStringView Path, FString& Out)
{
    // Works on its own string, so Out keeps its old value when collapsing fails.
    FString Work = NormalizeDirectory(Path);
    if (!FPaths::CollapseRelativeDirectories(Work))
        return false;
    Out = Work;
    return true;
}
} // namespace KRVRuntimeFolders

namespace
{
using namespace KRVRuntimeFolders;

bool IsNetworkShare(FStringView Path)
{
    // Needed beside IsAbsolute, which accepts "//host/share" for its first slash alone.
    return Path.size() >= 2 && ((Path[0] == '\\' && Path[1] == '\\') || (Path[0] == '/' && Path[1] == '/'));
}

FString JoinLeaf(const FString& Root, const char* Leaf)
{
    // A root of "/" keeps its slash through normalising, so "Settings" must give "/Settings", not
    // "//Settings".
    if (!Root.empty() && (Root.back() == '/' || Root.back() == '\\'))
        return Root + Leaf;
    return Root + "/" + Leaf;
}

FString ResolveRuntimeRoot()
{
    FString Value;
    if (!FParse::Value(FCommandLine::Get(), "KRVRuntimeRoot=", Value))
        return FPaths::ProjectSavedDir();
    if (!IsAbsolute(Value, EAbsoluteRule::Linux))
        UE_LOG(LogTemp, Fatal, "KRVRuntimeRoot must be an absolute local data directory");
    return NormalizeDirectory(Value);
}

FString ResolveRootOverride(const char* Switch, const char* Leaf)
{
    FString Value;
    // The runtime root is resolved here only when the switch is missing; an override does not
    // depend on it.
    if (!FParse::Value(FCommandLine::Get(), Switch, Value))
        return JoinLeaf(GetRuntimeRoot(), Leaf);
    if (!IsAbsolute(Value, EAbsoluteRule::Linux) || IsNetworkShare(Value))
        UE_LOG(LogTemp, Fatal, "Runtime identity/settings override must be an absolute local directory");
    FString Collapsed;
    if (!NormalizeAndCollapse(Value, Collapsed))
        UE_LOG(LogTemp, Fatal, "Runtime directory override could not be normalized");
    return Collapsed;
}
} // namespace

FString GetRuntimeRoot()
{
    // A local static is initialised once even when several threads make the first call together.
    static const FString Root = ResolveRuntimeRoot();
    return Root;
}

FString GetClientProfilesRoot()
{
    static const FString Root = ResolveRootOverride("KRVClientProfilesRoot=", "ClientProfiles");
    return Root;
}

FString GetSettingsRoot()
{
    static const FString Root = ResolveRootOverride("KRVSettingsRoot=", "Settings");
    return Root;
}
