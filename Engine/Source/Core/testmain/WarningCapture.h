#pragma once
// Tests: collects the Warning lines logged while it lives (one at a time: it owns the log hook).
#include "CoreMinimal.h"

class FScopedWarningCapture
{
public:
    FScopedWarningCapture() { FLog::SetHook(&Capture, this); }
    ~FScopedWarningCapture() { FLog::SetHook(nullptr, nullptr); }
    FScopedWarningCapture(const FScopedWarningCapture&) = delete;
    FScopedWarningCapture& operator=(const FScopedWarningCapture&) = delete;
    TArray<FString> Lines;

private:
    static void Capture(const FString& Line, void* User)
    {
        if (Line.find("Warning:") != FString::npos)
            static_cast<FScopedWarningCapture*>(User)->Lines.push_back(Line);
    }
};
