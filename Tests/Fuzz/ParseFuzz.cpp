// The text readers of the command line, join options, join addresses and INI files.
#include <cstdint>

#include "CommandLine.h"
#include "ConfigCacheIni.h"
#include "Engine.h"
#include "NetTransport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    const FStringView Text(reinterpret_cast<const char*>(Data), Size);
    // Split at the first NUL: a key to look for, then the text it is looked for in.
    const size_t Cut = Text.find('\0');
    const FStringView Key = Cut == FStringView::npos ? FStringView("Port=") : Text.substr(0, Cut);
    const FStringView Stream = Cut == FStringView::npos ? Text : Text.substr(Cut + 1);

    FString S;
    int32 I32 = 0;
    int64 I64 = 0;
    uint32 U32 = 0;
    float F = 0;
    double D = 0;
    (void)FParse::Param(Stream, Key);
    (void)FParse::Value(Stream, Key, S);
    (void)FParse::Value(Stream, Key, S, false);
    (void)FParse::Value(Stream, Key, I32);
    (void)FParse::Value(Stream, Key, I64);
    (void)FParse::Value(Stream, Key, U32);
    (void)FParse::Value(Stream, Key, F);
    (void)FParse::Value(Stream, Key, D);

    (void)UGameplayStatics::ParseOption(Stream, Key);
    (void)UGameplayStatics::HasOption(Stream, Key);
    (void)UGameplayStatics::GetIntOption(Stream, Key, 7);

    FString Host, Error;
    uint16 Port = 0;
    (void)LooksLikeNetAddress(Stream);
    (void)ParseNetAddress(Stream, 7777, Host, Port, Error);

    FConfigFile Ini;
    FString IniError;
    if (Ini.Parse(Text, "Fuzz.ini", IniError))
        for (const auto& [Name, Section] : Ini.Sections)
            for (const auto& [EntryKey, Value] : Section.Entries)
            {
                (void)Section.FindLast(EntryKey);
                (void)Section.FindAll(EntryKey);
            }
    return 0;
}
