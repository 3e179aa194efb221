/*
 * Loads ini files on first use, keeps the parsed result in memory and answers typed lookups by
 * section and key. A typed getter goes through GetString and GetSection to Find, which parses a
 * file once per name and then serves the stored copy. Parse applies lines in order, so a later
 * line can add to, replace or remove entries left by earlier ones in its section. SetString
 * changes only the copy in memory; nothing here writes to disk.
 */
#include "ConfigCacheIni.h"

#include <algorithm>

#include "Logging.h"
#include "Paths.h"

namespace
{
FConfigCacheIni GConfigInstance;
// 1,048,576 bytes; a file of exactly this size is still accepted.
constexpr int64 MaxIniBytes = 1 << 20;
} // namespace

FConfigCacheIni* GConfig = &GConfigInstance;
// These are short names, not paths: ResolvePath turns "Game" into DefaultGame.ini in the project's
// config directory.
const FString GGameIni = "Game";
const FString GEngineIni = "Engine";
const FString GInputIni = "Input";

// Searches from the back, so the latest entry wins when a key has several. The pointer refers into
// Entries and must not be kept across a change to the section.
const FString* FConfigSection::FindLast(FStringView Key) const
{
    for (auto It = Entries.rbegin(); It != Entries.rend(); ++It)
        if (EqualsIgnoreCase(It->Key, Key))
            return &It->Value;
    return nullptr;
}

TArray<FString> FConfigSection::FindAll(FStringView Key) const
{
    TArray<FString> Out;
    for (const auto& E : Entries)
        if (EqualsIgnoreCase(E.Key, Key))
            Out.push_back(E.Value);
    return Out;
}

// Stops at the first bad line and puts "path:line: reason" in OutError; sections read before that
// line stay in the object.
bool FConfigFile::Parse(FStringView Text, const FString& InPath, FString& OutError)
{
    Path = InPath;
    Sections.Empty();
    FConfigSection* Current = nullptr;
    int32 LineNo = 0;
    size_t Pos = 0;
    // Using <= gives an empty text, or one ending in a newline, a last empty line, which is
    // skipped below. A last line without a newline needs no special case.
    while (Pos <= Text.size())
    {
        size_t End = Text.find('\n', Pos);
        if (End == FStringView::npos)
            End = Text.size();
        // Trimming also drops the '\r' of Windows line endings.
        FString Line = TrimStartAndEnd(Text.substr(Pos, End - Pos));
        Pos = End + 1;
        ++LineNo;
        auto Fail = [&](const char* Why)
        {
            OutError = Printf("%s:%d: %s", InPath.c_str(), LineNo, Why);
            return false;
        };
        if (Line.empty() || Line[0] == ';' || Line[0] == '#')
            continue;
        if (Line[0] == '[')
        {
            if (Line.back() != ']' || Line.size() < 3)
                return Fail("malformed section header");
            // A repeated header continues the section that already exists, so its lines act on the
            // earlier entries.
            Current = &Sections.FindOrAdd(Line.substr(1, Line.size() - 2));
            continue;
        }
        if (!Current)
            return Fail("entry before any section");
        // Only the first '=' splits the line: A=B=C has key A and value B=C.
        const size_t Eq = Line.find('=');
        if (Eq == FString::npos)
            return Fail("line is neither a section nor Key=Value");
        // Zero means a plain Key=Value line; otherwise this holds the prefix character, so
        // +Maps=Arena gives '+' and key Maps.
        char Op = 0;
        FString Key = TrimStartAndEnd(FStringView(Line).substr(0, Eq));
        if (!Key.empty() && (Key[0] == '+' || Key[0] == '-' || Key[0] == '.' || Key[0] == '!'))
        {
            Op = Key[0];
            Key = TrimStart(FStringView(Key).substr(1));
        }
        if (Key.empty())
            return Fail("empty key");
        FString Value = TrimStartAndEnd(FStringView(Line).substr(Eq + 1));
        // Strips the quotes only when they are the sole pair: "a b" loses them, while "a","b" is
        // kept whole.
        if (Value.size() >= 2 && Value.front() == '"' && Value.back() == '"' && Value.find('"', 1) == Value.size() - 1)
            Value = Value.substr(1, Value.size() - 2);
        auto& Entries = Current->Entries;
        auto Same = [&](const TPair<FString, FString>& E) { return EqualsIgnoreCase(E.Key, Key); };
        switch (Op)
        {
        case 0:
            // A plain line replaces all earlier values of the key.
            std::erase_if(Entries, Same);
            Entries.push_back({Key, Value});
            break;
        case '+':
            // Adds the value unless the same key already has it; keys ignore case here, values do
            // not.
            if (std::none_of(Entries.begin(), Entries.end(), [&](const auto& E) { return Same(E) && E.Value == Value; }))
                Entries.push_back({Key, Value});
            break;
        case '.':
            // Unlike '+', this keeps duplicates, so Maps=A, +Maps=B, .Maps=B leaves A, B, B.
            Entries.push_back({Key, Value});
            break;
        case '-':
            std::erase_if(Entries, [&](const auto& E) { return Same(E) && E.Value == Value; });
            break;
        case '!':
            // The value is ignored, but the line still needs its '=' to get this far.
            std::erase_if(Entries, Same);
            break;
        }
    }
    return true;
}

