#pragma once
#include "Containers.h"

struct FCommandLine
{
    // argv[1..] joined with blanks; a value holding a blank is re-quoted ("-Key="a b"" or ""a b"").
    static void Set(int Argc, const char* const* Argv);
    static void Set(const FString& Line);
    static const FString& Get();
    // The arguments as given (without argv[0]).
    static const TArray<FString>& GetArguments();
    // The first argument that is not a switch (does not start with "-"), or "".
    static FString GetFirstNonSwitchArgument();
};

struct FParse
{
    // True when Stream holds the whole token "-Name" (ignoring case).
    static bool Param(FStringView Stream, FStringView Name);
    // Finds Match (e.g. "KRVSaveSlot=") at a token start, after an optional "-", ignoring case.
    // A quoted value keeps its blanks; otherwise the value ends at a blank, and in stop mode
    // also at "," or ")". Absent gives false; "X=" gives true with "".
    static bool Value(FStringView Stream, FStringView Match, FString& Out, bool bStopOnSeparator = true);
    static bool Value(FStringView Stream, FStringView Match, int32& Out);
    static bool Value(FStringView Stream, FStringView Match, int64& Out);
    static bool Value(FStringView Stream, FStringView Match, uint32& Out);
    static bool Value(FStringView Stream, FStringView Match, float& Out);
    static bool Value(FStringView Stream, FStringView Match, double& Out);
    // Where the value starts, or npos: lets callers tell a quoted value from a bare one.
    static size_t FindValueStart(FStringView Stream, FStringView Match);
};
