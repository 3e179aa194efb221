#pragma once
// Screenshot requests: the next rendered frame is read back and written as PNG.
#include "CoreMinimal.h"

struct FScreenshotRequest
{
    // An absolute name is used as given; a relative one lies under <saved>/Screenshots; an empty
    // one becomes <saved>/Screenshots/Screenshot_<frame>.png. With bAddFilenameSuffix the frame
    // number is added before the extension.
    static void RequestScreenshot(const FString& Name, bool bShowUI, bool bAddFilenameSuffix);
    static bool IsScreenshotRequested();
    static bool ShouldShowUI();
    // The request's file for the frame being written; clears the request.
    static FString TakeRequest(uint64 FrameNumber);
    static void Reset();
    static FString ResolveFilename(const FString& Name, bool bAddFilenameSuffix, uint64 FrameNumber);
};

// RGBA8 rows from the top. The file appears whole: written under a temporary name in the same
// folder, then renamed; missing parent folders are created.
bool WritePngFile(const FString& Path, int32 Width, int32 Height, const TArray<uint8>& Rgba, FString& OutError);
bool ReadPngFile(const FString& Path, int32& OutWidth, int32& OutHeight, TArray<uint8>& OutRgba, FString& OutError);