// The directory is joined without a separator, so ProjectConfigDir has to end with one.
FString FConfigCacheIni::ResolvePath(const FString& Filename)
{
    if (!Filename.empty() && Filename[0] == '/')
        return Filename;
    return FPaths::ProjectConfigDir() + "Default" + Filename + ".ini";
}

const FConfigFile& FConfigCacheIni::Find(const FString& Filename)
{
    // The cache key is the name as given, not the resolved path, so one file asked for under two
    // names is held as two separate copies.
    if (const FConfigFile* Found = Files.Find(Filename))
        return *Found;
    const FString Path = ResolvePath(Filename);
    const int64 Size = IFileManager::Get().FileSize(Path);
    if (Size < 0)
        UE_LOG(LogTemp, Fatal, "Config file %s is missing", Path.c_str());
    if (Size > MaxIniBytes)
        UE_LOG(LogTemp, Fatal, "Config file %s is larger than 1 MiB", Path.c_str());
    FString Text;
    if (!FFileHelper::LoadFileToString(Text, Path))
        UE_LOG(LogTemp, Fatal, "Config file %s cannot be read", Path.c_str());
    FConfigFile File;
    FString Error;
    if (!File.Parse(Text, Path, Error))
        UE_LOG(LogTemp, Fatal, "Config file %s", Error.c_str());
    return Files.Add(Filename, std::move(File));
}

const FConfigSection* FConfigCacheIni::GetSection(FStringView Section, const FString& Filename)
{
    return Find(Filename).Sections.Find(FString(Section));
}

// Leaves Value untouched when the section or key is absent, so a caller can set a default
// beforehand.
bool FConfigCacheIni::GetString(FStringView Section, FStringView Key, FString& Value, const FString& Filename)
{
    const FConfigSection* S = GetSection(Section, Filename);
    const FString* Found = S ? S->FindLast(Key) : nullptr;
    if (!Found)
        return false;
    Value = *Found;
    return true;
}

void FConfigCacheIni::SetString(FStringView Section, FStringView Key, FStringView Value, const FString& Filename)
{
    // Called for its side effect of loading the file; its result is const, hence the second
    // lookup.
    Find(Filename);
    FConfigFile* File = Files.Find(Filename);
    FConfigSection* S = &File->Sections.FindOrAdd(FString(Section));
    std::erase_if(S->Entries, [&](const TPair<FString, FString>& E) { return EqualsIgnoreCase(E.Key, Key); });
    S->Entries.push_back({FString(Key), FString(Value)});
}

// Unlike the single-value getters, this overwrites Value even when nothing is found, leaving it
// empty.
bool FConfigCacheIni::GetArray(FStringView Section, FStringView Key, TArray<FString>& Value, const FString& Filename)
{
    const FConfigSection* S = GetSection(Section, Filename);
    Value = S ? S->FindAll(Key) : TArray<FString>();
    return !Value.empty();
}

bool FConfigCacheIni::GetInt(FStringView Section, FStringView Key, int32& Value, const FString& Filename)
{
    FString Text;
    if (!GetString(Section, Key, Text, Filename))
        return false;
    // Text that is not a number still counts as found: "12abc" gives 12 and "abc" gives 0.
    Value = Atoi(Text);
    return true;
}

bool FConfigCacheIni::GetDouble(FStringView Section, FStringView Key, double& Value, const FString& Filename)
{
    FString Text;
    if (!GetString(Section, Key, Text, Filename))
        return false;
    Value = Atod(Text);
    return true;
}

bool FConfigCacheIni::GetFloat(FStringView Section, FStringView Key, float& Value, const FString& Filename)
{
    double D = 0;
    if (!GetDouble(Section, Key, D, Filename))
        return false;
    Value = static_cast<float>(D);
    return true;
}

bool FConfigCacheIni::GetBool(FStringView Section, FStringView Key, bool& Value, const FString& Filename)
{
    FString Text;
    if (!GetString(Section, Key, Text, Filename))
        return false;
    // Everything else reads as false with a true return, including an empty value and "0.5", whose
    // leading integer is 0.
    Value = EqualsIgnoreCase(Text, "True") || EqualsIgnoreCase(Text, "Yes") || EqualsIgnoreCase(Text, "On") || Atoi(Text) != 0;
    return true;
}
