/*
 * Turns the collision section of the engine INI into a table of named profiles, and converts
 * between channel names and channel values. Get reads the section once and hands its entries to
 * Parse, which runs each value through a small recursive parser into a FIniValue tree and then
 * checks the members by name. Game channel names and default responses are gathered in a first
 * pass, because the profiles read in the second pass use both. Unknown keys, members and values
 * are refused rather than skipped, and the first one found ends the parse.
 */
#include "CollisionProfile.h"

#include "ConfigCacheIni.h"
#include "Logging.h"
#include "Paths.h"

namespace
{
// Indexed by ECollisionChannel, so the order must follow the enum; FindChannel also turns an index
// in this table back into a channel.
const char* const ChannelNames[ECC_MAX] = {"WorldStatic", "WorldDynamic", "Pawn",           "Visibility",
                                           "Camera",      "PhysicsBody",  "GameTraceChannel1"};

// A parsed INI struct value: "(Key=Value,Key=(...),Key=((...),(...)))".
struct FIniValue
{
    FString Text;                            // a scalar, unquoted
    TArray<TPair<FString, FIniValue>> Members; // a struct
    TArray<FIniValue> Items;                 // a list of structs
    // With both flags false the value is a scalar in Text, possibly empty. A list sets only bList,
    // even when it holds a single struct.
    bool bStruct = false;
    bool bList = false;
};

// Recursive descent over one value, with Pos moving forward only. It holds a view, so the text
// must outlive the parser, and an instance serves for one value.
// (Name=A,CustomResponses=((Channel=Pawn,Response=ECR_Block))) gives a struct of two members, the
// second a list of one struct.
class FIniStructParser
{
public:
    explicit FIniStructParser(FStringView In) : S(In) {}

    // Text left over after the value is an error: (Name=A)x fails although its struct parses.
    bool ParseTop(FIniValue& Out)
    {
        if (!ParseValue(Out, 0))
            return false;
        return Pos == S.size();
    }

private:
    bool ParseValue(FIniValue& Out, int32 Depth)
    {
        // Depth counts the enclosing structs; a value inside more than eight is refused, which
        // bounds the recursion.
        if (Depth > 8)
            return false;
        if (Pos < S.size() && S[Pos] == '(')
        {
            // Two opening brackets in a row can only start a list, since a struct needs a key
            // after its bracket. They must be adjacent, as no spaces are skipped here.
            if (Pos + 1 < S.size() && S[Pos + 1] == '(')
            {
                // Steps over the list's own bracket only; ParseStruct expects the item's bracket
                // to be still unread.
                ++Pos;
                Out.bList = true;
                while (true)
                {
                    FIniValue Item;
                    if (!ParseStruct(Item, Depth + 1))
                        return false;
                    Out.Items.push_back(std::move(Item));
                    if (Pos < S.size() && S[Pos] == ',')
                    {
                        ++Pos;
                        continue;
                    }
                    break;
                }
                return Expect(')');
            }
            return ParseStruct(Out, Depth + 1);
        }
        if (Pos < S.size() && S[Pos] == '"')
        {
            ++Pos;
            // Quoted text is taken untrimmed, commas and brackets included, and has no escape for
            // a quote. If the text runs out first, Expect fails.
            while (Pos < S.size() && S[Pos] != '"')
                Out.Text.push_back(S[Pos++]);
            return Expect('"');
        }
        // The delimiter is left for the caller to accept or refuse. An empty scalar is valid.
        while (Pos < S.size() && S[Pos] != ',' && S[Pos] != ')' && S[Pos] != '(' && S[Pos] != '"')
            Out.Text.push_back(S[Pos++]);
        Out.Text = TrimStartAndEnd(Out.Text);
        return true;
    }

    bool ParseStruct(FIniValue& Out, int32 Depth)
    {
        if (!Expect('('))
            return false;
        Out.bStruct = true;
        if (Pos < S.size() && S[Pos] == ')')
            return Expect(')');
        while (true)
        {
            FString Key;
            // Stopping at a comma or bracket as well keeps a key without a value from swallowing
            // the next member: (A,B=1) gives key A and then fails on the missing equals sign. A
            // trailing comma, as in (A=1,), gives an empty key and fails too.
            while (Pos < S.size() && S[Pos] != '=' && S[Pos] != ',' && S[Pos] != ')')
                Key.push_back(S[Pos++]);
            Key = TrimStartAndEnd(Key);
            if (Key.empty() || !Expect('='))
                return false;
            FIniValue V;
            if (!ParseValue(V, Depth))
                return false;
            // Repeated keys are all stored in text order, so Parse applies a later one over an
            // earlier one.
            Out.Members.push_back({Key, std::move(V)});
            if (Pos < S.size() && S[Pos] == ',')
            {
                ++Pos;
                continue;
            }
            return Expect(')');
        }
    }

    // Consumes C, or leaves Pos where it was; the end of the text counts as a mismatch.
    bool Expect(char C)
    {
        if (Pos < S.size() && S[Pos] == C)
        {
            ++Pos;
            return true;
        }
        return false;
    }

