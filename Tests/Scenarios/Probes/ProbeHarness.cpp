/*
 * Turns what a probe leaves on disk into plain answers for the tests: a parsed report, or a text
 * that is empty when a file is in order and otherwise names the first problem found. The form
 * check works on raw bytes, because parsing would hide line ends and indentation, while the
 * screenshot check works on decoded pixels.
 */
#include "ProbeHarness.h"

#include <algorithm>
#include <thread>

#include "Screenshot.h"

TSharedPtr<FJsonObject> WaitForReport(FScenarioProcess& Run, const FString& Path, double TimeoutSeconds,
                                      const std::function<bool(const FJsonObject&)>& Accept)
{
    const double Until = FPlatformTime::Seconds() + TimeoutSeconds;
    for (;;)
    {
        // Asked before the read, not after it: otherwise a run could write its last report and
        // exit between the two, and that report would be missed.
        const bool bExited = !Run.IsRunning();
        TSharedPtr<FJsonObject> Object = ReadJsonObjectFile(Path);
        if (Object && (!Accept || Accept(*Object)))
            return Object;
        // A run that ended wrote its last report before it exited.
        if (bExited || FPlatformTime::Seconds() >= Until)
            return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

FString ReportFormProblem(const FString& Path)
{
    TArray<uint8> Bytes;
    if (!FFileHelper::LoadFileToArray(Bytes, Path))
        return "missing";
    if (Bytes.size() >= 3 && Bytes[0] == 0xEF && Bytes[1] == 0xBB && Bytes[2] == 0xBF)
        return "byte-order mark";
    bool bTabs = false;
    for (size_t I = 0; I < Bytes.size(); ++I)
    {
        if (Bytes[I] == '\n' && (I == 0 || Bytes[I - 1] != '\r'))
            return "a bare line feed";
        if (Bytes[I] == '\r' && (I + 1 == Bytes.size() || Bytes[I + 1] != '\n'))
            return "a bare carriage return";
        // Looks at the first byte of each line after the first. Outer lines may start without a
        // tab, but at least one line in the file must have one.
        if (I > 0 && Bytes[I - 1] == '\n')
        {
            if (Bytes[I] == ' ')
                return "a line indented with blanks";
            bTabs = bTabs || Bytes[I] == '\t';
        }
    }
    return bTabs ? FString() : FString("no tab indentation");
}

FString ScreenshotProblem(const FString& Path, int32 MinWidth, int32 MinHeight)
{
    int32 Width = 0;
    int32 Height = 0;
    TArray<uint8> Rgba;
    FString Error;
    if (!ReadPngFile(Path, Width, Height, Rgba, Error))
        return "does not decode: " + Error;
    if (Width < MinWidth || Height < MinHeight)
        return Printf("too small: %d x %d", Width, Height);
    // A pixel takes four bytes, so the loop starts at the second pixel and compares each with the
    // first. Only three bytes are compared: a picture that differs in alpha alone still counts as
    // flat.
    for (size_t I = 4; I + 3 < Rgba.size(); I += 4)
        if (!std::equal(Rgba.begin() + long(I), Rgba.begin() + long(I) + 3, Rgba.begin()))
            return FString();
    return "one flat colour";
}

TArray<FString> StringsOf(const FJsonObject& Object, const char* Key)
{
    TArray<FString> Out;
    const TArray<TSharedPtr<FJsonValue>>* Array = nullptr;
    // An absent field, or one that is not an array, gives an empty list. Elements that are not
    // strings are skipped, so positions may differ from those in the array.
    if (const TSharedPtr<FJsonValue> Field = Object.TryGetField(Key); Field && Field->TryGetArray(Array))
        for (const TSharedPtr<FJsonValue>& Value : *Array)
        {
            FString Text;
            if (Value && Value->TryGetString(Text))
                Out.push_back(Text);
        }
    return Out;
}

bool Contains(const TArray<FString>& Values, const FString& Value)
{
    return std::find(Values.begin(), Values.end(), Value) != Values.end();
}

