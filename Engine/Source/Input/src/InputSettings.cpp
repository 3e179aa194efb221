/*
 * Turns ini text into action and axis mappings, and loads the project's own file once per process.
 * ParseIni walks the lines and tracks the section; for a mapping line, ParseMapping takes off the
 * parentheses, SplitFields breaks the inside into name and value pairs, and the key name is looked
 * up in the key table. The inner steps report only a cause, to which ParseIni adds the line
 * number. The first error stops the parse and leaves the caller's settings as they were.
 */
#include "InputSettings.h"

#include <mutex>

#include "InputKeys.h"

namespace
{
// Splits "A=1,B="x, y",C=2" at the commas outside quotes.
bool SplitFields(FStringView Inner, TArray<TPair<FString, FString>>& Out, FString& OutError)
{
    FString Current;
    bool bQuoted = false;
    TArray<FString> Parts;
    for (char C : Inner)
    {
        // The quote only switches the state here and is still kept in Current, because the value
        // check below needs to see it.
        if (C == '"')
            bQuoted = !bQuoted;
        if (C == ',' && !bQuoted)
        {
            Parts.push_back(Current);
            Current.clear();
            continue;
        }
        Current.push_back(C);
    }
    if (bQuoted)
    {
        OutError = "unclosed quote";
        return false;
    }
    // The last field has no comma after it, so it is added here. Empty input therefore gives one
    // empty part, which fails below for lack of "=", and so does a trailing comma.
    Parts.push_back(Current);
    for (const FString& Part : Parts)
    {
        // Only the first "=" separates, so a value may contain more of them.
        const size_t Eq = Part.find('=');
        if (Eq == FString::npos)
        {
            OutError = Printf("field \"%s\" has no value", TrimStartAndEnd(Part).c_str());
            return false;
        }
        FString Name = TrimStartAndEnd(Part.substr(0, Eq));
        FString Value = TrimStartAndEnd(Part.substr(Eq + 1));
        // Quotes around the whole value come off after trimming, so spaces inside them survive. A
        // value such as x"y" does not start with a quote and is refused.
        if (Value.size() >= 2 && Value.front() == '"' && Value.back() == '"')
            Value = Value.substr(1, Value.size() - 2);
        else if (Value.find('"') != FString::npos)
        {
            OutError = Printf("field %s has a stray quote", Name.c_str());
            return false;
        }
        if (Name.empty())
        {
            OutError = "field without a name";
            return false;
        }
        Out.push_back({Name, Value});
    }
    return true;
}

// Accepts only the two words, in any letter case; 1 and 0 are refused, and Out is then left
// unchanged.
bool ParseBool(const FString& Text, bool& Out)
{
    if (EqualsIgnoreCase(Text, "True"))
        Out = true;
    else if (EqualsIgnoreCase(Text, "False"))
        Out = false;
    else
        return false;
    return true;
}

bool ParseFloat(const FString& Text, float& Out)
{
    if (Text.empty())
        return false;
    char* End = nullptr;
    const double V = std::strtod(Text.c_str(), &End);
    // strtod stops at the first character it cannot use, so "1.0x" leaves End short of the end and
    // is refused. It also accepts "inf" and "nan", which the finite test rejects. The limit is
    // tested on the double, before narrowing to float.
    if (End != Text.c_str() + Text.size() || !std::isfinite(V) || std::fabs(V) > 1.0e6)
        return false;
    Out = static_cast<float>(V);
    return true;
}

bool ParseMapping(const FString& Value, bool bAxis, FInputSettings& Out, FString& OutError)
{
    // The size test comes first: front() and back() need a non-empty value, and the length
    // Value.size() - 2 below must not wrap around.
    if (Value.size() < 2 || Value.front() != '(' || Value.back() != ')')
    {
        OutError = "mapping is not in parentheses";
        return false;
    }
    TArray<TPair<FString, FString>> Fields;
    if (!SplitFields(FStringView(Value).substr(1, Value.size() - 2), Fields, OutError))
        return false;
    FName Name;
    FString KeyText;
    // Kept apart from KeyText so that "Key=" is reported as an unknown key name and a field that
    // is absent as a mapping without Key.
    bool bHasKey = false;
    FInputActionKeyMapping Action;
    FInputAxisKeyMapping Axis;
    // Fields may come in any order, and a repeated one overwrites the earlier value. A field of
    // the other kind is an error: Scale is unknown in an action, bShift in an axis.
    for (const auto& [Field, Text] : Fields)
    {
        bool bOk = true;
        if (EqualsIgnoreCase(Field, bAxis ? "AxisName" : "ActionName"))
            Name = FName(Text);
        else if (EqualsIgnoreCase(Field, "Key"))
        {
            KeyText = Text;
            bHasKey = true;
        }
        else if (bAxis && EqualsIgnoreCase(Field, "Scale"))
            bOk = ParseFloat(Text, Axis.Scale);
        else if (!bAxis && EqualsIgnoreCase(Field, "bShift"))
            bOk = ParseBool(Text, Action.bShift);
        else if (!bAxis && EqualsIgnoreCase(Field, "bCtrl"))
            bOk = ParseBool(Text, Action.bCtrl);
        else if (!bAxis && EqualsIgnoreCase(Field, "bAlt"))
            bOk = ParseBool(Text, Action.bAlt);
        else if (!bAxis && EqualsIgnoreCase(Field, "bCmd"))
            bOk = ParseBool(Text, Action.bCmd);
        else
        {
            OutError = Printf("unknown field %s", Field.c_str());
            return false;
        }
        if (!bOk)
        {
            OutError = Printf("field %s has a bad value \"%s\"", Field.c_str(), Text.c_str());
            return false;
        }
    }
    if (Name.IsNone())
    {
        OutError = bAxis ? "mapping without AxisName" : "mapping without ActionName";
        return false;
    }
    if (!bHasKey)
    {
        OutError = "mapping without Key";
        return false;
    }
    // The key from the table is stored, not the text from the file, so later comparisons work on
    // the engine's spelling.
    const FName Key = EKeys::FindKey(KeyText);
    if (Key.IsNone())
    {
        OutError = Printf("unknown key name \"%s\"", KeyText.c_str());
        return false;
    }
    // Nothing is appended until all checks have passed, so a failed mapping adds no half-filled
    // entry.
    if (bAxis)
    {
        Axis.AxisName = Name;
        Axis.Key = Key;
        Out.AxisMappings.push_back(Axis);
    }
    else
    {
        Action.ActionName = Name;
        Action.Key = Key;
        Out.ActionMappings.push_back(Action);
    }
    return true;
}
} // namespace