    FStringView S;
    size_t Pos = 0;
};

// Takes the name with or without its prefix, in any letter case; Out is untouched on failure.
bool ParseResponse(FStringView Text, ECollisionResponse& Out)
{
    if (EqualsIgnoreCase(Text, "ECR_Ignore") || EqualsIgnoreCase(Text, "Ignore"))
        Out = ECR_Ignore;
    else if (EqualsIgnoreCase(Text, "ECR_Overlap") || EqualsIgnoreCase(Text, "Overlap"))
        Out = ECR_Overlap;
    else if (EqualsIgnoreCase(Text, "ECR_Block") || EqualsIgnoreCase(Text, "Block"))
        Out = ECR_Block;
    else
        return false;
    return true;
}

bool ParseEnabled(FStringView Text, ECollisionEnabled::Type& Out)
{
    // The index is cast to the enum, so the names must stay in the order of its values.
    const char* const Names[] = {"NoCollision", "QueryOnly", "PhysicsOnly", "QueryAndPhysics"};
    for (int32 I = 0; I < 4; ++I)
        if (EqualsIgnoreCase(Text, Names[I]))
        {
            Out = static_cast<ECollisionEnabled::Type>(I);
            return true;
        }
    return false;
}

// Tells whether the text is a boolean, not which one: Parse validates such members and drops their
// value.
bool ParseBool(FStringView Text) { return EqualsIgnoreCase(Text, "True") || EqualsIgnoreCase(Text, "False"); }
} // namespace

const char* GetCollisionChannelName(ECollisionChannel Channel)
{
    return Channel < ECC_MAX ? ChannelNames[Channel] : "None";
}

bool FCollisionProfileTable::FindChannel(FStringView Name, ECollisionChannel& Out) const
{
    // The prefix is dropped for built-in names only: ECC_Pawn matches Pawn, while a project's own
    // name is compared with the full text.
    FStringView Plain = Name;
    if (StartsWithIgnoreCase(Plain, "ECC_"))
        Plain.remove_prefix(4);
    // The lowest matching channel wins. The check for an empty display name keeps an empty Name
    // from matching a channel the project has not named.
    for (int32 I = 0; I < ECC_MAX; ++I)
        if (EqualsIgnoreCase(Plain, ChannelNames[I]) ||
            (!GameChannelNames[I].empty() && EqualsIgnoreCase(Name, GameChannelNames[I])))
        {
            Out = static_cast<ECollisionChannel>(I);
            return true;
        }
    return false;
}

FString FCollisionProfileTable::GetChannelDisplayName(ECollisionChannel Channel) const
{
    if (Channel < ECC_MAX && !GameChannelNames[Channel].empty())
        return GameChannelNames[Channel];
    return GetCollisionChannelName(Channel);
}

// Linear search, null when nothing matches. The pointer leads into Profiles, so it is good only
// until the table changes.
const FCollisionProfile* FCollisionProfileTable::Find(FName Name) const
{
    for (const FCollisionProfile& P : Profiles)
        if (P.Name == Name)
            return &P;
    return nullptr;
}

