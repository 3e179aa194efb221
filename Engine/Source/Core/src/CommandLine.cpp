/*
 * Keeps the command line in two static forms, one text line and a list of arguments, and finds
 * switches and values in a line without regard to case. Both Set calls fill both forms: one quotes
 * and joins argv, the other splits a line. The FParse lookups work on the text they are given, not
 * on the stored line, and accept a match only at its start or after a blank.
 */
#include "CommandLine.h"

namespace
{
FString& LineStorage()
{
    static FString Line;
    return Line;
}
TArray<FString>& ArgStorage()
{
    static TArray<FString> Args;
    return Args;
}

bool HasBlank(FStringView S)
{
    for (char C : S)
        if (IsBlank(C))
            return true;
    return false;
}

FString QuoteArgument(const FString& Arg)
{
    if (!HasBlank(Arg) || Arg.find('"') != FString::npos)
        return Arg;
    // For a switch only the value is quoted: the argument -Name=a b becomes -Name="a b", so
    // FParse::Value finds the quote right after the '='. Other arguments with blanks are quoted
    // whole.
    const size_t Eq = Arg.find('=');
    if (!Arg.empty() && Arg[0] == '-' && Eq != FString::npos && !HasBlank(FStringView(Arg).substr(0, Eq)))
        return Arg.substr(0, Eq + 1) + "\"" + Arg.substr(Eq + 1) + "\"";
    return "\"" + Arg + "\"";
}

bool IsTokenStart(FStringView S, size_t I) { return I == 0 || IsBlank(S[I - 1]); }
} // namespace

void FCommandLine::Set(int Argc, const char* const* Argv)
{
    TArray<FString>& Args = ArgStorage();
    Args.clear();
    std::vector<FString> Quoted;
    // Argv[0], the program's own name, is left out of both forms.
    for (int I = 1; I < Argc; ++I)
    {
        Args.emplace_back(Argv[I]);
        Quoted.push_back(QuoteArgument(Args.back()));
    }
    LineStorage() = JoinStrings(Quoted, " ");
}

void FCommandLine::Set(const FString& Line)
{
    LineStorage() = Line;
    // Split on blanks outside quotes, dropping the quotes.
    TArray<FString>& Args = ArgStorage();
    Args.clear();
    FString Current;
    // bHave tells an empty quoted argument from no argument: a "" b gives three arguments, the
    // second empty, while a run of blanks adds none.
    bool bInQuotes = false, bHave = false;
    for (char C : Line)
    {
        if (C == '"')
        {
            bInQuotes = !bInQuotes;
            bHave = true;
        }
        else if (IsBlank(C) && !bInQuotes)
        {
            if (bHave)
                Args.push_back(Current);
            Current.clear();
            bHave = false;
        }
        else
        {
            Current.push_back(C);
            bHave = true;
        }
    }
    if (bHave)
        Args.push_back(Current);
}

const FString& FCommandLine::Get() { return LineStorage(); }
const TArray<FString>& FCommandLine::GetArguments() { return ArgStorage(); }

FString FCommandLine::GetFirstNonSwitchArgument()
{
    for (const FString& Arg : ArgStorage())
        if (!Arg.empty() && Arg[0] != '-')
            return Arg;
    return FString();
}

bool FParse::Param(FStringView Stream, FStringView Name)
{
    if (Name.empty())
        return false;
    const size_t Want = Name.size() + 1;
    for (size_t I = 0; I < Stream.size(); ++I)
    {
        if (Stream[I] != '-' || !IsTokenStart(Stream, I))
            continue;
        if (I + Want > Stream.size())
            break;
        // The name must end at a blank or the end of the text, so "log" matches -log but not
        // -logfile or -log=1.
        const bool bEnds = I + Want == Stream.size() || IsBlank(Stream[I + Want]);
        if (bEnds && EqualsIgnoreCase(Stream.substr(I + 1, Name.size()), Name))
            return true;
    }
    return false;
}

// Returns the index just past Match, with one leading '-' optional. Match carries its own '=':
// "Port=" in "-Port=7777" gives 6. The first match wins.
size_t FParse::FindValueStart(FStringView Stream, FStringView Match)
{
    if (Match.empty())
        return FStringView::npos;
    for (size_t I = 0; I + Match.size() <= Stream.size(); ++I)
    {
        if (!IsTokenStart(Stream, I))
            continue;
        // Stepping over the dash moves the compared range by one, past what the loop condition
        // checked, so the length is tested again below.
        size_t At = I;
        if (Stream[At] == '-')
            ++At;
        if (At + Match.size() <= Stream.size() && EqualsIgnoreCase(Stream.substr(At, Match.size()), Match))
            return At + Match.size();
    }
    return FStringView::npos;
}

bool FParse::Value(FStringView Stream, FStringView Match, FString& Out, bool bStopOnSeparator)
{
    const size_t Start = FindValueStart(Stream, Match);
    if (Start == FStringView::npos)
        return false;
    FStringView Rest = Stream.substr(Start);
    if (!Rest.empty() && Rest[0] == '"')
    {
        // An unterminated quote takes the rest of the line.
        const size_t Close = Rest.find('"', 1);
        Out = FString(Rest.substr(1, Close == FStringView::npos ? FStringView::npos : Close - 1));
        return true;
    }
    size_t End = 0;
    // With bStopOnSeparator, "7,8)" yields "7"; without it, the whole text. A value that is empty
    // still counts as found.
    while (End < Rest.size() && !IsBlank(Rest[End]) && !(bStopOnSeparator && (Rest[End] == ',' || Rest[End] == ')')))
        ++End;
    Out = FString(Rest.substr(0, End));
    return true;
}

// Out is written only when Match is found, so a default set by the caller survives a missing
// switch. The other numeric overloads do the same.
bool FParse::Value(FStringView Stream, FStringView Match, int32& Out)
{
    FString Text;
    if (!Value(Stream, Match, Text))
        return false;
    Out = Atoi(Text);
    return true;
}

bool FParse::Value(FStringView Stream, FStringView Match, int64& Out)
{
    FString Text;
    if (!Value(Stream, Match, Text))
        return false;
    Out = Atoi64(Text);
    return true;
}

bool FParse::Value(FStringView Stream, FStringView Match, uint32& Out)
{
    FString Text;
    if (!Value(Stream, Match, Text))
        return false;
    const int64 V = Atoi64(Text);
    // Parsing in 64 bits first lets values outside the range clamp instead of wrap: -5 gives 0 and
    // 5000000000 gives 4294967295.
    Out = V < 0 ? 0u : (V > int64(UINT32_MAX) ? UINT32_MAX : uint32(V));
    return true;
}

bool FParse::Value(FStringView Stream, FStringView Match, float& Out)
{
    FString Text;
    if (!Value(Stream, Match, Text))
        return false;
    Out = static_cast<float>(Atod(Text));
    return true;
}

bool FParse::Value(FStringView Stream, FStringView Match, double& Out)
{
    FString Text;
    if (!Value(Stream, Match, Text))
        return false;
    Out = Atod(Text);
    return true;
}