bool FInputSettings::ParseIni(FStringView Text, FInputSettings& Out, FString& OutError)
{
    FInputSettings Settings;
    bool bInSection = false;
    int32 LineNumber = 0;
    for (const FString& RawLine : SplitString(Text, '\n', false))
    {
        // Counted before blank lines and comments are skipped; the number in an error fits the
        // file only if the split keeps empty lines.
        ++LineNumber;
        const FString Line = TrimStartAndEnd(RawLine);
        if (Line.empty() || Line[0] == ';' || Line[0] == '#')
            continue;
        if (Line.front() == '[')
        {
            if (Line.back() != ']')
            {
                OutError = Printf("line %d: malformed section header", LineNumber);
                return false;
            }
            // Any other header switches the section off, and a later repeat of this one switches
            // it on again, adding to the same lists.
            bInSection = EqualsIgnoreCase(Line, "[/Script/Engine.InputSettings]");
            continue;
        }
        const size_t Eq = Line.find('=');
        // Tested before the section, so a line without "=" is an error even in sections that are
        // otherwise ignored.
        if (Eq == FString::npos || Eq == 0)
        {
            OutError = Printf("line %d: malformed line \"%s\"", LineNumber, Line.c_str());
            return false;
        }
        if (!bInSection)
            continue;
        const FString Name = TrimStartAndEnd(Line.substr(0, Eq));
        const FString Value = TrimStartAndEnd(Line.substr(Eq + 1));
        const bool bAction = EqualsIgnoreCase(Name, "+ActionMappings");
        const bool bAxis = EqualsIgnoreCase(Name, "+AxisMappings");
        if (!bAction && !bAxis)
        {
            // Dropping the first character catches other prefixes, such as "-ActionMappings",
            // which would otherwise be ignored in silence. Name has at least one character here,
            // because the trimmed line does not start with "=". Other settings in the section are
            // skipped.
            if (EqualsIgnoreCase(Name.substr(1), "ActionMappings") || EqualsIgnoreCase(Name.substr(1), "AxisMappings") ||
                EqualsIgnoreCase(Name, "ActionMappings") || EqualsIgnoreCase(Name, "AxisMappings"))
            {
                OutError = Printf("line %d: mappings are added with \"+\"", LineNumber);
                return false;
            }
            continue;
        }
        FString Error;
        if (!ParseMapping(Value, bAxis, Settings, Error))
        {
            OutError = Printf("line %d: %s", LineNumber, Error.c_str());
            return false;
        }
    }
    Out = std::move(Settings);
    return true;
}

const FInputSettings& FInputSettings::Get()
{
    static std::once_flag Once;
    static FInputSettings Settings;
    // Threads that arrive during the first load wait for it to finish. The settings are not
    // written again afterwards, so readers need no lock.
    std::call_once(Once,
                   []
                   {
                       const FString Path = FPaths::Combine(FPaths::ProjectConfigDir(), "DefaultInput.ini");
                       FString Text;
                       FString Error;
                       // A Fatal line ends the process, so the parse below does not run on text
                       // that was never loaded.
                       if (!FFileHelper::LoadFileToString(Text, Path))
                           UE_LOG(LogTemp, Fatal, "Input settings unreadable: %s", Path.c_str());
                       if (!ParseIni(Text, Settings, Error))
                           UE_LOG(LogTemp, Fatal, "Input settings invalid: %s %s", Path.c_str(), Error.c_str());
                   });
    return Settings;
}