// Clears the table first, and a failure keeps what was stored up to then, so use the result only
// when this returns true. OutError is written on failure alone.
bool FCollisionProfileTable::Parse(const TArray<TPair<FString, FString>>& Entries, FString& OutError)
{
    *this = FCollisionProfileTable();
    auto Fail = [&](const FString& Key, const FString& Value, const char* Why) {
        OutError = Printf("collision entry %s=%s: %s", Key.c_str(), Value.c_str(), Why);
        return false;
    };
    // Channel defaults first: profiles start from them wherever their own list is silent.
    for (const auto& [Key, Value] : Entries)
    {
        if (!EqualsIgnoreCase(Key, "DefaultChannelResponses"))
            continue;
        FIniValue V;
        if (!FIniStructParser(Value).ParseTop(V) || !V.bStruct)
            return Fail(Key, Value, "malformed");
        // ECC_MAX marks a channel not given yet. A missing DefaultResponse, by contrast, quietly
        // means Block.
        ECollisionChannel Channel = ECC_MAX;
        ECollisionResponse Response = ECR_Block;
        FString DisplayName;
        for (const auto& [MKey, M] : V.Members)
        {
            if (EqualsIgnoreCase(MKey, "Channel"))
            {
                // Channels below ECC_GameTraceChannel1 are built in and take no name or default
                // from the project.
                if (!FindChannel(M.Text, Channel) || Channel < ECC_GameTraceChannel1)
                    return Fail(Key, Value, "unknown game channel");
            }
            else if (EqualsIgnoreCase(MKey, "DefaultResponse"))
            {
                if (!ParseResponse(M.Text, Response))
                    return Fail(Key, Value, "unknown response");
            }
            else if (EqualsIgnoreCase(MKey, "Name"))
                DisplayName = M.Text;
            else if (EqualsIgnoreCase(MKey, "bTraceType") || EqualsIgnoreCase(MKey, "bStaticObject"))
            {
                if (!ParseBool(M.Text))
                    return Fail(Key, Value, "not a boolean");
            }
            else
                return Fail(Key, Value, "unknown member");
        }
        if (Channel == ECC_MAX || DisplayName.empty())
            return Fail(Key, Value, "needs Channel and Name");
        // A second entry for the same channel replaces the first.
        GameChannelNames[Channel] = DisplayName;
        DefaultResponses.SetResponse(Channel, Response);
    }
    for (const auto& [Key, Value] : Entries)
    {
        if (EqualsIgnoreCase(Key, "DefaultChannelResponses"))
            continue;
        if (!EqualsIgnoreCase(Key, "Profiles"))
            return Fail(Key, Value, "unknown key");
        FIniValue V;
        if (!FIniStructParser(Value).ParseTop(V) || !V.bStruct)
            return Fail(Key, Value, "malformed");
        FCollisionProfile P;
        // A copy, so the first pass must be complete by now; that makes the order of the two kinds
        // of entry in the INI irrelevant.
        P.Responses = DefaultResponses;
        bool bEnabled = false, bType = false;
        for (const auto& [MKey, M] : V.Members)
        {
            if (EqualsIgnoreCase(MKey, "Name"))
                P.Name = FName(M.Text);
            else if (EqualsIgnoreCase(MKey, "CollisionEnabled"))
            {
                if (!ParseEnabled(M.Text, P.Enabled))
                    return Fail(Key, Value, "unknown collision mode");
                bEnabled = true;
            }
            else if (EqualsIgnoreCase(MKey, "ObjectTypeName"))
            {
                if (!FindChannel(M.Text, P.ObjectType))
                    return Fail(Key, Value, "unknown object type");
                bType = true;
            }
            else if (EqualsIgnoreCase(MKey, "CustomResponses"))
            {
                // An empty scalar passes and means no custom responses; () is refused, because it
                // parses as a struct.
                if (!M.bList && !(M.Text.empty() && !M.bStruct))
                    return Fail(Key, Value, "responses must be a list");
                for (const FIniValue& R : M.Items)
                {
                    // Both start as not-set markers: unlike a channel default, a listed response
                    // has no fallback.
                    ECollisionChannel Channel = ECC_MAX;
                    ECollisionResponse Response = ECR_MAX;
                    for (const auto& [RKey, RV] : R.Members)
                    {
                        if (EqualsIgnoreCase(RKey, "Channel"))
                        {
                            if (!FindChannel(RV.Text, Channel))
                                return Fail(Key, Value, "unknown channel in responses");
                        }
                        else if (EqualsIgnoreCase(RKey, "Response"))
                        {
                            if (!ParseResponse(RV.Text, Response))
                                return Fail(Key, Value, "unknown response");
                        }
                        else
                            return Fail(Key, Value, "unknown member in responses");
                    }
                    if (Channel == ECC_MAX || Response == ECR_MAX)
                        return Fail(Key, Value, "a response needs Channel and Response");
                    // Applied in list order, so the last response for a channel counts.
                    P.Responses.SetResponse(Channel, Response);
                }
            }
            else if (EqualsIgnoreCase(MKey, "HelpMessage"))
                continue;
            else if (EqualsIgnoreCase(MKey, "bCanModify"))
            {
                if (!ParseBool(M.Text))
                    return Fail(Key, Value, "not a boolean");
            }
            else
                return Fail(Key, Value, "unknown member");
        }
        // The flags tell a value that was given from the one P started with. CustomResponses may
        // be left out.
        if (P.Name.IsNone() || !bEnabled || !bType)
            return Fail(Key, Value, "needs Name, CollisionEnabled and ObjectTypeName");
        // Looked up before the push, so the new profile cannot match itself.
        if (Find(P.Name))
            return Fail(Key, Value, "duplicate profile");
        Profiles.push_back(P);
    }
    return true;
}

const FCollisionProfileTable& FCollisionProfileTable::Get()
{
    // Built on the first call, so GConfig must be loaded by then, and kept until the process ends;
    // later INI changes are not picked up. The language runs this initialiser once even if several
    // threads arrive together.
    static const FCollisionProfileTable Table = [] {
        FCollisionProfileTable T;
        const FConfigSection* Section = GConfig->GetSection(SectionName, GEngineIni);
        FString Error;
        // Parse dereferences Section below, so this relies on a Fatal log not returning.
        if (!Section)
            UE_LOG(LogTemp, Fatal, "%s: no [%s] section", FConfigCacheIni::ResolvePath(GEngineIni).c_str(), SectionName);
        if (!T.Parse(Section->Entries, Error))
            UE_LOG(LogTemp, Fatal, "%s: %s", FConfigCacheIni::ResolvePath(GEngineIni).c_str(), Error.c_str());
        return T;
    }();
    return Table;
}
