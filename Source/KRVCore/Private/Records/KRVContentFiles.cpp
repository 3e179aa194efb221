/*
 * Loads definition files from the content folder as parsed JSON and reads strictly typed numbers
 * from them, reporting failure through return values so that each caller decides how to react.
 */
#include "Records/KRVContentFiles.h"

namespace KRVContentFiles
{
FString DataPath(const char* Name) { return FPaths::ProjectContentDir() + "Data/" + Name; }

bool ReadJsonValue(const FString& Path, TSharedPtr<FJsonValue>& Out)
{
    FString Text;
    return FFileHelper::LoadFileToString(Text, Path) && FJsonSerializer::Deserialize(Text, Out) && Out;
}

bool ReadJsonObject(const FString& Path, TSharedPtr<FJsonObject>& Out)
{
    FString Text;
    return FFileHelper::LoadFileToString(Text, Path) && FJsonSerializer::Deserialize(Text, Out) && Out;
}

double NumberOr(const FJsonObject& Object, FStringView Key, double Fallback)
{
    const TSharedPtr<FJsonValue> Value = Object.TryGetField(Key);
    double Out = Fallback;
    // The type test comes before any conversion, so the string "5" gives Fallback.
    if (!Value || Value->Type != EJson::Number || !Value->TryGetNumber(Out))
        return Fallback;
    return Out;
}
} // namespace KRVContentFiles
