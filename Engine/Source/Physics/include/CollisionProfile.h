#pragma once
// Collision profiles and channel defaults from the "/Script/Engine.CollisionProfile" section of
// Config/DefaultEngine.ini.
#include "CollisionTypes.h"

// Names as the INI and the profiles spell them ("WorldStatic", "ECC_WorldStatic" and the
// project name of a game channel are all accepted by the parser).
const char* GetCollisionChannelName(ECollisionChannel Channel);

struct FCollisionProfile
{
    FName Name;
    ECollisionEnabled::Type Enabled = ECollisionEnabled::QueryAndPhysics;
    ECollisionChannel ObjectType = ECC_WorldStatic;
    FCollisionResponseContainer Responses;
};

class FCollisionProfileTable
{
public:
    static constexpr const char* SectionName = "/Script/Engine.CollisionProfile";

    // Entries of the section in file order ("+Profiles", "+DefaultChannelResponses"). A malformed or
    // unknown entry gives false and a message naming it.
    bool Parse(const TArray<TPair<FString, FString>>& Entries, FString& OutError);
    const FCollisionProfile* Find(FName Name) const;
    const TArray<FCollisionProfile>& GetProfiles() const { return Profiles; }
    ECollisionResponse GetDefaultResponse(ECollisionChannel Channel) const { return DefaultResponses.GetResponse(Channel); }
    // "WorldStatic", "ECC_WorldStatic" or a game channel's project name ("Camp").
    bool FindChannel(FStringView Name, ECollisionChannel& Out) const;
    FString GetChannelDisplayName(ECollisionChannel Channel) const;

    // The project's table, read once from Config/DefaultEngine.ini through GConfig; a fault there is Fatal.
    static const FCollisionProfileTable& Get();

private:
    TArray<FCollisionProfile> Profiles;
    FCollisionResponseContainer DefaultResponses;
    FString GameChannelNames[ECC_MAX];
};
