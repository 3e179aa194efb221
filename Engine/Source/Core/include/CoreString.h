#pragma once
// FString is UTF-8 in std::string; lengths and cuts count code points.
#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

#include "CoreTypes.h"

using FString = std::string;
using FStringView = std::string_view;

FString Printf(const char* Format, ...) KRV_PRINTF_FORMAT(1, 2);
FString VPrintf(const char* Format, va_list Args);

inline char ToLowerAscii(char C) { return (C >= 'A' && C <= 'Z') ? char(C - 'A' + 'a') : C; }
inline char ToUpperAscii(char C) { return (C >= 'a' && C <= 'z') ? char(C - 'a' + 'A') : C; }
FString ToLower(FStringView S);
FString ToUpper(FStringView S);

// Letter case is folded for ASCII only, as the engine's comparisons did for names and keys.
bool EqualsIgnoreCase(FStringView A, FStringView B);
int32 CompareIgnoreCase(FStringView A, FStringView B);
bool StartsWithIgnoreCase(FStringView S, FStringView Prefix);
bool EndsWithIgnoreCase(FStringView S, FStringView Suffix);
bool ContainsIgnoreCase(FStringView S, FStringView Part);
// Byte offset of Part in S ignoring case, or npos.
size_t FindIgnoreCase(FStringView S, FStringView Part, size_t From = 0);
uint64 HashIgnoreCase(FStringView S);

bool IsBlank(char C);
// 0-15 for a hexadecimal digit of either case, -1 otherwise.
inline int HexDigitValue(char C)
{
    if (C >= '0' && C <= '9')
        return C - '0';
    if (C >= 'a' && C <= 'f')
        return C - 'a' + 10;
    if (C >= 'A' && C <= 'F')
        return C - 'A' + 10;
    return -1;
}
FString TrimStart(FStringView S);
FString TrimEnd(FStringView S);
FString TrimStartAndEnd(FStringView S);
std::vector<FString> SplitString(FStringView S, char Separator, bool bCullEmpty);
FString JoinStrings(const std::vector<FString>& Parts, FStringView Separator);
FString ReplaceAll(FStringView S, FStringView From, FStringView To);

// Code-point counting over UTF-8; an invalid byte counts as one character.
int32 Utf8Len(FStringView S);
FString Utf8Left(FStringView S, int32 Count);
FString Utf8Mid(FStringView S, int32 Start, int32 Count = INT32_MAX);
bool IsValidUtf8(FStringView S);
void AppendUtf8(FString& Out, uint32 CodePoint);
// Decodes UTF-16 (without BOM); unpaired surrogates become U+FFFD.
FString Utf16ToUtf8(const uint8* Data, size_t Bytes, bool bBigEndian);

// Leading-digit readers: never throw, 0 when nothing parses.
int32 Atoi(FStringView S);
int64 Atoi64(FStringView S);
double Atod(FStringView S);

FString LexToString(int32 V);
FString LexToString(int64 V);
FString LexToString(uint32 V);
FString LexToString(uint64 V);
// Shortest text that reads back to the same double.
FString LexToString(double V);
